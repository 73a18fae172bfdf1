// The Engine's media and target registry: handler order, the target cache,
// the once-a-second source check, media kinds and the registration itself.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/registry/media_kind.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/group.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "media/media_manager.h"
#include "render/targets/target.h"
#include "render/targets/target_manager.h"
#include "support/engine_sandbox.h"
#include "support/movie_fixtures.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// Reads the whole file and keeps at most n bytes, so a shorter file just fails the magic
// comparison.
std::string firstBytes(const std::wstring& path, std::size_t n) {
  return EngineSandbox::readFile(nkx::str::toUtf8(path)).substr(0, n);
}

// Takes the text after the last dot and compares it exactly, letter case included: "/m/a.png"
// matches "png", "/m/a.PNG" does not, and a path with no dot matches nothing.
bool extIs(const std::wstring& path, std::initializer_list<const wchar_t*> exts) {
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  const std::wstring ext = path.substr(dot + 1);
  for (const wchar_t* e : exts)
    if (ext == e) return true;
  return false;
}

// The error_code overload does not throw; an error counts as missing.
bool fileExists(const std::wstring& path) {
  std::error_code ec;
  return std::filesystem::exists(nkx::str::toUtf8(path), ec);
}

// A handler double: takes what `accepts` says and makes a plain Media
// under the owner, marked with the handler's name.
class HandlerDouble : public MediaManager {
 public:
  using Accepts = bool (*)(const std::wstring&);
  HandlerDouble(Obj* parent, std::string name, Accepts accepts)
      : MediaManager(parent, std::move(name)), accepts_(accepts) {}

  // asked counts every call, accepted or not, so a test can tell whether the registry reached this
  // handler. An accepted Media goes under owner, or under the handler when owner is null, and is
  // tagged "made-by" with the handler's name.
  Media* createMedia(const std::wstring& path, const json&, Obj* owner, std::int64_t) override {
    ++asked;
    if (!accepts_(path)) return nullptr;
    Media* m = (owner != nullptr ? owner : this)->addChild<Media>("media");
    m->values()["made-by"] = name();
    return m;
  }
  // Keeps the time passed in so a test can see that updateMedia reached this handler; -1 means it
  // never did.
  bool update(double time) override {
    lastUpdate = time;
    return true;
  }

  int asked = 0;
  double lastUpdate = -1.0;

 private:
  Accepts accepts_;
};

// Accepts existing files ending in png, jpg or jpeg.
class StillDouble : public HandlerDouble {
 public:
  CORVANE_OBJ_TYPE("class test::StillDouble", "class corvane::MediaManager")
  StillDouble(Obj* parent, std::string name)
      : HandlerDouble(parent, std::move(name), [](const std::wstring& p) {
          return extIs(p, {L"png", L"jpg", L"jpeg"}) && fileExists(p);
        }) {}
};
// Accepts .mov files whose content begins with "Hap".
class HapDouble : public HandlerDouble {
 public:
  CORVANE_OBJ_TYPE("class test::HapDouble", "class corvane::MediaManager")
  HapDouble(Obj* parent, std::string name)
      : HandlerDouble(parent, std::move(name), [](const std::wstring& p) {
          return extIs(p, {L"mov"}) && firstBytes(p, 3) == "Hap";
        }) {}
};
// Accepts .mov files whose content begins with "nclc".
class NotchDouble : public HandlerDouble {
 public:
  CORVANE_OBJ_TYPE("class test::NotchDouble", "class corvane::MediaManager")
  NotchDouble(Obj* parent, std::string name)
      : HandlerDouble(parent, std::move(name), [](const std::wstring& p) {
          return extIs(p, {L"mov"}) && firstBytes(p, 4) == "nclc";
        }) {}
};
// Accepts any path starting with the live-feed prefix; no file needs to exist.
class LiveDouble : public HandlerDouble {
 public:
  CORVANE_OBJ_TYPE("class test::LiveDouble", "class corvane::MediaManager")
  LiveDouble(Obj* parent, std::string name)
      : HandlerDouble(parent, std::move(name),
                      [](const std::wstring& p) { return p.rfind(L"$[live_feed]/", 0) == 0; }) {}
};
// Accepts any existing path, so it only gets a file that every earlier handler refused.
class AnyFileDouble : public HandlerDouble {
 public:
  CORVANE_OBJ_TYPE("class test::AnyFileDouble", "class corvane::MediaManager")
  AnyFileDouble(Obj* parent, std::string name)
      : HandlerDouble(parent, std::move(name), [](const std::wstring& p) { return fileExists(p); }) {}
};

