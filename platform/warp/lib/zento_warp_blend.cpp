// The entry points of libZentoWarpBlend64.so.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/warp/lib/calibration.h"
#include "platform/warp/lib/warper.h"
#include "platform/warp/zento_warp_blend.h"

// C linkage keeps the names unmangled, and default visibility exports them even when the build
// hides symbols by default.
#define ZWB_EXPORT extern "C" __attribute__((visibility("default")))

namespace zwb {
namespace {

// warperOf accepts a pointer only when this value follows the record; ZWB_Destroy zeroes it before
// the delete.
constexpr std::uint32_t kWarperMagic = 0x5a574231;  // "ZWB1"
// Once the log file passes this many bytes (1 MiB), the next line truncates it first.
constexpr off_t kLogMax = 1 << 20;

// The warper: the record the caller reads and writes first, the library's
// own state after it. The pointer handed out is that of the record.
struct Warper {
  // record comes first so that the record address ZWB_CreateA hands out is the pointer that
  // warperOf casts back to the Warper.
  unsigned char record[kWarperRecordSize] = {};
  std::uint32_t magic = kWarperMagic;
  std::string name;
  std::string logFile;
  WarpMesh mesh;
};

std::mutex keyLock;  // guards `key`
std::uint8_t key[16] = {};

// A null pointer or a missing magic gives null, which each caller below turns into
// kErrorParameter.
Warper* warperOf(void* p) {
  auto* w = static_cast<Warper*>(p);
  return w != nullptr && w->magic == kWarperMagic ? w : nullptr;
}

// memcpy reads the bytes at any offset, whatever its alignment.
float readFloat(const Warper& w, std::size_t at) {
  float v = 0;
  std::memcpy(&v, w.record + at, sizeof v);
  return v;
}

void writeInt(unsigned char* record, std::size_t at, std::int32_t v) { std::memcpy(record + at, &v, sizeof v); }
void writeFloat(unsigned char* record, std::size_t at, float v) { std::memcpy(record + at, &v, sizeof v); }

// One line in the warper's log file (private to the user; started afresh
// once it is large).
void logLine(const Warper& w, const std::string& text) {
  // When no log file was given at create, nothing is logged.
  if (w.logFile.empty()) return;
  struct stat st {};
  const bool large = ::stat(w.logFile.c_str(), &st) == 0 && st.st_size > kLogMax;
  // The file is opened for each line and closed again. O_APPEND puts each write at the end, and
  // mode 0600 applies only when the file is created.
  const int fd = ::open(w.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (large ? O_TRUNC : 0), 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  // A failed or short write loses the line without an error.
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace
}  // namespace zwb

using namespace zwb;

ZWB_EXPORT ZWB_ERROR ZWB_zwfInfoC(const char* files, void* records, std::int32_t* count) {
  if (files == nullptr || count == nullptr) return kErrorParameter;
  std::vector<e_calibration_output> outputs;
  // Exceptions from reading, such as a failed allocation, become kErrorGeneric so that none
  // crosses the C boundary.
  try {
    const ZWB_ERROR r = readCalibrationList(files, outputs);
    if (r != kOk) return r;
  } catch (const std::exception&) {
    return kErrorGeneric;
  }
  // Null records asks only for the count, so a caller can size its buffer and call again.
  if (records == nullptr) {
    *count = static_cast<std::int32_t>(outputs.size());
    return kOk;
  }
  if (*count < 0) return kErrorParameter;
  // *count is the capacity in records. Example: 3 outputs with *count 2 write two records and set
  // *count to 2.
  const std::size_t n = std::min(outputs.size(), static_cast<std::size_t>(*count));
  auto* bytes = static_cast<unsigned char*>(records);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char* r = bytes + i * kInfoRecordSize;
    const e_calibration_output& o = outputs[i];
    // Each record is zeroed first, so the fields not written and the bytes after a short name are
    // 0.
    std::memset(r, 0, kInfoRecordSize);
    writeInt(r, kInfoSize, static_cast<std::int32_t>(kInfoRecordSize));
    writeInt(r, kInfoFileIndex, o.fileIndex);
    writeInt(r, kInfoFileOutput, o.fileOutput);
    writeInt(r, kInfoWidth, o.width);
    writeInt(r, kInfoHeight, o.height);
    writeInt(r, kInfoGridColumns, o.columns);
    writeInt(r, kInfoGridRows, o.rows);
    writeFloat(r, kInfoX, static_cast<float>(o.x));
    writeFloat(r, kInfoY, static_cast<float>(o.y));
    // The name is cut at kNameMax bytes.
    std::memcpy(r + kInfoName, o.name.data(), std::min(o.name.size(), kNameMax));
  }
  *count = static_cast<std::int32_t>(n);
  return kOk;
}

ZWB_EXPORT ZWB_ERROR ZWB_setCryptoKey(const std::uint8_t* k) {
  if (k == nullptr) return kErrorParameter;
  std::lock_guard<std::mutex> guard(keyLock);
  // Copies 16 bytes, so k must point to at least that many.
  std::memcpy(key, k, sizeof key);
  return kOk;
}

// The first two arguments are ignored, and only the OpenGL kind is supported.
ZWB_EXPORT ZWB_ERROR ZWB_CreateA(void*, const char*, const char* outputName, void** warper, std::int32_t kind,
                                 const char* logFile) {
  if (warper == nullptr || outputName == nullptr) return kErrorParameter;
  *warper = nullptr;
  if (kind != kKindOpenGl) return kErrorUnsupported;
  // nothrow new turns an allocation failure into kErrorGeneric, and the unique_ptr frees the
  // warper on any early return.
  std::unique_ptr<Warper> w(new (std::nothrow) Warper);
  if (!w) return kErrorGeneric;
  w->name = outputName;
  if (logFile != nullptr) w->logFile = logFile;
  // Index -1 makes ZWB_Init fail with kErrorParameter until the caller writes an output index; the
  // other defaults match e_warp_parameters.
  writeInt(w->record, kWarperIndex, -1);
  writeFloat(w->record, kWarperInputGamma, 2.2f);
  writeFloat(w->record, kWarperBlackScale, 1.0f);
  writeFloat(w->record, kWarperBlackDarkAdjust, 0.5f);
  writeFloat(w->record, kWarperBlackBrightAdjust, 0.5f);
  logLine(*w, "create [" + w->name + "]");
  *warper = w.release()->record;
  return kOk;
}

ZWB_EXPORT ZWB_ERROR ZWB_Destroy(void* warper) {
  Warper* w = warperOf(warper);
  if (w == nullptr) return kErrorParameter;
  // Logged before the delete, while name and logFile still exist; the mesh frees its GL names only
  // if its context is current.
  logLine(*w, "destroy [" + w->name + "]");
  w->magic = 0;
  delete w;
  return kOk;
}

ZWB_EXPORT ZWB_ERROR ZWB_Init(void* warper) {
  Warper* w = warperOf(warper);
  if (w == nullptr) return kErrorParameter;
  char files[kWarperFilesSize];
  std::memcpy(files, w->record + kWarperFiles, sizeof files);
  // The file list must end within its field; requiring a NUL makes the copy a bounded C string.
  if (std::memchr(files, '\0', sizeof files) == nullptr) return kErrorParameter;
  std::int32_t index = -1;
  std::memcpy(&index, w->record + kWarperIndex, sizeof index);
  std::vector<e_calibration_output> outputs;
  ZWB_ERROR r = kOk;
  try {
    r = readCalibrationList(files, outputs);
  } catch (const std::exception&) {
    r = kErrorGeneric;
  }
  // The index counts outputs across all files in list order: with file a holding 2 outputs and
  // file b holding 1, index 2 is b's first output.
  if (r == kOk && (index < 0 || static_cast<std::size_t>(index) >= outputs.size())) r = kErrorParameter;
  // The mesh is built in whatever EGL context is current, and it can be drawn only in that
  // context.
  if (r == kOk) r = w->mesh.build(outputs[static_cast<std::size_t>(index)]);
  logLine(*w, "init [" + w->name + "] output " + std::to_string(index) + ": " +
                  (r == kOk ? std::string("ready") : "error " + std::to_string(r)));
  return r;
}

ZWB_EXPORT ZWB_ERROR ZWB_render(void* warper, std::int64_t texture, std::int32_t flags) {
  Warper* w = warperOf(warper);
  if (w == nullptr) return kErrorParameter;
  e_warp_parameters p;
  // The parameters are read from the record on every render, so the caller's changes to it take
  // effect at the next frame.
  p.inputGamma = readFloat(*w, kWarperInputGamma);
  p.blackScale = readFloat(*w, kWarperBlackScale);
  p.blackDarkAdjust = readFloat(*w, kWarperBlackDarkAdjust);
  p.blackBrightAdjust = readFloat(*w, kWarperBlackBrightAdjust);
  return w->mesh.draw(texture, flags, p);
}

// No camera: the projection is planar, seen from the eye the caller gives.
// The view is the identity, the clip planes those of the unit frustum.
ZWB_EXPORT ZWB_ERROR ZWB_getViewClip(void* warper, const float*, const float*, float* view, float* clip) {
  if (warperOf(warper) == nullptr) return kErrorParameter;
  if (view != nullptr)
    for (int i = 0; i < 16; ++i) view[i] = i % 5 == 0 ? 1.0f : 0.0f;
  if (clip != nullptr) {
    const float planes[6] = {-1, 1, 1, -1, 1, 100};  // left, top, right, bottom, near, far
    std::memcpy(clip, planes, sizeof planes);
  }
  return kOk;
}

ZWB_EXPORT ZWB_ERROR ZWB_getPosDirClip(void* warper, const float* eye, const float*, float* position,
                                       float* direction, float* clip, std::int32_t, float) {
  if (warperOf(warper) == nullptr) return kErrorParameter;
  // Without an eye the position is the origin, and the direction is all zero.
  for (int i = 0; i < 3 && position != nullptr; ++i) position[i] = eye != nullptr ? eye[i] : 0.0f;
  if (direction != nullptr) {
    direction[0] = direction[1] = direction[2] = 0.0f;
  }
  // The clip planes are those of ZWB_getViewClip; the other arguments are ignored.
  return ZWB_getViewClip(warper, nullptr, nullptr, nullptr, clip);
}

// The entry points this library does not implement.
ZWB_EXPORT ZWB_ERROR ZWB_CreateW(void*, const wchar_t*, const wchar_t*, void**, std::int32_t, const wchar_t*) {
  return kErrorUnsupported;
}
ZWB_EXPORT ZWB_ERROR ZWB_InitExt(void*, void*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getViewProj(void*, const float*, const float*, float*, float*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getScreenplane(void*, float*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_setViewProj(void*, const float*, const float*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_zwfInfo(const wchar_t*, void*, std::int32_t*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getWarpBlend(const wchar_t*, void**) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getWarpBlendC(const char*, void**) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getShaderVPMatrix(void*, float*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getWarpBlendMesh(const wchar_t*, void**) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getWarpBlendMeshC(const char*, void**) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_destroyWarpBlendMesh(void*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_destroyWarpBlendMeshC(void*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB__logString(std::int32_t, const char*) { return kErrorUnsupported; }
ZWB_EXPORT ZWB_ERROR ZWB_getVersion(std::int32_t*) { return kErrorUnsupported; }
