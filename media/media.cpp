/*
 * Runs one media item: a decoding worker thread, the settings it reads, and the project and Engine
 * hooks that drive it. Static initialisers install operation tables so that the project model and
 * the Engine reach any Obj that is a Media. load copies settings into values_ and publishes a
 * snapshot under snapshotLock_. start spawns cycleWorker, whose passes read that snapshot and the
 * requests_ list (replaced by setRequests under requestLock_), manage a linked overlay media built
 * from the external audio file, decode and update the crop. The GL-side bookkeeping releases ring
 * frames outside the requested windows and writes buffer figures back into values_, while
 * workerState_ moves through idle, running, stopping and ended.
 */
#include "media/media.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "engine/engine.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "project/media_ops.h"

namespace corvane {

namespace jp = nkx::jpath;
using nkx::mm::Frame;
using nkx::mm::FrameQueue;

namespace {

// Set by setOverlayFactory and read by worker passes, hence atomic; null means no overlay is ever
// created.
std::atomic<Media::OverlayFactory> g_overlayFactory{nullptr};

// Null for any Obj that is not a Media, so every operation below then does nothing or returns a
// neutral result.
Media* asMedia(Obj& obj) { return dynamic_cast<Media*>(&obj); }

// What the project model calls on its media. The clock, cue and status
// operations join the table as the media grows them.
const bool g_projectOpsInstalled = [] {
  project::e_media_ops ops;
  ops.play = [](Obj& o, double t) {
    if (Media* m = asMedia(o)) m->play(t);
  };
  ops.resync = [](Obj& o, double t) {
    if (Media* m = asMedia(o)) m->resync(t);
  };
  ops.setRequests = [](Obj& o, const std::vector<project::e_media_window>& windows) {
    Media* m = asMedia(o);
    if (m == nullptr) return;
    std::vector<Media::e_window> list;
    list.reserve(windows.size());
    // Each project window becomes a media window with its start and length and a zero third field.
    for (const auto& w : windows) list.push_back({w.start, w.length, 0.0});
    m->setRequests(list);
  };
  ops.update = [](Obj& o, double t) {
    if (Media* m = asMedia(o)) m->update(t);
  };
  ops.getStatus = [](Obj& o) {
    Media* m = asMedia(o);
    // A non-Media yields a null json.
    return m != nullptr ? m->getStatus() : json();
  };
  ops.stopPlayback = [](Obj& o, bool immediate) {
    if (Media* m = asMedia(o)) m->stopPlayback(immediate);
  };
  ops.pauseNow = [](Obj& o) {
    if (Media* m = asMedia(o)) m->pauseNow();
  };
  ops.requestStart = [](Obj& o, bool cueMode, double fadeIn) {
    if (Media* m = asMedia(o)) m->requestStart(cueMode, fadeIn);
  };
  ops.cueState = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr ? m->cueState() : 0;
  };
  ops.getNextCue = [](Obj& o) -> Obj* {
    Media* m = asMedia(o);
    return m != nullptr ? m->getNextCue() : nullptr;
  };
  ops.isPlaying = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr && m->isPlaying();
  };
  ops.isPaused = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr && m->isPaused();
  };
  ops.playTime = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr ? m->playTime() : 0.0;
  };
  ops.localTime = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr ? m->envelopeTime() : 0.0;
  };
  ops.getFreerun = [](const Obj& o) {
    project::e_media_freerun state;
    if (const auto* m = dynamic_cast<const Media*>(&o)) {
      state.position = m->freerunPosition();
      state.anchor = m->freerunAnchor();
      state.anchored = m->freerunRunning();
    }
    return state;
  };
  ops.setFreerun = [](Obj& o, const project::e_media_freerun& state) {
    // The argument order differs from the struct: the running flag, then the anchor, then the
    // position.
    if (Media* m = asMedia(o)) m->setFreerun(state.anchored, state.anchor, state.position);
  };
  ops.resetFreerun = [](Obj& o) {
    if (Media* m = asMedia(o)) m->resetFreerun();
  };
  ops.getTimeOffset = [](Obj& o) {
    Media* m = asMedia(o);
    return m != nullptr ? m->getTimeOffset() : 0.0;
  };
  ops.getDuration = [](Obj& o) {
    Media* m = asMedia(o);
    return m != nullptr ? m->getDuration() : 0.0;
  };
  ops.start = [](Obj& o) {
    Media* m = asMedia(o);
    return m != nullptr && m->start();
  };
  ops.draw = [](Obj& o, const float mvp[16], int width, int height, float opacity) {
    Media* m = asMedia(o);
    return m != nullptr && m->draw(mvp, width, height, opacity);
  };
  ops.mappingRect = [](const Obj& o) {
    project::e_media_rect r;
    if (const auto* m = dynamic_cast<const Media*>(&o)) {
      const project::e_rect& rect = m->mapping().rect;
      r.x = rect.x;
      r.y = rect.y;
      r.w = rect.w;
      r.h = rect.h;
    }
    return r;
  };
  ops.drawnAlpha = [](const Obj& o) {
    const auto* m = dynamic_cast<const Media*>(&o);
    return m != nullptr ? m->drawnAlpha() : 0.0f;
  };
  project::setMediaOps(ops);
  // Invoked immediately during this file's static initialisation; the bool exists only to make the
  // table get installed.
  return true;
}();

