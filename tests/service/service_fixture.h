#pragma once

// The service's test doubles: the stand-in player (a real program copied
// as "corvane2" into a folder of its own, which notes its starts and its
// ends in fake_player.log there) and the bits every service test reads.
//
//   test::FakePlayers fake("control");
//   PlayerControl control;
//   control.configure(fake.settings());
//   control.start();
//   fake.waitStarts(1);          // fake.starts()[0].args == {"-w", "500"}

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/spawn.h"
#include "service/player_control.h"
#include "support/hang_guard.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

namespace corvane::test {

class FakePlayers {
 public:
  struct e_start {
    pid_t pid = 0;
    std::vector<std::string> args;
  };

  explicit FakePlayers(const std::string& tag) : dir_(tag) {
    std::filesystem::copy_file(CORVANE_FAKE_PLAYER, program(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
  }
  // Every stand-in still alive is killed: one that ignores SIGTERM would
  // otherwise outlive the test by two minutes.
  ~FakePlayers() {
    for (pid_t pid : alive()) ::kill(pid, SIGKILL);
    waitUntil([this] { return alive().empty(); }, std::chrono::seconds(10));
  }
  FakePlayers(const FakePlayers&) = delete;
  FakePlayers& operator=(const FakePlayers&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path program() const { return dir_.path() / "corvane2"; }

  // Quick settings: a restart gives up after `checks` checks `pauseMs` apart.
  PlayerControl::e_settings settings(int checks = 5, int pauseMs = 100) const {
    PlayerControl::e_settings s;
    s.program = program();
    s.workDir = dir();
    s.restartChecks = checks;
    s.checkPause = std::chrono::milliseconds(pauseMs);
    return s;
  }

  void ignoreTerm(bool on) const {
    const auto mode = dir() / "fake_player.mode";
    if (on) {
      writeFileBytes(mode, "ignore-term\n");
    } else {
      std::error_code ec;
      std::filesystem::remove(mode, ec);
    }
  }

  // A player that runs already, started by the test (reaped when it ends).
  pid_t launch(const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv{program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::process::SpawnOptions options;
    options.workDir = dir();
    options.detached = true;
    const auto r = platform::process::spawn(argv, options);
    return r.ok() && waitUntil([&] { return started(r.pid); }) ? r.pid : -1;
  }

  std::vector<e_start> starts() const {
    std::vector<e_start> out;
    for (const auto& words : lines())
      if (words.size() >= 2 && words[0] == "start") out.push_back({std::atoi(words[1].c_str()), {words.begin() + 2, words.end()}});
    return out;
  }
  std::vector<pid_t> terms() const {
    std::vector<pid_t> out;
    for (const auto& words : lines())
      if (words.size() == 2 && words[0] == "term") out.push_back(std::atoi(words[1].c_str()));
    return out;
  }
  bool started(pid_t pid) const {
    for (const auto& s : starts())
      if (s.pid == pid) return true;
    return false;
  }
  bool waitStarts(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
    return waitUntil([&] { return starts().size() >= n; }, limit);
  }
  // Started stand-ins that still run (not ended, not a zombie).
  std::vector<pid_t> alive() const {
    std::vector<pid_t> out;
    for (const auto& s : starts())
      if (!gone(s.pid)) out.push_back(s.pid);
    return out;
  }
  bool waitAlive(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const {
    return waitUntil([&] { return alive().size() == n; }, limit);
  }

  static bool gone(pid_t pid) { return PlayerRun::processGone(pid); }

 private:
  std::vector<std::vector<std::string>> lines() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readFileBytes(dir() / "fake_player.log"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string word; words >> word;) w.push_back(word);
      if (!w.empty()) out.push_back(std::move(w));
    }
    return out;
  }

  ScratchDir dir_;
};

}  // namespace corvane::test
