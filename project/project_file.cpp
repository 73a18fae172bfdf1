/*
 * Names, serialises, writes and reads project files. It covers temp and autosave file names and
 * atomic saves that hold the tree lock only while the tree is read and while the result is
 * recorded. It also reads a saved file, which must hold a JSON object. Project::fromJson keeps the
 * project's own name and moves the Engine's uid counter past every uid the file uses, kept
 * elements included.
 */
#include "project/project_file.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.h"
#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "project/project.h"
#include "project/tree_lock.h"

namespace corvane::project {

// Three-digit zero padding: 7 gives "temp_007.zpp".
std::string tempProjectFileName(int n) { return fmt::format("temp_{:03}.zpp", n); }

std::filesystem::path freeTempProjectPath(const std::filesystem::path& workFolder) {
  // Returns the first free name in the kTempProjectFirst to kTempProjectLast range. All names
  // taken, or a failed existence check, gives an empty path.
  for (int n = kTempProjectFirst; n <= kTempProjectLast; ++n) {
    const std::filesystem::path candidate = workFolder / tempProjectFileName(n);
    std::error_code ec;
    const bool taken = std::filesystem::exists(candidate, ec);
    if (ec) {
      nkx::log::error("Cannot examine %s (%s)", candidate.string().c_str(), ec.message().c_str());
      return {};
    }
    if (!taken) return candidate;
  }
  return {};
}

std::string appendProjectExtension(const std::string& path) { return path + kProjectExtension; }

std::string projectStem(const std::string& utf8Path) {
  std::string path = utf8Path;
  // Backslashes become slashes first, so "C:\shows\gala.zpp" gives the stem "gala" on any
  // platform.
  std::replace(path.begin(), path.end(), '\\', '/');
  return std::filesystem::path(path).stem().string();
}

std::string autosaveFileName(const std::string& stem, int n) {
  return fmt::format("{}_autosave_{}.zpp", stem, n);
}

bool projectFileText(const Project& project, std::string& text) {
  try {
    // Any exception from toJson or dump leaves text empty and returns false through error.
    text = nkx::jpath::dump(project.toJson());
  } catch (const std::exception& e) {
    text.clear();
    return project.error("Cannot write the project as JSON text: {}", e.what());
  }
  return true;
}

bool saveProjectFile(Project& project, const std::filesystem::path& path) {
  std::string text;
  {
    // The lock covers only serialising; the file is written unlocked, so the tree is not held
    // during disk I/O.
    auto guard = lockTree(project);
    if (!projectFileText(project, text)) return false;
  }
  if (!nkx::fs::writeFileAtomic(path, text)) {
    return project.error("Project not saved to [{}]", path.string());
  }

  // The lock is taken again to record the save, since the tree may have changed during the write.
  auto guard = lockTree(project);
  // The project may have been replaced while the file was written; only
  // the one still in place (or one outside any Engine) is marked.
  const Engine* engine = project.findEngine();
  // A replaced project keeps its old path and saved state, yet the file was written, so the result
  // is still true.
  if (engine != nullptr && engine->findChild("project") != &project) {
    project.log("Saved [{}]; the project was replaced meanwhile", path.string());
    return true;
  }
  nkx::jpath::set(project.values(), "path", path.string());
  project.saved = true;
  project.saveTime = project.clock();
  project.ok("Saved [{}]", path.string());
  return true;
}

bool readProjectFile(const std::filesystem::path& path, json& doc) {
  const nkx::jpath::LoadResult read = nkx::jpath::loadFileResult(doc, path);
  if (read == nkx::jpath::LoadResult::missing) {
    nkx::log::error("Project file %s not found", path.string().c_str());
    return false;
  }
  if (read != nkx::jpath::LoadResult::ok) {
    nkx::log::error("Cannot open project %s", path.string().c_str());
    return false;
  }
  if (!doc.is_object()) {
    nkx::log::error("Cannot open project %s (not a saved object)", path.string().c_str());
    // A document that is not an object is reset to null, so a caller never keeps a partly read
    // value.
    doc = json();
    return false;
  }
  return true;
}

bool writeLastProject(const std::filesystem::path& workFolder, const std::string& utf8Path) {
  // Writes {"project": {"path": …}} to the last-project file in the work folder.
  json last = json::object();
  nkx::jpath::set(last, "project.path", utf8Path);
  return nkx::jpath::saveFile(last, workFolder / kLastProjectFile);
}

}  // namespace corvane::project

namespace corvane {

bool Project::fromJson(const json& saved) {
  // The Engine, the GL thread and the web API find the project by the name
  // its creator gave it; a file cannot rename it away.
  const std::string ownName = name_;
  // The base load may take the file's name; the original name is restored just after.
  ProjectObj::fromJson(saved);
  if (name_ != ownName) {
    log("Loaded project keeps the name [{}] (the file names it [{}])", ownName, name_);
    name_ = ownName;
  }

  // New objects must never take a uid that the file already uses, kept
  // elements included. A loaded uid that is none (0, negative, no number)
  // or above the largest uid is replaced by a fresh one.
  std::uint64_t highest = 0;
  std::vector<Obj*> unusable;
  const auto visit = [&highest, &unusable](Obj* o) {
    if (Engine::usableUid(o->uid()))
      highest = std::max(highest, o->uid());
    else
      unusable.push_back(o);
  };
  visit(this);
  collect(true, visit);
  // Recurses through each kept element's saved subtree, so uids that exist only in kept elements
  // count too. With objects 3 and 7 and a kept 12, the Engine reserves 12, and an object loaded
  // with uid 0 gets a fresh uid above 12.
  const auto keptUids = [&highest](const auto& self, const json& saved) -> void {
    const std::uint64_t uid = readUid(saved);
    if (Engine::usableUid(uid)) highest = std::max(highest, uid);
    if (const json* elements = savedElements(saved))
      for (const json& e : *elements) self(self, e);
  };
  const auto keptIn = [&keptUids](const ProjectObj& o) {
    for (const e_kept_element& k : o.keptElements()) keptUids(keptUids, k.saved);
  };
  keptIn(*this);
  collect(true, [&keptIn](Obj* o) {
    if (const auto* p = dynamic_cast<const ProjectObj*>(o)) keptIn(*p);
  });

  Engine* engine = findEngine();
  // Without an engine nothing is reserved and unusable uids stay as loaded.
  if (engine == nullptr) return true;
  // The reservation comes before the fresh uids are drawn, so every replacement lands above all
  // loaded uids.
  engine->reserveUid(highest);
  for (Obj* o : unusable) {
    const std::uint64_t fresh = engine->newUid();
    log("Uid {} of [{}] is no usable uid, replaced by {}", o->uid(), o->name(), fresh);
    o->setUid(fresh);
  }
  return true;
}

}  // namespace corvane
