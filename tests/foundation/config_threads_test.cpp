// ctest-labels: threads
#include "foundation/config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "foundation/config/comm.h"
#include "foundation/config/system.h"

namespace {

namespace fs = std::filesystem;
using corvane::json;

// A writer (an HTTP worker) changes and saves settings while readers (the
// network threads, the GL thread) read them.
TEST(ConfigThreadsTest, ReadersSeeWholeValuesWhileAWriterChangesThem) {
  // The process id keeps parallel runs apart. The folder is removed first so load starts from
  // defaults and writes them.
  const fs::path dir = fs::temp_directory_path() / ("corvane_config_threads_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  corvane::Config config(nullptr, "config");
  ASSERT_TRUE(config.load(dir));
  auto* comm = config.getComm();
  auto* system = config.getSystem();

  const std::string a = "127.0.0.1:8101";
  // b holds a newline, so a torn read would match none of a, b or the default "*:8100".
  const std::string b = "127.0.0.1:8102\n127.0.0.1:8103";
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // Even i writes a and odd i writes b; the last pass, i = 299, leaves b (checked below).
      EXPECT_TRUE(comm->setValues({{"tcp-listen", i % 2 == 0 ? a : b}}));
      EXPECT_TRUE(system->setValues({{"autosave.period", std::to_string(i)}}));
      // Saves at i = 0, 100 and 200, so the file's last osc-send is "200".
      if (i % 100 == 0) {
        EXPECT_TRUE(comm->setValue("!save", {{"osc-send", std::to_string(i)}}));
      }
    }
    done = true;
  });
  std::thread saver([&] {
    // Saves all five files at the same time as the writer changes values.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(config.save(dir));
  });
  int reads = 0;
  // Reads continue until the writer is done and at least ten reads were made; the counter cap ends
  // the loop after a million reads regardless.
  while (!done.load() || reads < 10) {
    const std::string v = comm->getString("tcp-listen", "");
    ASSERT_TRUE(v == a || v == b || v == "*:8100") << v;
    const json all = comm->getValues();
    ASSERT_TRUE(all.contains("url"));
    // Every period written is a decimal number text, so an empty read would mean a torn value.
    ASSERT_FALSE(system->getString("autosave.period", "").empty());
    if (++reads > 1000000) break;
  }
  writer.join();
  saver.join();
  EXPECT_EQ(comm->getString("tcp-listen", ""), b);
  EXPECT_EQ(comm->getString("osc-send", ""), "200");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
