// The Engine's status object: clock, project, composition and media status,
// the global switches and the version. Pushed to every "info" client and
// returned by the web API, from the status snapshot (status_snapshot.cpp).

#include <memory>
#include <mutex>
#include <string>

#include "engine/engine.h"
#include "engine/status/status_snapshot.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "project/project.h"

namespace corvane {

namespace {

// The text after the last '\\' or '/'.
std::string fileNameOf(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

json Engine::getInfo() {
  if (std::shared_ptr<const e_status> published = publishedStatus()) return published->info;
  std::lock_guard<nkx::FifoMutex> lock(renderLock);
  return buildInfo();
}

json Engine::buildInfo() {
  json info = json::object();
  info["time"] = engineTime.load();

  double lastSave = 0.0;
  std::string projectPath;
  std::string projectName;
  if (Project* project = findByPath<Project>("project")) {
    info["comp"] = project->getCompositionStatus();
    info["media"] = project->getMediaStatus();
    if (project->saved) lastSave = project->clock() - project->saveTime;
    const std::string path = nkx::jpath::getString(project->values(), "path", "");
    projectPath = nkx::str::toUtf8(expandPath(nkx::str::fromUtf8(path)));
    projectName = fileNameOf(path);
  }
  info["project-last-save-time"] = lastSave;
  info["project-path"] = projectPath;
  info["project-name"] = projectName;

  const json& globals = getGlobals();
  info["show-mode"] = nkx::jpath::getBool(globals, "show-mode", false);
  info["audio-mute"] = nkx::jpath::getBool(globals, "audio-mute", false);
  info["video-mute"] = nkx::jpath::getBool(globals, "video-mute", false);
  info["show-test"] = nkx::jpath::getInt64(globals, "show-test", 0);
  info["audio-volume"] = nkx::jpath::getDouble(globals, "audio-volume", 0.0);
  info["show-guides"] = nkx::jpath::getBool(globals, "show-guides", false);

  info["version"] = versionText;
  return info;
}

}  // namespace corvane
