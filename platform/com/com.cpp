/*
 * Serves object creation by class id from a mutex-guarded table of test overrides, falling back to
 * the two built-in media classes. It keeps a per-thread initialisation flag and a per-thread
 * last-error record that setErrorInfo fills and takeErrorInfo empties. BSTR texts are allocated
 * with new[] and freed with delete[]. UTF-8 and wide texts convert one code point per wchar_t,
 * with U+FFFD for anything that cannot be encoded or decoded.
 */
#include "platform/com/com.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/mformats/mformats.h"

namespace corvane::platform::com {

namespace {

struct e_class {
  CLSID clsid;
  ClassFactory factory;
};

// The classes the kit serves, and what tests put in their place.
struct e_registry {
  std::mutex lock;  // guards overrides
  std::vector<e_class> overrides;
};

e_registry& registry() {
  // Built on first use; C++11 and later make that initialisation thread-safe.
  static e_registry r;
  return r;
}

ClassFactory builtIn(const CLSID& clsid) {
  if (clsid == mformats::CLSID_MFReader) return &mformats::createReader;
  if (clsid == mformats::CLSID_MFLive) return &mformats::createLiveDevice;
  return nullptr;
}

thread_local bool t_initialised = false;
thread_local e_error_info t_error;

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
  if (t_initialised) return S_FALSE;
  t_initialised = true;
  return S_OK;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  ClassFactory factory = nullptr;
  {
    e_registry& r = registry();
    // Only the lookup holds the lock; the factory runs after it is released, so a factory may
    // itself call CoCreateInstance or registerClass.
    std::lock_guard guard(r.lock);
    for (const e_class& c : r.overrides) {
      if (c.clsid == clsid) factory = c.factory;
    }
  }
  if (factory == nullptr) factory = builtIn(clsid);
  if (factory == nullptr) return REGDB_E_CLASSNOTREG;
  return factory(iid, out);
}

ClassFactory registerClass(const CLSID& clsid, ClassFactory factory) {
  e_registry& r = registry();
  std::lock_guard guard(r.lock);
  ClassFactory previous = nullptr;
  // At most one override per class id: the old one is removed before the new one is added, and a
  // null factory only removes.
  for (auto it = r.overrides.begin(); it != r.overrides.end(); ++it) {
    if (it->clsid == clsid) {
      previous = it->factory;
      r.overrides.erase(it);
      break;
    }
  }
  if (factory != nullptr) r.overrides.push_back({clsid, factory});
  return previous;
}

BSTR SysAllocString(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::wcslen(text);
  // With nothrow, an allocation failure returns null instead of throwing; the copy includes the
  // terminator.
  auto* copy = new (std::nothrow) wchar_t[n + 1];
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text, n + 1);
  return copy;
}

void SysFreeString(BSTR text) { delete[] text; }

void setErrorInfo(std::string text, int libavCode) {
  t_error.text = std::move(text);
  t_error.libavCode = libavCode;
}

e_error_info takeErrorInfo() { return std::exchange(t_error, e_error_info{}); }

std::string toUtf8(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    auto c = static_cast<std::uint32_t>(*p);
    // Surrogate halves and values above U+10FFFF cannot be encoded and become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9: 0xE9 >> 6 is 3, giving lead 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring fromUtf8(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::uint32_t c = 0xFFFD;
    std::size_t extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    }
    ++i;
    // A stray continuation byte or a lead of 0xF8 or more leaves extra at 0, so it is not ok and
    // yields one U+FFFD for that one byte.
    bool ok = b < 0x80 || extra > 0;
    for (std::size_t k = 0; ok && k < extra; ++k, ++i) {
      // On a missing or non-continuation byte, i is not advanced, so that byte is read again as
      // the next lead.
      if (i >= n || (static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
    }
    out += static_cast<wchar_t>(ok ? c : 0xFFFD);
  }
  return out;
}

}  // namespace corvane::platform::com
