// The work folder's logs and clean-exit markers of earlier runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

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

TEST(LogHousekeeping, TheLogFoldersStayUnderTheirTotalCap) {
  ScratchDir dir("player-logs");
  const fs::path work = dir.path();
  fs::create_directories(work / "logs");
  // Oldest first: each file 1000 bytes, written a minute apart.
  const auto now = fs::file_time_type::clock::now();
  const std::vector<fs::path> files = {work / "logs" / "a.log", work / "logs" / "b.log", work / "c.log",
                                       work / "logs" / "d.log", work / "current.log"};
  for (size_t i = 0; i < files.size(); ++i) {
    writeFileBytes(files[i], std::string(1000, 'x'));
    fs::last_write_time(files[i], now - std::chrono::minutes(10 - static_cast<int>(i)));
  }
  writeFileBytes(work / "logs" / "notes.txt", std::string(5000, 'n'));  // no log: not counted, kept

  // The log being written is never removed, even when it is the oldest.
  fs::last_write_time(files.back(), now - std::chrono::hours(1));
  EXPECT_EQ(pruneLogs(work, 2500, files.back()), 3);
  EXPECT_EQ(names(work / "logs"), (std::vector<std::string>{"d.log", "notes.txt"}));
  EXPECT_TRUE(fs::exists(files.back()));
  EXPECT_FALSE(fs::exists(work / "c.log"));
  EXPECT_EQ(pruneLogs(work, 2500, files.back()), 0) << "already under the cap";
}

}  // namespace
}  // namespace corvane::player
