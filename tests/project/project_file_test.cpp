// Project files: the saved text of a project, the child factory that
// rebuilds a saved tree, media restored through the Engine's handlers, the
// uid counter after a load, truthful writes and the file names.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "media/media_manager.h"
#include "project/cue.h"
#include "project/cue_list.h"
#include "project/field.h"
#include "project/group.h"
#include "project/project_file.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/system.h"
#include "project/timeline.h"
#include "project/track.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace jp = nkx::jpath;

// A media handler of the test tree: takes existing files ending in ".clip"
// and keeps the saved "name" of the settings it is given.
class ClipMedia : public Media {
 public:
  CORVANE_OBJ_TYPE("class test::ClipMedia", "class corvane::Media")
  CORVANE_OBJ_CLASS_TAG("media")
  ClipMedia(Obj* parent, std::string name) : Media(parent, std::move(name)) {}
  ~ClipMedia() override { stopWorker(); }
  bool MF_Load(const std::wstring& path, const json& settings) override {
    jp::set(values_, "source-file", nkx::str::toUtf8(path));
    jp::set(values_, "name", jp::getString(settings, "name", "clip"));
    std::error_code ec;
    return std::filesystem::is_regular_file(nkx::fs::toPath(path), ec);
  }
};

class ClipManager : public MediaManager {
 public:
  CORVANE_OBJ_TYPE("class test::ClipManager", "class corvane::MediaManager")
  ClipManager(Obj* parent, std::string name) : MediaManager(parent, std::move(name)) {}
  Media* createMedia(const std::wstring& path, const json& settings, Obj* owner,
                     std::int64_t) override {
    if (!path.ends_with(L".clip") || owner == nullptr) return nullptr;
    auto made = std::make_unique<ClipMedia>(owner, "media");
    ClipMedia* media = made.get();
    owner->appendChild(std::move(made));
    if (media->load(path, settings)) return media;
    owner->takeChild(media);
    return nullptr;
  }
};

// An Engine with the clip handler, a project without default screen and a
// folder of clips.
struct FileFixture {
  FileFixture() : base(test::single(), false) {
    base.engine.addChild<Group>("media-manager")->addChild<ClipManager>("clip");
    for (const char* name : {"a.clip", "b.clip", "c.clip"})
      test::writeFileBytes(dir / name, "clip");
  }
  Engine& engine() { return base.engine; }
  Project& project() { return *base.project; }
  std::string clip(const char* name) const { return (dir / name).string(); }
  Obj* addClip(Obj* owner, const char* file, const char* title) {
    engine().loadMediaByPath(nkx::str::fromUtf8(clip(file)), json{{"name", title}}, owner, -1);
    return owner->children().empty() ? nullptr : owner->children().back().get();
  }
  // A new project loaded from doc, put in place of the current one.
  Project& replaceWithLoaded(const json& doc) {
    auto loaded = std::make_unique<Project>(&engine(), "project", false);
    loaded->fromJson(doc);
    std::unique_ptr<Obj> old = engine().takeChild(base.project);
    base.project = static_cast<Project*>(engine().appendChild(std::move(loaded)));
    return *base.project;
  }

  test::ProjectFixture base;
  test::ScratchDir dir{"project_file"};
};

// Every object below obj in tree order: depth, type text, name and uid.
std::vector<std::string> treeOf(const Obj& obj) {
  std::vector<std::string> out;
  for (const Obj::e_tree_node& n : obj.getTree())
    out.push_back(fmt::format("{} {} {} {}", n.depth, n.obj->typeName(), n.obj->name(), n.obj->uid()));
  return out;
}

