// Command lines of cue scripts: which object receives which command text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/obj.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Every command an object is given, as "<name>:<command>".
struct Calls {
  std::vector<std::string> list;
};

class Recorder : public Obj {
 public:
  Recorder(Obj* parent, std::string name, Calls* calls) : Obj(parent, std::move(name)), calls_(calls) {}
  bool executeScript(const std::string& code) override {
    calls_->list.push_back(name() + ":" + code);
    return false;
  }

 private:
  Calls* calls_;
};

// Stands in for the project root, which the engine knows by its type text.
class ProjectDouble : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Project", "class corvane::Obj")
  using Obj::Obj;
};

TEST(ScriptRoute, CommandLinesReachTheirReceiver) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Calls calls;
  Obj* project = e.addChild<ProjectDouble>("project");
  project->addChild<Recorder>("comp2", &calls);
  project->addChild<Recorder>("comp12", &calls);
  Recorder owner(nullptr, "comp1", &calls);

  struct Case {
    const char* line;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"comp2.play", {"comp2:play"}},
      {"comp2.set-time=12.5", {"comp2:set-time=12.5"}},
      {"comp12.pause", {"comp12:pause"}},
      {"play", {"comp1:play"}},
      {"set-time=3", {"comp1:set-time=3"}},
      {"comp9.play", {"comp1:comp9.play"}},
      {"comp2", {"comp2:"}},
      {"MSG>comp2.play", {}},
      {"comp99999999999999999999.play", {"comp1:comp99999999999999999999.play"}},
      {"comp.play", {"comp1:comp.play"}},
  };
  for (const Case& c : cases) {
    calls.list.clear();
    EXPECT_TRUE(e.processScriptLine(&owner, c.line));
    EXPECT_EQ(calls.list, c.calls) << c.line;
  }
  EXPECT_TRUE(box.logged("processScriptLine(comp2.set-time=12.5)"));
}

TEST(ScriptRoute, CompositionsOnlyFromTheProjectRoot) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Calls calls;
  // A "project" child of another class is not the project.
  e.addChild<Obj>("project")->addChild<Recorder>("comp2", &calls);
  Recorder owner(nullptr, "comp1", &calls);
  e.processScriptLine(&owner, "comp2.play");
  EXPECT_EQ(calls.list, std::vector<std::string>{"comp1:comp2.play"});

  // Without an owner a plain command goes nowhere.
  calls.list.clear();
  EXPECT_TRUE(e.processScriptLine(nullptr, "play"));
  EXPECT_TRUE(calls.list.empty());
}

}  // namespace
}  // namespace corvane