// What the Engine's trash and render frame call on trashed media.
const bool g_engineOpsInstalled = [] {
  Engine::e_media_ops ops;
  ops.isRunning = [](Obj& o) {
    Media* m = asMedia(o);
    // Only a worker inside its loop counts as running; one starting, stopping or ended does not.
    return m != nullptr && m->workerState() == Media::kWorkerRunning;
  };
  ops.stop = [](Obj& o, bool waitForGl) {
    Media* m = asMedia(o);
    return m != nullptr && m->stop(waitForGl);
  };
  ops.unload = [](Obj& o) {
    if (Media* m = asMedia(o)) m->unload();
  };
  ops.update = [](Obj& o, double t) {
    if (Media* m = asMedia(o)) m->update(t);
  };
  ops.isBusy = [](Obj& o) {
    Media* m = asMedia(o);
    // Busy while the thread has not finished or GL-side work is still marked as started.
    return m != nullptr && (m->workerAlive() || m->glStarted());
  };
  Engine::setMediaOps(ops);
  return true;
}();

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A worker or audio thread asks whether a path names an existing file; a
// path whose existence cannot be told counts as missing.
bool fileExists(const std::string& utf8) {
  if (utf8.empty()) return false;
  std::error_code ec;
  // The UTF-8 text is widened before the path is built, and any filesystem error makes the answer
  // false.
  const bool exists = std::filesystem::exists(nkx::fs::toPath(nkx::fs::toWide(utf8)), ec);
  return !ec && exists;
}

}  // namespace

Media::Media(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  json& v = values_;
  jp::set(v, "_title", "Media");
  jp::set(v, "show", true);
  // Three buffer slots, matching the at most three runs that writeBufferFigures reports.
  for (int i = 0; i < 3; ++i) {
    jp::set(v, fmt::format("video_buffer.b{}.offset", i), 0);
    jp::set(v, fmt::format("video_buffer.b{}.size", i), 0);
  }
  jp::set(v, "audio.mute", false);
  jp::set(v, "audio.external-file", "");
  jp::set(v, "audio.embedded", false);
  jp::set(v, "audio.volume", 100.0);
  jp::set(v, "audio.first-ch", 0);
  jp::set(v, "source.duration", 0);
  jp::set(v, "buffer.size", 1.0);
  jp::set(v, "buffer.fixed-size", 0);
  jp::set(v, "crop.offset", 0);
  jp::set(v, "crop.duration", 0);
  jp::set(v, "fade.in_time", 1);
  jp::set(v, "fade.out_time", 1);
  jp::set(v, "fade.cross_time", 1);
  jp::set(v, "fade.type", "def");
  jp::set(v, "mapping.field", "");
  jp::set(v, "mapping.field-override", false);
  jp::set(v, "mapping.scaling", "cover");
  jp::set(v, "mapping.align", "C");
  jp::set(v, "mapping.h-align", "center");
  jp::set(v, "mapping.v-align", "center");
  jp::set(v, "mapping.entire-screen", true);
  jp::set(v, "mapping.x", "0");
  jp::set(v, "mapping.y", "0");
  jp::set(v, "mapping.w", "100%");
  jp::set(v, "mapping.h", "100%");
  jp::set(v, "mapping.z", "0");
  jp::set(v, "mapping.screen", "");
  jp::set(v, "mapping.orientation.flip-h", false);
  jp::set(v, "mapping.orientation.flip-v", false);
  jp::set(v, "mapping.orientation.angle", 0);
  jp::set(v, "image.flip-h", false);
  jp::set(v, "image.flip-v", false);
  for (const char* key : {"image.tl-x", "image.tl-y", "image.br-x", "image.br-y",
                          "image.overscan-x", "image.overscan-y"}) {
    jp::set(v, key, "0");
  }
  jp::set(v, "image.alpha", 100.0);
  for (const char* when : {"start", "finish"}) {
    const std::string base = std::string("action.") + when + ".";
    jp::set(v, base + "type", "custom");
    jp::set(v, base + "time", 0);
    for (const char* key : {"id", "zwf", "code", "screen"}) jp::set(v, base + key, "");
  }
  jp::set(v, "time.loop", false);
  jp::set(v, "freerun", false);
  jp::set(v, "egroup", 0);
  // Starts the first one-second window for the cycles-per-second figure kept in cycle.
  statsTime_ = nkx::time::now();
}

