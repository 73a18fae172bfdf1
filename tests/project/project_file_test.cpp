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
  // The type text and base type given here are what saved elements carry as _type and _base-type,
  // as the element helper's media entries show.
  CORVANE_OBJ_TYPE("class test::ClipMedia", "class corvane::Media")
  CORVANE_OBJ_CLASS_TAG("media")
  ClipMedia(Obj* parent, std::string name) : Media(parent, std::move(name)) {}
  // Stops the media worker before the object goes away; loaded clips are checked for a live
  // worker.
  ~ClipMedia() override { stopWorker(); }
  // Records the path as a UTF-8 source-file and the settings' name, or clip if there is none, and
  // succeeds only for an existing regular file; the error_code form gives false for a missing path
  // instead of throwing.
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
  // Takes only .clip paths that have an owner. The media is appended to the owner before loading,
  // so it sits in the tree while it loads; a failed load takes it back out, the discarded
  // unique_ptr destroys it, and null is returned.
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
  // false gives a project without a default screen. The clip manager sits under the Engine's
  // media-manager group, where the Engine finds it as a handler, and three small .clip files are
  // written to the scratch folder.
  FileFixture() : base(test::single(), false) {
    base.engine.addChild<Group>("media-manager")->addChild<ClipManager>("clip");
    for (const char* name : {"a.clip", "b.clip", "c.clip"})
      test::writeFileBytes(dir / name, "clip");
  }
  Engine& engine() { return base.engine; }
  Project& project() { return *base.project; }
  std::string clip(const char* name) const { return (dir / name).string(); }
  Obj* addClip(Obj* owner, const char* file, const char* title) {
    // Goes through the Engine, as loading does, with the title as the saved name; success is read
    // back as the owner's last child.
    engine().loadMediaByPath(nkx::str::fromUtf8(clip(file)), json{{"name", title}}, owner, -1);
    return owner->children().empty() ? nullptr : owner->children().back().get();
  }
  // A new project loaded from doc, put in place of the current one.
  Project& replaceWithLoaded(const json& doc) {
    // The new project, also without a default screen, is built from doc before the swap; it has a
    // System even when doc holds no System element, as the later tree checks show.
    auto loaded = std::make_unique<Project>(&engine(), "project", false);
    loaded->fromJson(doc);
    // The old project is held in old until return, so it is destroyed only after the loaded one is
    // in place.
    std::unique_ptr<Obj> old = engine().takeChild(base.project);
    base.project = static_cast<Project*>(engine().appendChild(std::move(loaded)));
    return *base.project;
  }

  test::ProjectFixture base;
  // Declared after base, so it is built after the fixture; the constructor body then writes the
  // clips into it.
  test::ScratchDir dir{"project_file"};
};

// Every object below obj in tree order: depth, type text, name and uid.
std::vector<std::string> treeOf(const Obj& obj) {
  // One line per node with the uid included, so two trees compare as equal vectors only when
  // order, depth, types, names and uids all match.
  std::vector<std::string> out;
  for (const Obj::e_tree_node& n : obj.getTree())
    out.push_back(fmt::format("{} {} {} {}", n.depth, n.obj->typeName(), n.obj->name(), n.obj->uid()));
  return out;
}

