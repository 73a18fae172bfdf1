#pragma once

// Writing files that must not be lost.
//
// The bytes go to a temporary file in the target's folder, are flushed to
// disk, and the temporary file is renamed over the target. A reader sees
// either the old file or the new one, never half of it; after a failure the
// old file is untouched and no temporary file is left behind.
//
// A process killed while it writes can leave its temporary file, named
// ".<name>.tmp-<pid>-<n>", beside the target. Where the file system allows
// it the bytes go to an unnamed file that gets its name only just before
// the rename, so this is rare; the next write of the same target removes
// such leftovers. A writer holds an exclusive flock on its temporary file
// until the rename is done, which tells a leftover from a live write.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace nkx::fs {

// False, with a log line, when any step fails. An existing target keeps its
// permission bits; a new one gets 0666 minus the umask.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Makes `to` a whole copy of `from`, atomically: `to` holds either its old
// bytes or all of from's, at every moment. Where the file system has hard
// links the copy is a link renamed over `to` (no bytes are copied; a later
// atomic write of either name replaces that name only), else a flushed copy
// renamed over it. False with ec set (nothing logged) when it failed; `to`
// is then as it was.
bool copyFileAtomic(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::error_code& ec);

// Removes the temporary files that earlier writes of `target` left behind
// when their process was killed; files of a write still running are kept.
// Each removal is logged. Returns the number removed.
int removeLeftoverTemporaries(const std::filesystem::path& target);

// Moves a file that could not be read aside as "<name>.bad" (or "<name>.bad-2",
// ... when that exists), so that defaults written in its place do not destroy
// it. Returns the new path, or an empty path (with a log line) on failure.
std::filesystem::path keepAside(const std::filesystem::path& path);

} // namespace nkx::fs
