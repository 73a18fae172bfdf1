// The Engine's construction, create and destroy on a temporary work folder.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/globals.h"
#include "engine/trash.h"
#include "foundation/config.h"
#include "foundation/nkx/jpath.h"
#include "support/engine_sandbox.h"
// create starts the GL thread, which renders with Mesa.
#include "support/gl_tsan_suppressions.h"
#include "support/net_tool.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// The listeners that create starts go to loopback ports of their own.
void useLoopback(Engine& e) {
  // The comm settings live under the configuration. The helper is void, so an ASSERT failure here
  // returns only from the helper, and the calling test goes on.
  Obj* comm = getConfig(&e)->findByPath("comm");
  ASSERT_NE(comm, nullptr);
  // Each listener gets its own free loopback port, so parallel tests do not collide. The OSC port
  // comes from a different freePort query.
  ASSERT_TRUE(comm->setValues(
      {{"url", fmt::format("127.0.0.1:{}", test::freePort())},
       {"tcp-listen", fmt::format("127.0.0.1:{}", test::freePort())},
       {"osc-listen", fmt::format("127.0.0.1:{}", test::freePort("127.0.0.1", true))}}));
}

std::vector<std::string> childNames(const Obj& obj) {
  std::vector<std::string> names;
  for (const auto& c : obj.children()) names.push_back(c->name());
  return names;
}

// Construction alone adds only "config", writes the five configuration files into work/config, and
// leaves running at 0.
TEST(EngineLifecycle, ConstructionLoadsTheConfiguration) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_EQ(e.name(), "engine");
  EXPECT_EQ(std::string(e.typeName()), "class corvane::Engine");
  EXPECT_EQ(childNames(e), std::vector<std::string>{"config"});
  EXPECT_NE(getConfig(&e), nullptr);
  EXPECT_FALSE(e.versionText.empty());
  EXPECT_EQ(e.running.load(), 0);
  for (const char* file : {"config_video.json", "config_audio.json", "config_startup.json",
                           "config_comm.json", "config_system.json"})
    EXPECT_TRUE(std::filesystem::exists(box.work / "config" / file)) << file;
}

TEST(EngineLifecycle, CreateBuildsTheChildrenInOrder) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  useLoopback(e);
  ASSERT_TRUE(e.create());
  EXPECT_EQ(e.running.load(), 1);
  // create records the process's current directory.
  EXPECT_EQ(e.currentFolder, std::filesystem::current_path());

  const std::vector<std::string> expected = {"config", "media-manager", "target-manager", "comm",
                                             "audio",  "perf",          "global",         "trash"};
  std::vector<std::string> names = childNames(e);
  // The names are checked as a prefix, so other children may follow "trash", with "project" last.
  // ASSERT_GE guards the iterator arithmetic on the next line.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
  EXPECT_EQ(names.back(), "project");
  EXPECT_EQ(std::string(e.findByPath("project")->typeName()), "class corvane::Project");
  EXPECT_FALSE(e.findByPath("project")->children().empty());  // its default screen

  EXPECT_TRUE(e.findByPath("global")->isType<Globals>());
  EXPECT_TRUE(e.findByPath("trash")->isType<Trash>());
  EXPECT_NE(e.getPerf("main::memory"), nullptr);

  // nlohmann json treats 100 and 100.0 as equal in ==, so the float type of "audio-volume" is
  // checked on its own below.
  const json& g = e.getGlobals();
  EXPECT_EQ(g, json::parse(R"({"show-mode": false, "show-test": 0, "audio-volume": 100.0,
                               "audio-mute": false, "video-mute": false, "show-guides": false})"));
  EXPECT_TRUE(g["audio-volume"].is_number_float());

  // The log lines of create, in their order.
  const std::size_t begin = box.find("[BEGIN] create()");
  const std::size_t videos = box.find("Videos path   : [");
  const std::size_t pictures = box.find("Pictures path : [");
  const std::size_t audios = box.find("Audios path   : [");
  const std::size_t displays = box.find("class corvane::Engine Displays:");
  const std::size_t globals = box.find("[BEGIN] globals_Start()");
  const std::size_t trash = box.find("[BEGIN] trash_Start()");
  ASSERT_NE(begin, EngineSandbox::npos);
  EXPECT_LT(begin, videos);
  EXPECT_LT(videos, pictures);
  EXPECT_LT(pictures, audios);
  EXPECT_LT(audios, displays);
  EXPECT_LT(displays, globals);
  EXPECT_LT(globals, trash);
  // "engine-ready" reaching the info clients is checked with the info
  // channel, which needs a WebSocket client.
  EXPECT_TRUE(e.destroy());
}

