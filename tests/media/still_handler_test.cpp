// The still image handler: which files it takes, the values it writes at
// load, a decode worker with nothing to do, and PNG and JPEG files of odd
// widths drawn through real OpenGL (Mesa, headless) and read back equal to
// the decoded pixels, alone and over a background with their alpha.

#include "media/mh/still/media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/mh/still/media_manager.h"
#include "platform/gl/gl.h"
#include "project/field.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render/gl_thread/pixel_matrix.h"
#include "support/engine_sandbox.h"
#include "support/gl_context.h"
#include "support/hang_guard.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace jp = nkx::jpath;
using Bytes = std::vector<std::uint8_t>;
using corvane::json;
using StillMedia = corvane::mh::still::Media;
using StillManager = corvane::mh::still::MediaManager;

// Returns the path it wrote, so each member of Files can be made in a single expression.
fs::path write(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// An RGBA picture of odd width whose alpha runs from 0 to 255 across it.
Bytes alphaPng(std::uint32_t w, std::uint32_t h) {
  // Starts from a noisy RGBA picture, four bytes per pixel, and overwrites byte 3 of each pixel.
  // For w = 37, x = 0 gives alpha 0, x = 18 gives 127 and x = 36 gives 255. w must be at least 2
  // for the divisor to be non-zero.
  corvane::test::PngImage image = corvane::test::noisyPng(w, h, 6, 8, 11);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) image.rows[y][x * 4 + 3] = static_cast<std::uint8_t>(x * 255 / (w - 1));
  }
  return corvane::test::writePngWithLibpng(image);
}

// An RGB picture with detail, of odd width.
Bytes detailJpeg(int w, int h, int components) {
  // Pixels are stored channel by channel in rows without padding. For example, x = 1, y = 0, c = 1
  // gives (40 + 70) % 256 = 110.
  Bytes pixels;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < components; ++c) pixels.push_back(static_cast<std::uint8_t>((x * 40 + y * 25 + c * 70) % 256));
    }
  }
  return corvane::test::encodeJpeg(w, h, components, pixels, 90);
}