Media::~Media() {
  // The worker is joined before the overlay goes, so no pass can recreate or reach the overlay
  // while it is destroyed.
  stopWorker();
  removeOverlay();
  // A media destroyed without unload (its worker ended or never ran) still
  // leaves the Engine's stream list: the audio threads must not reach it.
  if (streamEngine_ != nullptr) streamEngine_->audio_RemoveStream(this);
  videoRing_.clear();
  audioRing_.clear();
}

void Media::stopWorker() {
  std::lock_guard<std::mutex> guard(workerLock_);
  // No thread object: there is nothing to stop or join.
  if (!worker_.joinable()) return;
  int running = kWorkerRunning;
  workerState_.compare_exchange_strong(running, kWorkerStopping);
  // A worker that has not reached its loop yet sees the request there.
  int idle = kWorkerIdle;
  workerState_.compare_exchange_strong(idle, kWorkerStopping);
  worker_.join();
  // Joined, so the next start finds an idle media.
  workerState_.store(kWorkerIdle);
}

bool Media::executeScript(const std::string& code) {
  // No scripting here: the call is logged and always reported as failed.
  log("executeScript({})", code);
  return false;
}

// ---- base operations -------------------------------------------------------

bool Media::MF_Load(const std::wstring&, const json&) { return true; }
bool Media::close() {
  videoRing_.clear();
  audioRing_.clear();
  return true;
}
bool Media::isPlaying() const { return playing_.load(); }
// Paused simply means not playing, so a media that never played also counts as paused.
bool Media::isPaused() const { return !playing_.load(); }

int Media::getWidth() const { return static_cast<int>(jp::getInt64(values_, "video.width", 0)); }
int Media::getHeight() const { return static_cast<int>(jp::getInt64(values_, "video.height", 0)); }
int Media::getBpp() const { return static_cast<int>(jp::getInt64(values_, "video.bpp", 0)); }
int Media::getChannelCount() const {
  return static_cast<int>(jp::getInt64(values_, "video.ch_count", 0));
}
double Media::getFps() const { return jp::getDouble(values_, "video.fps", 0.0); }
double Media::getDuration() const { return jp::getDouble(values_, "duration", 0.0); }

double Media::getTimeOffset() const {
  // A free-running media ignores its configured offset.
  if (jp::getBool(values_, "freerun", false)) return 0.0;
  return jp::getDouble(values_, "time-offset", 0.0);
}
bool Media::onWorkerStart() { return true; }
void Media::onWorkerStop() {}
// The base pass only yields the thread for 1 ms and reports success.
bool Media::onCycle() {
  sleepMs(1);
  return true;
}
void Media::gl_start() {}
bool Media::gl_update(double) { return true; }
bool Media::gl_draw(const float*, int, int, float) { return true; }
bool Media::on_gl_stop() { return true; }
int Media::decode(e_request&) { return 0; }
bool Media::releaseFrame(Frame&) { return false; }
bool Media::releaseAudioFrame(Frame&) { return false; }
// True when any bit of mask is set: mask 0b0110 against capabilities 0b0010 gives true.
bool Media::hasCapability(int mask) const { return (capabilities_ & mask) != 0; }

// ---- load and unload -------------------------------------------------------

