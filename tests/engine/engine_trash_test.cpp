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
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Whether another thread could take the lock right now.
bool lockIsFree(std::mutex& m) {
  return std::async(std::launch::async, [&m] {
           if (!m.try_lock()) return false;
           m.unlock();
           return true;
         }).get();
}

struct Record {
  std::vector<std::string> events;  // main thread only
};

// Stand-ins for the project's Timeline and Track and a handler's media: the
// trash knows them only by their type texts and the media operations.
class Node : public Obj {
 public:
  Node(Obj* parent, std::string name, Record* record, std::mutex* renderLock)
      : Obj(parent, std::move(name)), record_(record), renderLock_(renderLock) {}
  ~Node() override {
    record_->events.push_back("delete " + name() + (lockIsFree(*renderLock_) ? " unlocked" : " locked"));
  }

  Record* record_;
  std::mutex* renderLock_;
};

class TimelineDouble : public Node {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Timeline", "class corvane::project::Composition")
  using Node::Node;
};

class TrackDouble : public Node {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Track", "class corvane::project::Track")
  using Node::Node;
};

class MediaDouble : public Node {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::still::Media", "class corvane::Media")
  MediaDouble(Obj* parent, std::string name, Record* record, std::mutex* renderLock)
      : Node(parent, std::move(name), record, renderLock) {
    nkx::jpath::set(values(), "source-file", "/show/clip.png");
  }
  int workerState = 1;
  int updates = 0;
};

Engine::e_media_ops testOps() {
  Engine::e_media_ops ops;
  ops.isRunning = [](Obj& m) { return static_cast<MediaDouble&>(m).workerState == 1; };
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
  void SetUp() override {
    saved_ = Engine::mediaOps();
    Engine::setMediaOps(testOps());
    trash = engine.addChild<Trash>("trash");
  }
  void TearDown() override { Engine::setMediaOps(saved_); }

  MediaDouble* addMedia(Obj* parent, const std::string& name) {
    return parent->addChild<MediaDouble>(name, &record, &engine.renderLock);
  }

  EngineSandbox box;
  Record record;  // outlives the engine, whose children write into it
  Engine engine{"engine", box.work, box.documents};
  Trash* trash = nullptr;

 private:
  Engine::e_media_ops saved_;
};

TEST_F(EngineTrash, OneLevelPerPass) {
  auto* timeline = engine.addChild<TimelineDouble>("comp1", &record, &engine.renderLock);
  auto* track = timeline->addChild<TrackDouble>("track1", &record, &engine.renderLock);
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

TEST_F(EngineTrash, StoppedMediaIsDeletedWithoutStop) {
  MediaDouble* media = addMedia(engine.findByPath("trash"), "idle");
  media->workerState = 0;
  ASSERT_TRUE(engine.processTrash());
  EXPECT_EQ(record.events, std::vector<std::string>{"delete idle locked"});
}

TEST_F(EngineTrash, GlUpdateReachesTrashedMediaOnly) {
  auto* group = engine.addChild<Group>("elsewhere");
  MediaDouble* outside = addMedia(group, "outside");
  auto* track = trash->addChild<TrackDouble>("track1", &record, &engine.renderLock);
  MediaDouble* inside = addMedia(track, "inside");
  EXPECT_TRUE(engine.GL_updateTrash());
  EXPECT_EQ(inside->updates, 1);
  EXPECT_EQ(outside->updates, 0);
}

TEST(EngineTrashMissing, NoTrash) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_FALSE(e.processTrash());
  EXPECT_TRUE(e.GL_updateTrash());
}

}  // namespace
}  // namespace corvane