// The still files of the tests, in a scratch folder.
struct Files {
  // Declared first, because members are set up in declaration order and every file below is
  // written into this folder.
  corvane::test::ScratchDir dir{"still-handler"};
  fs::path png = write(dir / "alpha.png", alphaPng(37, 19));
  fs::path rgbJpeg = write(dir / "photo.JPEG", detailJpeg(33, 17, 3));
  fs::path greyJpeg = write(dir / "grey.jpg", detailJpeg(21, 9, 1));
  fs::path cmykJpeg = write(dir / "print.jpg", corvane::test::solidJpeg(11, 5, {255, 128, 0, 200}, 98));
  // Holds only a few header bytes; it is turned down by its extension alone.
  fs::path gif = write(dir / "photo.gif", {'G', 'I', 'F', '8', '9', 'a'});
  // A valid JPEG under a name with no extension, so its rejection can rest only on the name.
  fs::path noExtension = write(dir / "photo", detailJpeg(8, 8, 3));
  // Bytes that do not make a decodable PNG, under an accepted extension.
  fs::path brokenPng = write(dir / "broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
};

// Uses EXPECT rather than ASSERT so it can return a value; the manager is returned even if start
// fails, and the failure is recorded.
StillManager* startedManager(corvane::Obj& root) {
  auto* manager = root.addChild<StillManager>("still");
  EXPECT_TRUE(manager->start());
  return manager;
}

TEST(StillHandler, TakesPngAndJpegFilesByExtension) {
  Files f;
  corvane::Group root(nullptr, "root");
  // Made without start, so the call below shows that an empty extension list turns every file
  // down.
  auto* manager = root.addChild<StillManager>("still");
  // Nothing before its start, which fills the list.
  EXPECT_EQ(manager->createMedia(f.png.wstring(), json::object(), nullptr, -1), nullptr);
  ASSERT_TRUE(manager->start());
  // The list is compared in order, so a change in its order fails the test.
  EXPECT_EQ(manager->extensions(), (std::vector<std::string>{"png", "jpg", "jpeg"}));

  // The owner already has a child, so the front() check below shows the media goes in at index 0
  // and is not appended.
  auto* owner = root.addChild<corvane::Group>("owner");
  owner->addChild<corvane::Group>("first");
  struct Case {
    const char* name;
    fs::path path;
    bool accepted;
    bool loads;
  } cases[] = {
      {"png", f.png, true, true},
      {"photo.JPEG in upper case", f.rgbJpeg, true, true},
      {"jpg", f.greyJpeg, true, true},
      {"a PNG that does not decode stays, unloaded", f.brokenPng, true, false},
      {"gif", f.gif, false, false},
      {"no extension", f.noExtension, false, false},
      {"missing file", f.dir / "gone.png", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken first, so a file that is turned down can be shown to add no child.
    const std::size_t before = owner->children().size();
    corvane::Media* media = manager->createMedia(c.path.wstring(), json::object(), owner, 0);
    EXPECT_EQ(media != nullptr, c.accepted);
    if (media == nullptr) {
      EXPECT_EQ(owner->children().size(), before);
      continue;
    }
    EXPECT_STREQ(media->typeName(), "class corvane::mh::still::Media");
    EXPECT_EQ(media->name(), "media");
    EXPECT_EQ(owner->children().front().get(), media);
    EXPECT_EQ(static_cast<StillMedia*>(media)->manager(), manager);
    // source-file is set only when decoding works, so the broken PNG is accepted but comes back
    // without one.
    EXPECT_EQ(jp::getString(media->values(), "source-file", "") != "", c.loads);
  }
  // Only the last dot of the file name counts and the result is lower case. The dot in the folder
  // "a.b" is ignored, and a name that is only ".png" gives an empty extension.
  EXPECT_EQ(StillManager::extensionOf(L"/show/a.b/photo.JpEg"), "jpeg");
  EXPECT_EQ(StillManager::extensionOf(L"C:\\show\\still.PNG"), "png");
  EXPECT_EQ(StillManager::extensionOf(L"/show/.png"), "");
}

// Grey and CMYK JPEGs come out with three channels and 24 bits per pixel, the same as RGB.
TEST(StillHandler, ValuesAtLoad) {
  Files f;
  struct Case {
    const char* name;
    fs::path path;
    int width, height, bpp, channels;
  } cases[] = {
      {"RGBA PNG", f.png, 37, 19, 32, 4},
      {"RGB JPEG of odd width", f.rgbJpeg, 33, 17, 24, 3},
      {"grey JPEG as RGB", f.greyJpeg, 21, 9, 24, 3},
      {"CMYK JPEG as RGB", f.cmykJpeg, 11, 5, 24, 3},
  };
  corvane::Group root(nullptr, "root");
  auto* manager = startedManager(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No owner and no index, so the media is not added to any tree.
    auto* media = static_cast<StillMedia*>(manager->createMedia(c.path.wstring(), json::object(), nullptr, -1));
    ASSERT_NE(media, nullptr);
    const json& v = media->values();
    EXPECT_EQ(jp::getString(v, "source-file", ""), c.path.string());
    EXPECT_EQ(jp::getString(v, "name", ""), c.path.filename().string());
    EXPECT_EQ(jp::getInt64(v, "video.width", 0), c.width);
    EXPECT_EQ(jp::getInt64(v, "video.height", 0), c.height);
    EXPECT_EQ(jp::getInt64(v, "video.bpp", 0), c.bpp);
    EXPECT_EQ(jp::getInt64(v, "video.ch_count", 0), c.channels);
    EXPECT_TRUE(jp::find(v, "video.fps").is_number_integer());
    EXPECT_EQ(jp::getInt64(v, "video.fps", 0), 30);
    EXPECT_EQ(jp::getInt64(v, "video.tag", -1), 0);
    EXPECT_TRUE(jp::find(v, "crop.offset").is_number_integer());
    EXPECT_EQ(jp::getInt64(v, "crop.offset", -1), 0);
    EXPECT_EQ(jp::getInt64(v, "crop.duration", -1), 1);
    EXPECT_FALSE(jp::getBool(v, "use-video-buffers", true));
    EXPECT_FALSE(jp::getBool(v, "use-audio-buffers", true));
    EXPECT_EQ(jp::getString(v, "thumbnail", ""), "cmd?req=thumbnail&path=" + c.path.string());
    // Without an Engine a still lasts a second.
    EXPECT_DOUBLE_EQ(jp::getDouble(v, "duration", 0), 1.0);
    EXPECT_DOUBLE_EQ(jp::getDouble(v, "source.duration", 0), 1.0);
    EXPECT_TRUE(jp::find(v, "media-info").is_null());
    EXPECT_EQ(media->videoRing().size(), 0u);  // no rings
    EXPECT_EQ(media->audioRing().size(), 0u);
    // Each row takes stride() bytes and the buffer holds exactly height rows, with nothing after
    // them.
    EXPECT_EQ(media->stride() * static_cast<std::size_t>(c.height), media->pixels().size());
  }
  // A CMYK picture's inks come out as RGB: (200, 100, 0) all over.
  auto* cmyk = static_cast<StillMedia*>(manager->createMedia(f.cmykJpeg.wstring(), json::object(), nullptr, -1));
  ASSERT_NE(cmyk, nullptr);
  EXPECT_NEAR(cmyk->pixels()[0], 200, 4);
  EXPECT_NEAR(cmyk->pixels()[1], 100, 4);
  EXPECT_NEAR(cmyk->pixels()[2], 0, 4);
}

// With an Engine, a still's default length comes from the video configuration (10 s here). A
// duration in the settings changes only "duration", while a change to still.duration applies to
// both values of media made after it.
TEST(StillHandler, DurationComesFromTheConfiguration) {
  Files f;
  corvane::test::EngineSandbox box;
  corvane::Engine engine("engine", box.work, box.documents);
  auto* track = engine.addChild<corvane::Group>("track");
  corvane::Group root(nullptr, "root");
  auto* manager = startedManager(root);

  // Placed under a group of the Engine, unlike the earlier tests, where the owner is null or
  // outside any Engine.
  corvane::Media* media = manager->createMedia(f.png.wstring(), json::object(), track, -1);
  ASSERT_NE(media, nullptr);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "duration", 0), 10.0);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "source.duration", 0), 10.0);
  EXPECT_TRUE(jp::find(media->values(), "media-info").is_string());

  media = manager->createMedia(f.png.wstring(), {{"duration", 3.5}, {"time-offset", 2.0}}, track, -1);
  ASSERT_NE(media, nullptr);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "duration", 0), 3.5);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "source.duration", 0), 10.0);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "time-offset", 0), 2.0);

  // Only media created after this change are checked; the two made earlier are not looked at
  // again.
  ASSERT_TRUE(corvane::getConfig(&engine)->getVideo()->setValues({{"still.duration", 4}}));
  media = manager->createMedia(f.rgbJpeg.wstring(), json::object(), track, -1);
  ASSERT_NE(media, nullptr);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "duration", 0), 4.0);
  EXPECT_DOUBLE_EQ(jp::getDouble(media->values(), "source.duration", 0), 4.0);

  // The base reports a still that does not decode.
  EXPECT_NE(manager->createMedia(f.brokenPng.wstring(), json::object(), track, -1), nullptr);
  EXPECT_TRUE(box.logged("Cannot open file"));
}

