#pragma once

// Project files (".zpp"): the names the player gives them and the few
// operations around them that start-up and the web API share.
//
// A project file is the project's persisted form (Obj::toJson of the whole
// tree): keys sorted, 4-space indent, CR LF line ends and one final line
// end (nkx::jpath::dump). Every write goes to a temporary file that is
// renamed over the target, so a failed save never leaves half a file.
//
// Loading is Obj::fromJson on a new Project made without its default
// screen: the saved System merges into the project's own "system", the
// other elements are rebuilt by ProjectObj::createChild, and afterwards the
// Engine's uid counter is raised above every loaded uid (Project::fromJson).

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane {
class Project;
}

namespace corvane::project {

using json = nlohmann::json;

inline constexpr const char* kProjectExtension = ".zpp";
// In the work folder: the save and load target when a request names none.
inline constexpr const char* kDefaultProjectFile = "default.zpp";
// In the work folder: removed by a restart without a project.
inline constexpr const char* kTempReloadProjectFile = "__temp_reload_project__.zpp";
// In the work folder: {"project": {"path": "..."}}, the project open at the
// last exit.
inline constexpr const char* kLastProjectFile = "last_project.json";
// Below the work folder: the rotating copies of Project::autosave.
inline constexpr const char* kAutosaveFolder = "autosave";
// Numbers of the temporary project files: temp_001.zpp to temp_999.zpp.
inline constexpr int kTempProjectFirst = 1;
inline constexpr int kTempProjectLast = 999;
// Rotating copies per project: stem_autosave_0.zpp (newest) to _9 (oldest).
inline constexpr int kAutosaveCopies = 10;

// "temp_{:03}.zpp" with n.
std::string tempProjectFileName(int n);
// The first temp_NNN.zpp of the work folder that does not exist; an empty
// path when all 999 exist (or the folder cannot be examined).
std::filesystem::path freeTempProjectPath(const std::filesystem::path& workFolder);

// The path with ".zpp" appended (the web API's rename adds it to a name
// that has no extension).
std::string appendProjectExtension(const std::string& path);

// The stem of a project path: its file name without the last extension
// ("show.final.zpp" gives "show.final"); '\' counts as a separator.
std::string projectStem(const std::string& utf8Path);
// "<stem>_autosave_<n>.zpp".
std::string autosaveFileName(const std::string& stem, int n);

// The text a project file holds for the project as it is now. The caller
// holds the render lock when the project is in an Engine's tree.
// False (logged) when the tree cannot be written as JSON text.
bool projectFileText(const Project& project, std::string& text);

// Writes the project to path (atomic): the tree is serialised under the
// render lock, the file written outside it. Only after a written file does
// the project get "path" := path, saved := true and saveTime := now.
// False (logged) when nothing was written. The caller holds the Engine's
// project-save lock when there is one.
bool saveProjectFile(Project& project, const std::filesystem::path& path);

// Reads and parses a project file. False (logged) for a missing,
// unreadable or unparsable file, and for a document that is no object.
bool readProjectFile(const std::filesystem::path& path, json& doc);

// Writes "last_project.json" in the work folder with the project path.
bool writeLastProject(const std::filesystem::path& workFolder, const std::string& utf8Path);

}  // namespace corvane::project
