#pragma once

// Whole-file reading, the 8-byte counter file and folder listings.
//
// Wide paths hold one code point per unit (wchar_t is 32 bits here) and
// may use '\\' or '/' as separator; toPath converts them with our own UTF-8
// codec, never through the locale.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nkx::fs {

// Files larger than this are refused by readFile (with a log line) instead
// of being read into memory: the callers read images, fonts, small data
// files and files served over HTTP.
inline constexpr std::uint64_t kReadFileMax = (std::uint64_t{1} << 31) - 1;

// The bytes of a regular file; returns their number. 0 with `out` empty
// for a missing, empty, unreadable, non-regular or too large file.
std::size_t readFile(std::vector<std::uint8_t>& out, std::wstring path);

// Writes the value as 8 little-endian bytes, atomically (temporary file,
// flush, rename), so the uid counter is never found half written.
// 8 on success, 0 (with a log line) when the file could not be written.
std::size_t writeUint64(const std::uint64_t* value, std::wstring path);

// The entries of a folder that are not folders (plain files, links to
// files, dangling links), as full paths, in the order the file system
// lists them; empty for a missing folder. Other file-system errors are
// thrown as std::filesystem::filesystem_error: the caller catches them.
std::vector<std::wstring> listFiles(const std::wstring& folder);

// Wide text to a path ('\\' taken as a separator) and back (UTF-8 names
// that are not valid UTF-8 come back with U+FFFD in place of bad bytes).
std::filesystem::path toPath(const std::wstring& path);
std::wstring toWide(const std::filesystem::path& path);

}  // namespace nkx::fs