TEST(StillHandler, TheWorkerHasNothingToDecode) {
  Files f;
  corvane::test::HangGuard guard("still worker");
  corvane::Group root(nullptr, "root");
  auto* media = static_cast<StillMedia*>(startedManager(root)->createMedia(f.png.wstring(), json::object(), nullptr, -1));
  ASSERT_NE(media, nullptr);
  // Starts both inside and past the still's one-second default length all give the same result.
  for (double start : {0.0, 0.5, 3.0}) {
    corvane::Media::e_request request{start, 0.5, start};
    EXPECT_EQ(media->decode(request), 2);
  }
  media->setRequests({{0.0, 1.0, 0.0}});
  EXPECT_FALSE(media->cycle());  // nothing decoded, nothing to retry
  EXPECT_TRUE(media->onCycle());
  // The worker is started, the test waits until it reports running, and then stops it without a
  // further cycle.
  ASSERT_TRUE(media->start());
  ASSERT_TRUE(corvane::test::waitUntil([media] { return media->workerState() == corvane::Media::kWorkerRunning; }));
  EXPECT_TRUE(media->stop(false));
}

// ---- pixels --------------------------------------------------------------------

// The decoded pixels as RGBA rows without padding (A 255 for RGB).
Bytes decodedRgba(const StillMedia& m) {
  // Rows are read through stride(), so any bytes after a row's last pixel are skipped. With three
  // channels, the pixel (10, 20, 30) becomes (10, 20, 30, 255).
  const int w = m.getWidth();
  const int h = m.getHeight();
  const int channels = m.getChannelCount();
  Bytes out;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = m.pixels().data() + m.stride() * static_cast<std::size_t>(y);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * channels;
      out.insert(out.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : std::uint8_t{255}});
    }
  }
  return out;
}

