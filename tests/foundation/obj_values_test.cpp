/*
 * Tests how an Obj applies partial value writes, routes setValue and command calls to its hooks,
 * and saves and loads its tree as JSON. Clip gives a fixed values schema and hooks that record
 * every path reaching onValueChange, refuse one value, throw on another, keep the "!save" write
 * and build Clip children from saved entries of its own type. LogLines captures the log so each
 * write's error lines can be compared. Value tests compare hook paths, log lines and resulting
 * values case by case. Persistence tests go through ScratchDir files and check names, uids,
 * values, child order, and what a failed load or save leaves.
 */
#include "foundation/obj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvane::json;
using corvane::Obj;
using corvane::test::ScratchDir;

// Collects the log lines (without their time prefix).
class LogLines {
 public:
  // The callback drops the first 13 characters of each line, which the test treats as the time
  // prefix, so expected lines are plain text. The mutex guards lines_ because the callback and
  // take() may run on different threads.
  LogLines() {
    nkx::log::open({}, [this](const char* line) {
      std::lock_guard<std::mutex> g(lock_);
      lines_.emplace_back(std::string(line).substr(13));
    });
  }
  // Closing the log here ends capture when the instance goes out of scope, so the per-case
  // instance in the loops below starts from no lines.
  ~LogLines() { nkx::log::close(); }
  // Hands the lines collected so far to the caller under the lock; later lines go into the
  // moved-from vector.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock_);
    return std::move(lines_);
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// A model object with a values schema and hooks that record, veto and throw.
class Clip : public Obj {
 public:
  // These strings show up as "_type", "_base-type" and "_class" in saved JSON and as the start of
  // the error log prefix used by the tests below.
  CORVANE_OBJ_TYPE("class corvane::project::Track", "class corvane::project::Track")
  CORVANE_OBJ_CLASS_TAG("track")

  Clip(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
    // The type of each default leaf decides which writes setValues accepts: "a" holds an integer
    // and takes 2.5 but not "s", and "flag" takes true but not 1.
    values_ = json::parse(R"({
      "a": 1, "b": "x", "flag": false, "list": [1, 2], "box": {},
      "def": {"fade": {"in_time": 1.0, "type": "lin"}},
      "veto": "yes", "boom": 0
    })");
  }

  // The path is recorded before any decision, so vetoed and throwing paths also appear in changed.
  // Returning false for "veto" = "no" keeps that leaf unchanged and makes setValues return false.
  // Every other path goes to the base hook.
  bool onValueChange(const std::string& path, json& target, const json& value) override {
    changed.push_back(path);
    if (path == "boom") throw std::runtime_error("hook failed");
    if (path == "veto" && value == "no") {
      message_ = {{"message", "Refused"}};
      return false;
    }
    return Obj::onValueChange(path, target, value);
  }
  // Only "!save" is handled here: the value is kept and true returned. Other paths go to the base
  // hook, which in SetValueAndCommandReachTheirHooks returns false without writing the leaf.
  bool onSetValue(const std::string& path, const json& value) override {
    if (path != "!save") return Obj::onSetValue(path, value);
    saved = value;
    return true;
  }
  // Every command is recorded; only "bad" is refused.
  bool onCommand(const std::string& text) override {
    commands.push_back(text);
    return text != "bad";
  }

  // Builds a child for every saved entry of this class.
  Obj* createChild(const json& saved) override {
    // An entry whose "_type" is another class, or missing (read as ""), returns nullptr and is
    // skipped by the loader. The new child gets its name, uid and values from the entry, as
    // LoadedChildrenFollowExistingOnes shows with "new" and uid 4.
    if (nkx::jpath::getString(saved, "_type", "") != kTypeName) return nullptr;
    return addChild<Clip>("");
  }

  // Paths in the order the hooks ran; the value test sorts them before comparing.
  std::vector<std::string> changed;
  std::vector<std::string> commands;
  // Last value written to "!save"; null until then.
  json saved;
};

