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
#include <cstddef>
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

  // One line of "osc-send": a dotted IPv4 address (host byte order, 0 when
  // the host is no such address) and a port.
  struct e_status_target {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    bool broadcast = false;
  };
  // "host:port" after variable expansion; no name is resolved.
  static e_status_target parseStatusTarget(const std::string& line);
  // Whether a datagram to the address goes out as broadcast (last byte 255).
  static bool isBroadcastAddress(std::uint32_t hostOrderAddress);
  // The values one status bundle carries.
  struct e_osc_status {
    std::int32_t frame = 0;     // "cueframe"
    double time = 0.0;          // "cuetime"
    double duration = 0.0;      // "cueduration"
    std::int32_t state = 0;     // "status": 1 playing, 2 paused, 0 otherwise
  };
  // The status send in two steps, so that a caller can build under the
  // render lock and send without it: the kind's status step, then the
  // bundle into oscBuffer; the bytes written, 0 when it does not fit.
  std::size_t buildStatusBundle();
  // The bundle's values as the last status step left them.
  e_osc_status oscStatus() const;
  // "<osc-prefix>/<name>/", where the bundle's addresses begin.
  std::string oscAddressBase() const;
  // One status bundle of `values` under `base`, stamped with the steady
  // clock now; the bytes written. Throws OSCPP::Error when it does not fit.
  static std::size_t writeStatusBundle(std::uint8_t* buffer, std::size_t capacity,
                                       const std::string& base, const e_osc_status& values);
  // The composition's "osc-send" addresses, in order.
  std::vector<e_status_target> getStatusTargets() const;
  // One datagram of data to every target, over a socket of its own.
  static void sendStatusBundle(const void* data, std::size_t size,
                               const std::vector<e_status_target>& targets);
  // The kind's status step: statusTime, statusFrame, statusDuration.
  virtual void setStatusValues();
  // The frame at 60 per second of a time, truncated toward zero; saturated
  // at the int32 range, 0 for a time that is not a number.
  static std::int32_t frameOf(double seconds);

  // ---- numbering of new children ----
  // "varindex.media", "varindex.cue", "varindex.track", "varindex.group".
  std::int64_t nextMediaIndex() { return takeCounter("varindex.media"); }
  std::int64_t nextCueIndex() { return takeCounter("varindex.cue"); }
  std::int64_t nextTrackIndex() { return takeCounter("varindex.track"); }
  std::int64_t nextGroupIndex() { return takeCounter("varindex.group"); }

  // ---- media lookups ----
  // All media of the subtree in pre-order (recursive) or the direct ones.
  std::vector<Obj*> getMedia(bool recursive) const;
  // The direct media child at index; null when out of range.
  Obj* getMedia(std::int64_t index) const;
  // The playing cue: the first direct media whose cue state is 1; null
  // when none.
  Obj* getCurrentMedia() const;
  // Position among the direct media; -1 when absent.
  std::int64_t indexOfMedia(const Obj* media) const;

  // ---- state ----
  std::atomic<std::int32_t> state{kStopped};
  std::atomic<double> lastTickTime{0.0};
  std::atomic<double> origin{0.0};
  // Set by the first tick (update).
  std::atomic<bool> ticked{false};
  // The engine time the transport operations measure origin from: the
  // latest tick's; before the first tick (a project that plays as soon as
  // it is loaded) the Engine's time of its latest frame, so the clock still
  // starts where it was set.
  double transportTime() const;
  std::atomic<double> time{0.0};
  std::atomic<double> prevTime{-1.0};
  std::atomic<double> lastSeekStamp{0.0};
  std::atomic<double> statusTime{0.0};
  std::atomic<std::int32_t> statusFrame{0};
  std::atomic<double> statusDuration{0.0};
  std::array<std::uint8_t, 1024> oscBuffer{};

  // The steady clock the composition stamps seeks with; tests set their own.
  double (*clock)() = &nkx::time::now;

 private:
  // Tick only (GL thread): the markers that fired exactly at the time the
  // last tick ended, and that time; they do not fire again on the next tick
  // from that same time.
  std::vector<const Obj*> firedAtEnd_;
  double firedAtEndTime_ = -1.0;
  // An overflowing status bundle is reported once.
  std::atomic<bool> statusOverflowLogged_{false};
};

}  // namespace corvane::project
