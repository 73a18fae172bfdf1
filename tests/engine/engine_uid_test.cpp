// The uid counter in "uid.bin".
// ctest-labels: threads

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Lays v out little-endian, with byte i holding bits 8i to 8i+7. For example, 1002 = 0x3EA becomes
// EA 03 followed by six zero bytes.
std::string le64(std::uint64_t v) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

// A folder without "uid.bin" starts at 1001 (0x3E9, stored as E9 03). After each call the file
// holds the uid just issued.
TEST(EngineUid, FreshFolderStartsAt1001) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_EQ(e.newUid(), 1001u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), std::string("\xE9\x03\0\0\0\0\0\0", 8));
  EXPECT_EQ(e.newUid(), 1002u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(1002));
}

// The counter lives in the file: after two uids from the first engine, a new engine on the same
// folder continues at 1003.
TEST(EngineUid, SurvivesARestart) {
  EngineSandbox box;
  {
    Engine e("engine", box.work, box.documents);
    e.newUid();
    e.newUid();
  }
  Engine again("engine", box.work, box.documents);
  EXPECT_EQ(again.newUid(), 1003u);
}

// The file is read as a little-endian number from at most its first eight bytes, and the next uid
// is that number plus one. Bytes 01 02 03 give 0x030201, so the next uid is 0x030202. An empty
// file gives 1. At or above kMaxUid, newUid returns 0 on every call, logs "No uid left" and leaves
// the file as it was, with no wrap to 0.
TEST(EngineUid, FileContents) {
  constexpr std::uint64_t kMax = Engine::kMaxUid;
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t next;   // 0: no uid left
    std::string after;    // the file afterwards
  };
  const Case cases[] = {
      {"empty file", "", 1, le64(1)},
      {"three bytes are the low-order bytes", std::string("\x01\x02\x03", 3), 0x030202, le64(0x030202)},
      {"eight bytes", le64(0x0012030405060708ull), 0x0012030405060709ull, le64(0x0012030405060709ull)},
      {"longer file reads its first eight bytes", le64(41) + "junk", 42, le64(42)},
      {"one below the largest uid", le64(kMax - 1), kMax, le64(kMax)},
      {"at the largest uid: none left", le64(kMax), 0, le64(kMax)},
      {"above the largest uid: no wrap, no step back", le64(kMax + 1), 0, le64(kMax + 1)},
      {"2^64 - 1: no wrap to 0", le64(~std::uint64_t{0}), 0, le64(~std::uint64_t{0})},
  };
  for (const Case& c : cases) {
    EngineSandbox box;
    EngineSandbox::writeFile(box.work / "uid.bin", c.bytes);
    Engine e("engine", box.work, box.documents);
    EXPECT_EQ(e.newUid(), c.next) << c.name;
    EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), c.after) << c.name;
    if (c.next == 0) {
      EXPECT_TRUE(box.logged("No uid left")) << c.name;
      EXPECT_EQ(e.newUid(), 0u) << c.name;
    }
  }
}

// The engine keeps its own count. A file rewritten lower (10 after 1005) gives 1006, not 11. A
// deleted file gives 1007, and the file is written again with that value.
TEST(EngineUid, NeverGoesBackwards) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  for (int i = 0; i < 5; ++i) e.newUid();  // 1005
  EngineSandbox::writeFile(box.work / "uid.bin", le64(10));
  EXPECT_EQ(e.newUid(), 1006u);
  std::filesystem::remove(box.work / "uid.bin");
  EXPECT_EQ(e.newUid(), 1007u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(1007));
}

// reserveUid raises the counter to the value and writes it to the file. A lower value changes
// nothing. A value above kMaxUid is refused with a log line, and the counter and file stay as they
// were. Reserving kMaxUid itself leaves no uid to issue.
TEST(EngineUid, ReserveRaisesTheCounter) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.reserveUid(5000);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(5000));
  EXPECT_EQ(e.newUid(), 5001u);
  e.reserveUid(10);  // lower: nothing changes
  EXPECT_EQ(e.newUid(), 5002u);
  // Above the largest uid: refused, the counter stays where it was.
  e.reserveUid(Engine::kMaxUid + 1);
  e.reserveUid(~std::uint64_t{0});
  EXPECT_TRUE(box.logged("Uid 18446744073709551615 not reserved"));
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(5002));
  EXPECT_EQ(e.newUid(), 5003u);
  // Up to the largest uid, then no further.
  e.reserveUid(Engine::kMaxUid);
  EXPECT_EQ(e.newUid(), 0u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(Engine::kMaxUid));
}

// 8 threads each take 200 uids from one engine at the same time.
TEST(EngineUid, UniqueAcrossThreads) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::vector<std::vector<std::uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&e, &got, t] {
      for (int i = 0; i < kCalls; ++i) got[t].push_back(e.newUid());
    });
  for (auto& t : threads) t.join();

  std::set<std::uint64_t> all;
  for (const auto& list : got) all.insert(list.begin(), list.end());
  // 1600 distinct values running from 1001 to 2600 means no uid was issued twice and none was
  // skipped. The file ends on the largest one.
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(*all.begin(), 1001u);
  EXPECT_EQ(*all.rbegin(), 1000u + kThreads * kCalls);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(*all.rbegin()));
}

}  // namespace
}  // namespace corvane
