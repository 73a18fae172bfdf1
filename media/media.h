#pragma once

// corvane::Media: base of every playable item (movie, still, live feed, the
// external audio overlay). A handler subclass supplies the source-specific
// operations (MF_Load, close, decode, the GL uploads and releases); the base
// owns the decode worker ("Cycle Worker"), the two frame rings, the decode
// requests made from the composition's windows and the per-tick bookkeeping
// that releases frames no window needs.
//
// Threads: the creator loads; the Cycle Worker decodes; the GL thread calls
// setRequests and update; start/stop/unload come from the main thread or an
// HTTP worker. The worker and the audio threads never read the live value
// tree (HTTP workers write it): they read the snapshot that load and every
// GL tick refresh.
//
// A handler that overrides any operation the worker calls (decode, onCycle,
// onWorkerStart, onWorkerStop, MF_Load, close) must call stopWorker() first
// in its own destructor, so that the worker never runs a half-destroyed
// object; the base destructor stops and joins it again in any case.

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/contain.h"
#include "foundation/obj.h"
#include "media/mm/frame_queue.h"
#include "project/rect.h"

namespace corvane {

class Engine;
class Perf;
namespace project {
class Composition;
class CueList;
class Field;
class Screen;
}  // namespace project

class Media : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Media", "class corvane::Media")
  CORVANE_OBJ_CLASS_TAG("media")

  // A decode window handed by the composition: composition seconds.
  struct e_window {
    double time = 0.0;
    double length = 0.0;
    double unused = 0.0;
  };
  // One decode request: start in source seconds (wrapped), length, and the
  // start in media seconds before wrapping (the loop offset comes from it).
  struct e_request {
    double start = 0.0;
    double length = 0.0;
    double unwrapped = 0.0;
    bool operator==(const e_request&) const = default;
  };
  // One run of contiguous busy frames, in source seconds.
  struct e_run {
    double start = 0.0;
    double end = 0.0;
  };

  enum WorkerState : int {
    kWorkerIdle = 0,
    kWorkerRunning = 1,
    kWorkerStopping = 2,
    kWorkerEnded = 10,
  };

  // Capability bits.
  static constexpr int kCapThumbnail = 1;
  static constexpr int kCapAudio = 2;
  static constexpr int kCapBuffers = 4;
  static constexpr int kCapMediaInfo = 8;

  static constexpr double kForever = std::numeric_limits<double>::max();

  Media(Obj* parent, std::string name);
  ~Media() override;

  bool executeScript(const std::string& code) override;

  // ---- operations of every media, in slot order ----
  virtual bool MF_Load(const std::wstring& path, const json& settings);
  virtual bool close();
  virtual bool play(double time);
  virtual bool pause(double time);
  virtual bool isPlaying() const;
  virtual bool isPaused() const;
  virtual bool setPaused(double time, bool paused);
  virtual bool resync(double time);
  virtual int getWidth() const;
  virtual int getHeight() const;
  virtual int getBpp() const;
  virtual int getChannelCount() const;
  virtual double getFps() const;
  virtual double getTimeOffset() const;
  virtual double getAlpha(double time);
  virtual double getFade(double time);
  virtual double getAudioGain(double time);
  virtual bool onWorkerStart();
  virtual void onWorkerStop();
  virtual bool onCycle();
  virtual void gl_start();
  virtual bool gl_update(double time);
  virtual bool gl_draw(const float mvp[16], int width, int height, float alpha);
  virtual bool on_gl_stop();
  // 2: the request is already in the ring; 1: one unit of work done (or
  // retry at once); 0: nothing could be done.
  virtual int decode(e_request& request);
  virtual bool releaseFrame(nkx::mm::Frame& frame);
  virtual bool releaseAudioFrame(nkx::mm::Frame& frame);
  virtual bool hasCapability(int mask) const;

  // ---- load, worker, requests ----
  bool load(const std::wstring& path, const json& settings);
  bool unload();
  bool start();
  // Ends the worker. False when it was not running, or when it did not end
  // within the stop timeout (it is then still running, and the media must
  // not be destroyed by anyone who cannot wait for it).
  bool stop(bool waitForGl);
  bool setRequests(const std::vector<e_window>& windows);
  bool cycle();
  void cycleWorker();

  // GL tick: on_gl_stop once the worker has ended; while it runs gl_start
  // once, the clock step, the mapping step, the bookkeeping and gl_update
  // (its result; false while the worker does not run).
  bool update(double time);
  // Releases the frames no request needs any more and writes the buffer
  // figures (GL thread).
  void bookkeeping();

  // Seconds the media plays ("duration").
  double getDuration() const;

