// A whole show built through the web API alone and then seen and heard as
// its audience would: an X screen of 1280 x 720 split into two displays of
// 640 x 720, the real service starting the real player, and a project made
// with the "project", "data", "op/filesys" and "target" routes: one screen
// over both displays, a timeline with a HAP movie, a PNG still with alpha
// above it and a sound file, a cue marker that sends OSC, and the screen
// drawn through a warp calibration of two projectors whose blend ramps
// cross over 64 pixels. Screen grabs, the null ASIO driver's capture and an
// OSC listener check the result; the service then restarts the player,
// which opens the saved show and plays it again.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "platform/process/spawn.h"
#include "support/hang_guard.h"
#include "support/movie_fixtures.h"
#include "support/net_tool.h"
#include "support/null_driver_capture.h"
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
using json = nlohmann::json;
using test::PlayerRun;
using test::waitUntil;

// Two displays side by side; the two projectors share 64 pixels of the
// picture, so the show's canvas is 2 x 640 - 64 pixels wide.
constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;
constexpr int kDisplayW = kScreenW / 2;
constexpr int kOverlap = 64;
constexpr int kCanvasW = 2 * kDisplayW - kOverlap;
constexpr int kToneHz = 440;
constexpr double kToneAmplitude = 0.25;

// The movie: a still picture of four flat stripes (HAP keeps flat colours
// as they are), one boundary inside the overlap.
constexpr int kStripes[] = {0, 304, 608, 912, kCanvasW};
constexpr std::uint32_t kStripeColours[] = {0xC86432, 0x3050A0, 0x40A060, 0x3050A0};

// The still above it: transparent but for an opaque box on the left
// display and a half transparent white one on the right.
struct Box {
  int x0, y0, x1, y1;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
constexpr Box kOpaque{200, 200, 400, 400};
constexpr Box kHalf{800, 200, 1000, 400};
constexpr std::uint8_t kOpaqueColour[3] = {30, 60, 230};
constexpr std::uint8_t kHalfAlpha = 128;

fs::path makeStripedMovie() {
  std::string filter = fmt::format("color=c=0x{:06X}:size={}x{}:rate=5:duration=20", kStripeColours[0], kCanvasW,
                                   kScreenH);
  for (int i = 1; i < 4; ++i)
    filter += fmt::format(",drawbox=x={}:y=0:w={}:h={}:c=0x{:06X}:t=fill", kStripes[i], kStripes[i + 1] - kStripes[i],
                          kScreenH, kStripeColours[i]);
  return test::makeMovie("whole-show-stripes.mov", {"-f", "lavfi", "-i", filter, "-c:v", "hap", "-format", "hap"});
}

std::string stillPng() {
  test::PngImage image;
  image.width = kCanvasW;
  image.height = kScreenH;
  for (int y = 0; y < kScreenH; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < kCanvasW; ++x) {
      if (kOpaque.holds(x, y))
        row.insert(row.end(), {kOpaqueColour[0], kOpaqueColour[1], kOpaqueColour[2], 255});
      else if (kHalf.holds(x, y))
        row.insert(row.end(), {255, 255, 255, kHalfAlpha});
      else
        row.insert(row.end(), {0, 0, 0, 0});
    }
    image.rows.push_back(std::move(row));
  }
  const std::vector<std::uint8_t> bytes = test::writePngWithLibpng(image);
  return std::string(bytes.begin(), bytes.end());
}

// One projector of the calibration: 11 columns 64 pixels apart over its
// 640 pixels, showing the canvas from `from` on; its blend falls from 1 to
// 0 over its last 64 pixels (`down`) or rises over its first 64.
std::string projector(const char* name, int x, int from, bool down) {
  std::string out = fmt::format("output {}\nrect {} 0 {} {}\ngrid 11 2\n", name, x, kDisplayW, kScreenH);
  for (int v = 0; v < 2; ++v) {
    for (int i = 0; i <= 10; ++i) {
      const double u = (from + 64.0 * i) / kCanvasW;
      const int blend = down ? (i == 10 ? 0 : 1) : (i == 0 ? 0 : 1);
      out += fmt::format("{:.7f} {} {}  ", u, v, blend);
    }
    out += "\n";
  }
  return out + "end\n";
}

