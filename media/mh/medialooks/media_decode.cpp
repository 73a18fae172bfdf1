// The Cycle Worker's side of a general file media: a request's time looked
// for among the reader's frames (reading on when it follows the last frame,
// else from a little before it), the match kept in the video ring with its
// kit frame, its sound copied into the audio ring.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/mh/medialooks/media.h"

namespace corvane::mh::medialooks {

namespace com = platform::com;
namespace mf = platform::mformats;
using nkx::mm::Frame;
using nkx::mm::FrameQueue;

namespace {

// Reading goes on when a request starts this close to the last frame's end.
constexpr double kReadOn = 0.01;
// A jump asks for a frame this far before the wanted time.
constexpr double kVideoLead = 0.033;
constexpr double kAudioLead = 0.1;
// Video frames starting this close to 0 start at 0.
constexpr double kZero = 1e-5;

std::uint32_t hex(com::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// From b, past every frame (state 1 or more) that holds it; true when those
// frames reach c. Each step passes a frame's end, so the walk ends within
// the ring's size.
bool skipPresent(FrameQueue& ring, double& b, double c) {
  for (std::size_t guard = 0; guard <= FrameQueue::kAudioFrames; ++guard) {
    double end = 0.0;
    if (!ring.withFrameAt(b, Frame::kTaken, [&end](const Frame& f) { end = f.t1; })) break;
    if (!(end > b)) break;
    b = end;
    if (b >= c) return true;
  }
  return b >= c;
}

}  // namespace

int Media::decode(e_request& request) {
  const e_snapshot snap = snapshot();
  const double d = snap.sourceDuration;
  if (!(d > 0.0)) return 0;
  double b = std::fmod(request.start, d);
  if (b < 0.0) b += d;
  const double c = b + request.length;
  const double loopOffset = std::floor(request.unwrapped / d) * d;
  const bool video = snap.width >= 1;
  if (!video && snap.channelCount <= 0) return 0;

  if (skipPresent(video ? videoRing() : audioRing(), b, c)) return 2;
  if (deadEnd_ && b == deadEndPosition_) return 0;
  deadEnd_ = false;
  if (!reader_) return 0;
  const double first = std::fabs(b - lastFrameEnd_) < kReadOn
                           ? -1.0
                           : std::max(0.0, b - (video ? kVideoLead : kAudioLead));
  const int result = readUntil(b, first, video, loopOffset);
  if (result == 0 && !ringFull_) {
    deadEnd_ = true;
    deadEndPosition_ = b;
  }
  return result;
}

int Media::readUntil(double b, double first, bool video, double loopOffset) {
  for (int read = 0; read < kMaxReads; ++read) {
    com::ComPtr<mf::IMFFrame> frame;
    const com::HRESULT hr = reader_->SourceFrameConvertedGetByTime(
        &props_, read == 0 ? first : -1.0, -1, frame.putTyped(), L"");
    if (com::FAILED(hr)) {
      kitFailed(fmt::format("FATAL: Cannot seek to frame (err={:X})", hex(hr)));
      return 0;
    }
    if (!frame) {
      kitFailed(fmt::format("FATAL: Cannot get frame (err={:X})", hex(hr)));
      return 0;
    }
    mf::M_TIME time;
    if (const com::HRESULT ht = frame->MFTimeGet(&time); com::FAILED(ht)) {
      kitFailed(fmt::format("Cannot obtain time (err={:X})", hex(ht)));
      return 0;
    }
    double t0 = static_cast<double>(time.rtStartTime) / 1e7;
    const double t1 = static_cast<double>(time.rtEndTime) / 1e7;
    if (video && t0 < kZero) t0 = 0.0;
    if (!(t0 <= b && b < t1)) continue;  // released with the holder

    lastFrameEnd_ = t1;
    if (!video) {
      if (pushAudio(frame.get(), loopOffset) == nullptr) {
        if (!ringFull_) error("Out of buffers");
        ringFull_ = true;
        return 0;
      }
      ringFull_ = false;
      return 1;
    }
    Frame* slot = videoRing().takeFree();
    if (slot == nullptr) {
      // Once per run of full rings: the worker asks again every pass.
      if (!ringFull_) error("Out of buffers");
      ringFull_ = true;
      return 0;
    }
    ringFull_ = false;
    pushAudio(frame.get(), loopOffset);
    // The reference passes to the ring frame until the upload.
    videoRing().publish(*slot, t0, t1, loopOffset, Frame::kTaken, frame.detach());
    return 1;
  }
  return 0;
}

Frame* Media::pushAudio(mf::IMFFrame* frame, double loopOffset) {
  const int channels = props_.audProps.nChannels;
  const int bits = props_.audProps.nBitsPerSample;
  const std::size_t width = static_cast<std::size_t>(std::abs(bits)) / 8;
  if (frame == nullptr || channels <= 0 || width == 0) return nullptr;
  mf::M_TIME time;
  if (com::FAILED(frame->MFTimeGet(&time))) return nullptr;
  int bytes = 0;
  const mf::BYTE* data = nullptr;
  if (com::FAILED(frame->MFAudioGetBytes(&bytes, &data)) || bytes <= 0 || data == nullptr) {
    return nullptr;
  }
  Frame* slot = audioRing().takeFree();
  if (slot == nullptr) return nullptr;

  const std::size_t n = static_cast<std::size_t>(bytes) / width;
  std::uint8_t* out = slot->reserve(n * sizeof(float));
  slot->sampleCount = 0;
  if (out != nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
      const mf::BYTE* in = data + i * width;
      float sample = 0.0f;
      if (bits == -32) {
        std::memcpy(&sample, in, sizeof sample);
      } else if (bits == 16) {
        std::int16_t s;
        std::memcpy(&s, in, sizeof s);
        sample = static_cast<float>(s / 32767.0);
      } else if (bits == 32) {
        std::int32_t s;
        std::memcpy(&s, in, sizeof s);
        sample = static_cast<float>(s / 2147483648.0);
      }
      // Other widths stay silent.
      std::memcpy(out + i * sizeof(float), &sample, sizeof sample);
    }
    slot->sampleCount = static_cast<std::int32_t>(n / static_cast<std::size_t>(channels));
  }
  audioRing().publish(*slot, static_cast<double>(time.rtStartTime) / 1e7,
                      static_cast<double>(time.rtEndTime) / 1e7, loopOffset);
  return slot;
}

}  // namespace corvane::mh::medialooks
