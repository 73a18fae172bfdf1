// The Cycle Worker's side of a HAP media: one request at a time, the wanted
// packet read (in order, or after a seek a little before it), its video
// blocks decoded into a ring frame, its chunks on the chunk pool.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "media/mh/hap/media.h"
#include "media/mm/ffmpeg/audio_stream.h"
#include "media/mm/ffmpeg/video_stream.h"

namespace corvane::mh::hap {

namespace hapdec = nkx::mm::hap;
using nkx::mm::Frame;
using nkx::mm::FrameQueue;

namespace {

constexpr int kReadAttempts = 100;
// Reading goes on in order when the next position is this close to the end
// of the last packet used.
constexpr double kInOrder = 0.01;
// A seek lands this far before the wanted time.
constexpr double kSeekLead = 0.033;
// Step over the end of a covering frame.
constexpr double kStep = 0.001;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// From position, past every frame (state 1 or more) that covers it; true
// when those frames reach the window end.
bool coveredUpTo(FrameQueue& ring, double& position, double windowEnd) {
  for (;;) {
    double end = 0.0;
    if (!ring.withFrameAt(position, Frame::kTaken, [&end](const Frame& f) { end = f.t1; })) {
      return false;
    }
    if (!(windowEnd > end + kStep)) return true;
    // Every step passes the end of the frame found: a frame is found at
    // most once, so the walk ends within the ring's size.
    position = end + kStep;
  }
}

}  // namespace

void Media::packetInterval(const nkx::mm::ffmpeg::Stream& stream, const AVPacket& packet,
                           double& t0, double& t1) {
  const std::int64_t ts = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
  t0 = stream.toSeconds(ts);
  t1 = t0 + stream.toSeconds(packet.duration);
}

int Media::decode(e_request& request) {
  // The worker never reads the live value tree: the snapshot has what it needs.
  const e_snapshot snap = snapshot();
  const double duration = snap.sourceDuration;
  if (!(duration > 0.0)) return 0;
  if (!packet_) return 0;

  double position = std::fmod(request.start, duration);
  if (position < 0.0) position += duration;
  request.start = position;
  const double windowEnd = position + request.length;
  const double loopOffset = std::floor(request.unwrapped / duration) * duration;

  if (snap.width < 1) return decodeAudioOnly(snap, position, windowEnd, loopOffset);
  return decodeVideo(request, snap, position, windowEnd, loopOffset);
}

int Media::decodeVideo(e_request&, const e_snapshot& snap, double position, double windowEnd,
                       double loopOffset) {
  if (video_ == nullptr) return 0;
  if (coveredUpTo(videoRing(), position, windowEnd)) return 2;
  // The same position that ran into the end of the file last time: the
  // worker asks again every pass, and reading (and logging) the same end
  // of file a hundred times each time would flood the log.
  if (deadEnd_ && position == deadEndPosition_) return 0;
  deadEnd_ = false;

  const double duration = snap.sourceDuration;
  bool seekPending = !(std::fabs(position - lastReadEnd_) < kInOrder);
  const double target = std::max(position - kSeekLead, 0.0);
  AVPacket* packet = packet_.get();
  const int videoIndex = video_->index();
  const int audioIndex = audio_ != nullptr ? audio_->index() : -1;

  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const int left = kReadAttempts - attempt;
    if (seekPending) seek(video_, std::fmod(target, duration));
    const int rc = readPacket(packet);
    if (rc == AVERROR_EOF) {
      error("{} EOF", left);
      seekPending = false;
      if (left == 1) {
        deadEnd_ = true;
        deadEndPosition_ = position;
      }
      continue;
    }
    if (rc < 0) {
      error("Invalid read {}", left);
      continue;
    }
    seekPending = false;
    if (packet->stream_index == videoIndex) {
      double t0 = 0.0;
      double t1 = 0.0;
      packetInterval(*video_, *packet, t0, t1);
      if (t0 <= position && position < t1) {
        return decodeVideoPacket(snap, t0, t1, loopOffset);
      }
    } else if (packet->stream_index == audioIndex) {
      decodeAudioPacket(packet, loopOffset);
    }
    av_packet_unref(packet);
  }
  return 0;
}

int Media::decodeVideoPacket(const e_snapshot& snap, double t0, double t1, double loopOffset) {
  AVPacket* packet = packet_.get();
  Frame* frame = videoRing().takeFree();
  if (frame == nullptr) {
    av_packet_unref(packet);
    // Once per run of full rings: the worker retries at once, every pass.
    if (!ringFull_) error("No buffers");
    ringFull_ = true;
    return 1;
  }
  ringFull_ = false;

  const auto started = std::chrono::steady_clock::now();
  decodeFrameData(*frame, *packet, snap);
  frame->decodeTime = millisSince(started);

  videoRing().publish(*frame, t0, t1, loopOffset);
  decodedFrames_.fetch_add(1, std::memory_order_relaxed);
  lastReadEnd_ = t1;
  av_packet_unref(packet);
  return 1;
}