TEST(ProjectFile, RoundTripKeepsEveryObjectAndTheText) {
  FileFixture f;
  Project& p = f.project();
  p.addDefaultScreen();
  p.addDefaultScreen();
  jp::set(p.findChild("system")->values(), "test-mark", "kept");
  auto* tl = p.addChild<project::Timeline>("timeline1");
  auto* group = tl->addChild<project::Group>("group1");
  auto* inGroup = group->addChild<project::Track>("track1");
  ASSERT_NE(f.addClip(inGroup, "a.clip", "Intro"), nullptr);
  auto* direct = tl->addChild<project::Track>("track2");
  ASSERT_NE(f.addClip(direct, "b.clip", "Loop"), nullptr);
  tl->addChild<project::Cue>("cue1");
  auto* cues = p.addChild<project::CueList>("cuelist1");
  ASSERT_NE(f.addClip(cues, "a.clip", "First"), nullptr);
  ASSERT_NE(f.addClip(cues, "c.clip", "Second"), nullptr);

  const std::vector<std::string> before = treeOf(p);
  const std::filesystem::path first = f.dir / "show.zpp";
  ASSERT_TRUE(project::saveProjectFile(p, first));
  EXPECT_TRUE(p.saved);
  EXPECT_EQ(jp::getString(p.values(), "path", ""), first.string());
  const std::string text = test::readFileBytes(first);
  ASSERT_TRUE(text.starts_with("{\r\n    \"_base-type\": \"class corvane::Obj\",\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\n}\r\n"));

  json doc;
  ASSERT_TRUE(project::readProjectFile(first, doc));
  Project& q = f.replaceWithLoaded(doc);
  const std::filesystem::path second = f.dir / "again.zpp";
  ASSERT_TRUE(project::saveProjectFile(q, second));
  EXPECT_EQ(test::readFileBytes(second), text);

  EXPECT_EQ(treeOf(q), before);
  EXPECT_EQ(q.getChildrenExact<project::System>().size(), 1u);
  EXPECT_EQ(jp::getString(q.findChild("system")->values(), "test-mark", ""), "kept");
  std::vector<std::string> media;
  for (Obj* o : q.getChildren(true)) {
    if (!Engine::isMedia(*o)) continue;
    media.push_back(o->parent()->name() + " " + jp::getString(o->values(), "name", ""));
    EXPECT_TRUE(static_cast<Media*>(o)->workerAlive()) << o->name();
  }
  EXPECT_EQ(media, (std::vector<std::string>{"track1 Intro", "track2 Loop", "cuelist1 First",
                                              "cuelist1 Second"}));
}

TEST(ProjectFile, SmallProjectGivesTheGoldenText) {
  FileFixture f;
  Project& p = f.project();
  p.setUid(5);
  p.values() = json{{"name", "Show"}, {"audio", {{"volume", 80}}}};
  Obj* system = p.findChild("system");
  system->setUid(6);
  system->values() = json::object();
  auto* tl = p.addChild<project::Timeline>("timeline1");
  tl->setUid(7);
  tl->values() = json{{"loop", true}};
  const std::string golden =
      "{\n"
      "    \"_base-type\": \"class corvane::Obj\",\n"
      "    \"_class\": \"project\",\n"
      "    \"_type\": \"class corvane::Project\",\n"
      "    \"_uid\": 5,\n"
      "    \"_varname\": \"project\",\n"
      "    \"elements\": [\n"
      "        {\n"
      "            \"_base-type\": \"class corvane::project::System\",\n"
      "            \"_class\": \"system\",\n"
      "            \"_type\": \"class corvane::project::System\",\n"
      "            \"_uid\": 6,\n"
      "            \"_varname\": \"system\",\n"
      "            \"elements\": [],\n"
      "            \"values\": {}\n"
      "        },\n"
      "        {\n"
      "            \"_base-type\": \"class corvane::project::Composition\",\n"
      "            \"_class\": \"timeline\",\n"
      "            \"_type\": \"class corvane::project::Timeline\",\n"
      "            \"_uid\": 7,\n"
      "            \"_varname\": \"timeline1\",\n"
      "            \"elements\": [],\n"
      "            \"values\": {\n"
      "                \"loop\": true\n"
      "            }\n"
      "        }\n"
      "    ],\n"
      "    \"values\": {\n"
      "        \"audio\": {\n"
      "            \"volume\": 80\n"
      "        },\n"
      "        \"name\": \"Show\"\n"
      "    }\n"
      "}\n";
  std::string crlf;
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(project::saveProjectFile(p, f.dir / "small.zpp"));
  EXPECT_EQ(test::readFileBytes(f.dir / "small.zpp"), crlf);
}