TEST(ProjectFile, RoundTripKeepsEveryObjectAndTheText) {
  FileFixture f;
  Project& p = f.project();
  // Each call adds a screen and a field, as the later tree of system, screen1, field1 shows.
  p.addDefaultScreen();
  p.addDefaultScreen();
  // A value set by hand on the System checks that its values survive the trip.
  jp::set(p.findChild("system")->values(), "test-mark", "kept");
  auto* tl = p.addChild<project::Timeline>("timeline1");
  auto* group = tl->addChild<project::Group>("group1");
  auto* inGroup = group->addChild<project::Track>("track1");
  ASSERT_NE(f.addClip(inGroup, "a.clip", "Intro"), nullptr);
  auto* direct = tl->addChild<project::Track>("track2");
  ASSERT_NE(f.addClip(direct, "b.clip", "Loop"), nullptr);
  tl->addChild<project::Cue>("cue1");
  // A cue list holds clips directly, and one file is used twice across the tree.
  auto* cues = p.addChild<project::CueList>("cuelist1");
  ASSERT_NE(f.addClip(cues, "a.clip", "First"), nullptr);
  ASSERT_NE(f.addClip(cues, "c.clip", "Second"), nullptr);
  // Every object has a uid, as those the player makes do (a loaded uid of
  // 0 would be replaced).
  for (Obj* o : p.getChildren(true))
    if (o->uid() == 0) o->setUid(f.engine().newUid());

  // Taken after every uid is set, so the loaded tree must keep the same uids.
  const std::vector<std::string> before = treeOf(p);
  const std::filesystem::path first = f.dir / "show.zpp";
  // A good save marks the project saved and records the file as its path.
  ASSERT_TRUE(project::saveProjectFile(p, first));
  EXPECT_TRUE(p.saved);
  EXPECT_EQ(jp::getString(p.values(), "path", ""), first.string());
  const std::string text = test::readFileBytes(first);
  // The file uses CRLF and four-space indents, and keys come sorted, which puts _base-type first.
  ASSERT_TRUE(text.starts_with("{\r\n    \"_base-type\": \"class corvane::Obj\",\r\n")) << text;
  EXPECT_TRUE(text.ends_with("\r\n}\r\n"));

  json doc;
  ASSERT_TRUE(project::readProjectFile(first, doc));
  // Saving the loaded copy must give the same bytes, so loading loses nothing the text holds.
  Project& q = f.replaceWithLoaded(doc);
  const std::filesystem::path second = f.dir / "again.zpp";
  ASSERT_TRUE(project::saveProjectFile(q, second));
  EXPECT_EQ(test::readFileBytes(second), text);

  EXPECT_EQ(treeOf(q), before);
  // The loaded System element does not add a second System beside the one the project already has.
  EXPECT_EQ(q.getChildrenExact<project::System>().size(), 1u);
  EXPECT_EQ(jp::getString(q.findChild("system")->values(), "test-mark", ""), "kept");
  std::vector<std::string> media;
  for (Obj* o : q.getChildren(true)) {
    if (!Engine::isMedia(*o)) continue;
    media.push_back(o->parent()->name() + " " + jp::getString(o->values(), "name", ""));
    // Every restored clip was opened again through the handler, so its worker runs.
    EXPECT_TRUE(static_cast<Media*>(o)->workerAlive()) << o->name();
  }
  // Clips keep their owners, names and order across the trip.
  EXPECT_EQ(media, (std::vector<std::string>{"track1 Intro", "track2 Loop", "cuelist1 First",
                                              "cuelist1 Second"}));
}

TEST(ProjectFile, SmallProjectGivesTheGoldenText) {
  FileFixture f;
  Project& p = f.project();
  // Fixed uids and values make the text exact; the golden text shows sorted keys, an empty System
  // written as values {} and elements [], and Composition as the Timeline's base type.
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
  // Each newline becomes CRLF, the line end the file is written with.
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_TRUE(project::saveProjectFile(p, f.dir / "small.zpp"));
  EXPECT_EQ(test::readFileBytes(f.dir / "small.zpp"), crlf);
}

TEST(ProjectFile, CreateChildBuildsTheProjectClasses) {
  struct Case {
    const char* type;
    const char* made;  // type text of the new last child; "" when none is made
  };
  // Only these concrete project classes are made; Composition, Project, a plain Obj and an empty
  // type give null and leave the children as they were.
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
  // The same cases run with the project and with a track as the parent.
  for (ProjectObj* parent : {static_cast<ProjectObj*>(&f.project()), static_cast<ProjectObj*>(track)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(parent->name()) + " " + c.type);
      const std::size_t count = parent->children().size();
      // The element needs only _type and _varname; the new child is appended last and named made.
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
  // The project answers with its existing System and adds nothing.
  EXPECT_EQ(f.project().createChild(systemElement), f.project().findChild("system"));
  EXPECT_EQ(f.project().children().size(), count);
  EXPECT_EQ(static_cast<ProjectObj*>(track)->createChild(systemElement), nullptr);
}

// A _uid of 0 counts as no uid, so loading replaces it; values may be any json, null included, and
// _base-type is written only when given.
json element(const char* type, const char* name, json values = json::object(),
             const char* base = nullptr) {
  json e{{"_type", type}, {"_varname", name}, {"_uid", 0}, {"values", std::move(values)},
         {"elements", json::array()}};
  if (base != nullptr) e["_base-type"] = base;
  return e;
}

// Each bad element is placed both at project level after screen1 and first in a track before a
// good clip, so the test sees that neither the element nor its position stops the rest from
// loading.
TEST(ProjectFile, ElementsThatDoNotOpenAreKeptAsSavedAndTheRestLoads) {
  struct Case {
    const char* name;
    json bad;
  };
  FileFixture f;
  test::writeFileBytes(f.dir / "notes.txt", "not a clip");
  // notes.txt exists but is no .clip, gone.clip is missing, and the last two cases are not objects
  // at all.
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
    // The loaded tree skips every bad element; system comes first although doc holds no System
    // element.
    EXPECT_EQ(names, (std::vector<std::string>{"system", "screen1", "track1", "clip", "field1"}));

    // Written back unchanged, in place: after the screen, and first in the track.
    const json saved = q.toJson();
    // Five saved elements: system, screen1, the bad element at index 2 right after the screen,
    // track1 and field1.
    ASSERT_EQ(saved["elements"].size(), 5u);
    EXPECT_EQ(saved["elements"][2], c.bad);
    EXPECT_EQ(saved["elements"][3]["_varname"], "track1");
    ASSERT_EQ(saved["elements"][3]["elements"].size(), 2u);
    EXPECT_EQ(saved["elements"][3]["elements"][0], c.bad);
    EXPECT_EQ(saved["elements"][3]["elements"][1]["_varname"], "clip");
  }
}

