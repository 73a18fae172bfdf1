// A show seen as its audience and its show control see it: the real player
// from its run folder on an X server of the test's own, opening a show
// project at start-up and playing a movie by itself, then driven over OSC,
// TCP, HTTP and the info channel, and closed from the web API.
// ctest-labels: e2e threads

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/show_project.h"
#include "foundation/nkx/jpath.h"
#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/net_tool.h"
#include "support/pid_namespace.h"
#include "support/player_run.h"
#include "support/png_fixtures.h"
#include "support/screen_grab.h"
#include "support/xvfb.h"

CORVANE_TEST_IN_OWN_PID_NAMESPACE();

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBand = 40;  // the moving test pattern across the top of the movie

// 2 s red, 2 s green, 2 s blue at 25 fps, a moving test pattern over the
// top rows so that a playing picture changes from frame to frame.
fs::path makeShowMovie() {
  const std::string size = fmt::format("{}x{}", kWidth, kHeight);
  return test::makeMovie(
      "show-rgb.mov",
      {"-f", "lavfi", "-i", "color=c=0xFF0000:size=" + size + ":rate=25:duration=2",
       "-f", "lavfi", "-i", "color=c=0x00FF00:size=" + size + ":rate=25:duration=2",
       "-f", "lavfi", "-i", "color=c=0x0000FF:size=" + size + ":rate=25:duration=2",
       "-f", "lavfi", "-i", fmt::format("testsrc=size={}x{}:rate=25:duration=6", kWidth, kBand),
       "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0[c];[c][3]overlay=0:0",
       "-c:v", "hap", "-format", "hap"});
}

struct Grab {
  std::vector<std::uint8_t> rgb;  // kWidth x kHeight, 3 bytes a pixel
  bool ok() const { return rgb.size() == static_cast<std::size_t>(kWidth * kHeight * 3); }
  const std::uint8_t* at(int x, int y) const { return &rgb[static_cast<std::size_t>((y * kWidth + x) * 3)]; }
  // 'r', 'g', 'b', or '?' for anything else.
  char colourAt(int x, int y) const {
    const std::uint8_t* p = at(x, y);
    auto high = [](std::uint8_t v) { return v >= 200; };
    auto low = [](std::uint8_t v) { return v <= 50; };
    if (high(p[0]) && low(p[1]) && low(p[2])) return 'r';
    if (low(p[0]) && high(p[1]) && low(p[2])) return 'g';
    if (low(p[0]) && low(p[1]) && high(p[2])) return 'b';
    return '?';
  }
  // The colour below the moving band, when the whole display shows it.
  char colour() const {
    if (!ok()) return '?';
    const char c = colourAt(kWidth / 2, (kHeight + kBand) / 2);
    for (const auto& [x, y] : {std::pair{2, kBand + 2}, {kWidth - 3, kBand + 2}, {2, kHeight - 3},
                               {kWidth - 3, kHeight - 3}})
      if (colourAt(x, y) != c) return '?';
    return c;
  }
};

// One picture of the whole X screen, as Debian's ffmpeg grabs it.
Grab grabScreen(const std::string& display) {
  Grab g;
  test::ScreenGrab s = test::grabScreen(display, kWidth, kHeight);
  if (s.ok()) g.rgb = std::move(s.rgb);
  return g;
}

// Sends one line to the TCP command port and returns the answer line ("" when
// none came within the wait; a wait of 0 reads none).
std::string tcpCommand(int port, const std::string& line, double replySeconds = 20.0) {
  static const char* kClient = R"PY(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall((sys.argv[2] + "\r\n").encode())
s.settimeout(max(float(sys.argv[3]), 0.001))
data = b""
try:
    while float(sys.argv[3]) > 0 and not data.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
except socket.timeout:
    pass
s.close()
sys.stdout.write(data.decode(errors="replace").strip())
)PY";
  return test::runTool({test::kPython, "-c", kClient, std::to_string(port), line, std::to_string(replySeconds)},
                       {}, static_cast<int>(replySeconds * 1000) + 20000)
      .out;
}

// The first message of the info channel.
const char* kInfoClient = R"PY(
import asyncio, sys, websockets
async def main():
    async with websockets.connect(sys.argv[1], max_size=None) as ws:
        print(await asyncio.wait_for(ws.recv(), 10), flush=True)
asyncio.run(main())
)PY";

// The status object of the show's one composition in an info object;
// nullopt when it has none.
std::optional<json> compOf(const json& info) {
  const json& comps = nkx::jpath::find(info, "comp");
  if (!comps.is_array() || comps.size() != 1 || !comps[0].is_object()) return std::nullopt;
  return comps[0];
}

class ShowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/oscsend", "/usr/bin/oscdump", test::kFfmpeg})
      if (!test::haveTool(tool)) GTEST_SKIP() << tool << " is missing";
    movie = makeShowMovie();
    ASSERT_FALSE(movie.empty()) << test::movieError();
    std::string error;
    xvfb = test::Xvfb::start(error, fmt::format("{}x{}x24", kWidth, kHeight));
    ASSERT_TRUE(xvfb) << error;
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
    ASSERT_TRUE(fs::exists(built / "corvane2")) << "run folder not laid out";
    player.emplace("show-e2e", built);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    const fs::path project = player->work / "show.zpp";
    ASSERT_TRUE(test::writeShowProject(project, movie, kWidth, kHeight, error)) << error;
    ASSERT_TRUE(test::writeShowStartup(player->work, project, error)) << error;
    statusPort = test::freePort("127.0.0.1", true);
    player->writeComm(fmt::format(R"("osc-send": "127.0.0.1:{}")", statusPort));
  }
  void TearDown() override {
    player.reset();
    unsetenv("DISPLAY");
  }

  // Grabs until the display shows `want` (bounded).
  bool waitForColour(char want) {
    return test::waitUntil([&] { return grabScreen(xvfb->display()).colour() == want; },
                           std::chrono::seconds(60));
  }

  fs::path movie;
  std::unique_ptr<test::Xvfb> xvfb;
  std::optional<test::PlayerRun> player;
  int statusPort = 0;
};