TEST(ObjValues, SetValuesChecksEveryLeaf) {
  struct Case {
    const char* name;
    const char* write;  // JSON text
    bool result;
    std::vector<std::string> hooked;  // paths that reached onValueChange
    std::vector<std::string> lines;   // log lines of the write
    // Merging with merge_patch over the defaults lets each case list only the keys that changed;
    // "{}" means nothing changed.
    const char* after;                // values that changed (merged over the defaults)
  };
  // Each error line begins with the object's type name and the level.
  const std::string prefix = "class corvane::project::Track [ERROR] ";
  // Leaves are checked and applied one at a time, so in "partial apply" "a" is kept although "b"
  // fails and the result is false. Arrays are not written element by element: "list" fails with
  // path "list.". A throwing hook is logged as "Not found (boom)" and the write goes on, keeping
  // true. A null member, an empty array or object and a non-object scalar change nothing and
  // succeed; an array root fails with path "".
  const Case cases[] = {
      {"float over integer", R"({"a": 2.5})", true, {"a"}, {}, R"({"a": 2.5})"},
      {"string over integer", R"({"a": "s"})", false, {}, {prefix + "Bad value type for (a)"}, "{}"},
      {"missing key", R"({"missing": 1})", false, {}, {prefix + "Bad value type for (missing)"},
       "{}"},
      {"partial apply", R"({"a": 5, "b": 3})", false, {"a"}, {prefix + "Bad value type for (b)"},
       R"({"a": 5})"},
      {"nested leaf", R"({"def": {"fade": {"in_time": 2}}})", true, {"def.fade.in_time"}, {},
       R"({"def": {"fade": {"in_time": 2}}})"},
      {"null member changes nothing", R"({"a": null})", true, {}, {}, "{}"},
      {"boolean", R"({"flag": true})", true, {"flag"}, {}, R"({"flag": true})"},
      {"number over boolean", R"({"flag": 1})", false, {}, {prefix + "Bad value type for (flag)"},
       "{}"},
      {"array element", R"({"list": [3]})", false, {}, {prefix + "Bad value type for (list.)"},
       "{}"},
      {"empty array and object", R"({"list": [], "box": {}})", true, {}, {}, "{}"},
      {"not an object", "5", true, {}, {}, "{}"},
      {"array root", "[1]", false, {}, {prefix + "Bad value type for ()"}, "{}"},
      {"vetoed by the hook", R"({"a": 3, "veto": "no"})", false, {"a", "veto"}, {}, R"({"a": 3})"},
      {"throwing hook goes on", R"({"boom": 1, "a": 4})", true, {"a", "boom"},
       {prefix + "Not found (boom)"}, R"({"a": 4})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and Clip per case keep lines and values from leaking between cases.
    LogLines log;
    Clip clip(nullptr, "clip");
    json want = clip.values();
    want.merge_patch(json::parse(c.after));

    EXPECT_EQ(clip.setValues(json::parse(c.write)), c.result);
    // Sorting makes the check independent of the order in which setValues visits keys: "boom" then
    // "a" is written, {"a", "boom"} compared.
    std::sort(clip.changed.begin(), clip.changed.end());
    EXPECT_EQ(clip.changed, c.hooked);
    EXPECT_EQ(log.take(), c.lines);
    EXPECT_EQ(clip.values(), want);
  }
  // The stored kind follows the written number.
  Clip clip(nullptr, "clip");
  // A float written over the integer default stays a float rather than being converted to the
  // stored kind.
  ASSERT_TRUE(clip.setValues(json{{"a", 2.5}}));
  EXPECT_TRUE(clip.values()["a"].is_number_float());
  // The message stays null until a veto sets it; the refused write below makes it visible.
  EXPECT_EQ(clip.message(), nullptr);
  ASSERT_FALSE(clip.setValues(json{{"veto", "no"}}));
  EXPECT_EQ(clip.message(), (json{{"message", "Refused"}}));
}

TEST(ObjValues, SetValueAndCommandReachTheirHooks) {
  // A plain Obj shows the base behaviour: "!save" is refused, any command is accepted, there is no
  // layout and scripts fail.
  Obj plain;
  EXPECT_FALSE(plain.setValue("!save", true));
  EXPECT_TRUE(plain.command("anything"));
  EXPECT_TRUE(plain.getLayout().is_null());
  EXPECT_FALSE(plain.executeScript("x"));

  Clip clip(nullptr, "clip");
  EXPECT_TRUE(clip.setValue("!save", json{{"k", 1}}));
  EXPECT_EQ(clip.saved, (json{{"k", 1}}));
  EXPECT_FALSE(clip.setValue("a", 2));
  EXPECT_EQ(clip.values()["a"], 1);  // no leaf write behind it
  EXPECT_TRUE(clip.command("play"));
  EXPECT_FALSE(clip.command("bad"));
  EXPECT_EQ(clip.commands, (std::vector<std::string>{"play", "bad"}));
  // For Clip, getValues returns the same document as values().
  EXPECT_EQ(clip.getValues(), clip.values());
}

TEST(ObjValues, TreeFormHasNoValues) {
  // toTreeJson gives identity fields and elements recursively but never "values".
  Clip root(nullptr, "root");
  root.setUid(7);
  root.addChild<Obj>("plain")->setUid(3000000000u);
  const json want = json::parse(R"({
    "_varname": "root", "_type": "class corvane::project::Track",
    "_base-type": "class corvane::project::Track", "_class": "track", "_uid": 7,
    "elements": [{"_varname": "plain", "_type": "class corvane::Obj",
                  "_base-type": "class corvane::Obj", "_class": "_obj",
                  "_uid": 3000000000, "elements": []}]
  })");
  EXPECT_EQ(root.toTreeJson(), want);
  // The uid is kept as an unsigned JSON number, so 3000000000 is not written as a negative or
  // float.
  EXPECT_TRUE(root.toTreeJson()["_uid"].is_number_unsigned());
}

