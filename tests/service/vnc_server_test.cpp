// The VNC server of the service: its fixed argument vector from the
// configuration, and Debian's x11vnc started and stopped through wdog under
// Xvfb, listening on the loopback address only when there is no password
// file. (No PID namespace of its own here: Xvfb picks its display number by
// the lock files of the machine's other X servers, whose pids it must see.)

#include "service/vnc_server.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/config.h"
#include "platform/process/process_table.h"
#include "service/service.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/scratch_dir.h"
#include "support/xvfb.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::EngineSandbox;
using test::waitUntil;
using Strings = std::vector<std::string>;

// The second argument picks -rfbauth with the password file, or -localhost -nopw without one. All
// other arguments stay in a fixed order.
TEST(VncServer, ArgumentVectors) {
  VncServer::e_settings s;
  s.display = ":7";
  s.port = 5907;
  s.passwordFile = "/w/config/vnc.passwd";
  s.logFile = "/w/logs/x11vnc.log";
  std::string why;
  EXPECT_EQ(VncServer::argv(s, false, why),
            (Strings{"/usr/bin/x11vnc", "-display", ":7", "-rfbport", "5907", "-localhost", "-nopw", "-forever",
                     "-shared", "-o", "/w/logs/x11vnc.log"}));
  EXPECT_EQ(VncServer::argv(s, true, why),
            (Strings{"/usr/bin/x11vnc", "-display", ":7", "-rfbport", "5907", "-rfbauth", "/w/config/vnc.passwd",
                     "-forever", "-shared", "-o", "/w/logs/x11vnc.log"}));

  // A display or port that fails validation yields an empty vector plus a reason in why. Rejected
  // displays include empty, a bare colon, option-like text, spaces, a semicolon and a trailing
  // dot. Ports must lie between 1 and 65535.
  struct Case {
    const char* display;
    int port;
    bool valid;
  } cases[] = {
      {":0", 5900, true},         {":12.1", 1, true},       {"host-1.local_x:3", 65535, true},
      {"", 5900, false},          {":", 5900, false},       {"-rfbport", 5900, false},
      {"-x:1", 5900, false},      {":1 -shell", 5900, false}, {":1;id", 5900, false},
      {"a b:1", 5900, false},     {":1.", 5900, false},     {":0", 0, false},
      {":0", 65536, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    s.display = c.display;
    s.port = c.port;
    // Clearing why means a reason left by an earlier case cannot satisfy the check for this one.
    why.clear();
    EXPECT_EQ(VncServer::argv(s, false, why).empty(), !c.valid);
    EXPECT_EQ(why.empty(), c.valid) << why;
  }
}

// With a configuration, the display and port come from vnc-display and vnc-port. The password and
// log paths come from the work folder either way.
TEST(VncServer, SettingsFromTheConfiguration) {
  EngineSandbox box;
  EngineSandbox::writeFile(box.work / "config" / "config_comm.json",
                           R"({"values": {"vnc-display": ":5", "vnc-port": 5999}})");
  Config config(nullptr, "config");
  ASSERT_TRUE(config.load(box.work));
  const auto s = VncServer::settingsFrom(&config, box.work);
  EXPECT_EQ(s.display, ":5");
  EXPECT_EQ(s.port, 5999);
  EXPECT_EQ(s.passwordFile, box.work / "config" / "vnc.passwd");
  EXPECT_EQ(s.logFile, box.work / "logs" / "x11vnc.log");

  // DISPLAY is unset again at once, so the third call, and later tests, see the ":0" fallback.
  setenv("DISPLAY", ":42", 1);
  const auto d = VncServer::settingsFrom(nullptr, box.work);
  unsetenv("DISPLAY");
  EXPECT_EQ(d.display, ":42");
  EXPECT_EQ(d.port, VncServer::kDefaultPort);
  EXPECT_EQ(VncServer::settingsFrom(nullptr, box.work).display, ":0");
}

// The TCP listeners on that port: "address" texts of /proc/net/tcp and tcp6.
Strings listeners(int port) {
  // Each row reads slot, local "ADDR:PORT" in hex, remote, then state. Only listening rows whose
  // hex port equals `port` are kept, and they return the address part. For example, port 5900
  // appears as 170C.
  Strings out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(test::readFileBytes(table));
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string slot, local, remote, state;
      words >> slot >> local >> remote >> state;
      const size_t colon = local.rfind(':');
      // State 0A is LISTEN; other rows and malformed addresses are skipped.
      if (state != "0A" || colon == std::string::npos) continue;  // LISTEN only
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) out.push_back(local.substr(0, colon));
    }
  }
  return out;
}

