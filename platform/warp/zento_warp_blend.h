#pragma once

// The C interface of our warp-and-blend library libZentoWarpBlend64.so
// (platform/warp/lib/): the entry points a warp-file target binds, the
// records it exchanges with them and their byte offsets, and the result
// codes. The calibration format it reads is described in
// platform/warp/zwf-format.md.
//
// Every entry point returns a ZWB_ERROR: 0 for success, a negative code
// otherwise. Entry points the player never calls answer
// ZWB_ERROR_UNSUPPORTED.

#include <cstddef>
#include <cstdint>

using ZWB_ERROR = std::int32_t;

namespace zwb {

inline constexpr ZWB_ERROR kOk = 0;
inline constexpr ZWB_ERROR kErrorGeneric = -1;
inline constexpr ZWB_ERROR kErrorParameter = -2;   // a null pointer, a bad index or size
inline constexpr ZWB_ERROR kErrorFile = -3;        // a calibration file that cannot be read
inline constexpr ZWB_ERROR kErrorFormat = -4;      // a calibration file that is not valid
inline constexpr ZWB_ERROR kErrorUnsupported = -5; // an entry point this library does not implement
inline constexpr ZWB_ERROR kErrorGl = -6;          // no GL context, or a shader that did not build
inline constexpr ZWB_ERROR kErrorState = -7;       // a warper used before ZWB_Init succeeded

// The output information record ZWB_zwfInfoC fills, one per output.
inline constexpr std::size_t kInfoRecordSize = 6300;
inline constexpr std::size_t kInfoSize = 0;        // int32: kInfoRecordSize
inline constexpr std::size_t kInfoFileIndex = 8;   // int32: the file of the list it comes from
inline constexpr std::size_t kInfoFileOutput = 12; // int32: its place among that file's outputs
inline constexpr std::size_t kInfoWidth = 20;      // int32
inline constexpr std::size_t kInfoHeight = 24;     // int32
inline constexpr std::size_t kInfoGridColumns = 28;
inline constexpr std::size_t kInfoGridRows = 32;
inline constexpr std::size_t kInfoX = 88;          // float: left edge on the desktop
inline constexpr std::size_t kInfoY = 92;          // float: top edge on the desktop
inline constexpr std::size_t kInfoName = 124;      // zero-terminated UTF-8, at most kNameMax bytes
inline constexpr std::size_t kNameMax = 255;

// The warper record ZWB_CreateA allocates. The caller writes the file list
// and the output index before ZWB_Init, and the four warp parameters
// before each ZWB_render; the rest is the library's.
inline constexpr std::size_t kWarperRecordSize = 37144;
inline constexpr std::size_t kWarperFiles = 520;       // char[kWarperFilesSize], zero-terminated list
inline constexpr std::size_t kWarperFilesSize = 3120;
inline constexpr std::size_t kWarperIndex = 3640;      // int32: the output's index in the info records
inline constexpr std::size_t kWarperBlackScale = 37128;
inline constexpr std::size_t kWarperInputGamma = 37132;
inline constexpr std::size_t kWarperBlackDarkAdjust = 37136;
inline constexpr std::size_t kWarperBlackBrightAdjust = 37140;

// ZWB_CreateA's kind: the warper draws with OpenGL in the context current
// at ZWB_Init and ZWB_render.
inline constexpr std::int32_t kKindOpenGl = 2;

// ZWB_render's flags (the player passes both).
inline constexpr std::int32_t kRenderKeepState = 0x80;     // restore the GL state it changed (always done)
inline constexpr std::int32_t kRenderBottomUp = 0x100;     // the source is a frame-buffer image, bottom row first
// ZWB_render's texture -1: warp what the current viewport of the read
// frame buffer holds.
inline constexpr std::int64_t kTextureBackBuffer = -1;

}  // namespace zwb

extern "C" {

ZWB_ERROR ZWB_CreateA(void* device, const char* settingsFile, const char* outputName, void** warper,
                      std::int32_t kind, const char* logFile);
ZWB_ERROR ZWB_CreateW(void* device, const wchar_t* settingsFile, const wchar_t* outputName, void** warper,
                      std::int32_t kind, const wchar_t* logFile);
ZWB_ERROR ZWB_Destroy(void* warper);
ZWB_ERROR ZWB_Init(void* warper);
ZWB_ERROR ZWB_InitExt(void* warper, void* extension);
ZWB_ERROR ZWB_getViewProj(void* warper, const float* eye, const float* rotation, float* view, float* projection);
ZWB_ERROR ZWB_getViewClip(void* warper, const float* eye, const float* rotation, float* view, float* clip);
ZWB_ERROR ZWB_getPosDirClip(void* warper, const float* eye, const float* rotation, float* position,
                            float* direction, float* clip, std::int32_t symmetric, float aspect);
ZWB_ERROR ZWB_getScreenplane(void* warper, float* corners);
ZWB_ERROR ZWB_setViewProj(void* warper, const float* view, const float* projection);
ZWB_ERROR ZWB_render(void* warper, std::int64_t texture, std::int32_t flags);
ZWB_ERROR ZWB_zwfInfo(const wchar_t* files, void* records, std::int32_t* count);
ZWB_ERROR ZWB_zwfInfoC(const char* files, void* records, std::int32_t* count);
ZWB_ERROR ZWB_getWarpBlend(const wchar_t* files, void** warpBlend);
ZWB_ERROR ZWB_getWarpBlendC(const char* files, void** warpBlend);
ZWB_ERROR ZWB_getShaderVPMatrix(void* warper, float* matrix);
ZWB_ERROR ZWB_getWarpBlendMesh(const wchar_t* files, void** mesh);
ZWB_ERROR ZWB_getWarpBlendMeshC(const char* files, void** mesh);
ZWB_ERROR ZWB_destroyWarpBlendMesh(void* mesh);
ZWB_ERROR ZWB_destroyWarpBlendMeshC(void* mesh);
ZWB_ERROR ZWB__logString(std::int32_t level, const char* text);
ZWB_ERROR ZWB_getVersion(std::int32_t* version);
ZWB_ERROR ZWB_setCryptoKey(const std::uint8_t* key);

}  // extern "C"
