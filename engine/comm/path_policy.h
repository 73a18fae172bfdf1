#pragma once
// The one gate for every file path that arrives from the network: uploads,
// delete-file, image, thumbnail, mediainfo, and every route still to come
// that reads, lists, writes or deletes a file (data, project, op/filesys,
// target). Such a route calls
//
//     PathPolicy::of(engine).check(path, PathPolicy::Use::Read)   // serve, list, inspect
//     PathPolicy::of(engine).check(path, PathPolicy::Use::Write)  // write, delete, rename
//
// and acts only on the checked path it gets back.
//
// A path passes when, after '\\' is read as '/', it holds no NUL or control
// byte, is absolute, and its canonical form (symlinks resolved) lies inside
// one of the allowed roots: the work folder, Documents, Videos, Pictures,
// Music, /media, /mnt and the extra roots of the comm setting "file-roots"
// (one folder per line), and is none of the player's private files (for
// either use):
//   - in the work folder: "config/" and "logs/" with all they hold, the log
//     files ("*.log"), "uid.bin", "last.json", "last_project.json" and the
//     clean-exit markers ("corvane2_end_ok*");
//   - anywhere: the part files of uploads ("*.part").
// A path to write or delete must in addition have no ".." element, an
// existing parent folder inside a root and no symlink as its last element,
// and may not be the work folder itself.
//
// Path variables ($[documents], ...) are expanded by the caller first, where
// the route expands them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

class Engine;

class PathPolicy {
public:
    enum class Use { Read, Write };

    struct e_checked {
        bool ok = false;
        std::filesystem::path path; // canonical when ok
        std::string reason;         // why it was refused
    };

    PathPolicy(std::filesystem::path workFolder, std::vector<std::filesystem::path> roots);

    // The policy of a running Engine: its folders, /media, /mnt and the
    // configured extra roots.
    static PathPolicy of(const Engine& engine);

    e_checked check(std::string_view path, Use use) const;

    // Whether a canonical path is one of the player's private files (above).
    bool isPrivate(const std::filesystem::path& canonical) const;

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // '\\' becomes '/'.
    static std::string normalise(std::string_view path);

private:
    bool insideRoot(const std::filesystem::path& canonical) const;

    std::filesystem::path workFolder_;          // canonical
    std::vector<std::filesystem::path> roots_;  // canonical
};

} // namespace corvane
