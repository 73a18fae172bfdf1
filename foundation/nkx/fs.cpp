#include "foundation/nkx/fs.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/utf.h"

namespace nkx::fs {

std::filesystem::path toPath(const std::wstring& path) {
  std::u32string text;
  text.reserve(path.size());
  for (wchar_t c : path) text.push_back(c == L'\\' ? U'/' : static_cast<char32_t>(c));
  return std::filesystem::path(nkx::utf::utf32ToUtf8(text));
}

std::wstring toWide(const std::filesystem::path& path) {
  const std::u32string text = nkx::utf::utf8ToUtf32(path.native());
  return std::wstring(text.begin(), text.end());
}

std::size_t readFile(std::vector<std::uint8_t>& out, std::wstring path) {
  out.clear();
  const std::filesystem::path p = toPath(path);
  std::error_code ec;
  // Only regular files: a FIFO or a device would block or never end.
  if (!std::filesystem::is_regular_file(p, ec)) return 0;
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff end = in.tellg();
  if (end <= 0) return 0;
  const auto size = static_cast<std::uint64_t>(end);
  if (size > kReadFileMax) {
    nkx::log::error("readFile: %s is %llu bytes, more than the %llu that are read in one piece",
                    p.c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(kReadFileMax));
    return 0;
  }
  out.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  // A file that shrank while we read keeps what was there.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out.size();
}

std::size_t writeUint64(const std::uint64_t* value, std::wstring path) {
  if (value == nullptr) return 0;
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((*value >> (8 * i)) & 0xFF);
  return writeFileAtomic(toPath(path), std::string_view(bytes, sizeof bytes)) ? 8 : 0;
}

std::vector<std::wstring> listFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  const std::filesystem::path dir = toPath(folder);
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_directory()) files.push_back(toWide(dir / entry.path().filename()));
  }
  return files;
}

}  // namespace nkx::fs
