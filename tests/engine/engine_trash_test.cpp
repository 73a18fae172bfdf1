// The trash: media stopped first without the render lock, then one tree
// level destroyed per pass under the render lock.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/trash.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Whether another thread could take the lock right now.
bool lockIsFree(nkx::FifoMutex& m) {
  // The try_lock runs on a separate thread because the calling thread may hold the lock itself.
  // get() waits for the answer, and a lock that was taken is released at once, so the lock is left
  // as it was found.
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         }).get();
}

// Collects stops, unloads and deletions in the order they happen, so one vector shows the order
// the trash follows.
struct Record {
  std::vector<std::string> events;  // main thread only
};

// Records its own deletion and whether the render lock was held then.
struct DeleteProbe {
  DeleteProbe(Record* record, nkx::FifoMutex* renderLock, std::string name)
      : record_(record), renderLock_(renderLock), name_(std::move(name)) {}
  // Being a member, the probe is destroyed together with the object that holds it. That lets a
  // timeline, track or media log its own deletion and whether the render lock was held at that
  // moment.
  ~DeleteProbe() {
    record_->events.push_back("delete " + name_ + (lockIsFree(*renderLock_) ? " unlocked" : " locked"));
  }
  Record* record_;
  nkx::FifoMutex* renderLock_;
  std::string name_;
};

class RecordingTimeline : public project::Timeline {
 public:
  RecordingTimeline(Obj* parent, std::string name, Record* record, nkx::FifoMutex* renderLock)
      : project::Timeline(parent, name), probe_(record, renderLock, name) {}

 private:
  DeleteProbe probe_;
};

class RecordingTrack : public project::Track {
 public:
  RecordingTrack(Obj* parent, std::string name, Record* record, nkx::FifoMutex* renderLock)
      : project::Track(parent, name), probe_(record, renderLock, name) {}

 private:
  DeleteProbe probe_;
};

// A handler's media as the trash sees it: the media family's type text and
// the media operations below. The real media library installs its own.
class MediaDouble : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::still::Media", "class corvane::Media")
  MediaDouble(Obj* parent, std::string name, Record* record, nkx::FifoMutex* renderLock)
      : Obj(parent, name), record_(record), renderLock_(renderLock), probe_(record, renderLock, name) {
    nkx::jpath::set(values(), "source-file", "/show/clip.png");
  }
  Record* record_;
  nkx::FifoMutex* renderLock_;
  // 1 means running for isRunning in testOps; stop sets it to 0.
  int workerState = 1;
  // Counts only the update calls made at time 0.0.
  int updates = 0;

 private:
  DeleteProbe probe_;
};

// Every operation casts its Obj to MediaDouble. Only MediaDouble objects may therefore be placed
// where the trash looks for media while these ops are installed.
Engine::e_media_ops testOps() {
  Engine::e_media_ops ops;
  ops.isRunning = [](Obj& m) { return static_cast<MediaDouble&>(m).workerState == 1; };
  // Logs whether the caller asked to wait and whether the render lock was free during the stop,
  // then marks the worker as stopped and reports success.
  ops.stop = [](Obj& m, bool wait) {
    auto& media = static_cast<MediaDouble&>(m);
    media.record_->events.push_back(std::string("stop ") + (wait ? "wait " : "") +
                                     (lockIsFree(*media.renderLock_) ? "unlocked" : "locked"));
    media.workerState = 0;
    return true;
  };
  ops.unload = [](Obj& m) { static_cast<MediaDouble&>(m).record_->events.push_back("unload"); };
  ops.update = [](Obj& m, double time) {
    if (time == 0.0) ++static_cast<MediaDouble&>(m).updates;
  };
  return ops;
}

class EngineTrash : public ::testing::Test {
 protected:
  // The media ops are a static engine setting. They are saved and replaced before the trash
  // exists, and restored in TearDown so the test ops do not reach other tests.
  void SetUp() override {
    saved_ = Engine::mediaOps();
    Engine::setMediaOps(testOps());
    trash = engine.addChild<Trash>("trash");
  }
  void TearDown() override { Engine::setMediaOps(saved_); }

  MediaDouble* addMedia(Obj* parent, const std::string& name) {
    return parent->addChild<MediaDouble>(name, &record, &engine.renderLock);
  }

  // Declared before the engine, so the sandbox is built before the engine and destroyed after it.
  EngineSandbox box;
  Record record;  // outlives the engine, whose children write into it
  Engine engine{"engine", box.work, box.documents};
  Trash* trash = nullptr;

 private:
  Engine::e_media_ops saved_;
};

// A tree comp1 > track1 > media1 goes into the trash. The first pass stops the running media with
// wait and without the render lock, unloads it, then deletes only that leaf under the lock. Each
// later pass removes one level, and a pass over an empty trash still returns true.
TEST_F(EngineTrash, OneLevelPerPass) {
  auto* timeline = engine.addChild<RecordingTimeline>("comp1", &record, &engine.renderLock);
  auto* track = timeline->addChild<RecordingTrack>("track1", &record, &engine.renderLock);
  addMedia(track, "media1");
  timeline->moveTo(trash, -1);

  ASSERT_TRUE(engine.processTrash());
  EXPECT_EQ(record.events, (std::vector<std::string>{"stop wait unlocked", "unload",
                                                     "delete media1 locked"}));
  ASSERT_EQ(trash->children().size(), 1u);
  EXPECT_TRUE(track->children().empty());

  record.events.clear();
  ASSERT_TRUE(engine.processTrash());
  EXPECT_EQ(record.events, std::vector<std::string>{"delete track1 locked"});

  record.events.clear();
  ASSERT_TRUE(engine.processTrash());
  EXPECT_EQ(record.events, std::vector<std::string>{"delete comp1 locked"});
  EXPECT_TRUE(trash->children().empty());

  record.events.clear();
  EXPECT_TRUE(engine.processTrash());  // empty trash: nothing to do
  EXPECT_TRUE(record.events.empty());
}

// When isRunning is false, the media gets neither stop nor unload; only its deletion under the
// lock is logged.
TEST_F(EngineTrash, StoppedMediaIsDeletedWithoutStop) {
  // findByPath reaches the same trash that SetUp added.
  MediaDouble* media = addMedia(engine.findByPath("trash"), "idle");
  media->workerState = 0;
  ASSERT_TRUE(engine.processTrash());
  EXPECT_EQ(record.events, std::vector<std::string>{"delete idle locked"});
}

// GL_updateTrash sends update(0.0) only to media below the trash; a media in another group keeps a
// count of 0.
TEST_F(EngineTrash, GlUpdateReachesTrashedMediaOnly) {
  auto* group = engine.addChild<Group>("elsewhere");
  MediaDouble* outside = addMedia(group, "outside");
  auto* track = trash->addChild<RecordingTrack>("track1", &record, &engine.renderLock);
  MediaDouble* inside = addMedia(track, "inside");
  EXPECT_TRUE(engine.GL_updateTrash());
  EXPECT_EQ(inside->updates, 1);
  EXPECT_EQ(outside->updates, 0);
}

// Without a "trash" child, processTrash returns false, but GL_updateTrash still returns true.
TEST(EngineTrashMissing, NoTrash) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_FALSE(e.processTrash());
  EXPECT_TRUE(e.GL_updateTrash());
}

}  // namespace
}  // namespace corvane