// A show whose clips are not all there yet: a clip on a drive not mounted,
// a file no handler takes and an element of a type this build does not
// know. Saving keeps them byte for byte; once the clip is there, it plays.
TEST(ProjectFile, KeptElementsSurviveSavesAndOpenOnceTheirFileIsThere) {
  // The show starts from a live project; its saved json is then edited by hand to add elements
  // that cannot open.
  FileFixture f;
  test::writeFileBytes(f.dir / "notes.txt", "not a clip");
  Project& p = f.project();
  p.addDefaultScreen();
  auto* tl = p.addChild<project::Timeline>("timeline1");
  // Real uids, so the saved timeline and track keep theirs.
  tl->setUid(f.engine().newUid());
  auto* track = tl->addChild<project::Track>("track1");
  track->setUid(f.engine().newUid());
  ASSERT_NE(f.addClip(track, "a.clip", "Intro"), nullptr);
  json doc = p.toJson();

  // A saved media element with the class tag media and a fixed uid; 4000 to 4002 all lie below the
  // largest uid.
  const auto media = [&f](const char* name, const char* file, std::uint64_t uid) {
    json e = element("class test::ClipMedia", name, json{{"source-file", f.clip(file)}, {"name", name}},
                     "class corvane::Media");
    e["_class"] = "media";
    e["_uid"] = uid;
    return e;
  };
  // An unknown type with nested values, a non-ASCII label and a media child of its own, all of
  // which must be kept as they are.
  json widget = element("class corvane::project::Widget", "widget1",
                        json{{"shape", {{"sides", 5}, {"scale", 0.1}}}, {"label", "caf\u00e9"}});
  widget["_uid"] = 18446744073709551615ull;  // not ours to change while it is kept
  widget["elements"].push_back(media("inner", "gone.clip", 4000));
  json& tlSaved = doc["elements"].back();
  ASSERT_EQ(tlSaved["_varname"], "timeline1");
  json& trackSaved = tlSaved["elements"][0];
  const json notes = media("notes", "notes.txt", 4002);
  // After the Intro clip, the track gains a clip whose file is not there yet, a file no handler
  // takes, and the widget.
  trackSaved["elements"].push_back(media("later", "later.clip", 4001));
  trackSaved["elements"].push_back(notes);
  trackSaved["elements"].push_back(widget);
  doc["elements"].insert(doc["elements"].begin() + 1, widget);  // right after the System

  const std::filesystem::path first = f.dir / "show.zpp";
  // Written with jp::saveFile rather than saveProjectFile; later checks show that the project
  // writes back these very bytes.
  ASSERT_TRUE(jp::saveFile(doc, first));
  const std::string text = test::readFileBytes(first);

  json read;
  ASSERT_TRUE(project::readProjectFile(first, read));
  // Only lines logged by this load are counted.
  const std::size_t logBefore = f.base.box.lines().size();
  Project& q = f.replaceWithLoaded(read);
  std::size_t keptLines = 0;
  const std::vector<std::string> lines = f.base.box.lines();
  for (std::size_t i = logBefore; i < lines.size(); ++i)
    if (lines[i].find("kept as saved, not opened") != std::string::npos) ++keptLines;
  // Four lines: later, notes and the widget in both of its places; the widget's inner clip stays
  // inside the kept widget and logs no line of its own.
  EXPECT_EQ(keptLines, 4u);
  // A missing file adds (no such file); notes.txt exists, so its line ends at the path.
  EXPECT_TRUE(f.base.box.logged("Element [later] kept as saved, not opened: no handler opens [" +
                                f.clip("later.clip") + "] (no such file)"));
  EXPECT_TRUE(f.base.box.logged("Element [notes] kept as saved, not opened: no handler opens [" +
                                f.clip("notes.txt") + "]"));
  EXPECT_TRUE(f.base.box.logged(
      "Element [widget1] kept as saved, not opened: no class corvane::project::Widget is made here"));

  // No part in the tree, the routes' lookups or the status.
  std::vector<std::string> names;
  for (const Obj::e_tree_node& n : q.getTree()) names.push_back(n.obj->name());
  // Only live objects appear: the default screen adds screen1 and field1, and media is the object
  // name the clip manager gives the Intro clip.
  EXPECT_EQ(names, (std::vector<std::string>{"system", "screen1", "field1", "timeline1", "track1", "media"}));
  EXPECT_EQ(q.findByPath("timeline1.track1.later"), nullptr);
  EXPECT_EQ(q.findByUid(4001), nullptr);
  // The status lists only that one live clip.
  EXPECT_EQ(q.getMediaStatus().size(), 1u);

  // Autosaved and saved byte for byte as they were.
  std::string autosaved;
  // The autosave text, as projectFileText gives it, is the same bytes as the file that was read.
  ASSERT_TRUE(project::projectFileText(q, autosaved));
  EXPECT_EQ(autosaved, text);
  const std::filesystem::path second = f.dir / "again.zpp";
  ASSERT_TRUE(project::saveProjectFile(q, second));
  EXPECT_EQ(test::readFileBytes(second), text);
  // The kept uid is above every uid the counter hands out; the one above
  // the largest uid is neither reserved nor changed.
  EXPECT_GT(f.engine().newUid(), 4002u);

  // The clip's drive is there now: the next load plays it, in its place.
  test::writeFileBytes(f.dir / "later.clip", "clip");
  // Loading from the resaved file shows that the kept element lasted through a save.
  ASSERT_TRUE(project::readProjectFile(second, read));
  Project& r = f.replaceWithLoaded(read);
  Obj* later = r.findByPath("timeline1.track1.later");
  ASSERT_NE(later, nullptr);
  EXPECT_TRUE(static_cast<Media*>(later)->workerAlive());
  // The uid stored in the kept element becomes the live object's uid.
  EXPECT_EQ(later->uid(), 4001u);
  const json resaved = r.toJson();
  // resaved's last element is timeline1 and its first element is track1; the track now holds
  // Intro, later as a live clip, notes and widget, in that order.
  const json& trackAgain = resaved["elements"].back()["elements"][0]["elements"];
  ASSERT_EQ(trackAgain.size(), 4u);
  EXPECT_EQ(trackAgain[1]["_varname"], "later");
  EXPECT_EQ(trackAgain[1]["_type"], "class test::ClipMedia");
  EXPECT_EQ(trackAgain[2], notes);
  EXPECT_EQ(trackAgain[3], widget);
  EXPECT_EQ(resaved["elements"][1], widget);
}

