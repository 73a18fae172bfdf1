#pragma once

// nkx::mm::portaudio::Instance: PortAudio for the whole process (a member of
// the Engine): initialises it, owns the list of open streams and holds the
// one user callback every stream's buffers go through.
//
// Locks: the list lock guards the initialised flag and the stream list; a
// second lock serialises the PortAudio calls that open, start, stop and
// close streams (PortAudio's own state is not safe for concurrent use). A
// stream is opened and started before it enters the list, and stopped and
// closed after it left it, so no PortAudio call that waits for a callback
// thread is ever made under a lock that callback takes (the Engine's audio
// lock). Lock order: the Engine's audio lock, then the list lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <portaudio.h>

#include "foundation/nkx/log.h"
#include "media/mm/portaudio/stream.h"

namespace nkx::mm::portaudio {

class Instance : public nkx::log::Obj {
 public:
  // One buffer of one stream, on that stream's PortAudio thread.
  struct e_ucb {
    void* userData = nullptr;
    Stream* stream = nullptr;
    const void* input = nullptr;
    float* output = nullptr;  // frames x the stream's channels, interleaved
    std::uint32_t frames = 0;
    const PaStreamCallbackTimeInfo* time = nullptr;
    PaStreamCallbackFlags status = 0;
  };
  // Non-zero: the output was filled; 0: the stream plays silence.
  using UserCallback = std::function<int(e_ucb&)>;

  Instance() = default;
  // Stops and closes the streams still listed, then ends PortAudio.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const char* className() const override { return "nkx::mm::portaudio::Instance"; }

  // Pa_Initialize; false when already initialised or PortAudio fails.
  bool start();
  bool isInitialized() const;
  // The user callback can be installed once (before streams exist); false
  // for a second one.
  bool setUserCallback(UserCallback callback);

  // Opens and starts a stream on the default output device for the media
  // (latency 0: the device's default low latency), then lists it. Null when
  // that fails (logged).
  Stream* openStream(corvane::Media* media, double sampleRate, int channels, double latency);
  // Lists a record for the media without a PortAudio stream (one that
  // could not be opened): it plays nothing here, but the ASIO mix, which
  // takes its media from this list, still hears the media. A media that is
  // listed already keeps its record.
  Stream* addRecord(corvane::Media* media, double sampleRate, int channels);
  // Pa_StartStream of a listed stream that does not run.
  bool startStream(Stream& stream);
  // Takes the first stream of the media out of the list with its media
  // cleared; null when the media has none. The caller holds the Engine's
  // audio lock, so no fill of that stream is under way.
  std::unique_ptr<Stream> detachStream(corvane::Media* media);
  // Stops and closes a detached stream (never under the audio lock: the
  // stop waits for the stream's callback thread).
  void closeStream(std::unique_ptr<Stream> stream);
  // Takes every stream out of the list, with its media cleared (the caller
  // holds the Engine's audio lock), for closeStream.
  std::list<std::unique_ptr<Stream>> detachAll();

  // fn(Stream&) for every listed stream in list order, under the list lock.
  template <typename F>
  void forEachStream(F&& fn) const {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& s : streams_) fn(*s);
  }
  Stream* findStream(const corvane::Media* media) const;
  std::size_t streamCount() const;

 private:
  friend class Stream;
  // The callback, once installed (read by the callback threads).
  const UserCallback* userCallback() const {
    return callbackInstalled_.load(std::memory_order_acquire) ? &userCallback_ : nullptr;
  }
  void stopAndClose(Stream& stream);

  mutable std::mutex lock_;  // guards initialised_ and streams_
  bool initialised_ = false;
  std::list<std::unique_ptr<Stream>> streams_;
  std::mutex paLock_;  // serialises Pa_OpenStream/StartStream/StopStream/CloseStream
  UserCallback userCallback_;  // written once, before callbackInstalled_
  std::atomic<bool> callbackInstalled_{false};
};

}  // namespace nkx::mm::portaudio
