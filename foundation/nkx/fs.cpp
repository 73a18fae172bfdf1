/*
 * Converts wide paths to filesystem paths and back through the UTF-32/UTF-8 codec, and builds
 * whole-file reading, the 8-byte counter write and folder listing on that conversion. readFile
 * uses POSIX calls so it can check the type and size of the open descriptor before allocating.
 * writeUint64 hands its bytes to writeFileAtomic.
 */
#include "foundation/nkx/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/utf.h"

namespace nkx::fs {

std::filesystem::path toPath(const std::wstring& path) {
  std::u32string text;
  text.reserve(path.size());
  // Each wide unit is taken as one code point and '\\' becomes '/', so L"a\\b" and L"a/b" open the
  // same file.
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
  // Non-blocking open, then only regular files: a FIFO or a device would
  // block or never end.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  // The checks run on the open descriptor rather than the path, so the file that was checked is
  // the file that is read. An empty file returns 0 without any read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    ::close(fd);
    return 0;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kReadFileMax) {
    ::close(fd);
    nkx::log::error("readFile: %s is %llu bytes, more than the %llu that are read in one piece",
                    p.c_str(), static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(kReadFileMax));
    return 0;
  }
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  bool failed = false;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) done = 0;
  // A file that shrank while we read keeps what was there; one that cannot
  // be read gives nothing.
  out.resize(done);
  return out.size();
}

std::size_t writeUint64(const std::uint64_t* value, std::wstring path) {
  if (value == nullptr) return 0;
  char bytes[8];
  // Byte i holds bits 8i to 8i+7: 0x0102 is written as 02 01 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((*value >> (8 * i)) & 0xFF);
  return writeFileAtomic(toPath(path), std::string_view(bytes, sizeof bytes)) ? 8 : 0;
}

std::vector<std::wstring> listFiles(const std::wstring& folder) {
  std::vector<std::wstring> files;
  const std::filesystem::path dir = toPath(folder);
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // is_directory follows links, so a link to a folder is skipped while a dangling link is kept.
    if (!entry.is_directory()) files.push_back(toWide(dir / entry.path().filename()));
  }
  return files;
}

}  // namespace nkx::fs
