#include "foundation/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <unistd.h>

#include "foundation/config/audio.h"
#include "foundation/config/comm.h"
#include "foundation/config/startup.h"
#include "foundation/config/system.h"
#include "foundation/config/video.h"
#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"

namespace {

namespace fs = std::filesystem;
using corvane::json;

// Reads in binary so that CRLF line endings are compared byte for byte against the golden text.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc replaces any earlier content, so each case starts from exactly these bytes.
void writeAll(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Matches whole captured lines only, not substrings.
bool logged(const std::string& line) {
  for (const std::string& l : corvane::LogCapture::lines())
    if (l == line) return true;
  return false;
}

// Stand-ins for classes of later libraries, found by their type texts.
class TestEngine : public corvane::Obj {
 public:
  // Config looks for this type text to find the engine above it.
  CORVANE_OBJ_TYPE("class corvane::Engine", "class corvane::Obj")
  TestEngine() : Obj(nullptr, "engine") {}
};

struct TestListener : corvane::Obj {
  using Obj::Obj;
  // Counts calls to the start hook that the comm test installs.
  int starts = 0;
  std::string seen;  // the setting its start read
};
// Both listener types derive from TestListener, so one start lambda can cast to it for either.
struct TestTcpCmdServer : TestListener {
  CORVANE_OBJ_TYPE("class corvane::comm::TCPCmdServer", "class corvane::Obj")
  using TestListener::TestListener;
};
struct TestOscListener : TestListener {
  CORVANE_OBJ_TYPE("class corvane::comm::OSCListener", "class corvane::Obj")
  using TestListener::TestListener;
};

class TestMedia : public corvane::Obj {
 public:
  // Its base type text is the media base, which makes applyFadeDefaults accept it while a Group is
  // refused.
  CORVANE_OBJ_TYPE("class corvane::mh::still::Media", "class corvane::Media")
  using Obj::Obj;
};

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and different tests apart. Leftovers from
    // an earlier run are removed first.
    dir_ = fs::temp_directory_path() /
           ("corvane_config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    corvane::LogCapture::clear();
    // The log is cleared before capturing starts, so only this test's lines are seen.
    corvane::LogCapture::setCapturing(true);
  }
  void TearDown() override {
    corvane::LogCapture::setCapturing(false);
    // The error_code overload keeps teardown from throwing if removal fails.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The files live in a "config" subfolder of the folder given to load and save.
  fs::path file(const std::string& name) const { return dir_ / "config" / name; }

  fs::path dir_;
};

// Same order as Config's children.
const char* const kFiles[] = {"config_video.json", "config_audio.json", "config_startup.json",
                              "config_comm.json", "config_system.json"};

TEST_F(ConfigTest, FirstRunWritesFiveFilesWithDefaultsAndReloadsThem) {
  corvane::Config fresh(nullptr, "config");
  ASSERT_TRUE(fresh.load(dir_));
  for (const char* name : kFiles) EXPECT_TRUE(fs::is_regular_file(file(name))) << name;
  EXPECT_EQ(fresh.folder(), dir_);

  // The expected comm file: CRLF endings, four-space indent, keys in alphabetical order, _uid 0
  // and an empty "elements" array.
  const std::string golden =
      "{\r\n"
      "    \"_base-type\": \"class corvane::ConfigObj\",\r\n"
      "    \"_class\": \"config_comm\",\r\n"
      "    \"_type\": \"class corvane::config::Comm\",\r\n"
      "    \"_uid\": 0,\r\n"
      "    \"_varname\": \"comm\",\r\n"
      "    \"elements\": [],\r\n"
      "    \"values\": {\r\n"
      "        \"osc-listen\": \"*:8000\",\r\n"
      "        \"osc-prefix\": \"corvane\",\r\n"
      "        \"osc-send\": \"\",\r\n"
      "        \"tcp-listen\": \"*:8100\",\r\n"
      "        \"url\": \"*:8123\"\r\n"
      "    }\r\n"
      "}\r\n";
  EXPECT_EQ(readAll(file("config_comm.json")), golden);

  const json startup = json::parse(readAll(file("config_startup.json")));
  // The default delay is written as "30.0" and read back as a float, while fade times stay
  // integers.
  EXPECT_EQ(startup["values"]["sys-startup"]["delay"], 30.0);
  EXPECT_TRUE(startup["values"]["sys-startup"]["delay"].is_number_float());
  const json system = json::parse(readAll(file("config_system.json")));
  // The autosave period is stored as the string "10", not a number;
  // ValueWritesKeepTheKindOfEachSetting relies on this.
  EXPECT_EQ(system["values"]["autosave"]["period"], "10");
  const json video = json::parse(readAll(file("config_video.json")));
  EXPECT_TRUE(video["values"]["def"]["fade"]["in_time"].is_number_integer());
  EXPECT_EQ(video["values"]["def"]["mapping"]["z"], 0);
  EXPECT_NE(readAll(file("config_startup.json")).find("\"delay\": 30.0,"), std::string::npos);

  // A second load reads the files just written; its children are then compared in order with a
  // Config that was never loaded.
  corvane::Config reloaded(nullptr, "config");
  ASSERT_TRUE(reloaded.load(dir_));
  const corvane::Config defaults(nullptr, "config");
  for (std::size_t i = 0; i < 5; ++i) {
    const auto* a = reloaded.children()[i].get();
    const auto* d = defaults.children()[i].get();
    EXPECT_EQ(a->getValues(), d->getValues()) << a->name();
    EXPECT_EQ(a->name(), d->name());
  }
  // Loading valid files leaves them byte for byte unchanged.
  EXPECT_EQ(readAll(file("config_comm.json")), golden);  // reading wrote nothing
}

TEST_F(ConfigTest, ChildrenOrderGettersAndTypeTexts) {
  TestEngine engine;
  auto* config = engine.addChild<corvane::Config>("config");
  // getConfig finds the Config under the engine and returns null for a null engine.
  EXPECT_EQ(corvane::getConfig(&engine), config);
  EXPECT_EQ(corvane::getConfig(nullptr), nullptr);
  ASSERT_EQ(config->children().size(), 5u);
  const char* names[] = {"video", "audio", "startup", "comm", "system"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(config->children()[i]->name(), names[i]);
    // Each child reports the shared ConfigObj base type text.
    EXPECT_STREQ(config->children()[i]->baseTypeName(), "class corvane::ConfigObj");
  }
  EXPECT_STREQ(config->className(), "config");
  EXPECT_STREQ(config->baseTypeName(), "class corvane::Obj");
  ASSERT_NE(config->getVideo(), nullptr);
  ASSERT_NE(config->getAudio(), nullptr);
  ASSERT_NE(config->getStartup(), nullptr);
  ASSERT_NE(config->getSystem(), nullptr);
  ASSERT_NE(config->getComm(), nullptr);
  EXPECT_EQ(config->getComm()->getString("osc-prefix", ""), "corvane");
  EXPECT_EQ(config->getSystem()->getString("autosave.period", ""), "10");
  EXPECT_EQ(config->getVideo()->getInt("still.duration", 0), 10);
  EXPECT_TRUE(config->getSystem()->getBool("autosave.use", false));

  // A child of the right name but another class is no configuration object.
  config->children()[3]->setName("other");
  // Index 3 is comm in the child order above, so renaming it makes getComm return null.
  EXPECT_EQ(config->getComm(), nullptr);
}

// What a file holds before the load, and what the load makes of it.
struct MergeCase {
  const char* name;
  const char* file;
  const char* text;
  bool keptAside;  // the original moved to ".bad" and defaults written
  // Runs on the loaded Config and checks what the merge produced.
  std::function<void(corvane::Config&)> check;
};

TEST_F(ConfigTest, LoadMergesFilesOverDefaults) {
  const MergeCase cases[] = {
      {"partial", "config_startup.json", R"({"values": {"show-mode": true}})", false,
       [](corvane::Config& c) {
         EXPECT_TRUE(c.getStartup()->getBool("show-mode", false));
         // Keys missing from the file keep their defaults: play-delay 5 and sys-startup.delay
         // 30.0.
         EXPECT_EQ(c.getStartup()->getInt("play-delay", 0), 5);
         EXPECT_EQ(c.getStartup()->getDouble("sys-startup.delay", 0), 30.0);
       }},
      {"null removes", "config_startup.json", R"({"values": {"play-delay": null}})", false,
       [](corvane::Config& c) {
         // A null in the file deletes the key. A later write of it is then refused and logged as a
         // bad value type, since no default kind is left to match.
         EXPECT_TRUE(c.getStartup()->getValue("play-delay").is_null());
         EXPECT_FALSE(c.getStartup()->getValues().contains("play-delay"));
         EXPECT_FALSE(c.getStartup()->setValues({{"play-delay", 7}}));
         EXPECT_TRUE(logged("class corvane::config::Startup [ERROR] Bad value type for (play-delay)"));
       }},
      {"extra key kept", "config_comm.json", R"({"_uid": 12, "values": {"extra": {"a": 1}}})", false,
       [this](corvane::Config& c) {
         // Unknown keys and the file's _uid survive the load and are written back by save
         // alongside the defaults.
         EXPECT_EQ(c.getComm()->getInt("extra.a", 0), 1);
         EXPECT_EQ(c.getComm()->uid(), 12u);
         ASSERT_TRUE(c.save(dir_));
         const json saved = json::parse(readAll(file("config_comm.json")));
         EXPECT_EQ(saved["values"]["extra"]["a"], 1);
         EXPECT_EQ(saved["values"]["url"], "*:8123");
         EXPECT_EQ(saved["_uid"], 12);
       }},
      {"name kept", "config_comm.json", R"({"_varname": "elsewhere", "values": {"url": "1.2.3.4:1"}})",
       false,
       [](corvane::Config& c) {
         // The _varname in the file is ignored; the child keeps its name, so getComm still finds
         // it.
         ASSERT_NE(c.getComm(), nullptr);
         EXPECT_EQ(c.getComm()->getString("url", ""), "1.2.3.4:1");
       }},
      {"unparsable", "config_video.json", "{\"values\": {\"still\": ", true,
       [](corvane::Config& c) { EXPECT_EQ(c.getVideo()->getInt("still.duration", 0), 10); }},
      {"not an object", "config_system.json", "[1, 2]", true,
       [](corvane::Config& c) { EXPECT_EQ(c.getSystem()->getString("bkcolor", ""), "#000000"); }},
      {"values not an object", "config_audio.json", R"({"values": 5})", true,
       [](corvane::Config& c) { EXPECT_EQ(c.getAudio()->getInt("master-volume", 0), 100); }},
  };
  for (const MergeCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case starts from an empty folder holding only its own file; load writes defaults for
    // the other four.
    fs::remove_all(dir_ / "config");
    fs::create_directories(dir_ / "config");
    writeAll(file(tc.file), tc.text);
    // Cleared per case so logged sees only this case's lines.
    corvane::LogCapture::clear();
    corvane::Config config(nullptr, "config");
    ASSERT_TRUE(config.load(dir_));
    tc.check(config);
    const fs::path bad = file(std::string(tc.file) + ".bad");
    EXPECT_EQ(fs::exists(bad), tc.keptAside);
    if (tc.keptAside) {
      EXPECT_EQ(readAll(bad), tc.text);
      const json rewritten = json::parse(readAll(file(tc.file)));
      const corvane::Config defaults(nullptr, "config");
      // The rewritten file is matched to a default Config's child by its _varname, and its values
      // must equal that child's defaults.
      const corvane::Obj* same = defaults.findByPath(rewritten["_varname"].get<std::string>());
      ASSERT_NE(same, nullptr);
      EXPECT_EQ(rewritten["values"], same->getValues());
      EXPECT_TRUE(logged("class corvane::Config [ERROR] Cannot read " + file(tc.file).string() +
                         ": the defaults are in force, the file is kept as " + bad.string()));
    }
  }
}

TEST_F(ConfigTest, LoadAndSaveFailWhenTheFolderCannotBeMade) {
  // A plain file where the config folder belongs stops the folder from being made. load and save
  // both fail, the file is left alone, and the in-memory defaults stay in force.
  writeAll(dir_ / "config", "a file where the folder belongs");
  corvane::Config config(nullptr, "config");
  EXPECT_FALSE(config.load(dir_));
  EXPECT_FALSE(config.save(dir_));
  EXPECT_EQ(readAll(dir_ / "config"), "a file where the folder belongs");
  EXPECT_EQ(config.getComm()->getString("url", ""), "*:8123");
}

TEST_F(ConfigTest, ValueWritesKeepTheKindOfEachSetting) {
  corvane::Config config(nullptr, "config");
  auto* system = config.getSystem();
  // A number written to a string setting is refused and logged, and the old "10" is kept; the
  // string "15" is accepted.
  EXPECT_FALSE(system->setValues({{"autosave", {{"period", 15}}}}));
  EXPECT_TRUE(logged("class corvane::config::System [ERROR] Bad value type for (autosave.period)"));
  EXPECT_EQ(system->getString("autosave.period", ""), "10");
  EXPECT_TRUE(system->setValues({{"autosave.period", "15"}}));
  EXPECT_EQ(system->getString("autosave.period", ""), "15");

  // Dotted keys and nested objects name the same leaf.
  auto* video = config.getVideo();
  EXPECT_TRUE(video->setValues({{"def.fade.type", "crossfade"}}));
  EXPECT_EQ(video->getString("def.fade.type", ""), "crossfade");
  EXPECT_TRUE(video->setValues({{"def", {{"fade", {{"type", "none"}}}}}}));
  EXPECT_EQ(video->getString("def.fade.type", ""), "none");
  // _varname cannot be written as a value.
  EXPECT_FALSE(video->setValues({{"_varname", "x"}}));
}

TEST_F(ConfigTest, SaveWriteMergesAndWritesTheFile) {
  corvane::Config config(nullptr, "config");
  ASSERT_TRUE(config.load(dir_));
  auto* comm = config.getComm();

  // A "!save" write merges the object into both memory and the file. Keys not in the write are
  // kept, and a null leaves the existing value unchanged.
  EXPECT_TRUE(comm->setValue("!save", {{"url", "127.0.0.1:9000"}, {"osc-send", nullptr}}));
  const json saved = json::parse(readAll(file("config_comm.json")));
  EXPECT_EQ(saved["values"]["url"], "127.0.0.1:9000");
  EXPECT_EQ(saved["values"]["tcp-listen"], "*:8100");  // not in the write: kept
  EXPECT_EQ(saved["values"]["osc-send"], "");          // null: kept
  EXPECT_EQ(comm->getString("url", ""), "127.0.0.1:9000");
  // The path "values.!save" is accepted as well.
  EXPECT_TRUE(comm->setValue("values.!save", {{"osc-prefix", "show"}}));
  EXPECT_EQ(json::parse(readAll(file("config_comm.json")))["values"]["osc-prefix"], "show");

  // Refused: other paths, and values that are no object.
  const std::string before = readAll(file("config_comm.json"));
  // Any other path, an array or a string is refused. A "message" entry is set and the file is left
  // as it was.
  EXPECT_FALSE(comm->setValue("save", json::object()));
  EXPECT_FALSE(comm->setValue("!save", json::array({1})));
  EXPECT_FALSE(comm->setValue("!save", "url"));
  EXPECT_TRUE(comm->message().contains("message"));
  EXPECT_EQ(readAll(file("config_comm.json")), before);

  // A failed write is reported.
  fs::remove_all(dir_ / "config");
  // With the folder replaced by a file, the write fails and the message names the file that could
  // not be written; save fails too.
  writeAll(dir_ / "config", "not a folder");
  EXPECT_FALSE(comm->setValue("!save", {{"url", "127.0.0.1:9001"}}));
  EXPECT_EQ(comm->message()["message"], "Cannot write " + file("config_comm.json").string());
  EXPECT_FALSE(config.save(dir_));

  // Without a loaded configuration there is no folder to save to.
  corvane::Config unloaded(nullptr, "config");
  // A Config that was never loaded has no folder, so "!save" is refused.
  EXPECT_FALSE(unloaded.getSystem()->setValue("!save", json::object()));
}

TEST_F(ConfigTest, CommRestartsTheListenerItFindsByPathAndType) {
  TestEngine engine;
  auto* config = engine.addChild<corvane::Config>("config");
  // The listeners are looked up by fixed names under the engine's "comm" child, and each must also
  // have the registered type.
  auto* comm = engine.addChild<corvane::Group>("comm");
  auto* tcp = comm->addChild<TestTcpCmdServer>("tcp-cmd-server");
  // Right path, wrong class: never started.
  auto* osc = comm->addChild<corvane::Group>("osc-listener");
  // The right type at the wrong name is never started either.
  auto* strayOsc = comm->addChild<TestOscListener>("other-osc-listener");

  // Reading the setting inside the hook proves the new value is already stored when the listener
  // starts.
  const auto start = [config](corvane::Obj& o) {
    auto& l = static_cast<TestListener&>(o);
    ++l.starts;
    l.seen = config->getComm()->getString(
        o.isType<TestTcpCmdServer>() ? "tcp-listen" : "osc-listen", "");
    return true;
  };
  corvane::config::Comm::setListenerStart(TestTcpCmdServer::kTypeName, start);
  corvane::config::Comm::setListenerStart(TestOscListener::kTypeName, start);

  struct Case {
    const char* name;
    json write;
    int tcpStarts;
    const char* line;
  };
  // tcpStarts is cumulative: only tcp-listen writes start the TCP server (1, 1, 1, 2). url and
  // osc-send writes only log the change, and osc-listen reaches a Group at the OSC name, so
  // nothing starts.
  const Case cases[] = {
      {"tcp-listen", {{"tcp-listen", "127.0.0.1:8101"}}, 1,
       R"(class corvane::config::Comm Changing tcp-listen from "*:8100" to "127.0.0.1:8101")"},
      {"url", {{"url", "127.0.0.1:8124"}}, 1,
       R"(class corvane::config::Comm Changing url from "*:8123" to "127.0.0.1:8124")"},
      {"osc-listen", {{"osc-listen", "127.0.0.1:8001"}}, 1,
       R"(class corvane::config::Comm Changing osc-listen from "*:8000" to "127.0.0.1:8001")"},
      {"both listen paths", {{"tcp-listen", "127.0.0.1:8102"}, {"osc-send", "127.0.0.1:9"}}, 2,
       R"(class corvane::config::Comm Changing osc-send from "" to "127.0.0.1:9")"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_TRUE(config->getComm()->setValues(tc.write));
    EXPECT_EQ(tcp->starts, tc.tcpStarts);
    EXPECT_TRUE(logged(tc.line));
  }
  // The last tcp-listen written is the one the server read.
  EXPECT_EQ(tcp->seen, "127.0.0.1:8102");
  EXPECT_EQ(strayOsc->starts, 0);
  (void)osc;

  // The real listener class at the path is started.
  comm->takeChild(osc);
  // Once a listener of the right type sits at the OSC name, an osc-listen write starts it once,
  // and it reads the new value.
  auto* realOsc = comm->addChild<TestOscListener>("osc-listener");
  EXPECT_TRUE(config->getComm()->setValues({{"osc-listen", "127.0.0.1:8002"}}));
  EXPECT_EQ(realOsc->starts, 1);
  EXPECT_EQ(realOsc->seen, "127.0.0.1:8002");

  // Without an Engine above, the value is only stored.
  corvane::Config alone(nullptr, "config");
  // With no Engine above, nothing is looked up: the value is stored and the TCP count stays at 2.
  EXPECT_TRUE(alone.getComm()->setValues({{"tcp-listen", "127.0.0.1:8103"}}));
  EXPECT_EQ(alone.getComm()->getString("tcp-listen", ""), "127.0.0.1:8103");
  EXPECT_EQ(tcp->starts, 2);

  // The hooks are static and are cleared so later tests start without them.
  corvane::config::Comm::setListenerStart(TestTcpCmdServer::kTypeName, nullptr);
  corvane::config::Comm::setListenerStart(TestOscListener::kTypeName, nullptr);
}

TEST_F(ConfigTest, VideoAppliesFadeDefaultsToMediaOnly) {
  corvane::Config config(nullptr, "config");
  TestMedia media(nullptr, "media1");
  // The video fade defaults are copied into the media's "fade" values: float 1.0 times and type
  // "def".
  ASSERT_TRUE(config.getVideo()->applyFadeDefaults(&media));
  const json& v = media.values();
  EXPECT_EQ(v["fade"]["in_time"], 1.0);
  EXPECT_TRUE(v["fade"]["in_time"].is_number_float());
  EXPECT_EQ(v["fade"]["out_time"], 1.0);
  EXPECT_EQ(v["fade"]["cross_time"], 1.0);
  EXPECT_EQ(v["fade"]["type"], "def");

  ASSERT_TRUE(config.getVideo()->setValues({{"def.fade.in_time", 2.5}, {"def.fade.type", "none"}}));
  // Applying again after the defaults change overwrites the media with the new values (2.5 and
  // "none").
  ASSERT_TRUE(config.getVideo()->applyFadeDefaults(&media));
  EXPECT_EQ(media.values()["fade"]["in_time"], 2.5);
  EXPECT_EQ(media.values()["fade"]["type"], "none");

  corvane::Group notMedia(nullptr, "group");
  // A non-media object is refused and its values stay null; a null pointer is refused too.
  EXPECT_FALSE(config.getVideo()->applyFadeDefaults(&notMedia));
  EXPECT_TRUE(notMedia.values().is_null());
  EXPECT_FALSE(config.getVideo()->applyFadeDefaults(nullptr));
}

TEST_F(ConfigTest, StartupCommandIsLogged) {
  corvane::Config config(nullptr, "config");
  // command returns true and logs the command name.
  EXPECT_TRUE(config.getStartup()->command("replace-startup-project"));
  EXPECT_TRUE(logged("class corvane::config::Startup Command = replace-startup-project"));
}

}  // namespace
