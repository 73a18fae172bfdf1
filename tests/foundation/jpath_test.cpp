/*
 * Tests nkx::jpath, a dotted-path layer over nlohmann json. find and resolve return references
 * into the tree and report a miss by returning the one shared nullValue, which isShared detects by
 * address. The typed getters convert with a fallback, and set follows the same path syntax but
 * creates missing objects. flatten lists leaves with their paths and depths, and saveFile and
 * loadFile write CRLF-indented text and report load outcomes. Each test runs a table of cases
 * under SCOPED_TRACE so a failure names its case.
 */
#include "foundation/nkx/jpath.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using nkx::jpath::json;
using corvane::test::ScratchDir;

// Identity rather than value separates a miss from a null that is really stored in the tree.
bool isShared(const json& j) { return &j == &nkx::jpath::nullValue; }

// One tree for every lookup: arrays, "$value" nodes, members whose names
// look like array keys, quoted and empty keys.
json lookupFixture() {
  // "b[1]" and "c[x]" look like array accesses, "q" has a key with a dot, and "m" and the root
  // have empty keys. Each lookup rule below therefore has a member it could hit or wrongly hit.
  return json::parse(R"({
    "a": [10, 20, {"x": 1}],
    "b[1]": "literal b[1]",
    "c[x]": "never found",
    "obj": {"$value": 3, "n": {"$value": {"$value": "deep"}}},
    "noval": {"k": 1},
    "num": 5,
    "s": "text",
    "q": {"a.b": 4},
    "m": {"": {"z": 9}},
    "": {"$value": 7}
  })");
}

