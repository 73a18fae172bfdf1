// JPEG decode speed: decodeJpegFromMemory on a 3840 × 2160 picture against
// libjpeg-turbo's own djpeg on the same file, in megapixels per second.
//
//   jpeg_decode_bench [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "render/gl/jpeg.h"

// Declared here so posix_spawn can pass this process's environment on to djpeg.
extern char** environ;

namespace {

// 3840 × 2160 is 8.2944 megapixels per image, the figure the MP/s columns are based on.
constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// A picture with gradients and detail, so the entropy coder has work to do.
std::vector<std::uint8_t> encodePicture() {
  // Zero-initialised, and cinfo.err must be set before jpeg_create_compress so that errors during
  // setup have a handler.
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // jpeg_mem_dest fills in the buffer pointer and size; they are only complete after
  // jpeg_finish_compress.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Called after in_color_space is set, because the defaults are chosen from it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(kWidth * 3);
  // A linear congruential generator with a fixed seed, so every run encodes the same picture.
  std::uint32_t noise = 12345;
  while (cinfo.next_scanline < cinfo.image_height) {
    const unsigned y = cinfo.next_scanline;
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      // Red is a horizontal ramp: x = 1920 gives 1920 * 255 / 3840 = 127.
      row[x * 3 + 0] = static_cast<std::uint8_t>(x * 255 / kWidth);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / kHeight);
      // Blue is a checkerboard of 16-pixel squares (0 or 128) plus the top 4 bits of the noise
      // (0..15), so it peaks at 143 and fits in a byte.
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 128 + (noise >> 28));
    }
    // jpeg_write_scanlines takes an array of row pointers; here it is given one row per call.
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  // The bytes are copied out before the compressor is destroyed and the buffer it wrote into is
  // freed.
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

// Uses the steady clock, so changes to the wall clock do not skew the timings.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// djpeg -outfile /dev/null <file>; false when it cannot run or fails.
bool runDjpeg(const std::string& file) {
  // The arguments are mutable copies because the argv array needs char*, not const char*.
  std::string prog = "/usr/bin/djpeg";
  std::string optOut = "-outfile";
  std::string devNull = "/dev/null";
  std::string path = file;
  char* argv[] = {prog.data(), optOut.data(), devNull.data(), path.data(), nullptr};
  pid_t pid = 0;
  // Fails when the program cannot be spawned, for example when djpeg is not installed.
  if (posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // Only a normal exit with status 0 counts; exiting on a signal or with a nonzero code returns
  // false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 10 runs; a non-numeric or non-positive argument becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const auto jpeg = encodePicture();
  // The process id in the name keeps runs that happen at the same time from sharing one file.
  const auto file = std::filesystem::temp_directory_path() / ("jpeg_decode_bench_" + std::to_string(getpid()) + ".jpg");
  {
    // The inner scope closes the stream, so the file is complete before djpeg reads it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  const double megapixels = double(kWidth) * kHeight / 1e6;
  std::printf("picture %dx%d, %zu bytes, %d runs\n", kWidth, kHeight, jpeg.size(), runs);

  // Reused across runs as the decoder's output buffer.
  std::vector<std::uint8_t> pixels;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    if (nkx::gl::decodeJpegFromMemory(pixels, jpeg.data(), jpeg.size()).pixels == nullptr) {
      std::fprintf(stderr, "decode failed\n");
      return 1;
    }
  }
  const double ours = seconds(start);

  start = std::chrono::steady_clock::now();
  bool djpegOk = true;
  // Stops at the first djpeg failure; djpegOk then hides djpeg's row.
  for (int i = 0; i < runs && djpegOk; ++i) djpegOk = runDjpeg(file.string());
  const double theirs = seconds(start);
  std::filesystem::remove(file);

  std::printf("%-24s %10s %10s\n", "decoder", "ms/image", "MP/s");
  // With 10 runs taking 0.5 s: 50.00 ms per image and 8.2944 * 10 / 0.5 = 165.9 MP/s.
  std::printf("%-24s %10.2f %10.1f\n", "decodeJpegFromMemory", ours * 1000 / runs, megapixels * runs / ours);
  if (djpegOk) {
    std::printf("%-24s %10.2f %10.1f   (includes process start and file read)\n", "djpeg", theirs * 1000 / runs,
                megapixels * runs / theirs);
  } else {
    std::printf("djpeg: not available (/usr/bin/djpeg from libjpeg-turbo-progs)\n");
  }
  return 0;
}
