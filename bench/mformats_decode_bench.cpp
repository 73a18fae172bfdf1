// The media kit's file reader against FFmpeg's own command line: a 1920x1080
// H.264 movie made by Debian's ffmpeg in a temporary folder, read in order
// through the kit with every picture converted to packed 4:2:2 (what the
// general file handler asks for), and the same file through
// `ffmpeg -f null` (decode only) and `ffmpeg -pix_fmt uyvy422 -f null`
// (decode and the same conversion), side by side. Prints frames per second
// and the kit's ratio against each.
//
//   mformats_decode_bench [seconds-of-movie]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/com/com.h"
#include "platform/mformats/mformats.h"
#include "platform/process/spawn.h"

namespace {

namespace fs = std::filesystem;
namespace com = corvane::platform::com;
namespace mf = corvane::platform::mformats;
using Clock = std::chrono::steady_clock;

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

// Frames per second of one ffmpeg decode of movie to the null muxer.
double ffmpegFps(const fs::path& movie, int frames, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i",
                                   movie.string(), "-an"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.insert(argv.end(), {"-f", "null", "-"});
  const Clock::time_point t = Clock::now();
  if (!run(argv)) return 0.0;
  return frames / seconds(t);
}

// Frames per second read through the kit, and the frame count.
double kitFps(const fs::path& movie, int& frames) {
  frames = 0;
  const Clock::time_point t = Clock::now();
  com::ComPtr<mf::IMFReader> reader;
  if (com::FAILED(com::CoCreateInstance(mf::CLSID_MFReader, nullptr, com::CLSCTX_ALL,
                                        mf::IID_IMFReader, reader.put()))) {
    return 0.0;
  }
  if (reader->ReaderOpen(movie.wstring().c_str(), L"") != com::S_OK) return 0.0;
  mf::M_AV_PROPS props;
  reader->SourceAVPropsGet(&props);
  props.vidProps.fccType = mf::eMFCC_HDYC;
  for (int i = 0; i < 100000; ++i) {
    com::ComPtr<mf::IMFFrame> frame;
    if (reader->SourceFrameConvertedGetByTime(&props, i == 0 ? 0.0 : -1.0, -1, frame.putTyped(),
                                              L"") != com::S_OK) {
      break;
    }
    ++frames;
  }
  reader->ReaderClose();
  return frames / seconds(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int length = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const fs::path folder = fs::temp_directory_path() / ("mformats-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path movie = folder / "h264-1080p.mp4";
  if (!run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=1920x1080:rate=30", "-t", std::to_string(length), "-c:v", "libx264",
            "-preset", "veryfast", "-pix_fmt", "yuv420p", movie.string()})) {
    std::fprintf(stderr, "ffmpeg could not make the movie\n");
    return 1;
  }
  int frames = 0;
  // Alternating runs, best of three each, so that a busy neighbour hurts both.
  double kit = 0.0, plain = 0.0, converted = 0.0;
  for (int round = 0; round < 3; ++round) {
    kit = std::max(kit, kitFps(movie, frames));
    plain = std::max(plain, ffmpegFps(movie, frames, {}));
    converted = std::max(converted, ffmpegFps(movie, frames, {"-pix_fmt", "uyvy422"}));
  }
  std::printf("1920x1080 H.264, %d frames\n", frames);
  std::printf("%-36s %8.1f fps\n", "kit reader -> HDYC", kit);
  std::printf("%-36s %8.1f fps  (kit ratio %.2f)\n", "ffmpeg -f null", plain,
              plain > 0 ? kit / plain : 0.0);
  std::printf("%-36s %8.1f fps  (kit ratio %.2f)\n", "ffmpeg -pix_fmt uyvy422 -f null", converted,
              converted > 0 ? kit / converted : 0.0);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return frames > 0 ? 0 : 1;
}
