#pragma once

// The pieces of a thumbnail run: where the picture of a media file goes,
// the tool's arguments, and running the tool with a time limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::thumbnail {

// "<folder of media>/.cv/tn_<file name of media>.jpg".
std::filesystem::path thumbnailPathFor(const std::filesystem::path& media);

// Stills of the kinds ".JPG" and ".PNG" (upper-cased, exactly) have nothing
// to seek to; everything else is taken one second in.
bool seeksFirst(const std::filesystem::path& media);

// The tool's argv. media and thumbnail are absolute; the input goes as
// "file:<path>" so that no other protocol can be named by a file's name,
// and the picture is written to exactly the named file ("-update", so a
// '%' in a name is no frame-number pattern).
std::vector<std::string> toolArgs(const std::string& tool, const std::filesystem::path& media,
                                  const std::filesystem::path& thumbnail);

enum class RunResult { ended, notStarted, killed };

// Runs argv (argv[0] absolute) in workDir with its standard input from
// /dev/null and waits for it; a tool still running after timeout is
// killed (by its pid, it is our own child).
RunResult runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  std::chrono::milliseconds timeout);

}  // namespace corvane::thumbnail
