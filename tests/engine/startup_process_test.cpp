// Start-up processing: which project opens and what plays by itself.

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/globals.h"
#include "engine/loop/loop_clock.h"
#include "engine/trash.h"
#include "foundation/config.h"
#include "foundation/config/startup.h"
#include "foundation/nkx/jpath.h"
#include "project/project.h"
#include "project/timeline.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// The fake time is a global, so the auto-play test can move it between loop calls once fakeClock
// is installed.
double fakeNow = 1000.0;
double fakeClock() { return fakeNow; }

// Holds the inputs of one start-up run: command-line arguments, the startup config values, the
// last-project file and the project file on disk.
struct StartSetup {
  bool fresh = false;
  std::string arg;        // -f, "<work>" replaced by the work folder
  std::string argComp;    // -playcomp
  bool show = false;
  std::string project;    // startup "project"
  std::string comp = "";  // startup "comp"
  double delay = 0;
  std::string last;       // last_project.json "project.path"; "-" for no file
  std::string fileText;   // written to <work>/show.zpp unless empty
};

// Only the first "<work>" is replaced, and each path here holds at most one.
std::string expand(const std::string& text, const EngineSandbox& box) {
  std::string out = text;
  const std::string key = "<work>";
  if (auto at = out.find(key); at != std::string::npos) out.replace(at, key.size(), box.work.string());
  return out;
}

// A project file with one screen and the compositions comp1 and comp2.
std::string projectText(const EngineSandbox& box) {
  // The project is built in a separate engine and dumped as JSON, so every row can write the same
  // valid file text.
  Engine e("engine", box.work, box.documents);
  Project p(&e, "project", true);
  p.addChild<project::Timeline>("comp1");
  p.addChild<project::Timeline>("comp2");
  return nkx::jpath::dump(p.toJson());
}

// Holds what is read back after processStartup: the load result, the open project's path and
// whether it has children, and the engine's auto-play fields.
struct StartRun {
  bool loaded = false;
  std::string path;
  bool armed = false;
  double delay = 0;
  std::string comp;
  bool showMode = false;
  bool hasScreen = false;
};

StartRun runStartup(EngineSandbox& box, const StartSetup& s) {
  Engine e("engine", box.work, box.documents);
  // Global lookups such as getConfig and getGlobals go to this engine. The pointer is cleared at
  // the end because e is destroyed when the function returns.
  useEngine(&e);
  e.addChild<Globals>("global");
  e.addChild<Trash>("trash");
  // A project exists before processStartup runs. The table expects it to have children even when
  // no file loads, and the count below expects a loaded project to replace it, not sit beside it.
  e.newProject();
  if (!s.fileText.empty()) EngineSandbox::writeFile(box.work / "show.zpp", s.fileText);
  // With "-" no last_project.json is written, so "last project missing" tests an absent file, not
  // an empty path.
  if (s.last != "-")
    nkx::jpath::saveFile(json{{"project", {{"path", expand(s.last, box)}}}}, box.work / "last_project.json");
  // Out-of-range delays such as 5000 and -3 are accepted here; the table expects processStartup to
  // clamp them to 900 and 0.
  EXPECT_TRUE(getConfig(&e)->getStartup()->setValues(
      {{"show-mode", s.show}, {"project", expand(s.project, box)}, {"comp", s.comp}, {"play-delay", s.delay}}));
  nkx::jpath::set(e.startupArgs, "start-fresh", s.fresh);
  nkx::jpath::set(e.startupArgs, "project-path", expand(s.arg, box));
  nkx::jpath::set(e.startupArgs, "play-comp", s.argComp);
  // play-cue stays empty, so only the composition path of auto play is used.
  nkx::jpath::set(e.startupArgs, "play-cue", "");

  StartRun r;
  r.loaded = e.processStartup();
  Project* p = e.findByPath<Project>("project");
  EXPECT_NE(p, nullptr);
  if (p != nullptr) {
    r.path = nkx::jpath::getString(p->values(), "path", "");
    r.hasScreen = !p->children().empty();
  }
  r.armed = e.autoPlayArmed;
  r.delay = e.playDelay;
  r.comp = e.playComp;
  r.showMode = nkx::jpath::getBool(e.getGlobals(), "show-mode", false);
  // Only one project is left outside the trash.
  int projects = 0;
  // Only the engine's direct children are counted.
  for (const auto& c : e.children()) projects += c->isType<Project>() ? 1 : 0;
  EXPECT_EQ(projects, 1);
  useEngine(nullptr);
  return r;
}

