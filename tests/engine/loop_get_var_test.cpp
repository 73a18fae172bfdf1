// Global variables of the Engine: its own "_sl_var" lines, then the system
// configuration's.

#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"
#include "support/engine_sandbox.h"

namespace corvane {
namespace {

// getVar looks for "name=value" first in the engine's own "_sl_var" lines, then in the system
// configuration's. The text after '=' is kept as is, so "speed = 10" gives " 10". A trailing CR is
// removed, blank lines are skipped, and a name found in neither source returns false.
TEST(LoopGetVar, OwnLinesFirstThenTheSystemSetting) {
  test::EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  ASSERT_TRUE(getConfig(&e)->getSystem()->setValues({{"_sl_var", "speed = 10\n\nfps=25\r\n"}}));
  struct Case {
    const char* name;
    const char* own;
    const char* var;
    bool found;
    const char* value;
  } cases[] = {
      {"from the system", "", "speed", true, " 10"},
      {"CR dropped", "", "fps", true, "25"},
      {"missing", "", "gain", false, ""},
      {"own line wins", "speed=3\n", "speed", true, "3"},
      {"own lines without a match fall through", "other=1", "fps", true, "25"},
  };
  for (const Case& c : cases) {
    // Each case replaces the engine's own lines; an empty text leaves only the system lines to
    // search.
    nkx::jpath::set(e.values(), "_sl_var", c.own);
    std::string out;
    EXPECT_EQ(e.getVar(out, c.var, true), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(out, c.value) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvane
