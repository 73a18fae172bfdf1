// Thumbnails of media files, made once by the outside tool ffmpeg and kept
// in the folder ".cv" beside the media.

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/engine.h"
#include "engine/thumbnail/thumbnail_command.h"
#include "foundation/nkx/fs.h"

namespace corvane {

namespace {

constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";

// The run folder's own tool when there is one, else Debian's.
std::filesystem::path toolPath(const std::filesystem::path& runFolder) {
  const std::filesystem::path own = runFolder / "util" / "ffmpeg";
  std::error_code ec;
  if (std::filesystem::is_regular_file(own, ec)) return own;
  return kSystemFfmpeg;
}

}  // namespace

std::wstring Engine::getThumbnail(const std::wstring& mediaPath, int& status) {
  status = 404;
  const std::wstring fallback = nkx::fs::toWide(workFolder / "default_thumbnail.jpg");

  std::error_code ec;
  const std::filesystem::path media = std::filesystem::absolute(nkx::fs::toPath(mediaPath), ec);
  if (ec || mediaPath.empty()) return fallback;
  const std::filesystem::path picture = thumbnail::thumbnailPathFor(media);

  // Only a regular file is handed to the tool: it would wait for ever on
  // a FIFO or a device.
  if (!std::filesystem::is_regular_file(media, ec)) return fallback;
  if (std::filesystem::exists(picture, ec)) {
    status = 200;
    return nkx::fs::toWide(picture);
  }
  if (getMediaKind(mediaPath) != "media") {
    status = 422;
    return fallback;
  }

  std::filesystem::create_directories(picture.parent_path(), ec);
  if (ec) {
    error("Invalid path to thumbnail source ({})", picture.string());
    return fallback;
  }

  std::filesystem::path runFolder = currentFolder;
  if (runFolder.empty()) runFolder = std::filesystem::current_path(ec);
  std::filesystem::path workDir = runFolder / "util";
  if (!std::filesystem::is_directory(workDir, ec)) workDir = runFolder;

  const auto result =
      thumbnail::runTool(thumbnail::toolArgs(toolPath(runFolder).string(), media, picture), workDir,
                         std::chrono::milliseconds(thumbnailTimeoutMs));
  if (result == thumbnail::RunResult::killed) {
    error("Thumbnail tool did not end in time and was stopped ({})", picture.string());
    // Whatever it wrote so far is no picture to keep: an existing
    // thumbnail is never made again.
    std::filesystem::remove(picture, ec);
    return fallback;
  }
  if (std::filesystem::exists(picture, ec)) {
    status = 200;
    return nkx::fs::toWide(picture);
  }
  return fallback;
}

}  // namespace corvane
