// The Engine's status object and the play-all transport of the tray menu.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include "engine/engine.h"
#include "engine/globals.h"
#include "foundation/nkx/jpath.h"
#include "project/composition.h"
#include "project/project.h"
#include "project/timeline.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Assigned to the project's clock, so the save age is computed from chosen numbers.
double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

// The exact top-level key set is compared, so an extra field fails as surely as a missing one.
std::set<std::string> keysOf(const json& j) {
  std::set<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
  return keys;
}

// These keys appear in every state; "comp" and "media" are added only when a project exists.
const std::set<std::string> kCommonKeys = {
    "time",       "project-last-save-time", "project-path", "project-name", "show-mode", "audio-mute",
    "video-mute", "show-test",              "audio-volume", "show-guides",  "version"};

TEST(EngineInfo, WithoutProjectOrGlobals) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.versionText = "2.0.0.7";
  e.engineTime = 12.5;

  // With no project and no "global" child, each field takes its default, while time and version
  // come from engineTime and versionText.
  const json info = e.getInfo();
  EXPECT_EQ(keysOf(info), kCommonKeys);
  EXPECT_EQ(info["time"], 12.5);
  EXPECT_EQ(info["project-last-save-time"], 0.0);
  EXPECT_EQ(info["project-path"], "");
  EXPECT_EQ(info["project-name"], "");
  EXPECT_EQ(info["show-mode"], false);
  EXPECT_EQ(info["audio-mute"], false);
  EXPECT_EQ(info["video-mute"], false);
  EXPECT_EQ(info["show-guides"], false);
  EXPECT_EQ(info["show-test"], 0);
  EXPECT_EQ(info["audio-volume"], 0.0);  // no "global": the defaults
  EXPECT_EQ(info["version"], "2.0.0.7");
}

TEST(EngineInfo, ProjectAndGlobals) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Globals* g = e.addChild<Globals>("global");
  // The integer 100 must come back as the float 100.0, as the is_number_float check below
  // requires.
  g->values()["audio-volume"] = 100;  // an integer is reported as a floating number
  g->values()["show-test"] = 2;
  g->values()["video-mute"] = true;
  // A string where a boolean is expected is not converted; the default false is reported.
  g->values()["show-mode"] = "yes";  // not a boolean: the default

  Project* p = e.addChild<Project>("project", true);
  p->clock = &fakeClock;
  // project-path expands $[corvane] to the work folder, and project-name is the last path
  // component, "opening.zpp".
  nkx::jpath::set(p->values(), "path", "$[corvane]/shows/opening.zpp");
  p->addChild<project::Timeline>("comp1");

  json info = e.getInfo();
  std::set<std::string> keys = kCommonKeys;
  keys.insert({"comp", "media"});
  EXPECT_EQ(keysOf(info), keys);
  EXPECT_TRUE(info["comp"].is_array());
  EXPECT_EQ(info["comp"].size(), 1u);
  EXPECT_EQ(info["project-path"], (box.work / "shows" / "opening.zpp").string());
  EXPECT_EQ(info["project-name"], "opening.zpp");
  EXPECT_EQ(info["project-last-save-time"], 0.0);  // never saved
  EXPECT_TRUE(info["audio-volume"].is_number_float());
  EXPECT_EQ(info["audio-volume"], 100.0);
  EXPECT_EQ(info["show-test"], 2);
  EXPECT_EQ(info["video-mute"], true);
  EXPECT_EQ(info["show-mode"], false);

  // Once saved, the save age is the clock minus saveTime: 250.0 - 243.5 = 6.5. Unsaved, it stays
  // 0.
  fakeNow = 250.0;
  p->saved = true;
  p->saveTime = 243.5;
  // With backslash separators the name is still "final.zpp", so the name is split at backslashes
  // too.
  nkx::jpath::set(p->values(), "path", "D:\\show\\final.zpp");
  info = e.getInfo();
  EXPECT_EQ(info["project-last-save-time"], 6.5);
  EXPECT_EQ(info["project-name"], "final.zpp");
  EXPECT_EQ(info["project-path"], "D:\\show\\final.zpp");  // no variable: as written
}

TEST(EngineInfo, ReadsTheProjectUnderTheRenderLock) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.addChild<Project>("project", true);
  std::future<json> info;
  {
    // Holding renderLock stands in for a running frame. getInfo on another thread must wait past
    // 50 ms and complete only after the lock is released.
    std::lock_guard<nkx::FifoMutex> frame(e.renderLock);
    info = std::async(std::launch::async, [&e] { return e.getInfo(); });
    // A frame is running: the status waits for it.
    EXPECT_EQ(info.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  }
  EXPECT_TRUE(info.get().contains("comp"));
}

// Counts the plays it receives.
class CountingTimeline : public project::Timeline {
 public:
  using project::Timeline::Timeline;
  // Each play is counted before being handed to Timeline, so the state still changes as usual.
  bool onPlay(const std::string& ref) override {
    ++plays;
    return project::Timeline::onPlay(ref);
  }
  int plays = 0;
};

TEST(PlayAll, OnlyCompositionsWithoutMasterAreCommanded) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  // Without a project, all three transport calls return false.
  EXPECT_FALSE(e.playAllCompositions());
  EXPECT_FALSE(e.pauseAllCompositions());
  EXPECT_FALSE(e.stopAllCompositions());

  Project* p = e.addChild<Project>("project", true);
  auto* master = p->addChild<CountingTimeline>("comp1");
  master->setUid(5001);
  auto* client = p->addChild<CountingTimeline>("comp2");
  client->setUid(5002);
  // comp2 becomes a sync client of uid 5001. The assert confirms that getSyncMaster resolves it to
  // comp1 before the transport runs.
  nkx::jpath::set(client->values(), "sync.client", true);
  nkx::jpath::set(client->values(), "sync.master_uid", 5001);
  auto* free = p->addChild<CountingTimeline>("comp3");
  ASSERT_EQ(client->getSyncMaster(), master);

  // Only comp1 and comp3 are commanded. comp2's single play comes through its master, so a direct
  // command as well would show 2.
  EXPECT_TRUE(e.playAllCompositions());
  EXPECT_EQ(master->plays, 1);
  EXPECT_EQ(client->plays, 1);  // from its master only
  EXPECT_EQ(free->plays, 1);
  for (auto* c : {master, client, free}) EXPECT_EQ(c->state, project::Composition::kPlaying);

  EXPECT_TRUE(e.pauseAllCompositions());
  // Pause and stop are checked by state alone, so these lines show every composition reached the
  // state without showing how the client got there.
  for (auto* c : {master, client, free}) EXPECT_EQ(c->state, project::Composition::kPaused);
  EXPECT_TRUE(e.stopAllCompositions());
  for (auto* c : {master, client, free}) EXPECT_EQ(c->state, project::Composition::kStopped);
}

}  // namespace
}  // namespace corvane
