#include "engine/status/media_info_library.h"

#include <dlfcn.h>
#include <locale.h>

#include <cstddef>

namespace corvane::status {

namespace {

using Handle = void*;
using NewFn = Handle (*)();
using DeleteFn = void (*)(Handle);
using OpenFn = std::size_t (*)(Handle, const wchar_t*);
using CloseFn = void (*)(Handle);
using InformFn = const wchar_t* (*)(Handle, std::size_t);
using OptionFn = const wchar_t* (*)(Handle, const wchar_t*, const wchar_t*);

// Every entry point of the single-file interface; a library that lacks one
// is not the one this code was written for.
constexpr const char* kEntryPoints[] = {
    "MediaInfo_New",          "MediaInfo_New_Quick",
    "MediaInfo_Delete",       "MediaInfo_Open",
    "MediaInfo_Open_Buffer_Init", "MediaInfo_Open_Buffer_Continue",
    "MediaInfo_Open_Buffer_Continue_GoTo_Get", "MediaInfo_Open_Buffer_Finalize",
    "MediaInfo_Save",         "MediaInfo_Close",
    "MediaInfo_Inform",       "MediaInfo_GetI",
    "MediaInfo_Get",          "MediaInfo_SetI",
    "MediaInfo_Set",          "MediaInfo_Option",
    "MediaInfo_State_Get",    "MediaInfo_Count_Get",
};

// The library turns wide file names into bytes with the C library's
// multibyte conversion, which follows the locale: in the process's "C"
// locale a name outside ASCII would not convert. The calling thread reads
// UTF-8 (the file system's encoding) for the length of one report; the
// process locale is left alone.
class Utf8OnThisThread {
 public:
  Utf8OnThisThread() {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 != static_cast<locale_t>(0)) previous_ = ::uselocale(utf8);
  }
  ~Utf8OnThisThread() {
    if (previous_ != static_cast<locale_t>(0)) ::uselocale(previous_);
  }
  Utf8OnThisThread(const Utf8OnThisThread&) = delete;
  Utf8OnThisThread& operator=(const Utf8OnThisThread&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

template <typename Fn>
Fn bind(void* module, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(module, name));
}

}  // namespace

struct MediaInfoLibrary::e_api {
  void* module = nullptr;
  NewFn newHandle = nullptr;
  DeleteFn deleteHandle = nullptr;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  InformFn inform = nullptr;
  OptionFn option = nullptr;
};

MediaInfoLibrary& MediaInfoLibrary::instance() {
  static MediaInfoLibrary library("libmediainfo.so.0");
  return library;
}

MediaInfoLibrary::MediaInfoLibrary(const char* fileName) {
  auto api = std::make_unique<e_api>();
  api->module = ::dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (api->module == nullptr) return;
  for (const char* name : kEntryPoints) {
    if (::dlsym(api->module, name) == nullptr) {
      ::dlclose(api->module);
      return;
    }
  }
  api->newHandle = bind<NewFn>(api->module, "MediaInfo_New");
  api->deleteHandle = bind<DeleteFn>(api->module, "MediaInfo_Delete");
  api->open = bind<OpenFn>(api->module, "MediaInfo_Open");
  api->close = bind<CloseFn>(api->module, "MediaInfo_Close");
  api->inform = bind<InformFn>(api->module, "MediaInfo_Inform");
  api->option = bind<OptionFn>(api->module, "MediaInfo_Option");
  api_ = std::move(api);
}

// A bound library stays loaded: its own static state may be in use by
// another handle until the process ends.
MediaInfoLibrary::~MediaInfoLibrary() = default;

bool MediaInfoLibrary::loaded() const { return api_ != nullptr; }

std::wstring MediaInfoLibrary::inform(const std::wstring& file, const std::wstring& format) const {
  if (!api_) return {};
  const Utf8OnThisThread utf8;
  Handle h = api_->newHandle();
  if (h == nullptr) return {};
  api_->option(h, L"Internet", L"No");
  api_->option(h, L"Inform", format.c_str());
  std::wstring report;
  if (api_->open(h, file.c_str()) != 0) {
    const wchar_t* text = api_->inform(h, 0);
    if (text != nullptr) report = text;
    api_->close(h);
  }
  api_->deleteHandle(h);
  return report;
}

}  // namespace corvane::status