// The saved file is compared byte for byte: keys sorted alphabetically, four-space indent, CRLF
// after every line including the last brace.
TEST(ObjPersist, FirstLinesOfTheSavedFile) {
  ScratchDir dir("obj");
  Obj o;
  o.setName("comm");
  o.setUid(5);
  // Replaces the whole values document rather than merging into it.
  o.values() = {{"url", "*:8123"}};
  ASSERT_TRUE(o.saveFile(dir / "config_comm.json"));
  const std::string bytes = corvane::test::readFileBytes(dir / "config_comm.json");
  const std::string want =
      "{\r\n"
      "    \"_base-type\": \"class corvane::Obj\",\r\n"
      "    \"_class\": \"_obj\",\r\n"
      "    \"_type\": \"class corvane::Obj\",\r\n"
      "    \"_uid\": 5,\r\n"
      "    \"_varname\": \"comm\",\r\n"
      "    \"elements\": [],\r\n"
      "    \"values\": {\r\n"
      "        \"url\": \"*:8123\"\r\n"
      "    }\r\n"
      "}\r\n";
  EXPECT_EQ(bytes, want);
}

TEST(ObjPersist, SaveLoadRoundTripOfThreeLevels) {
  ScratchDir dir("obj");
  // The largest 64-bit uid checks that the file and the reader keep all 64 bits.
  const std::uint64_t bigUid = std::numeric_limits<std::uint64_t>::max();
  Clip root(nullptr, "show");
  root.setUid(1000);
  Clip* a = root.addChild<Clip>("a");
  a->setUid(3000000000u);
  a->values()["a"] = 2.5;
  a->values()["extra"] = "kept";
  a->values().erase("b");  // missing in the file: the default stays
  Clip* a1 = a->addChild<Clip>("a1");
  a1->setUid(bigUid);
  a1->values()["def"]["fade"]["type"] = "s-curve";
  a->addChild<Clip>("a2")->setUid(12);
  // A name with non-ASCII UTF-8 bytes must come back byte for byte.
  root.addChild<Clip>("b\xC3\xA9")->setUid(13);
  root.addChild<Obj>("not restored");  // createChild builds Clips only
  ASSERT_TRUE(root.saveFile(dir / "show.zpp"));

  // The loaded file replaces the old name and uid of the object it is loaded into.
  Clip back(nullptr, "old name");
  ASSERT_TRUE(back.loadFile(dir / "show.zpp"));
  EXPECT_EQ(back.name(), "show");
  EXPECT_EQ(back.uid(), 1000u);
  // Two children: the plain Obj child was saved but not rebuilt.
  ASSERT_EQ(back.children().size(), 2u);
  auto* ba = static_cast<Clip*>(back.children()[0].get());
  EXPECT_EQ(ba->name(), "a");
  EXPECT_EQ(ba->parent(), &back);
  EXPECT_EQ(ba->uid(), 3000000000u);
  EXPECT_EQ(ba->values()["a"], 2.5);
  EXPECT_EQ(ba->values()["extra"], "kept");
  EXPECT_EQ(ba->values()["b"], "x");
  ASSERT_EQ(ba->children().size(), 2u);
  EXPECT_EQ(ba->children()[0]->name(), "a1");
  EXPECT_EQ(ba->children()[0]->uid(), bigUid);
  EXPECT_EQ(ba->children()[0]->values()["def"]["fade"],
            json::parse(R"({"in_time": 1.0, "type": "s-curve"})"));
  EXPECT_EQ(ba->children()[1]->name(), "a2");
  EXPECT_EQ(ba->children()[1]->uid(), 12u);
  EXPECT_EQ(back.children()[1]->name(), "b\xC3\xA9");
  // findByUid finds a direct child by its uid after reload.
  EXPECT_EQ(back.findByUid(13), back.children()[1].get());

  // The reloaded tree saves to the same document, apart from what was not
  // restored and the default that came back.
  json want = root.toJson();
  // Index 2 is the plain Obj that createChild did not rebuild.
  want["elements"].erase(2);
  // "b" was erased before saving, so the reloaded object keeps the default "x".
  want["elements"][0]["values"]["b"] = "x";
  EXPECT_EQ(back.toJson(), want);
}