  // ---- clock, fades, commands, inspector ----
  // Cue states of a cue-list item.
  enum CueState : int { kCueIdle = 0, kCueActive = 1, kCueLeaving = 2 };

  // The composition this media plays in (Timeline or CueList); null without.
  project::Composition* composition() const;
  project::CueList* cueList() const;
  // The composition's time, or the steady clock without a composition.
  double now() const;

  // Records a start for the next tick (cue mode: the media starts at now in
  // its cue list; fadeIn > 0 replaces its fade-in); also on the linked media.
  bool requestStart(bool cueMode, double fadeIn);
  bool pauseNow();
  // Ends the media's part in its composition; a cue-list item that plays
  // and has a fade-out leaves over that time unless immediate.
  bool stopPlayback(bool immediate);

  // Step 4 of the GL tick (update): the start request, tick, envelope and
  // play time ("play_time"), the linked media's update, the audio gain and,
  // in a cue list, the cue step.
  void clockStep(double time);

  // Fade settings after the track's and the composition's defaults.
  std::string resolveFadeType() const;
  double fadeInTime() const;
  double fadeOutTime() const;

  // Clock state of the last tick (GL thread writes, any thread reads).
  double tickTime() const { return tickTime_.load(); }
  double envelopeTime() const { return envelopeTime_.load(); }
  double playTime() const { return playTime_.load(); }
  void setPlayTime(double seconds) { playTime_.store(seconds); }
  int cueState() const { return cueState_.load(); }
  // Leaving window (media seconds) and kind of a cue in state 2.
  double leavingStart() const;
  double leavingEnd() const;
  bool leavingCrossfade() const;
  // The fade-in that the last start request put in force (0: none).
  double fadeInOverride() const { return fadeInOverride_.load(); }

  // The gain fillAudio plays at. setAudioGain (defined with the clock):
  // with an overlay the overlay gets the gain and the media is silent;
  // otherwise clamped to [0, 10] in single precision.
  float audioGain() const { return audioGain_.load(); }
  void setAudioGain(double gain);

  // Audio position (media seconds). The audio thread owns the playing
  // position and its cached frame; other threads (resync, the freerun pull,
  // the freerun reset) post a new position, which fillAudio takes at the
  // start of its next call (dropping its cached frame) with
  // takePostedAudioPosition. audioPosition gives a waiting post first.
  double audioPosition() const;
  void postAudioPosition(double seconds);
  bool takePostedAudioPosition(double& seconds);
  // Audio thread: stores the position it has advanced to.
  void storeAudioPosition(double seconds) { audioPosition_.store(seconds); }

  // Freerun state, kept by the composition tick for "freerun" media.
  double freerunAnchor() const { return freerunAnchor_.load(); }
  double freerunPosition() const { return freerunPosition_.load(); }
  bool freerunRunning() const { return freerunRunning_.load(); }
  void setFreerun(bool running, double anchor, double position);
  // Not running, position 0, audio position 0 (cached frame dropped).
  void resetFreerun();

  // Cue actions: kind 1 the enter action ("action.start."), kind 2 the
  // leave action ("action.finish."). Always true.
  bool runActions(int kind);
  // The cue after this one by the given action record; null outside a
  // cue list.
  Media* getNextCue(const std::string& action = "action.finish.");

  bool onValueChange(const std::string& path, json& target, const json& value) override;
  bool onCommand(const std::string& text) override;
  json getLayout() override { return getInspectorLayout(); }

  virtual json getStatus();
  virtual json getInspectorLayout();
  // Hooks of getInspectorLayout: after the alpha fader, and before the
  // collapse section goes in.
  virtual void addLayoutItems(json& layout);
  virtual void getExtraLayout(json& layout, json& sections);

  // ---- mapping, drawing, audio fill ----
  // Where the mapping step placed the media (GL thread; the handlers'
  // gl_draw reads it). The rectangle is in screen pixels, origin top left.
  struct e_mapping {
    project::Screen* screen = nullptr;  // target screen; none: not drawn
    bool scissor = false;
    project::e_rect rect;
    float angle = 0.0f;  // degrees
    bool flipH = false;
    bool flipV = false;
    std::string scaling = "cover";
    // The quad the handler draws: (0, 0) and the image size.
    float quadX = 0.0f, quadY = 0.0f, quadW = 0.0f, quadH = 0.0f;
    // Texture window: left, top, right, bottom.
    float texL = 0.0f, texT = 0.0f, texR = 1.0f, texB = 1.0f;
  };
  const e_mapping& mapping() const { return mapping_; }
  project::Screen* targetScreen() const { return mapping_.screen; }
  // Recomputes the mapping from the values (done by every update).
  void updateMapping();
  // The field the media is mapped to ("mapping.field", else its track's or
  // its composition's "def.field"); null when it names none or no such
  // field exists. False outside a project.
  bool findMappingField(project::Field*& field) const;