bool Media::load(const std::wstring& path, const json& settings) {
  sourceName_ = nkx::str::toUtf8(path);
  // A non-object settings value becomes an empty object, so every lookup below falls back to its
  // default.
  settings_ = settings.is_object() ? settings : json::object();
  if (!MF_Load(path, settings_)) return error("Cannot open file");

  // Video frames are buffered unless use-video-buffers is explicitly false.
  if (jp::getBool(values_, "use-video-buffers", true)) videoRing_.allocate(FrameQueue::kVideoFrames);
  // Read from values_ after MF_Load, so whatever MF_Load stored there decides both the audio ring
  // and the audio stream.
  const std::int64_t channels = jp::getInt64(values_, "audio.channel-count", 0);
  // An audio ring is made only for a source with at least one channel.
  if (channels >= 1 && jp::getBool(values_, "use-audio-buffers", true)) {
    audioRing_.allocate(FrameQueue::kAudioFrames);
  }

  const json& s = settings_;
  json& v = values_;
  jp::set(v, "buffer.size", jp::getDouble(s, "buffer.size", 1.0));
  // A saved media carries "mapping.field"; a new one may name its field
  // through "mapping.screen-field".
  const std::string field = jp::find(s, "mapping.field").is_string()
                                ? jp::getString(s, "mapping.field", "")
                                : jp::getString(s, "mapping.screen-field", "");
  jp::set(v, "mapping.field", field);
  jp::set(v, "mapping.field-override", jp::getBool(s, "mapping.field-override", false));
  jp::set(v, "mapping.scaling", jp::getString(s, "mapping.scaling", "cover"));
  jp::set(v, "mapping.align", jp::getString(s, "mapping.align", "C"));
  jp::set(v, "mapping.h-align", jp::getString(s, "mapping.h-align", "center"));
  jp::set(v, "mapping.v-align", jp::getString(s, "mapping.v-align", "center"));
  jp::set(v, "mapping.entire-screen", jp::getBool(s, "mapping.entire-screen", true));
  for (const char* key : {"mapping.x", "mapping.y"}) jp::set(v, key, jp::getString(s, key, "0"));
  for (const char* key : {"mapping.w", "mapping.h"}) jp::set(v, key, jp::getString(s, key, "100%"));
  jp::set(v, "mapping.z", jp::getString(s, "mapping.z", "0"));
  jp::set(v, "mapping.screen", jp::getString(s, "mapping.screen", ""));
  jp::set(v, "mapping.orientation.flip-h", jp::getBool(s, "mapping.orientation.flip-h", false));
  jp::set(v, "mapping.orientation.flip-v", jp::getBool(s, "mapping.orientation.flip-v", false));
  jp::set(v, "mapping.orientation.angle", jp::getInt64(s, "mapping.orientation.angle", 0));
  jp::set(v, "image.flip-h", jp::getBool(s, "image.flip-h", false));
  jp::set(v, "image.flip-v", jp::getBool(s, "image.flip-v", false));
  for (const char* key : {"image.tl-x", "image.tl-y", "image.br-x", "image.br-y",
                          "image.overscan-x", "image.overscan-y"}) {
    jp::set(v, key, jp::getString(s, key, "0"));
  }
  jp::set(v, "image.alpha", jp::getDouble(s, "image.alpha", 100.0));
  jp::set(v, "time-offset", jp::getDouble(s, "time-offset", 0.0));
  jp::set(v, "time.loop", jp::getBool(s, "time.loop", false));
  jp::set(v, "audio.volume", jp::getDouble(s, "audio.volume", 100.0));
  jp::set(v, "audio.mute", jp::getBool(s, "audio.mute", false));
  jp::set(v, "audio.external-file", jp::getString(s, "audio.external-file", ""));
  jp::set(v, "audio.first-ch", jp::getInt64(s, "audio.first-ch", 0));
  jp::set(v, "ui_color", jp::getString(s, "ui_color", "#AAAAAA"));
  for (const char* key : {"fade.in_time", "fade.out_time", "fade.cross_time"}) {
    // A missing fade time becomes 0 here, unlike the constructor's default of 1.
    jp::set(v, key, jp::getDouble(s, key, 0.0));
  }
  jp::set(v, "fade.type", jp::getString(s, "fade.type", "def"));
  jp::set(v, "freerun", jp::getBool(s, "freerun", false));
  for (const char* when : {"start", "finish"}) {
    const std::string base = std::string("action.") + when + ".";
    jp::set(v, base + "type", jp::getString(s, base + "type", "custom"));
    jp::set(v, base + "time", jp::getInt64(s, base + "time", 0));
    for (const char* key : {"id", "zwf", "code", "screen"}) {
      jp::set(v, base + key, jp::getString(s, base + key, ""));
    }
  }
  // Derived from values_, not from settings: embedded audio means the loaded source reported
  // channels.
  jp::set(v, "audio.embedded", jp::getInt64(v, "audio.channel-count", 0) > 0);
  jp::set(v, "egroup", jp::getInt64(s, "egroup", 0));

  if (Engine* engine = findEngine()) {
    // streamEngine_ is set only when the stream was actually added, so the destructor removes only
    // what was registered.
    if (channels > 0 && engine->audio_AddStream(this)) streamEngine_ = engine;
    std::vector<std::wstring> parts;
    nkx::str::splitPath(path, parts);
    // The performance group is the last path component; an empty split gives an empty group.
    const std::string group = parts.empty() ? std::string() : nkx::str::toUtf8(parts.back());
    loadPerf_ = engine->addPerf("load", group, "Frame dt", "", "ms", "fdiff");
  }

  // Publishes the loaded values to the worker, which reads only the snapshot.
  refreshSnapshot();
  return true;
}

