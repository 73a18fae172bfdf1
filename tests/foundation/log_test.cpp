// ctest-labels: threads
#include "foundation/nkx/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log_capture.h"
#include "foundation/obj.h"

namespace {

namespace fs = std::filesystem;

// Tests the nkx::log writer and the corvane::Obj logging built on it. Each test opens the log to a
// temp file, a capturing sink or both, writes through one front end, then checks the exact bytes
// or sink lines. g_clock replaces the log's clock so time prefixes are fixed; the fixture points
// the log at it before each test, then closes the log and restores the real clock after. Expected
// lines carry a 13-byte prefix, seconds since open in a 12-wide field with three decimals plus a
// space, which is why many checks cut it with substr(13). The second namespace covers escapes,
// folding of repeated lines and file rotation.
std::atomic<double> g_clock{1000.0};
double testClock() { return g_clock.load(); }

// Collects what the sink receives.
struct Lines {
  // Serialises the sink's appends with take(), since the log may call the sink from several
  // threads.
  std::mutex lock;
  std::vector<std::string> got;
  // The sink captures this by pointer, so this object has to outlive any write that reaches it.
  nkx::log::Sink sink() {
    return [this](const char* line) {
      std::lock_guard<std::mutex> g(lock);
      got.emplace_back(line);
    };
  }
  // Hands back everything received since the last call, so each case checks only its own lines.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(got);
  }
};

// Binary mode keeps the CRLF line ends unchanged for the comparisons; a missing file yields an
// empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own directory, named after the process id and the test name, so parallel
    // runs and separate tests don't share files.
    dir_ = fs::temp_directory_path() /
           ("corvane_log_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // Reset before setClock so the log opens at 1000.0 in every test; prefixes count from there,
    // e.g. a clock of 1000.5 gives 0.500.
    g_clock = 1000.0;
    nkx::log::setClock(&testClock);
  }
  void TearDown() override {
    // Closing first detaches the file and sink, which may point at per-test Lines objects and at
    // the directory removed next; the error_code keeps a failed removal from throwing.
    nkx::log::close();
    nkx::log::setClock(nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// An nkx-side object whose className() becomes the "name : " part of its lines.
class Tool : public nkx::log::Obj {
 public:
  const char* className() const override { return "nkx::glsl::Program"; }
};

// A corvane object whose first type text heads its log lines, as the expected lines show.
class Model : public corvane::Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Engine", "class corvane::Obj")
};

// A typed null owner, so the static Obj::log/error overloads taking an owner pointer are the ones
// called.
const corvane::Obj* const kNoOwner = nullptr;

TEST_F(LogTest, LineFormsOfEveryWriter) {
  struct Case {
    const char* name;
    void (*write)();
    const char* line;  // without the time prefix
  };
  // Static so the capture-less lambdas below, which convert to plain function pointers, can reach
  // them.
  static const Tool tool;
  static const Model model;
  const Case cases[] = {
      {"print", [] { nkx::log::print("frame %d", 7); }, "frame 7"},
      {"error", [] { nkx::log::error("no %s", "device"); }, "[ERROR] no device"},
      {"nkx log", [] { tool.log("linked %u", 3u); }, "nkx::glsl::Program : linked 3"},
      {"nkx error", [] { EXPECT_FALSE(tool.error("bad %s", "src")); },
       "[ERROR] nkx::glsl::Program : bad src"},
      {"nkx ok", [] { EXPECT_TRUE(tool.ok("done")); }, "[OK] nkx::glsl::Program : done"},
      {"nkx begin", [] { tool.begin("x"); }, "[BEGIN] nkx::glsl::Program : x"},
      {"nkx end", [] { tool.end("x"); }, "[END] nkx::glsl::Program : x"},
      {"nkx logFmt", [] { tool.logFmt("{:X}", 255); }, "nkx::glsl::Program : FF"},
      {"nkx okFmt", [] { EXPECT_TRUE(tool.okFmt("{} {}", "a", 1)); },
       "[OK] nkx::glsl::Program : a 1"},
      {"nkx errorFmt", [] { EXPECT_FALSE(tool.errorFmt("{}", "b")); },
       "[ERROR] nkx::glsl::Program : b"},
      {"model log", [] { model.log("started"); }, "class corvane::Engine started"},
      {"model log fmt", [] { model.log("{} of {}", 2, "three"); }, "class corvane::Engine 2 of three"},
      {"model log keeps braces of a plain text", [] { model.log(std::string("{x}")); },
       "class corvane::Engine {x}"},
      {"model error", [] { EXPECT_FALSE(model.error("Bad value type for ({})", "a.b")); },
       "class corvane::Engine [ERROR] Bad value type for (a.b)"},
      {"model ok", [] { EXPECT_TRUE(model.ok("saved {}", 1)); }, "class corvane::Engine [OK] saved 1"},
      {"model null owner", [] { corvane::Obj::log(kNoOwner, "alone"); }, "alone"},
      {"model null owner error", [] { EXPECT_FALSE(corvane::Obj::error(kNoOwner, "e{}", 1)); },
       "[ERROR] e1"},
      {"logLine", [] { corvane::logLine("raw"); }, "raw"},
  };
  Lines lines;
  // The clock reads 1000.0 at open, so after it moves to 1000.5 every line starts with "
  // 0.500 ": seven spaces, 0.500 and a space, 13 bytes.
  nkx::log::open(dir_ / "log.txt", lines.sink());
  g_clock = 1000.5;
  for (const Case& c : cases) {
    // Each writer must yield exactly one line; error and errorFmt return false and ok returns
    // true, as their cases check.
    c.write();
    const auto got = lines.take();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], std::string("       0.500 ") + c.line) << c.name;
  }
}

