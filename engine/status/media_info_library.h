#pragma once

// libmediainfo through its C interface, loaded at run time: the player runs
// without it (every report is then empty). The wide-character entry points
// are used: wchar_t is one code point on this platform, as std::wstring.

#include <memory>
#include <string>

namespace corvane::status {

class MediaInfoLibrary {
 public:
  // The process's library, "libmediainfo.so.0", loaded on first use and
  // kept until the process ends.
  static MediaInfoLibrary& instance();

  // Loads the named library; refused (not loaded) when it cannot be opened
  // or lacks one entry point of the interface.
  explicit MediaInfoLibrary(const char* fileName);
  ~MediaInfoLibrary();
  MediaInfoLibrary(const MediaInfoLibrary&) = delete;
  MediaInfoLibrary& operator=(const MediaInfoLibrary&) = delete;

  bool loaded() const;

  // The report of the file in the library's output form ("JSON", "Text"),
  // made with a handle of its own; "" when the library is not loaded or the
  // report is empty. The file is not checked here.
  std::wstring inform(const std::wstring& file, const std::wstring& format) const;

 private:
  struct e_api;
  std::unique_ptr<e_api> api_;
};

}  // namespace corvane::status
