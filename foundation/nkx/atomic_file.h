#pragma once

// Writing files that must not be lost.
//
// The bytes go to a temporary file in the target's folder, are flushed to
// disk, and the temporary file is renamed over the target. A reader sees
// either the old file or the new one, never half of it; after a failure the
// old file is untouched and no temporary file is left behind.

#include <filesystem>
#include <string_view>

namespace nkx::fs {

// False, with a log line, when any step fails. An existing target keeps its
// permission bits; a new one gets 0666 minus the umask.
bool writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Moves a file that could not be read aside as "<name>.bad" (or "<name>.bad-2",
// ... when that exists), so that defaults written in its place do not destroy
// it. Returns the new path, or an empty path (with a log line) on failure.
std::filesystem::path keepAside(const std::filesystem::path& path);

} // namespace nkx::fs