std::string calibration() {
  return "zwf 1\n# two projectors, 64 pixels of overlap\n" + projector("Left", 0, 0, true) +
         projector("Right", kDisplayW, kDisplayW - kOverlap, false);
}

// Pixel (x, y) of the canvas as the audience should see it;
// `darkenedTwice` picks which of the two accepted results the half
// transparent box has.
struct Expected {
  int rgb[3];
};
Expected expectedAt(const std::vector<std::uint8_t>& movie, int x, int y, bool darkenedTwice) {
  Expected e{};
  const std::uint8_t* m = &movie[(static_cast<std::size_t>(y) * kCanvasW + x) * 3];
  for (int c = 0; c < 3; ++c) {
    if (kOpaque.holds(x, y))
      e.rgb[c] = kOpaqueColour[c];
    else if (kHalf.holds(x, y))
      // White at 128/255 over the movie; a player that darkens a half
      // transparent layer again on the window shows 96 + 0.375 x below.
      e.rgb[c] = darkenedTwice ? static_cast<int>(std::lround(96 + 0.375 * m[c]))
                               : static_cast<int>(std::lround(255 * (kHalfAlpha / 255.0) + m[c] * (1 - kHalfAlpha / 255.0)));
    else
      e.rgb[c] = m[c];
  }
  return e;
}

// Whether a canvas column or row lies near an edge of a stripe or a box,
// where the warp's sampling may mix neighbours.
bool nearEdge(int x, int y) {
  for (int s : kStripes)
    if (std::abs(x - s) <= 3) return true;
  for (const Box& b : {kOpaque, kHalf})
    if ((std::abs(x - b.x0) <= 3 || std::abs(x - b.x1) <= 3 || std::abs(y - b.y0) <= 3 || std::abs(y - b.y1) <= 3))
      return true;
  return false;
}

// What is wrong with a grab of the two displays, "" when nothing: the left
// projector shows canvas x at screen x, the right one canvas x at screen
// x + 64, and in the overlap the two add up to the canvas.
std::string pictureFaults(const test::ScreenGrab& g, const std::vector<std::uint8_t>& movie) {
  if (!g.ok()) return "no grab";
  constexpr int kTolerance = 10;
  int bad = 0;
  std::string first;
  const auto check = [&](int sx, int sy, int canvasX, const int got[3]) {
    bool ok = false;
    for (bool twice : {false, true}) {
      const Expected e = expectedAt(movie, canvasX, sy, twice);
      bool all = true;
      for (int c = 0; c < 3; ++c) all = all && std::abs(got[c] - e.rgb[c]) <= kTolerance;
      ok = ok || all;
    }
    if (ok) return;
    if (bad++ == 0) {
      const Expected e = expectedAt(movie, canvasX, sy, false);
      first = fmt::format("screen ({}, {}) canvas x {}: got ({}, {}, {}), want ({}, {}, {})", sx, sy, canvasX, got[0],
                          got[1], got[2], e.rgb[0], e.rgb[1], e.rgb[2]);
    }
  };
  for (int y = 4; y < kScreenH; y += 8) {
    for (int x = 2; x < kScreenW; x += 6) {
      const bool left = x < kDisplayW;
      const int canvasX = left ? x : x - kOverlap;
      if (nearEdge(canvasX, y)) continue;
      const std::uint8_t* p = g.at(x, y);
      int got[3] = {p[0], p[1], p[2]};
      if (left && x >= kDisplayW - kOverlap) {
        // The overlap: this projector's share plus the other one's.
        const std::uint8_t* q = g.at(x + kOverlap, y);
        for (int c = 0; c < 3; ++c) got[c] += q[c];
      } else if (!left && x < kDisplayW + kOverlap) {
        continue;  // counted with the left projector
      }
      check(x, y, canvasX, got);
    }
  }
  // The ramps: each projector alone gives about half in the middle of the
  // overlap, not the whole picture.
  const int mid = kDisplayW - kOverlap / 2;
  const Expected e = expectedAt(movie, mid, kScreenH - 40, false);
  for (const int sx : {mid, mid + kOverlap}) {
    const std::uint8_t* p = g.at(sx, kScreenH - 40);
    for (int c = 0; c < 3; ++c)
      if (std::abs(p[c] - e.rgb[c] / 2.0) > e.rgb[c] / 4.0 + kTolerance) {
        ++bad;
        if (first.empty()) first = fmt::format("screen x {}: no blend ramp ({} of {})", sx, p[c], e.rgb[c]);
      }
  }
  return bad == 0 ? std::string() : fmt::format("{} pixels wrong, first {}", bad, first);
}