::testing::AssertionResult sameImage(const Bytes& got, const Bytes& want, int w, int tolerance = 0) {
  // Sizes are compared first. For a byte index i, the pixel is i / 4 and the channel is i % 4:
  // with w = 37, i = 600 is pixel 150, which is x = 2, y = 4, channel 0.
  if (got.size() != want.size()) return ::testing::AssertionFailure() << got.size() << " bytes, want " << want.size();
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::abs(int(got[i]) - int(want[i])) > tolerance) {
      return ::testing::AssertionFailure() << "pixel " << (i / 4) % w << "," << (i / 4) / w << " channel " << i % 4
                                           << ": " << int(got[i]) << ", want " << int(want[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Widths of 37, 33 and 21 are all odd, so rows are not a multiple of four bytes.
TEST(StillHandler, OddWidthStillsDrawAsDecoded) {
  Files f;
  struct Case {
    const char* name;
    fs::path path;
    GLenum internalFormat;
  } cases[] = {
      {"RGBA PNG 37x19", f.png, GL_RGBA8},
      {"RGB JPEG 33x17", f.rgbJpeg, GL_RGB8},
      {"grey JPEG 21x9", f.greyJpeg, GL_RGB8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A context of the picture's size, and a manager whose programs and
    // vertex array are made in it.
    corvane::Group root(nullptr, "root");
    // A new manager in each round is started in that round's context, so its GL objects belong to
    // that context.
    auto* manager = startedManager(root);
    auto* media = static_cast<StillMedia*>(manager->createMedia(c.path.wstring(), json::object(), nullptr, -1));
    ASSERT_NE(media, nullptr);
    const int w = media->getWidth();
    const int h = media->getHeight();
    // The context is the picture's size, so each texel falls on exactly one pixel and the readback
    // can match byte for byte.
    auto gl = corvane::test::GlContext::create(w, h);
    ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
    ASSERT_TRUE(manager->gl_start());
    media->cycle();  // works out the crop
    // The matrix maps pixel coordinates to clip space for the picture's width and height.
    const corvane::e_matrix mvp = corvane::pixelMatrix(w, h);
    const Bytes want = decodedRgba(*media);

    // A second round shows that on_gl_stop frees the texture and that gl_update makes it again.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first texture" : "made again after on_gl_stop");
      ASSERT_TRUE(media->gl_update(0.0));
      ASSERT_NE(media->currentTexture(), 0u);
      // Four channels give GL_RGBA8; RGB and grey JPEGs, both decoded to three channels, give
      // GL_RGB8.
      EXPECT_EQ(media->texture().internalFormat, c.internalFormat);
      EXPECT_EQ(media->texture().width, w);
      // Blending is off and the clear is transparent black, so the readback holds the texture
      // values alone and the tolerance can stay at 0.
      glDisable(GL_BLEND);
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      // A draw at opacity 0, or with no matrix, draws nothing and reports false.
      EXPECT_FALSE(media->gl_draw(mvp.data(), w, h, 0.0f));
      EXPECT_FALSE(media->gl_draw(nullptr, w, h, 1.0f));
      ASSERT_TRUE(media->gl_draw(mvp.data(), w, h, 1.0f));
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      EXPECT_TRUE(sameImage(gl->readPixels(), want, w));

      const GLuint name = media->currentTexture();
      EXPECT_TRUE(media->on_gl_stop());
      EXPECT_EQ(media->currentTexture(), 0u);
      EXPECT_EQ(media->texture().id, 0u);
      // glIsTexture turning false shows that the GL name itself was deleted, not only forgotten.
      EXPECT_FALSE(glIsTexture(name));
    }
    // After the last on_gl_stop there is no texture, so the draw reports false.
    EXPECT_FALSE(media->gl_draw(mvp.data(), w, h, 1.0f));  // no texture
  }
}

TEST(StillHandler, APngDrawsWithItsAlphaOverWhatIsBelow) {
  Files f;
  corvane::Group root(nullptr, "root");
  auto* manager = startedManager(root);
  auto* media = static_cast<StillMedia*>(manager->createMedia(f.png.wstring(), json::object(), nullptr, -1));
  ASSERT_NE(media, nullptr);
  const int w = media->getWidth();
  const int h = media->getHeight();
  auto gl = corvane::test::GlContext::create(w, h);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  ASSERT_TRUE(manager->gl_start());
  media->cycle();
  ASSERT_TRUE(media->gl_update(0.0));

  // The screens' blending: source alpha over one minus source alpha.
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const corvane::e_matrix mvp = corvane::pixelMatrix(w, h);
  ASSERT_TRUE(media->gl_draw(mvp.data(), w, h, 1.0f));
  const Bytes got = gl->readPixels();
  const Bytes png = decodedRgba(*media);
  int worst = 0;
  // Red and green are the PNG's colour times a; blue also gains 255 × (1 − a). For a = 0.5 and PNG
  // blue 100, that is 50 + 127.5 = 177.5.
  for (std::size_t i = 0; i < got.size(); i += 4) {
    const double a = png[i + 3] / 255.0;
    const double want[3] = {png[i] * a, png[i + 1] * a, png[i + 2] * a + 255.0 * (1.0 - a)};
    for (int c = 0; c < 3; ++c) worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got[i + c] - want[c]))));
  }
  // An error of at most 1 allows for rounding in the 8-bit framebuffer.
  EXPECT_LE(worst, 1);
  EXPECT_EQ(gl->pixel(0, h / 2), (corvane::test::Rgba{0, 0, 255, 255})) << "alpha 0 at the left edge";
  glDisable(GL_BLEND);
  // Frees the texture while its context is still alive.
  media->on_gl_stop();
}

