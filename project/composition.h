#pragma once

// corvane::project::Composition: the family base of the playable units of
// a project, corvane::project::Timeline and corvane::project::CueList
// (direct children of the project). A composition owns media, tracks,
// groups and cue markers and plays them on one clock.
//
// Clock: there is no timer. The tick (update, GL thread) stores the engine
// time of the frame in lastTickTime and, while playing, sets
// time = lastTickTime - origin; the transport operations move origin so
// the time continues from where it is.
//
// Threads: the tick, the status broadcaster, HTTP workers, the OSC and TCP
// handlers and cue script senders all call in. The play state and the
// clock fields are atomics (each read or written whole). Transport
// operations that reach media or other compositions (play, stop, pause,
// seek) walk the tree, so a caller off the GL thread holds the render lock
// (project/tree_lock.h); the tick already holds it.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/nkx/time.h"
#include "project/project_obj.h"

namespace corvane::project {

class Composition : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Composition", "class corvane::project::Composition")
  CORVANE_OBJ_CLASS_TAG("composition")

  // Play states; the same numbers go out in every status report.
  static constexpr std::int32_t kStopped = 0;
  static constexpr std::int32_t kPlaying = 1;
  static constexpr std::int32_t kPaused = 2;
  // Seconds after a stamped seek during which the loop and the cue
  // markers hold back.
  static constexpr double kSeekHoldBack = 0.25;

  Composition(Obj* parent, std::string name);

  json getLayout() override;
  // "_varname" renames the object "comp{}"; every value is stored.
  bool onValueChange(const std::string& path, json& target, const json& value) override;
  // "fade-apply-to-all", "mapping-apply-to-all"; every text answers true.
  bool onCommand(const std::string& text) override;
  // "play", "stop", "pause", "set-time=<seconds>"; false for anything else.
  bool executeScript(const std::string& text) override;

  // ---- kind-specific operations ----
  // Sends the OSC status bundle to every "osc-send" address.
  virtual bool broadcastStatus();
  // The media of the composition in drawing order.
  virtual std::vector<Obj*> getMediaList();
  virtual bool onPlay(const std::string& ref);
  virtual bool onStop();
  virtual bool onPause();
  virtual void getStatusExtra(json& status);

  // ---- transport ----
  bool play(const std::string& ref);
  bool stop();
  bool pause();
  // Moves the clock to t; with pauseMs > 0 and a playing clock it pauses,
  // sleeps that long on the calling thread and plays again (every caller
  // passes 0: a sleep under the render lock would hold up the frames).
  bool seek(double t, double pauseMs);
  // Stamps lastSeekStamp with the steady clock: a seek on a user's behalf.
  void stampSeek();

  // ---- sync ----
  Composition* getSyncMaster() const;
  std::vector<Composition*> getSyncClients() const;

  // ---- scripts ----
  // Each non-empty line goes to the Engine's script-line entry.
  bool processScript(const std::string& text);

  // ---- tick and status ----
  bool update(double engineTime);
  json getStatus();
  std::string getStatusLine();

  // ---- media lookups ----
  // All media of the subtree in pre-order (recursive) or the direct ones.
  std::vector<Obj*> getMedia(bool recursive) const;
  // The direct media child at index; null when out of range.
  Obj* getMedia(std::int64_t index) const;
  // The first direct media whose cue state is active; null when none.
  Obj* getCurrentMedia() const;
  // Position among the direct media; -1 when absent.
  std::int64_t indexOfMedia(const Obj* media) const;

  // ---- state ----
  std::atomic<std::int32_t> state{kStopped};
  std::atomic<double> lastTickTime{0.0};
  std::atomic<double> origin{0.0};
  std::atomic<double> time{0.0};
  std::atomic<double> prevTime{-1.0};
  std::atomic<double> lastSeekStamp{0.0};
  std::atomic<double> statusTime{0.0};
  std::atomic<std::int32_t> statusFrame{0};
  std::atomic<double> statusDuration{0.0};
  std::array<std::uint8_t, 1024> oscBuffer{};

  // The steady clock the composition stamps seeks with; tests set their own.
  double (*clock)() = &nkx::time::now;
};

}  // namespace corvane::project