Engine* Media::findEngine() const {
  if (parent_ == nullptr) return nullptr;
  // A direct Engine parent is used as is; otherwise the nearest Engine ancestor, or null.
  if (parent_->isType<Engine>()) return static_cast<Engine*>(parent_);
  return parent_->findParentExact<Engine>();
}

bool Media::unload() {
  // The rings go with close: never under a worker that may still write them.
  if (workerAlive_.load()) return error("unload: the Cycle Worker still runs");
  removeOverlay();
  // Mirrors load, which registered an audio stream only when channels were present.
  if (jp::getInt64(values_, "audio.channel-count", 0) > 0) {
    if (Engine* engine = findEngine()) engine->audio_RemoveStream(this);
  }
  // Cleared so the destructor does not remove the stream a second time.
  streamEngine_ = nullptr;
  return close();
}

// ---- worker ------------------------------------------------------------------

bool Media::start() {
  // A media whose handler failed can never be started again.
  if (failed()) return error("start: out of play since its handler failed");
  {
    std::unique_lock<std::mutex> guard(workerLock_, std::try_to_lock);
    // Another start or a stop holds it: a worker exists or is on its way.
    if (!guard.owns_lock()) return error("Already started");
    const int state = workerState_.load();
    // workerAlive_ also covers a thread that has left its loop but has not yet returned.
    if (state == kWorkerRunning || state == kWorkerStopping || workerAlive_.load()) {
      return error("Already started");
    }
    if (worker_.joinable()) worker_.join();  // one that has ended
    workerState_.store(kWorkerIdle);
    // Set before the thread exists, so a second start or an unload racing this one already sees a
    // live worker; cycleWorker clears it as its last step.
    workerAlive_.store(true);
    try {
      worker_ = std::thread(&Media::cycleWorker, this);
    } catch (const std::system_error& e) {
      // No thread was made, so the flag is cleared again, or the media could never start or
      // unload.
      workerAlive_.store(false);
      return error("Cannot start the worker ({})", e.what());
    }
  }
  // The overlay starts after this media's lock is released; its own start takes its own
  // workerLock_.
  withLinked([](Media& linked) { linked.start(); });
  return true;
}

void Media::cycleWorker() {
  {
    // The scope logs the thread's entry and exit and closes before workerAlive_ is cleared.
    ScopeLog scope(this, "Cycle Worker");
    bool started = false;
    // A throwing onWorkerStart counts as not started: the loop and onWorkerStop are both skipped.
    contained("onWorkerStart", [&] { started = onWorkerStart(); });
    if (started) {
      // A stop requested before the worker got here ends it at once.
      int idle = kWorkerIdle;
      workerState_.compare_exchange_strong(idle, kWorkerRunning);
      // A pass that throws past the handler's own guards ends the worker
      // here, never the player.
      while (workerState_.load() == kWorkerRunning && !failed()) {
        bool worked = false;
        contained("Cycle Worker", [&] { worked = cycle(); });
        // An idle or failed pass backs off for 1 ms instead of spinning.
        if (!worked) sleepMs(1);
      }
      contained("onWorkerStop", [&] { onWorkerStop(); });
      // Ended lets a later start accept a new run, joining the old thread object there.
      workerState_.store(kWorkerEnded);
    }
  }
  // Cleared last, after the scope log has closed, so anyone checking it sees the thread's work
  // fully done.
  workerAlive_.store(false);
}

bool Media::stop(bool waitForGl) {
  ScopeLog scope(this, "stop({})", jp::getString(values_, "source-file", ""));
  int running = kWorkerRunning;
  // Only a running worker is stopped; an idle, stopping or ended one returns false without
  // waiting.
  if (!workerState_.compare_exchange_strong(running, kWorkerStopping)) return false;
  // Polls up to stopChecks_ times, stopIntervalMs_ apart: for example, 50 checks at 10 ms wait at
  // most 500 ms.
  for (int i = 0; i < stopChecks_ && workerState_.load() == kWorkerStopping; ++i) {
    sleepMs(stopIntervalMs_);
  }
  if (workerState_.load() == kWorkerStopping) {
    // Still decoding: the thread keeps running on this media, so the caller
    // must keep it alive (the destructor would wait for it).
    return error("stop: the worker did not end in time");
  }
  {
    std::lock_guard<std::mutex> guard(workerLock_);
    // The worker has left its loop, so this join returns promptly.
    if (worker_.joinable()) worker_.join();
  }
  if (waitForGl) {
    // Waits up to about one second, as 1000 sleeps of 1 ms, for GL-side work to finish.
    for (int i = 0; i < 1000 && glStarted_.load() != 0; ++i) sleepMs(1);
  }
  // The worker has ended, so nothing removes the overlay meanwhile; its stop
  // may wait, which must not happen under the link lock.
  if (Media* linked = linkedMedia()) linked->stop(false);
  // Back to idle so a later start is accepted.
  workerState_.store(kWorkerIdle);
  return true;
}

