// The real player, started headless from a run folder with a home of its
// own: work folder, log, service start, second instance, SIGTERM.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using test::readFileBytes;
using test::waitUntil;

// The first "corvane2_*.log" of the work folder, empty when there is none.
fs::path playerLog(const fs::path& work) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("corvane2_") && name.ends_with(".log")) return e.path();
  }
  return {};
}

bool hasMarker(const fs::path& work) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work, ec))
    if (e.path().filename().string().starts_with("corvane2_end_ok_")) return true;
  return false;
}

// Start lines of the placeholder service; its log may have been moved into
// "logs" by a player start.
std::vector<int> servicePids(const fs::path& work) {
  std::vector<int> pids;
  for (const fs::path& p : {work / "corvane2-service.log", work / "logs" / "corvane2-service.log"}) {
    const std::string text = readFileBytes(p);
    static const std::regex line("started, pid ([0-9]+)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
      pids.push_back(std::stoi((*it)[1]));
  }
  return pids;
}

// Ended: gone, or a zombie that its new parent has not reaped yet.
bool processGone(int pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string stat = readFileBytes(fmt::format("/proc/{}/stat", pid));
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// The argv of a running process.
std::vector<std::string> cmdlineOf(pid_t pid) {
  const std::string raw = readFileBytes(fmt::format("/proc/{}/cmdline", pid));
  std::vector<std::string> argv;
  for (std::size_t begin = 0; begin < raw.size();) {
    std::size_t end = raw.find('\0', begin);
    if (end == std::string::npos) end = raw.size();
    argv.push_back(raw.substr(begin, end - begin));
    begin = end + 1;
  }
  return argv;
}

// Live processes whose argv[0] is the program, other than `known`.
std::vector<pid_t> playersOf(const fs::path& program, const std::vector<pid_t>& known) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0 || std::find(known.begin(), known.end(), pid) != known.end()) continue;
    const std::vector<std::string> argv = cmdlineOf(pid);
    if (!argv.empty() && argv[0] == program.string() && !processGone(pid)) found.push_back(pid);
  }
  return found;
}

class PlayerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
    ASSERT_TRUE(fs::exists(built / "corvane2")) << "run folder not laid out";
    run = home.path() / "run";
    fs::copy(built, run, fs::copy_options::recursive);
    test::writeFileBytes(run / "deploy" / "e2e-deployed.txt", "from deploy");
    work = home.path() / "Documents" / "Corvane2";
    fs::create_directories(work / "config");
    // Listeners on loopback ports of our own.
    httpPort = test::freePort();
    test::writeFileBytes(work / "config" / "config_comm.json",
                         fmt::format(R"({{"values": {{"url": "127.0.0.1:{}", "tcp-listen": "127.0.0.1:{}",
                                     "osc-listen": "127.0.0.1:{}"}}}})",
                                     httpPort, test::freePort(), test::freePort("127.0.0.1", true)));
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (pid_t pid : started)
      if (pid > 0 && !processGone(pid)) {
        ::kill(pid, SIGKILL);
        pp::ExitStatus st;
        pp::waitExit(pid, st);
      }
    for (int pid : servicePids(work))
      if (pid > 0 && !processGone(pid)) ::kill(pid, SIGTERM);
  }

  pid_t startPlayer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{(run / "corvane2").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pp::SpawnOptions options;
    options.workDir = run;
    const pp::SpawnResult r = pp::spawn(argv, options);
    if (r.ok()) started.push_back(r.pid);
    return r.pid;
  }

  test::ScratchDir home{"player-e2e"};
  fs::path run;
  fs::path work;
  int httpPort = 0;
  std::vector<pid_t> started;
};

