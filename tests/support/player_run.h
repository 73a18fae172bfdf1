#pragma once

// The real `corvane2` player for end-to-end tests: a temporary HOME with
// its Documents/Corvane2 work folder and its runtime folder
// (XDG_RUNTIME_DIR), a copy of the build's run folder as the current
// folder, and the three listeners on loopback ports of their own. Processes are ended only by the pids this fixture started or found
// running from its own run folder (a restarted player).
//
//   test::PlayerRun p("cmd-close", fs::path(CORVANE_BINARY_DIR) / "run");
//   pid_t pid = p.start();
//   p.waitServing();            // cmd?req=info answers
//   ... curl http://127.0.0.1:<p.httpPort>/cmd ...

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace corvane::test {

class PlayerRun {
 public:
  // builtRun: the run folder the build lays out (copied, not used).
  PlayerRun(const std::string& tag, const std::filesystem::path& builtRun);
  ~PlayerRun();
  PlayerRun(const PlayerRun&) = delete;
  PlayerRun& operator=(const PlayerRun&) = delete;

  // Starts run/corvane2 with the extra arguments; the pid, -1 on failure.
  pid_t start(const std::vector<std::string>& extra = {});
  // True once a GET of cmd?req=info on the HTTP port answers 200.
  bool waitServing(std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // True once the newest log holds the end of the start-up processing,
  // which makes (or loads) the project: edits before it have no project,
  // or go with the one it replaces.
  bool waitStartedUp(std::chrono::seconds limit = std::chrono::seconds(120)) const;
  // Status code and body of a curl request to the player's HTTP port.
  struct e_reply {
    int status = 0;
    std::string body;
  };
  // curl waits at most maxSeconds.
  e_reply get(const std::string& target, int maxSeconds = 10) const;
  e_reply post(const std::string& target, const std::string& body, int maxSeconds = 10) const;

  // The services running from this run folder.
  std::vector<pid_t> servicePids() const;
  // Players running from this run folder other than those in `known`.
  std::vector<pid_t> otherPlayers(const std::vector<pid_t>& known) const;
  // Processes started as that program (argv[0]), other than those in `known`.
  static std::vector<pid_t> running(const std::filesystem::path& program, const std::vector<pid_t>& known);
  // The argv of a running process ("" items dropped at the end).
  static std::vector<std::string> cmdline(pid_t pid);
  // Ended: gone, or a zombie nobody reaped yet.
  static bool processGone(pid_t pid);

  // The newest "corvane2_*.log": the last by name (which holds the start
  // time) in the work folder, else in logs/; "" when there is none.
  std::string newestLog() const;
  // Every player log, in name order, joined.
  std::string allLogs() const;
  bool hasMarker() const;

  // Rewrites config/config_comm.json with the loopback listeners and these
  // further members, e.g. R"("osc-send": "127.0.0.1:9000")".
  void writeComm(const std::string& extraMembers = "") const;

  ScratchDir home;
  std::filesystem::path run;
  std::filesystem::path work;
  int httpPort = 0;
  int tcpPort = 0;
  int oscPort = 0;  // UDP

 private:
  std::vector<pid_t> started_;
};

}  // namespace corvane::test