void Media::setStopWait(int checks, int intervalMs) {
  // Both values are clamped to at least 1, so setStopWait(0, 0) still gives one check after 1 ms.
  stopChecks_ = std::max(1, checks);
  stopIntervalMs_ = std::max(1, intervalMs);
}

// ---- requests ----------------------------------------------------------------

bool Media::setRequests(const std::vector<e_window>& windows) {
  const double offset = getTimeOffset();
  const double source = jp::getDouble(values_, "source.duration", 0.0);
  const bool loops = jp::getBool(values_, "time.loop", false) || jp::getBool(values_, "freerun", false);
  // Looping or free-running media have no end; otherwise windows stop at the duration.
  const double end = loops ? kForever : jp::getDouble(values_, "duration", 0.0);

  std::vector<e_request> list;
  // A source without length has nothing to decode.
  if (source > 0.0) {
    for (const e_window& window : windows) {
      // Example: offset 10 with a window at time 20 of length 5 gives s = 10, n = 5. A window
      // wholly before 0 or starting at or after the end is dropped, and one straddling either is
      // clipped.
      double s = window.time - offset;
      double n = window.length;
      if (!(n > 0.0) || s + n < 0.0 || s >= end) continue;
      if (s < 0.0) s = 0.0;
      if (s + n > end) n = end - s;
      // Folds the start into the source. With source 12, s = 10 and n = 5 give w = 10, which runs
      // past 12, so two requests follow: {10, 2, 10} and {0, 3, 12}. The third field keeps each
      // part's position in media time.
      const double w = std::fmod(s, source);
      if (w + n > source) {
        list.push_back({w, source - w, s});
        list.push_back({0.0, n - (source - w), s + (source - w)});
      } else {
        list.push_back({w, n, s});
      }
    }
  }
  {
    std::lock_guard<std::mutex> guard(requestLock_);
    // Swapped so the lock is held only for the exchange; the old list is freed after the lock is
    // released.
    requests_.swap(list);
  }
  // The overlay gets the same unshifted windows and applies its own offset to them.
  withLinked([&windows](Media& linked) { linked.setRequests(windows); });
  return true;
}

std::vector<Media::e_request> Media::requests() const {
  std::lock_guard<std::mutex> guard(requestLock_);
  // Returns a copy so callers iterate without holding requestLock_.
  return requests_;
}

// ---- one worker pass -----------------------------------------------------------

bool Media::cycle() {
  // One copy per pass keeps every step of the pass on the same settings, even if refreshSnapshot
  // runs meanwhile.
  const e_snapshot snap = snapshot();
  manageOverlay(snap);
  // A negative first channel is stored as 0.
  outputFirstChannel_.store(std::max(0, snap.firstChannel));

  const std::vector<e_request> list = requests();
  const double duration = snap.loop ? kForever : snap.sourceDuration;
  int result = 0;
  for (e_request request : list) {
    // Example: with duration 12, request {-2, 5} passes and is moved to start 0 with length 3; a
    // request starting at 12 or later is skipped.
    if (!(request.start < duration && request.start + request.length >= 0.0)) continue;
    if (request.start < 0.0) {
      request.length += request.start;
      request.start = 0.0;
    }
    if (request.start + request.length >= duration) request.length = duration - request.start;
    // A throwing decode ends the pass with false, so the worker backs off.
    if (!contained("decode", [&] { result = decode(request); })) return false;
    // A decode result below 2 stops the pass at this request; 2 or more goes on to the next one.
    if (result < 2) break;
  }

  updateCrop(snap);
  if (!contained("onCycle", [&] { onCycle(); })) return false;

  ++cycleCount_;
  const double now = nkx::time::now();
  // Example: 250 passes over 1.0 s store 250 per second, and then the count restarts.
  if (now - statsTime_ >= 1.0) {
    cyclesPerSecond_.store(static_cast<double>(cycleCount_) / (now - statsTime_));
    statsTime_ = now;
    cycleCount_ = 0;
  }
  // Only a final result of 1 counts as work; an empty request list leaves 0, so the worker sleeps
  // 1 ms.
  return result == 1;
}

Media* Media::linkedMedia() const {
  std::lock_guard<std::mutex> guard(linkLock_);
  // Reads the pointer under linkLock_, the same lock under which removeOverlay swaps it out.
  return linked_.get();
}