TEST_F(PlayerE2E, StartsSecondInstanceEndsAndSigtermEndsCleanly) {
  test::HangGuard guard("player e2e", std::chrono::seconds(120));
  const pid_t player = startPlayer();
  ASSERT_GT(player, 0);

  // The loop runs: start-up processing happens after 30 turns with the GL thread up.
  ASSERT_TRUE(waitUntil([&] { return readFileBytes(playerLog(work)).find("[END  ] processStartup()") != std::string::npos; },
                        std::chrono::seconds(60)))
      << readFileBytes(playerLog(work));
  const std::string log = readFileBytes(playerLog(work));
  EXPECT_NE(log.find(" -----------------------------------------------------------------------\r\n"), std::string::npos);
  EXPECT_NE(log.find(" Corvane\r\n"), std::string::npos);
  EXPECT_NE(log.find("Start          : "), std::string::npos);
  EXPECT_NE(log.find(fmt::format("Current Path   : {}", run.string())), std::string::npos);
  EXPECT_NE(log.find(fmt::format("Work Path      : {}", work.string())), std::string::npos);
  EXPECT_NE(log.find("Version        : "), std::string::npos);
  EXPECT_NE(log.find("Loading last project"), std::string::npos);

  for (const char* f : {"config_video.json", "config_audio.json", "config_startup.json", "config_comm.json",
                        "config_system.json"})
    EXPECT_TRUE(fs::exists(work / "config" / f)) << f;
  EXPECT_TRUE(fs::exists(work / "uid.bin"));
  EXPECT_TRUE(fs::is_directory(work / "logs"));
  EXPECT_EQ(readFileBytes(work / "e2e-deployed.txt"), "from deploy");
  ASSERT_TRUE(waitUntil([&] { return !servicePids(work).empty(); }));

  // A second player while the first keeps running: ten checks, then exit 0.
  const pid_t second = startPlayer();
  ASSERT_GT(second, 0);
  pp::ExitStatus st2;
  ASSERT_TRUE(pp::waitExit(second, st2));
  EXPECT_TRUE(st2.exited);
  EXPECT_EQ(st2.code, 0);
  EXPECT_EQ(servicePids(work).size(), 1u) << "the service is started once";
  EXPECT_FALSE(processGone(player));

  ASSERT_EQ(::kill(player, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(player, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(hasMarker(work));
  EXPECT_NE(readFileBytes(work / "last_project.json").find("\"path\": \"\""), std::string::npos)
      << readFileBytes(work / "last_project.json");
  const std::string end = readFileBytes(playerLog(work));
  EXPECT_NE(end.find("-------------------------[ END ]  ----"), std::string::npos);

  for (int pid : servicePids(work)) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }));
  }
}


// The web API's empty restart: the old player ends with 0 and a new one,
// started with "-w 5000 -fresh", serves on the same port.
TEST_F(PlayerE2E, WebRestartComesBackFresh) {
  test::HangGuard guard("player restart e2e", std::chrono::seconds(180));
  const pid_t player = startPlayer();
  ASSERT_GT(player, 0);
  const std::string info = fmt::format("http://127.0.0.1:{}/cmd?req=info", httpPort);
  const auto serving = [&] {
    const test::ToolResult r = test::runTool({test::kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                              "5", info});
    if (r.out == "200") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return false;
  };
  ASSERT_TRUE(waitUntil(serving, std::chrono::seconds(60))) << readFileBytes(playerLog(work));
  // A restart asked for before create() ends is overwritten by its running flag.
  ASSERT_TRUE(waitUntil([&] { return readFileBytes(playerLog(work)).find("[END  ] processStartup()") != std::string::npos; },
                        std::chrono::seconds(60)));

  const test::ToolResult posted = test::runTool(
      {test::kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-H",
       "Content-Type: application/json", "--data-binary",
       R"({"req": "restart-corvane", "empty": true})", fmt::format("http://127.0.0.1:{}/cmd", httpPort)});
  ASSERT_EQ(posted.out, "200");
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(player, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(hasMarker(work));

  const fs::path program = run / "corvane2";
  std::vector<pid_t> next;
  ASSERT_TRUE(waitUntil([&] { return !(next = playersOf(program, {player})).empty(); }));
  ASSERT_EQ(next.size(), 1u);
  started.push_back(next[0]);
  EXPECT_NE(next[0], player);
  EXPECT_EQ(cmdlineOf(next[0]), (std::vector<std::string>{program.string(), "-w", "5000", "-fresh"}));
  ASSERT_TRUE(waitUntil(serving, std::chrono::seconds(60)));

  ASSERT_EQ(::kill(next[0], SIGTERM), 0);
  EXPECT_TRUE(waitUntil([&] { return processGone(next[0]); }, std::chrono::seconds(60)));
  for (int pid : servicePids(work)) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }));
  }
}

}  // namespace
}  // namespace corvane