  // Draws the media on its screen: mvp maps screen pixels to clip space,
  // width and height are the screen's size. False when nothing was drawn.
  bool draw(const float mvp[16], int width, int height, float opacity);
  // The alpha of the last draw call (0 before the first, and for a call
  // that drew nothing): the screen's guides outline only visible media.
  float drawnAlpha() const { return drawnAlpha_; }

  // 0-based first output channel from "audio.first-ch" of the media, its
  // track or its composition (GL thread: walks the tree). The worker's
  // stored copy is outputFirstChannel().
  int getOutputFirstChannel() const;
  // Fills frames x channels interleaved floats from the audio ring at the
  // audio position and advances it (audio thread, Engine audio lock held).
  // True when the whole buffer came from the media's samples. A posted
  // audio position is taken first (and the cached frame dropped).
  bool fillAudio(float* buffer, int frames, int channels);
  // fillAudio for an output that runs at outputRate (an ASIO driver): the
  // media's samples, taken at its own rate, are resampled linearly to the
  // output's rate, so the sound keeps its pitch and its audio position
  // keeps time. scratch holds scratchFrames x channels floats for the
  // samples taken; without room there, or at the media's own rate, it is
  // fillAudio itself. Audio thread, Engine audio lock held.
  bool fillAudioAt(float* buffer, int frames, int channels, double outputRate, float* scratch,
                   std::size_t scratchFrames);

  // One busy frame of a ring, for the diagnostics overlay.
  struct e_buffer_item {
    double start = 0.0;   // t0
    double length = 0.0;  // t1 - t0
    std::int32_t state = 0;
  };
  virtual std::vector<e_buffer_item> getVideoBufferList();
  virtual std::vector<e_buffer_item> getAudioBufferList();

  // ---- state ----
  // Out of play since one of its handler's operations threw (logged with
  // the media's file): no more decode, upload or draw, and no new worker,
  // as for a media whose load failed. The rest of the show goes on.
  bool failed() const { return failed_.load(); }
  int workerState() const { return workerState_.load(); }
  // A worker thread exists and has not finished.
  bool workerAlive() const { return workerAlive_.load(); }
  bool glStarted() const { return glStarted_.load() != 0; }
  std::vector<e_request> requests() const;
  nkx::mm::FrameQueue& videoRing() { return videoRing_; }
  nkx::mm::FrameQueue& audioRing() { return audioRing_; }
  const json& settings() const { return settings_; }
  // The overlay, for callers that know the worker cannot remove it (the
  // worker itself, or after it has ended); others use withLinked.
  Media* linkedMedia() const;
  // Runs fn on the overlay, if any, with the link lock held: the worker
  // cannot remove the overlay meanwhile. fn must be quick (never a stop).
  template <typename F>
  void withLinked(F&& fn) const {
    std::lock_guard<std::mutex> guard(linkLock_);
    if (linked_) fn(*linked_);
  }
  double cyclesPerSecond() const { return cyclesPerSecond_.load(); }
  // The "Frame dt" counter registered at load (null without an Engine).
  Perf* loadPerf() const { return loadPerf_; }
  // The parent when it is the Engine, else the nearest Engine above it.
  Engine* findEngine() const;
  int outputFirstChannel() const { return outputFirstChannel_.load(); }

  // Crop figures of the last worker pass.
  struct e_crop {
    float tlX = 0, tlY = 0, brX = 0, brY = 0;
    float overscanW = 0, overscanH = 0;
    bool flipH = false, flipV = false;
  };
  e_crop crop() const;

  // Runs of contiguous busy frames of a ring, sorted by start.
  static std::vector<e_run> bufferRuns(const nkx::mm::FrameQueue& ring);
  // A crop length: "" is 0, "50%" half of base, else the leading number.
  static double cropLength(const std::string& text, double base);

  // Makes the external audio overlay for a media (set by the handler that
  // plays audio files); without one no overlay is made.
  using OverlayFactory = std::unique_ptr<Media> (*)(Media* owner);
  static void setOverlayFactory(OverlayFactory factory);

  // Waiting in stop: checks times the interval (10 s by default).
  void setStopWait(int checks, int intervalMs);

 protected:
  // Stops the worker and joins its thread; for handler destructors.
  void stopWorker();

  // What the worker and audio threads read instead of the value tree.
  struct e_snapshot {
    double sourceDuration = 0.0;
    double duration = 0.0;
    bool loop = false;  // "time.loop" or "freerun"
    int width = 0;
    int height = 0;
    int channelCount = 0;
    int firstChannel = 0;
    std::string externalFile;
    std::string tlX, tlY, brX, brY, overscanX, overscanY;
    bool flipH = false, flipV = false;
  };
  e_snapshot snapshot() const;
  // From the values (the thread that owns the tree: load, GL tick).
  void refreshSnapshot();

