#pragma once

// The monitors of the desktop: X11 RandR monitors when DISPLAY names a
// server we can reach; otherwise the list in CORVANE_DISPLAYS
// ("x,y,w,h;x,y,w,h", the first one primary); otherwise one 1920x1080
// primary monitor at (0, 0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::platform::display {

struct Monitor {
  int64_t id = 0;       // stable within one query: the position in the list
  std::string device;   // output name ("HDMI-1", "screen0", "CORVANE_DISPLAYS1", ...)
  int32_t x = 0;        // top-left corner in virtual-screen pixels
  int32_t y = 0;
  int32_t w = 0;        // size in pixels
  int32_t h = 0;
  bool primary = false;
};

enum class Source { X11, Environment, Default };

struct MonitorQuery {
  std::vector<Monitor> monitors;  // never empty
  Source source = Source::Default;
  // Why an earlier source was passed over (a display that cannot be opened,
  // a CORVANE_DISPLAYS text that does not parse); empty when none was.
  std::string problem;
};

MonitorQuery queryMonitors();

// The X11 monitors of a display (empty name: $DISPLAY). nullopt with the
// reason when the server cannot be reached or lists no monitor.
std::optional<std::vector<Monitor>> x11Monitors(const std::string& displayName, std::string& error);

// Parses a CORVANE_DISPLAYS text. nullopt with the reason when any entry is
// malformed, has a size of 0 or less, or there are more than kMaxMonitors.
std::optional<std::vector<Monitor>> parseDisplayList(std::string_view text, std::string& error);

inline constexpr std::size_t kMaxMonitors = 64;

}  // namespace corvane::platform::display
