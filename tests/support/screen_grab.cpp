/*
 * Captures one frame of an X display with ffmpeg as raw RGB bytes, and returns an empty grab
 * unless the byte count matches the requested size.
 */
#include "support/screen_grab.h"

#include <fmt/format.h>

#include "support/movie_fixtures.h"
#include "support/net_tool.h"

namespace corvane::test {

ScreenGrab grabScreen(const std::string& display, int width, int height) {
  const ToolResult r = runTool({kFfmpeg, "-nostdin", "-v", "error", "-f", "x11grab", "-video_size",
                                fmt::format("{}x{}", width, height), "-i", display, "-frames:v", "1", "-f",
                                "rawvideo", "-pix_fmt", "rgb24", "-"},
                               {}, 20000);
  ScreenGrab g;
  if (r.code != 0) return g;
  g.width = width;
  g.height = height;
  g.rgb.assign(r.out.begin(), r.out.end());
  // A short or long output fails ok(); resetting keeps callers from seeing a width and height
  // without matching pixels.
  if (!g.ok()) g = ScreenGrab{};
  return g;
}

}  // namespace corvane::test
