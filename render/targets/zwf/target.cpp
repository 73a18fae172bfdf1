/*
 * Drives the warp library for a calibration target. open resolves the file group, asks the library
 * for the output records in two passes (count, then records), sets the calibration key, and
 * creates one warper per output, writing the file list and the output index into each before Init.
 * checkSource compares the group fingerprint and sets "source-change"; the next prepare reopens,
 * throttled after a failure. render, and beginOutput followed by renderCurrent, draw through one
 * output's warper on the GL thread.
 */
#include "render/targets/zwf/target.h"

#include <cstring>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "platform/gl/gl.h"
#include "render/targets/zwf/calibration_key.h"
#include "render/targets/zwf/file_group.h"

namespace corvane::th::zwf {
namespace {

// A failed reopen is tried again at most this often.
constexpr double kReopenSeconds = 1.0;
constexpr const char* kSettingsFile = "ZentoWarpBlendGL.ini";
constexpr const char* kLogFile = "ZentoWarpBlend.log";
constexpr std::int32_t kRenderFlags = zwb::kRenderKeepState | zwb::kRenderBottomUp;  // 384

// Walks up the parent chain by type name, so the nearest Engine wins; null when none is above.
const Engine* engineAbove(const Obj* from) {
  for (const Obj* p = from->parent(); p != nullptr; p = p->parent())
    if (std::string_view(p->typeName()) == Engine::kTypeName) return static_cast<const Engine*>(p);
  return nullptr;
}

// memcpy reads the field from any byte offset, aligned or not.
std::int32_t readInt(const unsigned char* record, std::size_t at) {
  std::int32_t v = 0;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}

float readFloat(const unsigned char* record, std::size_t at) {
  float v = 0;
  std::memcpy(&v, record + at, sizeof v);
  return v;
}

void writeFloat(void* warper, std::size_t at, float v) {
  std::memcpy(static_cast<unsigned char*>(warper) + at, &v, sizeof v);
}

// A float truncated toward zero into the 32-bit range (NaN as 0).
std::int32_t truncated(float v) {
  // NaN is the only value unequal to itself.
  if (!(v == v)) return 0;
  // Clamping before the cast keeps out-of-range floats out of the conversion: 3e9 gives INT32_MAX.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// One view query, alternating between the two kinds; the answers are not used.
void viewQuery(void* warper, bool& posDirNext) {
  const float eye[3] = {0, 0, 0}, rotation[3] = {0, 0, 0};
  float view[16] = {}, clip[6] = {}, position[3] = {}, direction[3] = {};
  if (posDirNext)
    zwb().ZWB_getPosDirClip(warper, eye, rotation, position, direction, clip, 1, 0.0f);
  else
    zwb().ZWB_getViewClip(warper, eye, rotation, view, clip);
  posDirNext = !posDirNext;
}

// Process-wide, GL thread only: render's queries and beginOutput's.
bool renderPosDirNext = true;
// Separate flags, so render's queries and beginOutput's each alternate on their own.
bool beginPosDirNext = true;

}  // namespace

Target::Target(Obj* parent, std::string name) : corvane::Target(parent, std::move(name)) {}

Target::~Target() { close(); }

std::string Target::workFolder() const {
  const Engine* engine = engineAbove(this);
  return engine != nullptr ? engine->workFolder.string() : std::string();
}

bool Target::close() {
  for (auto& out : outputs_) {
    // Destroy runs while the output's reference still holds the binding; the reset after it may
    // unload the library when it was the last reference.
    if (out->warper != nullptr) zwb().ZWB_Destroy(out->warper);
    out->warper = nullptr;
    out->reference.reset();
  }
  outputs_.clear();
  clearOutputs();
  currentOutput_ = 0;
  return true;
}

bool Target::openFromFile(const std::wstring& path) {
  ScopeLog scope(this, "openFromFile({})", nkx::str::toUtf8(path));
  // A reopen starts from nothing: the old warpers are destroyed first.
  close();
  if (open(path)) return true;
  close();  // a failed open keeps nothing: warpers destroyed, references released
  return false;
}

bool Target::open(const std::wstring& widePath) {
  // '/' and UTF-8 throughout; '\' as written by another system counts as '/'.
  std::string path = nkx::str::toUtf8(widePath);
  for (char& c : path)
    if (c == '\\') c = '/';
  const std::string list = fileList(groupFilesOnDisk(path));

  // Keeps the library loaded for the rest of open, even when no output is created; it is released
  // on return, after the outputs have taken their own.
  ZwbReference openReference;
  std::string message;
  if (!openReference.take(message)) {
    log("{}", zwbLastLoadProblem());
    return error("{}", message);
  }
  std::int32_t count = 0;
  // The first pass, with no record buffer, only asks for the count.
  if (zwb().ZWB_zwfInfoC(list.c_str(), nullptr, &count) != zwb::kOk || count < 0)
    return error("ZWB::ZwfInfoC (PASS1)");
  // Zero-filled, so a record the library leaves unfilled reads as zeros.
  std::vector<unsigned char> records(static_cast<std::size_t>(count) * zwb::kInfoRecordSize, 0);
  std::int32_t filled = count;
  if (count > 0 && zwb().ZWB_zwfInfoC(list.c_str(), records.data(), &filled) != zwb::kOk)
    return error("ZWB::ZwfInfoC (PASS2)");
  // Only the records that came back are used: count 3 and filled 2 give 2 outputs.
  if (filled < count) count = std::max(filled, 0);  // the files changed between the passes

  std::string keyProblem;
  const std::string work = workFolder();
  const CalibrationKey key = readCalibrationKey(work, keyProblem);
  // The problem is reported, but the open goes on with the all-zero key.
  if (!keyProblem.empty()) error("Calibration key: {}", keyProblem);
  // Set before any warper is created below.
  zwb().ZWB_setCryptoKey(key.data());
  // The log file goes in the work folder, or relative to the current folder when there is none.
  const std::string logPath = work.empty() ? std::string(kLogFile) : (std::filesystem::path(work) / kLogFile).string();

  // The list and its NUL must fit the fixed field written into each warper below.
  if (list.size() + 1 > zwb::kWarperFilesSize)
    return error("The calibration list is {} characters long, more than the library takes ({})", list.size(),
                 zwb::kWarperFilesSize - 1);

  for (std::int32_t i = 0; i < count; ++i) {
    const unsigned char* r = records.data() + static_cast<std::size_t>(i) * zwb::kInfoRecordSize;
    // One byte longer and zeroed, so a name that fills all kNameMax bytes still ends in NUL.
    char name[zwb::kNameMax + 1] = {};
    std::memcpy(name, r + zwb::kInfoName, zwb::kNameMax);
    // Positions are floats, truncated toward zero: 10.7 gives 10, -3.9 gives -3.
    const std::int32_t x = truncated(readFloat(r, zwb::kInfoX));
    const std::int32_t y = truncated(readFloat(r, zwb::kInfoY));
    const std::int32_t w = readInt(r, zwb::kInfoWidth);
    const std::int32_t h = readInt(r, zwb::kInfoHeight);
    log("Out:{} name={} / {},{}  {}x{}", i, name, x, y, w, h);

    auto out = std::make_unique<e_zwf_output>();
    // Each output holds its own reference, so the library stays loaded while any warper lives.
    if (!out->reference.take(message)) return error("{}", message);
    const ZWB_ERROR created = zwb().ZWB_CreateA(nullptr, kSettingsFile, name, &out->warper, zwb::kKindOpenGl,
                                                logPath.c_str());
    // A half-made warper is destroyed here; returning false makes openFromFile close the outputs
    // made so far.
    if (created != zwb::kOk || out->warper == nullptr) {
      if (out->warper != nullptr) zwb().ZWB_Destroy(out->warper);
      return error("ZWB::CreateA [{}] failed: ZWB_ERROR {}", name, created);
    }
    auto* warper = static_cast<unsigned char*>(out->warper);
    // The list and this output's index go straight into the warper's memory at fixed offsets,
    // between CreateA and Init.
    std::memcpy(warper + zwb::kWarperFiles, list.c_str(), list.size() + 1);
    std::memcpy(warper + zwb::kWarperIndex, &i, sizeof i);
    out->name = name;
    out->x = x;
    out->y = y;
    out->width = w;
    out->height = h;
    const ZWB_ERROR initialised = zwb().ZWB_Init(out->warper);
    // A failed Init is reported but the output is still kept, so output indices keep matching the
    // records; usable() skips it.
    if (initialised != zwb::kOk) {
      out->initFailed = true;
      error("ZWB::Init [{}] failed: ZWB_ERROR {}", name, initialised);
    }
    outputs_.push_back(std::move(out));
    addOutput(x, y, w, h);
  }

  const std::size_t slash = path.rfind('/');
  // The target name is the last element of the path.
  nkx::jpath::set(values(), "target-name", slash == std::string::npos ? path : path.substr(slash + 1));
  sourcePath_ = nkx::str::fromUtf8(path);
  // The fingerprint that checkSource compares against.
  sourceTime_ = groupTime(path);
  nkx::jpath::set(values(), "source-change", false);
  return true;
}

bool Target::prepare(double time) {
  if (!glStarted) gl_start();
  if (!nkx::jpath::getBool(values(), "source-change", false)) return true;
  // After a failed reopen, further tries wait kReopenSeconds: failed at 5.0, a prepare at 5.4
  // returns, at 6.0 it tries again. A time earlier than lastReopen_ tries at once.
  if (reopenFailed_ && time >= lastReopen_ && time - lastReopen_ < kReopenSeconds) return true;
  reopenFailed_ = !openFromFile(sourcePath_);
  if (reopenFailed_) {
    lastReopen_ = time;
    // Kept set, so later frames try again.
    nkx::jpath::set(values(), "source-change", true);
  }
  return true;
}

bool Target::checkSource() {
  // A group whose files all vanished gives 0, which also differs from a fingerprint of existing
  // files.
  const bool changed = groupTime(nkx::str::toUtf8(sourcePath_)) != sourceTime_;
  nkx::jpath::set(values(), "source-change", changed);
  return changed;
}

bool Target::usable(int index) const {
  // In range, Init succeeded and a warper exists.
  return index >= 0 && static_cast<std::size_t>(index) < outputs_.size() &&
         !outputs_[static_cast<std::size_t>(index)]->initFailed &&
         outputs_[static_cast<std::size_t>(index)]->warper != nullptr;
}

bool Target::render(void*, const float*, const float*, float, float, float, float, int, unsigned texture,
                    int outputIndex, int) {
  if (!usable(outputIndex)) return false;
  const e_zwf_output& out = *outputs_[static_cast<std::size_t>(outputIndex)];
  viewQuery(out.warper, renderPosDirNext);

  GLint before[4] = {0, 0, 0, 0};
  const Engine* engine = engineAbove(this);
  if (engine != nullptr) {
    glGetIntegerv(GL_VIEWPORT, before);
    // Turns the output's desktop rectangle into GL window coordinates, whose origin is
    // bottom-left: an output at y 0, 1080 high, in a window at top 0 with client height 2160 gets
    // bottom 2160 - 0 - 1080 = 1080.
    const double left = double(out.x) - engine->windowLeft;
    const double bottom = double(engine->clientHeight) - (double(out.y) - engine->windowTop) - out.height;
    glViewport(static_cast<GLint>(left), static_cast<GLint>(bottom), out.width, out.height);
  }
  const json& v = values();
  // The blend parameters are read from the values each frame, with a default where one is absent,
  // and written into the warper before it renders.
  writeFloat(out.warper, zwb::kWarperInputGamma, nkx::jpath::getFloat(v, "zwfpar.inputGamma", 2.2f));
  writeFloat(out.warper, zwb::kWarperBlackScale, nkx::jpath::getFloat(v, "zwfpar.blackScale", 1.0f));
  writeFloat(out.warper, zwb::kWarperBlackDarkAdjust, nkx::jpath::getFloat(v, "zwfpar.blackDarkAdjust", 0.5f));
  writeFloat(out.warper, zwb::kWarperBlackBrightAdjust, nkx::jpath::getFloat(v, "zwfpar.blackBrightAdjust", 0.5f));
  zwb().ZWB_render(out.warper, static_cast<std::int64_t>(texture), kRenderFlags);
  // The next target of the frame reads the viewport as the whole window.
  if (engine != nullptr) glViewport(before[0], before[1], before[2], before[3]);
  return true;
}

bool Target::beginOutput(int outputIndex, int, int, int, float x, float y, float width, float height) {
  if (!usable(outputIndex)) return false;
  currentOutput_ = outputIndex;
  // The caller's rectangle is used as given and, unlike in render, left in place.
  glViewport(static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  viewQuery(outputs_[static_cast<std::size_t>(outputIndex)]->warper, beginPosDirNext);
  return true;
}

bool Target::renderCurrent() {
  if (!usable(currentOutput_)) return false;
  // Draws from the back buffer through the output chosen by beginOutput; after close the index is
  // 0 and usable rejects it when no output exists.
  zwb().ZWB_render(outputs_[static_cast<std::size_t>(currentOutput_)]->warper, zwb::kTextureBackBuffer,
                   kRenderFlags);
  return true;
}

}  // namespace corvane::th::zwf