void Media::setOverlayFactory(OverlayFactory factory) { g_overlayFactory.store(factory); }

void Media::manageOverlay(const e_snapshot& snap) {
  // Checked on every pass, so adding or deleting the external file is picked up while the worker
  // runs.
  const bool exists = fileExists(snap.externalFile);
  if (linkedMedia() != nullptr) {
    // A linked overlay is dropped once its file disappears; while the file exists, nothing else is
    // done.
    if (!exists) removeOverlay();
    return;
  }
  if (!exists) return;
  OverlayFactory factory = g_overlayFactory.load();
  if (factory == nullptr) return;
  std::unique_ptr<Media> overlay = factory(this);
  if (!overlay) return;
  Media* raw = overlay.get();
  // An overlay whose load throws stays linked and stopped, as one whose
  // load failed.
  bool loaded = false;
  // contain reports a throw against the overlay itself and leaves loaded false.
  contain(raw, "load", snap.externalFile,
          [&] { loaded = raw->load(nkx::fs::toWide(snap.externalFile), json::object()); });
  {
    std::lock_guard<std::mutex> guard(linkLock_);
    // Stored even when loading failed, so later passes see a linked media and do not build a new
    // one on each pass.
    linked_ = std::move(overlay);
  }
  // Started only once it is reachable through linked_, and outside linkLock_.
  if (loaded) raw->start();
}

void Media::removeOverlay() {
  std::unique_ptr<Media> overlay;
  {
    std::lock_guard<std::mutex> guard(linkLock_);
    // Taken out under the lock so that stop and unload, which may wait, run without holding it.
    overlay.swap(linked_);
  }
  if (!overlay) return;
  overlay->stop(true);
  // unload refuses while the overlay's worker is still alive, which stop(true) has tried to end.
  overlay->unload();
  // Its destructor waits for a worker that outlived the stop.
}

double Media::cropLength(const std::string& text, double base) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Blank text gives 0.
  if (i == text.size()) return 0.0;
  // A leading plus sign is skipped by hand, since from_chars does not accept one.
  if (text[i] == '+') ++i;
  double number = 0.0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  const auto parsed = std::from_chars(first, last, number);
  // Text with no number at the front, such as "abc", gives 0.
  if (parsed.ec != std::errc()) return 0.0;
  // from_chars stops at the first non-number, so "50%" with base 1920 gives 50 * 1920 / 100 = 960;
  // the percent sign must be the last character.
  if (text.back() == '%') return number * base / 100.0;
  return number;
}

void Media::updateCrop(const e_snapshot& snap) {
  const double w = snap.width;
  const double h = snap.height;
  e_crop c;
  c.overscanW = static_cast<float>(cropLength(snap.overscanX, w));
  c.overscanH = static_cast<float>(cropLength(snap.overscanY, h));
  c.tlX = static_cast<float>(cropLength(snap.tlX, w));
  c.tlY = static_cast<float>(cropLength(snap.tlY, h));
  // Bottom-right values are distances from the right and bottom edges: width 1920 with br-x "10%"
  // gives brX = 1920 - 192 = 1728.
  c.brX = static_cast<float>(w - cropLength(snap.brX, w));
  c.brY = static_cast<float>(h - cropLength(snap.brY, h));
  c.flipH = snap.flipH;
  c.flipV = snap.flipV;
  // Shares the snapshot's lock, so readers of crop() never see a half-written value.
  std::lock_guard<std::mutex> guard(snapshotLock_);
  crop_ = c;
}

Media::e_crop Media::crop() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  return crop_;
}

// ---- snapshot ------------------------------------------------------------------

Media::e_snapshot Media::snapshot() const {
  std::lock_guard<std::mutex> guard(snapshotLock_);
  return snapshot_;
}