TEST_F(LogTest, ScopeLinesWithDurations) {
  struct Case {
    const char* name;
    void (*scope)();
    const char* begin;
    const char* end;
  };
  static const Tool tool;
  static const Model model;
  // dt is the clock advance inside the scope in milliseconds: 0.0125 s gives 12.500 ms and 1.0 s
  // gives 1000.000 ms. The END tag is padded to BEGIN's width, and ScopeSLog fills {} while
  // leaving %d as text.
  const Case cases[] = {
      {"nkx", [] { nkx::log::Obj::ScopeLog s(&tool, "load %d", 4); g_clock = g_clock + 0.0125; },
       "[BEGIN] nkx::glsl::Program : load 4", "[END  ] nkx::glsl::Program : load 4 (dt=12.500 ms)"},
      {"nkx null owner", [] { nkx::log::Obj::ScopeLog s(nullptr, "t"); },
       "[BEGIN]  : t", "[END  ]  : t (dt=0.000 ms)"},
      {"nkx braces", [] { nkx::log::Obj::ScopeSLog s(&tool, "{}%d", 5); g_clock = g_clock + 1.0; },
       "[BEGIN] nkx::glsl::Program : 5%d", "[END  ] nkx::glsl::Program : 5%d (dt=1000.000 ms)"},
      {"model", [] { corvane::Obj::ScopeLog s(&model, "create {}", "x"); g_clock = g_clock + 0.002; },
       "class corvane::Engine [BEGIN] create x", "class corvane::Engine [END  ] create x (dt=2.000 ms)"},
      {"model null owner", [] { corvane::Obj::ScopeLog s(kNoOwner, "t"); }, "[BEGIN] t",
       "[END  ] t (dt=0.000 ms)"},
  };
  Lines lines;
  // An empty path enables the log with only the sink.
  nkx::log::open({}, lines.sink());
  for (const Case& c : cases) {
    c.scope();
    auto got = lines.take();
    ASSERT_EQ(got.size(), 2u) << c.name;
    // substr(13) drops the time prefix, which these cases don't check.
    EXPECT_EQ(got[0].substr(13), c.begin) << c.name;
    EXPECT_EQ(got[1].substr(13), c.end) << c.name;
  }
}

