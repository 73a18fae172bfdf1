// A 1920x1080 HAP Q movie at 60 fps playing for 10 s on the headless
// output, as the player runs it: an Engine created on a temporary HOME and
// work folder (a copy of the build's run folder as the current folder,
// loopback listeners, one 1920x1080 display from CORVANE_DISPLAYS, no X
// server), its GL thread rendering, the start-up configuration opening a
// show project in show mode whose timeline plays the movie by itself, and
// the main loop turning on this thread. The figures are taken over the 10 s
// after the first frames are on the screen:
//   decoded frames per second   frames the media's worker decoded
//   presented frames per second frames the GL thread rendered and swapped
//   dropped frames              movie frames not decoded by the time a tick
//                               wanted them
//   CPU time                    user and system time of the process
//   peak memory                 VmHWM of the process
//
//   ninja -C build playback_bench && ./build/bench/playback_bench [seconds]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "e2e/show_project.h"
#include "engine/engine.h"
#include "foundation/nkx/log.h"
#include "media/mh/hap/media.h"
#include "support/movie_fixtures.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using HapMedia = mh::hap::Media;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User plus system seconds of this process.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmHWM of this process in MiB (0 when /proc cannot be read).
double peakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// Turns the main loop as the player does until done() or the limit.
template <typename Done>
bool loopUntil(Engine& e, Done done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until || e.running.load() == 0) return false;
    e.loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The show's one HAP media, found under the render lock (the GL thread
// walks the tree); null until the project is loaded.
HapMedia* findMovie(Engine& e) {
  std::lock_guard<std::mutex> lock(e.renderLock);
  Obj* project = e.findByPath("project");
  if (project == nullptr) return nullptr;
  const auto movies = project->getChildrenExact<HapMedia>(true);
  return movies.empty() ? nullptr : movies.front();
}

struct e_figures {
  double time = 0.0;
  std::uint64_t decoded = 0;
  std::uint64_t late = 0;
  std::uint64_t presented = 0;
  double cpu = 0.0;
};

e_figures sample(Engine& e, const HapMedia& movie) {
  return {seconds(Clock::now().time_since_epoch()), movie.decodedFrames(), movie.lateFrames(),
          e.frameCounter.load(), cpuSeconds()};
}

}  // namespace

int main(int argc, char** argv) {
  const double measure = argc > 1 ? std::clamp(std::atof(argv[1]), 1.0, 600.0) : 10.0;
  const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
  if (!fs::exists(built / "deploy")) {
    std::printf("no run folder at %s (build the runfolder target)\n", built.c_str());
    return 1;
  }
  // Longer than the warm-up and the measured time: the figures are of one
  // straight pass through the movie.
  const int movieSeconds = static_cast<int>(measure) + 2;
  const fs::path movie = test::makeMovie(
      "playback-bench-1080p60-hapq.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", std::to_string(movieSeconds),
       "-c:v", "hap", "-format", "hap_q", "-chunks", "8"});
  if (movie.empty()) {
    std::printf("no movie: %s\n", test::movieError().c_str());
    return 1;
  }

  // Temporary HOME with its work folder, loopback listeners, no X server.
  test::PlayerRun player("playback-bench", built);
  ::setenv("CORVANE_DISPLAYS", "0,0,1920,1080", 1);
  std::string error;
  const fs::path project = player.work / "show.zpp";
  if (!test::writeShowProject(project, movie, kWidth, kHeight, error) ||
      !test::writeShowStartup(player.work, project, error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  const fs::path logFile = player.work / "logs" / "playback_bench.log";
  fs::create_directories(logFile.parent_path());
  nkx::log::open(logFile);
  const fs::path before = fs::current_path();
  fs::current_path(player.run);

  int status = 0;
  {
    Engine e("engine", player.work, player.home.path() / "Documents");
    useEngine(&e);
    HapMedia* media = nullptr;
    if (!e.create()) {
      std::printf("the engine did not start\n");
      status = 1;
    } else if (!loopUntil(e, [&] { return (media = findMovie(e)) != nullptr; },
                          std::chrono::seconds(30)) ||
               !loopUntil(e, [&] { return media->isPlaying() && media->decodedFrames() > 0; },
                          std::chrono::seconds(30))) {
      std::printf("the show did not start playing\n");
      status = 1;
    } else {
      // A second of playing before the figures start: the ring fills its
      // first window and the GL thread has shown the first frames.
      const auto warm = Clock::now() + std::chrono::seconds(1);
      loopUntil(e, [&] { return Clock::now() >= warm; }, std::chrono::seconds(5));
      const e_figures a = sample(e, *media);
      const auto end = Clock::now() + std::chrono::duration<double>(measure);
      loopUntil(e, [&] { return Clock::now() >= end; },
                std::chrono::seconds(static_cast<int>(measure) + 5));
      const e_figures b = sample(e, *media);
      const double took = b.time - a.time;
      const double decoded = static_cast<double>(b.decoded - a.decoded) / took;
      const double presented = static_cast<double>(b.presented - a.presented) / took;
      const std::uint64_t dropped = b.late - a.late;

      std::printf("1920x1080 HAP Q, 8 chunks, %d fps, %.1f s on the headless output (%u threads)\n",
                  kFps, took, std::max(1u, std::thread::hardware_concurrency()));
      std::printf("decoded frames per second:   %.1f (the worker keeps 1 s ahead of the playing time)\n",
                  decoded);
      std::printf("presented frames per second: %.1f\n", presented);
      std::printf("dropped frames:              %llu of %.0f (not decoded by the time they were due)\n",
                  static_cast<unsigned long long>(dropped), took * kFps);
      std::printf("CPU time:                    %.2f s (%.0f%% of one core)\n", b.cpu - a.cpu,
                  (b.cpu - a.cpu) / took * 100.0);
      std::printf("peak memory:                 %.0f MiB (VmHWM)\n", peakMemoryMiB());
      std::printf("goal, every frame decoded ahead in time (no dropped frames): %s\n",
                  dropped == 0 ? "met" : "NOT met");
    }
    e.destroy();
    useEngine(nullptr);
  }
  fs::current_path(before);
  nkx::log::close();
  if (status != 0) {
    // The temporary work folder goes with the bench: the log's end here.
    const std::string text = test::readFileBytes(logFile);
    std::printf("%s\n", text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
  }
  return status;
}
