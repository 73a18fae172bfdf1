#pragma once

// The kit's live devices (MFLive): one object lists the video devices,
// selects one, and captures its frames converted to the pixel format asked
// for. The devices on Linux:
//   0 "<None>"          a placeholder, counted but never captured from;
//   1 "Test Pattern"    FFmpeg's lavfi sources: its "line-in" options are
//                       lavfi source variants (testsrc2, SMPTE bars, plain
//                       colours), its input formats packed 4:2:2 (HDYC,
//                       YUY2) and 24-bit BGR (RGB24) at a few sizes;
//   2 "X11 ScreenCapture"  only when an X display can be reached: the
//                       screen through libavdevice's x11grab, with the
//                       props "capture.screen_index" (a monitor of the
//                       display), "capture.highlight_mouse" ("show"/"hide")
//                       and "capture.area" ("x0,y0,x1,y1" in the monitor;
//                       all 0: the whole monitor).
// HTML pages and NDI receivers have no device here: the list holds none.
//
// Captures are paced to the format's frame rate. Every call takes the
// device's lock, so the inspector may ask for lines and formats while the
// worker captures; a change of line, format or capture settings reopens
// the source on the next capture.

#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mformats/mformats.h"

namespace corvane::platform::mformats {

class LiveDevice final : public IMFDevice,
                         public IMFProps,
                         public IMFFormat,
                         public IMFSource {
 public:
  struct e_format {
    M_VID_PROPS props;
    std::wstring name;
  };
  struct e_device {
    std::wstring name;
    int kind = 0;  // 0 none, 1 test pattern, 2 screen capture
    std::vector<std::wstring> lines;  // lavfi source texts
    std::vector<e_format> formats;
  };

  LiveDevice();
  LiveDevice(const LiveDevice&) = delete;
  LiveDevice& operator=(const LiveDevice&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  com::ULONG AddRef() override { return refs_.addRef(); }
  com::ULONG Release() override;

  HRESULT DeviceGetCount(eMFDeviceType type, int* count) override;
  HRESULT DeviceGetByIndex(eMFDeviceType type, int index, BSTR* name, BOOL* busy) override;
  HRESULT DeviceSet(eMFDeviceType type, int index, const wchar_t* params) override;
  HRESULT DeviceClose() override;

  HRESULT PropsSet(const wchar_t* name, const wchar_t* value) override;
  HRESULT PropsGet(const wchar_t* name, BSTR* value) override;
  HRESULT PropsOptionGetCount(const wchar_t* name, int* count) override;
  HRESULT PropsOptionGetByIndex(const wchar_t* name, int index, BSTR* value, BSTR* help) override;
  HRESULT PropsOptionSetByIndex(const wchar_t* name, int index) override;

  HRESULT FormatVideoGetCount(eMFormatType type, int* count) override;
  HRESULT FormatVideoGetByIndex(eMFormatType type, int index, M_VID_PROPS* props,
                                BSTR* name) override;
  HRESULT FormatVideoSet(eMFormatType type, const M_VID_PROPS* props) override;

  HRESULT SourceAVPropsGet(M_AV_PROPS* props) override;
  HRESULT SourceFrameConvertedGetByTime(const M_AV_PROPS* props, double time, int maxWait,
                                        IMFFrame** frame, const wchar_t* hints) override;
  HRESULT SourceFrameConvertedGet(M_AV_PROPS* props, int maxWait, IMFFrame** frame,
                                  const wchar_t* hints) override;

  // The devices this machine has (the screen capture needs a display).
  static std::vector<e_device> listDevices();
  // Times the selected source was opened (a test sees when settings apply).
  int openCount() const;

  struct e_capture;  // the opened source

 private:
  ~LiveDevice() override;
  // Lock held: the size the selected format captures at.
  void captureSize(int& w, int& h) const;

  com::RefCount refs_;
  mutable std::mutex lock_;  // guards everything below
  std::vector<e_device> devices_;
  int selected_ = -1;
  int line_ = 0;
  int format_ = 0;
  std::wstring screenIndex_ = L"0";
  std::wstring highlightMouse_ = L"hide";
  std::wstring area_ = L"0,0,0,0";
  bool reopen_ = true;
  int opens_ = 0;
  std::unique_ptr<e_capture> capture_;
};

}  // namespace corvane::platform::mformats
