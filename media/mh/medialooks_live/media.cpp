// A live feed's loading, its worker side (device start, capture, the 2 s
// refresh), the device's lines and formats, and its inspector section.

#include "media/mh/medialooks_live/media.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "foundation/widget/widget.h"
#include "media/mh/medialooks_live/media_manager.h"

namespace corvane::mh::medialooks_live {

namespace com = platform::com;
namespace mf = platform::mformats;
namespace jp = nkx::jpath;

namespace {

std::uint32_t hex(com::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// These three packed 4:2:2 codes are asked for as they are; any other code makes onCycle ask for
// RGB24.
bool isPacked422(std::uint32_t fcc) {
  return fcc == mf::eMFCC_YUY2 || fcc == mf::eMFCC_HDYC || fcc == mf::eMFCC_UYVY;
}

// Another interface of the device (one reference of its own); empty when
// it has none.
template <typename T>
com::ComPtr<T> query(mf::IMFDevice* device, const com::IID& iid) {
  com::ComPtr<T> out;
  if (device != nullptr) device->QueryInterface(iid, out.put());
  return out;
}

// from_chars parses a leading number and stops at the first other character, so "12px" gives 12.
// Text with no leading number gives 0.
int decimal(const std::string& text) {
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0;
}

}  // namespace

Media::Media(Obj* parent, std::string name, MediaManager* manager)
    : corvane::Media(parent, std::move(name)), manager_(manager) {
  // No thumbnail, sound, buffer or media information section.
  capabilities_ &= ~(kCapThumbnail | kCapAudio | kCapBuffers | kCapMediaInfo);
  // The first refresh in onCycle waits a full kRefreshInterval after construction.
  refreshTime_ = nkx::time::now();
}

Media::~Media() {
  // The worker captures from the device: it goes first.
  stopWorker();
  std::lock_guard guard(deviceLock_);
  device_.reset();
}

bool Media::onValueChange(const std::string& path, json& target, const json& value) {
  // The base stores the value first, so copySettings reads the new value and the worker sees it on
  // its next cycle.
  const bool ok = corvane::Media::onValueChange(path, target, value);
  copySettings();
  return ok;
}

bool Media::onCommand(const std::string&) { return true; }

// Always 2, the result a file media gives when its ring already holds the request. Here pictures
// reach the GL thread through buffers_, filled by onCycle.
int Media::decode(e_request&) { return 2; }

void Media::copySettings() {
  const json& v = values();
  e_settings s;
  s.lineName = nkx::str::fromUtf8(jp::getString(v, "line-name", ""));
  s.formatName = nkx::str::fromUtf8(jp::getString(v, "format-name", ""));
  s.sourceFile = jp::getString(v, "source-file", "");
  s.screenIndex = jp::getString(v, "screen-capture.capture.screen_index", "0");
  s.highlightMouse = jp::getBool(v, "screen-capture.capture.highlight_mouse", false);
  s.x = jp::getString(v, "screen-capture.capture.area.pos.x", "0");
  s.y = jp::getString(v, "screen-capture.capture.area.pos.y", "0");
  s.w = jp::getString(v, "screen-capture.capture.area.size.w", "0");
  s.h = jp::getString(v, "screen-capture.capture.area.size.h", "0");
  // The struct is built before the lock and swapped in under it, so settingsCopy never sees a
  // half-written set.
  std::lock_guard guard(settingsLock_);
  settings_ = std::move(s);
}

Media::e_settings Media::settingsCopy() const {
  std::lock_guard guard(settingsLock_);
  return settings_;
}

// The returned pointer holds its own reference, so the caller keeps the device even if close
// resets device_ meanwhile.
com::ComPtr<mf::IMFDevice> Media::heldDevice() const {
  std::lock_guard guard(deviceLock_);
  return device_;
}

bool Media::isScreenCapture() const {
  return settingsCopy().sourceFile.find("ScreenCapture") != std::string::npos;
}

bool Media::isNdi() const {
  return settingsCopy().sourceFile.find("NDI Receiver") != std::string::npos;
}

bool Media::MF_Load(const std::wstring& path, const json& settings) {
  const std::string utf8 = nkx::str::toUtf8(path);
  ScopeLog scope(this, "MF_Load({})", utf8);
  const std::wstring prefix = nkx::str::fromUtf8(MediaManager::kDevicePrefix);
  // Only paths starting with the device prefix are accepted; the rest of the path is the device
  // name looked up when the worker starts.
  if (!path.starts_with(prefix)) return error("Not compatible");
  deviceName_ = path.substr(prefix.size());

  const json& s = settings;
  // The still duration is 1 s without an engine and 10 s with one, unless the video config's
  // "still.duration" replaces it. A "duration" in settings overrides both.
  double stillDuration = 1.0;
  if (Engine* engine = findEngine()) {
    stillDuration = 10.0;
    if (Config* config = getConfig(engine)) {
      if (config::Video* video = config->getVideo()) {
        stillDuration = jp::getDouble(video->values(), "still.duration", stillDuration);
      }
    }
  }
  json& v = values();
  jp::set(v, "source-file", utf8);
  jp::set(v, "name", nkx::str::toUtf8(deviceName_));
  const double duration = jp::getDouble(s, "duration", stillDuration);
  jp::set(v, "duration", duration);
  jp::set(v, "time-offset", jp::getDouble(s, "time-offset", 0.0));
  jp::set(v, "crop.offset", 0);
  jp::set(v, "crop.duration", duration);
  jp::set(v, "video.width", 16);
  jp::set(v, "video.height", 9);
  jp::set(v, "video.fps", 30);
  jp::set(v, "video.tag", "");
  jp::set(v, "audio.channel-count", props_.audProps.nChannels);
  jp::set(v, "audio.sample-rate", props_.audProps.nSamplesPerSec);
  jp::set(v, "line-name", jp::getString(s, "line-name", ""));
  jp::set(v, "format-name", jp::getString(s, "format-name", ""));
  // The icon follows the same substrings that isScreenCapture and isNdi test.
  const char* icon = utf8.find("ScreenCapture") != std::string::npos  ? "screen-capture"
                     : utf8.find("NDI Receiver") != std::string::npos ? "ndi"
                                                                      : "live-feed";
  jp::set(v, "icon", icon);
  const std::string sc = "screen-capture.capture.";
  jp::set(v, sc + "screen_index", jp::getString(s, sc + "screen_index", "0"));
  jp::set(v, sc + "highlight_mouse", jp::getBool(s, sc + "highlight_mouse", false));
  // Each area coordinate is kept as text, defaulting to "0"; captureArea turns it into a number
  // later.
  for (const char* key : {"area.pos.x", "area.pos.y", "area.size.w", "area.size.h"}) {
    jp::set(v, sc + key, jp::getString(s, sc + key, "0"));
  }
  jp::set(v, "synch-mode", jp::getString(s, "synch-mode", "synch"));
  // The worker reads settings only through settings_, so the values just written must be copied
  // in.
  copySettings();
  return true;
}

bool Media::close() {
  // The rings are emptied before the device is closed.
  videoRing().clear();
  audioRing().clear();
  std::lock_guard guard(deviceLock_);
  if (device_) {
    device_->DeviceClose();
    device_.reset();
  }
  return true;
}

// ---- the worker ------------------------------------------------------------------

bool Media::onWorkerStart() {
  // Without a manager, the free deviceIndex lookup is used instead. A negative index stops the
  // start before COM or the device are touched.
  const int index = manager_ != nullptr ? manager_->getDeviceIndex(deviceName_)
                                        : deviceIndex(*this, deviceName_);
  if (index < 0) return error("Invalid device index");
  const com::HRESULT init = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  // A COM failure is only logged; creating the device is still tried.
  if (com::FAILED(init)) error("Can't initialize COM (err={:X})", hex(init));

  com::ComPtr<mf::IMFDevice> device;
  {
    // A device left from an earlier start is closed and dropped before a new instance is made.
    std::lock_guard guard(deviceLock_);
    if (device_) {
      device_->DeviceClose();
      device_.reset();
    }
  }
  const com::HRESULT hr = com::CoCreateInstance(mf::CLSID_MFLive, nullptr, com::CLSCTX_ALL,
                                                mf::IID_IMFDevice, device.put());
  if (com::FAILED(hr) || !device) {
    return error("Can't create MFLive instance (err={:08X})", hex(hr));
  }
  // The device's video input at the looked-up index is chosen before any line or format.
  if (com::FAILED(device->DeviceSet(mf::eMFDT_Video, index, L""))) {
    return error("Cannot select device");
  }
  const e_settings s = settingsCopy();
  // The names applied are recorded, so onCycle re-applies a line or format only when the settings
  // name changes.
  lineSelected_.store(selectLine(device.get(), s.lineName));
  currentLine_ = s.lineName;
  selectFormat(device.get(), s.formatName);
  currentFormat_ = s.formatName;
  // The device is published only once it is fully set up; until then heldDevice returns empty and
  // onCycle returns false.
  std::lock_guard guard(deviceLock_);
  device_ = device;
  return true;
}

void Media::refresh(mf::IMFDevice* device, const e_settings& s) {
  // The current line and format are applied again, and the last captured size is published through
  // atomics for other threads.
  lineSelected_.store(selectLine(device, currentLine_));
  selectFormat(device, currentFormat_);
  refreshedW_.store(capturedW_);
  refreshedH_.store(capturedH_);
  refreshed_.store(true);
  if (com::ComPtr<mf::IMFSource> source = query<mf::IMFSource>(device, mf::IID_IMFSource)) {
    mf::M_AV_PROPS p;
    // The source's properties replace props_ under propsLock_, and fcc_ gets their pixel code,
    // which the next onCycle asks for.
    if (com::SUCCEEDED(source->SourceAVPropsGet(&p))) {
      std::lock_guard guard(propsLock_);
      props_ = p;
      fcc_.store(p.vidProps.fccType);
    }
  }
  // Only screen-capture sources get the capture properties.
  if (s.sourceFile.find("ScreenCapture") == std::string::npos) return;
  com::ComPtr<mf::IMFProps> props =
      query<mf::IMFProps>(device, mf::IID_IMFProps);
  if (!props) return;
  props->PropsSet(L"capture.screen_index", nkx::str::fromUtf8(s.screenIndex).c_str());
  props->PropsSet(L"capture.highlight_mouse", s.highlightMouse ? L"show" : L"hide");
  props->PropsSet(L"capture.area", nkx::str::fromUtf8(captureArea(s.x, s.y, s.w, s.h)).c_str());
}

bool Media::onCycle() {
  // Each cycle works on its own reference to the device, so close can reset device_ while a cycle
  // runs.
  com::ComPtr<mf::IMFDevice> device = heldDevice();
  if (!device) return false;
  com::ComPtr<mf::IMFSource> source = device.as<mf::IMFSource>(mf::IID_IMFSource);
  if (!source) return false;

  mf::M_AV_PROPS wanted;
  {
    std::lock_guard guard(propsLock_);
    wanted = props_;
  }
  // fcc_ may differ from props_: refresh sets both, but onCycle stores whatever code it last asked
  // for.
  wanted.vidProps.fccType = fcc_.load();
  if (!isPacked422(wanted.vidProps.fccType)) {
    wanted = mf::M_AV_PROPS{};
    wanted.vidProps.fccType = mf::eMFCC_RGB24;
  }
  com::ComPtr<mf::IMFFrame> frame;
  // The call's result is not tested. A null frame is found only after the settings checks and the
  // refresh below, so those still run on cycles without a picture.
  source->SourceFrameConvertedGet(&wanted, -1, frame.putTyped(), L"");
  fcc_.store(wanted.vidProps.fccType);

  const e_settings s = settingsCopy();
  if (s.lineName != currentLine_) {
    lineSelected_.store(selectLine(device.get(), s.lineName));
    currentLine_ = s.lineName;
  }
  if (s.formatName != currentFormat_) {
    selectFormat(device.get(), s.formatName);
    currentFormat_ = s.formatName;
  }
  const double now = nkx::time::now();
  // refreshInterval_ records the actual gap between refreshes, which may exceed kRefreshInterval.
  if (now - refreshTime_ >= kRefreshInterval) {
    refreshInterval_ = now - refreshTime_;
    refreshTime_ = now;
    refresh(device.get(), s);
  }

  if (!frame) return false;
  mf::MF_VID_PTR video;
  if (com::FAILED(frame->MFVideoGetBytesEx(&video)) || video.lpVideoPlanes[0] == nullptr) {
    return false;
  }
  // The size recorded comes from the requested properties, not from the frame.
  capturedW_ = std::abs(wanted.vidProps.nWidth);
  capturedH_ = std::abs(wanted.vidProps.nHeight);
  // Bytes copied equal row length times row count. For example, a 1920-wide 4:2:2 plane has
  // 3840-byte rows, so 1080 rows give 4,147,200 bytes.
  const std::size_t n = static_cast<std::size_t>(std::abs(video.cbVideoRowBytes[0])) *
                        static_cast<std::size_t>(std::abs(video.szVideoPlanes[0]));
  int entry = 0;
  {
    // Never the newest entry, nor the one the GL thread uploads.
    std::lock_guard guard(bufferLock_);
    // The entry follows writeCounter_, but any entry that is newest_ or uploading_ is skipped,
    // stepping modulo 3. For example, a counter of 4 over three entries gives entry 1; with
    // newest_ 1 and uploading_ 2, the step goes to 2, then to 0.
    entry = static_cast<int>(writeCounter_ % buffers_.size());
    while (entry == newest_ || entry == uploading_) entry = (entry + 1) % 3;
    ++writeCounter_;
  }
  e_buffer& b = buffers_[static_cast<std::size_t>(entry)];
  // The buffer grows to three times the need, so small size changes do not reallocate it on every
  // frame.
  if (b.data.size() < n) b.data.resize(3 * n);
  b.width = capturedW_;
  b.height = capturedH_;
  b.fcc = wanted.vidProps.fccType;
  b.bytes = n;
  // The lock covers only choosing and publishing the entry; the copy runs outside it.
  std::memcpy(b.data.data(), video.lpVideoPlanes[0], n);
  {
    std::lock_guard guard(bufferLock_);
    // Once newest_ and newestSeq_ change, the entry becomes the newest picture.
    newest_ = entry;
    ++newestSeq_;
  }
  captures_.fetch_add(1);
  return true;
}

// ---- lines and formats -----------------------------------------------------------

std::string Media::formatLabel(const std::string& name) {
  std::vector<std::string> w;
  const std::size_t n = nkx::str::split(name, w, ' ');
  // With fewer than three words the label is empty. Otherwise it joins the second-last word with
  // the third-last: "a b c d" gives "cb".
  if (n < 3) return "";
  return w[n - 2] + w[n - 3];
}

std::vector<Media::e_line> Media::lineList(mf::IMFDevice* device) {
  std::vector<e_line> out;
  if (device == nullptr) return out;
  com::ComPtr<mf::IMFProps> props =
      query<mf::IMFProps>(device, mf::IID_IMFProps);
  int count = 0;
  if (!props || com::FAILED(props->PropsOptionGetCount(L"line-in", &count))) return out;
  for (int i = 0; i < count; ++i) {
    com::Bstr value;
    com::Bstr help;
    // Options the kit fails to read are skipped, so each entry's index is the kit index, not its
    // position in the list.
    if (com::SUCCEEDED(props->PropsOptionGetByIndex(L"line-in", i, value.put(), help.put()))) {
      out.push_back({i, nkx::str::toUtf8(help.str())});
    }
  }
  return out;
}

bool Media::selectLine(mf::IMFDevice* device, const std::wstring& name) {
  if (device == nullptr) return false;
  com::ComPtr<mf::IMFProps> props =
      query<mf::IMFProps>(device, mf::IID_IMFProps);
  int count = 0;
  if (!props || com::FAILED(props->PropsOptionGetCount(L"line-in", &count))) return false;
  for (int i = 0; i < count; ++i) {
    com::Bstr value;
    com::Bstr help;
    if (com::FAILED(props->PropsOptionGetByIndex(L"line-in", i, value.put(), help.put()))) continue;
    // A line is matched by its help text, the same text getExtraLayout offers. No match, or a
    // failed set, gives false in lineSelected_.
    if (help.str() == name) return com::SUCCEEDED(props->PropsOptionSetByIndex(L"line-in", i));
  }
  return false;
}

namespace {

// Every input format of 10 fps or more, grouped by pixel format in order of
// first appearance, in index order within a group.
struct e_group {
  std::uint32_t fcc = 0;
  std::vector<Media::e_format> items;
};

std::vector<e_group> formatGroups(mf::IMFDevice* device) {
  std::vector<e_group> groups;
  if (device == nullptr) return groups;
  com::ComPtr<mf::IMFFormat> format =
      query<mf::IMFFormat>(device, mf::IID_IMFFormat);
  int count = 0;
  if (!format || com::FAILED(format->FormatVideoGetCount(mf::eMFT_Input, &count))) return groups;
  for (int i = 0; i < count; ++i) {
    Media::e_format f;
    com::Bstr name;
    if (com::FAILED(format->FormatVideoGetByIndex(mf::eMFT_Input, i, &f.props, name.put()))) {
      continue;
    }
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&f](const e_group& g) { return g.fcc == f.props.fccType; });
    // A group is opened on a code's first appearance, before the rate test, so a code whose
    // formats are all too slow still places an empty group.
    if (group == groups.end()) group = groups.insert(groups.end(), e_group{f.props.fccType, {}});
    // This form also drops formats whose rate is NaN.
    if (!(f.props.dblRate >= 10.0)) continue;
    f.index = i;
    f.name = nkx::str::toUtf8(name.str());
    f.label = Media::formatLabel(f.name);
    group->items.push_back(std::move(f));
  }
  return groups;
}

}  // namespace

