/*
 * Tests the engine's target lookup: getTarget asks the managers under the "target-manager" child
 * in order, the first to return a target wins, and the result is cached by path; a path no manager
 * opens is not asked for again until about a second has passed. PrefixManager counts its calls and
 * accepts paths by prefix, so the tests can see which manager was asked and when. The fixture
 * writes a work folder holding one custom set file, then adds a started zsys manager followed by
 * two PrefixManagers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/manager.h"
#include "support/scratch_dir.h"

namespace {

using corvane::Engine;
using corvane::Target;
using corvane::TargetManager;

// Takes paths that start with its prefix; "fail" in the path makes the open
// fail. Counts what it is asked.
class PrefixManager : public TargetManager {
 public:
  PrefixManager(corvane::Obj* parent, std::string name, std::wstring prefix)
      : TargetManager(parent, std::move(name)), prefix_(std::move(prefix)) {}

  Target* createTarget(const std::wstring& path) override {
    ++asked;
    // rfind at position 0 checks that the path starts with the prefix; any other path is declined
    // with null.
    if (path.rfind(prefix_, 0) != 0) return nullptr;
    auto* t = addChild<Target>(nkx::str::toUtf8(path));
    // The target is created first; for a "fail" path it is taken out again, so a failed open
    // leaves no child (checked at 770).
    if (path.find(L"fail") == std::wstring::npos) return t;
    takeChild(t);
    return nullptr;
  }
  // Records the time passed, to show updateTargets reaches each manager.
  bool update(double time) override {
    lastUpdate = time;
    return true;
  }

  int asked = 0;
  double lastUpdate = -1.0;

 private:
  std::wstring prefix_;
};

class EngineTargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "work" / "target");
    corvane::test::writeFileBytes(dir_ / "work" / "target" / "wall.cct",
                                  "<ctarget_set><ctarget name=\"left\" x=\"0\" y=\"0\" w=\"1920\" "
                                  "h=\"1080\"/></ctarget_set>");
    engine_ = std::make_unique<Engine>("engine", dir_ / "work", dir_.path());
    group_ = engine_->addChild<corvane::Obj>("target-manager");
    zsys_ = group_->addChild<corvane::th::zsys::Manager>("zsys");
    // The zsys manager is started before any lookup reaches it.
    zsys_->start();
    // Also takes display paths, but comes second: never asked for them.
    second_ = group_->addChild<PrefixManager>("second", L"$[zsys]");
    third_ = group_->addChild<PrefixManager>("third", L"test:");
  }

  corvane::test::ScratchDir dir_{"engine_targets"};
  std::unique_ptr<Engine> engine_;
  corvane::Obj* group_ = nullptr;
  corvane::th::zsys::Manager* zsys_ = nullptr;
  PrefixManager* second_ = nullptr;
  PrefixManager* third_ = nullptr;
};

TEST_F(EngineTargetsTest, LooksUpOnceAndCaches) {
  EXPECT_EQ(engine_->getTarget(L""), nullptr);
  EXPECT_EQ(second_->asked + third_->asked, 0);

  Target* a = engine_->getTarget(L"$[zsys]/[display]/a/0,0,10,10");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->parent(), zsys_);
  EXPECT_NE(a->uid(), 0u);
  EXPECT_EQ(engine_->getTarget(L"$[zsys]/[display]/a/0,0,10,10"), a);
  // Backslashes name the same path and return the cached target.
  EXPECT_EQ(engine_->getTarget(L"$[zsys]\\[display]\\a\\0,0,10,10"), a);  // the same path
  // Three lookups of one path give a use count of 3.
  EXPECT_EQ(a->useCount, 3);
  EXPECT_EQ(second_->asked, 0);  // zsys is asked first and took it

  // Resolved from wall.cct, which the fixture wrote under work/target.
  Target* custom = engine_->getTarget(L"$[custom_target]/wall.cct/left");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->getOutput(0), (Target::e_output{0, 0, 1920, 1080}));  // loaded from work/target

  Target* t = engine_->getTarget(L"test:one");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parent(), third_);
  // Three targets cached; the empty path added nothing.
  EXPECT_EQ(engine_->targetCache.size(), 3u);

  engine_->updateTargets(2.5);
  EXPECT_EQ(third_->lastUpdate, 2.5);
}

TEST_F(EngineTargetsTest, DeclinedAndFailedPathsAreAskedAgainLater) {
  EXPECT_EQ(engine_->getTarget(L"test:fail"), nullptr);
  EXPECT_TRUE(third_->children().empty());  // the failed open left nothing
  EXPECT_EQ(third_->asked, 1);
  EXPECT_EQ(engine_->getTarget(L"test:fail"), nullptr);
  // Within the second the failed path is answered from memory, not asked again.
  EXPECT_EQ(third_->asked, 1);  // not again within the second
  EXPECT_TRUE(engine_->targetCache.empty());

  // Just past a second, so the next lookup asks the manager again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(engine_->getTarget(L"test:fail"), nullptr);
  EXPECT_EQ(third_->asked, 2);
  EXPECT_TRUE(third_->children().empty());
}

}  // namespace