// Every loaded uid, however deep in the tree, sets the floor for the next uid, including values
// beyond 32 bits.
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
    // The field sits two levels down, inside a group inside the timeline.
    tl["elements"][0]["elements"].push_back(field);
    json doc = element("class corvane::Project", "project");
    doc["_uid"] = c.projectUid;
    doc["elements"].push_back(tl);
    Project& q = f.replaceWithLoaded(doc);
    EXPECT_EQ(q.uid(), c.projectUid);
    EXPECT_GT(f.engine().newUid(), std::max(c.projectUid, c.deepUid));
  }
}

// Only uids from 1 to Engine::kMaxUid are kept; anything else, including text, null and negatives,
// gets a new uid and a log line.
TEST(ProjectFile, LoadedUidsOutsideOneToTheLargestAreReplaced) {
  constexpr std::uint64_t kMax = Engine::kMaxUid;
  struct Case {
    const char* name;
    json uid;
    bool kept;
  };
  const Case cases[] = {
      {"0: no uid", 0, false},
      {"1", 1, true},
      {"2^53 - 1, the largest", kMax, true},
      {"2^53", kMax + 1, false},
      {"2^64 - 1", ~std::uint64_t{0}, false},
      {"negative", -5, false},
      {"text", "abc", false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFixture f;
    json field = element("class corvane::project::Field", "field1");
    field["_uid"] = c.uid;
    json doc = element("class corvane::Project", "project");
    doc["_uid"] = 5000;
    doc["elements"].push_back(element("class corvane::project::System", "system"));
    doc["elements"][0]["_uid"] = 5001;
    doc["elements"].push_back(field);
    // Drawn before the load; a replaced uid must be above it and above 5001, the largest kept uid.
    const std::uint64_t before = f.engine().newUid();
    Project& q = f.replaceWithLoaded(doc);
    const Obj* loaded = q.findChild("field1");
    ASSERT_NE(loaded, nullptr);
    if (c.kept) {
      EXPECT_EQ(loaded->uid(), c.uid.get<std::uint64_t>());
    } else {
      EXPECT_GT(loaded->uid(), std::max<std::uint64_t>(5001, before));
      EXPECT_LE(loaded->uid(), kMax);
      EXPECT_TRUE(f.base.box.logged(
          fmt::format("is no usable uid, replaced by {}", loaded->uid())));
    }
    EXPECT_EQ(q.uid(), 5000u);
    EXPECT_EQ(q.findChild("system")->uid(), 5001u);
    // The counter: above every kept uid, never past the largest, never back.
    const std::uint64_t next = f.engine().newUid();
    // A kept uid at the largest value leaves no uid to hand out, and newUid answers 0.
    if (loaded->uid() == kMax) {
      EXPECT_EQ(next, 0u);
    } else {
      EXPECT_GT(next, loaded->uid());
      EXPECT_GT(next, before);
    }
    const std::string stored = test::readFileBytes(f.base.box.work / "uid.bin");
    ASSERT_EQ(stored.size(), 8u);
    std::uint64_t counter = 0;
    // uid.bin holds the counter in 8 bytes, least significant first: the loop starts at byte 7 and
    // shifts each earlier byte in below it, so bytes 2 1 0 0 0 0 0 0 read as 258.
    for (int i = 7; i >= 0; --i) counter = counter << 8 | static_cast<unsigned char>(stored[i]);
    EXPECT_LE(counter, kMax);
  }
}

// The loaded project keeps the object name project whatever its saved _varname, so the Engine
// still finds it by that path.
TEST(ProjectFile, LoadedProjectKeepsItsName) {
  FileFixture f;
  Project& q = f.replaceWithLoaded(element("class corvane::Project", "elsewhere"));
  EXPECT_EQ(q.name(), "project");
  EXPECT_EQ(f.engine().findByPath<Project>("project"), &q);
}

TEST(ProjectFile, FailedWriteIsReportedAndMarksNothing) {
  FileFixture f;
  Project& p = f.project();
  // A file named blocker stands where the target's folder should be, so the write must fail.
  test::writeFileBytes(f.dir / "blocker", "a file where a folder should be");
  const std::filesystem::path target = f.dir / "blocker" / "show.zpp";
  EXPECT_FALSE(project::saveProjectFile(p, target));
  EXPECT_FALSE(p.saved);
  // The path value stays empty rather than taking the failed target.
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
  // The listing is sorted because directory order is unspecified.
  EXPECT_EQ(files, (std::vector<std::string>{"a.clip", "b.clip", "blocker", "c.clip", "show.zpp"}));
}

// Only a readable JSON object counts as a project: no file, empty text, broken JSON, an array and
// a number all fail.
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
    // Uses the error_code form, so removing a file that is not there does not throw.
    std::filesystem::remove(file, ec);
    if (c.bytes != nullptr) test::writeFileBytes(file, c.bytes);
    json doc;
    EXPECT_FALSE(project::readProjectFile(file, doc));
  }
}

// Temp names pad the number to three digits; projectStem drops the folder under either separator
// and only the last extension.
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
  // The first free temp name counts up from 1, so with 001 and 002 taken it gives 003.
  EXPECT_EQ(project::freeTempProjectPath(dir.path()), dir / "temp_003.zpp");

  // The last project is stored as last_project.json in the given folder, with its path under
  // project.path.
  ASSERT_TRUE(project::writeLastProject(dir.path(), "/shows/show.zpp"));
  json last;
  ASSERT_TRUE(jp::loadFile(last, dir / "last_project.json"));
  EXPECT_EQ(last, json::parse(R"({"project": {"path": "/shows/show.zpp"}})"));
}

}  // namespace
}  // namespace corvane