void Media::decodeFrameData(Frame& frame, const AVPacket& packet, const e_snapshot& snap) {
  // The frame's buffer holds what this packet decodes to (block data is one
  // byte a pixel at most), not a worst case: every busy frame of the ring
  // keeps its buffer. Four bytes a pixel stays the limit the decoder checks.
  const std::size_t limit = static_cast<std::size_t>(snap.width) *
                            static_cast<std::size_t>(std::max(snap.height, 0)) * 4u;
  frame.dataSize = 0;
  frame.dataFormat = 0;

  int result = hapdec::kBadArguments;
  hapdec::e_section section;
  if (packet.data != nullptr && packet.size > 0) {
    result = hapdec::hapGetTextureSection(packet.data, static_cast<std::size_t>(packet.size),
                                          section);
  }
  if (result == hapdec::kNoError) {
    std::size_t needed = limit;
    if (hapdec::hapDecodedSize(section.data, section.length, section.type, needed) != hapdec::kNoError ||
        needed > limit)
      needed = limit;
    // An empty texture still gets a buffer: the decoder checks its stream.
    std::uint8_t* out = limit > 0 ? frame.reserve(std::max<std::size_t>(needed, 1)) : nullptr;
    if (out == nullptr) {
      result = hapdec::kBadArguments;
    } else {
      std::size_t used = 0;
      unsigned format = 0;
      result = hapdec::hapDecodeTexture(section.data, section.length, section.type, this, out,
                                        frame.data.size(), used, format);
      frame.dataFormat = static_cast<std::int32_t>(format);
      if (result == hapdec::kNoError) frame.dataSize = static_cast<std::int32_t>(used);
    }
  }
  if (result != hapdec::kNoError) error("Decode error (err={})", result);
}

int Media::decodeAudioOnly(const e_snapshot& snap, double position, double windowEnd,
                           double loopOffset) {
  if (snap.channelCount <= 0) return 0;
  if (coveredUpTo(audioRing(), position, windowEnd)) return 2;

  bool seekPending = !(std::fabs(position - lastReadEnd_) < kInOrder);
  const double target = std::max(position - kSeekLead, 0.0);
  AVPacket* packet = packet_.get();
  const int audioIndex = audio_ != nullptr ? audio_->index() : -1;

  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (seekPending) seek(audio_, target);
    if (readPacket(packet) < 0) continue;  // counted; a pending seek stays pending
    seekPending = false;
    if (audio_ != nullptr && packet->stream_index == audioIndex) {
      double t0 = 0.0;
      double t1 = 0.0;
      packetInterval(*audio_, *packet, t0, t1);
      if (t0 <= position && position < t1) {
        Frame* frame = decodeAudioPacket(packet, loopOffset);
        av_packet_unref(packet);
        if (frame == nullptr) return 0;
        lastReadEnd_ = t1;
        return 1;
      }
    }
    av_packet_unref(packet);
  }
  return 0;
}

Frame* Media::decodeAudioPacket(const AVPacket* packet, double loopOffset) {
  if (audio_ == nullptr || packet == nullptr) return nullptr;
  // Checked before a frame is taken: a taken frame that is never published
  // would stay out of the ring for good.
  const int channels = snapshot().channelCount;
  if (channels <= 0) return nullptr;
  Frame* frame = audioRing().takeFree();
  if (frame == nullptr) return nullptr;

  double t0 = 0.0;
  double t1 = 0.0;
  packetInterval(*audio_, *packet, t0, t1);
  if (!audio_->decode(packet)) {
    audioRing().setState(*frame, Frame::kFree);
    return frame;
  }

  const int count = std::max(audio_->lastValueCount(), 0);
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(float);
  const float* samples = audio_->data();
  frame->sampleCount = 0;
  if (samples == nullptr || count == 0) {
    nkx::log::debugError("copyFrom src={:X} count={}", reinterpret_cast<std::uintptr_t>(samples),
                         bytes);
  } else {
    frame->reserve(bytes);
    if (frame->data.size() < bytes) {
      nkx::log::debugError("copyFrom size={} count={}", frame->data.size(), bytes);
    } else {
      std::memcpy(frame->data.data(), samples, bytes);
      frame->sampleCount = count / channels;
    }
  }
  audioRing().publish(*frame, t0, t1, loopOffset);
  return frame;
}

// ---- chunk pool ------------------------------------------------------------------

void Media::e_batch::drain() {
  for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
    work(i);
    if (left.fetch_sub(1) == 1) left.notify_all();
  }
}

void Media::e_batch::wait() {
  for (std::size_t l = left.load(); l != 0; l = left.load()) left.wait(l);
}