// Without create there is no "global" child, and getGlobals returns a null json.
TEST(EngineLifecycle, GlobalsFallbackWithoutTheChild) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_TRUE(e.getGlobals().is_null());
}

// Files under run/deploy are copied into the work folder only when absent. A file already there is
// kept even if its contents differ.
TEST(EngineLifecycle, DeployCopyKeepsWhatIsThere) {
  struct Case {
    const char* name;
    const char* file;
    const char* deployed;
    const char* existing;  // null: not in the work folder yet
    const char* expected;
  };
  const Case cases[] = {
      {"missing file is copied", "default_thumbnail.jpg", "JPEG", nullptr, "JPEG"},
      {"changed file is kept", "notes.txt", "shipped", "edited by the user", "edited by the user"},
      {"nested missing file is copied", "fonts/a.ttf", "font", nullptr, "font"},
      {"nested changed file is kept", "target/set.cct", "<set/>", "<mine/>", "<mine/>"},
  };
  EngineSandbox box;
  for (const Case& c : cases) {
    // Nested paths such as fonts/a.ttf are created together with their folders.
    EngineSandbox::writeFile(box.run / "deploy" / c.file, c.deployed);
    if (c.existing != nullptr) EngineSandbox::writeFile(box.work / c.file, c.existing);
  }
  Engine e("engine", box.work, box.documents);
  useLoopback(e);
  ASSERT_TRUE(e.create());
  for (const Case& c : cases)
    EXPECT_EQ(EngineSandbox::readFile(box.work / c.file), c.expected) << c.name;
  e.destroy();
}

// Without run/deploy, create fails before building any child. running stays 0, both errors are
// logged, and the displays are never listed.
TEST(EngineLifecycle, CreateFailsWithoutDeploy) {
  EngineSandbox box;
  std::filesystem::remove_all(box.run / "deploy");
  Engine e("engine", box.work, box.documents);
  EXPECT_FALSE(e.create());
  EXPECT_EQ(e.running.load(), 0);
  EXPECT_EQ(childNames(e), std::vector<std::string>{"config"});
  EXPECT_TRUE(box.logged("[ERROR] Cannot update work folder"));
  EXPECT_TRUE(box.logged("Corvane / ERROR: Cannot access work folder"));
  EXPECT_FALSE(box.logged("Displays:"));
  // The process still shuts down normally: the configuration is saved.
  std::filesystem::remove(box.work / "config" / "config_comm.json");
  EXPECT_TRUE(e.destroy());
  EXPECT_TRUE(std::filesystem::exists(box.work / "config" / "config_comm.json"));
  // No project was built, so no last_project.json is written.
  EXPECT_FALSE(std::filesystem::exists(box.work / "last_project.json"));
}

