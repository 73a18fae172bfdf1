// A control thread drives a composition while the GL thread ticks the
// project: both hold the render lock for their walk of the tree, the
// clock fields are atomics read whole.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <thread>

#include "project/project_fixture.h"
#include "project/recording_media.h"
#include "project/timeline.h"
#include "project/track.h"
#include "project/tree_lock.h"

namespace corvane {
namespace {

using project::Composition;
using project::Timeline;

TEST(TransportThreads, ControlThreadAndTickShareTheRenderLock) {
  test::ProjectFixture f(test::single());
  auto* comp = f.project->addChild<Timeline>("comp1");
  comp->addChild<project::Track>("track1")->addChild<test::RecordingMedia>("a1");
  Project* project = f.project;

  std::thread gl([&f, project]() {
    for (int i = 0; i < 300; ++i) {
      std::lock_guard<nkx::FifoMutex> frame(f.engine.renderLock);
      project->update(i / 60.0);
    }
  });
  std::thread control([comp]() {
    for (int i = 0; i < 300; ++i) {
      auto guard = project::lockTree(*comp);
      switch (i % 4) {
        case 0: comp->play(""); break;
        case 1: comp->seek(i * 0.1, 0); break;
        case 2: comp->pause(); break;
        default: comp->executeScript("stop"); break;
      }
    }
  });
  // Status readers take no lock: they read the atomics.
  double seen = 0.0;
  for (int i = 0; i < 300; ++i) seen += comp->time.load() + comp->state.load();
  gl.join();
  control.join();
  EXPECT_GE(seen, 0.0);
  EXPECT_EQ(comp->state.load(), Composition::kStopped);
  EXPECT_EQ(comp->time.load(), 0.0);
}

TEST(TransportThreads, LockTreeOutsideAnEngineIsEmpty) {
  Obj root;
  EXPECT_FALSE(project::lockTree(root).owns_lock());
  test::ProjectFixture f(test::single());
  EXPECT_TRUE(project::lockTree(*f.project).owns_lock());
  EXPECT_TRUE(project::lockTree(f.engine).owns_lock());
}

}  // namespace
}  // namespace corvane