// Start-fresh overrides everything. An -f path must exist and parse as JSON. Show mode from the
// startup config arms auto play with its comp and delay, but -playcomp wins only when -f names a
// file other than the configured project, compared raw or after $[corvane] expands to the work
// folder. With neither -f nor show mode, the last project is tried.
TEST(StartupProcess, DecisionTable) {
  EngineSandbox box;
  const std::string good = projectText(box);
  const std::string show = "<work>/show.zpp";
  struct Case {
    const char* name;
    StartSetup s;
    bool loaded;
    std::string path;  // "<work>" replaced
    bool armed;
    double delay;
    std::string comp;
  } cases[] = {
      {"fresh", {.fresh = true, .arg = show, .show = true, .project = show, .fileText = good}, false, "", false, 0, ""},
      {"-f existing", {.arg = show, .fileText = good}, true, show, false, 0, ""},
      {"-f missing", {.arg = "<work>/nothing.zpp"}, false, "", false, 0, ""},
      {"-f invalid JSON", {.arg = show, .fileText = "{ not json"}, false, "", false, 0, ""},
      {"show: configured project", {.show = true, .project = show, .comp = "comp2", .delay = 3, .fileText = good},
       true, show, true, 3, "comp2"},
      {"show off: no auto play", {.arg = show, .argComp = "comp1", .fileText = good}, true, show, false, 0, ""},
      {"last project valid", {.last = show, .fileText = good}, true, show, false, 0, ""},
      {"last project stale", {.last = "<work>/gone.zpp"}, false, "", false, 0, ""},
      {"last project missing", {.last = "-"}, false, "", false, 0, ""},
      {"-f equals configured, raw",
       {.arg = show, .argComp = "comp1", .show = true, .project = show, .comp = "comp2", .fileText = good}, true,
       show, true, 0, "comp2"},
      {"-f equals configured with $[corvane]",
       {.arg = show, .argComp = "comp1", .show = true, .project = "$[corvane]/show.zpp", .comp = "comp2",
        .fileText = good},
       true, show, true, 0, "comp2"},
      {"-f other than configured keeps -playcomp",
       {.arg = show, .argComp = "comp1", .show = true, .project = "<work>/other.zpp", .comp = "comp2",
        .fileText = good},
       true, show, true, 0, "comp1"},
      {"delay 5000 clamps to 900", {.show = true, .project = show, .delay = 5000, .fileText = good}, true, show, true,
       900, ""},
      {"delay -3 clamps to 0", {.show = true, .project = show, .delay = -3, .fileText = good}, true, show, true, 0,
       ""},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The sandbox is shared between rows, so each row removes the previous row's files first.
    std::filesystem::remove(box.work / "show.zpp", ec);
    std::filesystem::remove(box.work / "last_project.json", ec);
    const StartRun r = runStartup(box, c.s);
    EXPECT_EQ(r.loaded, c.loaded) << c.name;
    EXPECT_EQ(r.path, expand(c.path, box)) << c.name;
    EXPECT_EQ(r.armed, c.armed) << c.name;
    // In every row, show mode in the globals is expected to equal the armed flag: auto play is
    // armed exactly when show mode ends up on.
    EXPECT_EQ(r.showMode, c.armed) << c.name;
    EXPECT_DOUBLE_EQ(r.delay, c.delay) << c.name;
    EXPECT_EQ(r.comp, c.comp) << c.name;
    EXPECT_TRUE(r.hasScreen) << c.name;
  }
  // The log collects across all runs, so each branch message is checked once after the table.
  EXPECT_TRUE(box.logged("Start fresh"));
  EXPECT_TRUE(box.logged("Loading last project"));
  EXPECT_TRUE(box.logged("Project file path is empty, loading from config.startup"));
  EXPECT_TRUE(box.logged("Project path = [" + (box.work / "nothing.zpp").string() + "]"));
}

