#pragma once

#include <cstdint>

#include "foundation/nkx/log.h"
#include "media/mm/ffmpeg/av.h"

namespace nkx::mm::ffmpeg {

// One stream of an open File: its codec parameters and tag, and optionally an
// open decoder. Video packets are never decoded here (the handlers decode
// HAP and NotchLC themselves); the base decode does nothing.
class Stream : public nkx::log::Obj {
 public:
  // The AVStream belongs to the File's format context and must outlive this.
  Stream(int index, AVStream* stream);
  virtual ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const char* className() const override { return "nkx::mm::ffmpeg::Stream"; }

  // Opens a decoder for the stream (closing an open one first).
  virtual bool open();
  virtual void close();
  // Decodes one packet; true when nothing went wrong.
  virtual bool decode(const AVPacket* packet);

  // A timestamp in the stream's time base as seconds; 0 without a time base.
  double toSeconds(std::int64_t timestamp) const;

  int index() const { return index_; }
  AVStream* stream() const { return stream_; }
  // Null when the stream cannot be opened.
  AVCodecParameters* codecpar() const { return codecpar_; }
  const AVCodec* decoder() const { return decoder_; }
  AVCodecContext* codecContext() const { return context_.get(); }
  AVFrame* frame() const { return frame_.get(); }
  bool isOpen() const { return context_ != nullptr && frame_ != nullptr; }
  // The four codec-tag bytes, lowest first ("Hap1"); empty without parameters.
  const char* tag() const { return tag_; }
  std::uint32_t codecTag() const { return codecpar_ ? codecpar_->codec_tag : 0; }

 protected:
  int index_ = -1;
  AVStream* stream_ = nullptr;
  AVCodecParameters* codecpar_ = nullptr;
  const AVCodec* decoder_ = nullptr;
  CodecContextPtr context_;
  FramePtr frame_;
  char tag_[5] = {};
};

}  // namespace nkx::mm::ffmpeg