void Media::refreshSnapshot() {
  // An overscan of "0" means the whole picture: the size becomes its text.
  const int width = getWidth();
  const int height = getHeight();
  // Example: a 1920-wide video with overscan-x "0" stores "1920", which updateCrop then reads as
  // the full width.
  if (jp::getString(values_, "image.overscan-x", "") == "0") {
    jp::set(values_, "image.overscan-x", std::to_string(width));
  }
  if (jp::getString(values_, "image.overscan-y", "") == "0") {
    jp::set(values_, "image.overscan-y", std::to_string(height));
  }
  e_snapshot s;
  s.sourceDuration = jp::getDouble(values_, "source.duration", 0.0);
  s.duration = jp::getDouble(values_, "duration", 0.0);
  s.loop = jp::getBool(values_, "time.loop", false) || jp::getBool(values_, "freerun", false);
  s.width = width;
  s.height = height;
  s.channelCount = static_cast<int>(jp::getInt64(values_, "audio.channel-count", 0));
  s.firstChannel = getOutputFirstChannel();
  s.externalFile = jp::getString(values_, "audio.external-file", "");
  s.tlX = jp::getString(values_, "image.tl-x", "0");
  s.tlY = jp::getString(values_, "image.tl-y", "0");
  s.brX = jp::getString(values_, "image.br-x", "0");
  s.brY = jp::getString(values_, "image.br-y", "0");
  s.overscanX = jp::getString(values_, "image.overscan-x", "0");
  s.overscanY = jp::getString(values_, "image.overscan-y", "0");
  s.flipH = jp::getBool(values_, "image.flip-h", false);
  s.flipV = jp::getBool(values_, "image.flip-v", false);
  // Built outside the lock; only the store is locked.
  std::lock_guard<std::mutex> guard(snapshotLock_);
  snapshot_ = std::move(s);
}

// ---- GL tick (update and the mapping live in media_update.cpp) ----------------

void Media::bookkeeping() {
  const std::vector<e_request> list = requests();
  const double source = jp::getDouble(values_, "source.duration", 0.0);
  const bool loops = jp::getBool(values_, "time.loop", false) || jp::getBool(values_, "freerun", false);
  const double end = loops ? kForever : jp::getDouble(values_, "duration", 0.0);

  std::vector<e_request> windows;
  windows.reserve(list.size());
  for (e_request r : list) {
    // Only windows starting inside [0, end) protect frames; each start is folded into the source
    // while its length stays unchanged.
    if (!(r.start >= 0.0 && r.start < end)) continue;
    if (source > 0.0) r.start = std::fmod(r.start, source);
    windows.push_back(r);
  }
  // A frame is kept when its start or end time lies in any window widened by margin on both sides,
  // open at the top.
  const auto inside = [&windows](double margin) {
    return [&windows, margin](const Frame& f) {
      for (const e_request& w : windows) {
        const double lo = w.start - margin;
        const double hi = w.start + w.length + margin;
        if ((f.t0 >= lo && f.t0 < hi) || (f.t1 >= lo && f.t1 < hi)) return true;
      }
      return false;
    };
  };
  videoRing_.tick(inside(0.0), [this](Frame& f) { releaseFrame(f); });
  // Audio keeps a 2-second margin around each window and video none; frames outside are handed to
  // the release handlers.
  audioRing_.tick(inside(2.0), [this](Frame& f) { releaseAudioFrame(f); });
  writeBufferFigures();
}

std::vector<Media::e_run> Media::bufferRuns(const FrameQueue& ring) {
  std::vector<e_run> frames;
  ring.forEach([&frames](const Frame& f) {
    // Only frames in use count towards the figures.
    if (f.busy()) frames.push_back({f.t0, f.t1});
  });
  std::vector<e_run> runs;
  // Fewer than two busy frames report no run at all.
  if (frames.size() < 2) return runs;
  std::sort(frames.begin(), frames.end(),
            [](const e_run& a, const e_run& b) { return a.start < b.start; });
  for (const e_run& f : frames) {
    // Frames meeting within 0.01 s join one run: [0, 0.04], [0.04, 0.08] and [1, 1.04] give [0,
    // 0.08] and [1, 1.04].
    if (!runs.empty() && std::fabs(f.start - runs.back().end) <= 0.01) {
      runs.back().end = f.end;
    } else {
      runs.push_back(f);
    }
  }
  return runs;
}

void Media::writeBufferFigures() {
  std::vector<e_run> runs;
  // Video buffers are reported when the media has a width; otherwise the audio ring is reported if
  // there are channels.
  if (getWidth() >= 1) {
    runs = bufferRuns(videoRing_);
  } else if (jp::getInt64(values_, "audio.channel-count", 0) >= 1) {
    runs = bufferRuns(audioRing_);
  }
  const double d = jp::getDouble(values_, "duration", 0.0);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string offset = fmt::format("video_buffer.b{}.offset", i);
    const std::string size = fmt::format("video_buffer.b{}.size", i);
    // Up to three runs are written as fractions of the duration: duration 10 and run [2, 4] give
    // offset 0.2 and size 0.2. Unused slots and a zero duration write 0.
    if (i < runs.size() && d > 0.0) {
      jp::set(values_, offset, runs[i].start / d);
      jp::set(values_, size, (runs[i].end - runs[i].start) / d);
    } else {
      jp::set(values_, offset, 0);
      jp::set(values_, size, 0);
    }
  }
}

}  // namespace corvane
