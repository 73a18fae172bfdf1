// FFmpeg's messages in our log: levels, joined pieces, escaped control
// characters, repeated lines and the per-second cap, through FFmpeg's own
// av_log and through a real demuxer failing on a broken movie; and the
// helper that logs a failing libav call.

#include "media/mm/ffmpeg/log_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "media/mm/ffmpeg/error_text.h"
#include "media/mm/ffmpeg/file.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

namespace ff = nkx::mm::ffmpeg;
using corvane::test::LogLines;

// The log's clock, set by each test: the bridge's windows follow it.
double g_now = 0.0;
// Hands the bridge a clock that moves only when a test changes g_now, so the one-second windows
// for repeats and the cap open and close exactly where each test bumps it.
double testClock() { return g_now; }

class FfmpegLog : public ::testing::Test {
 protected:
  // The bridge is installed before the clock is set, and each test starts 100 seconds past the
  // last one. TearDown hands the log back a null clock after every test.
  void SetUp() override {
    ff::installLogBridge();
    g_now += 100.0;  // a fresh window, far from the last test's
    nkx::log::setClock(testClock);
  }
  void TearDown() override { nkx::log::setClock(nullptr); }
  // Collects what this test writes to the log, read back through lines(), count() and has().
  LogLines log;
};

// Each expected line must appear exactly once. The final count of "FFmpeg" must equal the number
// of cases, so verbose and debug write nothing and the two pieces give no extra line.
TEST_F(FfmpegLog, LevelsPiecesAndControlCharacters) {
  av_log(nullptr, AV_LOG_ERROR, "error %d\n", 1);
  av_log(nullptr, AV_LOG_FATAL, "fatal\n");
  av_log(nullptr, AV_LOG_WARNING, "warning\n");
  av_log(nullptr, AV_LOG_INFO, "info\n");
  av_log(nullptr, AV_LOG_VERBOSE, "verbose\n");
  av_log(nullptr, AV_LOG_DEBUG, "debug\n");
  // Without a newline this warning is held back; the error piece ends the line, and the joined
  // line is written at error level.
  av_log(nullptr, AV_LOG_WARNING, "first piece, ");
  av_log(nullptr, AV_LOG_ERROR, "second piece\n");
  // The embedded newline, escape and tab come out as \xNN so they cannot start a line of their
  // own. The trailing \r\n ends the line and leaves no \x0D behind.
  av_log(nullptr, AV_LOG_ERROR, "forged\n 12.000 [OK] line\x1b[31m\tend\r\n");
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"error", "[ERROR] FFmpeg : error 1"},
      {"fatal is an error", "[ERROR] FFmpeg : fatal"},
      {"warning", "FFmpeg : [WARNING] warning"},
      {"info", "FFmpeg : info"},
      {"pieces joined at the worst level", "[ERROR] FFmpeg : first piece, second piece"},
      {"control characters escaped", "[ERROR] FFmpeg : forged\\x0A 12.000 [OK] line\\x1B[31m\\x09end"},
  };
  // Taken once so a failure at the last check prints everything that was written.
  const auto lines = log.lines();
  for (const Case& c : cases) EXPECT_EQ(log.count(c.line), 1u) << c.name;
  EXPECT_FALSE(log.has("verbose"));
  EXPECT_FALSE(log.has("debug"));
  EXPECT_EQ(log.count("FFmpeg"), std::size(cases)) << ::testing::PrintToString(lines);
}