// The doubles are added under "media-manager" in the same order registerHandlers uses for the real
// handlers. The tests therefore see the same order of asking the Engine will use.
class MediaRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>("engine", box_.work, box_.documents);
    Obj* group = engine_->addChild<Group>("media-manager");
    handlers_ = {group->addChild<StillDouble>("still"), group->addChild<HapDouble>("hap"),
                 group->addChild<NotchDouble>("notchlc"),
                 group->addChild<LiveDouble>("medialooks_live"),
                 group->addChild<AnyFileDouble>("medialooks")};
    // Created media go under this separate group, so a test can check that the owner, not the
    // handler, became the parent.
    owner_ = engine_->addChild<Group>("track");
  }

  // Writes the bytes under the sandbox's media folder and returns the path as a wide string.
  std::wstring file(const std::string& name, const std::string& bytes) {
    const auto path = box_.root / "media" / name;
    EngineSandbox::writeFile(path, bytes);
    return nkx::str::fromUtf8(path.string());
  }

  EngineSandbox box_;
  std::unique_ptr<Engine> engine_;
  std::vector<HandlerDouble*> handlers_;
  Obj* owner_ = nullptr;
};

// loadMediaByPath asks the handlers in child order and keeps the first result that is not null. A
// png goes to still even though medialooks takes any file. Hap and nclc movies go to their own
// handlers before medialooks, another movie falls through to medialooks, and a missing file is
// refused by all. Each load logs a begin line with the path and an owner index of -1, plus an
// "Open> try <type>... OK" line for the winner.
TEST_F(MediaRegistryTest, FirstHandlerThatTakesThePathWins) {
  struct Case {
    const char* name;
    std::wstring path;
    const char* madeBy;  // nullptr: every handler refuses
    const char* typeText;
  } cases[] = {
      {"png goes to the still handler first", file("a.png", "png"), "still", "class test::StillDouble"},
      {"a Hap movie", file("h.mov", "Hap1...."), "hap", "class test::HapDouble"},
      {"a NotchLC movie", file("n.mov", "nclc...."), "notchlc", "class test::NotchDouble"},
      {"another movie", file("o.mov", "avc1...."), "medialooks", "class test::AnyFileDouble"},
      {"a live feed", L"$[live_feed]/x", "medialooks_live", "class test::LiveDouble"},
      {"a missing file", nkx::str::fromUtf8((box_.root / "media" / "gone.mov").string()), nullptr, ""},
  };
  std::vector<std::uint64_t> uids;
  for (const Case& c : cases) {
    // Counting the lines logged before this load means only its own lines are searched.
    const std::size_t before = box_.lines().size();
    Media* m = engine_->loadMediaByPath(c.path, json::object(), owner_, -1);
    if (c.madeBy == nullptr) {
      EXPECT_EQ(m, nullptr) << c.name;
      for (HandlerDouble* h : handlers_) EXPECT_GT(h->asked, 0) << c.name;
      continue;
    }
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->values().value("made-by", ""), c.madeBy) << c.name;
    EXPECT_EQ(m->parent(), owner_) << c.name;
    EXPECT_NE(m->uid(), 0u) << c.name;
    uids.push_back(m->uid());
    const std::vector<std::string> lines = box_.lines();
    bool begin = false, okLine = false;
    for (std::size_t i = before; i < lines.size(); ++i) {
      if (lines[i].find("loadMediaByPath(" + nkx::str::toUtf8(c.path) + ") owner_index_pos=-1") !=
          std::string::npos)
        begin = true;
      if (lines[i].find(std::string("Open> try ") + c.typeText + "... OK") != std::string::npos)
        okLine = true;
    }
    EXPECT_TRUE(begin) << c.name;
    EXPECT_TRUE(okLine) << c.name;
  }
  // Each new media gets a larger uid than the one loaded before it.
  for (std::size_t i = 1; i < uids.size(); ++i) EXPECT_GT(uids[i], uids[i - 1]);

  // updateMedia hands the same time to every handler.
  engine_->updateMedia(3.5);
  for (HandlerDouble* h : handlers_) EXPECT_EQ(h->lastUpdate, 3.5);
}

