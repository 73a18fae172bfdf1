#pragma once

// What an X screen shows, as Debian's ffmpeg grabs it (-f x11grab): one
// picture of the area from the top-left corner, 3 bytes (RGB) a pixel.
//
//   const test::ScreenGrab g = test::grabScreen(xvfb->display(), 1280, 720);
//   if (g.ok()) g.at(10, 20)[0];   // red of pixel (10, 20)

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::test {

struct ScreenGrab {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width x height, 3 bytes a pixel, rows from the top
  bool ok() const { return width > 0 && rgb.size() == static_cast<std::size_t>(width) * height * 3; }
  const std::uint8_t* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Empty (not ok) when ffmpeg fails or gives another size.
ScreenGrab grabScreen(const std::string& display, int width, int height);

}  // namespace corvane::test
