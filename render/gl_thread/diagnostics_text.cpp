/*
 * Formats the fields of the diagnostics overlay and lays out its log panel: names for cue and
 * composition states, one text line per media item, a bar offset, and the log rows with their
 * colour and fade.
 */
#include "render/gl_thread/diagnostics_text.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/obj.h"
#include "project/cue_list.h"
#include "project/timeline.h"

namespace corvane::diag {

namespace {

// The fade of the log panel's upper lines: full below this many pixels
// from the top.
constexpr double kFadeTop = 150.0;

struct e_log_colour {
  const char* mark;
  float r, g, b;
};
// The first mark a line contains chooses its colour.
constexpr e_log_colour kLogColours[] = {
    {"[OK]", 0.0f, 1.0f, 0.0f},      {"[ERROR]", 1.0f, 0.0f, 0.0f},
    {"[WARNING]", 0.8f, 0.5f, 0.1f}, {"[BEGIN", 0.2f, 0.5f, 0.7f},
    {"[END", 0.7f, 0.6f, 0.7f},
};

}  // namespace

const char* cueStateName(int state) {
  switch (state) {
    case 0: return "NONE";
    case 1: return "PLAYING";
    case 2: return "STOPPING";
    case 3: return "DEST";
    default: return "----";
  }
}

const char* compositionKind(const Obj& composition) {
  if (composition.isType<project::Timeline>()) return "TIMELINE";
  if (composition.isType<project::CueList>()) return "CUELIST";
  return "<<NONE>>";
}

const char* compositionStateName(int state) {
  switch (state) {
    case 1: return "PLAYING";
    case 2: return "PAUSED";
    default: return "STOP";
  }
}

std::string fileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  // Cuts at the last slash or backslash: "a/b\\c.mp4" gives "c.mp4", and a path with neither comes
  // back whole.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string mediaLine(const e_media_line& m, bool overlay) {
  const char* play = m.playing ? "PLAYING" : "PAUSED";
  const std::string file = fileNameOf(m.sourceFile);
  // The two forms differ only in the label of the audio field (acue or apos) and a trailing space.
  if (overlay) {
    return fmt::format(
        "{:<10} / rst={:2} c_st={:8} / off={:7.3f} / ptime={:7.3f} / acue={:7.3f} / dur={:7.3f} / "
        "src={:<30}",
        play, m.workerState, cueStateName(m.cueState), m.offset, m.playTime, m.audio, m.duration, file);
  }
  return fmt::format(
      "{:<10} / rst={:2} c_st={:8} / off={:7.3f} / ptime={:7.3f} / apos={:7.3f} / dur={:7.3f} / "
      "src={:<30} ",
      play, m.workerState, cueStateName(m.cueState), m.offset, m.playTime, m.audio, m.duration, file);
}

double barX(double t, double duration) {
  // Zero or non-finite input gives 0. Otherwise t wraps by duration and one duration spans 500: t
  // 12, duration 10 → 2 → 100. fmod keeps the sign of t.
  if (duration == 0.0 || !std::isfinite(t) || !std::isfinite(duration)) return 0.0;
  return std::fmod(t, duration) * 500.0 / duration;
}

std::vector<e_log_row> logRows(const std::vector<std::string>& lines, int height, int lineHeight) {
  std::vector<e_log_row> rows;
  if (lineHeight <= 0) return rows;
  // One row more than fits, so a partly visible top row is drawn. Example: height 100, lineHeight
  // 20 give 6 rows at y 80, 60, 40, 20, 0, -20, the newest at 80.
  const std::size_t fit = static_cast<std::size_t>(std::max(height, 0) / lineHeight) + 1;
  const std::size_t n = std::min(fit, lines.size());
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& line = lines[lines.size() - 1 - i];
    e_log_row row;
    row.newest = i;
    row.y = static_cast<double>(height) - lineHeight - static_cast<double>(i) * lineHeight;
    // Alpha is 1 above kFadeTop and falls linearly below it: y 75 gives 1 - 75/150 = 0.5, and y 0
    // or less gives 0.
    row.color[3] = row.y > kFadeTop
                       ? 1.0f
                       : static_cast<float>(std::clamp(1.0 - (kFadeTop - row.y) / kFadeTop, 0.0, 1.0));
    // Table order decides: a line with both [OK] and [ERROR] is green; a line with no mark keeps
    // the row's default colour.
    for (const e_log_colour& c : kLogColours) {
      if (line.find(c.mark) != std::string::npos) {
        row.color[0] = c.r;
        row.color[1] = c.g;
        row.color[2] = c.b;
        break;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

int nextSelection(int selected, bool wasDown, bool downNow) {
  // Only a press edge counts: held down over many calls, the selection rises once.
  return downNow && !wasDown ? selected + 1 : selected;
}

}  // namespace diag
