#pragma once

// The process-wide binding of the warp library: its handle and the 23 entry
// points the warp-file targets look up, loaded when the first reference is
// taken and unloaded when the last one goes.

#include <string>

#include "platform/warp/zento_warp_blend.h"

namespace corvane::th::zwf {

// In lookup order; every one is needed.
#define CORVANE_ZWB_ENTRIES(X)                                                                                     \
  X(ZWB_CreateA)                                                                                                   \
  X(ZWB_CreateW)                                                                                                   \
  X(ZWB_Destroy)                                                                                                   \
  X(ZWB_Init)                                                                                                      \
  X(ZWB_InitExt)                                                                                                   \
  X(ZWB_getViewProj)                                                                                               \
  X(ZWB_getViewClip)                                                                                               \
  X(ZWB_getPosDirClip)                                                                                             \
  X(ZWB_getScreenplane)                                                                                            \
  X(ZWB_setViewProj)                                                                                               \
  X(ZWB_render)                                                                                                    \
  X(ZWB_zwfInfo)                                                                                                   \
  X(ZWB_zwfInfoC)                                                                                                  \
  X(ZWB_getWarpBlend)                                                                                              \
  X(ZWB_getWarpBlendC)                                                                                             \
  X(ZWB_getShaderVPMatrix)                                                                                         \
  X(ZWB_getWarpBlendMesh)                                                                                          \
  X(ZWB_getWarpBlendMeshC)                                                                                         \
  X(ZWB_destroyWarpBlendMesh)                                                                                      \
  X(ZWB_destroyWarpBlendMeshC)                                                                                     \
  X(ZWB__logString)                                                                                                \
  X(ZWB_getVersion)                                                                                                \
  X(ZWB_setCryptoKey)

struct e_zwb_entries {
#define CORVANE_ZWB_MEMBER(name) decltype(&::name) name = nullptr;
  CORVANE_ZWB_ENTRIES(CORVANE_ZWB_MEMBER)
#undef CORVANE_ZWB_MEMBER
};

// One reference of the binding, released when it goes.
class ZwbReference {
 public:
  ZwbReference() = default;
  ~ZwbReference() { reset(); }
  ZwbReference(ZwbReference&& other) noexcept : held_(other.held_) { other.held_ = false; }
  ZwbReference& operator=(ZwbReference&& other) noexcept;
  ZwbReference(const ZwbReference&) = delete;
  ZwbReference& operator=(const ZwbReference&) = delete;

  // Takes the reference, loading the library with the first one. False,
  // with "Could not load <first missing entry>" in `message`, when the
  // library or an entry is missing; then no reference is held.
  bool take(std::string& message);
  void reset();
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

// The entry points; valid while any reference is held.
const e_zwb_entries& zwb();
// The number of references held in the process.
int zwbReferences();
// Where the last failed load looked for the library (for the log).
std::string zwbLastLoadProblem();

}  // namespace corvane::th::zwf
