#pragma once

// corvane::mh::notchLC::Media: one NotchLC movie. Read like a HAP movie
// (FFmpeg demuxes it and decodes its sound, the same requests and rings);
// the decode worker undoes each video packet's LZF or LZ4 stage into a ring
// frame, and the GL thread turns the frame data into RGBA pixels with the
// GPU decompressor, copies them into the frame's texture and draws it with
// the manager's "norm" program.
//
// Threads: as the HAP media. The decompressor is made on the first
// gl_update and used and released on the GL thread only.

#include <memory>
#include <string>

#include "media/mh/hap/media.h"
#include "media/mh/notchlc/decompressor.h"

namespace corvane::mh::notchLC {

class MediaManager;

class Media : public hap::Media {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::notchLC::Media", "class corvane::Media")

  Media(Obj* parent, std::string name, MediaManager* manager = nullptr);
  ~Media() override;

  bool gl_update(double time) override;
  bool gl_draw(const float mvp[16], int width, int height, float alpha) override;
  bool on_gl_stop() override;

  // GL thread: null before the first gl_update and after on_gl_stop.
  const NotchLCDecompressorGPU_OpenGL* decompressor() const { return decompressor_.get(); }

 protected:
  void decodeFrameData(nkx::mm::Frame& frame, const AVPacket& packet,
                       const e_snapshot& snap) override;
  void upload(nkx::mm::Frame& frame) override;
  void logLength() override;

 private:
  std::unique_ptr<NotchLCDecompressorGPU_OpenGL> decompressor_;  // GL thread
};

}  // namespace corvane::mh::notchLC
