// The corvane2-service program itself, from a run folder of its own with a
// stand-in player beside it: one instance per user, the arguments, the log
// with its header, the automatic start, and the quit that stops the player.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "service/service_fixture.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"
#include "support/scratch_dir.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using test::FakePlayers;
using test::HangGuard;
using test::readFileBytes;
using test::waitUntil;
using test::writeFileBytes;
using Strings = std::vector<std::string>;

// The service copied next to the stand-in player, a home with the work
// folder and a runtime folder, and a free loopback port for the service.
class ServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(CORVANE_SERVICE_PROGRAM, program());
    fs::create_directories(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    fs::create_directories(work() / "config");
    servicePort = test::freePort();
    writeFileBytes(work() / "config" / "config_comm.json",
                   fmt::format(R"({{"values": {{"url": "127.0.0.1:{}"}}}})", servicePort - 1));
    setenv("HOME", (fake.dir() / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("DISPLAY");
  }
  void TearDown() override {
    for (pid_t pid : started_)
      if (!FakePlayers::gone(pid)) {
        ::kill(pid, SIGKILL);
        pp::ExitStatus st;
        pp::waitExit(pid, st);
      }
  }

  fs::path program() const { return fake.dir() / "corvane2-service"; }
  fs::path runtime() const { return fake.dir() / "runtime"; }
  fs::path work() const { return fake.dir() / "home" / "Documents" / "Corvane2"; }
  fs::path log() const { return work() / "corvane2-service.log"; }

  // Starts the service; its stderr goes to errFile.
  pid_t start(const Strings& args, const fs::path& errFile) {
    Strings argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$ERRFILE\"", program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    setenv("ERRFILE", errFile.c_str(), 1);
    pp::SpawnOptions options;
    options.workDir = fake.dir();
    const auto r = pp::spawn(argv, options);
    if (r.ok()) started_.push_back(r.pid);
    return r.pid;
  }
  bool serving() const {
    return test::runTool({test::kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                          fmt::format("http://127.0.0.1:{}/net/info", servicePort)})
               .out == "200";
  }
  bool ends(pid_t pid, pp::ExitStatus& st) {
    const bool done = pp::waitExit(pid, st);
    if (done) std::erase(started_, pid);
    return done;
  }

  FakePlayers fake{"service-program"};
  int servicePort = 0;

 private:
  std::vector<pid_t> started_;
};

TEST_F(ServiceProgram, TwoStartedAtOnceLeaveOne) {
  HangGuard guard("two services", std::chrono::seconds(60));
  const pid_t a = start({}, fake.dir() / "a.err");
  const pid_t b = start({}, fake.dir() / "b.err");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  // One of them ends at once with 0 and says why; the other serves.
  pid_t ended = -1;
  pp::ExitStatus st;
  ASSERT_TRUE(waitUntil([&] {
    for (pid_t p : {a, b})
      if (pp::pollExit(p, st)) {
        ended = p;
        return true;
      }
    return false;
  }));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(readFileBytes(fake.dir() / (ended == a ? "a.err" : "b.err")),
            "Corvane2 Service: Corvane2 Service is already running.\n");
  const pid_t kept = ended == a ? b : a;
  ASSERT_TRUE(waitUntil([&] { return serving(); }));
  EXPECT_FALSE(FakePlayers::gone(kept));

  // The log of the one that runs, with its header.
  const std::string text = readFileBytes(log());
  const std::string rule(71, '-');
  const std::regex header(fmt::format(
      "^ *[0-9.]+ {0}\r\n *[0-9.]+ Corvane2 Service\r\n"
      " *[0-9.]+ Start          : [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}T[0-9]{{2}}:[0-9]{{2}}[+-][0-9]{{4}}\r\n"
      " *[0-9.]+ Work Path      : {1}\r\n *[0-9.]+ Version        : {2}\r\n *[0-9.]+ {0}\r\n",
      rule, work().string(), CORVANE_VERSION));
  EXPECT_TRUE(std::regex_search(text, header)) << text;
  EXPECT_NE(text.find("[BEGIN] start_comm()"), std::string::npos);
  // The configuration files were written with their defaults.
  for (const char* f : {"config_video.json", "config_audio.json", "config_startup.json", "config_system.json"})
    EXPECT_TRUE(fs::exists(work() / "config" / f)) << f;

  // A third one later meets the same rule.
  const pid_t c = start({}, fake.dir() / "c.err");
  ASSERT_TRUE(ends(c, st));
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(readFileBytes(fake.dir() / "c.err"), "Corvane2 Service: Corvane2 Service is already running.\n");
}

TEST_F(ServiceProgram, WaitsQuitsOnSigtermAndStopsThePlayer) {
  HangGuard guard("service quit", std::chrono::seconds(60));
  const pid_t player = fake.launch();
  ASSERT_GT(player, 0);
  const auto t0 = std::chrono::steady_clock::now();
  // "-w" waits at once; a last "-w" without a number ends the scan.
  const pid_t s = start({"-log", "-UI", "-W", "300", "stray", "-w"}, fake.dir() / "s.err");
  ASSERT_GT(s, 0);
  ASSERT_TRUE(waitUntil([&] { return readFileBytes(log()).find("Corvane2 Service") != std::string::npos; }));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  ASSERT_TRUE(waitUntil([&] { return serving(); }));
  // A player was running: the automatic start left it alone.
  EXPECT_EQ(fake.starts().size(), 1u);

  ASSERT_EQ(::kill(s, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(ends(s, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(waitUntil([&] { return FakePlayers::gone(player); }));
  EXPECT_EQ(fake.terms(), std::vector<pid_t>{player});

  const std::string text = readFileBytes(log());
  const size_t quit = text.find(" - QUIT -----");
  const size_t stop = text.find("[BEGIN] stop_comm()");
  const size_t pid = text.find(fmt::format("corvane2 pid={:x}", player));
  ASSERT_NE(quit, std::string::npos) << text;
  ASSERT_NE(stop, std::string::npos) << text;
  ASSERT_NE(pid, std::string::npos) << text;
  EXPECT_LT(quit, stop);
  EXPECT_LT(stop, pid);
  const std::regex tail(" *[0-9.]+ \r\n *[0-9.]+ -{25}\\[ END \\]-{39}\r\n$");
  EXPECT_TRUE(std::regex_search(text, tail)) << text;
}

TEST_F(ServiceProgram, ShowModeStartsThePlayer) {
  HangGuard guard("service autostart", std::chrono::seconds(60));
  writeFileBytes(work() / "config" / "config_startup.json", R"({"values": {"show-mode": true}})");
  const pid_t s = start({}, fake.dir() / "s.err");
  ASSERT_GT(s, 0);
  ASSERT_TRUE(fake.waitStarts(1));
  EXPECT_EQ(fake.starts()[0].args, Strings{});
  ASSERT_TRUE(waitUntil([&] { return serving(); }));
  ASSERT_EQ(::kill(s, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(ends(s, st));
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(fake.waitAlive(0));
}

}  // namespace
}  // namespace corvane