// The time (seconds since the log was opened) of the first log line from
// byte `from` on that holds `what`, and where it is; -1 when none.
double loggedAt(const std::string& log, std::string_view what, std::size_t from = 0, std::size_t* at = nullptr) {
  const std::size_t found = log.find(what, from);
  if (found == std::string::npos) return -1.0;
  if (at != nullptr) *at = found;
  const std::size_t line = log.rfind('\n', found);
  return std::atof(log.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// What is wrong with the capture of the null driver (8 outputs of 32 bits
// at 48 kHz), "" when nothing: the source's tone on the first two outputs
// at its own pitch and level, resampled from 44.1 kHz. Each quarter second
// that sounds is fitted with a 440 Hz sine; the loud ones (away from fades
// and gaps) must match it closely.
std::string soundFaults(const std::string& b) {
  constexpr int kOutputs = 8;
  if (b.size() < 44 || test::le32(b, 24) != 48000) return "no 48 kHz capture";
  const std::size_t frames = (b.size() - 44) / (kOutputs * 4);
  std::vector<std::int32_t> s(frames * kOutputs);
  std::memcpy(s.data(), b.data() + 44, s.size() * 4);
  constexpr std::size_t kWindow = 12000;
  int matched = 0;
  int loud = 0;
  std::string worst;
  for (int c = 0; c < kOutputs; ++c) {
    for (std::size_t w = 0; w + kWindow <= frames; w += kWindow) {
      double si = 0, co = 0, energy = 0;
      for (std::size_t k = 0; k < kWindow; ++k) {
        const double v = s[(w + k) * kOutputs + static_cast<std::size_t>(c)] / 2147483648.0;
        const double phase = 2 * M_PI * kToneHz * static_cast<double>(w + k) / 48000.0;
        si += v * std::sin(phase);
        co += v * std::cos(phase);
        energy += v * v;
      }
      const double amplitude = 2 * std::hypot(si, co) / kWindow;
      const double rms = std::sqrt(energy / kWindow);
      if (c >= 2) {
        if (rms != 0.0) return fmt::format("output {} sounds", c);
        continue;
      }
      if (rms < 0.9 * kToneAmplitude / std::sqrt(2.0)) continue;  // a fade or a gap
      ++loud;
      // All of the window's sound is the tone: its fitted sine carries the
      // whole energy, at the source's level.
      const double share = amplitude * amplitude / 2 / (rms * rms);
      if (share > 0.95 && std::abs(amplitude - kToneAmplitude) < 0.15 * kToneAmplitude)
        ++matched;
      else if (worst.empty())
        worst = fmt::format("output {} at {:.2f} s: amplitude {:.4f}, share {:.3f}", c, w / 48000.0, amplitude, share);
    }
  }
  if (loud < 8) return fmt::format("only {} loud quarter seconds in {} frames", loud, frames);
  // A loaded machine may leave a gap inside a loud window; a tone played
  // at the wrong pitch matches in none.
  if (matched < loud * 3 / 4) return fmt::format("{} of {} loud quarter seconds match; {}", matched, loud, worst);
  return "";
}

class WholeShowE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/oscdump", test::kFfmpeg, test::kCurl})
      if (!test::haveTool(tool)) GTEST_SKIP() << tool << " is missing";
    std::string error;
    xvfb = test::Xvfb::start(error, fmt::format("{}x{}x24", kScreenW, kScreenH));
    ASSERT_TRUE(xvfb) << error;
    ASSERT_TRUE(xvfb->splitIntoMonitors(2, error)) << error;
  }

  std::unique_ptr<test::Xvfb> xvfb;
};

