// The real player killed with SIGKILL at random moments while it saves its
// project, writes it in place and rotates its autosave copies. After every
// kill the project file and each copy is whole and equal to a version the
// player wrote or found, and uid.bin has not gone down; once a clean run
// has written them again, no temporary file is left beside them.
//
// CORVANE_KILL_ROUNDS sets the number of kills (default 20, 8 in a
// sanitizer build),
// CORVANE_KILL_SEED the random seed (printed, so a failing run can be
// repeated) and CORVANE_KILL_MOMENT ("save", "rotation" or "in-place
// autosave") kills at that moment only.
// ctest-labels: e2e

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "platform/process/spawn.h"
#include "project/project_file.h"
#include "project/project_fixture.h"
#include "project/timeline.h"
#include "support/hang_guard.h"
#include "support/net_tool.h"
#include "support/player_run.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::process;
using Clock = std::chrono::steady_clock;
using test::PlayerRun;
using test::readFileBytes;
using test::waitUntil;

constexpr const char* kSocat = "/usr/bin/socat";
#if defined(__SANITIZE_ADDRESS__)
// A sanitized player starts, serialises and saves several times slower.
constexpr int kDefaultRounds = 8;
constexpr int kProps = 500;
#else
constexpr int kDefaultRounds = 20;
constexpr int kProps = 2200;  // about 3.5 MB of project file
#endif
constexpr int kAutosaveCopies = 10;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// A show of kProps props: a timeline "comp1" to change over TCP, props of a
// kind this build does not open (kept as saved) and a clip whose drive is
// not mounted.
json showDocument(const fs::path& missingClip) {
  json doc;
  {
    test::ProjectFixture fixture(test::single());
    auto* comp = fixture.project->addChild<project::Timeline>("comp1");
    comp->setUid(fixture.engine.newUid());
    doc = fixture.project->toJson();
  }
  json& comp = doc["elements"].back();
  comp["elements"].push_back({{"_base-type", "class corvane::Media"},
                              {"_class", "media"},
                              {"_type", "class corvane::mh::hap::Media"},
                              {"_uid", 900},
                              {"_varname", "offline"},
                              {"elements", json::array()},
                              {"values", {{"name", "Offline"}, {"source-file", missingClip.string()}}}});
  for (int i = 0; i < kProps; ++i) {
    doc["elements"].push_back({{"_base-type", "class corvane::project::Prop"},
                               {"_class", "prop"},
                               {"_type", "class corvane::project::Prop"},
                               {"_uid", 100000 + i},
                               {"_varname", fmt::format("prop{}", i)},
                               {"elements", json::array()},
                               {"values", {{"notes", std::string(1400, static_cast<char>('a' + i % 26))}}}});
  }
  return doc;
}

// The saved show with comp1 at the volume `volume`.
json withVolume(json doc, int volume) {
  for (json& e : doc["elements"])
    if (nkx::jpath::memberString(e, "_varname", "") == "comp1") e["values"]["audio"]["volume"] = volume;
  return doc;
}

