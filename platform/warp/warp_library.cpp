#include "platform/warp/warp_library.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#include "platform/process/program_folder.h"

namespace corvane::platform::warp {
namespace {

std::mutex overrideLock;  // guards `overrideFile`
std::filesystem::path overrideFile;

void* open(const std::string& file, std::string& why) {
  void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* e = ::dlerror();
    why += (why.empty() ? "" : "; ") + (e != nullptr ? std::string(e) : file);
  }
  return library;
}

}  // namespace

void setLibraryFileForTests(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> guard(overrideLock);
  overrideFile = file;
}

void* openLibrary(std::string& why) {
  why.clear();
  {
    std::lock_guard<std::mutex> guard(overrideLock);
    if (!overrideFile.empty()) return open(std::filesystem::absolute(overrideFile).string(), why);
  }
  // A name with a slash is loaded from there only; a bare name goes through
  // the system's search (rpath, LD_LIBRARY_PATH, ld.so.cache, /lib, /usr/lib),
  // which never looks in the current folder by itself.
  const std::filesystem::path folder = process::programFolder();
  if (!folder.empty()) {
    std::error_code ec;
    const std::filesystem::path beside = folder / kLibraryFile;
    if (std::filesystem::exists(beside, ec))
      if (void* library = open(beside.string(), why)) return library;
  }
  return open(kLibraryFile, why);
}

void* findEntry(void* library, const char* name) {
  return library != nullptr ? ::dlsym(library, name) : nullptr;
}

void closeLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace corvane::platform::warp