// A FIFO named .mov and a directory named .png are refused before any handler is asked, and the
// refusal is logged. Without that check AnyFileDouble would accept both, since it only asks
// whether the path exists.
TEST_F(MediaRegistryTest, OnlyRegularFilesReachTheHandlers) {
  const auto fifo = box_.root / "media" / "pipe.mov";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = box_.root / "media" / "folder.png";
  std::filesystem::create_directories(folder);

  // asked stays 0 across both paths, since neither reaches a handler.
  for (const auto& p : {fifo, folder}) {
    EXPECT_EQ(engine_->loadMediaByPath(nkx::str::fromUtf8(p.string()), json::object(), owner_, -1),
              nullptr)
        << p;
    for (HandlerDouble* h : handlers_) EXPECT_EQ(h->asked, 0) << p;
  }
  EXPECT_TRUE(box_.logged("not a regular file"));
}

// With no media-manager or target-manager group, lookups return null and updateMedia has no
// handler to call.
TEST(MediaRegistry, NoGroupNoMedia) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_EQ(e.loadMediaByPath(L"$[live_feed]/x", json::object(), nullptr, -1), nullptr);
  e.updateMedia(1.0);  // nothing to call
  EXPECT_EQ(e.getTarget(L"$[zsys]/[display]/a/0,0,1,1"), nullptr);
}

// ---------------------------------------------------------------- targets

// Counts its source checks and whether the render lock was held for them.
class CheckingTarget : public Target {
 public:
  CheckingTarget(Obj* parent, std::string name, nkx::FifoMutex* renderLock)
      : Target(parent, std::move(name)), renderLock_(renderLock) {}
  // The probe runs on another thread, so it is not made by the thread that may hold the lock. If
  // it gets the lock it releases it, and lockedEveryTime stays false from then on.
  bool checkSource() override {
    ++checks;
    lockedEveryTime = lockedEveryTime && std::async(std::launch::async, [this] {
                                            if (!renderLock_->try_lock()) return true;
                                            renderLock_->unlock();
                                            return false;
                                          }).get();
    return false;
  }
  int checks = 0;
  bool lockedEveryTime = true;

 private:
  nkx::FifoMutex* renderLock_;
};

// Records every path it is asked for, and makes a CheckingTarget named after the path only when
// the path starts with "t:".
class PrefixTargets : public TargetManager {
 public:
  CORVANE_OBJ_TYPE("class test::PrefixTargets", "class corvane::TargetManager")
  PrefixTargets(Obj* parent, std::string name, nkx::FifoMutex* renderLock)
      : TargetManager(parent, std::move(name)), renderLock_(renderLock) {}
  Target* createTarget(const std::wstring& path) override {
    ++asked;
    paths.push_back(path);
    if (path.rfind(L"t:", 0) != 0) return nullptr;
    return addChild<CheckingTarget>(nkx::str::toUtf8(path), renderLock_);
  }
  int asked = 0;
  std::vector<std::wstring> paths;

 private:
  nkx::FifoMutex* renderLock_;
};

