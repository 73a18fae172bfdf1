// The configuration and the perf counters are found from other threads
// (OSC and TCP listeners, web workers, the GL thread) while the main thread
// adds and removes the Engine's own children under the render lock.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"
#include "foundation/group.h"
#include "support/engine_sandbox.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

TEST(EngineChildLookup, ConfigAndPerfWhileTheEngineChildrenChange) {
  test::EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  ASSERT_TRUE(e.startPerf());
  ASSERT_NE(e.addPerf("main::gl", "global", "Main", "", "fps", "fps"), nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    for (int i = 0; i < 20000 && !done.load(); ++i) {
      const Config* config = getConfig(&e);
      if (config == nullptr || config->getComm() == nullptr) misses.fetch_add(1);
      if (e.getPerf("main::gl") == nullptr) misses.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::unique_ptr<Obj> taken;
    {
      std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
      Obj* extra = e.addChild<Group>("extra" + std::to_string(i));
      taken = e.takeChild(extra);
    }
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(getConfig(&e), e.findByPath<Config>("config"));
}

// Asks for the status (which walks the tree under the render lock) until
// the server is gone, at most 5000 times.
const char* kStatusClient = R"PY(
import http.client, sys
ok = 0
for _ in range(5000):
    try:
        c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=5)
        c.request("GET", "/cmd?req=info")
        c.getresponse().read()
        c.close()
        ok += 1
        if ok == 1:
            print("serving", flush=True)
    except OSError:
        break
print("done", ok, flush=True)
)PY";

// The web server stops before the Engine's children go: its workers never
// see the tree while it is taken apart.
TEST(EngineChildLookup, WebWorkersEndBeforeTheChildrenGo) {
  test::EngineSandbox box;
  std::optional<Engine> e(std::in_place, "engine", box.work, box.documents);
  e->addChild<Group>("comm");
  const int port = test::freePort();
  ASSERT_TRUE(getConfig(&*e)->getComm()->setValues({{"url", fmt::format("127.0.0.1:{}", port)}}));
  ASSERT_TRUE(e->start_comm());
  {
    std::lock_guard<nkx::FifoMutex> lock(e->renderLock);
    for (int i = 0; i < 50; ++i) e->addChild<Group>("extra" + std::to_string(i));
  }

  test::ToolProcess client;
  ASSERT_TRUE(client.start({test::kPython, "-c", kStatusClient, std::to_string(port)}));
  ASSERT_TRUE(client.waitFor("serving"));
  e.reset();
  EXPECT_TRUE(client.waitFor("done"));
  client.stop();
}

}  // namespace
}  // namespace corvane
