/*
 * Tidies the work folder between runs: logs of earlier runs are copied into the logs subfolder
 * under a free name and then removed, clean-exit marker files are deleted, and the names for the
 * new log and marker are built from a time text. Only the top level of the work folder is listed;
 * subfolders are never entered.
 */
#include "engine/player/log_housekeeping.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "foundation/nkx/str.h"

namespace corvane::player {

namespace fs = std::filesystem;

namespace {

// The first of "<stem><ext>", "<stem>_2<ext>", ... that does not exist in dir.
fs::path freeName(const fs::path& dir, const std::string& stem, const std::string& ext) {
  std::error_code ec;
  fs::path candidate = dir / (stem + ext);
  // Tries _2 upward while the name exists; an existence check that fails counts as free, and the
  // search stops at _9999.
  for (int n = 2; fs::exists(candidate, ec) && n < 10000; ++n)
    candidate = dir / fmt::format("{}_{}{}", stem, n, ext);
  return candidate;
}

std::vector<fs::path> filesOf(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that cannot be read, or an error while iterating, ends the listing with what was
  // gathered so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code tec;
    if (!it->is_directory(tec)) out.push_back(it->path());
  }
  return out;
}

}  // namespace

int moveOldLogs(const fs::path& work, const std::vector<std::string>& inUse) {
  const fs::path logs = work / "logs";
  int moved = 0;
  for (const fs::path& file : filesOf(work)) {
    if (nkx::str::toLower(file.extension().string()) != ".log") continue;
    std::error_code ec;
    const fs::path target = freeName(logs, file.stem().string(), file.extension().string());
    // Copy first and remove only what was copied: a failed copy keeps the log.
    if (!fs::copy_file(file, target, fs::copy_options::none, ec) || ec) continue;
    // An in-use log keeps its copy in logs but is neither removed nor counted.
    if (std::find(inUse.begin(), inUse.end(), file.filename().string()) != inUse.end()) continue;
    if (fs::remove(file, ec)) ++moved;
  }
  return moved;
}

int deleteMarkers(const fs::path& work) {
  int removed = 0;
  for (const fs::path& file : filesOf(work)) {
    if (!file.filename().string().starts_with(kMarkerPrefix)) continue;
    std::error_code ec;
    if (fs::remove(file, ec)) ++removed;
  }
  return removed;
}

fs::path logFilePath(const fs::path& work, const std::string& timeText) {
  return freeName(work, fmt::format("corvane2_{}", timeText), ".log");
}

fs::path markerPath(const fs::path& work, const std::string& timeText) {
  return work / fmt::format("{}_{}", kMarkerPrefix, timeText);
}

}  // namespace corvane::player
