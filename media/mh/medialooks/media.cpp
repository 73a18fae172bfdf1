/*
 * Plays a media file through a COM reader. MF_Load initialises COM, creates the reader, opens the
 * file with decoder options, reads its AV properties and duration, and writes them into the
 * media's value tree. Video ring frames may hold a kit frame in sourceObject. close and the
 * destructor both hand those back through releaseKitFrames before anything else is torn down.
 */
#include "media/mh/medialooks/media.h"

#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/mh/medialooks/media_manager.h"
#include "media/mm/ffmpeg/error_text.h"

namespace corvane::mh::medialooks {

namespace com = platform::com;
namespace mf = platform::mformats;
namespace jp = nkx::jpath;
using nkx::mm::Frame;

namespace {

// The HRESULT bits are taken as unsigned, so a failure code formats as plain hex without a minus
// sign.
std::uint32_t hex(com::HRESULT hr) { return static_cast<std::uint32_t>(hr); }

bool isPacked422(std::uint32_t fcc) {
  return fcc == mf::eMFCC_YUY2 || fcc == mf::eMFCC_HDYC || fcc == mf::eMFCC_UYVY;
}

// Hands back the kit frames the video ring still holds.
void releaseKitFrames(nkx::mm::FrameQueue& ring) {
  ring.forEach([](Frame& f) {
    // The pointer is cleared after Release. A later call, for example from the destructor after
    // close, then skips the frame instead of releasing it twice.
    if (auto* kit = static_cast<mf::IMFFrame*>(f.sourceObject)) kit->Release();
    f.sourceObject = nullptr;
  });
}

}  // namespace

Media::Media(Obj* parent, std::string name, MediaManager* manager)
    : corvane::Media(parent, std::move(name)), manager_(manager) {}

Media::~Media() {
  // The worker calls decode: it must be gone before the reader is.
  stopWorker();
  // This runs after stopWorker, so the worker can no longer touch the ring while its kit frames
  // are released.
  releaseKitFrames(videoRing());
}

bool Media::onValueChange(const std::string& path, json& target, const json& value) {
  return corvane::Media::onValueChange(path, target, value);
}

// The text is always logged. Pending COM error info is logged after it, with the libav error text
// appended when a libav code is set; with no info the result is false.
bool Media::kitFailed(const std::string& text) {
  error("{}", text);
  const com::e_error_info info = com::takeErrorInfo();
  if (info.empty()) return false;
  if (info.libavCode != 0) {
    return error("{} ({})", info.text, nkx::mm::ffmpeg::errorText(info.libavCode));
  }
  return error("{}", info.text);
}

bool Media::MF_Load(const std::wstring& path, const json& settings) {
  const std::string utf8 = nkx::str::toUtf8(path);
  ScopeLog scope(this, "MF_Load({})", utf8);
  const json s = settings;

  // A failed COM initialisation is only logged; loading goes on to create the reader.
  const com::HRESULT init = com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED);
  if (com::FAILED(init)) error("Can't initialize COM (err={:X})", hex(init));

  com::HRESULT hr = com::CoCreateInstance(mf::CLSID_MFReader, nullptr, com::CLSCTX_ALL,
                                          mf::IID_IMFReader, reader_.put());
  if (com::FAILED(hr) || !reader_) {
    return kitFailed(fmt::format("Can't create MFReader instance (err={:08X})", hex(hr)));
  }
  // No hardware decoder here: without it only the planar conversion is asked for.
  const wchar_t* options = jp::getBool(s, "video-no-accel", false)
                               ? L"decoder.convert_planar=true"
                               : L"decoder.nvidia=true; decoder.convert_planar=true";
  hr = reader_->ReaderOpen(path.c_str(), options);
  if (com::FAILED(hr)) return kitFailed(fmt::format("Cannot open file ({}) / (err={:X})", utf8, hex(hr)));
  hr = reader_->SourceAVPropsGet(&props_);
  if (com::FAILED(hr)) return kitFailed(fmt::format("Cannot get AV props (err={:X})", hex(hr)));
  // All three packed 4:2:2 types are rewritten to HDYC and drawn with the "eMFCC_HDYC" shader.
  // Every other type uses "eMFCC_RGB32".
  if (isPacked422(props_.vidProps.fccType)) {
    props_.vidProps.fccType = mf::eMFCC_HDYC;
    shaderName_ = "eMFCC_HDYC";
  } else {
    shaderName_ = "eMFCC_RGB32";
  }
  double duration = 0.0;
  if (com::FAILED(reader_->ReaderDurationGet(&duration))) return kitFailed("Cannot get duration");

  json& v = values();
  jp::set(v, "source.duration", duration);
  jp::set(v, "source-file", utf8);
  std::vector<std::wstring> parts;
  nkx::str::splitPath(path, parts);
  jp::set(v, "name", parts.empty() ? utf8 : nkx::str::toUtf8(parts.back()));
  // The settings may override these values; "duration" and "crop.duration" default to the source
  // duration.
  jp::set(v, "duration", jp::getDouble(s, "duration", duration));
  jp::set(v, "time-offset", jp::getDouble(s, "time-offset", 0.0));
  jp::set(v, "crop.offset", jp::getDouble(s, "crop.offset", 0.0));
  jp::set(v, "crop.duration", jp::getDouble(s, "crop.duration", duration));
  jp::set(v, "video.width", props_.vidProps.nWidth);
  jp::set(v, "video.height", props_.vidProps.nHeight);
  jp::set(v, "video.fps", props_.vidProps.dblRate);
  jp::set(v, "video.tag", "");
  jp::set(v, "audio.channel-count", props_.audProps.nChannels);
  jp::set(v, "audio.sample-rate", props_.audProps.nSamplesPerSec);
  jp::set(v, "synch-mode", jp::getString(s, "synch-mode", "synch"));
  jp::set(v, "thumbnail", "cmd?req=thumbnail&path=" + utf8);
  if (Engine* engine = findEngine()) jp::set(v, "media-info", engine->getMediaInfoText(path));
  lastFrameEnd_ = 0.0;
  deadEnd_ = false;
  return true;
}

bool Media::close() {
  // Kit frames are handed back before the rings are cleared, while the frames still hold their
  // pointers.
  releaseKitFrames(videoRing());
  videoRing().clear();
  audioRing().clear();
  if (reader_) {
    // The reader is closed before it is reset, and only if one was created, so close also works
    // after a failed load.
    reader_->ReaderClose();
    reader_.reset();
  }
  return true;
}

bool Media::releaseAudioFrame(Frame&) { return true; }

}  // namespace corvane::mh::medialooks
