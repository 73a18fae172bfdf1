// HAP handler decode speed, each figure beside a peer in the same run, on
// movies made by Debian's ffmpeg (cached with the test fixtures). "ours" is
// the handler's decode path as the Cycle Worker runs it while a movie plays
// (packet read, HAP decode into a ring frame with the chunks on the media's
// pool): each request starts just past the end of the frame decoded last,
// as the worker's walk over the ring asks, and the GL thread's bookkeeping
// frees each frame once decoded.
//
// 1. 1080p and 4K HAP and HAP Q (testsrc2) with 1, 4 and 8 chunks: ours in
//    frames/s against `ffmpeg -threads N -stream_loop L -i f.mov -f null -`
//    (decoding to pixels, timed from start to exit, the same frames); the
//    ratio of each chunked movie to its single-chunk twin; and the bytes
//    the process read (rchar) per pass through the file.
// 2. 4K HAP Q of noise (incompressible, 16 chunks): ours against the
//    physical bound, N threads of snappy decoding the same frames from
//    memory (each thread whole frames, no file, no pool).
//
// 3. "chunked": the chunked/single ratio alone, ours only, each movie of a
//    size and format run in turn five times, medians. The "/1 chunk" column
//    of the table times 30 x passes frames once per movie, few enough that
//    the chunk pool's start-up weighs in; give the ratio from this mode.
//
//   hap_handler_bench [passes] [threads] [all|table|noise|ours|chunked]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_show.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/mh/hap/media.h"
#include "media/mm/hap/hap_decode.h"
#include "media/video_packets.h"
#include "platform/process/spawn.h"
#include "support/movie_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kFps = 30;

bool run(const std::vector<std::string>& argv) {
  const auto started = corvane::platform::process::spawn(argv);
  if (!started.ok()) return false;
  corvane::platform::process::ExitStatus status;
  return corvane::platform::process::waitExit(started.pid, status) && status.exited &&
         status.code == 0;
}

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct e_ours {
  double fps = 0.0;
  int frames = 0;
  double readPerPass = 0.0;  // files read per pass
  double readMs = 0.0;       // per frame, in the packet reads
};

// The handler with its packet reads timed.
class TimedMedia : public corvane::mh::hap::Media {
 public:
  using Media::Media;
  double readSeconds = 0.0;

 protected:
  int readPacket(AVPacket* packet) override {
    const auto t0 = Clock::now();
    const int rc = Media::readPacket(packet);
    readSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    return rc;
  }
};

