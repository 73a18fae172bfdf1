// HAP handler decode speed against FFmpeg on the same files: 1080p and 4K
// HAP and HAP Q movies with 1, 4 and 8 chunks, made by Debian's ffmpeg in a
// temporary folder. "ours" is the handler's decode path as the Cycle Worker
// runs it (packet read, HAP decode into a ring frame with the chunks on the
// media's pool; the result is the block data the GPU takes). "ffmpeg" is
// `ffmpeg -threads N -stream_loop L -i f.mov -f null -`, decoding to pixels,
// timed from start to exit. Both decode the same number of frames.
//
//   hap_handler_bench [passes] [threads]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/mh/hap/media.h"
#include "platform/process/spawn.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kFps = 30;
constexpr double kSeconds = 1.0;

bool run(const std::vector<std::string>& argv) {
  const auto started = corvane::platform::process::spawn(argv);
  if (!started.ok()) return false;
  corvane::platform::process::ExitStatus status;
  return corvane::platform::process::waitExit(started.pid, status) && status.exited &&
         status.code == 0;
}

bool makeMovie(const fs::path& out, const std::string& size, const std::string& format,
               int chunks) {
  return run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc2=size=" + size + ":rate=" + std::to_string(kFps), "-t",
              std::to_string(kSeconds), "-c:v", "hap", "-format", format, "-chunks",
              std::to_string(chunks), out.string()});
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Frames per second of the handler's decode over `passes` runs through the movie.
double ours(const fs::path& movie, int passes, int& frames) {
  corvane::Group root(nullptr, "root");
  corvane::mh::hap::Media media(&root, "media", nullptr);
  if (!media.load(movie.wstring(), corvane::json::object())) return 0.0;
  const double duration = nkx::jpath::getDouble(media.values(), "source.duration", 0.0);
  const int perPass = static_cast<int>(std::lround(duration * kFps));
  frames = 0;
  const auto start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    for (int i = 0; i < perPass; ++i) {
      const double t = (i + 0.5) / kFps;
      corvane::Media::e_request request{t, 0.001, pass * duration + t};
      if (media.decode(request) != 1) return 0.0;
      ++frames;
      // What the GL thread's bookkeeping does once a frame is no longer needed.
      media.videoRing().forEach([&media](nkx::mm::Frame& f) {
        if (f.state != nkx::mm::Frame::kFree) media.releaseFrame(f);
      });
    }
  }
  return frames / seconds(start);
}

double ffmpeg(const fs::path& movie, int passes, int threads, int frames) {
  const auto start = Clock::now();
  if (!run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-threads", std::to_string(threads),
            "-stream_loop", std::to_string(passes - 1), "-i", movie.string(), "-an", "-f",
            "null", "-"})) {
    return 0.0;
  }
  return frames / seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : hardware;
  const fs::path folder = fs::temp_directory_path() / ("hap-handler-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  std::printf("%d hardware threads; ffmpeg -threads %d; %d passes over %g s at %d fps\n",
              hardware, threads, passes, kSeconds, kFps);
  std::printf("%-6s %-6s %6s %12s %12s %8s\n", "size", "format", "chunks", "ours fps",
              "ffmpeg fps", "ratio");
  struct Size {
    const char* label;
    const char* size;
  };
  for (const Size& size : {Size{"1080p", "1920x1080"}, Size{"4K", "3840x2160"}}) {
    for (const char* format : {"hap", "hap_q"}) {
      for (int chunks : {1, 4, 8}) {
        const fs::path movie = folder / (std::string(size.label) + "-" + format + "-" +
                                         std::to_string(chunks) + ".mov");
        if (!makeMovie(movie, size.size, format, chunks)) {
          std::fprintf(stderr, "ffmpeg could not make %s\n", movie.c_str());
          return 1;
        }
        int frames = 0;
        const double mine = ours(movie, passes, frames);
        const double theirs = ffmpeg(movie, passes, threads, frames);
        std::printf("%-6s %-6s %6d %12.1f %12.1f %7.2fx\n", size.label, format, chunks, mine,
                    theirs, theirs > 0 ? mine / theirs : 0.0);
        std::fflush(stdout);
        std::error_code ec;
        fs::remove(movie, ec);
      }
    }
  }
  std::printf("goals: 4K hap_q 8 chunks at 3x ffmpeg or more, and 240 fps or more on 8 cores\n");
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
