/*
 * Holds one AVStream's parameters and codec tag, and opens a decoder for it. The codec context and
 * frame are built in locals and moved into the members only after every step succeeded, so a
 * failed open leaves the stream closed.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/stream.h"

#include "media/mm/ffmpeg/error_text.h"

namespace nkx::mm::ffmpeg {

Stream::Stream(int index, AVStream* stream)
    : index_(index), stream_(stream), codecpar_(stream ? stream->codecpar : nullptr) {
  if (codecpar_) {
    const std::uint32_t tag = codecpar_->codec_tag;
    // Byte i of the tag, counting from the lowest, goes to tag_[i]. tag_[4] stays 0 and ends the
    // string.
    for (int i = 0; i < 4; ++i) tag_[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  }
}

// The call is qualified: in a destructor a derived close could not run anyway, so only the base's
// frame and context are freed here.
Stream::~Stream() { Stream::close(); }

bool Stream::open() {
  close();
  if (!codecpar_) return error("Not open");
  decoder_ = avcodec_find_decoder(codecpar_->codec_id);
  if (!decoder_) {
    return error("st=%d avcodec_find_decoder(%d)", index_, static_cast<int>(codecpar_->codec_id));
  }
  CodecContextPtr context(avcodec_alloc_context3(decoder_));
  if (!context) return error("avcodec_alloc_context3(%p)", static_cast<const void*>(decoder_));
  if (int r = avcodec_parameters_to_context(context.get(), codecpar_); r < 0) {
    return callFailed(*this, "avcodec_parameters_to_context", r);
  }
  if (int r = avcodec_open2(context.get(), decoder_, nullptr); r < 0) {
    return callFailed(*this, "avcodec_open2", r);
  }
  FramePtr frame(av_frame_alloc());
  if (!frame) return error("Alloc Frame");
  context_ = std::move(context);
  frame_ = std::move(frame);
  return true;
}

void Stream::close() {
  frame_.reset();
  context_.reset();
}

bool Stream::decode(const AVPacket*) { return true; }

double Stream::toSeconds(std::int64_t timestamp) const {
  if (!stream_ || stream_->time_base.den == 0) return 0.0;
  // For example, 3000 in a 1/1000 time base is 3.0 s.
  return static_cast<double>(timestamp) * stream_->time_base.num / stream_->time_base.den;
}

}  // namespace nkx::mm::ffmpeg
