// HAP frame decoding speed: a 1920x1080 movie made by Debian's ffmpeg in a
// temporary folder, its frames decoded on this thread and with the chunks
// spread over a thread each (thread start-up included; the handler uses a
// pool). Prints milliseconds per frame for each variant.
//
//   hap_decode_bench [frames-per-variant]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "media/mm/ffmpeg/file.h"
#include "media/mm/ffmpeg/video_stream.h"
#include "media/mm/hap/hap_decode.h"
#include "media/video_packets.h"
#include "platform/process/spawn.h"

namespace {

namespace fs = std::filesystem;
namespace hap = nkx::mm::hap;
using Bytes = std::vector<std::uint8_t>;

// Each chunk goes to a thread of its own, and all are joined before hapCB returns, so the decode
// is complete on return; creating and joining `count` threads per frame falls inside the timed
// loop.
class ThreadOwner : public hap::ChunkOwner {
 public:
  void hapCB(hap::ChunkWork work, hap::e_chunk* chunks, std::size_t count) override {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(work, chunks, i);
    for (auto& t : threads) t.join();
  }
};

// Encodes one second of testsrc2 at 1920x1080 and 30 fps, so 30 frames, in the given HAP format
// and chunk count; true only when ffmpeg started, was waited for and exited on its own with code
// 0.
bool makeMovie(const fs::path& out, const std::string& format, int chunks) {
  const std::vector<std::string> argv = {
      "/usr/bin/ffmpeg", "-nostdin", "-v",      "error",  "-y",     "-f",
      "lavfi",           "-i",       "testsrc2=size=1920x1080:rate=30", "-t", "1",
      "-c:v",            "hap",      "-format", format,   "-chunks", std::to_string(chunks),
      out.string()};
  const auto started = corvane::platform::process::spawn(argv);
  if (!started.ok()) return false;
  corvane::platform::process::ExitStatus status;
  return corvane::platform::process::waitExit(started.pid, status) && status.exited &&
         status.code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
  const fs::path folder = fs::temp_directory_path() / ("hap-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // One output buffer serves every decode of every format; hapDecodeTexture is given its size and
  // reports the bytes it used in `used`.
  Bytes out(1920 * 1080 * 2);
  std::printf("%-10s %6s %10s %14s %14s\n", "format", "chunks", "frame KB", "ms serial", "ms thr/chunk");
  for (const char* format : {"hap", "hap_alpha", "hap_q"}) {
    for (int chunks : {1, 8}) {
      const fs::path movie = folder / (std::string(format) + "-" + std::to_string(chunks) + ".mov");
      if (!makeMovie(movie, format, chunks)) {
        std::fprintf(stderr, "ffmpeg failed for %s\n", movie.c_str());
        return 1;
      }
      const auto list = corvane::test::videoPackets(movie);
      if (list.empty()) return 1;
      double ms[2] = {};
      ThreadOwner threads;
      // Variant 0 passes no chunk owner and decodes on this thread; variant 1 passes the
      // ThreadOwner, giving the two columns "ms serial" and "ms thr/chunk".
      for (int variant = 0; variant < 2; ++variant) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
          // The packet index wraps, so rounds may exceed the movie's frames: the default 120
          // rounds over 30 packets decode each packet four times.
          const Bytes& f = list[std::size_t(i) % list.size()];
          hap::e_section s;
          std::size_t used = 0;
          unsigned glFormat = 0;
          if (hap::hapGetTextureSection(f.data(), f.size(), s) != 0 ||
              hap::hapDecodeTexture(s.data, s.length, s.type, variant ? &threads : nullptr,
                                    out.data(), out.size(), used, glFormat) != 0) {
            std::fprintf(stderr, "decode failed\n");
            return 1;
          }
        }
        // Milliseconds per frame is the whole variant's elapsed time divided by rounds, section
        // lookup included.
        ms[variant] = std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - t0).count() / rounds;
      }
      // The "frame KB" column is the size of the first packet only.
      std::printf("%-10s %6d %10.1f %14.3f %14.3f\n", format, chunks,
                  double(list[0].size()) / 1024.0, ms[0], ms[1]);
    }
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
