#pragma once

// Owner of one open file descriptor (the clean-exit marker and other files
// that are created and kept open or closed at once).

#include <string>

namespace nkx::win {

class File {
 public:
  File() = default;
  virtual ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Creates the file or truncates an existing one, open for reading and
  // writing (close-on-exec). A file already open here is closed first.
  // On failure the object stays closed; nothing is logged here.
  bool create(const std::wstring& path);

  void close();
  bool isOpen() const { return handle >= 0; }

  int handle = -1;    // -1 when no file is open
  std::wstring path;  // the path of the open file, empty otherwise
};

}  // namespace nkx::win
