#pragma once

// A show running in the bench's own process as the player runs it: an
// Engine created on a temporary HOME and work folder (a copy of the build's
// run folder as the current folder, loopback listeners, one display of the
// show's size from CORVANE_DISPLAYS, no X server), its GL thread rendering,
// the start-up configuration opening a show project in show mode whose
// looping timeline "comp1" plays one HAP movie by itself, and the main loop
// turning on the calling thread.
//
//   bench::Show show("status-bench", movie, 3840, 2160, R"("osc-send": "127.0.0.1:9000")");
//   if (!show.start(why)) ...
//   show.loopFor(std::chrono::seconds(10));

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "e2e/show_project.h"
#include "engine/engine.h"
#include "foundation/nkx/log.h"
#include "media/mh/hap/media.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

namespace corvane::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using HapMedia = mh::hap::Media;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system seconds of this process.
inline double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A "key:   value kB" line of /proc/self/status in MiB (VmRSS, VmHWM); 0
// when it cannot be read.
inline double procStatusMiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atof(line.c_str() + prefix.size()) / 1024.0;
  }
  return 0.0;
}

// Bytes this process has asked read(2) and its kin for ("rchar" of
// /proc/self/io), page cache hits included.
inline std::uint64_t bytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// The show's one HAP media, found under the render lock (the GL thread
// walks the tree); null until the project is loaded.
inline HapMedia* findMovie(Engine& e) {
  std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
  Obj* project = e.findByPath("project");
  if (project == nullptr) return nullptr;
  const auto movies = project->getChildrenExact<HapMedia>(true);
  return movies.empty() ? nullptr : movies.front();
}

// What the GL thread's frame parts add up to between two readings, in ms
// per frame.
struct e_parts {
  std::uint64_t frames = 0;
  double lockWait = 0, update = 0, status = 0, screens = 0, present = 0, swap = 0;

  static e_parts read(const Engine& e) {
    const auto& p = e.frameParts;
    e_parts r;
    r.frames = p.frames.load();
    r.lockWait = static_cast<double>(p.lockWait.load());
    r.update = static_cast<double>(p.update.load());
    r.status = static_cast<double>(p.status.load());
    r.screens = static_cast<double>(p.screens.load());
    r.present = static_cast<double>(p.present.load());
    r.swap = static_cast<double>(p.swap.load());
    return r;
  }
  // Per frame over the frames between a and b.
  static e_parts perFrame(const e_parts& a, const e_parts& b) {
    e_parts r;
    r.frames = b.frames - a.frames;
    const double n = r.frames > 0 ? static_cast<double>(r.frames) * 1e6 : 1.0;
    r.lockWait = (b.lockWait - a.lockWait) / n;
    r.update = (b.update - a.update) / n;
    r.status = (b.status - a.status) / n;
    r.screens = (b.screens - a.screens) / n;
    r.present = (b.present - a.present) / n;
    r.swap = (b.swap - a.swap) / n;
    return r;
  }
  // The render lock is held from the update to the end of the presentation.
  double locked() const { return update + status + screens + present; }
  double work() const { return locked() + swap; }
  void print(const char* indent = "  ") const {
    std::printf("%supdate %.2f  status %.2f  screens %.2f  present %.2f  swap %.2f  "
                "(render lock held %.2f, waited for %.2f) ms per frame over %llu frames\n",
                indent, update, status, screens, present, swap, locked(), lockWait,
                static_cast<unsigned long long>(frames));
  }
};

class Show {
 public:
  // commExtra: further members of config_comm.json (see PlayerRun::writeComm).
  Show(const std::string& tag, const fs::path& movie, int width, int height,
       const std::string& commExtra = "")
      : player_(tag, fs::path(CORVANE_BINARY_DIR) / "run"),
        movie_(movie),
        width_(width),
        height_(height) {
    if (!commExtra.empty()) player_.writeComm(commExtra);
  }

  ~Show() {
    if (engine_) {
      engine_->destroy();
      useEngine(nullptr);
      engine_.reset();
    }
    if (!before_.empty()) {
      std::error_code ec;
      fs::current_path(before_, ec);
    }
    if (logOpen_) nkx::log::close();
  }

  Show(const Show&) = delete;
  Show& operator=(const Show&) = delete;

  // Creates the Engine and turns the main loop until the movie plays and
  // its first frames are decoded. On failure `why` says what went wrong,
  // with the end of the log.
  bool start(std::string& why) {
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
    if (!fs::exists(built / "deploy")) {
      why = "no run folder at " + built.string() + " (build the runfolder target)";
      return false;
    }
    const std::string display = "0,0," + std::to_string(width_) + "," + std::to_string(height_);
    ::setenv("CORVANE_DISPLAYS", display.c_str(), 1);
    const fs::path project = player_.work / "show.zpp";
    if (!test::writeShowProject(project, movie_, width_, height_, why) ||
        !test::writeShowStartup(player_.work, project, why)) {
      return false;
    }
    logFile_ = player_.work / "logs" / "bench.log";
    fs::create_directories(logFile_.parent_path());
    nkx::log::open(logFile_);
    logOpen_ = true;
    before_ = fs::current_path();
    fs::current_path(player_.run);

    engine_ = std::make_unique<Engine>("engine", player_.work, player_.home.path() / "Documents");
    useEngine(engine_.get());
    Engine& e = *engine_;
    if (!e.create()) return fail("the engine did not start", why);
    if (!loopUntil([&] { return (media_ = findMovie(e)) != nullptr; }, std::chrono::seconds(180)) ||
        !loopUntil([&] { return media_->isPlaying() && media_->decodedFrames() > 0; },
                   std::chrono::seconds(180))) {
      return fail("the show did not start playing", why);
    }
    return true;
  }

  // Turns the main loop as the player does until done() or the limit;
  // false at the limit or when the Engine stopped running.
  template <typename Done>
  bool loopUntil(Done done, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until || engine_->running.load() == 0) return false;
      engine_->loop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  void loopFor(Clock::duration d) {
    const auto end = Clock::now() + d;
    loopUntil([&] { return Clock::now() >= end; },
              std::chrono::duration_cast<std::chrono::milliseconds>(d) + std::chrono::seconds(5));
  }

  Engine& engine() { return *engine_; }
  HapMedia& movie() { return *media_; }
  const test::PlayerRun& player() const { return player_; }

 private:
  bool fail(const std::string& what, std::string& why) {
    const std::string text = test::readFileBytes(logFile_);
    why = what + "\n" + text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
    return false;
  }

  test::PlayerRun player_;
  fs::path movie_;
  int width_ = 0;
  int height_ = 0;
  fs::path logFile_;
  bool logOpen_ = false;
  fs::path before_;
  std::unique_ptr<Engine> engine_;
  HapMedia* media_ = nullptr;
};

}  // namespace corvane::bench