bool Media::makeChunkPool(std::size_t count) {
  chunkPoolTried_ = true;
  const std::size_t hardware = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  const std::size_t workers = std::min({count, hardware, kMaxChunkWorkers});
  log("Creating threadpool ({})", workers);
  const bool made = chunkPool_.start([](e_tp& task) { task.batch->drain(); }, workers, workers);
  if (!made && chunkPool_.workerCount() == 0) {
    return error("Cannot create the chunk pool: the chunks run on the worker");
  }
  return true;
}

void Media::runBatch(const std::shared_ptr<e_batch>& batch) {
  // A task per pool worker at most, however many indices the batch has:
  // the tasks take them one by one, and so does this thread meanwhile. A
  // task that is not queued (the pool is full or stopping) leaves its
  // share to the others and to this thread.
  const std::size_t tasks = std::min(chunkPool_.workerCount(), batch->count - 1);
  for (std::size_t t = 0; t < tasks; ++t) chunkPool_.push({batch});
  batch->drain();
  batch->wait();
}

double Media::e_chunk_pace::estimate(int way) const {
  const int n = keptCount[way];
  if (n == 0) return 0.0;
  double sorted[kKept];
  // An insertion sort: at most kKept values.
  for (int i = 0; i < n; ++i) {
    int j = i;
    for (; j > 0 && sorted[j - 1] > kept[way][i]; --j) sorted[j] = sorted[j - 1];
    sorted[j] = kept[way][i];
  }
  return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

int Media::e_chunk_pace::faster() const {
  return estimate(1) <= (1.0 - kPoolGain) * estimate(0) ? 1 : 0;
}

int Media::e_chunk_pace::choose() {
  ++frames;
  if (trying < 0) {
    const int untried = !known(0) ? 0 : !known(1) ? 1 : -1;
    if (untried >= 0 || frames >= nextTry) {
      choiceBefore = untried >= 0 ? -1 : faster();
      trying = untried >= 0 ? untried : 1 - choiceBefore;
      tryLeft = kProbeFrames;
      keptCount[trying] = 0;  // the try replaces what was known
      keptNext[trying] = 0;
    }
  }
  return trying >= 0 ? trying : faster();
}

void Media::e_chunk_pace::record(int way, double ns, std::size_t bytes) {
  if (way < 0 || way > 1 || bytes == 0) return;
  kept[way][keptNext[way]] = ns / static_cast<double>(bytes);
  keptNext[way] = (keptNext[way] + 1) % kKept;
  keptCount[way] = std::min(keptCount[way] + 1, kKept);
  if (way != trying) return;
  --tryLeft;
  const int other = 1 - way;
  if (tryLeft > 0 && known(other) && estimate(way) > kHopeless * estimate(other)) tryLeft = 0;
  if (tryLeft > 0) return;
  trying = -1;
  if (!known(other)) return;
  if (choiceBefore >= 0) gap = faster() == choiceBefore ? std::min(gap * 2, kProbeMost) : kProbeEvery;
  nextTry = frames + gap;
}

void Media::hapCB(hapdec::ChunkWork work, hapdec::e_chunk* chunks, std::size_t count) {
  if (work == nullptr || chunks == nullptr || count == 0) return;
  if (!chunkPoolTried_ && count > 1) makeChunkPool(count);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < count; ++i) bytes += chunks[i].uncompressedSize;
  const int way = bytes > 0 && chunkPool_.workerCount() > 0 ? chunkPace_.choose() : 1;
  const auto started = std::chrono::steady_clock::now();
  if (way == 0) {
    for (std::size_t i = 0; i < count; ++i) work(chunks, i);
  } else {
    runBatch(std::make_shared<e_batch>([work, chunks](std::size_t i) { work(chunks, i); }, count));
  }
  if (bytes > 0) {
    chunkPace_.record(way, static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                   std::chrono::steady_clock::now() - started)
                                                   .count()),
                      bytes);
  }
}

bool Media::readInParts(std::int64_t offset, std::uint8_t* out, std::size_t size) {
  const std::size_t workers = chunkPool_.workerCount();
  const std::size_t parts = std::min(workers + 1, size / kReadPart);
  if (parts < 2) return file_.readAt(offset, out, size);
  // Parts of whole pages of the file, the last one taking the rest.
  const std::size_t step = (size / parts + 4095) & ~std::size_t(4095);
  const std::size_t count = (size + step - 1) / step;
  std::vector<char> ok(count, 0);
  runBatch(std::make_shared<e_batch>(
      [&](std::size_t i) {
        const std::size_t from = i * step;
        const std::size_t length = std::min(step, size - from);
        ok[i] = file_.readAt(offset + static_cast<std::int64_t>(from), out + from, length) ? 1 : 0;
      },
      count));
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

}  // namespace corvane::mh::hap