bool loopback(const std::string& hex) {
  return hex == "0100007F" || hex == "00000000000000000000000001000000";
}

TEST(VncServer, X11vncUnderXvfbListensOnLoopbackAndStops) {
  // Skipped rather than failed when the program is absent. Xvfb supplies the display that x11vnc
  // attaches to.
  if (!VncServer::exists(VncServer::kProgram)) GTEST_SKIP() << "x11vnc is not installed";
  test::HangGuard guard("x11vnc", std::chrono::seconds(120));
  std::string error;
  auto x = test::Xvfb::start(error);
  ASSERT_TRUE(x) << error;

  EngineSandbox box;
  const int servicePort = test::freePort();
  const int vncPort = test::freePort();
  // The configured url is one below servicePort, and the wdog requests below go to servicePort
  // itself.
  EngineSandbox::writeFile(box.work / "config" / "config_comm.json",
                           fmt::format(R"({{"values": {{"url": "127.0.0.1:{}", "vnc-display": "{}", "vnc-port": {}}}}})",
                                       servicePort - 1, x->display(), vncPort));
  Service service("service", box.work);
  ASSERT_TRUE(service.start());
  auto wdog = [&](const char* command) {
    return test::runTool({test::kCurl, "-s", "--max-time", "30", "-X", "POST", "-H", "Content-Type: application/json",
                          "--data-binary", fmt::format(R"({{"command":"{}"}})", command),
                          fmt::format("http://127.0.0.1:{}/wdog", servicePort)})
        .out;
  };
  EXPECT_EQ(service.getStatus()["status_vnc"], "offline");

  ASSERT_EQ(wdog("vnc:start"), R"({"response":"OK"})");
  // On timeout, x11vnc's own log is printed to show why it never listened.
  ASSERT_TRUE(waitUntil([&] { return !listeners(vncPort).empty(); }, std::chrono::seconds(60)))
      << test::readFileBytes(box.work / "logs" / "x11vnc.log");
  // The sandbox writes no vnc.passwd, so -localhost applies and every listener must be a loopback
  // address.
  for (const std::string& address : listeners(vncPort)) EXPECT_TRUE(loopback(address)) << address;
  EXPECT_EQ(service.getStatus()["status_vnc"], "online");

  const auto servers = platform::process::ownProcesses("x11vnc");
  ASSERT_EQ(servers.size(), 1u);
  std::string why;
  // Built with the no-password variant to match how the service started it.
  const Strings expected = VncServer::argv(service.vncSettings(), false, why);
  const std::string raw = test::readFileBytes("/proc/" + std::to_string(servers[0].pid) + "/cmdline");
  Strings argv;
  // /proc cmdline holds NUL-terminated arguments. "a\0b\0" splits into "a" and "b", and the final
  // NUL adds no empty element because b then reaches the end.
  for (size_t b = 0; b < raw.size();) {
    const size_t e = raw.find('\0', b);
    argv.push_back(raw.substr(b, e - b));
    b = e == std::string::npos ? raw.size() : e + 1;
  }
  EXPECT_EQ(argv, expected);

  ASSERT_EQ(wdog("vnc:stop"), R"({"response":"OK"})");
  // The stop is checked at three levels: no x11vnc process, no listener on the port, and the
  // status back to offline.
  EXPECT_TRUE(waitUntil([&] { return platform::process::ownProcesses("x11vnc").empty(); }));
  EXPECT_TRUE(waitUntil([&] { return listeners(vncPort).empty(); }));
  EXPECT_EQ(service.getStatus()["status_vnc"], "offline");
}

}  // namespace
}  // namespace corvane
