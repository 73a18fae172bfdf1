// Start-up processing: which project the player opens once the GL thread
// runs, and which composition then plays by itself.

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "engine/comm/path_policy.h"
#include "engine/engine.h"
#include "engine/globals.h"
#include "engine/trash.h"
#include "engine/loop/loop_clock.h"
#include "foundation/config.h"
#include "foundation/config/startup.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/obj.h"
#include "project/project.h"

namespace corvane {

namespace {

namespace fs = std::filesystem;

// An empty path counts as missing, and a file-system error during the check also reads as not
// existing.
bool exists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(nkx::fs::toPath(path), ec) && !ec;
}

// Both as file-system paths: '\\' and '/' alike, "a/./b" as "a/b".
bool samePath(const std::wstring& a, const std::wstring& b) {
  // An empty side never matches, so an unset configured project matches no path.
  if (a.empty() || b.empty()) return false;
  return nkx::fs::toPath(a).lexically_normal() == nkx::fs::toPath(b).lexically_normal();
}

}  // namespace

bool Engine::processStartup() {
  ScopeLog scope(this, "processStartup()");
  Config* config = getConfig(this);
  config::Startup* startup = config != nullptr ? config->getStartup() : nullptr;
  // Each startup setting reads as an empty string when there is no configuration or startup
  // section.
  auto setting = [startup](const char* key) { return startup != nullptr ? startup->getString(key, "") : std::string(); };
  const bool show = startup != nullptr && startup->getBool("show-mode", false);

  // The project already open goes to the trash, where the main loop later destroys it; when no
  // Trash object exists it is left in place.
  if (Obj* old = findByPath("project"); old != nullptr && old->isType<Project>()) {
    if (Obj* trash = findByPath("trash"); trash != nullptr && trash->isType<Trash>()) {
      // The GL thread finds the project among our children every frame.
      std::lock_guard<nkx::FifoMutex> lock(renderLock);
      old->moveTo(trash, -1);
    }
  }

  // A start-fresh argument wins over every path, including the last project.
  if (nkx::jpath::getBool(startupArgs, "start-fresh", false)) {
    log("-----------------------------------------");
    log("Start fresh");
    log("-----------------------------------------");
    return newProject();
  }

  std::wstring path = nkx::str::fromUtf8(nkx::jpath::getString(startupArgs, "project-path", ""));
  std::string comp = nkx::jpath::getString(startupArgs, "play-comp", "");
  std::string cue = nkx::jpath::getString(startupArgs, "play-cue", "");

  // Without a path argument, show mode takes project, comp and cue from the startup configuration;
  // otherwise the path in last_project.json is used if it exists and passes the read policy.
  if (path.empty()) {
    if (show) {
      log("Project file path is empty, loading from config.startup");
      path = nkx::str::fromUtf8(setting("project"));
      comp = setting("comp");
      cue = setting("cue");
    } else {
      log("Loading last project");
      json last;
      if (nkx::jpath::loadFile(last, workFolder / "last_project.json")) {
        const std::wstring lastPath = nkx::str::fromUtf8(nkx::jpath::getString(last, "project.path", ""));
        // The file may have come from outside; the autosave would write
        // back over whatever it names.
        const std::string text = nkx::str::toUtf8(expandPath(lastPath));
        if (exists(lastPath) && !PathPolicy::of(*this).check(text, PathPolicy::Use::Read).ok)
          log("Last project outside the allowed folders, not opened: {}", nkx::str::toUtf8(lastPath));
        else if (exists(lastPath))
          path = lastPath;
      }
    }
    if (path.empty()) return newProject();
  }

  // Path variables such as "$[documents]/show.json" are resolved before the existence check; a
  // path that is still missing gives an empty new project.
  path = expandPath(path);
  log("Project path = [{}]", nkx::str::toUtf8(path));
  if (!exists(path)) return newProject();

  const std::wstring configured = nkx::str::fromUtf8(setting("project"));
  // When the opened file is the configured startup project, written plainly or with a path
  // variable, its configured comp and cue replace those from the arguments.
  if (samePath(path, configured) || samePath(path, expandPath(configured))) {
    comp = setting("comp");
    cue = setting("cue");
  }

  json doc;
  const nkx::jpath::LoadResult read = nkx::jpath::loadFileResult(doc, nkx::fs::toPath(path));
  if (read != nkx::jpath::LoadResult::ok) {
    error("Cannot read project [{}]", nkx::str::toUtf8(path));
    return newProject();
  }

  // The project is built and filled before it is locked into the tree, so the GL thread never sees
  // it half loaded; its path is stored so the autosave writes back to the same file.
  auto project = std::make_unique<Project>(this, "project", false);
  project->fromJson(doc);
  nkx::jpath::set(project->values(), "path", nkx::str::toUtf8(path));
  {
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    appendChild(std::move(project));
  }
  notify("project-loaded", 2);

  if (show) {
    {
      // The GL thread reads the globals every frame.
      std::lock_guard<nkx::FifoMutex> lock(renderLock);
      nkx::jpath::set(getGlobals(), "show-mode", true);
    }
    autoPlayArmed = true;
    const double delay = startup != nullptr ? startup->getDouble("play-delay", 0.0) : 0.0;
    // The delay is whole seconds from 0 to 900, and NaN or infinity gives 0: 2.7 plays 2 seconds
    // after loading, and -5 plays at once.
    playDelay = std::isfinite(delay) ? std::clamp(std::trunc(delay), 0.0, 900.0) : 0.0;
    playComp = comp;
    playCue = cue;
    autoPlayStart = loop::now();
  }
  return true;
}

}  // namespace corvane