// A still on the field of a project's 111 x 57 screen, its worker running,
// the field fitting the 37 x 19 picture at three times its size.
struct StillOnScreen {
  // 111 = 3 × 37 and 57 = 3 × 19, so fitting the picture scales it by exactly 3 on both axes.
  static constexpr int kW = 111;
  static constexpr int kH = 57;

  // If the media cannot be made or started, the constructor returns early and ready stays false;
  // tests check ready before going on.
  StillOnScreen(StillManager& manager, const fs::path& file, const json& fade)
      : fixture(corvane::test::single()) {
    screen = fixture.project->findByPath<corvane::project::Screen>("screen1");
    field = fixture.project->findByPath<corvane::project::Field>("field1");
    EXPECT_TRUE(screen != nullptr && field != nullptr);
    // The screen's size is stored as strings in its values.
    jp::set(screen->values(), "w", std::to_string(kW));
    jp::set(screen->values(), "h", std::to_string(kH));
    jp::set(field->values(), "mapping.scaling", "fit");
    auto* comp = fixture.project->addChild<corvane::project::Timeline>("comp1");
    jp::set(comp->values(), "show", true);
    comp->state = corvane::project::Composition::kPlaying;
    // A 10 s duration keeps the tick times used below inside the still's length.
    json settings = {{"duration", 10.0}, {"mapping", {{"field", "field1"}}}};
    // A null fade leaves the settings without one.
    if (!fade.is_null()) settings["fade"] = fade;
    media = static_cast<StillMedia*>(manager.createMedia(file.wstring(), settings, comp, -1));
    if (media == nullptr || !media->start()) return;
    // Waits for the worker to run; a timeout leaves ready false.
    ready = corvane::test::waitUntil([this] { return media->workerState() == corvane::Media::kWorkerRunning; });
  }