TEST(StartupProcess, AutoPlayFiresOnceAfterTheDelay) {
  EngineSandbox box;
  // Armed at 1000 with a 2-second delay, the loop must not fire at 1001.5. At 1002.0, exactly
  // start plus delay, it must fire once and disarm. An empty comp plays the first composition, and
  // a name with no composition plays nothing.
  loop::setClock(&fakeClock);
  struct Case {
    const char* name;
    std::string comp;
    const char* plays;  // composition expected to play, "" for none
  } cases[] = {
      {"named", "comp2", "comp2"},
      {"empty: the first composition", "", "comp1"},
      {"a screen is no composition", "screen1", ""},
      {"missing", "nothing", ""},
  };
  for (const Case& c : cases) {
    Engine e("engine", box.work, box.documents);
    useEngine(&e);
    e.addChild<Globals>("global");
    e.addChild<Trash>("trash");
    Project* p = e.addChild<Project>("project", true);
    p->addChild<project::Timeline>("comp1");
    p->addChild<project::Timeline>("comp2");
    e.autoPlayArmed = true;
    e.playDelay = 2;
    e.playComp = c.comp;
    fakeNow = 1000.0;
    e.autoPlayStart = fakeNow;
    fakeNow = 1001.5;
    e.loop();
    EXPECT_TRUE(e.autoPlayArmed) << c.name << ": not yet";
    fakeNow = 1002.0;
    e.loop();
    EXPECT_FALSE(e.autoPlayArmed) << c.name;
    // Both compositions are checked, so each row also proves that the other one did not start.
    for (const char* name : {"comp1", "comp2"}) {
      auto* comp = p->findByPath<project::Timeline>(name);
      ASSERT_NE(comp, nullptr);
      EXPECT_EQ(comp->state.load() == project::Composition::kPlaying, std::string(c.plays) == name)
          << c.name << " " << name;
    }
    useEngine(nullptr);
  }
  // The fake clock installed above is removed, so it does not outlive this test.
  loop::setClock(nullptr);
}

TEST(StartupProcess, LastProjectOutsideTheRootsIsNotOpened) {
  // An upload could once name any file as the last project: it must not be
  // opened (and then overwritten by the autosave in place).
  EngineSandbox box;
  // The file sits under the sandbox root but outside work and documents. Its text is compared
  // afterwards to prove it was neither opened nor rewritten.
  const std::filesystem::path elsewhere = box.root / "elsewhere" / "victim.zpp";
  const std::string text = projectText(box);
  EngineSandbox::writeFile(elsewhere, text);
  StartSetup s;
  s.last = elsewhere.string();
  const StartRun r = runStartup(box, s);
  EXPECT_FALSE(r.loaded);
  EXPECT_EQ(r.path, "");
  EXPECT_TRUE(box.logged("Last project outside the allowed folders, not opened: " + elsewhere.string()));
  EXPECT_EQ(EngineSandbox::readFile(elsewhere), text);

  // One inside the roots still opens.
  EngineSandbox::writeFile(box.documents / "mine.zpp", text);
  // documents counts as an allowed folder, so a last project there loads.
  s.last = (box.documents / "mine.zpp").string();
  EXPECT_TRUE(runStartup(box, s).loaded);
}

}  // namespace
}  // namespace corvane
