// How fast the service's status channel follows the player: a
// python3-websockets client on "info" notes each push; a stand-in player is
// started and ended in turn, and the time from each start (end) to the first
// push saying "online" ("offline") is printed as median and maximum, with
// its ratio to the 50 ms push period. Beside it, the cost of one status
// (two scans of /proc) against a bare listing of /proc, side by side in
// the same run. Runs in a PID namespace of its own when it can (then /proc
// holds only its own processes); "--machine" keeps the machine's.

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#define CORVANE_FAKE_PLAYER CORVANE_BINARY_DIR "/tests/corvane_fake_player"
#include "service/service.h"
#include "service/service_fixture.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"

namespace {

bool machineWide(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--machine") == 0) return true;
  return false;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr const char* kClient = R"(
import asyncio, sys, time, websockets
async def main(uri, seconds):
    async with websockets.connect(uri) as ws:
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            msg = await asyncio.wait_for(ws.recv(), timeout=5)
            print("t=%.6f %s" % (time.monotonic(), msg), flush=True)
    print("done", flush=True)
asyncio.run(main(sys.argv[1], float(sys.argv[2])))
)";

size_t bareListing() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] >= '0' && e->d_name[0] <= '9';
    ::closedir(d);
  }
  return n;
}

void summary(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-18s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-18s n=%zu  median %.1f ms  max %.1f ms  median/period %.2f\n", what, ms.size(), ms[ms.size() / 2],
              ms.back(), ms[ms.size() / 2] / 50.0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  if (!machineWide(argc, argv)) test::enterOwnPidNamespace();
  std::printf("PID namespace of its own: %s, processes in /proc: %zu\n", test::inOwnPidNamespace() ? "yes" : "no",
              bareListing());

  test::EngineSandbox box;
  test::FakePlayers fake("status-bench");
  const int port = test::freePort();
  test::EngineSandbox::writeFile(box.work / "config" / "config_comm.json",
                                 fmt::format(R"({{"values": {{"url": "127.0.0.1:{}"}}}})", port - 1));
  Service service("service", box.work);
  service.control.configure(fake.settings());
  service.start();

  // The cost of one status against a bare listing, side by side.
  constexpr int kCalls = 200;
  double t0 = now();
  for (int i = 0; i < kCalls; ++i) (void)service.getStatus();
  const double status = (now() - t0) / kCalls * 1e3;
  t0 = now();
  for (int i = 0; i < kCalls; ++i) (void)bareListing();
  const double listing = (now() - t0) / kCalls * 1e3;
  std::printf("one status %.3f ms, bare /proc listing %.3f ms, ratio %.1f\n", status, listing, status / listing);

  constexpr int kRounds = 12;
  test::ToolProcess client;
  if (!client.start({test::kPython, "-c", kClient, fmt::format("ws://127.0.0.1:{}/info", port),
                     std::to_string(kRounds * 0.7 + 1.0)}) ||
      !client.waitFor("status_service", 20000)) {
    std::printf("no status client\n");
    return 1;
  }
  std::vector<double> launched, ended;
  for (int i = 0; i < kRounds; ++i) {
    launched.push_back(now());
    const pid_t pid = fake.launch();
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    ended.push_back(now());
    ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
  }
  client.waitFor("done", 30000);
  std::istringstream in(client.stop());

  struct e_msg {
    double t;
    bool online;
  };
  std::vector<e_msg> msgs;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("t=")) continue;
    const size_t space = line.find(' ');
    const auto status = nlohmann::json::parse(line.substr(space + 1));
    msgs.push_back({std::stod(line.substr(2, space - 2)), status["status_corvane"] == "online"});
  }
  auto flips = [&](const std::vector<double>& at, bool to) {
    std::vector<double> out;
    for (double t : at)
      for (const e_msg& m : msgs)
        if (m.t >= t && m.online == to) {
          out.push_back((m.t - t) * 1e3);
          break;
        }
    return out;
  };
  summary("start -> online", flips(launched, true));
  summary("end -> offline", flips(ended, false));
  service.shutdown();
  return 0;
}
