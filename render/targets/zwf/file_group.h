#pragma once

// The calibration files a warp-file target hands the warp library: the
// path itself, or for a name like "show_DC-2.zwf" every file of its folder
// named "show_DC-*.zwf" (a group of projector calibrations made together).

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::th::zwf {

// The group pattern of a path ('/' separated, UTF-8): the file name cut
// after its first "_DC-", then "*" and the name's last 4 characters, when
// the name holds "_DC-" and ends in ".zwf" in any case; else the path.
std::string groupPattern(const std::string& path);

// The files of the group: the folder's file names `folderNames` that match
// the pattern ('*' matches any text), sorted, each with the folder; the
// pattern itself when none matches. Pure: no file is looked at.
std::vector<std::string> groupFiles(const std::string& path, const std::vector<std::string>& folderNames);

// The same from the folder on disk (regular files only).
std::vector<std::string> groupFilesOnDisk(const std::string& path);

// The comma-separated list of the files.
std::string fileList(const std::vector<std::string>& files);

// A fingerprint of the group's files on disk (names and write times); 0
// when none of them exists. Changes when a file of the group is written,
// added or removed.
std::uint64_t groupTime(const std::string& path);

}  // namespace corvane::th::zwf
