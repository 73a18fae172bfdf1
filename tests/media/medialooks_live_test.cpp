// The live feed handler: format labels and capture rectangles, the device
// list and the line and format rules against a scripted device, loading
// and the inspector, and the kit's test-pattern device end to end on the
// GPU (Mesa's llvmpipe): the size before the first refresh, a line change
// on the next pass, colours read back, a 1366x768 BGR24 feed.

#include "media/mh/medialooks_live/media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "gl_target.h"
#include "media/mh/medialooks_live/media_manager.h"
#include "platform/com/com.h"
#include "platform/gl/gl.h"
#include "platform/mformats/mformats.h"
#include "support/gl_context.h"
#include "support/hang_guard.h"

namespace {

using corvane::json;
using LiveMedia = corvane::mh::medialooks_live::Media;
using LiveManager = corvane::mh::medialooks_live::MediaManager;
namespace com = corvane::platform::com;
namespace mf = corvane::platform::mformats;
namespace jp = nkx::jpath;

// A kit device of the test's own: the devices, lines and formats it is
// given, and a record of what was set on it.
class ScriptedDevice final : public mf::IMFDevice, public mf::IMFProps, public mf::IMFFormat {
 public:
  // A listed device: its name and the busy flag that DeviceGetByIndex reports.
  struct e_device {
    std::wstring name;
    int busy = 0;
  };
  // A format: its kit properties and the name its label is taken from.
  struct e_format {
    mf::M_VID_PROPS props;
    std::wstring name;
  };
  // What the device's enumerations answer with: the devices, the line help texts and the formats,
  // each in list order.
  struct Script {
    std::vector<e_device> devices;
    std::vector<std::wstring> lines;
    std::vector<e_format> formats;
  };
  explicit ScriptedDevice(Script s) : script_(std::move(s)) {}

  // One object serves all three interfaces. IUnknown is answered with the IMFDevice pointer, so
  // every query for it gives the same address. An unknown interface clears out and returns
  // E_NOINTERFACE; a found one adds a reference, as COM requires.
  com::HRESULT QueryInterface(const com::IID& iid, void** out) override {
    if (iid == com::IID_IUnknown || iid == mf::IID_IMFDevice) *out = static_cast<mf::IMFDevice*>(this);
    else if (iid == mf::IID_IMFProps) *out = static_cast<mf::IMFProps*>(this);
    else if (iid == mf::IID_IMFFormat) *out = static_cast<mf::IMFFormat*>(this);
    else return *out = nullptr, com::E_NOINTERFACE;
    AddRef();
    return com::S_OK;
  }
  com::ULONG AddRef() override { return refs_.addRef(); }
  // The destructor is private, so the object is destroyed only here, when its last reference goes.
  com::ULONG Release() override {
    const com::ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
  }
  // The device type is ignored; every type sees the same list.
  com::HRESULT DeviceGetCount(mf::eMFDeviceType, int* count) override {
    *count = static_cast<int>(script_.devices.size());
    return com::S_OK;
  }
  // The name is allocated as a BSTR for the caller to free.
  com::HRESULT DeviceGetByIndex(mf::eMFDeviceType, int i, com::BSTR* name, com::BOOL* busy) override {
    *name = com::SysAllocString(script_.devices[static_cast<std::size_t>(i)].name.c_str());
    *busy = script_.devices[static_cast<std::size_t>(i)].busy;
    return com::S_OK;
  }
  com::HRESULT DeviceSet(mf::eMFDeviceType, int, const wchar_t*) override { return com::S_OK; }
  com::HRESULT DeviceClose() override { return com::S_OK; }
  com::HRESULT PropsSet(const wchar_t*, const wchar_t*) override { return com::S_OK; }
  com::HRESULT PropsGet(const wchar_t*, com::BSTR*) override { return com::E_NOTIMPL; }
  com::HRESULT PropsOptionGetCount(const wchar_t*, int* count) override {
    *count = static_cast<int>(script_.lines.size());
    return com::S_OK;
  }
  // An option's value is its index as text and its help is the scripted line, so lines are told
  // apart by their help text.
  com::HRESULT PropsOptionGetByIndex(const wchar_t*, int i, com::BSTR* value, com::BSTR* help) override {
    *value = com::SysAllocString(std::to_wstring(i).c_str());
    *help = com::SysAllocString(script_.lines[static_cast<std::size_t>(i)].c_str());
    return com::S_OK;
  }
  // Records the index so tests can see which line was chosen; -1 means none was set since the last
  // reset.
  com::HRESULT PropsOptionSetByIndex(const wchar_t*, int i) override {
    lineSet = i;
    return com::S_OK;
  }
  com::HRESULT FormatVideoGetCount(mf::eMFormatType, int* count) override {
    *count = static_cast<int>(script_.formats.size());
    return com::S_OK;
  }
  com::HRESULT FormatVideoGetByIndex(mf::eMFormatType, int i, mf::M_VID_PROPS* props,
                                     com::BSTR* name) override {
    *props = script_.formats[static_cast<std::size_t>(i)].props;
    *name = com::SysAllocString(script_.formats[static_cast<std::size_t>(i)].name.c_str());
    return com::S_OK;
  }
  // Records the last properties set; tests clear it to {} to tell a set from no set.
  com::HRESULT FormatVideoSet(mf::eMFormatType, const mf::M_VID_PROPS* props) override {
    formatSet = *props;
    return com::S_OK;
  }

  int lineSet = -1;
  mf::M_VID_PROPS formatSet;

 private:
  ~ScriptedDevice() override = default;
  Script script_;
  com::RefCount refs_;
};

// Serves CLSID_MFLive with scripted devices while it lives.
class InstallDevices {
 public:
  // The script is kept in a static so that make, a plain function, can reach it. registerClass
  // returns the factory it replaces, and the destructor puts that factory back. An inner install
  // replaces the script and the factory while it lives.
  explicit InstallDevices(ScriptedDevice::Script s) {
    script() = std::move(s);
    previous_ = com::registerClass(mf::CLSID_MFLive, &make);
  }
  ~InstallDevices() { com::registerClass(mf::CLSID_MFLive, previous_); }
  static ScriptedDevice::Script& script() {
    static ScriptedDevice::Script s;
    return s;
  }

 private:
  // Each device made copies the script as it stands at that moment, then is queried for the
  // requested interface.
  static com::HRESULT make(const com::IID& iid, void** out) {
    com::ComPtr<ScriptedDevice> d(new ScriptedDevice(script()));
    return d->QueryInterface(iid, out);
  }
  com::ClassFactory previous_ = nullptr;
};

// Builds a format from fourcc, size and rate; the last property is left 0.
ScriptedDevice::e_format fmt4(std::uint32_t fcc, int w, int h, double rate, const wchar_t* name) {
  return {{fcc, w, h, rate, 0}, name};
}

// One device of the scripted kit, for the line and format rules.
com::ComPtr<mf::IMFDevice> scriptedDevice(ScriptedDevice::Script s) {
  InstallDevices install(std::move(s));
  com::ComPtr<mf::IMFDevice> d;
  com::CoCreateInstance(mf::CLSID_MFLive, nullptr, com::CLSCTX_ALL, mf::IID_IMFDevice, d.put());
  return d;
}

// The label is the third word of the format name followed by the second, with spaces as
// separators; fewer than three words give no label. The kit's name gives "640x360" + "@30fps".
TEST(MedialooksLive, FormatLabels) {
  struct Case {
    const char* name;
    const char* format;
    const char* label;
  };
  const Case cases[] = {
      {"four words give the third and the second", "A B C D", "CB"},
      {"three words", "A B C", "BA"},
      {"two words: no label", "A B", ""},
      {"one word: no label", "A", ""},
      {"the kit's test pattern", "HDYC @30fps 640x360 progressive", "640x360@30fps"},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveMedia::formatLabel(c.format), c.label) << c.name;
}

// The area is "x,y,x+w,y+h": 100 + 640 = 740 and 50 + 480 = 530. Text is read by its leading
// digits, so "left" and "" count as 0 and "1x" counts as 1.
TEST(MedialooksLive, CaptureAreas) {
  struct Case {
    const char* name;
    const char *x, *y, *w, *h;
    const char* area;
  };
  const Case cases[] = {
      {"right edge is x + w", "100", "50", "640", "480", "100,50,740,530"},
      {"a text that is no number counts as 0", "left", "0", "1x", "", "0,0,1,0"},
      {"all zero", "0", "0", "0", "0", "0,0,0,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveMedia::captureArea(c.x, c.y, c.w, c.h), c.area) << c.name;
}

// Of five devices, three are placeholders. Only the two cameras are listed, but count is 5, and
// indexes keep their positions in the full list, so Cam "B" is 4.
TEST(MedialooksLive, DeviceListSkipsButCountsThePlaceholders) {
  InstallDevices install({{{L"<None>"}, {L"Medialooks WebCapture"}, {L"Cam A"},
                           {L"Medialooks Windows Graphics Capture"}, {L"Cam \"B\"", 1}},
                          {},
                          {}});
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<LiveManager>("medialooks_live");
  const json list = manager->getDeviceList();
  EXPECT_EQ(list["count"], 5);
  // dev is "medialooks:" followed by the name as given, quotes kept; busy is copied from the
  // device.
  EXPECT_EQ(list["items"], json::parse(R"([{"name": "Cam A", "dev": "medialooks:Cam A", "busy": 0},
      {"name": "Cam \"B\"", "dev": "medialooks:Cam \"B\"", "busy": 1}])"));
  EXPECT_EQ(manager->getDeviceIndex(L"Cam \"B\""), 4);
  EXPECT_EQ(manager->getDeviceIndex(L"Cam"), -1);  // whole names only
  EXPECT_EQ(manager->getDeviceIndex(L"<None>"), 0);

  // While this install lives, its script and factory replace the first. A list of placeholders
  // only has a count but no items key.
  InstallDevices none({{{L"<None>"}}, {}, {}});
  const json empty = manager->getDeviceList();
  EXPECT_EQ(empty["count"], 1);
  EXPECT_FALSE(empty.contains("items"));
}

// Of six formats, the two below 10 fps (5 fps HDYC and 9.99 fps YUY2) are dropped. The rest are
// grouped by fourcc in order of first appearance, HDYC then RGB24, and each group lists its
// largest picture first.
TEST(MedialooksLive, FormatListAndSelection) {
  ScriptedDevice::Script s;
  s.formats = {
      fmt4(mf::eMFCC_HDYC, 640, 360, 30, L"HDYC @30fps 640x360 p"),
      fmt4(mf::eMFCC_RGB24, 320, 180, 30, L"RGB @30fps 320x180 p"),
      fmt4(mf::eMFCC_HDYC, 1920, 1080, 25, L"HDYC @25fps 1920x1080 p"),
      fmt4(mf::eMFCC_HDYC, 320, 180, 5, L"HDYC @5fps 320x180 p"),
      fmt4(mf::eMFCC_YUY2, 160, 90, 9.99, L"YUY2 @9fps 160x90 p"),
      fmt4(mf::eMFCC_HDYC, 1280, 720, 50, L"HDYC @50fps 1280x720 p"),
  };
  com::ComPtr<mf::IMFDevice> device = scriptedDevice(s);
  ASSERT_TRUE(device);
  std::vector<std::string> labels;
  for (const LiveMedia::e_format& f : LiveMedia::formatList(device.get())) labels.push_back(f.label);
  // HDYC first (seen first), largest first; the RGB group of one is listed;
  // nothing below 10 fps.
  EXPECT_EQ(labels, (std::vector<std::string>{"1920x1080@25fps", "1280x720@50fps", "640x360@30fps",
                                              "320x180@30fps"}));

  // The factory makes ScriptedDevice objects, so the cast reaches the recorded fields.
  auto* scripted = static_cast<ScriptedDevice*>(device.get());
  struct Case {
    const wchar_t* name;
    bool set;
    std::uint32_t fcc;
    int width;
  };
  // A name selects a format only when it equals a listed label. 320x180@30fps is the RGB24 entry;
  // the 5 fps one was never listed.
  const Case cases[] = {
      {L"1280x720@50fps", true, mf::eMFCC_HDYC, 1280},
      {L"320x180@30fps", true, mf::eMFCC_RGB24, 320},
      {L"320x180@5fps", false, 0, 0},  // too slow to be chosen
      {L"", false, 0, 0},              // an empty name selects nothing
      {L"640x360", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Cleared so that a case which selects nothing shows fourcc 0 and width 0.
    scripted->formatSet = {};
    EXPECT_EQ(LiveMedia::selectFormat(device.get(), c.name), c.set) << nkx::str::toUtf8(c.name);
    EXPECT_EQ(scripted->formatSet.fccType, c.fcc);
    EXPECT_EQ(scripted->formatSet.nWidth, c.width);
  }
}

TEST(MedialooksLive, LineSelection) {
  ScriptedDevice::Script s;
  s.lines = {L"SDI 1", L"", L"SDI 2"};
  com::ComPtr<mf::IMFDevice> device = scriptedDevice(s);
  auto* scripted = static_cast<ScriptedDevice*>(device.get());
  EXPECT_TRUE(LiveMedia::selectLine(device.get(), L"SDI 2"));
  EXPECT_EQ(scripted->lineSet, 2);
  EXPECT_TRUE(LiveMedia::selectLine(device.get(), L""));  // an empty help text matches
  EXPECT_EQ(scripted->lineSet, 1);
  scripted->lineSet = -1;
  EXPECT_FALSE(LiveMedia::selectLine(device.get(), L"SDI"));
  EXPECT_EQ(scripted->lineSet, -1);
  const std::vector<LiveMedia::e_line> lines = LiveMedia::lineList(device.get());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].index, 2);
  EXPECT_EQ(lines[2].help, "SDI 2");

  com::ComPtr<mf::IMFDevice> lineless = scriptedDevice({});
  EXPECT_FALSE(LiveMedia::selectLine(lineless.get(), L""));
}

TEST(MedialooksLive, LoadingSetsTheValues) {
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<LiveManager>("medialooks_live");
  corvane::LogCapture::setCapturing(true);
  corvane::LogCapture::clear();
  // Both a file path and a live path meant for another handler are refused: no media is made, and
  // the refusal is logged.
  EXPECT_EQ(manager->createMedia(L"/show/a.mov", json::object(), nullptr, -1), nullptr);
  EXPECT_EQ(manager->createMedia(L"$[live_feed]/ndi:x", json::object(), nullptr, -1), nullptr);
  bool refused = false;
  for (const std::string& l : corvane::LogCapture::lines()) refused |= l.find("[ERROR] Not compatible") != std::string::npos;
  EXPECT_TRUE(refused);
  corvane::LogCapture::setCapturing(false);

  struct Case {
    const wchar_t* path;
    const char* name;
    const char* icon;
  };
  const Case cases[] = {
      {L"$[live_feed]/medialooks:Test Pattern", "Test Pattern", "live-feed"},
      {L"$[live_feed]/medialooks:X11 ScreenCapture", "X11 ScreenCapture", "screen-capture"},
      {L"$[live_feed]/medialooks:Studio (NDI Receiver)", "Studio (NDI Receiver)", "ndi"},
  };
  // The name is the part after "medialooks:"; the three cases show the icon following from that
  // device name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    corvane::Media* m =
        manager->createMedia(c.path, json{{"line-name", "color=c=red"}, {"duration", 4}}, nullptr, -1);
    ASSERT_NE(m, nullptr);
    const json& v = m->values();
    EXPECT_EQ(jp::getString(v, "name", ""), c.name);
    EXPECT_EQ(jp::getString(v, "icon", ""), c.icon);
    // Before any frame has arrived the picture is 16x9 with no sound. duration is also copied to
    // crop.duration, the given line-name is kept, and format-name starts empty.
    EXPECT_EQ(jp::getInt(v, "video.width"), 16);
    EXPECT_EQ(jp::getInt(v, "video.height"), 9);
    EXPECT_EQ(jp::getInt(v, "audio.channel-count"), 0);
    EXPECT_EQ(jp::getDouble(v, "duration", 0), 4.0);
    EXPECT_EQ(jp::getDouble(v, "crop.duration", 0), 4.0);
    EXPECT_EQ(jp::getString(v, "line-name", "?"), "color=c=red");
    EXPECT_EQ(jp::getString(v, "format-name", "?"), "");
    EXPECT_EQ(jp::getString(v, "screen-capture.capture.area.size.w", ""), "0");
    EXPECT_FALSE(m->hasCapability(corvane::Media::kCapAudio));
    // Without a started device both lists are empty; a screen capture adds its four.
    json sections = {{"items", json::array()}};
    json layout = json::array();
    m->getExtraLayout(layout, sections);
    ASSERT_EQ(sections["items"].size(), 1u);
    const json& live = sections["items"][0];
    EXPECT_EQ(live["label"], "Live");
    EXPECT_EQ(live["items"][0]["path"], "line-name");
    EXPECT_TRUE(live["items"][0]["options"].empty());
    EXPECT_EQ(live["items"][1]["path"], "format-name");
    // A screen capture gets four extra items after the line and format items: 6 instead of 2.
    EXPECT_EQ(live["items"].size(), std::string(c.icon) == "screen-capture" ? 6u : 2u);
    manager->takeChild(m);
  }
}

// ---- the kit's test pattern on the GPU ------------------------------------------

class LiveFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    gl = corvane::test::GlContext::create(64, 64);
    ASSERT_TRUE(gl) << corvane::test::GlContext::lastError();
    manager = root.addChild<LiveManager>("medialooks_live");
    ASSERT_TRUE(manager->start());
    ASSERT_TRUE(manager->gl_start());
  }
  // Ticks the media until the feed is drawn at w x h, then returns the
  // colour at the centre of the picture.
  // (or, with last, at its bottom right pixel).
  corvane::test::Rgba centreOnceDrawnAt(LiveMedia& m, int w, int h, std::uint64_t after = 0,
                                        bool last = false) {
    // Polls update(0.0) until the size, the crop's right edge, the texture width and a current
    // texture all match w x h, and more than two frames have been captured after `after`, so the
    // picture drawn comes from the new settings. On a timeout the current state is reported and a
    // zero colour is returned.
    corvane::test::Rgba out{};
    const bool sized = corvane::test::waitUntil([&] {
      m.update(0.0);
      return m.getWidth() == w && m.getHeight() == h && m.crop().brX == static_cast<float>(w) &&
             m.texture().width == w && m.currentTexture() != 0 && m.captureCount() > after + 2;
    });
    EXPECT_TRUE(sized) << "drawn at " << m.getWidth() << "x" << m.getHeight() << ", texture "
                       << m.texture().width << ", captures " << m.captureCount() << " after " << after
                       << ", line " << jp::getString(m.values(), "line-name", "");
    if (!sized) return out;
    corvane::test::FrameBuffer target(w, h);
    float mvp[16];
    corvane::test::pixelMatrix(mvp, w, h);
    glDisable(GL_BLEND);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    EXPECT_TRUE(m.gl_draw(mvp, w, h, 1.0f));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::vector<std::uint8_t> px = target.read();
    // Rows are read top first, so the centre of 320x180 starts at byte (90 × 320 + 160) × 4, and
    // the bottom-right pixel is the last four bytes.
    const std::size_t at = last ? px.size() - 4 : (static_cast<std::size_t>(h / 2) * w + w / 2) * 4;
    for (std::size_t c = 0; c < 4; ++c) out[c] = px[at + c];
    return out;
  }

  std::unique_ptr<corvane::test::GlContext> gl;
  corvane::Group root{nullptr, "root"};
  LiveManager* manager = nullptr;
};

