#pragma once

// The little of COM that the media SDK layer's callers rely on: result
// codes, interface and class ids, reference-counted interfaces, per-thread
// initialisation, object creation by class id, BSTR texts and the error
// description a failing call leaves for its caller. Linux has no COM; the
// kit in platform/mformats is the one server, and tests may put a class of
// their own in place of one of its classes.
//
//   ComPtr<IMFReader> reader;
//   HRESULT hr = CoCreateInstance(CLSID_MFReader, nullptr, CLSCTX_ALL, IID_IMFReader,
//                                 reader.put());
//   if (FAILED(hr)) ... takeErrorInfo() says why

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace corvane::platform::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using BYTE = std::uint8_t;
// A text the callee allocates and the caller frees with SysFreeString.
using BSTR = wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
};
using IID = GUID;
using CLSID = GUID;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects go with their last Release, never by delete from outside.
  virtual ~IUnknown() = default;
};

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Marks the calling thread as a member of the multithreaded apartment:
// S_OK the first time on a thread, S_FALSE after. Nothing else is needed on
// Linux; the kit's objects may be called from any thread.
HRESULT CoInitializeEx(void* reserved, DWORD coInit);

// Makes an object of the class and returns the interface asked for (one
// reference, which the caller releases). REGDB_E_CLASSNOTREG for a class
// that nobody serves; CLASS_E_NOAGGREGATION with an outer object.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** out);

// How a class makes its objects.
using ClassFactory = HRESULT (*)(const IID& iid, void** out);
// Serves clsid with factory from now on (null: the kit's own class again)
// and returns the factory that served it before (null for the kit's own).
// For tests that script a kit object.
ClassFactory registerClass(const CLSID& clsid, ClassFactory factory);

// BSTR texts: a copy of text (null stays null), and its release.
BSTR SysAllocString(const wchar_t* text);
void SysFreeString(BSTR text);

// The description of the last failure a kit call had on this thread, and
// the libav result behind it (0 when none was involved). A kit call that
// fails sets it; takeErrorInfo hands it over and clears it.
struct e_error_info {
  std::string text;   // "avformat_open_input(/show/a.mp4)" or a plain reason
  int libavCode = 0;  // the failing libav call's code, or 0
  bool empty() const { return text.empty(); }
};
void setErrorInfo(std::string text, int libavCode = 0);
e_error_info takeErrorInfo();

// UTF-8 <-> wide texts at the kit's boundary (wchar_t is a code point).
std::string toUtf8(const wchar_t* text);
std::wstring fromUtf8(const std::string& text);

// One owned reference to an interface: released when it goes or is reset.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* owned) : p_(owned) {}
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // The reference passes to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  // For an out parameter: releases what is held and hands out the slot.
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** putTyped() {
    reset();
    return &p_;
  }
  // Another interface of the same object; empty when it has none.
  template <typename U>
  ComPtr<U> as(const IID& iid) const {
    ComPtr<U> out;
    if (p_ != nullptr) p_->QueryInterface(iid, out.put());
    return out;
  }

 private:
  T* p_ = nullptr;
};

// A BSTR the holder frees.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : s_(SysAllocString(text.c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }
  BSTR* put() {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::wstring str() const { return s_ != nullptr ? std::wstring(s_) : std::wstring(); }

 private:
  BSTR s_ = nullptr;
};

// Reference counting for the kit's classes: Release deletes the object at 0.
class RefCount {
 public:
  ULONG addRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // The count after the release; 0 means the caller deletes itself.
  ULONG release() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  std::atomic<ULONG> count_{1};
};

}  // namespace corvane::platform::com
