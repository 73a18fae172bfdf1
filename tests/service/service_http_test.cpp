// The service's HTTP API with real clients (curl, python3-websockets) and a
// stand-in player: net/info, wdog, the status channel, static files and
// the Origin gate.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/http/server.h"
#include "service/net_info.h"
#include "service/service.h"
#include "service/service_fixture.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

using nlohmann::json;
using test::EngineSandbox;
using test::FakePlayers;
using test::HangGuard;
using test::kCurl;
using test::kPython;
using test::runTool;
using test::waitUntil;
using Strings = std::vector<std::string>;

TEST(NetInfo, Table) {
  const Strings hosts{"10.0.0.5", "192.168.1.7"};
  struct Case {
    const char* name;
    const char* url;
    Strings hosts;
    Strings corvane;
    Strings service;
  } cases[] = {
      {"star", "*:8123", hosts,
       {"localhost:8123", "10.0.0.5:8123", "192.168.1.7:8123"},
       {"localhost:8124", "10.0.0.5:8124", "192.168.1.7:8124"}},
      {"named host, then star", "H:9000\n*:8123", hosts,
       {"localhost:9000", "H:9000", "localhost:8123", "10.0.0.5:8123", "192.168.1.7:8123"},
       {"localhost:9001", "H:9001", "localhost:8124", "10.0.0.5:8124", "192.168.1.7:8124"}},
      {"empty", "", hosts, {"localhost:80"}, {"localhost:81"}},
      {"empty lines only", "\n\n", hosts, {"localhost:80"}, {"localhost:81"}},
      {"star without host addresses", "*:8123", {}, {"localhost:8123"}, {"localhost:8124"}},
      {"no port", "box", hosts, {"localhost:0", "box:0"}, {"localhost:1", "box:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json info = netInfo(c.url, c.hosts);
    // The "config" key is null in every case.
    EXPECT_EQ(info, (json{{"config", nullptr}, {"corvane", c.corvane}, {"service", c.service}}));
    // Compact, keys in sorted order.
    EXPECT_TRUE(info.dump().starts_with(R"({"config":null,"corvane":[)")) << info.dump();
  }
}

// A running service in a sandbox: the player's port P (nothing listens
// there) and the service's P + 1.
class ServiceHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service takes the free port and the player's port is the one below it, which is written
    // into config_comm.json.
    servicePort = test::freePort();
    playerPort = servicePort - 1;
    EngineSandbox::writeFile(box.work / "config" / "config_comm.json",
                             fmt::format(R"({{"values": {{"url": "127.0.0.1:{}"}}}})", playerPort));
    // The page that a request for the root path should return.
    EngineSandbox::writeFile(box.run / "html" / "corvane_service" / "index.html", "<h1>service</h1>");
    service = std::make_unique<Service>("service", box.work);
    service->control.configure(fake.settings());
    // Points at a path that does not exist, so the vnc commands run with no VNC server.
    service->vncProgram = box.root / "no-vnc-here";
    ASSERT_TRUE(service->start());
  }
  void TearDown() override { service.reset(); }

  std::string base() const { return fmt::format("http://127.0.0.1:{}/", servicePort); }

  struct e_reply {
    int status = 0;
    std::string body;
  };
  // curl's -w appends a newline and the status code after the body, so the last newline splits
  // them: "{...}\n200" gives body "{...}" and status 200. Output without a newline leaves status 0
  // and an empty body.
  e_reply request(const Strings& extra, const std::string& path) const {
    Strings argv{kCurl, "-s", "--max-time", "30", "-w", "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(base() + path);
    const auto r = runTool(argv, {}, 40000);
    e_reply reply;
    const size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return reply;
    reply.body = r.out.substr(0, nl);
    reply.status = std::atoi(r.out.c_str() + nl + 1);
    return reply;
  }
  // Posts the body as JSON to wdog, with each extra header passed as its own -H pair.
  e_reply wdog(const std::string& body, const Strings& headers = {}) const {
    Strings extra{"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body};
    for (const auto& h : headers) extra.insert(extra.end(), {"-H", h});
    return request(extra, "wdog");
  }

  EngineSandbox box;
  FakePlayers fake{"service-http"};
  std::unique_ptr<Service> service;
  int servicePort = 0;
  int playerPort = 0;
};

TEST_F(ServiceHttp, TreeAddressesAndNetInfo) {
  EXPECT_NE(service->findByPath("config"), nullptr);
  EXPECT_NE(service->findByPath("comm.eth-instance"), nullptr);
  const auto* server = service->findByPath<eth::http::Server>("comm.http-server");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->serverName(), "cor-service-server");
  EXPECT_EQ(service->playerUiAddress, fmt::format("http://localhost:{}", playerPort));
  EXPECT_EQ(service->serviceUiAddress, fmt::format("http://localhost:{}", servicePort));
  EXPECT_EQ(service->running.load(), 1);

  // The body is compact JSON listing the player and service ports under both localhost and
  // 127.0.0.1.
  const auto info = request({}, "net/info");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body, fmt::format(R"({{"config":null,"corvane":["localhost:{0}","127.0.0.1:{0}"],)"
                                   R"("service":["localhost:{1}","127.0.0.1:{1}"]}})",
                                   playerPort, servicePort));
  const auto type = runTool({kCurl, "-s", "-o", "/dev/null", "-w", "%{content_type}", base() + "net/info"});
  EXPECT_EQ(type.out, "application/json");
  // Only net/info answers under net/; other paths there give 404.
  EXPECT_EQ(request({}, "net/status").status, 404);
  EXPECT_EQ(request({}, "net/").status, 404);
  const auto page = request({}, "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<h1>service</h1>");
}

