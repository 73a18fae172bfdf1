// Per-output render cost of a warp-file target at 1920x1080 with a 64x36
// warp grid, beside the plain display target drawing the same canvas into
// the same output (its textured quad), headless on Mesa. Rounds alternate
// between the two; the figures are the medians.
//
//   ninja -C build zwf_render_bench && ./build/bench/zwf_render_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/nkx/str.h"
#include "platform/gl/gl.h"
#include "platform/warp/warp_library.h"
#include "render/gl/texture.h"
#include "render/targets/target.h"
#include "render/targets/zsys/manager.h"
#include "render/targets/zwf/manager.h"
#include "support/engine_sandbox.h"
#include "support/gl_context.h"

namespace {

using namespace corvane;

// Each timed sample averages kDraws draws, and each target gets kRounds samples. With 7 rounds the
// median is the fourth value in sorted order.
constexpr int kW = 1920, kH = 1080, kColumns = 64, kRows = 36, kDraws = 100, kRounds = 7;

// Builds the warp-file text: a header, then one line per grid point with rows outer and columns
// inner, so 64x36 gives 2304 lines. The third value stays 1 until x reaches 0.75 and then falls to
// 0 at the right edge. For example, x = 0.875 gives (1 - 0.875) * 4 = 0.5.
std::string calibration() {
  std::string text = fmt::format("zwf 1\noutput bench\nrect 0 0 {} {}\ngrid {} {}\n", kW, kH, kColumns, kRows);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const double x = double(c) / (kColumns - 1), y = double(r) / (kRows - 1);
      const double u = x + 0.02 * std::sin(y * 3.14159), v = y + 0.02 * std::sin(x * 3.14159);
      text += fmt::format("{:.5f} {:.5f} {:.4f}\n", u, v, std::min(1.0, (1.0 - x) * 4.0));
    }
  }
  return text + "end\n";
}

double msPerDraw(Target* t, unsigned texture, int index) {
  // This finish and the one after the loop make the timing cover only these draws, not GL work
  // queued before them.
  glFinish();
  const auto start = std::chrono::steady_clock::now();
  const float white[4] = {1, 1, 1, 1};
  // Maps pixel coordinates to clip space in OpenGL column order, flipping y. x = 1920 gives 2/1920
  // * 1920 - 1 = 1, and y = 1080 gives -2/1080 * 1080 + 1 = -1.
  float m[16] = {2.0f / kW, 0, 0, 0, 0, -2.0f / kH, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
  for (int i = 0; i < kDraws; ++i) t->render(nullptr, m, white, 0, 0, kW, kH, 0, texture, index, 0);
  glFinish();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / kDraws;
}

// Takes the samples by value, so sorting leaves the caller's order alone. With an even count it
// returns the upper middle value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test::EngineSandbox box;
  auto gl = test::GlContext::create(kW, kH);
  if (!gl) {
    std::printf("no GL context: %s\n", test::GlContext::lastError().c_str());
    return 1;
  }
  // The warp library file is set before the zwf manager opens its target.
  platform::warp::setLibraryFileForTests(std::filesystem::path(CORVANE_BINARY_DIR) / "libZentoWarpBlend64.so");
  const std::filesystem::path file = box.root / "bench.zwf";
  test::EngineSandbox::writeFile(file, calibration());
  th::zwf::Manager zwf(nullptr, "zwf");
  Target* warped = zwf.createTarget(nkx::str::fromUtf8(file.string()));
  th::zsys::Manager zsys(nullptr, "zsys");
  zsys.start();
  Target* plain = zsys.createTarget(nkx::str::fromUtf8(fmt::format("$[zsys]/[display]/bench/0,0,{},{}", kW, kH)));
  if (warped == nullptr || plain == nullptr) {
    std::printf("a target did not open\n");
    return 1;
  }
  // A uniform mid-grey RGBA canvas of kW * kH * 4 bytes, with rows kW * 4 bytes apart.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kW) * kH * 4, 0x80);
  nkx::gl::Texture canvas;
  canvas.create(kW, kH, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data(), pixels.size(), kW * 4u);
  glViewport(0, 0, kW, kH);
  msPerDraw(warped, canvas.id, 0);  // warm-up: shaders compiled, caches filled
  msPerDraw(plain, canvas.id, 0);
  std::vector<double> a, b;
  // Rounds alternate between the targets, so a drift in GPU clocks or load touches both series
  // alike.
  for (int r = 0; r < kRounds; ++r) {
    a.push_back(msPerDraw(warped, canvas.id, 0));
    b.push_back(msPerDraw(plain, canvas.id, 0));
  }
  const double ma = median(a), mb = median(b);
  // A ratio above 1 means the warp-file target costs more per output than the plain display
  // target.
  std::printf("per output, 1920x1080, %dx%d grid: warp-file target %.3f ms, display target %.3f ms, ratio %.2f\n",
              kColumns, kRows, ma, mb, ma / mb);
  return 0;
}
