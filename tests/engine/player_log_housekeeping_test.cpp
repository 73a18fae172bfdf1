// The work folder's logs and clean-exit markers of earlier runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/player/log_housekeeping.h"
#include "support/scratch_dir.h"

namespace corvane::player {
namespace {

namespace fs = std::filesystem;
using test::readFileBytes;
using test::ScratchDir;
using test::writeFileBytes;

// Sorted file names of one folder. The error code turns a missing folder into an empty list
// instead of an exception.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// moveOldLogs moves regular files ending in ".log", matched regardless of case as with "a.LOG",
// into "logs". A folder named "sub.log" and other extensions stay put, and the return value is the
// number moved.
TEST(LogHousekeeping, OldLogsMoveIntoLogs) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  fs::create_directories(work / "logs");
  writeFileBytes(work / "a.LOG", "a");
  writeFileBytes(work / "b.log", "b");
  writeFileBytes(work / "c.txt", "c");
  fs::create_directories(work / "sub.log");

  EXPECT_EQ(moveOldLogs(work), 2);
  EXPECT_EQ(names(work), (std::vector<std::string>{"c.txt", "logs", "sub.log"}));
  EXPECT_EQ(names(work / "logs"), (std::vector<std::string>{"a.LOG", "b.log"}));
  EXPECT_EQ(readFileBytes(work / "logs" / "b.log"), "b");
}

// When the name is already taken in "logs", the moved file gets "_2" before its extension, and the
// existing log is left untouched.
TEST(LogHousekeeping, ANameTakenInLogsKeepsBothLogs) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  fs::create_directories(work / "logs");
  writeFileBytes(work / "logs" / "corvane2_T.log", "first");
  writeFileBytes(work / "corvane2_T.log", "second");
  EXPECT_EQ(moveOldLogs(work), 1);
  EXPECT_EQ(readFileBytes(work / "logs" / "corvane2_T.log"), "first");
  EXPECT_EQ(readFileBytes(work / "logs" / "corvane2_T_2.log"), "second");
  EXPECT_FALSE(fs::exists(work / "corvane2_T.log"));
}

// A name in the second argument is copied into "logs" and stays in place. Only the moved log is
// counted in the result of 1.
TEST(LogHousekeeping, ALogStillWrittenIsCopiedAndStays) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  fs::create_directories(work / "logs");
  writeFileBytes(work / "corvane2-service.log", "service lines");
  writeFileBytes(work / "corvane2_T.log", "old run");
  EXPECT_EQ(moveOldLogs(work, {"corvane2-service.log"}), 1);
  EXPECT_EQ(readFileBytes(work / "corvane2-service.log"), "service lines");
  EXPECT_EQ(readFileBytes(work / "logs" / "corvane2-service.log"), "service lines");
  EXPECT_EQ(readFileBytes(work / "logs" / "corvane2_T.log"), "old run");
  EXPECT_FALSE(fs::exists(work / "corvane2_T.log"));
}

// Once a move fails, the log stays where it is and the count is 0. logFilePath then skips the name
// that is in use: tag "T" finds corvane2_T.log taken and gives "_T_2", while tag "U" is free.
TEST(LogHousekeeping, ALogThatCannotMoveStaysAndIsNotReused) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  // No "logs" folder can be made: a file of that name is in the way.
  writeFileBytes(work / "logs", "not a folder");
  writeFileBytes(work / "corvane2_T.log", "old run");
  EXPECT_EQ(moveOldLogs(work), 0);
  EXPECT_EQ(readFileBytes(work / "corvane2_T.log"), "old run");
  // Two starts in the same minute: the new log gets a name of its own.
  EXPECT_EQ(logFilePath(work, "T"), work / "corvane2_T_2.log");
  EXPECT_EQ(logFilePath(work, "U"), work / "corvane2_U.log");
}

// Every name starting with "corvane2_end_ok" is deleted, including "corvane2_end_okay.txt", giving
// a count of 3. "corvane2_end.txt" does not match and stays. markerPath appends "_" and the tag to
// that prefix.
TEST(LogHousekeeping, MarkersAreDeleted) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  writeFileBytes(work / "corvane2_end_ok_2024-03-05T14_07+0100", "");
  writeFileBytes(work / "corvane2_end_ok", "");
  writeFileBytes(work / "corvane2_end_okay.txt", "");
  writeFileBytes(work / "corvane2_end.txt", "");
  EXPECT_EQ(deleteMarkers(work), 3);
  EXPECT_EQ(names(work), std::vector<std::string>{"corvane2_end.txt"});
  EXPECT_EQ(markerPath(work, "T"), work / "corvane2_end_ok_T");
}

}  // namespace
}  // namespace corvane::player