std::optional<json> parsed(const fs::path& file) {
  const std::string bytes = readFileBytes(file);
  json doc = json::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

std::optional<std::uint64_t> uidCounter(const fs::path& file) {
  const std::string bytes = readFileBytes(file);
  if (bytes.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return v;
}

// Temporary files of atomic writes in the folder whose names start with
// `prefix` ("." for all of them).
std::vector<fs::path> leftovers(const fs::path& folder, const std::string& prefix = ".") {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.find(".tmp-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

// Events of a folder (any change of its entries), to time a kill into a
// rotation.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  void drain() {
    char buffer[4096];
    while (::read(fd_, buffer, sizeof buffer) > 0) {
    }
  }
  // True when something changed in the folder within the limit.
  bool wait(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    return fd_ >= 0 && ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

 private:
  int fd_;
};

enum class Moment { save, rotation, inPlace };
const char* nameOf(Moment m) {
  return m == Moment::save ? "save" : m == Moment::rotation ? "rotation" : "in-place autosave";
}

class ProjectKillE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = fs::path(CORVANE_BINARY_DIR) / "run";
    ASSERT_TRUE(fs::exists(built / "corvane2")) << "run folder not laid out";
    if (!test::haveTool(kSocat)) GTEST_SKIP() << "socat is missing";
    base = showDocument(fs::path("/mnt/offline-drive/clip.mov"));
    p.emplace("project-kill", built);
    // A small headless output keeps each frame, and so the start, quick.
    setenv("CORVANE_DISPLAYS", "0,0,320,180", 1);
    shows = p->home.path() / "shows";
    show = shows / "show.zpp";
    autosave = p->work / project::kAutosaveFolder;
    fs::create_directories(shows);
    fs::create_directories(autosave);
    // Copies every 5 s, the project file in place every 30 s.
    test::writeFileBytes(p->work / "config" / "config_system.json",
                         R"({"values": {"autosave": {"use": true, "period": "0"}}})");
    ASSERT_TRUE(nkx::jpath::saveFile(base, show));
  }

  // Starts the player on the show and waits until it has loaded it: only
  // the loaded show has the composition comp1 that TCP asks for.
  pid_t startLoaded() {
    const pid_t pid = p->start({"-f", show.string()});
    EXPECT_GT(pid, 0);
    const bool up = waitUntil(
        [&] {
          if (PlayerRun::processGone(pid)) return true;
          if (!tcp("get:vol,comp1\r").empty()) return true;
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          return false;
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(up && !PlayerRun::processGone(pid)) << p->newestLog();
    return pid;
  }
  // Asks for a restart, which first saves the project: the HTTP status
  // (0 when no answer came within a minute; a sanitized player saves a big
  // project slowly).
  int saveAndRestart() const {
    const test::ToolResult r =
        test::runTool({test::kCurl, "-s", "-o", "/dev/null", "--max-time", "60", "-w", "%{http_code}", "-X",
                       "POST", "-H", "Content-Type: application/json", "--data-binary",
                       R"({"req": "restart-corvane"})", fmt::format("http://127.0.0.1:{}/cmd", p->httpPort)},
                      {}, 70000);
    return std::atoi(r.out.c_str());
  }
  // The replies to the lines; the player closes the connection after them.
  std::string tcp(const std::string& lines) const {
    return test::runTool({kSocat, "-t", "20", "-", fmt::format("TCP:127.0.0.1:{}", p->tcpPort)}, lines + "exit\r",
                         30000)
        .out;
  }
  // Sets comp1's volume over TCP; "" when the player confirmed it, else
  // what went wrong.
  std::string setVolume(int volume) const {
    const std::string reply = tcp(fmt::format("set:vol,comp1,{}\rget:vol,comp1\r", volume));
    if (reply == fmt::format("{}\r\n", volume)) return {};
    return fmt::format("reply [{}]", reply);
  }
  // Kills the player and any player it restarted, and reaps them.
  void killAll(pid_t pid) const {
    ::kill(pid, SIGKILL);
    pp::ExitStatus st;
    pp::waitExit(pid, st);
    killRestarted(pid);
  }
  // Kills the player that an ended player `pid` restarted, if any.
  void killRestarted(pid_t pid) const {
    for (pid_t other : p->otherPlayers({pid})) {
      ::kill(other, SIGKILL);
      waitUntil([other] { return PlayerRun::processGone(other); }, std::chrono::seconds(10));
    }
  }

  // The volume whose version `doc` is; nullopt when it is none of them.
  std::optional<int> versionOf(const std::optional<json>& doc, const std::set<int>& volumes) const {
    if (!doc || !doc->is_object()) return std::nullopt;
    const json* elements = &nkx::jpath::find(*doc, "elements");
    if (!elements->is_array()) return std::nullopt;
    for (const json& e : *elements) {
      if (nkx::jpath::memberString(e, "_varname", "") != "comp1") continue;
      const json& v = nkx::jpath::find(e, "values.audio.volume");
      if (!v.is_number()) return std::nullopt;
      const int volume = v.get<int>();
      if (volumes.count(volume) == 0 || *doc != withVolume(base, volume)) return std::nullopt;
      return volume;
    }
    return std::nullopt;
  }
  // Leftovers beside the project, its copies and uid.bin.
  std::vector<fs::path> allLeftovers() const {
    std::vector<fs::path> all = leftovers(shows);
    for (const fs::path& f : leftovers(autosave)) all.push_back(f);
    for (const fs::path& f : leftovers(p->work, ".uid.bin.tmp-")) all.push_back(f);
    return all;
  }

  json base;  // the show as the player saves it, but for comp1's volume
  std::optional<PlayerRun> p;
  fs::path shows, show, autosave;
};

TEST_F(ProjectKillE2E, EveryFileIsWholeAfterEachKill) {
  const int rounds = std::max(1, envInt("CORVANE_KILL_ROUNDS", kDefaultRounds));
  const unsigned seed = static_cast<unsigned>(envInt("CORVANE_KILL_SEED", static_cast<int>(std::random_device{}())));
  test::HangGuard guard("project kill e2e", std::chrono::seconds(300 + rounds * 60));
  std::printf("seed %u, %d kills\n", seed, rounds);
  std::mt19937 random(seed);
  const auto uniformMs = [&random](int from, int to) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(from, to)(random));
  };
  // As many kills in each tenfold span of time from 1 ms on: a rotation
  // may take a millisecond or a second.
  const auto spreadMs = [&random](int to) {
    const double e = std::uniform_real_distribution<double>(0.0, std::log(std::max(2, to)))(random);
    return std::chrono::milliseconds(static_cast<int>(std::exp(e)) - 1);
  };

  // A clean run first: the player's own save of the show is version 1. How
  // long the save takes here sets the span of the kill times.
  std::chrono::milliseconds span{};
  {
    const pid_t pid = startLoaded();
    ASSERT_EQ(setVolume(1), "");
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(saveAndRestart(), 200);
    span = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked),
                      std::chrono::milliseconds(100), std::chrono::milliseconds(20000));
    pp::ExitStatus st;
    ASSERT_TRUE(pp::waitExit(pid, st));
    killRestarted(pid);
    const std::optional<json> saved = parsed(show);
    ASSERT_TRUE(saved);
    base = *saved;
    ASSERT_EQ(versionOf(saved, {1}), 1);
  }
  const int spanMs = static_cast<int>(span.count());
  std::printf("a save takes %d ms\n", spanMs);

  // One in-place autosave per twenty kills (each waits 30 s); of the rest a
  // third are rotations (each waits 5 s), the others saves.
  const std::string only = std::getenv("CORVANE_KILL_MOMENT") ? std::getenv("CORVANE_KILL_MOMENT") : "";
  std::vector<Moment> plan;
  for (int r = 0; r < rounds; ++r) {
    Moment m = r % 20 == 4 ? Moment::inPlace : r % 3 == 2 ? Moment::rotation : Moment::save;
    for (Moment o : {Moment::save, Moment::rotation, Moment::inPlace})
      if (only == nameOf(o)) m = o;
    plan.push_back(m);
  }
  std::set<int> volumes{1};
  int current = 1;  // the version in the project file
  std::uint64_t lastUid = uidCounter(p->work / "uid.bin").value_or(0);
  std::map<std::string, int> kills, newFile;  // by moment; kills that left the new project file
  int rotationsDone = 0;                     // rotation kills after which copy 0 was new
  int leftoverKills = 0;
  FolderWatch rotations(autosave);

  for (int r = 0; r < rounds; ++r) {
    const Moment moment = plan[static_cast<std::size_t>(r)];
    const int volume = 2 + r % 98;
    SCOPED_TRACE(fmt::format("kill {} during a {}, volume {}", r + 1, nameOf(moment), volume));
    const Clock::time_point spawned = Clock::now();
    const pid_t pid = startLoaded();
    ASSERT_EQ(setVolume(volume), "");
    volumes.insert(volume);

    std::chrono::milliseconds delay{};
    if (moment == Moment::save) {
      std::thread request([this] { saveAndRestart(); });
      std::this_thread::sleep_for(delay = uniformMs(0, spanMs * 6 / 5));
      killAll(pid);
      request.join();
    } else if (moment == Moment::rotation) {
      rotations.drain();
      ASSERT_TRUE(rotations.wait(std::chrono::seconds(60))) << "no autosave copy was written";
      std::this_thread::sleep_for(delay = spreadMs(spanMs));
      killAll(pid);
    } else {
      // The in-place autosave is due 30 s after the player started.
      std::this_thread::sleep_until(spawned + std::chrono::milliseconds(29900) +
                                    (delay = uniformMs(0, spanMs * 6 / 5 + 300)));
      killAll(pid);
    }
    ++kills[nameOf(moment)];

    const std::optional<int> now = versionOf(parsed(show), {current, volume});
    ASSERT_TRUE(now) << show << " is torn or an unknown version: " << readFileBytes(show).size() << " bytes";
    if (*now != current) ++newFile[nameOf(moment)];
    current = *now;
    for (int n = 0; n < kAutosaveCopies; ++n) {
      const fs::path copy = autosave / project::autosaveFileName("show", n);
      if (!fs::exists(copy)) continue;
      const std::optional<int> version = versionOf(parsed(copy), volumes);
      EXPECT_TRUE(version) << copy << " is torn or an unknown version: " << readFileBytes(copy).size()
                           << " bytes";
      if (n == 0 && moment == Moment::rotation && version == volume) ++rotationsDone;
    }
    const std::optional<std::uint64_t> uid = uidCounter(p->work / "uid.bin");
    ASSERT_TRUE(uid) << "uid.bin is not 8 bytes";
    EXPECT_GE(*uid, lastUid);
    EXPECT_LE(*uid, Engine::kMaxUid);
    lastUid = *uid;
    const bool left = !allLeftovers().empty();
    if (left) ++leftoverKills;
    std::printf("kill %d: %s, %d ms in: project file %s%s\n", r + 1, nameOf(moment), static_cast<int>(delay.count()),
                *now == volume ? "new" : "old", left ? ", a temporary file left" : "");
    std::fflush(stdout);
    if (HasFatalFailure()) return;
  }

  // A clean run writes every file again: the leftovers of the kills go.
  {
    const pid_t pid = startLoaded();
    const int volume = 100;
    ASSERT_EQ(setVolume(volume), "");
    volumes.insert(volume);
    ASSERT_TRUE(waitUntil([&] { return versionOf(parsed(autosave / "show_autosave_0.zpp"), {volume}).has_value(); },
                          std::chrono::seconds(60)));
    ASSERT_EQ(saveAndRestart(), 200);
    pp::ExitStatus st;
    ASSERT_TRUE(pp::waitExit(pid, st));
    killRestarted(pid);
    EXPECT_EQ(versionOf(parsed(show), {volume}), volume);
  }
  for (int n = 0; n < kAutosaveCopies; ++n) {
    const fs::path copy = autosave / project::autosaveFileName("show", n);
    if (n == 0 || fs::exists(copy)) {
      EXPECT_TRUE(versionOf(parsed(copy), volumes)) << copy;
    }
  }
  const std::vector<fs::path> left = allLeftovers();
  EXPECT_TRUE(left.empty()) << left.front();
  std::printf("kills during saves %d (%d left the new file), in-place autosaves %d (%d), rotations %d (%d "
              "left copy 0 new); %d left a temporary file until the next write\n",
              kills["save"], newFile["save"], kills["in-place autosave"], newFile["in-place autosave"],
              kills["rotation"], rotationsDone, leftoverKills);
}

}  // namespace
}  // namespace corvane