  // The project tick's steps for the media at composition time t.
  bool tick(double t) {
    // Refreshes the field's rectangle before the request, as the project tick does.
    field->rect = field->getRect();
    media->setRequests({{t, 0.5, 0.0}});
    // A positive brX shows the worker has worked out the crop for the request. A timeout returns
    // false without calling update.
    if (!corvane::test::waitUntil([this] { return media->crop().brX > 0.0f; })) return false;
    media->update(t);
    return true;
  }

  // Texel (x, y) of the picture as drawn: the centre of its 3 x 3 block.
  static std::pair<int, int> at(int x, int y) { return {3 * x + 1, 3 * y + 1}; }

  corvane::test::ProjectFixture fixture;
  corvane::project::Screen* screen = nullptr;
  corvane::project::Field* field = nullptr;
  StillMedia* media = nullptr;
  bool ready = false;
};

// Drawn by the media's own update and draw as the screen does.
TEST(StillHandler, DrawsOnAScreenOfAProject) {
  Files f;
  corvane::test::HangGuard guard("still in a project");
  auto gl = corvane::test::GlContext::create(StillOnScreen::kW, StillOnScreen::kH);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  corvane::Group root(nullptr, "root");
  auto* manager = startedManager(root);
  ASSERT_TRUE(manager->gl_start());
  StillOnScreen s(*manager, f.png, nullptr);
  ASSERT_TRUE(s.ready);
  StillMedia* media = s.media;
  const corvane::e_matrix mvp = corvane::pixelMatrix(StillOnScreen::kW, StillOnScreen::kH);
  // 1 s lies inside the still's 10 s duration.
  ASSERT_TRUE(s.tick(1.0));
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(media->draw(mvp.data(), StillOnScreen::kW, StillOnScreen::kH, 1.0f));
  const Bytes png = decodedRgba(*media);
  // Checks points across the picture, from the first texel (0, 0) to the last (36, 18), which is
  // drawn at (109, 55).
  for (const auto& [x, y] : {std::pair{3, 3}, {20, 9}, {36, 18}, {0, 0}}) {
    const auto [px, py] = StillOnScreen::at(x, y);
    const corvane::test::Rgba got = gl->pixel(px, py);
    for (int c = 0; c < 4; ++c) {
      // Picture rows are 37 pixels of 4 bytes each, so texel (x, y) starts at byte (y × 37 + x) ×
      // 4.
      EXPECT_NEAR(got[c], png[static_cast<std::size_t>((y * 37 + x) * 4 + c)], 2) << x << "," << y << " channel " << c;
    }
  }
  EXPECT_TRUE(media->stop(false));
  // After the worker stops, update also tears down the GL side, which the two checks below
  // confirm.
  media->update(0.0);  // the GL side goes with the worker
  EXPECT_FALSE(media->glStarted());
  EXPECT_EQ(media->currentTexture(), 0u);
}

