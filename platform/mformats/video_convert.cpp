#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "platform/mformats/video_convert.h"

#include <climits>
#include <string>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace corvane::platform::mformats {

namespace {

// Spare bytes after a picture: SIMD row writers may store a little past
// the last pixel of a row.
constexpr int kPicturePadding = 64;

bool isYuvWithoutAlpha(const AVPixFmtDescriptor* d) {
  if (d == nullptr) return false;
  if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_ALPHA |
                  AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)) {
    return false;
  }
  return d->nb_components >= 3;
}

// The full-range twins of the old "J" formats: swscale wants the range
// said apart from the format.
AVPixelFormat withoutJpegRange(AVPixelFormat f, int& range) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: range = 1; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: range = 1; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: range = 1; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: range = 1; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: range = 1; return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

int scalerSpace(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_UNSPECIFIED:
      // Unmarked HD material is BT.709 far more often than not.
      return height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default: return SWS_CS_ITU601;
  }
}

}  // namespace

std::uint32_t reportedFourCC(AVPixelFormat source) {
  if (!isYuvWithoutAlpha(av_pix_fmt_desc_get(source))) return eMFCC_RGB32;
  if (source == AV_PIX_FMT_YUYV422) return eMFCC_YUY2;
  if (source == AV_PIX_FMT_UYVY422) return eMFCC_UYVY;
  return eMFCC_HDYC;
}

AVPixelFormat pixelFormatOf(std::uint32_t fcc) {
  switch (fcc) {
    case eMFCC_HDYC:
    case eMFCC_UYVY: return AV_PIX_FMT_UYVY422;
    case eMFCC_YUY2: return AV_PIX_FMT_YUYV422;
    case eMFCC_RGB32: return AV_PIX_FMT_BGRA;
    case eMFCC_RGB24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

VideoConverter::~VideoConverter() { av_buffer_pool_uninit(&pool_); }

bool VideoConverter::prepare(const e_key& key) {
  if (scaler_ && key == key_) return true;
  // Same size: only the pixel layout changes, where the fastest filter
  // loses nothing.
  const bool scaled = key.srcWidth != key.dstWidth || key.srcHeight != key.dstHeight;
  const bool yuvOut = key.dstFormat != AV_PIX_FMT_BGRA && key.dstFormat != AV_PIX_FMT_BGR24;
  // The ranges are set before the set-up: a converter chosen for equal
  // ranges would ignore them.
  ffmpeg::ScalerPtr made(sws_alloc_context());
  bool ok = made != nullptr;
  if (ok) {
    SwsContext* c = made.get();
    av_opt_set_int(c, "srcw", key.srcWidth, 0);
    av_opt_set_int(c, "srch", key.srcHeight, 0);
    av_opt_set_int(c, "src_format", key.srcFormat, 0);
    av_opt_set_int(c, "dstw", key.dstWidth, 0);
    av_opt_set_int(c, "dsth", key.dstHeight, 0);
    av_opt_set_int(c, "dst_format", key.dstFormat, 0);
    // Same size: only the pixel layout changes, where the fastest filter
    // loses nothing.
    av_opt_set_int(c, "sws_flags", scaled ? SWS_BICUBIC : SWS_FAST_BILINEAR, 0);
    av_opt_set_int(c, "src_range", key.srcRange, 0);
    av_opt_set_int(c, "dst_range", yuvOut ? 1 : 0, 0);
    ok = sws_init_context(c, nullptr, nullptr) >= 0;
  }
  if (!ok) {
    scaler_.reset();
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(key.srcFormat));
    com::setErrorInfo(std::string("sws_init_context(") + (name != nullptr ? name : "?") + ")",
                      AVERROR(EINVAL));
    return false;
  }
  scaler_ = std::move(made);
  // YUV out is full range BT.601: the 4:2:2 shader reads Y from 0 to 1.
  sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(key.srcSpace), key.srcRange,
                           sws_getCoefficients(SWS_CS_ITU601), yuvOut ? 1 : 0, 0, 1 << 16,
                           1 << 16);
  key_ = key;
  return true;
}

bool VideoConverter::convert(const AVFrame& src, std::uint32_t fcc, int width, int height,
                             double rate, KitFrame& out) {
  if (src.width <= 0 || src.height <= 0 || src.data[0] == nullptr) {
    com::setErrorInfo("The decoder gave an empty picture");
    return false;
  }
  e_key key;
  int range = src.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  const AVPixelFormat srcFormat = withoutJpegRange(static_cast<AVPixelFormat>(src.format), range);
  key.srcFormat = srcFormat;
  key.srcWidth = src.width;
  key.srcHeight = src.height;
  key.srcRange = range;
  key.srcSpace = scalerSpace(src.colorspace, src.height);
  if (pixelFormatOf(fcc) == AV_PIX_FMT_NONE) fcc = reportedFourCC(srcFormat);
  const AVPixelFormat dstFormat = pixelFormatOf(fcc);
  key.dstFormat = dstFormat;
  key.dstWidth = width > 0 ? width : src.width;
  key.dstHeight = height > 0 ? height : src.height;
  if (!prepare(key)) return false;

  const int rowBytes = av_image_get_linesize(dstFormat, key.dstWidth, 0);
  if (rowBytes <= 0 || key.dstHeight > (INT_MAX - kPicturePadding) / rowBytes) {
    com::setErrorInfo("The picture is too large", AVERROR(EINVAL));
    return false;
  }
  const int bytes = rowBytes * key.dstHeight + kPicturePadding;
  if (pool_ == nullptr || poolSize_ != bytes) {
    // Buffers still held by frames stay valid: the old pool goes once the
    // last of them comes back.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init(static_cast<std::size_t>(bytes), nullptr);
    poolSize_ = pool_ != nullptr ? bytes : 0;
  }
  AVBufferRef* picture = pool_ != nullptr ? av_buffer_pool_get(pool_) : nullptr;
  if (picture == nullptr) {
    com::setErrorInfo("av_buffer_pool_get", AVERROR(ENOMEM));
    return false;
  }
  std::uint8_t* planes[4] = {picture->data, nullptr, nullptr, nullptr};
  int strides[4] = {rowBytes, 0, 0, 0};
  const int rows = sws_scale(scaler_.get(), src.data, src.linesize, 0, src.height, planes, strides);
  if (rows != key.dstHeight) {
    av_buffer_unref(&picture);
    com::setErrorInfo("sws_scale", rows < 0 ? rows : AVERROR(EINVAL));
    return false;
  }
  av_buffer_unref(&out.picture);
  out.picture = picture;
  out.rowBytes = rowBytes;
  out.rows = key.dstHeight;
  out.props.vidProps.fccType = fcc;
  out.props.vidProps.nWidth = key.dstWidth;
  out.props.vidProps.nHeight = key.dstHeight;
  out.props.vidProps.dblRate = rate;
  out.props.vidProps.nRowBytes = rowBytes;
  return true;
}

}  // namespace corvane::platform::mformats