  std::atomic<bool> playing_{false};
  int capabilities_ = 4095;
  json settings_;

 private:
  // Runs one of the handler's operations; when it throws, the media is
  // taken out of play (failed) and the result is false.
  template <typename F>
  bool contained(const char* what, F&& fn) {
    if (contain(this, what, sourceName_, std::forward<F>(fn))) return true;
    failed_.store(true);
    return false;
  }

  void manageOverlay(const e_snapshot& snap);
  void removeOverlay();
  void updateCrop(const e_snapshot& snap);
  void writeBufferFigures();

  nkx::mm::FrameQueue videoRing_;
  nkx::mm::FrameQueue audioRing_;

  mutable std::mutex requestLock_;  // guards requests_
  std::vector<e_request> requests_;

  mutable std::mutex snapshotLock_;  // guards snapshot_ and crop_
  e_snapshot snapshot_;
  e_crop crop_;

  // Guards the link; held only briefly, never while the overlay is
  // stopped or destroyed.
  mutable std::mutex linkLock_;
  std::unique_ptr<Media> linked_;

  std::mutex workerLock_;  // guards worker_ (start, stop, destruction)
  std::thread worker_;
  std::atomic<int> workerState_{kWorkerIdle};
  std::atomic<bool> workerAlive_{false};
  std::atomic<int> glStarted_{0};
  std::atomic<bool> failed_{false};
  std::string sourceName_;  // the path given to load, for the failure lines; set before any worker
  int stopChecks_ = 100;
  int stopIntervalMs_ = 100;

  Perf* loadPerf_ = nullptr;
  std::atomic<int> outputFirstChannel_{0};
  std::atomic<double> cyclesPerSecond_{0.0};
  std::uint64_t cycleCount_ = 0;  // worker only
  double statsTime_ = 0.0;        // worker only

  // ---- clock, fades, commands, inspector ----
  void consumeStartRequest();
  void cueStep(double now);
  // Guards the start request and the leaving window, written by the
  // threads that drive compositions and read by the tick.
  mutable std::mutex clockLock_;
  bool startRequested_ = false;
  bool startCueMode_ = false;
  double startFadeIn_ = 0.0;
  double leavingStart_ = 0.0;
  double leavingEnd_ = 0.0;
  bool leavingCrossfade_ = false;
  std::atomic<int> cueState_{kCueIdle};
  std::atomic<double> fadeInOverride_{0.0};
  std::atomic<double> tickTime_{0.0};
  std::atomic<double> envelopeTime_{-1.0};
  std::atomic<double> playTime_{-1.0};
  std::atomic<float> audioGain_{1.0f};
  std::atomic<double> audioPosition_{0.0};
  std::atomic<double> postedAudioPosition_{0.0};
  std::atomic<bool> audioPositionPosted_{false};
  std::atomic<double> freerunAnchor_{0.0};
  std::atomic<double> freerunPosition_{0.0};
  std::atomic<bool> freerunRunning_{false};
  // The Engine whose stream list holds this media's audio record (from
  // load until unload); the destructor removes a record still listed.
  Engine* streamEngine_ = nullptr;

  // ---- mapping, drawing, audio fill ----
  // What the audio thread reads, written by the GL tick as single words.
  struct e_audio_params {
    std::atomic<int> sampleRate{0};
    std::atomic<int> channels{0};
    std::atomic<double> duration{0.0};
    std::atomic<double> sourceDuration{0.0};
    std::atomic<bool> loop{false};  // "time.loop"
    std::atomic<bool> freerun{false};
  };
  void refreshAudioParams();
  void releaseGl();

  e_mapping mapping_;  // GL thread
  float drawnAlpha_ = 0.0f;  // GL thread
  e_audio_params audioParams_;
  // The frame fillAudio plays from, known by its interval, and the sample
  // offset in it (audio thread only).
  nkx::mm::Frame* audioFrame_ = nullptr;
  double audioT0_ = 0.0;
  double audioT1_ = 0.0;
  std::int64_t audioOffset_ = 0;
  // fillAudioAt's resampler (audio thread only): the position of the next
  // output sample in source frames after the last two taken, which it
  // keeps in history (frame -1, then frame 0).
  static constexpr int kRateHistoryChannels = 128;
  struct e_rate_match {
    double ratio = 0.0;  // source rate / output rate the history was made for
    int channels = 0;
    double pos = 1.0;
    std::array<float, 2 * kRateHistoryChannels> history{};
  };
  e_rate_match rateMatch_;
};

}  // namespace corvane
