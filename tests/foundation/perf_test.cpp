// ctest-labels: threads
#include "foundation/perf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/group.h"
#include "foundation/log_capture.h"
#include "foundation/perf_registry.h"

namespace {

using corvane::json;
using corvane::Perf;
using corvane::PerfRegistry;

// One gibibyte, 2^30 bytes, for the memory sizes passed to startPerf.
constexpr std::uint64_t kGiB = 1ull << 30;

json profileOf(const std::string& text) { return json::parse(text); }

// A counter with no parent and uid 7 whose header, subheader, suffix and graph profile are checked
// against toGraphJson below.
Perf makePerf() {
  return Perf(nullptr, "load", "media", 7, "Frame dt", "sub", "ms",
              profileOf(R"({"type": 3, "colors": ["#00ff00"], "ranges": [[0, 17]]})"));
}

TEST(PerfTest, NewCounterGraph) {
  Perf p = makePerf();
  EXPECT_EQ(p.uid(), 7u);
  EXPECT_EQ(p.group(), "media");
  EXPECT_EQ(p.parent(), nullptr);
  EXPECT_STREQ(p.className(), "perf");
  EXPECT_STREQ(p.baseTypeName(), "class corvane::Perf");
  // toGraphJson is static and takes a pointer: it copies the profile fields and adds "values",
  // always 147 points, all 0.0 for a new counter. A null pointer gives false instead of an object.
  const json g = Perf::toGraphJson(&p);
  EXPECT_EQ(g["uid"], 7);
  EXPECT_EQ(g["header"], "Frame dt");
  EXPECT_EQ(g["subheader"], "sub");
  EXPECT_EQ(g["suffix"], "ms");
  EXPECT_EQ(g["type"], 3);
  EXPECT_EQ(g["colors"], json::array({"#00ff00"}));
  EXPECT_EQ(g["ranges"], json::parse("[[0, 17]]"));
  EXPECT_EQ(g["highlight"], "#000000");
  ASSERT_EQ(g["values"].size(), 147u);
  for (const json& v : g["values"]) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(Perf::toGraphJson(nullptr), json(false));

  // Texts that are no strings read as empty.
  ASSERT_TRUE(p.setValues({{"nice-name", "Other"}}));
  p.values()["units"] = 5;
  EXPECT_EQ(Perf::toGraphJson(&p)["suffix"], "");
  EXPECT_EQ(Perf::toGraphJson(&p)["header"], "Other");
}

// The expectations fit a 150-sample history, oldest first, where graph point i is the mean of
// samples i to i+2. With one sample of 3.0 the newest sample (index 149) is in no point; with
// three, point 146 is (0+3+3)/3 = 2 and point 145 is 1. With samples 1 to 150, point 0 is
// (1+2+3)/3 = 2.
TEST(PerfTest, GraphWindowMath) {
  struct Case {
    const char* name;
    int samples;  // of 3.0
    double first, beforeLast, last;
  };
  const Case cases[] = {
      {"one sample", 1, 0.0, 0.0, 0.0},  // the newest sample is in no window yet
      {"two samples", 2, 0.0, 0.0, 1.0},
      {"three samples", 3, 0.0, 1.0, 2.0},
      {"151 samples", 151, 3.0, 3.0, 3.0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Perf p = makePerf();
    for (int i = 0; i < tc.samples; ++i) p.addValue(3.0);
    const json values = Perf::toGraphJson(&p)["values"];
    ASSERT_EQ(values.size(), 147u);
    EXPECT_DOUBLE_EQ(values[0].get<double>(), tc.first);
    EXPECT_DOUBLE_EQ(values[145].get<double>(), tc.beforeLast);
    EXPECT_DOUBLE_EQ(values[146].get<double>(), tc.last);
    EXPECT_EQ(p.samples().back(), 3.0);
  }

  Perf p = makePerf();
  for (int i = 1; i <= 150; ++i) p.addValue(i);
  EXPECT_EQ(p.samples().front(), 1.0);
  EXPECT_EQ(p.samples().back(), 150.0);
  EXPECT_DOUBLE_EQ(Perf::toGraphJson(&p)["values"][0].get<double>(), 2.0);
  // reset puts every sample of the history back to 0.0.
  p.reset();
  for (double s : p.samples()) EXPECT_EQ(s, 0.0);
}

TEST(PerfTest, RegistryProfilesUidsAndLookup) {
  // The log is captured so the "[BEGIN] startPerf()" line can be found after startPerf.
  corvane::LogCapture::setCapturing(true);
  corvane::Obj engine(nullptr, "engine");
  PerfRegistry registry;
  // Before startPerf there is no "perf" group to hold counters, so addPerf returns nullptr and
  // nothing is registered.
  EXPECT_EQ(registry.addPerf("early", "global", "", "", "", "fps"), nullptr);  // before start
  EXPECT_EQ(registry.getPerf("early"), nullptr);

  ASSERT_TRUE(registry.startPerf(&engine, 16 * kGiB));
  ASSERT_NE(engine.findByPath<corvane::Group>("perf"), nullptr);

  // Uids count from 1 in call order. A second "main::gl" is accepted and gets its own uid 3, and
  // an unknown profile name falls back to one grey range of type 1.
  Perf* fps = registry.addPerf("main::gl", "global", "Main", "", "fps", "fps");
  Perf* other = registry.addPerf("x", "media", "X", "", "", "no-such-profile");
  Perf* again = registry.addPerf("main::gl", "global", "Second", "", "fps", "fdiff");
  ASSERT_NE(fps, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(fps->uid(), 1u);
  EXPECT_EQ(other->uid(), 2u);
  EXPECT_EQ(again->uid(), 3u);
  EXPECT_EQ(fps->parent(), engine.findByPath("perf"));
  EXPECT_EQ(engine.findByPath("perf")->children().size(), 3u);

  const json g = Perf::toGraphJson(fps);
  EXPECT_EQ(g["type"], 3);
  EXPECT_EQ(g["ranges"], json::parse("[[0, 58], [58, 62], [62, 100]]"));
  EXPECT_EQ(g["colors"], json::parse(R"(["#ffff00", "#00ff00", "#ffff00"])"));
  EXPECT_EQ(fps->getValues()["profile"].size(), 3u);
  EXPECT_EQ(Perf::toGraphJson(other)["type"], 1);
  EXPECT_EQ(Perf::toGraphJson(other)["colors"], json::array({"#AAAAAA"}));
  EXPECT_EQ(Perf::toGraphJson(other)["ranges"], json::parse("[[0, 100]]"));
  EXPECT_EQ(Perf::toGraphJson(again)["ranges"], json::parse("[[0, 17], [17, 33], [33, 66]]"));

  // getPerf returns the first counter added under a name.
  EXPECT_EQ(registry.getPerf("main::gl"), fps);  // the first of the name
  EXPECT_EQ(registry.getPerf("nothing"), nullptr);
  EXPECT_EQ(registry.profile("sys::ram")["ranges"], json::parse("[[0, 0], [0, 4], [4, 16]]"));

  bool begun = false;
  for (const std::string& l : corvane::LogCapture::lines())
    if (l == "class corvane::Obj [BEGIN] startPerf()") begun = true;
  EXPECT_TRUE(begun);
  corvane::LogCapture::setCapturing(false);
}

// The RAM profile is scaled by the memory size in whole GiB, rounded up, so 31 GiB plus one byte
// counts as 32. Its last bound equals that size and its middle bound is a quarter of it: 4 of 16,
// 8 of 32, 16 of 64.
TEST(PerfTest, RamProfileFollowsTheMemorySize) {
  struct Case {
    std::uint64_t bytes;
    const char* ranges;
  };
  const Case cases[] = {
      {16 * kGiB, "[[0, 0], [0, 4], [4, 16]]"},
      {32 * kGiB, "[[0, 1], [1, 8], [8, 32]]"},
      {31 * kGiB + 1, "[[0, 1], [1, 8], [8, 32]]"},  // rounded up
      {64 * kGiB, "[[0, 3], [3, 16], [16, 64]]"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.bytes);
    corvane::Obj engine(nullptr, "engine");
    PerfRegistry registry;
    ASSERT_TRUE(registry.startPerf(&engine, tc.bytes));
    const json p = registry.profile("sys::ram");
    EXPECT_EQ(p["ranges"], json::parse(tc.ranges));
    EXPECT_EQ(p["type"], 3);
    EXPECT_EQ(p["colors"], json::parse(R"(["#ff0000", "#ffff00", "#00ff00"])"));
  }
  // Reads this machine's memory size, which must be above zero.
  EXPECT_GT(PerfRegistry::totalMemoryBytes(), 0u);
}

// Samples go in on one thread while graphs are read on another.
TEST(PerfTest, SamplesAndGraphsOnTwoThreads) {
  corvane::Obj engine(nullptr, "engine");
  PerfRegistry registry;
  ASSERT_TRUE(registry.startPerf(&engine, 8 * kGiB));
  Perf* p = registry.addPerf("main::gl", "global", "Main", "", "fps", "fps");
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) p->addValue(60.0);
    done = true;
  });
  std::thread adder([&] {
    for (int i = 0; i < 50; ++i) registry.addPerf("load", "media", "Frame dt", "", "ms", "fdiff");
  });
  int reads = 0;
  // Reads go on until the writer is done and at least ten graphs were read; the 100000 cap keeps
  // the loop from running without end.
  while (!done.load() || reads < 10) {
    const json g = Perf::toGraphJson(registry.getPerf("main::gl"));
    ASSERT_EQ(g["values"].size(), 147u);
    // Every point is a mean of samples that are 0 or 60, so none may be above 60 beyond rounding.
    for (const json& v : g["values"]) ASSERT_LE(v.get<double>(), 60.0 + 1e-9);
    if (++reads > 100000) break;
  }
  writer.join();
  adder.join();
  // After 2000 samples the whole history is 60, so point 0 is 60.
  EXPECT_DOUBLE_EQ(Perf::toGraphJson(p)["values"][0].get<double>(), 60.0);
  // The first counter plus the adder's 50.
  EXPECT_EQ(engine.findByPath("perf")->children().size(), 51u);
}

}  // namespace