// Only red, green and blue are compared; alpha is left out.
void expectNear(const corvane::test::Rgba& got, const corvane::test::Rgba& want, int tolerance,
                const char* what) {
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
  }
}

TEST_F(LiveFeed, TestPatternLinesAndFormats) {
  corvane::test::HangGuard guard("a live test pattern", std::chrono::seconds(120));
  const json list = manager->getDeviceList();
  ASSERT_TRUE(list.contains("items"));
  // The kit's test pattern is the first listed device.
  EXPECT_EQ(list["items"][0]["dev"], "medialooks:Test Pattern");

  corvane::Media* made = manager->createMedia(L"$[live_feed]/medialooks:Test Pattern",
                                              json{{"line-name", "color=c=red"}}, nullptr, -1);
  ASSERT_NE(made, nullptr);
  auto* m = static_cast<LiveMedia*>(made);
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(corvane::test::waitUntil([m] { return m->captureCount() > 0; }));
  // Frames come, but the size is the first refresh's to set.
  m->update(0.0);
  EXPECT_EQ(m->getWidth(), 16);
  EXPECT_EQ(m->getHeight(), 9);
  EXPECT_TRUE(m->lineSelected());

  // The device starts in its first format, 24-bit BGR.
  expectNear(centreOnceDrawnAt(*m, 320, 180), {255, 0, 0, 255}, 2, "red BGR24");
  EXPECT_EQ(m->texture().format, static_cast<GLenum>(GL_BGR));

  // The inspector lists the device's lines and its formats of 10 fps or more.
  json sections = {{"items", json::array()}};
  json layout = json::array();
  m->getExtraLayout(layout, sections);
  const json& live = sections["items"][0];
  // A line option carries the same text as its value and its label; the third is the red pattern
  // the media was made with.
  EXPECT_EQ(live["items"][0]["options"][2], json::parse(R"({"value": "color=c=red", "label": "color=c=red"})"));
  std::vector<std::string> formats;
  for (const json& o : live["items"][1]["options"]) formats.push_back(o["label"]);
  // Six formats, all at 25 or 30 fps, in the order formatList gives them.
  EXPECT_EQ(formats, (std::vector<std::string>{"1366x768@30fps", "320x180@30fps", "1280x720@25fps",
                                               "640x360@30fps", "960x540@30fps",
                                               "480x270@30fps"}));

  // A line and a format change apply on the next pass; packed 4:2:2 goes
  // through the HDYC program.
  const std::uint64_t before = m->captureCount();
  m->setValues({{"line-name", "color=c=orange"}, {"format-name", "640x360@30fps"}});
  expectNear(centreOnceDrawnAt(*m, 640, 360, before), {255, 165, 0, 255}, 3, "orange 4:2:2");
  EXPECT_EQ(m->pixelFormat(), mf::eMFCC_HDYC);
  // Packed 4:2:2 goes up as a two-channel GL_RG texture, two bytes per pixel.
  EXPECT_EQ(m->texture().format, static_cast<GLenum>(GL_RG));

  // Y U Y V: the texture made anew for its size asks for HDYC until the
  // next refresh finds the device's YUY2 again; then its own program draws.
  m->setValues({{"format-name", "480x270@30fps"}});
  // The first wait at the new size may still be drawn with the HDYC program, so its colour is not
  // checked.
  centreOnceDrawnAt(*m, 480, 270, m->captureCount());
  ASSERT_TRUE(corvane::test::waitUntil([m] {
    m->update(0.0);
    return m->pixelFormat() == mf::eMFCC_YUY2;
  }));
  // Orange is expected near 255,165,0; a tolerance of 3 allows for the 4:2:2 conversion.
  expectNear(centreOnceDrawnAt(*m, 480, 270, m->captureCount()), {255, 165, 0, 255}, 3,
             "orange YUY2");
  EXPECT_EQ(m->pixelFormat(), mf::eMFCC_YUY2);

  // A 24-bit format with rows of 4098 bytes (1366 x 3): read back whole.
  m->setValues({{"line-name", "color=c=blue"}, {"format-name", "1366x768@30fps"}});
  // Reading the bottom-right pixel checks that the last bytes of the final 4098-byte row, a length
  // that is not a multiple of 4, arrived whole.
  expectNear(centreOnceDrawnAt(*m, 1366, 768, m->captureCount(), true), {0, 0, 255, 255}, 2,
             "blue BGR24, last pixel");
  EXPECT_EQ(m->texture().format, static_cast<GLenum>(GL_BGR));
  EXPECT_TRUE(m->stop(false));
  // After stop, the next update releases the texture, and its id returns to 0.
  m->update(0.0);
  EXPECT_EQ(m->texture().id, 0u);
  // Unloads the media, then takes it out of the manager.
  m->unload();
  manager->takeChild(m);
}

}  // namespace
