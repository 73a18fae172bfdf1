#pragma once

// corvane::mh::medialooks::Media: a file played through the media kit's
// file reader. The Cycle Worker asks the reader for converted frames by
// time; a video frame keeps its kit frame in the video ring until the GL
// thread uploads the pixels into its texture, and each frame's sound goes
// into the audio ring as 32-bit float. Pictures come as packed 4:2:2 (drawn
// with "eMFCC_HDYC") or B, G, R, A (drawn with "eMFCC_RGB32").
//
// Made without a manager it is the external audio overlay of another media:
// only its sound is used.
//
// Threads: MF_Load on the loading thread; decode and pushAudio on the Cycle
// Worker; gl_update, gl_draw, on_gl_stop and releaseFrame on the GL thread;
// close once the worker has ended. The reader is used by the worker side
// only; kit frames pass to the GL thread through the video ring.

#include <cstdint>
#include <string>

#include "media/media.h"
#include "platform/mformats/mformats.h"

namespace corvane::mh::medialooks {

class MediaManager;

class Media : public corvane::Media {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::medialooks::Media", "class corvane::Media")

  // Frames one decode reads at most while it looks for the wanted one.
  static constexpr int kMaxReads = 100;

  Media(Obj* parent, std::string name, MediaManager* manager = nullptr);
  ~Media() override;

  bool onValueChange(const std::string& path, json& target, const json& value) override;
  bool MF_Load(const std::wstring& path, const json& settings) override;
  bool close() override;
  bool gl_update(double time) override;
  bool gl_draw(const float mvp[16], int width, int height, float alpha) override;
  bool on_gl_stop() override;
  int decode(e_request& request) override;
  bool releaseFrame(nkx::mm::Frame& frame) override;
  bool releaseAudioFrame(nkx::mm::Frame& frame) override;

  // Copies a kit frame's sound into a free frame of the audio ring as
  // interleaved float, loopOffset added to its loop interval; the audio
  // frame, or null when there is no sound, no free frame or a kit failure.
  nkx::mm::Frame* pushAudio(platform::mformats::IMFFrame* frame, double loopOffset = 0.0);

  MediaManager* manager() const { return manager_; }
  const std::string& shaderName() const { return shaderName_; }
  // The format every frame is asked for (the source's, its code rewritten).
  const platform::mformats::M_AV_PROPS& avProps() const { return props_; }
  // GL thread: the texture to draw.
  unsigned currentTexture() const { return currentTexture_; }

 private:
  // Logs a failed kit call: text (with the code) and what the kit said.
  bool kitFailed(const std::string& text);
  int readUntil(double b, double first, bool video, double loopOffset);
  void uploadFrame(nkx::mm::Frame& frame);

  MediaManager* manager_ = nullptr;
  platform::com::ComPtr<platform::mformats::IMFReader> reader_;
  platform::mformats::M_AV_PROPS props_;
  std::string shaderName_;

  // Cycle Worker.
  double lastFrameEnd_ = 0.0;
  // The position whose last decode found no frame for it (end of the file,
  // a gap): asked again on every pass, it is not read (and logged) again.
  bool deadEnd_ = false;
  double deadEndPosition_ = 0.0;
  bool ringFull_ = false;  // "Out of buffers" said for the current run

  // GL thread.
  unsigned currentTexture_ = 0;
};

}  // namespace corvane::mh::medialooks
