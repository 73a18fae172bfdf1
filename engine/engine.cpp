#include "engine/engine.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "engine/globals.h"
#include "engine/trash.h"
#include "foundation/config.h"
#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/syo/win/q_thread_pool.h"
#include "foundation/nkx/time.h"
#include "foundation/nkx/win/message_box.h"
#include "foundation/nkx/win/version_string.h"
#include "network/http/server.h"
#include "platform/folders/user_dirs.h"

namespace corvane {

namespace {

std::atomic<Engine*> installedEngine{nullptr};

std::string narrowPath(const std::filesystem::path& p) { return p.string(); }

}  // namespace

// The thumbnail pool: started with the Engine and never given work
// (thumbnails are made on the requesting HTTP worker).
struct Engine::e_thumbnail_pool {
  nkx::syo::win::QThreadPool<Engine::e_qtask_thumbnail> pool;
};

Engine::Engine(std::string name, std::filesystem::path work, std::filesystem::path documents)
    : workFolder(std::move(work)), documentsFolder(std::move(documents)) {
  const double now = nkx::time::now();
  targetCache.max_load_factor(1.0f);
  targetCache.rehash(8);
  targetTickTime = now;
  showTime = now;
  startTime = now;
  autosaveTime = now;
  autoPlayStart = now;

  setName(std::move(name));
  versionText = nkx::win::getVersionString("ProductVersion");

  Config* config = addChild<Config>("config");
  config_ = config;
  if (config == nullptr) {
    error("NO CONFIG");
    std::exit(0);
  }
  config->load(workFolder);

  thumbnailPool_ = std::make_unique<e_thumbnail_pool>();
  thumbnailPool_->pool.start([](e_qtask_thumbnail&) {}, 10, 10000);
}

Engine::~Engine() {
  // A GL thread left running by a missing destroy must not outlive the
  // fields it uses.
  if (glThread.joinable()) stopGlThread();
  // A GL thread that destroy gave up on still walks the tree. The player
  // ends its process before static destruction in that case; anything else
  // that destroys an Engine waits here until the thread has finished.
  if (abandonedGlThread_.joinable()) abandonedGlThread_.join();
  // The control listeners and the status broadcaster walk our children
  // from their own threads: they end before the children go.
  if (findByPath("comm") != nullptr) stop_comm();
  // So do the web server's workers: they walk the tree under the render
  // lock, which the destruction below does not take.
  if (auto* http = findByPath<eth::http::Server>("comm.http-server")) http->stop();
  // The audio threads call into the media (an ASIO driver's mix, the
  // PortAudio streams): they stop before the media go, once no request
  // can load another media.
  audio_Stop();
  // Children go first, newest first, while the locks and caches they may
  // still reach in their destructors are alive.
  while (!children_.empty()) children_.pop_back();
  thumbnailPool_.reset();
}

bool Engine::create() {
  ScopeLog scope(this, "create()");

  using platform::folders::UserDir;
  videosFolder = platform::folders::userDir(UserDir::Videos);
  picturesFolder = platform::folders::userDir(UserDir::Pictures);
  musicFolder = platform::folders::userDir(UserDir::Music);
  log("Videos path   : [{}]", narrowPath(videosFolder));
  log("Pictures path : [{}]", narrowPath(picturesFolder));
  log("Audios path   : [{}]", narrowPath(musicFolder));

  std::error_code ec;
  currentFolder = std::filesystem::current_path(ec);

  if (!updateWorkFolder()) {
    nkx::log::error("Cannot update work folder");
    nkx::win::messageBox("Corvane / ERROR", "Cannot access work folder");
    return false;
  }

  log("Displays:");
  displays.enumerate();

  addChild<Group>("media-manager");
  addChild<Group>("target-manager");
  addChild<Group>("comm");
  addChild<Group>("audio");

  startPerf();
  {
    ScopeLog s(this, "globals_Start()");
    addChild<Globals>("global");
  }
  {
    ScopeLog s(this, "trash_Start()");
    addChild<Trash>("trash");
  }

  registerHandlers();
  start_comm();
  start_windows();
  start_GL();
  addPerf("main::memory", "global", "Memory", "", "GB", "sys::ram");
  audio_Start();
  newProject();
  notify("engine-ready", 1);

  running.exchange(1);
  if (exitRequested.load()) running.exchange(0);
  return true;
}

// Copies "deploy" of the current folder into the work folder; files that
// are there already are kept as they are.
bool Engine::updateWorkFolder() {
  const std::filesystem::path deploy = currentFolder / "deploy";
  std::error_code ec;
  if (!std::filesystem::is_directory(deploy, ec)) return false;
  std::filesystem::create_directories(workFolder, ec);
  if (ec) return false;
  std::filesystem::copy(deploy, workFolder,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::skip_existing,
                        ec);
  return !ec;
}

bool Engine::destroy() {
  ScopeLog scope(this, "destroy()");

  Obj* project = findByPath("project");
  if (project != nullptr && std::string_view(project->typeName()) == "class corvane::Project") {
    json last = json::object();
    nkx::jpath::set(last, "project.path",
                    nkx::jpath::getString(project->values(), "path", ""));
    nkx::jpath::saveFile(last, workFolder / "last_project.json");

    ScopeLog s(this, "Destroy current project -------------------------------------------------");
    if (Obj* trash = findByPath("trash"); trash != nullptr && trash->isType<Trash>()) {
      {
        // The GL thread still renders and finds the project among our
        // children every frame.
        std::lock_guard<nkx::FifoMutex> lock(renderLock);
        project->moveTo(trash, -1);
      }
      // Every pass removes the current leaves, so the passes are bounded by
      // the number of trashed objects.
      auto trashed = [this, trash] {
        std::lock_guard<nkx::FifoMutex> lock(renderLock);
        return trash->getChildren(true).size();
      };
      for (std::size_t left = trashed(), bound = left; left > 0 && bound > 0; left = trashed(), --bound)
        processTrash();
    }
  }

  if (Config* config = getConfig(this)) config->save(workFolder);

  audio_ASIO_StopInstance();

  {
    ScopeLog s(this, "stop_GL()");
    stopGlThread();
  }
  {
    // The output window stays as it is: the process ends shortly after and
    // nothing that follows draws into it.
    ScopeLog s(this, "stop_windows");
  }

  stop_comm();
  return true;
}

// Asks the GL thread to stop and waits for it at most kGlStopWaitMs. A
// thread that does not end in time is given up: the process must then end
// without static destruction (threadsLeftRunning).
bool Engine::stopGlThread() {
  std::int32_t state = glState.load();
  while ((state == kGlCreated || state == kGlStarting || state == kGlRunning) &&
         !glState.compare_exchange_weak(state, kGlStopRequested)) {
  }
  bool ended = true;
  if (glThread.joinable()) {
    ended = glThreadEnded.waitFor(std::chrono::milliseconds(kGlStopWaitMs));
    if (ended) {
      glThread.join();
    } else {
      // Kept, not detached: whoever destroys the Engine joins it first.
      error("GL thread did not stop within {} ms", kGlStopWaitMs);
      abandonedGlThread_ = std::move(glThread);
      threadsLeftRunning_.store(true);
    }
  }
  glState.store(kGlNone);
  return ended;
}

Obj* Engine::findChild(std::string_view name) const {
  // A configuration taken out of the tree (a test does) is no longer ours.
  if (name == "config" && config_ != nullptr && config_->parent() == this) return config_;
  return Obj::findChild(name);
}

void Engine::requestExit(bool wantRestart, bool wantFresh) {
  restart = wantRestart;
  restartFresh = wantFresh;
  exitRequested.store(true);
  running.exchange(0);
}

json& Engine::getGlobals() {
  Obj* global = findByPath("global");
  if (global != nullptr && global->isType<Globals>()) return global->values();
  return globalsFallback_;
}

Engine& engine() {
  if (Engine* e = installedEngine.load()) return *e;
  static Engine theEngine = [] {
    const std::filesystem::path documents =
        platform::folders::userDir(platform::folders::UserDir::Documents);
    return Engine("engine", documents / "Corvane2", documents);
  }();
  return theEngine;
}

void useEngine(Engine* e) { installedEngine.store(e); }

}  // namespace corvane
