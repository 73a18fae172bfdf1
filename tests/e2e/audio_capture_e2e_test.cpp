// The real player's sound through ASIO: a start-up show plays a movie with
// a 440 Hz stereo tone; the audio configuration picks the built-in null
// driver, whose capture file then holds what a listener would hear: the
// tone on the first two of the eight outputs, silence on the others.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/show_project.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/null_driver_capture.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr int kOutputs = 8;

TEST(AudioCaptureE2E, TheShowsToneReachesTheNullDriversCapture) {
  test::HangGuard guard("audio capture end to end", std::chrono::seconds(240));
  const fs::path movie = test::makeMovie(
      "show-tone.mov", {"-f", "lavfi", "-i", "color=c=0x808080:size=320x180:rate=25:duration=6", "-f", "lavfi",
                        "-i", "sine=f=440:sample_rate=48000:duration=6", "-ac", "2", "-c:v", "hap", "-format",
                        "hap", "-c:a", "pcm_s16le"});
  ASSERT_FALSE(movie.empty()) << test::movieError();
  const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
  ASSERT_TRUE(fs::exists(built / "corvane2")) << "run folder not laid out";
  test::PlayerRun player("audio-capture-e2e", built);
  std::string error;
  const fs::path project = player.work / "show.zpp";
  ASSERT_TRUE(test::writeShowProject(project, movie, 320, 180, error)) << error;
  ASSERT_TRUE(test::writeShowStartup(player.work, project, error)) << error;
  player.writeComm();

  // The driver list names the null driver with its capture file; the audio
  // configuration chooses it.
  const fs::path capture = player.work / "capture" / "heard.wav";
  ASSERT_TRUE(test::writeNullDriverList(player.work, capture));
  ASSERT_TRUE(nkx::jpath::saveFile({{"values", {{"interface", "asio"}, {"asio-device", test::kNullDriverName}}}},
                                   player.work / "config" / "config_audio.json"));

  // Headless, on one small display: cheap frames leave the loaded machine's
  // time to the sound.
  ::unsetenv("DISPLAY");
  ::setenv("CORVANE_DISPLAYS", "0,0,320,180", 1);
  const pid_t pid = player.start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(player.waitServing()) << player.allLogs();
  // Five seconds captured (8 outputs of 32 bits at 48 kHz).
  const std::uintmax_t want = 44 + 5ull * 48000 * kOutputs * 4;
  bool grown = false;
  for (int i = 0; i < 600 && !grown; ++i) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(capture, ec);
    grown = !ec && size >= want;
    if (!grown) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(grown) << player.newestLog();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  for (int i = 0; i < 300 && !test::PlayerRun::processGone(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(test::PlayerRun::processGone(pid));
  const std::string log = player.newestLog();
  EXPECT_NE(log.find("Audio Interface changed from  to asio"), std::string::npos) << log;
  EXPECT_NE(log.find("Createded(Corvane Null)..."), std::string::npos);

  // A valid file with its final sizes.
  const std::string b = test::readFileBytes(capture);
  ASSERT_GE(b.size(), 44u);
  ASSERT_EQ(test::le32(b, 40) + 44u, b.size());
  ASSERT_EQ(test::le32(b, 24), 48000u);
  const std::size_t frames = (b.size() - 44) / (kOutputs * 4);
  std::vector<std::int32_t> s(frames * kOutputs);
  std::memcpy(s.data(), b.data() + 44, s.size() * 4);
  const auto sample = [&](std::size_t f, int c) { return s[f * kOutputs + static_cast<std::size_t>(c)] / 2147483648.0; };

  // The tone starts once the show plays; look at the last two seconds.
  ASSERT_GE(frames, 3u * 48000) << log;
  const std::size_t from = frames - 2 * 48000;
  for (int c = 0; c < kOutputs; ++c) {
    double energy = 0.0;
    int crossings = 0;
    std::size_t sounding = 0;  // a loaded machine may leave gaps of silence
    for (std::size_t f = from; f < frames; ++f) {
      energy += sample(f, c) * sample(f, c);
      if (sample(f, c) != 0.0) ++sounding;
      if (f > from && (sample(f - 1, c) < 0.0) != (sample(f, c) < 0.0)) ++crossings;
    }
    if (c < 2) {
      EXPECT_GT(sounding, (frames - from) / 2) << "output " << c << (c == 0 ? log : "");
      EXPECT_GT(std::sqrt(energy / double(sounding + 1)), 0.05) << "output " << c;
      // Two sign changes a period: 440 Hz, at the driver's rate.
      EXPECT_NEAR(crossings / (2.0 * double(sounding) / 48000.0), 440.0, 15.0) << "output " << c;
    } else {
      EXPECT_EQ(sounding, 0u) << "output " << c;
    }
  }
}

}  // namespace
}  // namespace corvane