// The handler's decode over `passes` runs through the movie, asked as
// playback asks.
e_ours ours(const fs::path& movie, int passes) {
  e_ours result;
  corvane::Group root(nullptr, "root");
  TimedMedia media(&root, "media", nullptr);
  if (!media.load(movie.wstring(), corvane::json::object())) return result;
  const double duration = nkx::jpath::getDouble(media.values(), "source.duration", 0.0);
  const double fileBytes = static_cast<double>(fs::file_size(movie));
  const std::uint64_t read0 = corvane::bench::bytesRead();
  const auto start = Clock::now();
  for (int pass = 0; pass < passes; ++pass) {
    double position = 0.0;
    while (position < duration) {
      corvane::Media::e_request request{position, 1.0, pass * duration + position};
      if (media.decode(request) != 1) return result;
      ++result.frames;
      double end = duration;
      // What the GL thread's bookkeeping does once a frame is no longer
      // needed; the next request starts past the frame just decoded.
      media.videoRing().forEach([&](nkx::mm::Frame& f) {
        if (f.state == nkx::mm::Frame::kFree) return;
        end = f.t1;
        media.releaseFrame(f);
      });
      position = end + 0.001;
    }
  }
  result.fps = result.frames / seconds(start);
  result.readMs = result.frames > 0 ? media.readSeconds * 1000.0 / result.frames : 0.0;
  result.readPerPass = static_cast<double>(corvane::bench::bytesRead() - read0) / fileBytes / passes;
  return result;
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

// Frames per second of `threads` threads decoding the movie's frames from
// memory, each thread whole frames of its own, for `rounds` frames in all.
double snappyBound(const std::vector<std::vector<std::uint8_t>>& frames, std::size_t outBytes,
                   int threads, int rounds) {
  namespace hap = nkx::mm::hap;
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      std::vector<std::uint8_t> out(outBytes);
      for (int i = next.fetch_add(1); i < rounds; i = next.fetch_add(1)) {
        const auto& f = frames[static_cast<std::size_t>(i) % frames.size()];
        hap::e_section s;
        std::size_t used = 0;
        unsigned format = 0;
        if (hap::hapGetTextureSection(f.data(), f.size(), s) != 0 ||
            hap::hapDecodeTexture(s.data, s.length, s.type, nullptr, out.data(), out.size(), used,
                                  format) != 0)
          failed = true;
      }
    });
  }
  for (auto& t : pool) t.join();
  return failed ? 0.0 : rounds / seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : hardware;
  const std::string only = argc > 3 ? argv[3] : "all";

  std::printf("%d hardware threads; ffmpeg -threads %d; %d passes over 1 s at %d fps\n", hardware,
              threads, passes, kFps);
  std::printf("%-6s %-6s %6s %10s %10s %8s %10s %10s\n", "size", "format", "chunks", "ours fps",
              "ffmpeg fps", "ratio", "/1 chunk", "read/pass");
  struct Size {
    const char* label;
    const char* size;
  };
  double worstChunked = 1e9;
  // "chunked": ours only, no ffmpeg, each movie of a size and format run
  // `rounds` times in turn (1, 4, 8 chunks, again ...), the median fps of
  // each beside its single-chunk twin: the ratio with the drift of a shared
  // machine spread over all three.
  if (only == "chunked") {
    const int rounds = 5;
    std::printf("%-6s %-6s %6s %10s %10s %10s %10s\n", "size", "format", "chunks", "median fps", "min fps",
                "max fps", "/1 chunk");
    for (const Size& size : {Size{"1080p", "1920x1080"}, Size{"4K", "3840x2160"}}) {
      for (const char* format : {"hap", "hap_q"}) {
        std::map<int, std::vector<double>> fps;
        std::map<int, fs::path> movies;
        for (int chunks : {1, 4, 8})
          movies[chunks] = corvane::test::makeMovie(
              std::string("handler-bench-") + size.label + "-" + format + "-" + std::to_string(chunks) + ".mov",
              {"-f", "lavfi", "-i", std::string("testsrc2=size=") + size.size + ":rate=" + std::to_string(kFps),
               "-t", "1", "-c:v", "hap", "-format", format, "-chunks", std::to_string(chunks)});
        for (int r = 0; r < rounds; ++r)
          for (int chunks : {1, 4, 8}) fps[chunks].push_back(ours(movies[chunks], passes).fps);
        for (auto& [chunks, v] : fps) std::sort(v.begin(), v.end());
        const double single = fps[1][rounds / 2];
        for (int chunks : {1, 4, 8}) {
          const auto& v = fps[chunks];
          const double ratio = single > 0 ? v[rounds / 2] / single : 0.0;
          if (chunks > 1) worstChunked = std::min(worstChunked, ratio);
          std::printf("%-6s %-6s %6d %10.1f %10.1f %10.1f %9.2fx\n", size.label, format, chunks, v[rounds / 2],
                      v.front(), v.back(), ratio);
          std::fflush(stdout);
        }
      }
    }
    std::printf("goal, chunked at least 0.95x single-chunk on every size: %s (worst %.2fx)\n",
                worstChunked >= 0.95 ? "met" : "NOT met", worstChunked);
    return 0;
  }
  for (const Size& size : {Size{"1080p", "1920x1080"}, Size{"4K", "3840x2160"}}) {
    if (only == "noise" || only == "ours") break;
    for (const char* format : {"hap", "hap_q"}) {
      double single = 0.0;
      for (int chunks : {1, 4, 8}) {
        const fs::path movie = corvane::test::makeMovie(
            std::string("handler-bench-") + size.label + "-" + format + "-" + std::to_string(chunks) + ".mov",
            {"-f", "lavfi", "-i", std::string("testsrc2=size=") + size.size + ":rate=" + std::to_string(kFps),
             "-t", "1", "-c:v", "hap", "-format", format, "-chunks", std::to_string(chunks)});
        if (movie.empty()) {
          std::fprintf(stderr, "no movie: %s\n", corvane::test::movieError().c_str());
          return 1;
        }
        const e_ours mine = ours(movie, passes);
        const double theirs = ffmpeg(movie, passes, threads, mine.frames);
        if (chunks == 1) single = mine.fps;
        const double vsSingle = single > 0 ? mine.fps / single : 0.0;
        if (chunks > 1) worstChunked = std::min(worstChunked, vsSingle);
        std::printf("%-6s %-6s %6d %10.1f %10.1f %7.2fx %9.2fx %10.3f\n", size.label, format, chunks,
                    mine.fps, theirs, theirs > 0 ? mine.fps / theirs : 0.0, vsSingle, mine.readPerPass);
        std::fflush(stdout);
      }
    }
  }
  if (only == "all" || only == "table")
    std::printf("goal, chunked at least 0.95x single-chunk on every size: %s (worst %.2fx)\n",
                worstChunked >= 0.95 ? "met" : "NOT met", worstChunked);
  if (only == "table") return 0;

  // Incompressible 4K frames: what the snappy stage alone reaches here.
  const fs::path noise = corvane::test::makeMovie(
      "handler-bench-4K-noise-hapq-16.mov",
      {"-f", "lavfi", "-i", "color=c=gray:size=3840x2160:rate=" + std::to_string(kFps), "-vf",
       "noise=alls=100:allf=t+u", "-t", "1", "-c:v", "hap", "-format", "hap_q", "-chunks", "16"});
  if (noise.empty()) {
    std::fprintf(stderr, "no movie: %s\n", corvane::test::movieError().c_str());
    return 1;
  }
  const e_ours mine = ours(noise, passes * 4);
  const auto frames = corvane::test::videoPackets(noise, only == "ours" ? 1 : 100000);
  if (frames.empty()) return 1;
  // "ours" alone is for profiling the handler's path.
  const double bound =
      only == "ours" ? 0.0 : snappyBound(frames, std::size_t(3840) * 2160 * 4, threads, mine.frames);
  std::printf("4K HAP Q noise, 16 chunks, %.1f MB a frame: ours %.1f fps (%.2f of its %.2f ms a frame in "
              "packet reads), %d threads of snappy from memory %.1f fps: ratio %.2f (read/pass %.3f)\n",
              static_cast<double>(frames[0].size()) / 1e6, mine.fps, mine.readMs,
              mine.fps > 0 ? 1000.0 / mine.fps : 0.0, threads, bound, bound > 0 ? mine.fps / bound : 0.0,
              mine.readPerPass);
  std::printf("goal, at least 0.6 of the snappy bound: %s\n",
              bound > 0 && mine.fps >= 0.6 * bound ? "met" : "NOT met");
  std::printf("goal, one read of the file per pass (<= 1.05): %s\n",
              mine.readPerPass > 0 && mine.readPerPass <= 1.05 ? "met" : "NOT met");
  return 0;
}