TEST(ProjectFile, CreateChildBuildsTheProjectClasses) {
  struct Case {
    const char* type;
    const char* made;  // type text of the new last child; "" when none is made
  };
  const Case cases[] = {
      {"class corvane::project::Timeline", "class corvane::project::Timeline"},
      {"class corvane::project::CueList", "class corvane::project::CueList"},
      {"class corvane::project::Group", "class corvane::project::Group"},
      {"class corvane::project::Track", "class corvane::project::Track"},
      {"class corvane::project::Cue", "class corvane::project::Cue"},
      {"class corvane::project::Screen", "class corvane::project::Screen"},
      {"class corvane::project::Field", "class corvane::project::Field"},
      {"class corvane::project::Composition", ""},
      {"class corvane::Project", ""},
      {"class corvane::Obj", ""},
      {"", ""},
  };
  FileFixture f;
  // Any project object takes any of these children: try them on the
  // project and on a track.
  Obj* track = f.project().addChild<project::Track>("holder");
  for (ProjectObj* parent : {static_cast<ProjectObj*>(&f.project()), static_cast<ProjectObj*>(track)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(parent->name()) + " " + c.type);
      const std::size_t count = parent->children().size();
      Obj* child = parent->createChild(json{{"_type", c.type}, {"_varname", "made"}});
      if (*c.made == '\0') {
        EXPECT_EQ(child, nullptr);
        EXPECT_EQ(parent->children().size(), count);
        continue;
      }
      ASSERT_NE(child, nullptr);
      EXPECT_STREQ(child->typeName(), c.made);
      EXPECT_EQ(child->name(), "made");
      EXPECT_EQ(parent->children().back().get(), child);
    }
  }

  // A System element answers the project's own System; a parent without
  // one gets nothing.
  const json systemElement{{"_type", "class corvane::project::System"}, {"_varname", "x"}};
  const std::size_t count = f.project().children().size();
  EXPECT_EQ(f.project().createChild(systemElement), f.project().findChild("system"));
  EXPECT_EQ(f.project().children().size(), count);
  EXPECT_EQ(static_cast<ProjectObj*>(track)->createChild(systemElement), nullptr);
}

json element(const char* type, const char* name, json values = json::object(),
             const char* base = nullptr) {
  json e{{"_type", type}, {"_varname", name}, {"_uid", 0}, {"values", std::move(values)},
         {"elements", json::array()}};
  if (base != nullptr) e["_base-type"] = base;
  return e;
}

