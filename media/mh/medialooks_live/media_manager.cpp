/*
 * Lists and finds the kit's video devices, makes live media for paths under the live-feed prefix,
 * and caches one draw program per pixel format. Each device lookup creates its own kit instance
 * through COM, walks the video device indexes, and closes the instance before it returns, so no
 * instance is kept between calls. createMedia turns away any path outside the prefix and hands the
 * rest to placeAndLoad along with this manager. getProgram builds a format's program on first use
 * and returns the cached one after that.
 */
#include "media/mh/medialooks_live/media_manager.h"

#include "foundation/nkx/str.h"
#include "media/mh/medialooks/media_manager.h"
#include "media/mh/medialooks_live/media.h"
#include "platform/com/com.h"
#include "platform/mformats/mformats.h"

namespace corvane::mh::medialooks_live {

namespace com = platform::com;
namespace mf = platform::mformats;

namespace {

// The kit's entries that are no source of their own.
bool skipped(const std::wstring& name) {
  // These entries are left out of the listing only; deviceIndex does not skip them, so its indexes
  // count every entry the kit reports.
  return name == L"<None>" || name == L"Medialooks WebCapture" ||
         name == L"Medialooks Windows Graphics Capture";
}

// On failure the HRESULT is logged in hex and an empty pointer is returned, which both callers
// test before they use the device.
com::ComPtr<mf::IMFDevice> makeDevice(const Obj& owner) {
  com::ComPtr<mf::IMFDevice> device;
  const com::HRESULT hr = com::CoCreateInstance(mf::CLSID_MFLive, nullptr, com::CLSCTX_ALL,
                                                mf::IID_IMFDevice, device.put());
  if (com::FAILED(hr) || !device) {
    Obj::error(&owner, "Can't create MFLive instance (err={:08X})", static_cast<std::uint32_t>(hr));
    device.reset();
  }
  return device;
}

}  // namespace

json deviceList(const Obj& owner) {
  json out = {{"count", 0}};
  com::ComPtr<mf::IMFDevice> device = makeDevice(owner);
  if (!device) return out;
  int count = 0;
  // If the call fails, count stays 0 and the loop does not run; "count" is the kit's own count, so
  // it can be larger than the number of "items" when entries are skipped or fail.
  device->DeviceGetCount(mf::eMFDT_Video, &count);
  out["count"] = count;
  for (int i = 0; i < count; ++i) {
    com::Bstr name;
    com::BOOL busy = 0;
    if (com::FAILED(device->DeviceGetByIndex(mf::eMFDT_Video, i, name.put(), &busy))) continue;
    const std::wstring text = name.str();
    if (skipped(text)) continue;
    const std::string utf8 = nkx::str::toUtf8(text);
    // "items" is created by the first push_back, so a list with no usable device has only "count".
    out["items"].push_back({{"name", utf8}, {"dev", "medialooks:" + utf8}, {"busy", busy}});
  }
  device->DeviceClose();
  return out;
}

int deviceIndex(const Obj& owner, const std::wstring& name) {
  com::ComPtr<mf::IMFDevice> device = makeDevice(owner);
  if (!device) return -1;
  int count = 0;
  device->DeviceGetCount(mf::eMFDT_Video, &count);
  int found = -1;
  // The loop stops at the first exact, case-sensitive match of the wide name.
  for (int i = 0; i < count && found < 0; ++i) {
    com::Bstr text;
    com::BOOL busy = 0;
    if (com::SUCCEEDED(device->DeviceGetByIndex(mf::eMFDT_Video, i, text.put(), &busy)) &&
        text.str() == name) {
      found = i;
    }
  }
  device->DeviceClose();
  return found;
}

MediaManager::MediaManager(Obj* parent, std::string name)
    : corvane::MediaManager(parent, std::move(name)) {}

bool MediaManager::start() { return medialooks::startKit(*this); }

corvane::Media* MediaManager::createMedia(const std::wstring& path, const json& settings,
                                          Obj* owner, std::int64_t index) {
  // The prefix is converted to a wide string before the compare, because paths arrive as wide
  // strings.
  if (!path.starts_with(nkx::str::fromUtf8(kPathPrefix))) return nullptr;
  return placeAndLoad<Media>(path, settings, owner, index, false, this);
}

json MediaManager::getDeviceList() { return deviceList(*this); }

int MediaManager::getDeviceIndex(const std::wstring& name) { return deviceIndex(*this, name); }

const char* MediaManager::yuy2FragmentShader() {
  // Y0 U | Y1 V: luma in x, chroma in y.
  static const std::string text = medialooks::MediaManager::packed422FragmentShader('x', 'y');
  return text.c_str();
}

const char* MediaManager::rgbFragmentShader() {
  return R"(#version 330 core
uniform vec4 color = vec4(1.0, 1.0, 1.0, 1.0);
uniform float op = 1.0;
uniform vec4 bg_color = vec4(0.0, 0.0, 0.0, 0.0);
uniform sampler2D stex;
in vec2 uv;
out vec4 fragColor;
void main() {
  fragColor = texture(stex, uv) * color * op;
}
)";
}

nkx::glsl::Program* MediaManager::getProgram(std::uint32_t fcc) {
  // The key joins the format's text with its number, so two formats that share a text still get
  // separate programs.
  return cachedShader(mf::fourCCText(fcc) + "/" + std::to_string(fcc),
                      [fcc]() -> std::unique_ptr<nkx::glsl::Program> {
                        if (fcc == mf::eMFCC_YUY2) {
                          return buildShader(quadVertexShader(), yuy2FragmentShader());
                        }
                        // HDYC and UYVY share one program; any other format, RGB24 included, falls
                        // through to the plain texel program below.
                        if (fcc == mf::eMFCC_HDYC || fcc == mf::eMFCC_UYVY) {
                          return buildShader(quadVertexShader(),
                                             medialooks::MediaManager::hdycFragmentShader());
                        }
                        return buildShader(quadVertexShader(), rgbFragmentShader());
                      });
}

}  // namespace corvane::mh::medialooks_live
