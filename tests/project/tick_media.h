#pragma once

// A stand-in media for the tick, cue-list and status tests: an object of
// the media family that keeps the clock and cue state a real media keeps
// (start requests play it as a cue, stops make it idle, a pause pauses it)
// and writes every call of the project's media table down as text
// ("i1 requestStart true 0", "m setRequests {9.5,0.5} {2,2.5}").

#include <fmt/format.h>

#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "foundation/obj.h"
#include "project/media_ops.h"

namespace corvane::test {

class TickMedia : public Obj {
 public:
  CORVANE_OBJ_TYPE("class test::TickMedia", "class corvane::Media")
  TickMedia(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

  int cueState = 0;
  bool playing = false;
  bool paused = false;
  double playTime = 0.0;
  double localTime = 0.0;
  double timeOffset = 0.0;
  project::e_media_freerun freerun;
  // What getNextCue answers.
  Obj* nextCue = nullptr;
  std::vector<project::e_media_window> windows;
};

// Installs the table while it lives.
class TickRecorder {
 public:
  TickRecorder() {
    project::e_media_ops ops;
    ops.play = [](Obj& m, double t) { add(m, fmt::format("play {}", t)); };
    ops.resync = [](Obj& m, double t) { add(m, fmt::format("resync {}", t)); };
    ops.stopPlayback = [](Obj& m, bool now) {
      TickMedia& media = of(m);
      media.cueState = 0;
      media.playing = false;
      media.paused = false;
      add(m, fmt::format("stopPlayback {}", now));
    };
    ops.pauseNow = [](Obj& m) {
      of(m).playing = false;
      of(m).paused = true;
      add(m, "pauseNow");
    };
    ops.requestStart = [](Obj& m, bool cueMode, double start) {
      TickMedia& media = of(m);
      if (cueMode) {
        media.cueState = 1;
        media.playTime = start;
      }
      media.playing = true;
      media.paused = false;
      add(m, fmt::format("requestStart {} {}", cueMode, start));
    };
    ops.setRequests = [](Obj& m, const std::vector<project::e_media_window>& windows) {
      of(m).windows = windows;
      std::string text = "setRequests";
      for (const auto& w : windows) text += fmt::format(" {{{},{}}}", w.start, w.length);
      add(m, text);
    };
    ops.update = [](Obj& m, double t) { add(m, fmt::format("update {}", t)); };
    ops.getTimeOffset = [](Obj& m) { return of(m).timeOffset; };
    ops.getDuration = [](Obj& m) { return nkx::jpath::getDouble(m.values(), "duration", 0.0); };
    ops.cueState = [](const Obj& m) { return of(m).cueState; };
    ops.getNextCue = [](Obj& m) { return of(m).nextCue; };
    ops.isPlaying = [](const Obj& m) { return of(m).playing; };
    ops.isPaused = [](const Obj& m) { return of(m).paused; };
    ops.playTime = [](const Obj& m) { return of(m).playTime; };
    ops.localTime = [](const Obj& m) { return of(m).localTime; };
    ops.getFreerun = [](const Obj& m) { return of(m).freerun; };
    ops.setFreerun = [](Obj& m, const project::e_media_freerun& s) { of(m).freerun = s; };
    ops.resetFreerun = [](Obj& m) {
      of(m).freerun = {};
      add(m, "resetFreerun");
    };
    calls().clear();
    project::setMediaOps(ops);
  }
  ~TickRecorder() { project::setMediaOps({}); }
  TickRecorder(const TickRecorder&) = delete;
  TickRecorder& operator=(const TickRecorder&) = delete;

  static std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
  }
  // The calls since the last take whose text contains `kind` ("" for all).
  static std::vector<std::string> take(const std::string& kind = "") {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (kind.empty() || c.find(kind) != std::string::npos) out.push_back(c);
    calls().clear();
    return out;
  }

 private:
  static TickMedia& of(Obj& m) { return static_cast<TickMedia&>(m); }
  static const TickMedia& of(const Obj& m) { return static_cast<const TickMedia&>(m); }
  static void add(const Obj& m, const std::string& text) {
    calls().push_back(m.name() + " " + text);
  }
};

}  // namespace corvane::test
