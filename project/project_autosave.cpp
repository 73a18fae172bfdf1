// The project's background autosave: due one period after the last start
// or write, serialised on the GL thread where the tree is consistent, and
// written by a detached thread that gets only the text. One runs at a time;
// only a written copy counts as saved.

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "project/json_walk.h"
#include "project/project.h"
#include "project/project_file.h"

namespace corvane {

// Shared between the project and its autosave thread, so that the thread
// never reaches into a project that the trash may have freed.
struct Project::e_autosave_state {
  std::mutex lock;  // guards every member below
  bool busy = false;
  bool done = false;
  bool ok = false;
  std::string text;  // what the running autosave writes
};

bool Project::autosaveBusy() const {
  if (!autosaveState_) return false;
  std::lock_guard<std::mutex> g(autosaveState_->lock);
  return autosaveState_->busy && !autosaveState_->done;
}

void Project::collectAutosaveResult() {
  if (!autosaveState_) return;
  std::lock_guard<std::mutex> g(autosaveState_->lock);
  if (!autosaveState_->done) return;
  autosaveState_->done = false;
  autosaveState_->busy = false;
  if (!autosaveState_->ok) return;  // the next period tries again
  const double now = clock();
  saved = true;
  saveTime = now;
  autosaveTime = now;
  lastAutosaveText = std::move(autosaveState_->text);
  autosaveState_->text.clear();
}

void Project::checkAutosave() {
  collectAutosaveResult();
  Engine* engine = findEngine();
  if (engine == nullptr) return;
  Config* config = getConfig(engine);
  const config::System* settings = config != nullptr ? config->getSystem() : nullptr;
  if (settings == nullptr || !settings->getBool("autosave.use", false)) return;
  // Minutes as text; a text without a number counts as 0, so 5 s.
  const double period =
      std::max(5.0, project::atofText(settings->getString("autosave.period", "")) * 60.0);
  const double now = clock();
  const double elapsed = now - autosaveTime;
  if (!(elapsed >= period)) return;
  autosaveInterval = elapsed;
  autosaveTime = now;
  startAutosave();
}

bool Project::startAutosave() {
  if (autosaveBusy()) return false;
  const std::string path = nkx::jpath::getString(values_, "path", "");
  if (path.empty()) return false;  // never saved or loaded: nowhere to name the copies
  Engine* engine = findEngine();
  if (engine == nullptr) return false;

  e_autosave_job job;
  if (!project::projectFileText(*this, job.text)) return false;
  if (job.text == lastAutosaveText) return false;
  job.stem = project::projectStem(path);
  job.folder = engine->workFolder / project::kAutosaveFolder;

  if (!autosaveState_) autosaveState_ = std::make_shared<e_autosave_state>();
  {
    std::lock_guard<std::mutex> g(autosaveState_->lock);
    autosaveState_->busy = true;
    autosaveState_->done = false;
    autosaveState_->text = job.text;
  }
  try {
    std::thread([state = autosaveState_, job = std::move(job)]() {
      const bool ok = autosave(job);
      std::lock_guard<std::mutex> g(state->lock);
      state->ok = ok;
      state->done = true;
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> g(autosaveState_->lock);
    autosaveState_->busy = false;
    autosaveState_->text.clear();
    return error("Autosave: cannot start its thread: {}", e.what());
  }
  return true;
}

bool Project::autosave(const e_autosave_job& job) {
  std::error_code ec;
  std::filesystem::create_directories(job.folder, ec);
  if (ec) {
    nkx::log::error("Project autosave: cannot create %s (%s)", job.folder.string().c_str(),
                    ec.message().c_str());
    return false;
  }
  auto copyName = [&job](int n) { return job.folder / project::autosaveFileName(job.stem, n); };
  // Oldest first, so that each copy moves up one number; _0 is the newest.
  // Every step replaces one whole file by another, so a process killed at
  // any moment leaves each copy old or new, never torn.
  for (int n = project::kAutosaveCopies - 1; n >= 1; --n) {
    const std::filesystem::path from = copyName(n - 1);
    const bool present = std::filesystem::exists(from, ec);
    if (ec) {
      nkx::log::error("Project autosave: cannot examine %s (%s)", from.string().c_str(),
                      ec.message().c_str());
      return false;
    }
    if (!present) continue;
    if (!nkx::fs::copyFileAtomic(from, copyName(n), ec))
      nkx::log::error("Project autosave: Cannot copy because %s", ec.message().c_str());
  }
  if (!nkx::fs::writeFileAtomic(copyName(0), job.text)) {
    nkx::log::error("Project autosave: %s not written", copyName(0).string().c_str());
    return false;
  }
  return true;
}

}  // namespace corvane