// Halfway through its fade-in a still shows through its screen's canvas as
// one mix of its colour by (fade x its own alpha) over what lies below: an
// opaque white at half fade over black is 128, not the quarter of a fade
// applied to the colour and again by the blending.
TEST(StillHandler, HalfwayThroughItsFadeMixesOnceOnTheScreen) {
  Files f;
  corvane::test::PngImage white;
  white.width = 37;
  white.height = 19;
  // PNG colour type 2 is RGB without alpha, so each row is 37 × 3 bytes, all 255.
  white.colorType = 2;
  white.rows.assign(19, Bytes(37 * 3, 255));
  const fs::path opaque = write(f.dir / "white.png", corvane::test::writePngWithLibpng(white));
  struct Case {
    const char* name;
    fs::path file;
    std::uint8_t below;  // the screen's grey background
  } cases[] = {
      {"opaque white over black", opaque, 0},
      {"with its own alpha over black", f.png, 0},
      {"with its own alpha over grey 64", f.png, 64},
  };
  corvane::test::HangGuard guard("faded still in a project");
  auto gl = corvane::test::GlContext::create(StillOnScreen::kW, StillOnScreen::kH);
  ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
  corvane::Group root(nullptr, "root");
  auto* manager = startedManager(root);
  ASSERT_TRUE(manager->gl_start());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 2 s fade-in: halfway at 1 s.
    StillOnScreen s(*manager, c.file, {{"type", "fadetoblack"}, {"in_time", 2.0}});
    ASSERT_TRUE(s.ready);
    // The background grey is set on the engine before the screen renders.
    const float bg = c.below / 255.0f;
    s.fixture.engine.clearColor = {bg, bg, bg, 1.0f};
    ASSERT_TRUE(s.tick(1.0));
    // One second into a 2 s fade-in gives an alpha of exactly one half.
    ASSERT_NEAR(s.media->getAlpha(1.0), 0.5, 1e-9);
    // The screen renders into its own framebuffer, which is then bound and read.
    ASSERT_TRUE(s.screen->render());
    ASSERT_NE(s.screen->frameBuffer(), 0u);
    const Bytes png = decodedRgba(*s.media);
    glBindFramebuffer(GL_FRAMEBUFFER, s.screen->frameBuffer());
    for (const auto& [x, y] : {std::pair{3, 3}, {12, 5}, {20, 9}, {28, 14}, {36, 18}}) {
      const auto [px, py] = StillOnScreen::at(x, y);
      corvane::test::Rgba got{};
      // glReadPixels counts rows from the bottom, so the row is flipped: py = 10 is read at row 57
      // − 1 − 10 = 46.
      glReadPixels(px, StillOnScreen::kH - 1 - py, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, got.data());
      const std::uint8_t* texel = &png[static_cast<std::size_t>((y * 37 + x) * 4)];
      // The fade multiplies the texel's alpha once. Opaque white over black gives 255 × 0.5 =
      // 127.5, about 128. An opaque texel of colour c over grey 64 gives c / 2 + 32.
      const double a = 0.5 * texel[3] / 255.0;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], texel[k] * a + c.below * (1.0 - a), 3.0) << x << "," << y << " channel " << k;
      }
      EXPECT_EQ(got[3], 255) << "the canvas stays opaque";
    }
    // Switches back to the default framebuffer before the next case draws.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    EXPECT_TRUE(s.media->stop(false));
    // As in the test above, update after stop releases the GL side before the next case's screen
    // is built.
    s.media->update(0.0);
  }
}

}  // namespace
