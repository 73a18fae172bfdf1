#pragma GCC diagnostic error "-Wdeprecated-declarations"

#include "platform/mformats/live_device.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/display/monitors.h"
#include "platform/ffmpeg/av_owners.h"
#include "platform/mformats/kit_frame.h"
#include "platform/mformats/video_convert.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/dict.h>
}

namespace corvane::platform::mformats {

namespace {

using Clock = std::chrono::steady_clock;
using ffmpeg::CodecContextPtr;
using ffmpeg::FormatContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;

constexpr int kNone = 0;
constexpr int kPattern = 1;
constexpr int kScreen = 2;
// Packets one capture reads at most before it gives up on a picture.
constexpr int kMaxReads = 64;
// The longest a capture waits for a frame that is due (maxWait -1).
constexpr auto kLongestWait = std::chrono::milliseconds(500);

// Devices selected by any live object, for the busy flag.
std::array<std::atomic<int>, 8> g_inUse{};

void registerDevices() {
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

LiveDevice::e_format format(std::uint32_t fcc, const char* code, int w, int h, double rate,
                            const char* kind) {
  LiveDevice::e_format f;
  f.props = {fcc, w, h, rate, 0};
  // Four words: the label the handlers show is the third and the second
  // ("1280x720@30fps").
  f.name = com::fromUtf8(std::string(code) + " @" + std::to_string(static_cast<int>(rate)) +
                         "fps " + std::to_string(w) + "x" + std::to_string(h) + " " + kind);
  return f;
}

LiveDevice::e_device testPattern() {
  LiveDevice::e_device d;
  d.name = L"Test Pattern";
  d.kind = kPattern;
  d.lines = {L"testsrc2", L"smptehdbars", L"color=c=red", L"color=c=green", L"color=c=blue",
             L"color=c=orange", L"color=c=white"};
  // The first one is where a device starts.
  d.formats = {
      format(eMFCC_RGB24, "RGB24", 320, 180, 30, "progressive"),
      format(eMFCC_RGB24, "RGB24", 1366, 768, 30, "progressive"),
      format(eMFCC_HDYC, "HDYC", 640, 360, 30, "progressive"),
      format(eMFCC_HDYC, "HDYC", 1280, 720, 25, "progressive"),
      format(eMFCC_HDYC, "HDYC", 320, 180, 5, "progressive"),  // too slow to be offered
      format(eMFCC_YUY2, "YUY2", 960, 540, 30, "progressive"),
      format(eMFCC_YUY2, "YUY2", 480, 270, 30, "progressive"),
  };
  return d;
}

std::optional<LiveDevice::e_device> screenCapture() {
  std::string error;
  const auto monitors = display::x11Monitors("", error);
  if (!monitors || monitors->empty()) return std::nullopt;
  const display::Monitor& m = monitors->front();
  LiveDevice::e_device d;
  d.name = L"X11 ScreenCapture";
  d.kind = kScreen;
  d.formats = {
      format(eMFCC_RGB24, "RGB24", m.w, m.h, 30, "screen"),
      format(eMFCC_RGB24, "RGB24", m.w, m.h, 15, "screen"),
      format(eMFCC_HDYC, "HDYC", m.w, m.h, 30, "screen"),
      format(eMFCC_HDYC, "HDYC", m.w, m.h, 15, "screen"),
  };
  return d;
}

int toInt(const std::string& text) {
  int v = 0;
  const char* first = text.data();
  while (first < text.data() + text.size() && *first == ' ') ++first;
  const auto r = std::from_chars(first, text.data() + text.size(), v);
  return r.ec == std::errc() ? v : 0;
}

// "x0,y0,x1,y1": four numbers, anything else counts as 0.
std::array<int, 4> parseArea(const std::wstring& area) {
  std::array<int, 4> out{};
  const std::string text = com::toUtf8(area.c_str());
  std::size_t at = 0;
  for (int i = 0; i < 4 && at <= text.size(); ++i) {
    const std::size_t comma = text.find(',', at);
    out[static_cast<std::size_t>(i)] = toInt(text.substr(at, comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

bool isLines(const wchar_t* name) { return name != nullptr && std::wstring(name) == L"line-in"; }

}  // namespace

// ---- the opened source -------------------------------------------------------

struct LiveDevice::e_capture {
  FormatContextPtr format;
  CodecContextPtr codec;
  PacketPtr packet;
  FramePtr picture;
  VideoConverter converter;
  int stream = -1;
  double rate = 30.0;
  Clock::time_point started;
  std::int64_t delivered = 0;  // frames handed out since started

  // 0, or a libav failure code.
  int open(const AVInputFormat* input, const std::string& url, AVDictionary** options) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return AVERROR(ENOMEM);
    const int opened = avformat_open_input(&raw, url.c_str(), input, options);
    if (opened != 0) return opened;
    format.reset(raw);
    if (int r = avformat_find_stream_info(raw, nullptr); r < 0) return r;
    stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return stream;
    const AVCodecParameters* par = raw->streams[stream]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) return AVERROR_DECODER_NOT_FOUND;
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec) return AVERROR(ENOMEM);
    if (int r = avcodec_parameters_to_context(codec.get(), par); r < 0) return r;
    if (int r = avcodec_open2(codec.get(), decoder, nullptr); r < 0) return r;
    packet.reset(av_packet_alloc());
    picture.reset(av_frame_alloc());
    if (!packet || !picture) return AVERROR(ENOMEM);
    started = Clock::now();
    return 0;
  }

  // The next picture into `picture`: 0 or a libav failure code.
  int next() {
    for (int i = 0; i < kMaxReads; ++i) {
      int r = avcodec_receive_frame(codec.get(), picture.get());
      if (r == 0 || r != AVERROR(EAGAIN)) return r;
      r = av_read_frame(format.get(), packet.get());
      if (r < 0) return r;
      if (packet->stream_index == stream) avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
    }
    return AVERROR(EAGAIN);
  }
};

// ---- the device ------------------------------------------------------------------

std::vector<LiveDevice::e_device> LiveDevice::listDevices() {
  std::vector<e_device> out;
  e_device none;
  none.name = L"<None>";
  out.push_back(std::move(none));
  out.push_back(testPattern());
  if (auto screen = screenCapture()) out.push_back(std::move(*screen));
  return out;
}

LiveDevice::LiveDevice() : devices_(listDevices()) {}

LiveDevice::~LiveDevice() { DeviceClose(); }

HRESULT LiveDevice::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == IID_IMFDevice) {
    *out = static_cast<IMFDevice*>(this);
  } else if (iid == IID_IMFProps) {
    *out = static_cast<IMFProps*>(this);
  } else if (iid == IID_IMFFormat) {
    *out = static_cast<IMFFormat*>(this);
  } else if (iid == IID_IMFSource) {
    *out = static_cast<IMFSource*>(this);
  } else {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  AddRef();
  return com::S_OK;
}

com::ULONG LiveDevice::Release() {
  const com::ULONG left = refs_.release();
  if (left == 0) delete this;
  return left;
}

HRESULT LiveDevice::DeviceGetCount(eMFDeviceType type, int* count) {
  if (count == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  *count = type == eMFDT_Video ? static_cast<int>(devices_.size()) : 0;
  return com::S_OK;
}

HRESULT LiveDevice::DeviceGetByIndex(eMFDeviceType type, int index, BSTR* name, BOOL* busy) {
  if (name == nullptr) return com::E_POINTER;
  *name = nullptr;
  std::lock_guard guard(lock_);
  if (type != eMFDT_Video || index < 0 || index >= static_cast<int>(devices_.size())) {
    return com::E_INVALIDARG;
  }
  *name = com::SysAllocString(devices_[static_cast<std::size_t>(index)].name.c_str());
  if (busy != nullptr) {
    const auto i = static_cast<std::size_t>(index);
    const int mine = selected_ == index ? 1 : 0;
    *busy = i < g_inUse.size() && g_inUse[i].load() - mine > 0 ? 1 : 0;
  }
  return com::S_OK;
}

HRESULT LiveDevice::DeviceSet(eMFDeviceType type, int index, const wchar_t*) {
  std::lock_guard guard(lock_);
  if (type != eMFDT_Video || index < 0 || index >= static_cast<int>(devices_.size()) ||
      devices_[static_cast<std::size_t>(index)].kind == kNone) {
    com::setErrorInfo("No video device " + std::to_string(index));
    return com::E_INVALIDARG;
  }
  if (selected_ >= 0 && static_cast<std::size_t>(selected_) < g_inUse.size()) {
    g_inUse[static_cast<std::size_t>(selected_)].fetch_sub(1);
  }
  selected_ = index;
  if (static_cast<std::size_t>(index) < g_inUse.size()) {
    g_inUse[static_cast<std::size_t>(index)].fetch_add(1);
  }
  line_ = 0;
  format_ = 0;
  reopen_ = true;
  capture_.reset();
  return com::S_OK;
}

HRESULT LiveDevice::DeviceClose() {
  std::lock_guard guard(lock_);
  if (selected_ >= 0 && static_cast<std::size_t>(selected_) < g_inUse.size()) {
    g_inUse[static_cast<std::size_t>(selected_)].fetch_sub(1);
  }
  selected_ = -1;
  capture_.reset();
  return com::S_OK;
}

// ---- props ---------------------------------------------------------------------

HRESULT LiveDevice::PropsSet(const wchar_t* name, const wchar_t* value) {
  if (name == nullptr || value == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  const std::wstring key = name;
  std::wstring* slot = nullptr;
  if (key == L"capture.screen_index") slot = &screenIndex_;
  if (key == L"capture.highlight_mouse") slot = &highlightMouse_;
  if (key == L"capture.area") slot = &area_;
  if (slot == nullptr) return com::E_INVALIDARG;
  if (*slot != value) {
    *slot = value;
    // Only the screen capture is opened with these.
    if (selected_ >= 0 && devices_[static_cast<std::size_t>(selected_)].kind == kScreen) {
      reopen_ = true;
    }
  }
  return com::S_OK;
}

HRESULT LiveDevice::PropsGet(const wchar_t* name, BSTR* value) {
  if (name == nullptr || value == nullptr) return com::E_POINTER;
  *value = nullptr;
  std::lock_guard guard(lock_);
  const std::wstring key = name;
  if (key == L"capture.screen_index") *value = com::SysAllocString(screenIndex_.c_str());
  else if (key == L"capture.highlight_mouse") *value = com::SysAllocString(highlightMouse_.c_str());
  else if (key == L"capture.area") *value = com::SysAllocString(area_.c_str());
  else return com::E_INVALIDARG;
  return com::S_OK;
}

HRESULT LiveDevice::PropsOptionGetCount(const wchar_t* name, int* count) {
  if (count == nullptr) return com::E_POINTER;
  *count = 0;
  std::lock_guard guard(lock_);
  if (!isLines(name)) return com::E_INVALIDARG;
  if (selected_ < 0) return com::E_UNEXPECTED;
  *count = static_cast<int>(devices_[static_cast<std::size_t>(selected_)].lines.size());
  return com::S_OK;
}

HRESULT LiveDevice::PropsOptionGetByIndex(const wchar_t* name, int index, BSTR* value,
                                          BSTR* help) {
  if (value != nullptr) *value = nullptr;
  if (help != nullptr) *help = nullptr;
  std::lock_guard guard(lock_);
  if (!isLines(name)) return com::E_INVALIDARG;
  if (selected_ < 0) return com::E_UNEXPECTED;
  const auto& lines = devices_[static_cast<std::size_t>(selected_)].lines;
  if (index < 0 || index >= static_cast<int>(lines.size())) return com::E_INVALIDARG;
  if (value != nullptr) *value = com::SysAllocString(std::to_wstring(index).c_str());
  if (help != nullptr) *help = com::SysAllocString(lines[static_cast<std::size_t>(index)].c_str());
  return com::S_OK;
}

HRESULT LiveDevice::PropsOptionSetByIndex(const wchar_t* name, int index) {
  std::lock_guard guard(lock_);
  if (!isLines(name)) return com::E_INVALIDARG;
  if (selected_ < 0) return com::E_UNEXPECTED;
  const auto& lines = devices_[static_cast<std::size_t>(selected_)].lines;
  if (index < 0 || index >= static_cast<int>(lines.size())) return com::E_INVALIDARG;
  if (line_ != index) {
    line_ = index;
    reopen_ = true;
  }
  return com::S_OK;
}

// ---- formats ---------------------------------------------------------------------

HRESULT LiveDevice::FormatVideoGetCount(eMFormatType type, int* count) {
  if (count == nullptr) return com::E_POINTER;
  *count = 0;
  std::lock_guard guard(lock_);
  if (selected_ < 0) return com::E_UNEXPECTED;
  if (type == eMFT_Input) {
    *count = static_cast<int>(devices_[static_cast<std::size_t>(selected_)].formats.size());
  }
  return com::S_OK;
}

HRESULT LiveDevice::FormatVideoGetByIndex(eMFormatType type, int index, M_VID_PROPS* props,
                                          BSTR* name) {
  if (name != nullptr) *name = nullptr;
  std::lock_guard guard(lock_);
  if (selected_ < 0) return com::E_UNEXPECTED;
  const auto& formats = devices_[static_cast<std::size_t>(selected_)].formats;
  if (type != eMFT_Input || index < 0 || index >= static_cast<int>(formats.size())) {
    return com::E_INVALIDARG;
  }
  const e_format& f = formats[static_cast<std::size_t>(index)];
  if (props != nullptr) *props = f.props;
  if (name != nullptr) *name = com::SysAllocString(f.name.c_str());
  return com::S_OK;
}

HRESULT LiveDevice::FormatVideoSet(eMFormatType type, const M_VID_PROPS* props) {
  if (props == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  if (selected_ < 0) return com::E_UNEXPECTED;
  if (type != eMFT_Input) return com::E_INVALIDARG;
  const auto& formats = devices_[static_cast<std::size_t>(selected_)].formats;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const M_VID_PROPS& f = formats[i].props;
    if (f.fccType == props->fccType && f.nWidth == props->nWidth &&
        f.nHeight == props->nHeight && f.dblRate == props->dblRate) {
      if (format_ != static_cast<int>(i)) {
        format_ = static_cast<int>(i);
        reopen_ = true;
      }
      return com::S_OK;
    }
  }
  return com::E_INVALIDARG;
}

// ---- capture ---------------------------------------------------------------------

void LiveDevice::captureSize(int& w, int& h) const {
  const e_device& d = devices_[static_cast<std::size_t>(selected_)];
  const M_VID_PROPS& f = d.formats[static_cast<std::size_t>(format_)].props;
  w = f.nWidth;
  h = f.nHeight;
  if (d.kind == kScreen) {
    const std::array<int, 4> a = parseArea(area_);
    if (a[2] > a[0] && a[3] > a[1]) {
      w = std::min(a[2] - a[0], f.nWidth - std::max(a[0], 0));
      h = std::min(a[3] - a[1], f.nHeight - std::max(a[1], 0));
    }
    // 4:2:2 pairs pixels.
    if (f.fccType != eMFCC_RGB24) w &= ~1;
    w = std::max(w, 2);
    h = std::max(h, 2);
  }
}

HRESULT LiveDevice::SourceAVPropsGet(M_AV_PROPS* props) {
  if (props == nullptr) return com::E_POINTER;
  std::lock_guard guard(lock_);
  if (selected_ < 0) return com::E_UNEXPECTED;
  *props = M_AV_PROPS{};
  props->vidProps =
      devices_[static_cast<std::size_t>(selected_)].formats[static_cast<std::size_t>(format_)].props;
  captureSize(props->vidProps.nWidth, props->vidProps.nHeight);
  return com::S_OK;
}

HRESULT LiveDevice::SourceFrameConvertedGetByTime(const M_AV_PROPS* props, double, int maxWait,
                                                  IMFFrame** frame, const wchar_t* hints) {
  M_AV_PROPS want = props != nullptr ? *props : M_AV_PROPS{};
  return SourceFrameConvertedGet(&want, maxWait, frame, hints);
}

HRESULT LiveDevice::SourceFrameConvertedGet(M_AV_PROPS* props, int maxWait, IMFFrame** frame,
                                            const wchar_t*) {
  if (frame == nullptr) return com::E_POINTER;
  *frame = nullptr;
  Clock::time_point due;
  com::ComPtr<KitFrame> made;
  {
    std::lock_guard guard(lock_);
    if (selected_ < 0) return com::E_UNEXPECTED;
    const e_device& d = devices_[static_cast<std::size_t>(selected_)];
    const M_VID_PROPS& f = d.formats[static_cast<std::size_t>(format_)].props;
    int w = 0;
    int h = 0;
    captureSize(w, h);
    if (reopen_ || !capture_) {
      registerDevices();
      reopen_ = false;
      ++opens_;
      auto c = std::make_unique<e_capture>();
      c->rate = f.dblRate;
      AVDictionary* options = nullptr;
      std::string url;
      const AVInputFormat* input = nullptr;
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      const std::string rate = std::to_string(static_cast<int>(f.dblRate));
      if (d.kind == kPattern) {
        input = av_find_input_format("lavfi");
        const std::string source = com::toUtf8(d.lines[static_cast<std::size_t>(line_)].c_str());
        // A 24-bit format is drawn by the source itself: the colours stay
        // exact, with no YUV matrix in between.
        url = source + (source.find('=') == std::string::npos ? "=" : ":") + "size=" + size +
              ":rate=" + rate + (f.fccType == eMFCC_RGB24 ? ",format=bgr24" : "");
      } else {
        input = av_find_input_format("x11grab");
        std::string error;
        const auto monitors = display::x11Monitors("", error);
        int mx = 0;
        int my = 0;
        if (monitors && !monitors->empty()) {
          const std::size_t i = static_cast<std::size_t>(
              std::clamp(toInt(com::toUtf8(screenIndex_.c_str())), 0,
                         static_cast<int>(monitors->size()) - 1));
          mx = (*monitors)[i].x;
          my = (*monitors)[i].y;
        }
        const std::array<int, 4> a = parseArea(area_);
        const bool part = a[2] > a[0] && a[3] > a[1];
        const char* display = std::getenv("DISPLAY");
        url = std::string(display != nullptr ? display : ":0") + "+" +
              std::to_string(mx + (part ? std::max(a[0], 0) : 0)) + "," +
              std::to_string(my + (part ? std::max(a[1], 0) : 0));
        av_dict_set(&options, "video_size", size.c_str(), 0);
        av_dict_set(&options, "framerate", rate.c_str(), 0);
        av_dict_set(&options, "draw_mouse", highlightMouse_ == L"show" ? "1" : "0", 0);
      }
      const int r = input == nullptr ? AVERROR_DEMUXER_NOT_FOUND : c->open(input, url, &options);
      av_dict_free(&options);
      if (r != 0) {
        capture_.reset();
        com::setErrorInfo("avformat_open_input(" + url + ")", r);
        return com::E_FAIL;
      }
      capture_ = std::move(c);
    }
    e_capture& c = *capture_;
    const int r = c.next();
    if (r != 0) {
      // A source that ended or broke is opened again on the next call.
      reopen_ = true;
      com::setErrorInfo("av_read_frame", r);
      return com::S_FALSE;
    }
    std::uint32_t fcc = props != nullptr ? props->vidProps.fccType : eMFCC_Default;
    if (pixelFormatOf(fcc) == AV_PIX_FMT_NONE) fcc = f.fccType;
    made = com::ComPtr<KitFrame>(new KitFrame);
    if (!c.converter.convert(*c.picture, fcc, w, h, c.rate, *made.get())) return com::E_FAIL;
    av_frame_unref(c.picture.get());
    const std::chrono::nanoseconds step(static_cast<std::int64_t>(1e9 / std::max(c.rate, 1.0)));
    due = c.started + step * c.delivered;
    const Clock::time_point now = Clock::now();
    // More than a frame late (a slow caller): the pace starts again from now.
    if (now > due + step) {
      c.started = now;
      c.delivered = 0;
      due = now;
    }
    ++c.delivered;
    const auto t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(due - c.started).count();
    made->time = {t0 / 100, (t0 + step.count()) / 100};
  }
  // Paced outside the lock: the inspector is not held up by the wait.
  const Clock::time_point now = Clock::now();
  if (due > now) {
    const auto wait = maxWait < 0 ? kLongestWait : std::chrono::milliseconds(maxWait);
    if (due - now > wait) return com::S_FALSE;
    std::this_thread::sleep_until(due);
  }
  if (props != nullptr) *props = made->props;
  *frame = made.detach();
  return com::S_OK;
}

int LiveDevice::openCount() const {
  std::lock_guard guard(lock_);
  return opens_;
}

HRESULT createLiveDevice(const IID& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  com::ComPtr<LiveDevice> device(new LiveDevice);
  return device->QueryInterface(iid, out);
}

}  // namespace corvane::platform::mformats
