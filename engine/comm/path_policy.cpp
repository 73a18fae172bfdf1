/*
 * Decides whether a path named by a client may be read or written: it must be absolute, lie inside
 * one of the allowed root folders and not be one of the player's own files. of() gathers the roots
 * from the engine's folders, /media, /mnt and the comm setting "file-roots", one root per line.
 * The constructor canonicalises them and drops relative or unresolvable ones. check() fully
 * resolves read paths, following links. For writes it canonicalises only the parent folder and
 * refuses links, folders, ".." and private names, returning the path to use in e_checked.
 */
#include "engine/comm/path_policy.h"

#include <iterator>
#include <system_error>
#include <utility>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/comm.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

// Resolves the existing prefix and treats the rest lexically. On error it returns an empty path,
// which callers treat as refusal or drop.
fs::path canonicalOrEmpty(const fs::path& p)
{
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::path() : c;
}

// Compares path components, not string prefixes. Root /home/u with path /home/u2 gives "../u2" and
// is refused, while the root itself gives "." and counts as inside.
bool within(const fs::path& path, const fs::path& root)
{
    if (root.empty())
        return false;
    const fs::path rel = path.lexically_relative(root);
    if (rel.empty())
        return false;
    const auto first = rel.begin();
    return first == rel.end() || *first != "..";
}

PathPolicy::e_checked refuse(std::string reason)
{
    PathPolicy::e_checked r;
    r.reason = std::move(reason);
    return r;
}

} // namespace

// If the work folder cannot be resolved, workFolder_ stays empty. Only ".part" names are then
// private.
PathPolicy::PathPolicy(fs::path workFolder, std::vector<fs::path> roots)
    : workFolder_(canonicalOrEmpty(workFolder))
{
    for (const fs::path& r : roots) {
        if (r.empty() || !r.is_absolute())
            continue;
        fs::path c = canonicalOrEmpty(r);
        if (!c.empty())
            roots_.push_back(std::move(c));
    }
}

PathPolicy PathPolicy::of(const Engine& engine)
{
    std::vector<fs::path> roots{engine.workFolder,     engine.documentsFolder, engine.videosFolder,
                                engine.picturesFolder, engine.musicFolder,     "/media",
                                "/mnt"};
    if (const Config* config = getConfig(&engine)) {
        if (const config::Comm* comm = config->getComm()) {
            // Backslashes become slashes before the text is split on newlines. Trailing CR and
            // blanks are trimmed and empty lines are skipped. The loop condition also reads a last
            // line with no newline.
            const std::string text = normalise(comm->getString("file-roots", ""));
            size_t begin = 0;
            while (begin <= text.size()) {
                size_t end = text.find('\n', begin);
                if (end == std::string::npos)
                    end = text.size();
                std::string line = text.substr(begin, end - begin);
                while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                    line.pop_back();
                if (!line.empty())
                    roots.emplace_back(line);
                begin = end + 1;
            }
        }
    }
    return PathPolicy(engine.workFolder, std::move(roots));
}

std::string PathPolicy::normalise(std::string_view path)
{
    std::string out(path);
    for (char& c : out)
        if (c == '\\')
            c = '/';
    return out;
}

bool PathPolicy::insideRoot(const fs::path& canonical) const
{
    for (const fs::path& r : roots_)
        if (within(canonical, r))
            return true;
    return false;
}

bool PathPolicy::isPrivate(const fs::path& canonical) const
{
    const std::string name = canonical.filename().string();
    // A file named only ".part" does not count.
    if (name.size() > 5 && name.ends_with(".part"))
        return true; // an upload's part file, wherever it lies
    if (workFolder_.empty() || !within(canonical, workFolder_))
        return false;
    const fs::path rel = canonical.lexically_relative(workFolder_);
    const auto first = rel.begin();
    // The relative path is "." when the path is the work folder itself.
    if (first == rel.end() || *first == ".")
        return false; // the work folder itself (a folder to list)
    const std::string head = first->string();
    if (head == "config" || head == "logs")
        return true;
    if (std::next(first) != rel.end())
        return false; // deeper: the user's own files
    std::string lower = head;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // Only the ".log" test ignores case, so "Player.LOG" is private while "UID.BIN" is not.
    return head == "uid.bin" || head == "last.json" || head == "last_project.json" ||
           head.starts_with("corvane2_end_ok") || (lower.size() > 4 && lower.ends_with(".log"));
}

PathPolicy::e_checked PathPolicy::check(std::string_view text, Use use) const
{
    if (text.empty())
        return refuse("empty path");
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            return refuse("control byte in path");
    }
    const fs::path path(normalise(text));
    if (!path.is_absolute())
        return refuse("path is not absolute");

    if (use == Use::Read) {
        // Resolution follows symlinks, so the root and privacy tests apply to where the file
        // really lies.
        const fs::path c = canonicalOrEmpty(path);
        if (c.empty() || !insideRoot(c))
            return refuse("path outside the allowed folders");
        if (isPrivate(c))
            return refuse("path is one of the player's own files");
        e_checked r;
        r.ok = true;
        r.path = c;
        return r;
    }

    // ".." is refused lexically because the final name is never resolved for a write.
    for (const fs::path& part : path)
        if (part == "..")
            return refuse("'..' in path");
    const fs::path name = path.filename();
    if (name.empty() || name == ".")
        return refuse("path names no file");

    std::error_code ec;
    // Unlike weakly_canonical, this fails when the folder is missing.
    const fs::path parent = fs::canonical(path.parent_path(), ec);
    if (ec || !fs::is_directory(parent, ec))
        return refuse("folder does not exist");
    if (!insideRoot(parent))
        return refuse("path outside the allowed folders");
    const fs::path full = parent / name;
    // Does not follow links. A name that does not exist yet passes as a new file.
    const fs::file_status st = fs::symlink_status(full, ec);
    if (fs::is_symlink(st))
        return refuse("path is a symbolic link");
    if (fs::is_directory(st))
        return refuse("path is a folder");
    if (full == workFolder_)
        return refuse("path is the work folder");
    if (isPrivate(full))
        return refuse("path is one of the player's own files");
    e_checked r;
    r.ok = true;
    r.path = full;
    return r;
}

} // namespace corvane
