/*
 * Manages PortAudio for the process: start() initialises the library once, openStream() opens and
 * starts an output stream on the default device and then adds it to a list searched by media, and
 * the detach calls take streams out of that list so that stopAndClose can stop and close them
 * afterwards. Two mutexes split the work: lock_ guards the initialised flag and the list, and
 * paLock_ serialises the PortAudio open, start, stop and close calls. PortAudio's callback threads
 * reach the user callback through Stream::callback, which reads the function that setUserCallback
 * publishes once.
 */
#include "media/mm/portaudio/instance.h"

#include <fmt/format.h>

namespace nkx::mm::portaudio {

Instance::~Instance() {
  // The list is swapped out under lock_ and the streams are stopped outside it, so the stop, which
  // waits for the stream's callback thread, never runs while the list lock is held.
  std::list<std::unique_ptr<Stream>> left;
  bool initialised = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    left.swap(streams_);
    initialised = initialised_;
    initialised_ = false;
  }
  for (auto& s : left) {
    // Clearing the media before the stop leaves any buffer still being filled through this Stream
    // without a media.
    s->setMedia(nullptr);
    stopAndClose(*s);
  }
  left.clear();
  // PortAudio is terminated only when start() had succeeded; the flag was read and cleared under
  // the lock above.
  if (initialised) Pa_Terminate();
}

bool Instance::start() {
  ScopeLog scope(this, "start()");
  std::lock_guard<std::mutex> lock(lock_);
  if (initialised_) return error("Already initialized");
  // A failed Pa_Initialize leaves initialised_ false, so start() may be tried again.
  if (Pa_Initialize() != paNoError) return error("Cannot initialize audio");
  const PaDeviceIndex count = Pa_GetDeviceCount();
  // A negative count is an error code; the library is terminated again so a failed start leaves
  // nothing initialised. Example: a count of -1 is logged as 0xFFFFFFFF.
  if (count < 0) {
    Pa_Terminate();
    errorFmt("Pa_CountDevices returned 0x{:X}", static_cast<unsigned>(count));
    return false;
  }
  initialised_ = true;
  return true;
}

bool Instance::isInitialized() const {
  std::lock_guard<std::mutex> lock(lock_);
  return initialised_;
}

bool Instance::setUserCallback(UserCallback callback) {
  std::lock_guard<std::mutex> lock(lock_);
  // Only the first install takes effect, and the check runs under lock_, so two callers cannot
  // both store a callback.
  if (callbackInstalled_.load()) return false;
  userCallback_ = std::move(callback);
  // The release store pairs with the acquire load in userCallback(), so a callback thread that
  // sees the flag also sees the stored function.
  callbackInstalled_.store(true, std::memory_order_release);
  return true;
}

Stream* Instance::openStream(corvane::Media* media, double sampleRate, int channels, double latency) {
  ScopeSLog scope(this, "openStream({},{},{},{},{})", sampleRate, channels, 0, latency, -1);
  // isInitialized takes lock_ only briefly and releases it before paLock_ is taken below.
  if (!isInitialized()) {
    error("Not initialized");
    return nullptr;
  }
  // The Stream exists before the PortAudio stream because its address is the callback's user data.
  // On any failure below, the unique_ptr deletes it with handle_ null, so its destructor closes
  // nothing.
  auto stream = std::make_unique<Stream>(this, sampleRate, channels);
  {
    std::lock_guard<std::mutex> pa(paLock_);
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
      error("Error: No default output device");
      return nullptr;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters& p = stream->params_;
    p.device = device;
    p.channelCount = channels;
    p.sampleFormat = paFloat32;
    // A positive latency is used as given; otherwise the device's default low output latency is
    // used, or 0 when there is no device info. Example: latency 0.0 on a device reporting 0.01
    // gives 0.01.
    p.suggestedLatency = latency > 0.0 ? latency : (info != nullptr ? info->defaultLowOutputLatency : 0.0);
    p.hostApiSpecificStreamInfo = nullptr;
    const PaError opened = Pa_OpenStream(&stream->handle_, nullptr, &p, sampleRate,
                                         paFramesPerBufferUnspecified, paNoFlag, &Stream::callback,
                                         stream.get());
    if (opened != paNoError) {
      stream->handle_ = nullptr;
      error("Pa_OpenStream (err=%s)", Pa_GetErrorText(opened));
      return nullptr;
    }
    if (Pa_StartStream(stream->handle_) != paNoError) {
      stream->error("Pa_StartStream");
      Pa_CloseStream(stream->handle_);
      stream->handle_ = nullptr;
      error("Cannot init");
      return nullptr;
    }
    // The stream is marked running only after Pa_StartStream succeeded; startStream and
    // stopAndClose read this flag.
    stream->flags_.fetch_or(Stream::kRunning);
  }
  // The media is set only after the stream runs, so earlier callbacks see a null media; the stream
  // enters the list last, under lock_ alone.
  stream->setMedia(media);
  Stream* raw = stream.get();
  std::lock_guard<std::mutex> lock(lock_);
  streams_.push_back(std::move(stream));
  return raw;
}

