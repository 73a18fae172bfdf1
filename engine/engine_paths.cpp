// Path variables: a first element "$[name]" that stands for one of the
// user's folders, so projects and requests name them portably.

#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/str.h"

namespace corvane {

std::wstring Engine::expandPath(const std::wstring& path) const {
  if (path.empty()) return path;

  std::vector<std::wstring> parts;
  nkx::str::splitPath(path, parts);
  if (parts.empty()) return path;

  const std::filesystem::path* folder = nullptr;
  std::filesystem::path targets;
  const std::wstring& first = parts.front();
  if (first == L"$[corvane]") {
    folder = &workFolder;
  } else if (first == L"$[documents]") {
    folder = &documentsFolder;
  } else if (first == L"$[videos]") {
    folder = &videosFolder;
  } else if (first == L"$[pictures]") {
    folder = &picturesFolder;
  } else if (first == L"$[audios]") {
    folder = &musicFolder;
  } else if (first == L"$[targets]") {
    targets = workFolder / "target";
    folder = &targets;
  } else {
    return path;
  }

  // Paths are written with '/' on this platform; readers accept both.
  std::wstring out = nkx::fs::toWide(*folder);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    out += L'/';
    out += parts[i];
  }
  return out;
}

}  // namespace corvane