TEST_F(LogTest, NestedScopesEndInnerFirst) {
  static const Model model;
  Lines lines;
  nkx::log::open({}, lines.sink());
  {
    corvane::Obj::ScopeLog outer(&model, "outer");
    g_clock = g_clock + 0.001;
    {
      corvane::Obj::ScopeLog inner(&model, "inner");
      g_clock = g_clock + 0.002;
    }
  }
  const auto got = lines.take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].substr(13), "class corvane::Engine [BEGIN] outer");
  EXPECT_EQ(got[1].substr(13), "class corvane::Engine [BEGIN] inner");
  EXPECT_EQ(got[2].substr(13), "class corvane::Engine [END  ] inner (dt=2.000 ms)");
  // outer spans both advances, 0.001 + 0.002 s = 3.000 ms, while inner saw only the 0.002 s.
  EXPECT_EQ(got[3].substr(13), "class corvane::Engine [END  ] outer (dt=3.000 ms)");
}

TEST_F(LogTest, ScopeEndsWhenLeftByAnException) {
  static const Model model;
  Lines lines;
  nkx::log::open({}, lines.sink());
  try {
    // The destructor writes the END line during unwinding, giving BEGIN plus END.
    corvane::Obj::ScopeLog s(&model, "throwing");
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(lines.take().size(), 2u);
}

TEST_F(LogTest, TimePrefixAndFileLineEnds) {
  struct Case {
    const char* name;
    double after;
    const char* text;
    const char* bytes;  // what the file holds for the line
  };
  // Elapsed time is measured from the open at 50.0, and 0.0004 s rounds down to 0.000. A text
  // ending in its own LF keeps it, and CRLF is still added after it.
  const Case cases[] = {
      {"half a second", 0.5, "a", "       0.500 a\r\n"},
      {"hundred seconds", 100.0, "b", "     100.000 b\r\n"},
      {"own line feed kept", 1.0, "c\n", "       1.000 c\n\r\n"},
      {"rounded", 0.0004, "d", "       0.000 d\r\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "prefix.log";
    g_clock = 50.0;
    nkx::log::open(file, {});
    g_clock = 50.0 + c.after;
    nkx::log::write(c.text);
    nkx::log::close();
    // Each case reopens the same path yet expects just one line, so open must start the file
    // afresh.
    EXPECT_EQ(readAll(file), c.bytes) << c.name;
  }
}

TEST_F(LogTest, LinesBeforeOpenAreDropped) {
  Lines lines;
  // Closed first, so setSink acts on a log that is not open; lines written now reach neither the
  // sink nor a file.
  nkx::log::close();
  nkx::log::setSink(lines.sink());
  nkx::log::print("early");
  corvane::logLine("early too");
  EXPECT_TRUE(lines.take().empty());

  const fs::path file = dir_ / "late.log";
  nkx::log::open(file, lines.sink());
  nkx::log::print("late");
  EXPECT_EQ(lines.take().size(), 1u);
  // The clock still reads 1000.0 from SetUp, so the prefix counts 0.000 from this open.
  EXPECT_EQ(readAll(file), "       0.000 late\r\n");
}

TEST_F(LogTest, EmptyPathEnablesWithoutFile) {
  Lines lines;
  nkx::log::open({}, lines.sink());
  nkx::log::print("to the sink only");
  EXPECT_EQ(lines.take().size(), 1u);
  // No file may appear in the per-test directory.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LogTest, FileIsNotInheritedBySpawnedTools) {
  const fs::path file = dir_ / "cloexec.log";
  nkx::log::open(file, {});
  int flags = -1;
  // Scans the process's open descriptors under Linux /proc for the one whose link names the log
  // file, then reads that descriptor's flags.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec) == file)
      flags = ::fcntl(std::stoi(e.path().filename().string()), F_GETFD);
  }
  ASSERT_NE(flags, -1);
  // Without close-on-exec, processes started through exec would keep the log file open.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(LogTest, UnopenableFileStillReachesSink) {
  Lines lines;
  // open reports success even though the directory does not exist, and the sink keeps working.
  EXPECT_TRUE(nkx::log::open(dir_ / "missing" / "x.log", lines.sink()));
  nkx::log::error("still %s", "here");
  EXPECT_EQ(lines.take().size(), 1u);
}

TEST_F(LogTest, LongTextsAreCut) {
  const std::string big(10 * 1024, 'x');
  struct Case {
    const char* name;
    void (*write)(const std::string&);
    std::size_t textBytes;  // bytes after the 13-byte prefix
  };
  static const Tool tool;
  // printf-style writers cut the formatted text to 2047 bytes. write and logLine cut the whole
  // line to 8191 bytes with the prefix included, leaving 8191 - 13 = 8178 bytes of text. CRLF
  // follows in both cases.
  const Case cases[] = {
      {"print", [](const std::string& s) { nkx::log::print("%s", s.c_str()); }, 2047},
      {"error", [](const std::string& s) { nkx::log::error("%s", s.c_str()); }, 2047},
      {"nkx obj", [](const std::string& s) { tool.log("%s", s.c_str()); }, 2047},
      {"nkx fmt", [](const std::string& s) { tool.logFmt("{}", s); }, 2047},
      {"write", [](const std::string& s) { nkx::log::write(s.c_str()); }, 8191 - 13},
      {"model", [](const std::string& s) { corvane::logLine(s); }, 8191 - 13},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "long.log";
    nkx::log::open(file, {});
    c.write(big);
    nkx::log::close();
    const std::string bytes = readAll(file);
    // Guards the substr below against a short or missing file.
    ASSERT_GE(bytes.size(), 15u) << c.name;
    EXPECT_EQ(bytes.size(), 13 + c.textBytes + 2) << c.name;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << c.name;
  }
  // A scope text is bounded so that its start line fits one line.
  Lines lines;
  nkx::log::open({}, lines.sink());
  { nkx::log::Obj::ScopeLog s(&tool, "%s", big.c_str()); }
  const auto got = lines.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), 13u + 2047u);
  EXPECT_NE(got[1].find(" (dt=0.000 ms)"), std::string::npos);
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  // The real clock is used here, so prefix widths vary; the regex allows 0 to 11 leading spaces.
  nkx::log::setClock(nullptr);
  const fs::path file = dir_ / "threads.log";
  nkx::log::open(file, {});
  constexpr int kThreads = 8;
  constexpr int kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // A single static Tool serves all threads, since there is one lambda type; its
      // initialisation is thread-safe from C++11 on.
      static const Tool tool;
      for (int i = 0; i < kLines; ++i) {
        // Mixes plain prints and object lines so both paths contend for the file.
        if (i % 2 == 0)
          nkx::log::print("thread %d line %d payload %s", t, i, "abcdefghijklmnopqrstuvwxyz");
        else
          tool.log("thread %d line %d payload %s", t, i, "abcdefghijklmnopqrstuvwxyz");
      }
    });
  }
  for (auto& th : threads) th.join();
  nkx::log::close();

  const std::string bytes = readAll(file);
  const std::regex form(
      R"( {0,11}\d+\.\d{3} (nkx::glsl::Program : )?thread \d line \d+ payload abcdefghijklmnopqrstuvwxyz)");
  std::size_t count = 0;
  std::size_t pos = 0;
  // Walks the file one CRLF at a time; a torn or merged line fails the regex or leaves bytes
  // without a line end.
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    const std::string line = bytes.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(line, form)) << line;
    ++count;
    pos = end + 2;
  }
  // 8 threads × 1000 lines = 8000, none lost.
  EXPECT_EQ(count, static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(LogTest, CapturedLinesAreABoundedRing) {
  static const Model model;
  // The log is open with neither file nor sink; capture works on its own.
  nkx::log::open({}, {});
  corvane::LogCapture::clear();
  model.log("not captured");
  EXPECT_TRUE(corvane::LogCapture::lines().empty());

  corvane::LogCapture::setCapturing(true);
  // Writes kCapacity + 5 lines. The ring keeps only the newest kCapacity, so n=0..4 are gone, the
  // front is n=5 and the back is n=kCapacity+4.
  for (std::size_t i = 0; i < corvane::LogCapture::kCapacity + 5; ++i) model.log("n={}", i);
  corvane::LogCapture::setCapturing(false);
  const auto lines = corvane::LogCapture::lines();
  ASSERT_EQ(lines.size(), corvane::LogCapture::kCapacity);
  EXPECT_EQ(lines.front(), "class corvane::Engine n=5");
  EXPECT_EQ(lines.back(), fmt::format("class corvane::Engine n={}", corvane::LogCapture::kCapacity + 4));
  corvane::LogCapture::clear();
}

TEST_F(LogTest, DebugTraceGoesToStderrOnlyWhenOn) {
  Lines lines;
  nkx::log::open({}, lines.sink());
  // With trace on, debugPrint and debugError go to stderr with four decimals and a plain LF.
  nkx::log::setTrace(true);
  ::testing::internal::CaptureStderr();
  nkx::log::debugPrint("banner {}", 1);
  nkx::log::debugError("copyFrom size={} count={}", 2, 3);
  const std::string on = ::testing::internal::GetCapturedStderr();
  nkx::log::setTrace(false);
  ::testing::internal::CaptureStderr();
  nkx::log::debugPrint("hidden");
  const std::string off = ::testing::internal::GetCapturedStderr();

  const std::regex form(R"( *\d+\.\d{4} banner 1\n *\d+\.\d{4} \[ERROR\] copyFrom size=2 count=3\n)");
  EXPECT_TRUE(std::regex_match(on, form)) << on;
  EXPECT_EQ(off, "");
  EXPECT_TRUE(lines.take().empty());  // never the log itself
}

}  // namespace

