#pragma once

// Pictures of the kit: which four-character code a decoded picture is
// reported in, and its conversion into one packed plane of the format a
// caller asks for (libswscale into a pooled buffer, one copy per frame).

#include <cstdint>

#include "platform/ffmpeg/av_owners.h"
#include "platform/mformats/kit_frame.h"

namespace corvane::platform::mformats {

// The code a source of that pixel format reports: YUV without alpha comes
// as packed 4:2:2 (YUY2 and UYVY as they are, every other layout as HDYC);
// RGB, grey, palette and alpha formats as RGB32.
std::uint32_t reportedFourCC(AVPixelFormat source);
// The libav pixel format of a code; AV_PIX_FMT_NONE for eMFCC_Default and
// codes the kit does not deliver.
AVPixelFormat pixelFormatOf(std::uint32_t fcc);

// Converts pictures for one source. Used by one thread at a time; the
// pictures it fills may outlive it.
class VideoConverter {
 public:
  VideoConverter() = default;
  ~VideoConverter();
  VideoConverter(const VideoConverter&) = delete;
  VideoConverter& operator=(const VideoConverter&) = delete;

  // Fills out's picture, rowBytes, rows and the video part of its props
  // from src, converted to fcc (eMFCC_Default: the code the source reports)
  // at width x height (0: the source's size). False, with the error info
  // set, when the conversion cannot be made.
  bool convert(const AVFrame& src, std::uint32_t fcc, int width, int height, double rate,
               KitFrame& out);

 private:
  struct e_key {
    int srcFormat = -1, srcWidth = 0, srcHeight = 0, srcSpace = 0, srcRange = 0;
    int dstFormat = -1, dstWidth = 0, dstHeight = 0;
    bool operator==(const e_key&) const = default;
  };
  bool prepare(const e_key& key);

  ffmpeg::ScalerPtr scaler_;
  e_key key_;
  AVBufferPool* pool_ = nullptr;  // buffers of poolSize_ bytes
  int poolSize_ = 0;
};

}  // namespace corvane::platform::mformats
