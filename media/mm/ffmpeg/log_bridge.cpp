/*
 * Routes FFmpeg's log callback into the process log. callback joins a message's pieces per thread
 * into one line. finished then folds immediate repeats and applies the per-second cap, all under
 * one shared mutex. write picks the error, warning or plain form by level.
 */
#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "media/mm/ffmpeg/log_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/nkx/log.h"
#include "foundation/nkx/log_text.h"

extern "C" {
#include <libavutil/log.h>
}

namespace nkx::mm::ffmpeg {
namespace {

constexpr double kWindowSeconds = 1.0;

class Bridge : public nkx::log::Obj {
 public:
  const char* className() const override { return "FFmpeg"; }
};

// What the callback shares across threads.
struct e_bridge_state {
  std::mutex lock;  // guards everything below
  Bridge out;
  std::string last;         // the last finished line
  int lastLevel = AV_LOG_INFO;
  long repeats = 0;         // repeats of `last` not written yet
  double repeatsSince = 0.0;
  // Below 0 until the first distinct line, which opens the first window.
  double windowStart = -1.0;
  int windowLines = 0;
  long dropped = 0;         // lines over the cap in this window
};

e_bridge_state& bridge() {
  static e_bridge_state s;
  return s;
}

void write(e_bridge_state& s, int level, std::string_view text) {
  if (level <= AV_LOG_ERROR) {
    s.out.errorFmt("{}", text);
  } else if (level <= AV_LOG_WARNING) {
    s.out.logFmt("[WARNING] {}", text);
  } else {
    s.out.logFmt("{}", text);
  }
}

void flushRepeats(e_bridge_state& s, double now) {
  if (s.repeats > 0) write(s, s.lastLevel, fmt::format("last message repeated {} times", s.repeats));
  s.repeats = 0;
  s.repeatsSince = now;
}

void finished(int level, std::string line) {
  e_bridge_state& s = bridge();
  std::lock_guard guard(s.lock);
  const double now = nkx::log::now();
  // A repeat is only counted: it neither uses up the line cap nor opens a new window.
  if (line == s.last) {
    ++s.repeats;
    if (now - s.repeatsSince >= kWindowSeconds) flushRepeats(s, now);
    return;
  }
  flushRepeats(s, now);
  // A window restarts on the first distinct line at least a second after it began. The old
  // window's drop count is reported first, outside the cap.
  if (s.windowStart < 0.0 || now - s.windowStart >= kWindowSeconds) {
    if (s.dropped > 0) s.out.errorFmt("{} messages dropped", s.dropped);
    s.windowStart = now;
    s.windowLines = 0;
    s.dropped = 0;
  }
  // last is updated even for a dropped line, so repeats of that line are still folded.
  s.last = std::move(line);
  s.lastLevel = level;
  if (s.windowLines >= kLinesPerSecond) {
    ++s.dropped;
    return;
  }
  ++s.windowLines;
  write(s, level, s.last);
}

void callback(void* context, int level, const char* format, va_list args) {
  if (level > av_log_get_level()) return;
  // A message may come in pieces; the prefix goes before its first one.
  thread_local int printPrefix = 1;
  thread_local std::string pending;
  thread_local int pendingLevel = AV_LOG_INFO;
  char part[kMaxMessage];
  const int full = av_log_format_line2(context, level, format, args, part, sizeof part, &printPrefix);
  // A message takes the most severe (lowest) level among its pieces; its first piece sets the
  // level outright.
  if (pending.empty() || level < pendingLevel) pendingLevel = level;
  const std::string_view piece(part);
  // pending is capped at kMaxMessage bytes: each piece adds only the room that is left.
  pending.append(piece.substr(0, kMaxMessage - std::min(pending.size(), kMaxMessage)));
  bool ends = !piece.empty() && (piece.back() == '\n' || piece.back() == '\r');
  // av_log_format_line2 returns the length it needed. A value at or above the buffer size means
  // part was cut and lost its newline.
  if (full >= static_cast<int>(sizeof part)) {
    // Cut short: whether the message ends here is in its format.
    const std::string_view f(format != nullptr ? format : "");
    ends = !f.empty() && f.back() == '\n';
    printPrefix = ends ? 1 : 0;
  }
  if (!ends) return;
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
  finished(pendingLevel, nkx::log::escaped(pending));
  pending.clear();
}

}  // namespace

void installLogBridge() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(callback); });
}

}  // namespace nkx::mm::ffmpeg