// getTarget keeps one target per path. The first lookup creates it with useCount 1, and each later
// lookup returns the same object and adds one. Backslashes and doubled slashes reach the same
// entry, so "t:show\\left" and "t:show//left" bring useCount to 4 while the manager is asked once.
// Letter case is kept, so "LEFT" makes a second entry. An empty path returns null without asking
// any manager.
TEST(TargetRegistry, CacheHandsOutOneTargetPerPath) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  auto* targets = e.addChild<Group>("target-manager")->addChild<PrefixTargets>("t", &e.renderLock);

  EXPECT_EQ(e.getTarget(L""), nullptr);
  EXPECT_EQ(targets->asked, 0);

  Target* a = e.getTarget(L"t:show/left");
  ASSERT_NE(a, nullptr);
  const std::uint64_t uid = a->uid();
  EXPECT_NE(uid, 0u);
  EXPECT_EQ(a->useCount, 1);
  EXPECT_EQ(e.getTarget(L"t:show/left"), a);
  EXPECT_EQ(a->useCount, 2);
  EXPECT_EQ(e.getTarget(L"t:show\\left"), a);
  EXPECT_EQ(e.getTarget(L"t:show//left"), a);
  EXPECT_EQ(a->uid(), uid);
  EXPECT_EQ(a->useCount, 4);
  EXPECT_EQ(targets->asked, 1);
  EXPECT_EQ(e.targetCache.size(), 1u);
  Target* upper = e.getTarget(L"t:show/LEFT");  // letter case counts
  EXPECT_NE(upper, nullptr);
  EXPECT_NE(upper, a);
  EXPECT_EQ(e.targetCache.size(), 2u);

  // A declined path leaves nothing behind (asking again is throttled to
  // once a second; the render tests cover the retry).
  EXPECT_EQ(e.getTarget(L"other"), nullptr);
  EXPECT_EQ(e.targetCache.size(), 2u);
  // The declined path made no child under the manager.
  EXPECT_EQ(targets->children().size(), 2u);
}

// loop runs checkSource on every cached target once a second has passed since targetTickTime; a
// second call within that second does nothing. The probe in CheckingTarget shows that the render
// lock is held for each check.
TEST(TargetRegistry, MainLoopChecksEveryCachedTargetOnceASecondUnderTheRenderLock) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  auto* targets = e.addChild<Group>("target-manager")->addChild<PrefixTargets>("t", &e.renderLock);
  auto* a = static_cast<CheckingTarget*>(e.getTarget(L"t:a"));
  auto* b = static_cast<CheckingTarget*>(e.getTarget(L"t:b"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(targets->children().size(), 2u);

  // The clock of the pass starts with the Engine: as if a second had
  // passed each time it is moved back.
  e.targetTickTime -= 1.0;
  e.loop();
  EXPECT_EQ(a->checks, 1);
  EXPECT_EQ(b->checks, 1);
  e.loop();  // the same second
  EXPECT_EQ(a->checks, 1);

  e.targetTickTime -= 1.0;
  e.loop();
  EXPECT_EQ(a->checks, 2);
  EXPECT_EQ(b->checks, 2);
  EXPECT_TRUE(a->lockedEveryTime);
  EXPECT_TRUE(b->lockedEveryTime);
  EXPECT_GE(e.targetTickInterval, 1.0);
}

// ------------------------------------------------------------ media kinds

TEST(MediaKind, DefaultAndConfiguredLists) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  struct Case {
    const wchar_t* path;
    const char* kind;
  } defaults[] = {
      {L"/show/clip.MOV", "media"}, {L"/show/song.Wav", "audio"}, {L"/show/notes.txt", ""},
      {L"/show/noext", ""},         {L"/show/still.png", "media"}, {L"C:\\show\\x.mp3", "audio"},
      {L"/show/.mov", ""},  // a dot file has no extension
      {L"/show/pic.jpeg", ""},
  };
  for (const Case& c : defaults) EXPECT_EQ(e.getMediaKind(c.path), c.kind) << nkx::str::toUtf8(c.path);

  ASSERT_TRUE(getConfig(&e)->getVideo()->setValues({{"extensions", "MOV; mp4"}}));
  EXPECT_EQ(e.getMediaKind(L"/show/a.mov"), "media");
  EXPECT_EQ(e.getMediaKind(L"/show/a.mp4"), "");  // the piece keeps its blank

  // mediaKindOf takes the extension and two lists. With both lists empty nothing matches, and an
  // extension found in both lists counts as "media".
  EXPECT_EQ(registry::mediaKindOf("mov", "", ""), "");
  EXPECT_EQ(registry::mediaKindOf("wav", "wav", "wav"), "media");  // video first
}

// ----------------------------------------------------------- registration

