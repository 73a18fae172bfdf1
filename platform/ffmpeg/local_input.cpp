#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "platform/ffmpeg/local_input.h"

#include <string>
#include <system_error>

extern "C" {
#include <libavutil/dict.h>
}

namespace corvane::platform::ffmpeg {

int openLocalInput(const std::filesystem::path& path, FormatContextPtr& out) {
  out.reset();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return AVERROR(ENOENT);
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return AVERROR(ENOMEM);
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  const std::string url = "file:" + (ec ? path : absolute).string();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // On failure avformat_open_input frees the context itself and clears the
  // pointer, so it is owned only once the open succeeded.
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened != 0) return opened;
  out.reset(raw);
  return 0;
}

}  // namespace corvane::platform::ffmpeg