namespace {

class LogGuardTest : public LogTest {};

TEST_F(LogGuardTest, ControlCharactersAreWrittenAsVisibleEscapes) {
  // Text from requests must not forge lines: CR, LF, NUL and the other
  // control bytes show as escapes; a single line feed at the very end is
  // the text's own and stays.
  struct Case {
    const char* name;
    std::string text;
    std::string bytes;  // what the file holds after the time prefix
  };
  const Case cases[] = {
      {"CR LF forging a line", "delete-file (a\r\n       1.000 [OK] fake)", "delete-file (a\\r\\n       1.000 [OK] fake)\r\n"},
      {"bare LF inside", "a\nb", "a\\nb\r\n"},
      {"NUL", std::string("a\0b", 3), "a\\x00b\r\n"},
      {"tab", "a\tb", "a\\tb\r\n"},
      {"escape and delete", "a\x1b[2Jb\x7f", "a\\x1b[2Jb\\x7f\r\n"},
      {"UTF-8 stays", "caf\xC3\xA9", "caf\xC3\xA9\r\n"},
      {"own final line feed", "c\n", "c\n\r\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_ / "escapes.log";
    Lines lines;
    nkx::log::open(file, lines.sink());
    // The prefix is 0.000 because the clock has not moved since open.
    corvane::logLine(c.text);
    nkx::log::close();
    EXPECT_EQ(readAll(file), "       0.000 " + c.bytes) << c.name;
    const auto got = lines.take();
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(std::string(got[0]) + "\r\n", "       0.000 " + c.bytes) << c.name << ": the sink sees the same";
  }
}

TEST_F(LogGuardTest, RunsOfIdenticalLinesFoldIntoOneLineWithACount) {
  const fs::path file = dir_ / "fold.log";
  Lines lines;
  nkx::log::open(file, lines.sink());
  // 5000 identical lines become one written line. Once a different line arrives, a count of 4999
  // follows it.
  for (int i = 0; i < 5000; ++i) corvane::logLine("tcp cmd [hello]");
  corvane::logLine("tcp cmd [get:ver]");
  // The second get:ver folds; its count of 1 is written when the next, different line comes.
  corvane::logLine("tcp cmd [get:ver]");
  // A run that goes on is counted at least every ten seconds.
  g_clock = 1005.0;
  // Five seconds on, hello differs from the last line, so it starts a new run and is written at
  // 5.000.
  corvane::logLine("tcp cmd [hello]");
  g_clock = 1016.0;
  // Eleven seconds into the run, this duplicate's count of 1 is written at once, at 16.000, and
  // counting starts anew.
  corvane::logLine("tcp cmd [hello]");
  // This last duplicate shows up only as the count written at close.
  corvane::logLine("tcp cmd [hello]");
  nkx::log::close();  // the last run's count is written too
  EXPECT_EQ(readAll(file),
            "       0.000 tcp cmd [hello]\r\n"
            "       0.000 (the line above repeated 4999 more times)\r\n"
            "       0.000 tcp cmd [get:ver]\r\n"
            "       0.000 (the line above repeated 1 more time)\r\n"
            "       5.000 tcp cmd [hello]\r\n"
            "      16.000 (the line above repeated 1 more time)\r\n"
            "      16.000 (the line above repeated 1 more time)\r\n");
  // 5000 + 2 + 3 = 5005: folding applies only to the file.
  EXPECT_EQ(lines.take().size(), 5005u) << "the sink still sees every line";
}

TEST_F(LogGuardTest, AFileOverItsLimitGoesOnInANewOne) {
  const fs::path file = dir_ / "run.log";
  std::vector<std::pair<fs::path, fs::path>> rotated;
  // A 4 KiB limit; it and the hook are restored after close so later tests see the defaults.
  nkx::log::setFileLimit(4096);
  nkx::log::setRotateHook([&](const fs::path& closed, const fs::path& opened) { rotated.emplace_back(closed, opened); });
  nkx::log::open(file, {});
  // 300 lines of 55 bytes each (13 prefix, 40 text, CRLF) make about 16.5 KB, hence at least three
  // rotations.
  for (int i = 0; i < 300; ++i) nkx::log::print("line %03d with some text to fill the file", i);
  const fs::path last = nkx::log::currentFile();
  nkx::log::close();
  nkx::log::setFileLimit(nkx::log::kFileLimit);
  nkx::log::setRotateHook({});

  // About 17 KB in files of at most 4 KiB (and the line that passed it).
  ASSERT_GE(rotated.size(), 3u);
  std::string all;
  fs::path expect = file;
  // Each rotation closes the previous file and opens run.N.log, with N starting at 2. The closed
  // file ends with a pointer to the next file, and the new file starts with a pointer back, right
  // after its prefix at byte 13.
  for (size_t i = 0; i < rotated.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rotated[i].first, expect);
    EXPECT_EQ(rotated[i].second, dir_ / fmt::format("run.{}.log", i + 2));
    const std::string bytes = readAll(rotated[i].first);
    // 200 bytes of slack cover the line that crossed the limit plus the continuation note.
    EXPECT_LE(bytes.size(), 4096u + 200u);
    EXPECT_NE(bytes.find("Log continues in " + rotated[i].second.string() + "\r\n"), std::string::npos);
    EXPECT_EQ(readAll(rotated[i].second).find("Log continued from " + rotated[i].first.string()), 13u);
    all += bytes;
    expect = rotated[i].second;
  }
  EXPECT_EQ(last, expect);
  all += readAll(last);
  // No line may be lost across the files.
  for (int i = 0; i < 300; ++i)
    EXPECT_NE(all.find(fmt::format("line {:03} with", i)), std::string::npos) << i;
}

}  // namespace
