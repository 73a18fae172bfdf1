// A live feed's worker beside the threads that read and change it: the
// inspector asks the device for its lines and formats and the values
// change line and format while the worker captures.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <thread>

#include "foundation/group.h"
#include "media/mh/medialooks_live/media.h"
#include "media/mh/medialooks_live/media_manager.h"
#include "support/hang_guard.h"

namespace {

using corvane::json;
using LiveMedia = corvane::mh::medialooks_live::Media;

TEST(LiveThreads, InspectorAndValueChangesBesideTheWorker) {
  corvane::test::HangGuard guard("live feed threads", std::chrono::seconds(120));
  corvane::Group root(nullptr, "root");
  auto* manager = root.addChild<corvane::mh::medialooks_live::MediaManager>("medialooks_live");
  auto* m = static_cast<LiveMedia*>(
      manager->createMedia(L"$[live_feed]/medialooks:Test Pattern", json::object(), nullptr, -1));
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(m->start());
  ASSERT_TRUE(corvane::test::waitUntil([m] { return m->captureCount() > 0; }));

  // Another reader of the device while this thread changes the values.
  std::atomic<bool> done{false};
  std::atomic<int> layouts{0};
  std::thread inspector([&] {
    while (!done.load() && layouts.load() < 2000) {
      json sections = {{"items", json::array()}};
      json layout = json::array();
      m->getExtraLayout(layout, sections);
      if (sections["items"][0]["items"][0]["options"].size() > 1) layouts.fetch_add(1);
    }
  });
  const char* lines[] = {"color=c=red", "testsrc2", "color=c=blue"};
  const char* formats[] = {"320x180@30fps", "640x360@30fps", "1366x768@30fps"};
  for (int i = 0; i < 9; ++i) {
    const std::uint64_t before = m->captureCount();
    m->setValues({{"line-name", lines[i % 3]}, {"format-name", formats[(i / 3) % 3]}});
    EXPECT_TRUE(corvane::test::waitUntil([&] { return m->captureCount() > before + 1; }));
  }
  EXPECT_TRUE(corvane::test::waitUntil([&] { return layouts.load() > 0; }));
  done.store(true);
  inspector.join();
  EXPECT_TRUE(m->stop(false));
  m->unload();
  manager->takeChild(m);
}

}  // namespace
