// A trashed media whose decode outlasts its stop stays in the trash, with
// its parents, until its worker has ended; then the next pass destroys it.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/trash.h"
#include "foundation/group.h"
#include "support/engine_sandbox.h"
#include "support/hang_guard.h"
#include "synthetic_media.h"

namespace {

using corvane::json;
using corvane::test::SyntheticMedia;

TEST(MediaTrash, KeepsAMediaWhoseStopTimedOut) {
  corvane::test::EngineSandbox sandbox;
  corvane::Engine engine("engine", sandbox.work, sandbox.documents);
  auto* trash = engine.addChild<corvane::Trash>("trash");
  auto* track = trash->addChild<corvane::Group>("track");
  auto* media = track->addChild<SyntheticMedia>("media");
  ASSERT_TRUE(media->load(L"synthetic:2", json::object()));
  media->setStopWait(2, 5);
  media->setRequests({{0.0, 1.0}});
  media->decodeDelayMs.store(150);
  ASSERT_TRUE(media->start());
  corvane::test::waitUntil([&] { return media->decodeCalls.load() > 0; });
  ASSERT_GT(media->decodeCalls.load(), 0);

  ASSERT_TRUE(engine.processTrash());  // the stop gives up after 10 ms
  ASSERT_EQ(track->children().size(), 1u);
  EXPECT_TRUE(media->workerAlive());
  EXPECT_EQ(media->videoRing().size(), 200u);  // not unloaded under its worker

  // Passes while the worker decodes keep it; the one after it ended takes it.
  corvane::test::waitUntil([&] {
    engine.processTrash();
    return trash->children().empty();
  });
  EXPECT_TRUE(trash->children().empty());
}

}  // namespace