TEST_F(ServiceHttp, WdogTable) {
  HangGuard guard("wdog table", std::chrono::seconds(120));
  struct Case {
    const char* name;
    std::string body;
    int status;
    const char* reply;   // body of a 200 reply
    const char* logged;  // a line the request logs, or null
    size_t players;      // stand-ins running afterwards
  } cases[] = {
      {"vnc:restart only logs", R"({"command":"vnc:restart"})", 200, R"({"response":"OK"})", "wdog> vnc:restart", 0},
      {"empty body", "", 200, R"({"response":"ERROR / command="})", "[ERROR] parse at byte 1", 0},
      {"broken body", R"({"command":)", 200, R"({"response":"ERROR / command="})", "[ERROR] parse at byte", 0},
      {"stop while none runs", R"({"command":"corvane:stop"})", 500, nullptr, "wdog> Stop corvane...", 0},
      {"restart while none runs", R"({"command":"corvane:restart"})", 500, nullptr, "wdog> Restart corvane...", 0},
      {"start", R"({"command":"corvane:start","parameters":1.5})", 200, R"({"response":"OK"})",
       "wdog> Start corvane...", 1},
      {"start while one runs", R"({"command":"corvane:start"})", 500, nullptr, "Corvane2 already running", 1},
      {"restart", R"({"command":"corvane:restart","parameters":"x"})", 200, R"({"response":"OK"})",
       "- SIGTERM SENT", 1},
      {"stop", R"({"command":"corvane:stop"})", 200, R"({"response":"OK"})", nullptr, 0},
      {"vnc:start without a VNC server", R"({"command":"vnc:start"})", 200, R"({"response":"OK"})",
       "wdog> vnc:start", 0},
      {"vnc:stop without a VNC server", R"({"command":"vnc:stop"})", 200, R"({"response":"OK"})", "wdog> vnc:stop",
       0},
      {"unknown command", R"({"command":"coffee"})", 200, R"({"response":"OK"})", "wdog> cmd=[coffee]", 0},
      {"command not text", R"({"command":5})", 200, R"({"response":"OK"})", "wdog> cmd=[]", 0},
      {"not an object", "[1,2]", 200, R"({"response":"OK"})", nullptr, 0},
      {"control bytes are logged escaped", R"({"command":"a\nb\u001b"})", 200, R"({"response":"OK"})",
       "wdog> cmd=[a\\x0Ab\\x1B]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts the log lines first, so only lines written by this request are searched.
    const size_t lines = box.lines().size();
    const auto r = wdog(c.body);
    EXPECT_EQ(r.status, c.status);
    if (c.reply != nullptr) {
      EXPECT_EQ(r.body, c.reply);
    } else {
      EXPECT_EQ(r.body, "");
    }
    if (c.logged != nullptr) {
      const Strings all = box.lines();
      bool found = false;
      for (size_t i = lines; i < all.size(); ++i) found = found || all[i].find(c.logged) != std::string::npos;
      EXPECT_TRUE(found) << c.logged;
    }
    EXPECT_TRUE(fake.waitAlive(c.players)) << fake.alive().size();
  }
  // Only the start and restart cases launched players, and the wdog parameters do not reach the
  // argument vectors. The two "term" lines come from the restart and the stop.
  const auto starts = fake.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].args, (Strings{"-w", "500"}));
  EXPECT_EQ(starts[1].args, (Strings{"-w", "1000"}));
  EXPECT_EQ(fake.terms().size(), 2u);
}

