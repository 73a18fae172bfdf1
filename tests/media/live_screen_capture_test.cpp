// The kit's screen capture under an X server of the test's own: a window
// the test puts on the screen is seen in the captured frames, whole screen
// and capture rectangle, and the live handler lists the device.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

#include "foundation/group.h"
#include "media/mh/medialooks_live/media_manager.h"
#include "platform/com/com.h"
#include "platform/mformats/mformats.h"
#include "support/hang_guard.h"
#include "support/xvfb.h"

namespace {

namespace com = corvane::platform::com;
namespace mf = corvane::platform::mformats;

struct Captured {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;  // rows tightly packed
  int rowBytes = 0;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 3;
    return {bgr[i + 2], bgr[i + 1], bgr[i]};  // R G B
  }
};

// The next frame of the device as 24-bit BGR.
Captured capture(mf::IMFDevice* device) {
  Captured out;
  com::ComPtr<mf::IMFSource> source;
  device->QueryInterface(mf::IID_IMFSource, source.put());
  if (!source) return out;
  mf::M_AV_PROPS want;
  want.vidProps.fccType = mf::eMFCC_RGB24;
  com::ComPtr<mf::IMFFrame> frame;
  if (source->SourceFrameConvertedGet(&want, -1, frame.putTyped(), L"") != com::S_OK) return out;
  mf::MF_VID_PTR video;
  if (com::FAILED(frame->MFVideoGetBytesEx(&video))) return out;
  out.width = want.vidProps.nWidth;
  out.height = want.vidProps.nHeight;
  out.rowBytes = video.cbVideoRowBytes[0];
  out.bgr.assign(video.lpVideoPlanes[0],
                 video.lpVideoPlanes[0] + static_cast<std::size_t>(out.rowBytes) * video.szVideoPlanes[0]);
  return out;
}

TEST(LiveScreenCapture, SeesAWindowTheTestDraws) {
  std::string error;
  auto x = corvane::test::Xvfb::start(error, "640x480x24");
  ASSERT_TRUE(x) << error;
  corvane::test::HangGuard guard("screen capture");
  ::setenv("DISPLAY", x->display().c_str(), 1);

  // An orange window at (100, 80), 200 x 150, on a black screen.
  Display* dpy = XOpenDisplay(x->display().c_str());
  ASSERT_NE(dpy, nullptr);
  const int screen = DefaultScreen(dpy);
  const Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 100, 80, 200, 150, 0, 0,
                                       0xFF8000);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  XChangeWindowAttributes(dpy, w, CWOverrideRedirect, &attrs);
  XMapRaised(dpy, w);
  XSync(dpy, False);

  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<corvane::mh::medialooks_live::MediaManager>("medialooks_live");
  const int index = manager->getDeviceIndex(L"X11 ScreenCapture");
  ASSERT_GT(index, 0);
  bool listed = false;
  const corvane::json list = manager->getDeviceList();
  for (const auto& item : list["items"]) listed |= item["dev"] == "medialooks:X11 ScreenCapture";
  EXPECT_TRUE(listed);

  com::ComPtr<mf::IMFDevice> device;
  ASSERT_EQ(com::CoCreateInstance(mf::CLSID_MFLive, nullptr, com::CLSCTX_ALL, mf::IID_IMFDevice,
                                  device.put()),
            com::S_OK);
  ASSERT_EQ(device->DeviceSet(mf::eMFDT_Video, index, L""), com::S_OK);
  com::ComPtr<mf::IMFProps> props;
  device->QueryInterface(mf::IID_IMFProps, props.put());
  ASSERT_TRUE(props);

  struct Case {
    const char* name;
    const wchar_t* area;
    int width, height;
    int ox, oy;  // where the window's corner is in the frame
  };
  const Case cases[] = {
      {"the whole screen", L"0,0,0,0", 640, 480, 100, 80},
      {"a rectangle around the window", L"90,70,310,240", 220, 170, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(props->PropsSet(L"capture.area", c.area), com::S_OK);
    Captured f;
    // The window is on the screen once the server has drawn it.
    ASSERT_TRUE(corvane::test::waitUntil([&] {
      f = capture(device.get());
      return f.width == c.width && f.at(c.ox + 100, c.oy + 75) == std::array<int, 3>{255, 128, 0};
    })) << f.width << "x" << f.height;
    EXPECT_EQ(f.height, c.height);
    EXPECT_EQ(f.at(c.ox + 1, c.oy + 1), (std::array<int, 3>{255, 128, 0}));
    EXPECT_EQ(f.at(c.ox - 5, c.oy - 5), (std::array<int, 3>{0, 0, 0}));  // the root window
  }
  device->DeviceClose();
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  ::unsetenv("DISPLAY");
}

}  // namespace