TEST(ProjectFile, ElementsThatDoNotLoadAreDroppedAndTheRestLoads) {
  struct Case {
    const char* name;
    json bad;
  };
  FileFixture f;
  test::writeFileBytes(f.dir / "notes.txt", "not a clip");
  const Case cases[] = {
      {"plain composition", element("class corvane::project::Composition", "comp")},
      {"unknown type", element("class corvane::project::Widget", "w")},
      {"media no handler opens",
       element("class test::ClipMedia", "m", json{{"source-file", f.clip("notes.txt")}},
               "class corvane::Media")},
      {"media file gone",
       element("class test::ClipMedia", "m", json{{"source-file", f.clip("gone.clip")}},
               "class corvane::Media")},
      {"media without values", element("class test::ClipMedia", "m", nullptr, "class corvane::Media")},
      {"not an object", json(42)},
      {"array", json::array({1, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json track = element("class corvane::project::Track", "track1");
    track["elements"].push_back(c.bad);
    track["elements"].push_back(element("class test::ClipMedia", "clip",
                                        json{{"source-file", f.clip("a.clip")}},
                                        "class corvane::Media"));
    json doc = element("class corvane::Project", "project");
    doc["elements"] = json::array({element("class corvane::project::Screen", "screen1"), c.bad,
                                   std::move(track),
                                   element("class corvane::project::Field", "field1")});
    Project& q = f.replaceWithLoaded(doc);
    std::vector<std::string> names;
    for (const Obj::e_tree_node& n : q.getTree()) names.push_back(n.obj->name());
    EXPECT_EQ(names, (std::vector<std::string>{"system", "screen1", "track1", "clip", "field1"}));
  }
}

TEST(ProjectFile, LoadRaisesTheUidCounterAboveEveryLoadedUid) {
  struct Case {
    const char* name;
    std::uint64_t projectUid, deepUid;
  };
  const Case cases[] = {
      {"deepest object highest", 2000, 90000},
      {"project highest", 80000, 3000},
      {"beyond 32 bits", 5, 5000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFixture f;
    json field = element("class corvane::project::Field", "field1");
    field["_uid"] = c.deepUid;
    json tl = element("class corvane::project::Timeline", "tl");
    tl["elements"].push_back(element("class corvane::project::Group", "g"));
    tl["elements"][0]["elements"].push_back(field);
    json doc = element("class corvane::Project", "project");
    doc["_uid"] = c.projectUid;
    doc["elements"].push_back(tl);
    Project& q = f.replaceWithLoaded(doc);
    EXPECT_EQ(q.uid(), c.projectUid);
    EXPECT_GT(f.engine().newUid(), std::max(c.projectUid, c.deepUid));
  }
}

TEST(ProjectFile, LoadedProjectKeepsItsName) {
  FileFixture f;
  Project& q = f.replaceWithLoaded(element("class corvane::Project", "elsewhere"));
  EXPECT_EQ(q.name(), "project");
  EXPECT_EQ(f.engine().findByPath<Project>("project"), &q);
}

TEST(ProjectFile, FailedWriteIsReportedAndMarksNothing) {
  FileFixture f;
  Project& p = f.project();
  test::writeFileBytes(f.dir / "blocker", "a file where a folder should be");
  const std::filesystem::path target = f.dir / "blocker" / "show.zpp";
  EXPECT_FALSE(project::saveProjectFile(p, target));
  EXPECT_FALSE(p.saved);
  EXPECT_EQ(jp::getString(p.values(), "path", "-"), "");
  EXPECT_TRUE(f.base.box.logged("Project not saved to [" + target.string() + "]"));

  // A good save over an existing file replaces it whole, leaving no
  // temporary file beside it.
  const std::filesystem::path good = f.dir / "show.zpp";
  test::writeFileBytes(good, "old");
  ASSERT_TRUE(project::saveProjectFile(p, good));
  json doc;
  EXPECT_TRUE(project::readProjectFile(good, doc));
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(f.dir.path()))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.clip", "b.clip", "blocker", "c.clip", "show.zpp"}));
}

TEST(ProjectFile, ReadingRefusesWhatIsNoProject) {
  struct Case {
    const char* name;
    const char* bytes;  // nullptr: no file
  };
  const Case cases[] = {
      {"missing", nullptr},
      {"empty", ""},
      {"broken", "{\"_type\": "},
      {"an array", "[1, 2]"},
      {"a number", "42"},
  };
  test::ScratchDir dir("project_read");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir / "p.zpp";
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (c.bytes != nullptr) test::writeFileBytes(file, c.bytes);
    json doc;
    EXPECT_FALSE(project::readProjectFile(file, doc));
  }
}

TEST(ProjectFile, FileNames) {
  EXPECT_EQ(project::tempProjectFileName(7), "temp_007.zpp");
  EXPECT_EQ(project::tempProjectFileName(999), "temp_999.zpp");
  EXPECT_EQ(project::appendProjectExtension("/shows/new"), "/shows/new.zpp");
  EXPECT_EQ(project::projectStem("C:\\shows\\show.final.zpp"), "show.final");
  EXPECT_EQ(project::projectStem("/shows/show.zpp"), "show");
  EXPECT_EQ(project::autosaveFileName("show", 3), "show_autosave_3.zpp");

  test::ScratchDir dir("project_names");
  EXPECT_EQ(project::freeTempProjectPath(dir.path()), dir / "temp_001.zpp");
  test::writeFileBytes(dir / "temp_001.zpp", "x");
  test::writeFileBytes(dir / "temp_002.zpp", "x");
  EXPECT_EQ(project::freeTempProjectPath(dir.path()), dir / "temp_003.zpp");

  ASSERT_TRUE(project::writeLastProject(dir.path(), "/shows/show.zpp"));
  json last;
  ASSERT_TRUE(jp::loadFile(last, dir / "last_project.json"));
  EXPECT_EQ(last, json::parse(R"({"project": {"path": "/shows/show.zpp"}})"));
}

}  // namespace
}  // namespace corvane
