/*
 * SyntheticManager takes only paths that start with the synthetic prefix and passes them to
 * placeAndLoad with SyntheticMedia as the type and its keep flag. MF_Load then fills the media's
 * values from the path and the settings. Each decode call publishes at most one video frame into
 * the ring and returns 1, or returns 2 once every frame of the requested span is already taken.
 * The atomic counters record worker starts, decode calls and releases so a test thread can read
 * them, and decodeDelayMs can be changed while the worker runs.
 */
#pragma once

// A media handler for tests: the path "synthetic:<seconds>" is a source of
// that length at 10 frames per second whose frame i holds the bytes of i
// (a solid colour by index); "synthetic:fail" does not open. Decoding can be
// slowed down to make the worker outlast a stop.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "media/media_manager.h"

namespace corvane::test {

class SyntheticMedia : public Media {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::SyntheticMedia", "class corvane::Media")
  static constexpr double kFps = 10.0;

  SyntheticMedia(Obj* parent, std::string name) : Media(parent, std::move(name)) {}
  ~SyntheticMedia() override { stopWorker(); }

  bool MF_Load(const std::wstring& path, const json& settings) override {
    const std::string text = nkx::str::toUtf8(path);
    const std::string prefix = "synthetic:";
    // rfind with position 0 matches only at the start, so "xsynthetic:5" is refused.
    if (text.rfind(prefix, 0) != 0 || text == "synthetic:fail") return false;
    const double seconds = std::stod(text.substr(prefix.size()));
    json& v = values();
    nkx::jpath::set(v, "source-file", text);
    nkx::jpath::set(v, "name", text);
    nkx::jpath::set(v, "source.duration", seconds);
    // Settings may shorten the played duration apart from the source length: "synthetic:5" with
    // {"duration":3} gives source.duration 5 and duration 3.
    nkx::jpath::set(v, "duration", nkx::jpath::getDouble(settings, "duration", seconds));
    nkx::jpath::set(v, "video.width", nkx::jpath::getInt64(settings, "width", 16));
    nkx::jpath::set(v, "video.height", 8);
    nkx::jpath::set(v, "video.fps", kFps);
    nkx::jpath::set(v, "audio.channel-count", nkx::jpath::getInt64(settings, "channels", 2));
    nkx::jpath::set(v, "audio.sample-rate", 1000);
    return true;
  }

  bool onWorkerStart() override {
    workerStarts.fetch_add(1);
    return true;
  }

  // One missing frame of the request per call.
  int decode(e_request& request) override {
    decodeCalls.fetch_add(1);
    if (const int delay = decodeDelayMs.load(); delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    // This gives the start of the current loop pass: with a 5 s source and unwrapped 12.3,
    // floor(2.46) is 2, so the offset is 10.
    const double loopOffset = std::floor(request.unwrapped / sourceSeconds()) * sourceSeconds();
    // The epsilons keep a product that lands a hair off a whole number from adding or dropping a
    // frame. For example, start 0.3 and length 0.2 give frames 3 and 4.
    const int first = static_cast<int>(std::floor(request.start * kFps + 1e-9));
    const int last = static_cast<int>(std::ceil((request.start + request.length) * kFps - 1e-9));
    for (int i = first; i < last; ++i) {
      const double t0 = i / kFps;
      // The lookup uses the middle of the frame's slot rather than its edge, so it cannot hit the
      // neighbouring frame.
      if (videoRing().findAt(t0 + 0.5 / kFps, nkx::mm::Frame::kTaken) != nullptr) continue;
      nkx::mm::Frame* frame = videoRing().takeFree();
      if (frame == nullptr) return 1;  // no buffers: the bookkeeping frees some
      std::uint8_t* data = frame->reserve(4);
      // The payload is the frame index itself, so a test can tell which frame it holds.
      std::memcpy(data, &i, sizeof i);
      videoRing().publish(*frame, t0, (i + 1) / kFps, loopOffset);
      return 1;
    }
    // Every frame of the span is already in the ring.
    return 2;
  }

  bool releaseFrame(nkx::mm::Frame& frame) override {
    releases.fetch_add(1);
    // Counting the release and shrinking the frame lets tests check that returned frames give back
    // their data.
    frame.shrink();
    return true;
  }
  bool releaseAudioFrame(nkx::mm::Frame&) override { return true; }

  double sourceSeconds() const { return snapshot().sourceDuration; }

  std::atomic<int> workerStarts{0};
  std::atomic<int> decodeCalls{0};
  std::atomic<int> decodeDelayMs{0};
  std::atomic<int> releases{0};
};

class SyntheticManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class corvane::test::SyntheticManager", "class corvane::MediaManager")
  SyntheticManager(Obj* parent, std::string name, bool keepOnFailure)
      : MediaManager(parent, std::move(name)), keep_(keepOnFailure) {}

  Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                     std::int64_t index) override {
    if (nkx::str::toUtf8(path).rfind("synthetic:", 0) != 0) return nullptr;
    return placeAndLoad<SyntheticMedia>(path, settings, owner, index, keep_);
  }

 private:
  bool keep_;
};

}  // namespace corvane::test
