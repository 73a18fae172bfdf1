// The player's command line, restart argv, second-instance rule, Shift+Esc
// edge and the time text of its file names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/player/player_options.h"
#include "engine/player/restart_argv.h"
#include "engine/player/second_instance.h"
#include "engine/player/shift_esc_edge.h"
#include "foundation/nkx/time_text.h"

namespace corvane::player {
namespace {

// Each case gives the arguments and the flags, values and wait calls that parseOptions must
// produce. Option names match in any letter case. An option that needs a value but comes last is
// dropped. -playcomp takes the next token even when it looks like an option. A repeated value
// option keeps its last value, while every -w value reaches the callback. -w values convert like
// atoi, except that "-30" comes out as 0.
TEST(PlayerOptions, Table) {
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    bool fresh;
    bool ui;
    std::wstring project, comp, cue;
    std::vector<int> waits;
  } cases[] = {
      {"empty", {}, false, false, L"", L"", L"", {}},
      {"log only", {L"-log"}, false, false, L"", L"", L"", {}},
      {"fresh and ui any case", {L"-FRESH", L"-Ui"}, true, true, L"", L"", L"", {}},
      {"W 200", {L"-W", L"200"}, false, false, L"", L"", L"", {200}},
      {"w last ends parsing", {L"-fresh", L"-w"}, true, false, L"", L"", L"", {}},
      {"f last has no effect", {L"-f"}, false, false, L"", L"", L"", {}},
      {"playcomp takes -fresh as value", {L"-playcomp", L"-fresh"}, false, false, L"", L"-fresh", L"", {}},
      {"fresh with project", {L"-fresh", L"-f", L"/p/a b.zpp"}, true, false, L"/p/a b.zpp", L"", L"", {}},
      {"all values", {L"-f", L"x.zpp", L"-playcomp", L"comp1", L"-playcue", L"cue2"}, false, false, L"x.zpp",
       L"comp1", L"cue2", {}},
      {"repeats: last value wins, every wait", {L"-f", L"a", L"-w", L"5", L"-f", L"b", L"-w", L"7"}, false, false,
       L"b", L"", L"", {5, 7}},
      {"unknown tokens skipped", {L"hello", L"-x", L"-ui"}, false, true, L"", L"", L"", {}},
      {"atoi forms", {L"-w", L"12abc", L"-w", L"abc", L"-w", L"-30", L"-w", L" 4"}, false, false, L"", L"", L"",
       {12, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int> waits;
    // A fresh vector per case collects each -w value in the order the callback is called.
    const PlayerOptions o = parseOptions(c.args, [&waits](int ms) { waits.push_back(ms); });
    EXPECT_EQ(o.startFresh, c.fresh) << c.name;
    EXPECT_EQ(o.ui, c.ui) << c.name;
    EXPECT_EQ(o.projectPath, c.project) << c.name;
    EXPECT_EQ(o.playComp, c.comp) << c.name;
    EXPECT_EQ(o.playCue, c.cue) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
  }
}

// A miss leaves pos unchanged and a match advances it by one token. Matching ignores letter case
// but needs the whole token, so "-w" does not match "-wait", and past the last token even "-w"
// fails.
TEST(PlayerOptions, MatchOptionMovesOnlyOnAMatch) {
  const std::vector<std::wstring> args{L"-Fresh", L"-w"};
  ArgCursor c{args};
  EXPECT_FALSE(matchOption(c, L"-w"));
  EXPECT_EQ(c.pos, 0u);
  EXPECT_TRUE(matchOption(c, L"-fresh"));
  EXPECT_EQ(c.pos, 1u);
  EXPECT_FALSE(matchOption(c, L"-wait"));
  EXPECT_TRUE(matchOption(c, L"-w"));
  EXPECT_FALSE(matchOption(c, L"-w"));  // at the end
}

// The argv is the executable, then "-w" "5000", then either "-fresh" or "-f" with the path; fresh
// drops the path. Each piece is one element, so blanks, quotes and semicolons pass through
// unquoted, and the wide path is converted to UTF-8.
TEST(RestartArgv, Table) {
  struct Case {
    const char* name;
    bool fresh;
    std::wstring path;
    std::vector<std::string> argv;
  } cases[] = {
      {"plain", false, L"", {"/r/corvane2", "-w", "5000"}},
      {"fresh wins over a path", true, L"/p/x.zpp", {"/r/corvane2", "-w", "5000", "-fresh"}},
      {"path with a blank", false, L"/p/my show.zpp", {"/r/corvane2", "-w", "5000", "-f", "/p/my show.zpp"}},
      {"path with a quote", false, L"/p/a\"b; rm -rf x.zpp",
       {"/r/corvane2", "-w", "5000", "-f", "/p/a\"b; rm -rf x.zpp"}},
      {"non-ASCII path", false, L"/p/sch\u00f6n.zpp", {"/r/corvane2", "-w", "5000", "-f", "/p/sch\xc3\xb6n.zpp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(restartArgv("/r/corvane2", c.fresh, c.path), c.argv) << c.name;
}

// waitForOtherPlayer checks up to ten times with a 1000 ms sleep between checks, and returns true
// at the first check that finds the other player gone. With runsForChecks 2, checks 0 and 1 see it
// running and check 2 does not: two sleeps, then true. With 10, all ten checks see it: nine
// sleeps, then false.
TEST(SecondInstance, WaitsForTheOtherPlayer) {
  struct Case {
    const char* name;
    int runsForChecks;  // the other player is seen at this many checks
    bool goesOn;
    int sleeps;
  } cases[] = {
      {"gone at once", 0, true, 0},
      {"gone at the third check", 2, true, 2},
      {"gone at the tenth check", 9, true, 9},
      {"still there after ten checks", 10, false, 9},
  };
  for (const Case& c : cases) {
    int checks = 0, sleeps = 0;
    const bool goesOn = waitForOtherPlayer([&] { return checks++ < c.runsForChecks; },
                                           [&](int ms) {
                                             EXPECT_EQ(ms, 1000);
                                             ++sleeps;
                                           });
    EXPECT_EQ(goesOn, c.goesOn) << c.name;
    EXPECT_EQ(sleeps, c.sleeps) << c.name;
    EXPECT_LE(checks, 10) << c.name;
  }
}

// update fires on the step where Shift and Esc become held together; holding them fires nothing
// more. Across steps 2 to 4 only step 2 fires. Step 5 lets go of Shift with Esc still down, so
// step 6 fires again.
TEST(ShiftEscEdge, TogglesOncePerPress) {
  struct Step {
    bool shift, esc, fires;
  } steps[] = {
      {false, false, false}, {true, false, false}, {true, true, true},   {true, true, false},
      {true, true, false},   {false, true, false}, {true, true, true},   {true, false, false},
      {false, false, false}, {false, true, false}, {true, true, true},
  };
  ShiftEscEdge edge;
  int i = 0;
  for (const Step& s : steps) EXPECT_EQ(edge.update(s.shift, s.esc), s.fires) << "step " << i++;
}

TEST(TimeText, BerlinWinterAndSummer) {
  // The value is copied because setenv may invalidate getenv's pointer. It is restored at the end
  // so other tests see the same TZ.
  const char* old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  // Without tzset the C library could keep using the zone it read before.
  tzset();
  // 2024-03-05 13:07:30 UTC and 2024-07-01 10:00:00 UTC
  EXPECT_EQ(nkx::time::fileTimeText(1709644050), "2024-03-05T14_07+0100");
  EXPECT_EQ(nkx::time::localTimeText(1709644050), "2024-03-05T14:07+0100");
  EXPECT_EQ(nkx::time::fileTimeText(1719828000), "2024-07-01T12_00+0200");
  if (old != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace corvane::player