TEST_F(ServiceHttp, ForeignOriginIsRefused) {
  // A foreign Origin is refused before the command runs, so no start appears in the log.
  const auto foreign = wdog(R"({"command":"corvane:start"})", {"Origin: http://evil.example"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_TRUE(fake.starts().empty());
  // An Origin that names the service's own address passes.
  const auto same = wdog(R"({"command":"vnc:restart"})", {fmt::format("Origin: http://127.0.0.1:{}", servicePort)});
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, R"({"response":"OK"})");
  // The websocket upgrade on the status channel is refused with 403 for a foreign Origin.
  const auto channel = runTool({kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-H",
                                "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
                                "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                "-H", "Origin: http://evil.example", base() + "info"});
  EXPECT_EQ(channel.out, "403");
}

// Prints every status frame with the monotonic time it came in, for the
// given seconds, then "done".
constexpr const char* kStatusClient = R"(
import asyncio, sys, time, websockets
async def main(uri, seconds):
    async with websockets.connect(uri) as ws:
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            try:
                msg = await asyncio.wait_for(ws.recv(), timeout=left)
            except asyncio.TimeoutError:
                break
            print("t=%.6f %s" % (time.monotonic(), msg), flush=True)
    print("done", flush=True)
asyncio.run(main(sys.argv[1], float(sys.argv[2])))
)";

// Seconds on steady_clock, compared with the client's time.monotonic() stamps, so both must read
// the same monotonic clock.
double monotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(ServiceHttp, StatusChannel) {
  HangGuard guard("status channel", std::chrono::seconds(120));
  const std::string uri = fmt::format("ws://127.0.0.1:{}/info", servicePort);
  test::ToolProcess client;
  ASSERT_TRUE(client.start({kPython, "-c", kStatusClient, uri, "1.6"}));
  // The first frame has arrived once "status_service" shows up in the client's output.
  ASSERT_TRUE(client.waitFor("status_service", 20000)) << client.output();
  EXPECT_EQ(service->statusClients(), 1u);
  // Stamped before the launch, so every frame earlier than this must still report the player
  // offline.
  const double launched = monotonicNow();
  ASSERT_GT(fake.launch(), 0);
  ASSERT_TRUE(client.waitFor("done", 30000)) << client.output();
  const std::string out = client.stop();

  struct e_msg {
    double t;
    json status;
  };
  std::vector<e_msg> msgs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("t=")) continue;
    const size_t space = line.find(' ');
    // The text between "t=" and the first space is the stamp, and the rest of the line is the
    // frame's JSON.
    msgs.push_back({std::stod(line.substr(2, space - 2)), json::parse(line.substr(space + 1))});
  }
  ASSERT_GE(msgs.size(), 2u);
  // About every 50 ms: at least 12 in the first second.
  size_t firstSecond = 0;
  // Counts the frames within one second of the first.
  for (const auto& m : msgs) firstSecond += m.t < msgs.front().t + 1.0 ? 1 : 0;
  EXPECT_GE(firstSecond, 12u) << out;

  const std::vector<std::string> keys{"status_corvane", "status_service", "status_vnc"};
  double online = 0;
  for (const auto& m : msgs) {
    std::vector<std::string> got;
    // nlohmann::json keeps object keys sorted, so the order of keys is checked as well as the set.
    for (const auto& [k, v] : m.status.items()) got.push_back(k);
    ASSERT_EQ(got, keys) << m.status.dump();
    EXPECT_EQ(m.status["status_service"], "online");
    EXPECT_EQ(m.status["status_vnc"], "offline");
    const std::string corvane = m.status["status_corvane"];
    if (m.t < launched) {
      EXPECT_EQ(corvane, "offline");
    }
    // Records the first "online" frame; every later frame must stay online.
    if (online == 0 && corvane == "online") online = m.t;
    if (online != 0) {
      EXPECT_EQ(corvane, "online");
    }
  }
  ASSERT_GT(online, 0) << out;
  // The status flips at the next push (50 ms, plus the process scan); the
  // bound here only allows for a loaded machine.
  EXPECT_LT(online - launched, 2.0);

  // The channel ends once its client has gone.
  EXPECT_TRUE(waitUntil([&] { return service->statusClients() == 0; }));
}

}  // namespace
}  // namespace corvane