TEST(JpathFind, PathsOverOneTree) {
  const json root = lookupFixture();
  struct Case {
    const char* name;
    std::string path;
    json want;  // null: the shared null value
  };
  // Index rules: leading blanks before the digits are skipped, and text after the digits or after
  // ']' is ignored, so "a[1x]" reads element 1. Negative, non-numeric, past-the-end and
  // beyond-32-bit indexes miss. A member with brackets in its name is found as "b[1]", but "c[x]",
  // whose index is invalid, misses.
  const Case cases[] = {
      {"array element", "a[1]", 20},
      {"through an element", "a[2].x", 1},
      {"index past the end", "a[3]", nullptr},
      {"negative index", "a[-1]", nullptr},
      {"index not a number", "a[x]", nullptr},
      {"index with leading blank", "a[ 1]", 20},
      {"text after the digits", "a[1x]", 20},
      {"text after the bracket", "a[1]junk", 20},
      {"index beyond 32 bits", "a[99999999999]", nullptr},
      {"member literally named b[1]", "b[1]", "literal b[1]"},
      {"member literally named c[x]", "c[x]", nullptr},
      {"plain key into an array", "a.0", nullptr},
      {"descent into a number", "num.x", nullptr},
      {"quoted dot", "q.\"a.b\"", 4},
      {"empty middle key", "m..z", 9},
      {"missing", "missing", nullptr},
      {"only an empty quoted run", "\"\"", nullptr},
      {"ends at NUL", std::string("num\0.x", 6), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Further rules from the table: a plain key never indexes an array, quotes keep a dot inside a
    // key, and an empty middle segment names the empty member. A lone quoted empty run misses even
    // though the root has an empty member. The path ends at an embedded NUL, so "num\0.x" reads
    // "num".
    const json& got = nkx::jpath::find(root, c.path);
    if (c.want.is_null())
      EXPECT_TRUE(isShared(got)) << got.dump();
    else
      EXPECT_EQ(got, c.want);
  }
  // An empty path returns the root itself, unlike resolve, which reads the root's empty member.
  EXPECT_EQ(&nkx::jpath::find(root, ""), &root);
  // Walks the key list from the given node, starting at index 0, and returns a reference into the
  // same tree.
  EXPECT_EQ(&nkx::jpath::findKeys(root, root["obj"], {"n", "$value"}, 0),
            &root["obj"]["n"]["$value"]);
  EXPECT_TRUE(nkx::jpath::nullValue.is_null());
}

TEST(JpathResolve, ObjectsReadThroughValue) {
  const json root = lookupFixture();
  struct Case {
    const char* name;
    std::string path;
    json want;  // null: the shared null value
  };
  // resolve keeps following "$value": "obj.n" reaches an object whose "$value" is another such
  // object, whose "$value" is "deep". Objects without "$value" and arrays give the shared null.
  const Case cases[] = {
      {"object with $value", "obj", 3},
      {"nested $value objects", "obj.n", "deep"},
      {"object without $value", "noval", nullptr},
      {"array", "a", nullptr},
      {"plain value", "s", "text"},
      {"empty path reads the root's empty member", "", 7},
      {"missing", "nothing.here", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json& got = nkx::jpath::resolve(root, c.path);
    if (c.want.is_null())
      EXPECT_TRUE(isShared(got)) << got.dump();
    else
      EXPECT_EQ(got, c.want);
  }
}

TEST(JpathGetters, KindByGetterMatrix) {
  json root = json::parse(R"({
    "str": "5", "flag": false, "int": -7, "f": 2.9, "nf": -2.9, "nul": null,
    "arr": [1], "box": {"$value": 3}, "odd": {"k": 1}
  })");
  root["big"] = std::uint64_t{4294967301};  // 2^32 + 5
  root["exact"] = 16777217;                 // 2^24 + 1: not a float
  root["huge"] = 1e300;
  root["nan"] = std::numeric_limits<double>::quiet_NaN();

  // Every fallback differs from every converted value in the table, so a fallback cannot pass for
  // a conversion.
  const std::string defS = "D";
  const bool defB = true;
  const std::int64_t defI = 99;
  const double defD = -1.5;
  const float defF = -2.5f;
  const std::int64_t i64max = std::numeric_limits<std::int64_t>::max();
  const int imax = std::numeric_limits<int>::max();
  struct Case {
    const char* path;
    std::string s;
    bool b;
    std::int64_t i64;
    int i;
    double d;
    float f;
  };
  // Each row gives all six getters for one path. Strings come only from strings and bools only
  // from bools. Numbers truncate toward zero (2.9 gives 2, -2.9 gives -2) and saturate when too
  // large (1e300 gives int64 max, int max and float infinity). getInt returns the low 32 bits of
  // "big", so 2^32+5 gives 5, and gives 0 on a miss since it takes no default. "box" is read
  // through "$value".
  const Case cases[] = {
      {"str", "5", defB, defI, 0, defD, defF},
      {"flag", defS, false, defI, 0, defD, defF},
      {"int", defS, defB, -7, -7, -7.0, -7.0f},
      {"big", defS, defB, 4294967301, 5, 4294967301.0, 4294967301.0f},
      {"exact", defS, defB, 16777217, 16777217, 16777217.0, 16777216.0f},
      {"f", defS, defB, 2, 2, 2.9, 2.9f},
      {"nf", defS, defB, -2, -2, -2.9, -2.9f},
      {"huge", defS, defB, i64max, imax, 1e300, std::numeric_limits<float>::infinity()},
      {"nul", defS, defB, defI, 0, defD, defF},
      {"arr", defS, defB, defI, 0, defD, defF},
      {"box", defS, defB, 3, 3, 3.0, 3.0f},
      {"odd", defS, defB, defI, 0, defD, defF},
      {"missing", defS, defB, defI, 0, defD, defF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(nkx::jpath::getString(root, c.path, defS), c.s);
    EXPECT_EQ(nkx::jpath::getBool(root, c.path, defB), c.b);
    EXPECT_EQ(nkx::jpath::getInt64(root, c.path, defI), c.i64);
    EXPECT_EQ(nkx::jpath::getInt(root, c.path), c.i);
    EXPECT_EQ(nkx::jpath::getDouble(root, c.path, defD), c.d);
    EXPECT_EQ(nkx::jpath::getFloat(root, c.path, defF), c.f);
  }
  // A float that is no number truncates to nothing: the fallback.
  EXPECT_EQ(nkx::jpath::getInt64(root, "nan", defI), defI);
  EXPECT_EQ(nkx::jpath::getInt(root, "nan"), 0);
}

TEST(JpathSet, CreatesLevelsAndRefusesBadPaths) {
  enum class Outcome { stored, refused, typeError };
  struct Case {
    const char* name;
    const char* before;  // JSON text
    std::string path;
    const char* after;  // JSON text; ignored unless stored
    Outcome outcome;
  };
  // set creates missing levels as objects, turns a null root or parent into one, and replaces
  // whatever value sits at the last key. The last segment is always a member name, so "a[0]" adds
  // a member named "a[0]" beside the array, while a bracket earlier in the path walks into that
  // element. An empty path or a bad or out-of-range index returns false.
  const Case cases[] = {
      {"missing levels", "{}", "a.b.c", R"({"a":{"b":{"c":1}}})", Outcome::stored},
      {"null root becomes an object", "null", "x", R"({"x":1})", Outcome::stored},
      {"null parent becomes an object", R"({"a":null})", "a.b", R"({"a":{"b":1}})",
       Outcome::stored},
      {"existing parent", R"({"a":{"k":0}})", "a.b", R"({"a":{"b":1,"k":0}})", Outcome::stored},
      {"string replaced", R"({"a":"s"})", "a", R"({"a":1})", Outcome::stored},
      {"object replaced", R"({"a":{"k":1}})", "a", R"({"a":1})", Outcome::stored},
      {"last array key is a member name", R"({"a":[1,2]})", "a[0]", R"({"a":[1,2],"a[0]":1})",
       Outcome::stored},
      {"through an array element", R"({"list":[1,{}]})", "list[1].x", R"({"list":[1,{"x":1}]})",
       Outcome::stored},
      {"quoted key", "{}", "\"p.q\".r", R"({"p.q":{"r":1}})", Outcome::stored},
      {"empty middle key", "{}", "a..b", R"({"a":{"":{"b":1}}})", Outcome::stored},
      {"empty path", "{}", "", nullptr, Outcome::refused},
      {"index past the array", R"({"list":[1,2]})", "list[5].x", nullptr, Outcome::refused},
      {"invalid index", R"({"list":[1,2]})", "list[z].x", nullptr, Outcome::refused},
      {"number parent", R"({"a":5})", "a.b", nullptr, Outcome::typeError},
      {"string on the way", R"({"a":{"b":"s"}})", "a.b.c", nullptr, Outcome::typeError},
      {"array parent", R"({"a":[1]})", "a.b", nullptr, Outcome::typeError},
      {"element that is no object", R"({"list":[5]})", "list[0].x", nullptr, Outcome::typeError},
      {"number root", "5", "a", nullptr, Outcome::typeError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json before = json::parse(c.before);
    // Working on a copy keeps before intact for the unchanged-tree checks.
    json root = before;
    switch (c.outcome) {
      case Outcome::stored:
        EXPECT_TRUE(nkx::jpath::set(root, c.path, 1));
        EXPECT_EQ(root, json::parse(c.after));
        break;
      case Outcome::refused:
        EXPECT_FALSE(nkx::jpath::set(root, c.path, 1));
        EXPECT_EQ(root, before);
        break;
      case Outcome::typeError:
        try {
          // A number, string or array where an object is needed makes json throw type_error 305.
          nkx::jpath::set(root, c.path, 1);
          ADD_FAILURE() << "no type error";
        } catch (const json::type_error& e) {
          EXPECT_EQ(e.id, 305);
        }
        // Even after the throw the tree equals before, so the failed set leaves no partial levels.
        EXPECT_EQ(root, before);
        break;
    }
  }
}

// Each value keeps its C++ kind: a plain int stays signed, unsigned types are stored unsigned, and
// a float is stored widened to double (the value of 0.1f, not 0.1).
TEST(JpathSet, ValueTypesKeepTheirKind) {
  json root = json::object();
  const std::string text = "run-time";
  ASSERT_TRUE(nkx::jpath::set(root, "lit", "def"));
  ASSERT_TRUE(nkx::jpath::set(root, "str", text));
  ASSERT_TRUE(nkx::jpath::set(root, "i", -3));
  ASSERT_TRUE(nkx::jpath::set(root, "i64", std::int64_t{-5'000'000'000}));
  ASSERT_TRUE(nkx::jpath::set(root, "u32", std::uint32_t{1920}));
  ASSERT_TRUE(nkx::jpath::set(root, "u64", std::numeric_limits<std::uint64_t>::max()));
  ASSERT_TRUE(nkx::jpath::set(root, "f", 0.1f));
  ASSERT_TRUE(nkx::jpath::set(root, "d", 0.1));
  ASSERT_TRUE(nkx::jpath::set(root, "b", true));
  ASSERT_TRUE(nkx::jpath::set(root, "j", json{{"k", 1}}));

  EXPECT_EQ(root["lit"], "def");
  EXPECT_EQ(root["str"], "run-time");
  EXPECT_TRUE(root["i"].is_number_integer() && !root["i"].is_number_unsigned());
  EXPECT_EQ(root["i64"].get<std::int64_t>(), -5'000'000'000);
  EXPECT_TRUE(root["u32"].is_number_unsigned());
  EXPECT_EQ(root["u64"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(root["f"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(root["d"].get<double>(), 0.1);
  EXPECT_EQ(root["b"], true);
  EXPECT_EQ(root["j"], (json{{"k", 1}}));
}

TEST(JpathFlatten, OrderPathsAndDepths) {
  struct Leaf {
    std::string path;
    std::uint64_t depth;
    json value;
  };
  struct Case {
    const char* name;
    const char* tree;
    std::vector<Leaf> leaves;
  };
  // Members come in key order ("a" before "d"). Nulls, empty containers and scalar roots give no
  // leaves. An array element adds an empty segment, so element 0 of "d" is "d." and the "e" inside
  // element 1 is "d..e" at depth 3, one level per segment. Keys are joined without quoting.
  const Case cases[] = {
      {"members, null skipped, array elements",
       R"({"d":[1,{"e":2},null],"c":null,"a":{"b":1}})",
       {{"a.b", 2, 1}, {"d.", 2, 1}, {"d..e", 3, 2}}},
      {"key order and kinds", R"({"z":"s","b":true,"a":{"y":{"x":1.5}}})",
       {{"a.y.x", 3, 1.5}, {"b", 1, true}, {"z", 1, "s"}}},
      {"keys are joined as they are", R"({"p.q":{"\"r":1}})", {{"p.q.\"r", 2, 1}}},
      {"array root", R"([1,[2]])", {{"", 1, 1}, {".", 2, 2}}},
      {"empty containers", R"({"a":{},"b":[]})", {}},
      {"number root", "5", {}},
      {"string root", "\"x\"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json tree = json::parse(c.tree);
    const std::vector<nkx::jpath::e_leaf> got = nkx::jpath::flatten(tree);
    ASSERT_EQ(got.size(), c.leaves.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].path, c.leaves[i].path);
      EXPECT_EQ(got[i].depth, c.leaves[i].depth) << got[i].path;
      ASSERT_NE(got[i].value, nullptr);
      EXPECT_EQ(*got[i].value, c.leaves[i].value) << got[i].path;
    }
  }
  // The leaves point into the flattened tree itself.
  const json tree = json::parse(R"({"a":{"b":1}})");
  // The value pointers address nodes of the given tree, so they are valid only while that tree
  // lives and is unchanged.
  EXPECT_EQ(nkx::jpath::flatten(tree).at(0).value, &tree["a"]["b"]);
}

TEST(JpathMembers, ContainsAndMemberString) {
  const json obj = json::parse(R"({"s":"x","t":true,"n":-7,"f":1.5,"a":[1],"o":{},"z":null})");
  struct Case {
    const char* key;
    std::string text;
  };
  // Strings come back as they are, booleans as "true", integers in decimal across the full
  // unsigned 64-bit range, and floats with six decimals. Arrays, objects, null, missing keys and a
  // non-object container give the fallback.
  const Case cases[] = {
      {"s", "x"}, {"t", "true"}, {"n", "-7"}, {"f", "1.500000"},
      {"a", "DEF"}, {"o", "DEF"}, {"z", "DEF"}, {"missing", "DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(nkx::jpath::memberString(obj, c.key, "DEF"), c.text);
  }
  json big = json::object();
  big["u"] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(nkx::jpath::memberString(big, "u", ""), "18446744073709551615");
  EXPECT_EQ(nkx::jpath::memberString(json::array(), "s", "DEF"), "DEF");

  // A key holding null still counts, but an array never contains a key and neither does a null
  // key.
  EXPECT_TRUE(nkx::jpath::contains(obj, "z"));
  EXPECT_FALSE(nkx::jpath::contains(obj, "missing"));
  EXPECT_FALSE(nkx::jpath::contains(json::array({"z"}), "z"));
  EXPECT_FALSE(nkx::jpath::contains(obj, nullptr));
}

TEST(JpathFile, SaveLoadRoundTrip) {
  ScratchDir dir("jpath");
  const fs::path file = dir / "doc.json";
  const json doc = json::parse(R"({
    "zeta": [1, 2.5, "t\u00e9xt \ud83d\ude00", null, true],
    "alpha": {"nested": {"deep": -4}, "empty": {}, "none": []},
    "u": 18446744073709551615
  })");
  // Writes 4-space indentation with CRLF line ends, sorted keys, and "{}" or "[]" for empty
  // containers.
  ASSERT_TRUE(nkx::jpath::saveFile(doc, file));

  const std::string bytes = corvane::test::readFileBytes(file);
  // The first 26 bytes are the brace, CRLF, four spaces and the first key, which shows "alpha"
  // sorted before "zeta".
  EXPECT_EQ(bytes.substr(0, 26), "{\r\n    \"alpha\": {\r\n       ");
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "}\r\n");
  EXPECT_NE(bytes.find("\"empty\": {},\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("\"none\": []\r\n"), std::string::npos);
  // The first '\n' is the second byte of the first "\r\n"; only that first line end is checked.
  EXPECT_EQ(bytes.find('\n', 0), bytes.find("\r\n", 0) + 1);

  json back = json::object({{"stale", 1}});
  // Loading replaces the whole target, so "stale" does not survive.
  ASSERT_TRUE(nkx::jpath::loadFile(back, file));
  EXPECT_EQ(back, doc);

  // A file with LF line ends reads the same.
  corvane::test::writeFileBytes(dir / "lf.json", doc.dump(4) + "\n");
  ASSERT_TRUE(nkx::jpath::loadFile(back, dir / "lf.json"));
  EXPECT_EQ(back, doc);

  // Text that is no UTF-8 is written with U+FFFD instead of failing.
  ASSERT_TRUE(nkx::jpath::saveFile(json{{"bad", "a\xFF" "b"}}, file));
  ASSERT_TRUE(nkx::jpath::loadFile(back, file));
  // The invalid byte comes back as the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(back["bad"], "a\xEF\xBF\xBD" "b");
}

// A save replaces the file but keeps who may read it: a private
// configuration or project stays private.
TEST(JpathFile, SaveOverAFileKeepsItsPermissionBits) {
  ScratchDir dir("jpath_mode");
  struct Case {
    const char* name;
    ::mode_t mode;  // 0: no file before the save
    ::mode_t after;
  };
  // umask can only be read by setting it, so it is set and put straight back.
  const ::mode_t mask = ::umask(022);
  ::umask(mask);
  // An existing file keeps its mode, even a read-only one. A new file gets 0666 minus the umask,
  // for example 0644 under 022.
  const Case cases[] = {
      {"owner only", 0600, 0600},
      {"owner and group read", 0640, 0640},
      {"read only for all", 0444, 0444},
      {"executable bits", 0750, 0750},
      {"new file: 0666 minus the umask", 0, 0666 & ~mask},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".json");
    if (c.mode != 0) {
      corvane::test::writeFileBytes(file, "{}");
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    }
    ASSERT_TRUE(nkx::jpath::saveFile(json{{"new", 1}}, file));
    struct ::stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << "mode 0" << (st.st_mode & 07777);
    EXPECT_EQ(corvane::test::readFileBytes(file), "{\r\n    \"new\": 1\r\n}\r\n");
  }
}

TEST(JpathFile, LoadFailuresLeaveTheTargetCleared) {
  ScratchDir dir("jpath");
  const std::string deep100 = std::string(100, '[') + std::string(100, ']');
  const std::string deep101 = std::string(101, '[') + std::string(101, ']');
  struct Case {
    const char* name;
    const char* file;  // null: no file at all
    std::string content;
    nkx::jpath::LoadResult result;
  };
  // A missing file is missing. Empty, blank, truncated, trailing-text and too deeply nested files
  // are invalid, and a folder is unreadable. 100 nested arrays load but 101 do not.
  const Case cases[] = {
      {"missing", nullptr, "", nkx::jpath::LoadResult::missing},
      {"empty", "empty.json", "", nkx::jpath::LoadResult::invalid},
      {"only white space", "ws.json", " \r\n\t", nkx::jpath::LoadResult::invalid},
      {"truncated", "cut.json", "{\"a\": [1, 2", nkx::jpath::LoadResult::invalid},
      {"text after the document", "tail.json", "{} x", nkx::jpath::LoadResult::invalid},
      {"nested too deep", "deep.json", deep101, nkx::jpath::LoadResult::invalid},
      {"a folder", "folder", "", nkx::jpath::LoadResult::unreadable},
      {"nested at the limit", "ok.json", deep100, nkx::jpath::LoadResult::ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / (c.file ? c.file : "absent.json");
    if (c.file && std::string(c.file) == "folder") {
      fs::create_directory(path);
    } else if (c.file) {
      corvane::test::writeFileBytes(path, c.content);
    }

    // Prefilled so each failure shows the target cleared to an empty value of its own kind, as the
    // string case below also shows.
    json target = json::object({{"old", 1}});
    EXPECT_EQ(nkx::jpath::loadFileResult(target, path), c.result);
    EXPECT_EQ(nkx::jpath::loadFile(target, path), c.result == nkx::jpath::LoadResult::ok);
    if (c.result != nkx::jpath::LoadResult::ok) {
      EXPECT_EQ(target, json::object());
    }
  }
  // Clearing keeps the target's kind.
  json text = "old";
  EXPECT_FALSE(nkx::jpath::loadFile(text, dir / "absent.json"));
  EXPECT_EQ(text, "");
}

// Every failed save returns false, leaves the old file as it was and no
// temporary file behind.
class JpathSaveFailure : public ::testing::Test {
 protected:
  // The folder must hold exactly one entry, the old file, so no temporary file from the failed
  // save remains.
  void expectOldFileKept(const fs::path& folder, const fs::path& target, const std::string& old) {
    EXPECT_EQ(corvane::test::readFileBytes(target), old);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      (void)e;
      ++entries;
    }
    EXPECT_EQ(entries, 1u);
  }
  ScratchDir dir_{"jpath_save"};
  // 64 KiB of text goes past the 4096-byte file-size limit in WriteCutShort, so that write fails
  // midway.
  const json doc_ = json{{"new", std::string(64 * 1024, 'n')}};
};

TEST_F(JpathSaveFailure, UnwritableFolder) {
  // Permission bits do not stop root, so the save would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const fs::path target = dir_ / "cfg.json";
  corvane::test::writeFileBytes(target, "{\"old\": 1}\r\n");
  // Without write permission on the folder, no new entry can be created in it.
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(nkx::jpath::saveFile(doc_, target));
  // Write permission comes back before the checks so the folder's entries can be removed again.
  fs::permissions(dir_.path(), fs::perms::owner_all);
  expectOldFileKept(dir_.path(), target, "{\"old\": 1}\r\n");
}

TEST_F(JpathSaveFailure, FolderThatIsAFile) {
  const fs::path notAFolder = dir_ / "plain";
  corvane::test::writeFileBytes(notAFolder, "old");
  EXPECT_FALSE(nkx::jpath::saveFile(doc_, notAFolder / "cfg.json"));
  expectOldFileKept(dir_.path(), notAFolder, "old");
}

TEST_F(JpathSaveFailure, WriteCutShort) {
  // A file-size limit makes the write itself fail, also for root.
  const fs::path target = dir_ / "cfg.json";
  corvane::test::writeFileBytes(target, "{\"old\": 1}\r\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write returns an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = nkx::jpath::saveFile(doc_, target);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  expectOldFileKept(dir_.path(), target, "{\"old\": 1}\r\n");
}

}  // namespace
