// Media information of a file, as MediaInfo reports it.

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/engine.h"
#include "engine/status/media_info_library.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"

namespace corvane {

namespace {

// The file as the library should open it, or "" when there is no regular
// file (a FIFO or a device node would block the caller for ever).
std::wstring regularFile(const std::wstring& path) {
  if (path.empty()) return {};
  const std::filesystem::path native = nkx::fs::toPath(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(native, ec)) return {};
  return nkx::fs::toWide(native);
}

}  // namespace

json Engine::getMediaInfoJson(const std::wstring& path) {
  const std::wstring file = regularFile(path);
  if (file.empty()) return json();
  const std::string text =
      nkx::str::toUtf8(status::MediaInfoLibrary::instance().inform(file, L"JSON"));
  json report;
  if (text.empty() || !nkx::jpath::parse(text, report)) return json();
  return report;
}

std::string Engine::getMediaInfoText(const std::wstring& path) {
  const std::wstring file = regularFile(path);
  if (file.empty()) return {};
  return nkx::str::toUtf8(status::MediaInfoLibrary::instance().inform(file, L"Text"));
}

}  // namespace corvane
