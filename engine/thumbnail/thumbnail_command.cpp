/*
 * Builds the thumbnail path and the ffmpeg argument list for a media file, and runs the tool as a
 * child process with a deadline. thumbnailPathFor and toolArgs only work on paths and strings.
 * runTool spawns argv, then checks every 5 ms whether the child has exited, and kills it once the
 * timeout has passed. The caller makes the picture path first, passes it to toolArgs as the output
 * file, and reads the RunResult to decide whether to keep the picture.
 */
#include "engine/thumbnail/thumbnail_command.h"

#include <thread>

#include "foundation/nkx/str.h"
#include "platform/process/spawn.h"

namespace corvane::thumbnail {

namespace process = platform::process;

std::filesystem::path thumbnailPathFor(const std::filesystem::path& media) {
  // The whole file name, extension included, goes into the picture name, so "clip.mp4" gets
  // ".cv/tn_clip.mp4.jpg" and a "clip.mov" beside it gets a picture of its own.
  return media.parent_path() / (".cv/tn_" + media.filename().string() + ".jpg");
}

bool seeksFirst(const std::filesystem::path& media) {
  std::string ext = media.extension().string();
  // Only ASCII letters are upper-cased, so ".jpg", ".Jpg" and ".JPG" all count as stills, while
  // ".jpeg" is still seeked into.
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return ext != ".JPG" && ext != ".PNG";
}

std::vector<std::string> toolArgs(const std::string& tool, const std::filesystem::path& media,
                                  const std::filesystem::path& thumbnail) {
  std::vector<std::string> argv{tool};
  if (seeksFirst(media)) argv.insert(argv.end(), {"-ss", "00:00:01.00"});
  argv.insert(argv.end(), {"-i", "file:" + media.string(), "-vframes", "1", "-vf",
                           "scale=640:640:force_original_aspect_ratio=decrease", "-q:v", "3",
                           "-update", "1", thumbnail.string(), "-y", "-hide_banner", "-loglevel",
                           "error"});
  return argv;
}

RunResult runTool(const std::vector<std::string>& argv, const std::filesystem::path& workDir,
                  std::chrono::milliseconds timeout) {
  process::SpawnOptions options;
  options.workDir = workDir;
  options.stdinNull = true;
  const process::SpawnResult child = process::spawn(argv, options);
  if (!child.ok()) return RunResult::notStarted;

  const auto end = std::chrono::steady_clock::now() + timeout;
  process::ExitStatus status;
  while (!process::pollExit(child.pid, status)) {
    if (std::chrono::steady_clock::now() >= end) {
      process::killChild(child.pid, status);
      return RunResult::killed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return RunResult::ended;
}

}  // namespace corvane::thumbnail