// Each case starts from the same object and checks which fields fromJson replaces. Values follow
// JSON merge patch: a member replaces, null removes, objects merge recursively, and a non-object
// replaces everything. Name and uid are always set from the input, falling back to "" and 0: a
// missing "_uid" gives 0 even though the object had 99. A non-string name is turned into text (12
// gives "12", 1.5 gives "1.500000", an object gives ""). A uid string is read up to its first
// non-digit after leading blanks, a float is truncated, and true gives 1; negative or null gives
// 0.
TEST(ObjPersist, FromJsonMergeRules) {
  struct Case {
    const char* name;
    const char* saved;  // JSON text
    std::string varname;
    std::uint64_t uid;
    const char* values;  // JSON text of the values afterwards
  };
  const char* defaults = R"({"keep": "default", "n": 1, "nested": {"x": 1, "y": 2}})";
  const Case cases[] = {
      {"replaces a member", R"({"_varname": "v", "_uid": 1000, "values": {"n": 5}})", "v", 1000,
       R"({"keep": "default", "n": 5, "nested": {"x": 1, "y": 2}})"},
      {"adds an unknown member", R"({"values": {"extra": [1]}})", "", 0,
       R"({"extra": [1], "keep": "default", "n": 1, "nested": {"x": 1, "y": 2}})"},
      {"null removes", R"({"values": {"keep": null}})", "", 0,
       R"({"n": 1, "nested": {"x": 1, "y": 2}})"},
      {"nested objects merge", R"({"values": {"nested": {"y": 3}}})", "", 0,
       R"({"keep": "default", "n": 1, "nested": {"x": 1, "y": 3}})"},
      {"values that are no object replace all", R"({"values": "flat"})", "", 0, R"("flat")"},
      {"no values leaves them", R"({"_varname": 12})", "12", 0, defaults},
      {"name from a boolean", R"({"_varname": true})", "true", 0, defaults},
      {"name from a float", R"({"_varname": 1.5})", "1.500000", 0, defaults},
      {"name from an object", R"({"_varname": {}})", "", 0, defaults},
      {"uid text", R"({"_uid": "42"})", "", 42, defaults},
      {"uid text with junk", R"({"_uid": " 42x"})", "", 42, defaults},
      {"uid text without number", R"({"_uid": "abc"})", "", 0, defaults},
      {"uid boolean", R"({"_uid": true})", "", 1, defaults},
      {"uid float", R"({"_uid": 2.9})", "", 2, defaults},
      {"uid at 2^32 - 1", R"({"_uid": 4294967295})", "", 4294967295u, defaults},
      {"negative uid", R"({"_uid": -5})", "", 0, defaults},
      {"uid null", R"({"_uid": null})", "", 0, defaults},
      {"an array", "[1, 2]", "", 0, defaults},
      {"a number", "7", "", 0, defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Obj o;
    o.setName("before");
    o.setUid(99);
    // The defaults are reset for every case, so each case's expected values are measured from the
    // same start.
    o.values() = json::parse(defaults);
    o.addChild<Obj>("existing");
    // fromJson reports success even for an array or number root, where only name and uid are
    // reset.
    EXPECT_TRUE(o.fromJson(json::parse(c.saved)));
    EXPECT_EQ(o.name(), c.varname);
    EXPECT_EQ(o.uid(), c.uid);
    EXPECT_EQ(o.values(), json::parse(c.values));
    ASSERT_EQ(o.children().size(), 1u);  // kept; plain Obj creates none
    EXPECT_EQ(o.children()[0]->name(), "existing");
  }
  // readUid follows the same rules on its own: text "42" reads as 42 and a missing key as 0.
  EXPECT_EQ(Obj::readUid(json{{"_uid", "42"}}), 42u);
  EXPECT_EQ(Obj::readUid(json{{"other", 1}}), 0u);
}

// Loaded children are appended after existing ones, not matched to them or replacing them. An
// entry of another type is dropped by createChild, and an entry that is not an object is ignored.
TEST(ObjPersist, LoadedChildrenFollowExistingOnes) {
  Clip o(nullptr, "o");
  o.addChild<Clip>("existing");
  const json saved = json::parse(R"({"_varname": "o", "elements": [
    {"_type": "class corvane::project::Track", "_varname": "new", "_uid": 4},
    {"_type": "class corvane::Obj", "_varname": "skipped"},
    "not even an object"
  ]})");
  EXPECT_TRUE(o.fromJson(saved));
  ASSERT_EQ(o.children().size(), 2u);
  EXPECT_EQ(o.children()[0]->name(), "existing");
  EXPECT_EQ(o.children()[1]->name(), "new");
  EXPECT_EQ(o.children()[1]->uid(), 4u);
}