TEST_F(ShowE2E, PlaysTheShowAndAnswersShowControl) {
  test::HangGuard guard("show end to end", std::chrono::seconds(240));
  test::ToolProcess dump;
  ASSERT_TRUE(dump.start({"/usr/bin/oscdump", std::to_string(statusPort)}));

  const pid_t pid = player->start();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(player->waitServing()) << player->allLogs();

  // It plays by itself over the whole display and comes round again: the
  // picture keeps changing, red, green and blue each fill the display, and
  // one of them comes back. Which colour a grab catches next depends on how
  // a busy machine schedules the player and ffmpeg (a stalled player skips
  // ahead), so the order is checked below, by seeking the paused show.
  std::string seen;  // the colours in the order seen, repeats dropped
  int changed = 0;   // grabs that differ from the one before
  Grab last;
  const auto allColours = [&] {
    return seen.find('r') != std::string::npos && seen.find('g') != std::string::npos &&
           seen.find('b') != std::string::npos;
  };
  const auto playing = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((!allColours() || seen.size() < 4 || changed <= 5) && std::chrono::steady_clock::now() < playing) {
    Grab g = grabScreen(xvfb->display());
    const char c = g.colour();
    if (c != '?' && (seen.empty() || seen.back() != c)) seen += c;
    if (g.ok() && last.ok() && g.rgb != last.rgb) ++changed;
    last = std::move(g);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(allColours() && seen.size() >= 4) << seen << "\n" << player->newestLog();
  EXPECT_GT(changed, 5) << "the playing picture hardly changed";

  // Paused over OSC, the picture stands still. The status line over TCP
  // starts with the state, 2 for paused.
  ASSERT_EQ(test::runTool({"/usr/bin/oscsend", "127.0.0.1", std::to_string(player->oscPort),
                           "/corvane/comp1/pause"})
                .code,
            0);
  ASSERT_TRUE(test::waitUntil([&] {
    return tcpCommand(player->tcpPort, "get:status,comp1").starts_with("2,");
  })) << tcpCommand(player->tcpPort, "get:status,comp1");
  // A frame drawn before the pause may still reach the screen on a busy
  // machine. A playing picture changes every frame: once two grabs half a
  // second apart are equal, the next one must be too.
  Grab before = grabScreen(xvfb->display());
  bool still = false;
  for (int i = 0; i < 20 && !still; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Grab now = grabScreen(xvfb->display());
    ASSERT_TRUE(before.ok() && now.ok());
    still = before.rgb == now.rgb;
    before = std::move(now);
  }
  ASSERT_TRUE(still) << "the paused picture changed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(grabScreen(xvfb->display()).rgb == before.rgb) << "the paused picture changed";

  // Cue times over TCP show the movie's parts in order: red, green, blue.
  for (const auto& [time, colour] : {std::pair{"0.5", 'r'}, {"2.5", 'g'}, {"4.5", 'b'}}) {
    tcpCommand(player->tcpPort, fmt::format("set:cuetime,comp1,{}", time), 0);
    EXPECT_TRUE(waitForColour(colour)) << time << "\n" << player->newestLog();
  }
  const std::string status = tcpCommand(player->tcpPort, "get:status,comp1");
  // State (2: paused), time, frame, marker, duration.
  EXPECT_TRUE(status.starts_with("2,4.5000,")) << status;

  // The web API and the info channel report the composition and its time.
  const test::PlayerRun::e_reply info = player->get("cmd?req=info");
  ASSERT_EQ(info.status, 200);
  json doc;
  ASSERT_TRUE(nkx::jpath::parse(info.body, doc)) << info.body;
  const std::optional<json> comp = compOf(doc);
  ASSERT_TRUE(comp) << info.body;
  EXPECT_NEAR(nkx::jpath::getDouble(*comp, "time", -1.0), 4.5, 0.05) << comp->dump();

  const test::ToolResult ws = test::runTool(
      {test::kPython, "-c", kInfoClient, fmt::format("ws://127.0.0.1:{}/info", player->httpPort)});
  ASSERT_EQ(ws.code, 0) << ws.err;
  json pushed;
  ASSERT_TRUE(nkx::jpath::parse(ws.out, pushed)) << ws.out;
  const std::optional<json> pushedComp = compOf(pushed);
  ASSERT_TRUE(pushedComp) << ws.out;
  EXPECT_NEAR(nkx::jpath::getDouble(*pushedComp, "time", -1.0), 4.5, 0.05) << pushedComp->dump();

  // Status bundles reach the "osc-send" address.
  EXPECT_TRUE(dump.waitFor("comp1/status", 60000)) << dump.output();
  dump.stop();

  // Closed from the web API: a clean end, with its marker.
  const test::PlayerRun::e_reply close = player->post("cmd", R"({"req": "close-corvane"})");
  EXPECT_EQ(close.status, 200) << close.body;
  pp::ExitStatus st;
  ASSERT_TRUE(test::waitUntil([&] { return pp::pollExit(pid, st); }, std::chrono::seconds(30)))
      << player->newestLog();
  EXPECT_EQ(st.code, 0);
  EXPECT_TRUE(player->hasMarker()) << player->newestLog();
}

// A PNG still above the movie in the same timeline: white, transparent over
// its left half and half transparent over its right half. The player shows
// the movie's colour on the left and, on the right, the movie's colour mixed
// with white: its dark channels lifted about half way.
TEST_F(ShowE2E, AStillDrawsWithItsAlphaOverTheMovie) {
  test::HangGuard guard("still over the show's movie", std::chrono::seconds(180));
  test::PngImage overlay;
  overlay.width = kWidth;
  overlay.height = kHeight;
  overlay.colorType = 6;
  overlay.bitDepth = 8;
  for (int y = 0; y < kHeight; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < kWidth; ++x) row.insert(row.end(), {255, 255, 255, std::uint8_t(x < kWidth / 2 ? 0 : 128)});
    overlay.rows.push_back(std::move(row));
  }
  const std::vector<std::uint8_t> bytes = test::writePngWithLibpng(overlay);
  ASSERT_FALSE(bytes.empty()) << test::pngError();
  const fs::path png = player->work / "overlay.png";
  test::writeFileBytes(png, std::string(bytes.begin(), bytes.end()));
  const json still{{"_base-type", "class corvane::Media"},
                   {"_class", "media"},
                   {"_type", "class corvane::mh::still::Media"},
                   {"_uid", 1001},
                   {"_varname", "still1"},
                   {"elements", json::array()},
                   {"values",
                    {{"name", "Overlay"},
                     {"source-file", png.string()},
                     {"duration", 6.0},
                     {"mapping", {{"field", "field1"}}}}}};
  std::string error;
  ASSERT_TRUE(test::writeShowProject(player->work / "show.zpp", movie, kWidth, kHeight, error, {still})) << error;

  ASSERT_GT(player->start(), 0);
  ASSERT_TRUE(player->waitServing()) << player->allLogs();
  // Mixed with white once: a dark channel lifted to about half (128 and a
  // half of what the movie has there), a full one kept near 255. Mixed a
  // second time on the way to the window (the canvas's alpha of 0.75
  // blended in again) they came out near 96 and 191, which these bounds
  // refuse.
  auto blended = [](char colour, const std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      const bool full = (colour == 'r' && c == 0) || (colour == 'g' && c == 1) || (colour == 'b' && c == 2);
      if (full ? p[c] < 215 : (p[c] < 118 || p[c] > 165)) return false;
    }
    return true;
  };
  std::string seen;
  std::string last;
  for (int i = 0; i < 120 && seen.size() < 2; ++i) {
    const Grab g = grabScreen(xvfb->display());
    if (g.ok()) {
      const int y = (kHeight + kBand) / 2;
      const char left = g.colourAt(kWidth / 4, y);
      const std::uint8_t* right = g.at(kWidth * 3 / 4, y);
      last = fmt::format("left {} right ({}, {}, {})", left, right[0], right[1], right[2]);
      if (left != '?' && blended(left, right) && seen.find(left) == std::string::npos) seen += left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(seen.size(), 2u) << "last grab: " << last << "\n" << player->newestLog();
  EXPECT_NE(player->newestLog().find("Open> try class corvane::mh::still::MediaManager... OK"), std::string::npos);
}

}  // namespace
}  // namespace corvane