TEST(RegisterHandlers, BuildsTheHandlersInOrder) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Obj* media = e.addChild<Group>("media-manager");
  Obj* targets = e.addChild<Group>("target-manager");
  EXPECT_TRUE(e.registerHandlers());

  // Every handler, in the order it is asked.
  const std::vector<std::string> expected = {"still", "hap", "notchlc", "medialooks_live", "medialooks"};
  std::vector<std::string> names;
  for (const auto& c : media->children()) {
    names.push_back(c->name());
    EXPECT_STREQ(c->baseTypeName(), MediaManager::kTypeName);
    EXPECT_TRUE(c->children().empty());  // not started here
  }
  EXPECT_EQ(names, expected);
  EXPECT_STREQ(media->findChild("still")->typeName(), "class corvane::mh::still::MediaManager");
  EXPECT_STREQ(media->findChild("hap")->typeName(), "class corvane::mh::hap::MediaManager");
  EXPECT_STREQ(media->findChild("notchlc")->typeName(), "class corvane::mh::notchLC::MediaManager");
  EXPECT_STREQ(media->findChild("medialooks_live")->typeName(), "class corvane::mh::medialooks_live::MediaManager");
  EXPECT_STREQ(media->findChild("medialooks")->typeName(), "class corvane::mh::medialooks::MediaManager");

  ASSERT_GE(targets->children().size(), 1u);
  // zsys comes first among the target handlers.
  Obj* zsys = targets->children()[0].get();
  EXPECT_EQ(zsys->name(), "zsys");
  EXPECT_STREQ(zsys->typeName(), "class corvane::th::zsys::Manager");
  EXPECT_NE(zsys->findChild("custom-target-set-list"), nullptr);  // started
  std::vector<std::string> targetNames;
  for (const auto& c : targets->children()) {
    targetNames.push_back(c->name());
    EXPECT_STREQ(c->baseTypeName(), TargetManager::kTypeName);
  }
  EXPECT_EQ(targetNames, (std::vector<std::string>{"zsys", "zwf"}));
  EXPECT_STREQ(targets->findChild("zwf")->typeName(), "class corvane::th::zwf::Manager");
  EXPECT_TRUE(box.logged("[BEGIN] registerHandlers()"));
  EXPECT_TRUE(box.logged("corvane::th::zsys::Manager..."));
  EXPECT_TRUE(box.logged("corvane::mh::hap::MediaManager..."));

  // The display handler answers through the Engine's lookup.
  Target* t = e.getTarget(L"$[zsys]/[display]/a/0,0,16,8");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parent(), zsys);
}

// Two short real movies are made, one Hap and one mpeg4. After registration and start, the hap
// handler opens the Hap file, as its OK log line shows, and both movies land under owner.
TEST(RegisterHandlers, TheHapHandlerTakesHapMoviesOnly) {
  const auto hap = test::makeMovie("registry_hap.mov", {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=10",
                                                        "-t", "0.3", "-c:v", "hap"});
  const auto other = test::makeMovie("registry_mpeg4.mov", {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=10",
                                                            "-t", "0.3", "-c:v", "mpeg4"});
  // An empty path means the movie could not be made; movieError's text goes into the failure
  // message.
  ASSERT_FALSE(hap.empty()) << test::movieError();
  ASSERT_FALSE(other.empty()) << test::movieError();
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  Obj* media = e.addChild<Group>("media-manager");
  e.addChild<Group>("target-manager");
  e.registerHandlers();
  // What the GL thread's start-up does first (no GL needed for it).
  for (MediaManager* m : media->getChildren<MediaManager>(true)) m->start();
  Obj* owner = e.addChild<Group>("track");

  Media* m = e.loadMediaByPath(nkx::str::fromUtf8(hap.string()), json::object(), owner, -1);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->parent(), owner);
  EXPECT_TRUE(box.logged("Open> try class corvane::mh::hap::MediaManager... OK"));
  // The general handler takes any other movie.
  Media* o = e.loadMediaByPath(nkx::str::fromUtf8(other.string()), json::object(), owner, -1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->parent(), owner);
}

// Without the groups, registerHandlers still returns true and does not create them.
TEST(RegisterHandlers, WithoutGroupsRegistersNothing) {
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  EXPECT_TRUE(e.registerHandlers());
  EXPECT_EQ(e.findChild("media-manager"), nullptr);
  EXPECT_EQ(e.findChild("target-manager"), nullptr);
}

}  // namespace
}  // namespace corvane
