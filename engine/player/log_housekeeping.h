#pragma once

// The work folder's files of earlier runs: their logs move into "logs", their
// clean-exit markers go, and the new log gets a name no earlier log has.

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::player {

inline constexpr const char* kMarkerPrefix = "corvane2_end_ok";

// Moves every "*.log" file (extension compared without case) of the work
// folder into work/"logs". A name already taken in "logs" gets a free
// variant ("<stem>_2.log", ...). A file whose copy fails stays where it is.
// A log that a running program still writes (named in inUse: the service's
// log while the service runs) is copied and stays too: removed, its later
// lines would go to a file nobody can find. Answers the number of files
// moved.
int moveOldLogs(const std::filesystem::path& work, const std::vector<std::string>& inUse = {});

// Removes every file of the work folder whose name begins with
// "corvane2_end_ok". Answers the number removed.
int deleteMarkers(const std::filesystem::path& work);

// "corvane2_<time>.log" in the work folder, or "corvane2_<time>_2.log", ...
// when a log of that name is still there (a log that could not be moved, or
// two starts in one minute), so that opening the log never truncates one.
std::filesystem::path logFilePath(const std::filesystem::path& work, const std::string& timeText);

// "corvane2_end_ok_<time>" in the work folder.
std::filesystem::path markerPath(const std::filesystem::path& work, const std::string& timeText);

}  // namespace corvane::player
