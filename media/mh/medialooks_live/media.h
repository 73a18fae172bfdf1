#pragma once

// corvane::mh::medialooks_live::Media: a live feed of a media kit device.
// It decodes no requests and fills no rings: each Cycle Worker pass takes
// the device's next frame (the kit paces it), copies its one plane into one
// of three buffers, and the GL thread uploads the newest buffer into the
// media's own texture. The device's line ("line-in") and video format are
// chosen by name through "line-name" and "format-name"; a screen capture
// also takes a screen index, a mouse switch and a capture rectangle. Live
// media play no sound.
//
// Threads: MF_Load on the loading thread; onWorkerStart and onCycle on the
// Cycle Worker; gl_update, gl_draw and on_gl_stop on the GL thread;
// getExtraLayout on the inspector's thread, beside the worker (the kit
// device locks itself). The worker never reads the value tree: the values
// it needs are copied under settingsLock_ by whoever changes them, and what
// it learns (the captured size) goes to the tree on the GL thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/media.h"
#include "platform/mformats/mformats.h"
#include "render/gl/texture.h"

namespace corvane::mh::medialooks_live {

class MediaManager;

class Media : public corvane::Media {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::medialooks_live::Media", "class corvane::Media")

  // Seconds between two refreshes of the device's format and settings.
  static constexpr double kRefreshInterval = 2.0;

  Media(Obj* parent, std::string name, MediaManager* manager = nullptr);
  ~Media() override;

  bool onValueChange(const std::string& path, json& target, const json& value) override;
  bool onCommand(const std::string& text) override;
  bool MF_Load(const std::wstring& path, const json& settings) override;
  bool close() override;
  bool onWorkerStart() override;
  bool onCycle() override;
  bool gl_update(double time) override;
  bool gl_draw(const float mvp[16], int width, int height, float alpha) override;
  bool on_gl_stop() override;
  int decode(e_request& request) override;
  bool releaseFrame(nkx::mm::Frame& frame) override;
  void getExtraLayout(json& layout, json& sections) override;

  // One entry of the line list: the option's index and help text.
  struct e_line {
    int index = 0;
    std::string help;
  };
  // One entry of the format list.
  struct e_format {
    int index = 0;
    std::string label;
    std::string name;
    platform::mformats::M_VID_PROPS props;
  };
  // A kit format name's label: of the words w[0..n-1], w[n-2] followed by
  // w[n-3]; "" for fewer than three words.
  static std::string formatLabel(const std::string& name);
  // The device's formats of 10 fps or more, grouped by pixel format (in
  // order of first appearance), each group largest first.
  static std::vector<e_format> formatList(platform::mformats::IMFDevice* device);
  static std::vector<e_line> lineList(platform::mformats::IMFDevice* device);
  // Selections on the device: true when an option or format was set.
  static bool selectLine(platform::mformats::IMFDevice* device, const std::wstring& name);
  static bool selectFormat(platform::mformats::IMFDevice* device, const std::wstring& name);
  // "x0,y0,x1,y1" from the capture rectangle's texts (not a number: 0).
  static std::string captureArea(const std::string& x, const std::string& y, const std::string& w,
                                 const std::string& h);

  const std::wstring& deviceName() const { return deviceName_; }
  bool lineSelected() const { return lineSelected_.load(); }
  // The pixel format frames are asked for and drawn in.
  std::uint32_t pixelFormat() const { return fcc_.load(); }
  // Worker passes that captured a frame.
  std::uint64_t captureCount() const { return captures_.load(); }
  // GL thread.
  const nkx::gl::Texture& texture() const { return texture_; }
  unsigned currentTexture() const { return currentTexture_; }

 private:
  // What the worker reads of the values.
  struct e_settings {
    std::wstring lineName;
    std::wstring formatName;
    std::string sourceFile;
    std::string screenIndex = "0";
    bool highlightMouse = false;
    std::string x = "0", y = "0", w = "0", h = "0";
  };
  struct e_buffer {
    int width = 0;
    int height = 0;
    std::uint32_t fcc = 0;
    std::size_t bytes = 0;
    std::vector<std::uint8_t> data;
  };

  void copySettings();
  e_settings settingsCopy() const;
  platform::com::ComPtr<platform::mformats::IMFDevice> heldDevice() const;
  void refresh(platform::mformats::IMFDevice* device, const e_settings& s);
  bool isScreenCapture() const;
  bool isNdi() const;

  MediaManager* manager_ = nullptr;
  std::wstring deviceName_;

  mutable std::mutex settingsLock_;  // guards settings_
  e_settings settings_;

  mutable std::mutex deviceLock_;  // guards device_ (worker start, close, inspector)
  platform::com::ComPtr<platform::mformats::IMFDevice> device_;

  // Cycle Worker.
  std::wstring currentLine_;
  std::wstring currentFormat_;
  double refreshTime_ = 0.0;
  double refreshInterval_ = 0.0;
  int capturedW_ = 0;
  int capturedH_ = 0;
  std::uint64_t writeCounter_ = 0;
  std::atomic<bool> lineSelected_{false};
  std::atomic<std::uint64_t> captures_{0};

  // The AV properties: written by the worker's refresh, read by the GL thread.
  mutable std::mutex propsLock_;  // guards props_
  platform::mformats::M_AV_PROPS props_;
  // Written whole by the worker (each capture) and the GL thread (remake).
  std::atomic<std::uint32_t> fcc_{0};
  // The size the last refresh found; the GL thread puts it in the values.
  std::atomic<int> refreshedW_{16};
  std::atomic<int> refreshedH_{9};
  std::atomic<bool> refreshed_{false};

  // The three buffers from the worker to the GL thread.
  std::mutex bufferLock_;  // guards the indexes below and which entry is in use
  std::array<e_buffer, 3> buffers_;
  int newest_ = -1;
  int uploading_ = -1;
  std::uint64_t newestSeq_ = 0;

  // GL thread.
  nkx::gl::Texture texture_;
  std::uint64_t uploadedSeq_ = 0;
  bool textureFilled_ = false;
  unsigned currentTexture_ = 0;
};

}  // namespace corvane::mh::medialooks_live
