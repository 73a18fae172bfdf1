#pragma once
// The one gate for every file path that arrives from the network (uploads,
// the file browser, media and project paths of the web API).
//
// A path passes when, after '\\' is read as '/', it holds no NUL or control
// byte, is absolute, and its canonical form (symlinks resolved) lies inside
// one of the allowed roots: the work folder, Documents, Videos, Pictures,
// Music, /media, /mnt and the extra roots of the comm setting "file-roots"
// (one folder per line). A path to write or delete must in addition have no
// ".." element, an existing parent folder inside a root, no symlink as its
// last element, and must stay clear of the work folder's own state
// ("config", "logs", "uid.bin", "last.json").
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

    const std::vector<std::filesystem::path>& roots() const { return roots_; }

    // '\\' becomes '/'.
    static std::string normalise(std::string_view path);

private:
    bool insideRoot(const std::filesystem::path& canonical) const;
    bool protectedState(const std::filesystem::path& canonical) const;

    std::filesystem::path workFolder_;          // canonical
    std::vector<std::filesystem::path> roots_;  // canonical
};

} // namespace corvane
