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

std::string le64(std::uint64_t v) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

TEST(EngineUid, FreshFolderStartsAt1001) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_EQ(e.newUid(), 1001u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), std::string("\xE9\x03\0\0\0\0\0\0", 8));
  EXPECT_EQ(e.newUid(), 1002u);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(1002));
}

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

TEST(EngineUid, FileContents) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint64_t next;
  };
  const Case cases[] = {
      {"empty file", "", 1},
      {"three bytes are the low-order bytes", std::string("\x01\x02\x03", 3), 0x030202},
      {"eight bytes", le64(0x0102030405060708ull), 0x0102030405060709ull},
      {"longer file reads its first eight bytes", le64(41) + "junk", 42},
  };
  for (const Case& c : cases) {
    EngineSandbox box;
    EngineSandbox::writeFile(box.work / "uid.bin", c.bytes);
    Engine e("engine", box.work, box.documents);
    EXPECT_EQ(e.newUid(), c.next) << c.name;
    EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(c.next)) << c.name;
  }
}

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

TEST(EngineUid, ReserveRaisesTheCounter) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.reserveUid(5000);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(5000));
  EXPECT_EQ(e.newUid(), 5001u);
  e.reserveUid(10);  // lower: nothing changes
  EXPECT_EQ(e.newUid(), 5002u);
}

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
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(*all.begin(), 1001u);
  EXPECT_EQ(*all.rbegin(), 1000u + kThreads * kCalls);
  EXPECT_EQ(EngineSandbox::readFile(box.work / "uid.bin"), le64(*all.rbegin()));
}

}  // namespace
}  // namespace corvane