std::vector<Media::e_format> Media::formatList(mf::IMFDevice* device) {
  std::vector<e_format> out;
  for (e_group& g : formatGroups(device)) {
    std::vector<e_format>& group = g.items;
    // Larger picture area comes first, for example 1920x1080 (2,073,600) before 1280x720
    // (921,600). The stable sort keeps index order among equal areas.
    std::stable_sort(group.begin(), group.end(), [](const e_format& a, const e_format& b) {
      return static_cast<long long>(a.props.nWidth) * a.props.nHeight >
             static_cast<long long>(b.props.nWidth) * b.props.nHeight;
    });
    // A group of one is listed too: its label is selectable.
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

bool Media::selectFormat(mf::IMFDevice* device, const std::wstring& name) {
  // An empty name changes nothing and returns false.
  if (device == nullptr || name.empty()) return false;
  const std::string label = nkx::str::toUtf8(name);
  com::ComPtr<mf::IMFFormat> format =
      query<mf::IMFFormat>(device, mf::IID_IMFFormat);
  if (!format) return false;
  for (const e_group& group : formatGroups(device)) {
    for (const e_format& f : group.items) {
      // Groups are searched unsorted, in index order, so of two formats with the same label the
      // lower index in the earlier group is set.
      if (f.label == label) return com::SUCCEEDED(format->FormatVideoSet(mf::eMFT_Input, &f.props));
    }
  }
  return false;
}

std::string Media::captureArea(const std::string& x, const std::string& y, const std::string& w,
                               const std::string& h) {
  const int px = decimal(x);
  const int py = decimal(y);
  // Width and height become the far corner: x 10, y 20, w 300, h 200 gives "10,20,310,220".
  return fmt::format("{},{},{},{}", px, py, px + decimal(w), py + decimal(h));
}

// ---- inspector -------------------------------------------------------------------

void Media::getExtraLayout(json&, json& sections) {
  // The lists come from the device the worker holds; before it starts, both select lists are
  // empty.
  com::ComPtr<mf::IMFDevice> device = heldDevice();
  json line = widget::fromText(R"({"type": "select", "path": "line-name", "label": "Line", "options": []})");
  // Each option's value is the help text, which selectLine matches.
  for (const e_line& l : lineList(device.get())) widget::addOption(line, l.help, l.help);
  json format = widget::fromText(
      R"({"type": "select", "path": "format-name", "label": "Format", "options": []})");
  // The value is the label, which selectFormat matches; duplicate labels become duplicate options.
  for (const e_format& f : formatList(device.get())) widget::addOption(format, f.label, f.label);
  json section = widget::fromText(R"({"type": "section", "label": "Live", "items": []})");
  widget::appendItem(section, std::move(line));
  widget::appendItem(section, std::move(format));
  // The screen-capture fields are shown only when the source file names a screen capture.
  if (isScreenCapture()) {
    widget::appendItem(section, widget::fromText(R"({"type": "edit",
        "path": "screen-capture.capture.screen_index", "label": "Screen Index"})"));
    widget::appendItem(section, widget::fromText(R"({"type": "switch",
        "path": "screen-capture.capture.highlight_mouse", "label": "Highlight Mouse"})"));
    widget::appendItem(section, widget::fromText(R"({"type": "input-pair",
        "paths": ["screen-capture.capture.area.pos.x", "screen-capture.capture.area.pos.y"],
        "label": "Pos", "params": {"disabled": false, "separator": ","}})"));
    widget::appendItem(section, widget::fromText(R"({"type": "input-pair",
        "paths": ["screen-capture.capture.area.size.w", "screen-capture.capture.area.size.h"],
        "label": "Size", "params": {"disabled": false, "separator": "x"}})"));
  }
  widget::appendItem(sections, std::move(section));
}

}  // namespace corvane::mh::medialooks_live
