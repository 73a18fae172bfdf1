// The configuration and the perf counters are found from other threads
// (OSC and TCP listeners, web workers, the GL thread) while the main thread
// adds and removes the Engine's own children under the render lock.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/group.h"
#include "support/engine_sandbox.h"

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
      std::lock_guard<std::mutex> lock(e.renderLock);
      Obj* extra = e.addChild<Group>("extra" + std::to_string(i));
      taken = e.takeChild(extra);
    }
  }
  done.store(true);
  reader.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(getConfig(&e), e.findByPath<Config>("config"));
}

}  // namespace
}  // namespace corvane
