/*
 * Builds the monitor list from three sources in turn. It first tries the X11 RandR monitors of the
 * server named in DISPLAY, then the semicolon-separated x,y,w,h entries of CORVANE_DISPLAYS, then
 * one 1920x1080 monitor. The reason a source was skipped is carried into the problem text of the
 * source that finally answers. Each source numbers its monitors by their position in the list and
 * marks at least one primary.
 */
#include "platform/display/monitors.h"

#include <charconv>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace corvane::platform::display {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A leading '+' is stripped because from_chars takes only '-'; the rest must be consumed whole, so
// " +12 " gives 12 but "12px" and "" fail.
bool parseInt(std::string_view s, int32_t& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && !s.empty();
}

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// A single primary monitor, as Windows always has one.
void ensurePrimary(std::vector<Monitor>& list) {
  for (const Monitor& m : list) {
    if (m.primary) return;
  }
  if (!list.empty()) list.front().primary = true;
}

}  // namespace

std::optional<std::vector<Monitor>> parseDisplayList(std::string_view text, std::string& error) {
  std::vector<Monitor> list;
  std::string_view rest = text;
  std::size_t entry = 0;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view item = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    // Entries are counted before the empty check so error numbers match positions in the text: in
    // "0,0,800,600;;1,2,3" the bad entry is 3.
    ++entry;
    if (item.empty()) continue;  // "a;;b" and a trailing ';' are harmless
    // Checked before parsing, so a 65th non-empty entry is refused whatever it holds.
    if (list.size() == kMaxMonitors) {
      error = "more than " + std::to_string(kMaxMonitors) + " displays";
      return std::nullopt;
    }
    int32_t v[4] = {};
    std::size_t n = 0;
    std::string_view fields = item;
    bool good = true;
    while (good) {
      auto comma = fields.find(',');
      // n == 4 here means a fifth field follows, which is refused.
      if (n == 4 || !parseInt(fields.substr(0, comma), v[n])) {
        good = false;
        break;
      }
      ++n;
      if (comma == std::string_view::npos) break;
      fields = fields.substr(comma + 1);
    }
    if (!good || n != 4) {
      error = "entry " + std::to_string(entry) + " is not x,y,w,h";
      return std::nullopt;
    }
    // Negative corners are allowed; only width and height must be positive.
    if (v[2] <= 0 || v[3] <= 0) {
      error = "entry " + std::to_string(entry) + " has no area";
      return std::nullopt;
    }
    Monitor m;
    m.id = static_cast<int64_t>(list.size());
    // Device names count entries from 1, while id counts from 0.
    m.device = "CORVANE_DISPLAYS" + std::to_string(list.size() + 1);
    m.x = v[0];
    m.y = v[1];
    m.w = v[2];
    m.h = v[3];
    m.primary = list.empty();
    list.push_back(std::move(m));
  }
  if (list.empty()) {
    error = "no display in the list";
    return std::nullopt;
  }
  return list;
}

std::optional<std::vector<Monitor>> x11Monitors(const std::string& displayName, std::string& error) {
  std::unique_ptr<Display, DisplayCloser> dpy(
      XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
  if (!dpy) {
    error = "cannot open X display \"" + displayName + "\"";
    return std::nullopt;
  }
  std::vector<Monitor> list;
  const Window root = DefaultRootWindow(dpy.get());
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // Monitors need RandR 1.5; asking an older server would end in an X error,
  // whose default handler ends the process.
  if (XRRQueryExtension(dpy.get(), &eventBase, &errorBase) &&
      XRRQueryVersion(dpy.get(), &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy.get(), root, True, &count);
    // Monitors of zero size are skipped, and those past kMaxMonitors are left out without an
    // error.
    for (int i = 0; info && i < count && list.size() < kMaxMonitors; ++i) {
      if (info[i].width <= 0 || info[i].height <= 0) continue;
      Monitor m;
      m.id = static_cast<int64_t>(list.size());
      // A monitor without a name atom keeps an empty device name.
      if (char* name = info[i].name != None ? XGetAtomName(dpy.get(), info[i].name) : nullptr) {
        m.device = name;
        XFree(name);
      }
      m.x = info[i].x;
      m.y = info[i].y;
      m.w = info[i].width;
      m.h = info[i].height;
      m.primary = info[i].primary != 0;
      list.push_back(std::move(m));
    }
    if (info) XRRFreeMonitors(info);
  }
  if (list.empty()) {
    // No RandR monitors: the screen itself is the one monitor.
    const int screen = DefaultScreen(dpy.get());
    Monitor m;
    m.device = "screen" + std::to_string(screen);
    m.w = DisplayWidth(dpy.get(), screen);
    m.h = DisplayHeight(dpy.get(), screen);
    m.primary = true;
    // A screen of zero size is left out, which leads to the error below.
    if (m.w > 0 && m.h > 0) list.push_back(std::move(m));
  }
  if (list.empty()) {
    error = "X display \"" + displayName + "\" lists no monitor";
    return std::nullopt;
  }
  ensurePrimary(list);
  return list;
}

MonitorQuery queryMonitors() {
  MonitorQuery q;
  std::string problem;
  // An unset or empty DISPLAY skips X11 without recording a problem.
  if (const char* name = std::getenv("DISPLAY"); name && *name) {
    if (auto list = x11Monitors(name, problem)) {
      q.monitors = std::move(*list);
      q.source = Source::X11;
      return q;
    }
  }
  if (const char* env = std::getenv("CORVANE_DISPLAYS"); env && *env) {
    std::string envProblem;
    if (auto list = parseDisplayList(env, envProblem)) {
      q.monitors = std::move(*list);
      q.source = Source::Environment;
      // The X11 failure, if there was one, travels with the environment list.
      q.problem = std::move(problem);
      return q;
    }
    if (!problem.empty()) problem += "; ";
    problem += "CORVANE_DISPLAYS ignored: " + envProblem;
  }
  Monitor m;
  m.device = "default";
  // x, y and id keep their defaults of 0.
  m.w = 1920;
  m.h = 1080;
  m.primary = true;
  q.monitors.push_back(std::move(m));
  q.source = Source::Default;
  q.problem = std::move(problem);
  return q;
}

}  // namespace corvane::platform::display
