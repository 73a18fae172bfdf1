/*
 * A HAP movie is loaded here. MF_Load opens the file, with its large reads sent through
 * readInParts, and requires a video stream whose frame fits the manager's texture limit. It then
 * writes the source facts and the duration and crop settings into the value tree, and last
 * allocates the packet that decode reads into. close clears both rings and drops the streams
 * before closing the file, and readPacket and seek only forward to the file.
 */
#include "media/mh/hap/media.h"

#include <filesystem>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/mh/hap/media_manager.h"
#include "media/mm/ffmpeg/audio_stream.h"
#include "media/mm/ffmpeg/video_stream.h"

namespace corvane::mh::hap {

namespace jp = nkx::jpath;

Media::Media(Obj* parent, std::string name, MediaManager* manager)
    : corvane::Media(parent, std::move(name)), manager_(manager) {}

Media::~Media() {
  // The worker calls decode and hapCB: it must be gone before the pool,
  // the file and the packet are.
  stopWorker();
  // This runs inside the destructor body, so the pool is taken down while every member it could
  // reach is still alive.
  chunkPool_.destroy();
}

bool Media::MF_Load(const std::wstring& path, const json& settings) {
  const std::string utf8 = nkx::str::toUtf8(path);
  ScopeLog scope(this, "MF_Load({})", utf8);
  const json s = settings;

  // Reads of kLargeRead bytes or more (1 MiB) go to readInParts instead of a single plain read.
  file_.setLargeRead([this](std::int64_t offset, std::uint8_t* out,
                             std::size_t size) { return readInParts(offset, out, size); },
                      kLargeRead);
  if (!file_.open(path, true)) return error("Cannot open file");
  video_ = file_.getVideoStream();
  audio_ = file_.getAudioStream();
  if (video_ == nullptr) return error("No Video Stream");

  const AVCodecParameters* vpar = video_->codecpar();
  // Missing codec parameters give a 0 x 0 frame, which passes the size check below.
  const int width = vpar != nullptr ? vpar->width : 0;
  const int height = vpar != nullptr ? vpar->height : 0;
  // The texture must take the frame; a larger one would only fail on the GPU.
  const int largest = manager_ != nullptr ? manager_->maxTextureSize()
                                          : MediaManager::kDefaultMaxTextureSize;
  // With a limit of 8192, an 8192 x 4320 frame loads and an 8193-wide one is refused; negative
  // sizes are refused too.
  if (width > largest || height > largest || width < 0 || height < 0) {
    return error("Frame size {}x{} is outside the texture limit {}", width, height, largest);
  }

  json& v = values();
  const double source = file_.getDuration();
  jp::set(v, "source.duration", source);
  jp::set(v, "source-file", utf8);
  std::vector<std::wstring> parts;
  nkx::str::splitPath(path, parts);
  jp::set(v, "name", parts.empty() ? utf8 : nkx::str::toUtf8(parts.back()));
  // The settings can override the length. Without them, a 12.5 s source gets a duration of 12.5
  // and a crop from 0 lasting 12.5 s.
  jp::set(v, "duration", jp::getDouble(s, "duration", source));
  jp::set(v, "crop.offset", jp::getDouble(s, "crop.offset", 0.0));
  jp::set(v, "crop.duration", jp::getDouble(s, "crop.duration", source));

  const std::string tag = video_->tag();
  logLength();
  log("Video tag={}", tag);

  jp::set(v, "video.width", width);
  jp::set(v, "video.height", height);
  jp::set(v, "video.fps", video_->getFps());
  jp::set(v, "video.tag", tag);
  // A movie without sound writes no audio keys, so refreshAudioParams reads their default of 0 for
  // channels and sample rate.
  if (audio_ != nullptr) {
    const AVCodecParameters* apar = audio_->codecpar();
    jp::set(v, "audio.channel-count", apar != nullptr ? apar->ch_layout.nb_channels : 0);
    jp::set(v, "audio.sample-rate", apar != nullptr ? apar->sample_rate : 0);
  }
  codecTag_ = video_->codecTag();
  jp::set(v, "thumbnail", "cmd?req=thumbnail&path=" + utf8);

  packet_.reset(av_packet_alloc());
  if (!packet_) return error("Cannot allocate a packet");
  lastReadEnd_ = 0.0;

  if (Engine* engine = findEngine()) jp::set(v, "media-info", engine->getMediaInfoText(path));
  return true;
}

void Media::logLength() { log("Clip Length={:.2f} s", jp::getDouble(values(), "duration", 0.0)); }

bool Media::close() {
  ScopeLog scope(this, "close()");
  videoRing().clear();
  audioRing().clear();
  video_ = nullptr;
  audio_ = nullptr;
  file_.close();
  return true;
}

int Media::readPacket(AVPacket* packet) { return file_.readPacket(packet); }

bool Media::seek(const nkx::mm::ffmpeg::Stream* stream, double seconds) {
  return file_.seek(stream, seconds);
}

}  // namespace corvane::mh::hap
