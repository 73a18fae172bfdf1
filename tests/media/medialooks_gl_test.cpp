// The general file handler on the GPU (Mesa's llvmpipe): kit frames
// uploaded with their own row length (odd widths, short planes), drawn with
// the "eMFCC_HDYC" and "eMFCC_RGB32" programs and read back against the
// programs' formula, and real files through the kit drawn the same way.

#include "media/mh/medialooks/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "gl_target.h"
#include "kit_movies.h"
#include "media/mh/medialooks/media_manager.h"
#include "platform/gl/gl.h"
#include "scripted_reader.h"
#include "support/gl_context.h"

namespace {

using corvane::json;
using corvane::test::ScriptedReader;
using GeneralMedia = corvane::mh::medialooks::Media;
using GeneralManager = corvane::mh::medialooks::MediaManager;
namespace com = corvane::platform::com;
namespace mf = corvane::platform::mformats;
using Bytes = std::vector<std::uint8_t>;

// Clamps to 0–1, then rounds to one of 256 levels; 0.5 gives 127.5, which lround takes to 128.
std::uint8_t toByte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// What the programs draw for pixel (x, y) of a packed plane.
corvane::test::Rgba formula(std::uint32_t fcc, const std::uint8_t* plane, int rowBytes, int x,
                            int y) {
  // Rows start rowBytes apart, so spare bytes at the end of a row are never read. In RGB32 the
  // bytes lie as B, G, R per pixel, and alpha is drawn as 255.
  const std::uint8_t* row = plane + static_cast<std::size_t>(y) * rowBytes;
  if (fcc == mf::eMFCC_RGB32) return {row[4 * x + 2], row[4 * x + 1], row[4 * x], 255};
  // Texel t is (row[2t], row[2t+1]): U Y0 | V Y1 for each pair of pixels.
  const int pair = x & ~1;
  const double yv = row[2 * x + 1] / 255.0;
  const double u = row[2 * pair] / 255.0 - 0.5;
  const double v = row[2 * pair + 2] / 255.0 - 0.5;
  return {toByte(yv + 1.13983 * v), toByte(yv - 0.39465 * u - 0.58060 * v),
          toByte(yv + 2.03211 * u), 255};
}

struct Drawn {
  bool drew = false;
  std::vector<std::uint8_t> pixels;  // RGBA, row 0 at the top
};

// One frame decoded at 0.01 s, uploaded and drawn over a w x h frame buffer.
Drawn drawOnce(GeneralMedia& media, int w, int h) {
  // Makes one request at 0.01 s, a cycle to decode it, and gl_update to upload it. Blending is off
  // and the buffer is cleared to transparent black, so only the program's output is left. drew
  // stays false when the frame buffer cannot be completed.
  Drawn out;
  media.setRequests({{0.01, 0.01, 0.0}});
  media.cycle();
  media.gl_update(0.01);
  corvane::test::FrameBuffer target(w, h);
  if (!target.complete()) return out;
  float mvp[16];
  corvane::test::pixelMatrix(mvp, w, h);
  glDisable(GL_BLEND);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  out.drew = media.gl_draw(mvp, w, h, 1.0f);
  out.pixels = target.read();
  return out;
}

// The largest channel difference between a drawing and the formula, and where.
int worstAgainstFormula(const Drawn& d, std::uint32_t fcc, const std::uint8_t* plane, int rowBytes,
                        int w, int h, int skipLastColumn, std::string& where) {
  // The strict > keeps the first place where the largest difference occurs; skipLastColumn leaves
  // the last columns out of the scan.
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w - skipLastColumn; ++x) {
      const corvane::test::Rgba want = formula(fcc, plane, rowBytes, x, y);
      for (int c = 0; c < 4; ++c) {
        // Pixels are RGBA rows of width w with the top row first, which matches formula's row y.
        const int got = d.pixels[static_cast<std::size_t>((y * w + x) * 4 + c)];
        const int diff = std::abs(got - want[static_cast<std::size_t>(c)]);
        if (diff > worst) {
          worst = diff;
          where = std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(c) +
                  ": got " + std::to_string(got) + " want " +
                  std::to_string(want[static_cast<std::size_t>(c)]);
        }
      }
    }
  }
  return worst;
}

