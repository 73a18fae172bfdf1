#pragma once

// Finding and loading our warp library libZentoWarpBlend64.so: beside the
// running program first, then the system's library search by bare name
// (never the current folder).

#include <filesystem>
#include <string>

namespace corvane::platform::warp {

inline constexpr const char* kLibraryFile = "libZentoWarpBlend64.so";

// The loaded library's handle; null when it is found nowhere (`why` says
// where it was looked for).
void* openLibrary(std::string& why);
// The address of one exported entry point; null when it is missing.
void* findEntry(void* library, const char* name);
void closeLibrary(void* library);

// Tests: look only at this file (empty: the usual places again).
void setLibraryFileForTests(const std::filesystem::path& file);

}  // namespace corvane::platform::warp
