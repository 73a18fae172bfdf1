#pragma once

// The user's runtime folder (lock files): $XDG_RUNTIME_DIR when it names an
// absolute folder; otherwise a folder of our own in the system temp folder,
// "corvane2-<uid>", made with mode 0700 when missing and used only when it is
// a real folder (no symbolic link) that belongs to us and nobody else may
// write to.

#include <filesystem>
#include <string>

namespace corvane::platform::folders {

// Empty, with the reason in error, when there is none to be had.
std::filesystem::path runtimeDir(std::string* error = nullptr);

}  // namespace corvane::platform::folders