TEST_F(WholeShowE2E, BuildsPlaysAndRestartsAShowThroughTheApi) {
  test::HangGuard guard("whole show end to end", std::chrono::seconds(420));
  const fs::path movieFixture = makeStripedMovie();
  ASSERT_FALSE(movieFixture.empty()) << test::movieError();
  const fs::path toneFixture = test::makeMovie(
      "whole-show-tone.wav",
      {"-f", "lavfi", "-i",
       fmt::format("aevalsrc={0}*sin(2*PI*{1}*t)|{0}*sin(2*PI*{1}*t):s=44100:d=20", kToneAmplitude, kToneHz), "-c:a",
       "pcm_s16le"});
  ASSERT_FALSE(toneFixture.empty()) << test::movieError();
  // The movie as FFmpeg's own HAP decoder shows it: the reference picture.
  const test::ToolResult decoded =
      test::runTool({test::kFfmpeg, "-nostdin", "-v", "error", "-i", movieFixture.string(), "-frames:v", "1", "-f",
                     "rawvideo", "-pix_fmt", "rgb24", "-"},
                    {}, 30000);
  ASSERT_EQ(decoded.code, 0) << decoded.err;
  const std::vector<std::uint8_t> reference(decoded.out.begin(), decoded.out.end());
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(kCanvasW) * kScreenH * 3);

  const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
  ASSERT_TRUE(fs::exists(built / "corvane2-service")) << "run folder not laid out";
  PlayerRun p("whole-show-e2e", built);
  ::setenv("DISPLAY", xvfb->display().c_str(), 1);

  // What the installer leaves in the work folder: the media, the
  // calibration in the calibrations folder, and the audio driver list
  // naming the null driver with its capture file.
  fs::create_directories(p.work / "media");
  fs::create_directories(p.work / "target");
  fs::copy_file(movieFixture, p.work / "media" / "stripes.mov");
  fs::copy_file(toneFixture, p.work / "media" / "tone.wav");
  test::writeFileBytes(p.work / "media" / "overlay.png", stillPng());
  test::writeFileBytes(p.work / "target" / "wall.zwf", calibration());
  const fs::path capture = p.work / "capture" / "heard.wav";
  ASSERT_TRUE(test::writeNullDriverList(p.work, capture));
  const int cuePort = test::freePort("127.0.0.1", true);
  test::ToolProcess dump;
  ASSERT_TRUE(dump.start({"/usr/bin/oscdump", "-L", std::to_string(cuePort)}));

  // The service, and the player it starts.
  const std::string service = fmt::format("http://127.0.0.1:{}/", p.httpPort + 1);
  const auto wdog = [&](const char* command) {
    return test::runTool({test::kCurl, "-s", "--max-time", "60", "-w", "\n%{http_code}", "-H",
                          "Content-Type: application/json", "--data-binary",
                          fmt::format(R"({{"command":"{}"}})", command), service + "wdog"},
                         {}, 70000)
        .out;
  };
  pp::SpawnOptions options;
  options.workDir = p.run;
  const auto started = pp::spawn({(p.run / "corvane2-service").string()}, options);
  ASSERT_TRUE(started.ok());
  ASSERT_TRUE(waitUntil([&] { return test::runTool({test::kCurl, "-s", "--max-time", "5", service + "net/info"}).code == 0; },
                        std::chrono::seconds(30)));
  ASSERT_EQ(wdog("corvane:start"), "{\"response\":\"OK\"}\n200");
  std::vector<pid_t> players;
  ASSERT_TRUE(waitUntil([&] { return !(players = p.otherPlayers({})).empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(p.waitServing(std::chrono::seconds(120))) << p.newestLog();
  const pid_t first = players[0];

  // ---- the show, through the web API ----
  const auto post = [&](const char* route, const json& body) {
    // Edits wait for the render lock, which a busy machine's frames hold long.
    const PlayerRun::e_reply r = p.post(route, body.dump(), 60);
    json doc;
    nkx::jpath::parse(r.body, doc);
    EXPECT_EQ(r.status, 200) << route << " " << body.dump() << "\n" << r.body;
    return doc;
  };
  const auto get = [&](const std::string& target) {
    const PlayerRun::e_reply r = p.get(target, 60);
    json doc;
    nkx::jpath::parse(r.body, doc);
    EXPECT_EQ(r.status, 200) << target << "\n" << r.body;
    return doc;
  };
  const auto uidOf = [](const json& doc) { return nkx::jpath::getInt64(doc, "_uid", 0); };
  const auto setValues = [&](std::int64_t uid, const json& values) {
    post("data", {{"type", "corObj"}, {"uid", std::to_string(uid)}, {"values", values}});
  };

  // The file browser sees the two displays and the calibration.
  const json displays = get("op/filesys?path=%24%5Bzsys%5D");
  ASSERT_EQ(displays["dir"].size(), 2u) << displays.dump();
  EXPECT_EQ(nkx::jpath::getString(displays["dir"][1], "path", ""), "$[zsys]/[display]/DISPLAY2/640,0,640,720,");
  const json calibrations = get("op/filesys?path=%24%5Btargets%5D");
  ASSERT_TRUE(calibrations.contains("dir")) << calibrations.dump();
  EXPECT_EQ(nkx::jpath::getString(calibrations["dir"][0], "name", ""), "wall.zwf") << calibrations.dump();

  // The start-up processing replaces the project some turns after the
  // player starts serving: edits made before it would go with the old one.
  ASSERT_TRUE(waitUntil([&] { return p.newestLog().find("[END  ] processStartup()") != std::string::npos; },
                        std::chrono::seconds(60)));
  post("project", {{"req", "project.new"}});
  std::int64_t system = 0, screen = 0, field = 0;
  const json tree = get("project?req=tree");
  for (const json& e : tree["elements"]) {
    const std::string name = nkx::jpath::getString(e, "_varname", "");
    if (name == "system") system = uidOf(e);
    if (name == "screen1") screen = uidOf(e);
    if (name == "field1") field = uidOf(e);
  }
  ASSERT_TRUE(system != 0 && screen != 0 && field != 0) << tree.dump();
  // The screen takes both displays: every output of the system's list.
  json outputs = get(fmt::format("data?type=corObj&uid={}&values", system))["values"]["output-list"];
  ASSERT_EQ(outputs.size(), 2u) << outputs.dump();
  for (json& o : outputs) o["owner"] = "screen1";
  post("data", {{"type", "corObj"}, {"uid", std::to_string(screen)}, {"varname", "output-list"}, {"values", outputs}});
  // Its canvas is the picture the two projectors share, drawn through the
  // calibration with blends that add up in output values.
  setValues(screen, {{"w", std::to_string(kCanvasW)},
                     {"h", std::to_string(kScreenH)},
                     {"zwf", "$[targets]/wall.zwf"},
                     {"zwfpar", {{"inputGamma", 1.0}}}});

  const std::int64_t comp = uidOf(post("project", {{"req", "composition.add"}, {"type", "timeline"}}));
  ASSERT_NE(comp, 0);
  setValues(comp, {{"loop", true}});
  // The first track draws on top.
  std::int64_t tracks[3] = {};
  for (std::int64_t& t : tracks) ASSERT_NE(t = uidOf(post("project", {{"req", "track.add"}, {"dest-uid", comp}})), 0);
  const json onField = {{"mapping", {{"field", "field1"}}}};
  json still = onField;
  still["duration"] = 20.0;
  ASSERT_NE(uidOf(post("project", {{"req", "media.add"}, {"dest-uid", tracks[0]}, {"path", "$[corvane]/media/overlay.png"}, {"values", still}})), 0);
  ASSERT_NE(uidOf(post("project", {{"req", "media.add"}, {"dest-uid", tracks[1]}, {"path", "$[corvane]/media/stripes.mov"}, {"values", onField}})), 0);
  ASSERT_NE(uidOf(post("project", {{"req", "media.add"}, {"dest-uid", tracks[2]}, {"path", "$[corvane]/media/tone.wav"}})), 0);
  const std::int64_t cue =
      uidOf(post("project", {{"req", "cue.add"}, {"dest-uid", comp}, {"values", {{"time-offset", 1.0}, {"action", {{"type", "custom"}}}}}}));
  ASSERT_NE(cue, 0);
  setValues(cue, {{"action", {{"code", fmt::format("OSC>127.0.0.1:{},/show/cue,i:7", cuePort)}}}});

  // The sound goes to the null driver; the show opens and plays by itself
  // at the next start; the output window shows now.
  post("data", {{"type", "corObj"}, {"path", "config.audio"}, {"varname", "!save"},
                {"values", {{"interface", "asio"}, {"asio-device", test::kNullDriverName}}}});
  post("data", {{"type", "corObj"}, {"path", "config.startup"}, {"varname", "!save"},
                {"values", {{"project", "$[corvane]/show.zpp"}, {"comp", "comp1"}, {"show-mode", true}, {"play-delay", 0}}}});
  post("data", {{"type", "corObj"}, {"path", "global"}, {"values", {{"show-mode", true}}}});
  post("project", {{"req", "project.save"}, {"path", "show.zpp"}});
  ASSERT_TRUE(fs::exists(p.work / "show.zpp"));
  post("project", {{"req", "composition.play"}, {"src-uid", comp}});
  // The calibration target the screen loaded is in the target list.
  const json targets = get("target?req=list");
  ASSERT_TRUE(targets.contains("targets")) << targets.dump();
  EXPECT_NE(targets.dump().find("wall.zwf"), std::string::npos) << targets.dump();

  // ---- what the audience sees, what show control hears ----
  const auto playing = [&](double past) {
    const json info = get("cmd?req=info");
    const json& comps = nkx::jpath::find(info, "comp");
    return comps.is_array() && comps.size() == 1 && nkx::jpath::getString(comps[0], "status", "") == "play" &&
           nkx::jpath::getDouble(comps[0], "time", 0.0) > past;
  };
  const auto picture = [&](std::string& faults) {
    return waitUntil([&] { return (faults = pictureFaults(test::grabScreen(xvfb->display(), kScreenW, kScreenH), reference)).empty(); },
                     std::chrono::seconds(60));
  };
  ASSERT_TRUE(waitUntil([&] { return playing(1.5); }, std::chrono::seconds(60))) << p.newestLog();
  EXPECT_TRUE(dump.waitFor("/show/cue i 7", 30000)) << dump.output();
  std::string faults;
  EXPECT_TRUE(picture(faults)) << faults;

  // ---- restarted by the service: the saved show plays again ----
  const std::size_t cues = dump.output().size();
  EXPECT_EQ(wdog("corvane:restart"), "{\"response\":\"OK\"}\n200");
  EXPECT_TRUE(PlayerRun::processGone(first));
  EXPECT_TRUE(p.hasMarker()) << "the first player did not end cleanly";
  ASSERT_TRUE(waitUntil([&] { return !(players = p.otherPlayers({first})).empty(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(p.waitServing(std::chrono::seconds(120))) << p.newestLog();
  ASSERT_TRUE(waitUntil([&] { return playing(1.5); }, std::chrono::seconds(60))) << p.newestLog();
  EXPECT_NE(p.newestLog().find(fmt::format("Project path = [{}]", (p.work / "show.zpp").string())), std::string::npos);
  EXPECT_TRUE(dump.waitFor("/show/cue i 7", 30000, cues)) << dump.output();
  // The show started from its beginning: its cue at 1 s fired about a
  // second after the start-up play, not at once.
  const std::string log = p.newestLog();
  std::size_t playAt = 0;
  const double played = loggedAt(log, "class corvane::project::Timeline play()", 0, &playAt);
  const double fired = loggedAt(log, "[BEGIN] processScriptLine(OSC>", playAt);
  EXPECT_TRUE(played >= 0 && fired - played > 0.5) << "played at " << played << ", cue at " << fired;
  EXPECT_TRUE(picture(faults)) << faults;
  // Three seconds and more of the show's sound at the driver.
  EXPECT_TRUE(waitUntil(
      [&] {
        std::error_code ec;
        return fs::file_size(capture, ec) > 44 + 4ull * 48000 * 8 * 4 && !ec;
      },
      std::chrono::seconds(60)));

  // ---- closed from the web API, then the service ends ----
  const pid_t second = players[0];
  EXPECT_EQ(p.post("cmd", R"({"req": "close-corvane"})").status, 200);
  ASSERT_TRUE(waitUntil([&] { return PlayerRun::processGone(second); }, std::chrono::seconds(60))) << p.newestLog();
  EXPECT_NE(p.newestLog().find("[ END ]"), std::string::npos);
  const std::string heard = test::readFileBytes(capture);
  ASSERT_GE(heard.size(), 44u);
  EXPECT_EQ(test::le32(heard, 40) + 44u, heard.size()) << "the capture was not closed";
  EXPECT_EQ(soundFaults(heard), "");
  ASSERT_EQ(::kill(started.pid, SIGTERM), 0);
  pp::ExitStatus st;
  ASSERT_TRUE(pp::waitExit(started.pid, st));
  EXPECT_TRUE(st.exited);
  EXPECT_EQ(st.code, 0);
  dump.stop();
}

}  // namespace
}  // namespace corvane