std::size_t linesWith(const std::string& text) {
  std::size_t n = 0;
  // Each match adds 1, as the bool converts to an integer.
  for (const std::string& line : corvane::LogCapture::lines()) n += line.find(text) != std::string::npos;
  return n;
}

class MedialooksGl : public ::testing::Test {
 protected:
  // The GL context must exist before the manager's gl_start; each test fails at once if it cannot
  // be made.
  void SetUp() override {
    gl = corvane::test::GlContext::create(64, 64);
    ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
    manager = root.addChild<GeneralManager>("medialooks");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(manager->gl_start());
  }
  std::unique_ptr<corvane::test::GlContext> gl;
  corvane::Group root{nullptr, "root"};
  GeneralManager* manager = nullptr;
};

// Each case fills its picture with the byte pattern (i * 37 + 11) % 251, so neighbouring bytes
// differ. rowBytes may exceed what the picture needs: 6x5 HDYC needs 12 bytes a row and gets 20.
TEST_F(MedialooksGl, ProgramsDrawTheFormula) {
  struct Case {
    const char* name;
    std::uint32_t fcc;
    int width, height;
    int rowBytes;  // as the kit hands the plane
    const char* shader;
  };
  const Case cases[] = {
      {"HDYC 8x4", mf::eMFCC_HDYC, 8, 4, 16, "eMFCC_HDYC"},
      {"HDYC of odd width 7x3, rows of 14 bytes", mf::eMFCC_HDYC, 7, 3, 14, "eMFCC_HDYC"},
      {"HDYC rows with spare bytes", mf::eMFCC_HDYC, 6, 5, 20, "eMFCC_HDYC"},
      {"YUY2 is asked for as HDYC", mf::eMFCC_YUY2, 8, 2, 16, "eMFCC_HDYC"},
      {"RGB32 5x3", mf::eMFCC_RGB32, 5, 3, 20, "eMFCC_RGB32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReader::Script script;
    script.frames = ScriptedReader::evenFrames(0.04, 25);
    script.duration = 1.0;
    script.props.vidProps = {c.fcc, c.width, c.height, 25.0, c.rowBytes};
    script.rowBytes = c.rowBytes;
    script.rows = c.height;
    // The plane is rowBytes × height bytes; 7x3 HDYC uses 14-byte rows with no spare bytes.
    script.picture.resize(static_cast<std::size_t>(c.rowBytes * c.height));
    for (std::size_t i = 0; i < script.picture.size(); ++i) {
      script.picture[i] = static_cast<std::uint8_t>((i * 37 + 11) % 251);
    }
    ScriptedReader::Install install(script);
    GeneralMedia media(&root, "media", manager);
    ASSERT_TRUE(media.load(L"/show/pattern.mov", json::object()));
    EXPECT_EQ(media.shaderName(), c.shader);
    const Drawn d = drawOnce(media, c.width, c.height);
    ASSERT_TRUE(d.drew);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    std::string where;
    // The last pixel of an odd row has no V texel beside it.
    const int skip = c.fcc != mf::eMFCC_RGB32 && (c.width & 1) ? 1 : 0;
    // YUY2 is drawn by the HDYC program, so it is checked against the HDYC formula.
    const std::uint32_t drawnAs = c.fcc == mf::eMFCC_RGB32 ? mf::eMFCC_RGB32 : mf::eMFCC_HDYC;
    // A difference of 1 allows for rounding on the GPU against toByte.
    EXPECT_LE(worstAgainstFormula(d, drawnAs, script.picture.data(), c.rowBytes, c.width,
                                  c.height, skip, where),
              1)
        << where;
    media.on_gl_stop();
    media.close();
  }
}

// An 8x4 RGB32 picture needs 4 rows of 32 bytes but the plane has only 96 bytes. The upload is
// refused with one error, yet the frame still ends up kUploaded with its kit frame released.
TEST_F(MedialooksGl, APlaneShorterThanThePictureIsNotUploaded) {
  ScriptedReader::Script script;
  script.frames = ScriptedReader::evenFrames(0.04, 25);
  script.duration = 1.0;
  script.props.vidProps = {mf::eMFCC_RGB32, 8, 4, 25.0, 32};
  script.rowBytes = 32;
  script.rows = 3;  // one row short
  script.picture.assign(32 * 3, 0xFF);
  ScriptedReader::Install install(script);
  GeneralMedia media(&root, "media", manager);
  ASSERT_TRUE(media.load(L"/show/short.mov", json::object()));
  corvane::LogCapture::setCapturing(true);
  corvane::LogCapture::clear();
  media.setRequests({{0.01, 0.01, 0.0}});
  media.cycle();
  media.gl_update(0.01);
  EXPECT_EQ(linesWith("[ERROR] Cannot upload frame 8x4"), 1u);
  corvane::LogCapture::setCapturing(false);
  std::size_t uploaded = 0;
  // Counts frames that reached kUploaded and no longer hold a kit frame.
  media.videoRing().forEach([&](const nkx::mm::Frame& f) {
    uploaded += f.state == nkx::mm::Frame::kUploaded && f.sourceObject == nullptr;
  });
  EXPECT_EQ(uploaded, 1u);
  media.on_gl_stop();
  media.close();
}

// Each file goes through the manager. The same frame is also read straight from the kit with the
// media's own avProps, so both use the same conversion, and the drawing is checked against the
// kit's plane and row length. All the widths are even, so no column is skipped.
TEST_F(MedialooksGl, RealFilesDrawAsTheKitDeliversThem) {
  struct Case {
    const char* name;
    std::filesystem::path (*make)();
    int width, height;
  };
  const Case cases[] = {
      {"mpeg4 4:2:2", corvane::test::kitYuv422Movie, 160, 90},
      {"RGB codec", corvane::test::kitRgbMovie, 64, 36},
      {"H.264 4:2:0", corvane::test::kitH264Movie, 128, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = c.make();
    ASSERT_FALSE(file.empty()) << corvane::test::movieError();
    corvane::Media* made = manager->createMedia(file.wstring(), json::object(), nullptr, -1);
    ASSERT_NE(made, nullptr);
    auto* media = static_cast<GeneralMedia*>(made);
    // The same frame straight from the kit, for the formula.
    com::ComPtr<mf::IMFReader> reader;
    ASSERT_EQ(com::CoCreateInstance(mf::CLSID_MFReader, nullptr, com::CLSCTX_ALL,
                                    mf::IID_IMFReader, reader.put()),
              com::S_OK);
    ASSERT_EQ(reader->ReaderOpen(file.wstring().c_str(), L""), com::S_OK);
    com::ComPtr<mf::IMFFrame> frame;
    // Asks for the converted frame at 0.01 s, the time drawOnce requests.
    ASSERT_EQ(reader->SourceFrameConvertedGetByTime(&media->avProps(), 0.01, -1, frame.putTyped(), L""),
              com::S_OK);
    mf::MF_VID_PTR plane;
    ASSERT_EQ(frame->MFVideoGetBytesEx(&plane), com::S_OK);

    const Drawn d = drawOnce(*media, c.width, c.height);
    ASSERT_TRUE(d.drew);
    std::string where;
    EXPECT_LE(worstAgainstFormula(d, media->avProps().vidProps.fccType, plane.lpVideoPlanes[0],
                                  plane.cbVideoRowBytes[0], c.width, c.height, 0, where),
              1)
        << where;
    media->on_gl_stop();
    // Takes the media out of the manager's children before the next file.
    manager->takeChild(media);
  }
}

}  // namespace
