/*
 * Finds the calibration files that belong with one path and fingerprints them. groupPattern turns
 * a name holding "_DC-" and ending in ".zwf" into a one-star pattern. groupFiles filters a given
 * list of names by that pattern, and groupFilesOnDisk feeds it the regular files of the path's
 * folder. fileList joins the result with commas, and groupTime hashes every existing file's name
 * and write time, so writing, adding or removing a group member changes the value.
 */
#include "render/targets/zwf/file_group.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "foundation/nkx/str.h"

namespace corvane::th::zwf {
namespace {

constexpr std::string_view kGroupMark = "_DC-";

// Keeps the trailing '/', so the result can be put straight in front of a name; empty for a bare
// name, which then stays relative.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the first '*' is a wildcard; any later one is compared literally. The size check keeps head
// and tail from overlapping: "a*a" does not match "a".
bool matches(const std::string& pattern, const std::string& name) {
  const std::size_t star = pattern.find('*');
  if (star == std::string::npos) return name == pattern;
  const std::string_view head(pattern.data(), star);
  const std::string_view tail(pattern.data() + star + 1, pattern.size() - star - 1);
  return name.size() >= head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
         name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string groupPattern(const std::string& path) {
  const std::string name = nameOf(path);
  // A name shorter than four characters cannot end in ".zwf", and the substr below needs at least
  // four.
  if (name.size() < 4) return path;
  const std::size_t mark = name.find(kGroupMark);
  // The extension keeps its own case, so "show_DC-2.ZWF" gives "show_DC-*.ZWF" and matches only
  // names ending in ".ZWF".
  const std::string ext = name.substr(name.size() - 4);
  if (mark == std::string::npos || nkx::str::toLower(ext) != ".zwf") return path;
  // The mark must lie before the extension, so that the two do not overlap.
  if (mark + kGroupMark.size() > name.size() - 4) return path;
  // find returns the first mark: "rig/show_DC-2.zwf" becomes "rig/show_DC-*.zwf".
  return folderOf(path) + name.substr(0, mark + kGroupMark.size()) + "*" + ext;
}

std::vector<std::string> groupFiles(const std::string& path, const std::vector<std::string>& folderNames) {
  const std::string pattern = groupPattern(path);
  const std::string namePattern = nameOf(pattern);
  std::vector<std::string> names;
  for (const std::string& n : folderNames)
    if (matches(namePattern, n)) names.push_back(n);
  // With no match (the file is absent, or the path forms no group), the pattern stands alone; for
  // an ungrouped path that is the path itself.
  if (names.empty()) return {pattern};
  std::sort(names.begin(), names.end());
  // Sorting makes the list, and so each output's index, independent of the order the folder is
  // listed in; duplicates are dropped.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::string folder = folderOf(pattern);
  for (std::string& n : names) n = folder + n;
  return names;
}

std::vector<std::string> groupFilesOnDisk(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  const std::string folder = folderOf(path);
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::filesystem::directory_iterator it(dir, ec), end;
  // An unreadable folder or a failing step ends the listing with the names found so far.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // An entry whose type cannot be read counts as not regular.
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  return groupFiles(path, names);
}

std::string fileList(const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& f : files) {
    if (!list.empty()) list += ',';
    list += f;
  }
  return list;
}

std::uint64_t groupTime(const std::string& path) {
  // The 64-bit FNV-1a offset basis; the multiplier below is its prime.
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const auto mix = [&hash](const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  };
  bool any = false;
  for (const std::string& file : groupFilesOnDisk(path)) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(file), ec);
    if (ec) continue;
    any = true;
    const std::int64_t ticks = time.time_since_epoch().count();
    // The name's terminating NUL is mixed in as a separator, so bytes of one file's name and time
    // cannot shift into the next.
    mix(file.data(), file.size() + 1);
    mix(&ticks, sizeof ticks);
  }
  if (!any) return 0;
  // 0 is kept for "no file exists", so a real hash of 0 is reported as 1.
  return hash == 0 ? 1 : hash;
}

}  // namespace corvane::th::zwf