Stream* Instance::addRecord(corvane::Media* media, double sampleRate, int channels) {
  auto stream = std::make_unique<Stream>(this, sampleRate, channels);
  stream->setMedia(media);
  Stream* raw = stream.get();
  std::lock_guard<std::mutex> lock(lock_);
  // One record per media: the mix must not hear it twice.
  for (const auto& s : streams_) {
    // A media that is already listed keeps its entry, and the new Stream, never listed, is deleted
    // on return.
    if (s->media() == media) return s.get();
  }
  streams_.push_back(std::move(stream));
  return raw;
}

bool Instance::startStream(Stream& stream) {
  std::lock_guard<std::mutex> pa(paLock_);
  // A record made by addRecord has no handle, so starting it fails and is logged.
  if (stream.handle_ == nullptr) return stream.error("Pa_StartStream");
  if (stream.isRunning()) return true;
  if (Pa_StartStream(stream.handle_) != paNoError) return stream.error("Pa_StartStream");
  stream.flags_.fetch_or(Stream::kRunning);
  return true;
}

std::unique_ptr<Stream> Instance::detachStream(corvane::Media* media) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = streams_.begin(); it != streams_.end(); ++it) {
    if ((*it)->media() != media) continue;
    // Only the first match is removed; the caller owns the returned stream and closes it with
    // closeStream.
    std::unique_ptr<Stream> gone = std::move(*it);
    streams_.erase(it);
    gone->setMedia(nullptr);
    return gone;
  }
  return nullptr;
}

std::list<std::unique_ptr<Stream>> Instance::detachAll() {
  std::list<std::unique_ptr<Stream>> gone;
  std::lock_guard<std::mutex> lock(lock_);
  gone.swap(streams_);
  for (auto& s : gone) s->setMedia(nullptr);
  return gone;
}

void Instance::stopAndClose(Stream& stream) {
  std::lock_guard<std::mutex> pa(paLock_);
  // Records without a PortAudio stream, and streams already closed, are skipped, so a second close
  // does nothing.
  if (stream.handle_ == nullptr) return;
  if (stream.isRunning()) Pa_StopStream(stream.handle_);
  // The flag is cleared even when no stop was needed, leaving the Stream closed and not running.
  stream.flags_.fetch_and(~Stream::kRunning);
  Pa_CloseStream(stream.handle_);
  stream.handle_ = nullptr;
}

void Instance::closeStream(std::unique_ptr<Stream> stream) {
  // A null pointer is ignored; the Stream is deleted when the parameter goes out of scope, after
  // it is closed.
  if (stream) stopAndClose(*stream);
}

Stream* Instance::findStream(const corvane::Media* media) const {
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& s : streams_) {
    if (s->media() == media) return s.get();
  }
  return nullptr;
}

std::size_t Instance::streamCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return streams_.size();
}

}  // namespace nkx::mm::portaudio
