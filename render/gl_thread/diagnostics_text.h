#pragma once

// The texts, colours and layouts of the diagnostics overlay
// (Engine::GL_drawDiagnostics) that need no GL: the status words, the
// timeline bar's scale, the log panel's lines and the Right Ctrl selection.

#include <cstddef>
#include <string>
#include <vector>

namespace corvane {

class Obj;

namespace diag {

// A media's cue state: "NONE", "PLAYING", "STOPPING", "DEST", or "----".
const char* cueStateName(int state);
// A composition's kind: "TIMELINE", "CUELIST", or "<<NONE>>".
const char* compositionKind(const Obj& composition);
// A composition's play state: "PLAYING", "PAUSED", or "STOP".
const char* compositionStateName(int state);
// The last component of a path ('\\' or '/').
std::string fileNameOf(const std::string& path);

// What the first status line of a media shows.
struct e_media_line {
  bool playing = false;
  int workerState = 0;
  int cueState = 0;
  double offset = 0.0;
  double playTime = 0.0;
  double audio = 0.0;  // the audio position (the overlay's audio cue)
  double duration = 0.0;
  std::string sourceFile;  // the value "source-file"
};
// The media's line; overlay true gives the overlay media's form ("acue=",
// no blank at the end).
std::string mediaLine(const e_media_line& m, bool overlay);

// Where a time falls on a timeline bar of 500 pixels for a duration d:
// (t mod d) x 500 / d. Callers draw no bar at a duration of 0.
double barX(double t, double duration);

// One line of the log panel.
struct e_log_row {
  std::size_t newest = 0;  // 0 for the newest line
  double y = 0.0;          // its top
  float color[4] = {0.7f, 0.7f, 0.7f, 1.0f};
};
// The rows of the log panel for `count` captured lines, a window of height
// H and a line height c (no rows for c <= 0): n = min(H / c + 1, count),
// the newest at the bottom, fading out towards the top.
std::vector<e_log_row> logRows(const std::vector<std::string>& lines, int height, int lineHeight);

// Right Ctrl: one press (down now, not down at the previous overlay frame)
// selects the next media.
int nextSelection(int selected, bool wasDown, bool downNow);

}  // namespace diag
}  // namespace corvane