TEST(EngineLifecycle, DestroyWritesTheLastProjectAndEmptiesTheTrash) {
  struct Case {
    const char* name;
    const char* path;
  };
  // Each case gets a fresh sandbox and Engine. The stored path must come back as written,
  // placeholder included, and an unsaved project stores "".
  const Case cases[] = {{"saved project", "$[corvane]/show.zpp"}, {"unsaved project", ""}};
  for (const Case& c : cases) {
    EngineSandbox box;
    Engine e("engine", box.work, box.documents);
    useLoopback(e);
    ASSERT_TRUE(e.create()) << c.name;
    Obj* project = e.findByPath("project");
    ASSERT_NE(project, nullptr) << c.name;
    {
      std::lock_guard lock(e.renderLock);  // the GL thread reads the values for the status
      nkx::jpath::set(project->values(), "path", c.path);
    }

    // A changed setting reaches its file.
    Obj* comm = getConfig(&e)->findByPath("comm");
    ASSERT_NE(comm, nullptr);
    ASSERT_TRUE(comm->setValues({{"url", "127.0.0.1:18123"}}));

    EXPECT_TRUE(e.destroy()) << c.name;
    json last;
    ASSERT_TRUE(nkx::jpath::loadFile(last, box.work / "last_project.json")) << c.name;
    // last_project.json holds only the project's path under "project"/"path".
    EXPECT_EQ(last, (json{{"project", {{"path", c.path}}}})) << c.name;
    EXPECT_EQ(e.findByPath("project"), nullptr) << c.name;
    EXPECT_TRUE(e.findByPath("trash")->children().empty()) << c.name;
    json saved;
    ASSERT_TRUE(nkx::jpath::loadFile(saved, box.work / "config" / "config_comm.json"));
    EXPECT_NE(saved.dump().find("127.0.0.1:18123"), std::string::npos) << c.name;

    // destroy must finish the project before stopping GL, and stop GL before stopping the windows.
    const std::size_t destroyBegin = box.find("[BEGIN] destroy()");
    const std::size_t projectEnd = box.find("[END  ] Destroy current project ---");
    const std::size_t glEnd = box.find("[END  ] stop_GL()");
    const std::size_t windows = box.find("[BEGIN] stop_windows");
    ASSERT_NE(destroyBegin, EngineSandbox::npos);
    EXPECT_LT(destroyBegin, projectEnd);
    EXPECT_LT(projectEnd, glEnd);
    EXPECT_LT(glEnd, windows);
  }
}

// A GL thread that follows the stop request ends within the bound; one
// that does not is given up, and the process is told to end without
// running static destructors.
TEST(EngineLifecycle, DestroyStopsTheGlThread) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  // A fake GL thread is marked running so that destroy has a thread to stop. It loops until
  // destroy changes glState, then reports the end.
  e.glState = Engine::kGlRunning;
  e.glThread = std::thread([&e] {
    while (e.glState.load() == Engine::kGlRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e.glState = Engine::kGlEnded;
    e.glThreadEnded.set();
  });
  // destroy joins the thread, resets glState to none, and leaves no thread running.
  EXPECT_TRUE(e.destroy());
  EXPECT_FALSE(e.glThread.joinable());
  EXPECT_EQ(e.glState.load(), Engine::kGlNone);
  EXPECT_FALSE(e.threadsLeftRunning());
}

TEST(EngineLifecycle, DestroyGivesUpAStuckGlThread) {
  EngineSandbox box;
  std::atomic<bool> release{false};
  {
    Engine e("engine", box.work, box.documents);
    e.glState = Engine::kGlRunning;
    // This thread ignores glState and signals only once released. destroy must wait its bound of
    // 1000 ms and then give up.
    e.glThread = std::thread([&e, &release] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      e.glThreadEnded.set();
    });
    EXPECT_TRUE(e.destroy());
    EXPECT_FALSE(e.glThread.joinable());
    EXPECT_EQ(e.glState.load(), Engine::kGlNone);
    // threadsLeftRunning reports the abandoned thread, and the log names the 1000 ms bound.
    EXPECT_TRUE(e.threadsLeftRunning());
    EXPECT_TRUE(box.logged("GL thread did not stop within 1000 ms"));
    // The Engine's destruction waits for the thread it gave up.
    release = true;
  }
}

TEST(EngineLifecycle, RequestExitWritesThePair) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.running = 1;
  // The arguments are (restart, restartFresh). Besides storing the pair, the call sets running to
  // 0.
  e.requestExit(true, false);
  EXPECT_EQ(e.running.load(), 0);
  EXPECT_TRUE(e.restart);
  EXPECT_FALSE(e.restartFresh);
}

// The web server answers while create() still runs: a close asked for then
// must still end the main loop.
TEST(EngineLifecycle, ExitAskedDuringCreateIsKept) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  useLoopback(e);
  // The exit is asked for before create. create must not set running back to 1, or the main loop
  // would never end.
  e.requestExit(false, false);
  ASSERT_TRUE(e.create());
  EXPECT_EQ(e.running.load(), 0);
  e.destroy();
}

TEST(EngineLifecycle, UseEngineInstallsATestEngine) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  // useEngine replaces the Engine that engine() returns. It is reset to nullptr, so nothing
  // reaches e after it is destroyed at the end of this test.
  useEngine(&e);
  EXPECT_EQ(&engine(), &e);
  useEngine(nullptr);
}

}  // namespace
}  // namespace corvane