// Of the first 500 calls only one line is written and 499 are counted. The call after the 1.5 s
// jump is the 500th repeat and writes that count.
TEST_F(FfmpegLog, RepeatedLinesAreCounted) {
  for (int i = 0; i < 500; ++i) av_log(nullptr, AV_LOG_ERROR, "same thing\n");
  EXPECT_EQ(log.count("same thing"), 1u);
  g_now += 1.5;  // a second later the count is written once
  av_log(nullptr, AV_LOG_ERROR, "same thing\n");
  EXPECT_EQ(log.count("last message repeated 500 times"), 1u);
  // These 9 repeats are still pending when "another thing" arrives, so their count is written just
  // before it.
  for (int i = 0; i < 9; ++i) av_log(nullptr, AV_LOG_ERROR, "same thing\n");
  av_log(nullptr, AV_LOG_ERROR, "another thing\n");  // a new line writes the rest first
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "[ERROR] FFmpeg : last message repeated 9 times");
  EXPECT_EQ(lines.back(), "[ERROR] FFmpeg : another thing");
}

// 50 warnings over the cap are dropped. After the window moves, the drop count is reported on an
// error line even though the dropped lines were warnings.
TEST_F(FfmpegLog, AtMostTheCapOfLinesASecond) {
  for (int i = 0; i < ff::kLinesPerSecond + 50; ++i) av_log(nullptr, AV_LOG_WARNING, "line %d\n", i);
  // The prefix matches only the numbered lines, not "next second".
  EXPECT_EQ(log.count("[WARNING] line "), static_cast<std::size_t>(ff::kLinesPerSecond));
  g_now += 1.5;
  av_log(nullptr, AV_LOG_WARNING, "next second\n");
  EXPECT_TRUE(log.has("[ERROR] FFmpeg : 50 messages dropped"));
  EXPECT_TRUE(log.has("[WARNING] next second"));
}

// The unterminated long piece and the terminated one join into a single line, which is cut.
// Exactly two lines result, so nothing of the cut text spills into a line of its own. The +32
// leaves room for the prefix.
TEST_F(FfmpegLog, LongMessagesAreCut) {
  const std::string text(4 * ff::kMaxMessage, 'x');
  av_log(nullptr, AV_LOG_ERROR, "%s", text.c_str());
  av_log(nullptr, AV_LOG_ERROR, "%s\n", text.c_str());
  av_log(nullptr, AV_LOG_ERROR, "after the long one\n");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[ERROR] FFmpeg : xxxx", 0), 0u);
  EXPECT_LE(lines[0].size(), ff::kMaxMessage + 32);
  EXPECT_EQ(lines[1], "[ERROR] FFmpeg : after the long one");
}

// A real open fails. One line carries the demuxer's own prefix from FFmpeg; another names the
// failed call with the path, then the error text in parentheses.
TEST_F(FfmpegLog, ADemuxerThatFailsSpeaksIntoOurLog) {
  corvane::test::ScratchDir dir("ffmpeg-log");
  // A QuickTime file that holds no movie: the demuxer says so itself.
  corvane::test::writeFileBytes(dir / "broken.mov", std::string("\0\0\0\x08wide\0\0\0\x10mdatxxxxxxxx", 24));
  ff::File file;
  EXPECT_FALSE(file.open(dir / "broken.mov", false));
  EXPECT_TRUE(log.has("[ERROR] FFmpeg : [mov,mp4,m4a,3gp,3g2,mj2 @ 0x")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.has("avformat_open_input(" + (dir / "broken.mov").string() + ") ("));
}

// callFailed returns false in both calls. Its line is the owner's className, the call, the
// av_strerror text in parentheses, then any extra text.
TEST(FfmpegCall, FailureLinesNameTheCallAndItsError) {
  LogLines log;
  // A minimal log owner whose className becomes the line's source.
  struct Owner : nkx::log::Obj {
    const char* className() const override { return "owner"; }
  } owner;
  EXPECT_FALSE(ff::callFailed(owner, "avcodec_open2", AVERROR(EINVAL)));
  EXPECT_FALSE(ff::callFailed(owner, "Cannot convert", AVERROR(ENOMEM), "nsamp=4 nb_samples=5"));
  EXPECT_TRUE(log.has("[ERROR] owner : avcodec_open2 (Invalid argument)"));
  EXPECT_TRUE(log.has("[ERROR] owner : Cannot convert (Cannot allocate memory) nsamp=4 nb_samples=5"));
}

}  // namespace