TEST(ObjPersist, LoadFailuresLeaveTheObjectUnchanged) {
  ScratchDir dir("obj");
  struct Case {
    const char* name;
    const char* file;  // null: no file
    const char* content;
  };
  const Case cases[] = {
      {"missing file", nullptr, ""},
      {"empty file", "empty.json", ""},
      {"only white space", "ws.json", "  \r\n "},
      {"invalid JSON", "bad.json", "{\"_varname\": }"},
      {"truncated", "cut.json", "{\"_varname\": \"x\", \"values\": {"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The missing-file case uses a name that is never written.
    const fs::path path = dir / (c.file ? c.file : "absent.json");
    if (c.file) corvane::test::writeFileBytes(path, c.content);
    Clip o(nullptr, "keep");
    o.setUid(8);
    o.addChild<Clip>("child");
    // The snapshot before the load shows that a failed parse leaves name, uid, values and children
    // exactly as they were.
    const json before = o.toJson();
    EXPECT_FALSE(o.loadFile(path));
    EXPECT_EQ(o.toJson(), before);
  }
}

TEST(ObjPersist, SaveFailureIsReported) {
  ScratchDir dir("obj");
  corvane::test::writeFileBytes(dir / "file", "old");
  Obj o;
  // The parent of the target path is a regular file, so saving fails and must leave that file's
  // bytes untouched.
  EXPECT_FALSE(o.saveFile(dir / "file" / "x.json"));
  EXPECT_EQ(corvane::test::readFileBytes(dir / "file"), "old");

  // A name that is no UTF-8 is saved with U+FFFD rather than failing.
  o.setName("bad\xFF");
  ASSERT_TRUE(o.saveFile(dir / "ok.json"));
  Obj back;
  ASSERT_TRUE(back.loadFile(dir / "ok.json"));
  EXPECT_EQ(back.name(), "bad\xEF\xBF\xBD");
}

}  // namespace
