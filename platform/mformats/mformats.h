#pragma once

// The media kit the general file and live handlers are written against:
// a file reader (MFReader / IMFReader) that hands out frames already
// converted to the format asked for, by time, and a live device
// (MFLive / IMFDevice) with its lines, formats and capture. Our own
// layer, built on FFmpeg (libavformat, libavcodec, libswscale,
// libswresample; libavdevice for the lavfi test pattern and x11grab screen
// capture). Results are HRESULTs; a failure leaves its description with
// com::setErrorInfo.
//
// Times are 100 ns units from the start of the source. Video comes as one
// packed plane, rows tightly packed (the row byte count says so): HDYC/UYVY
// (U Y V Y, 2 bytes a pixel), YUY2 (Y U Y V), RGB32 (B G R A) or RGB24
// (B G R). The YUV formats are full range with the BT.601 matrix, the
// colour model the 4:2:2 shader of the handlers decodes. Audio comes as
// interleaved signed 16-bit samples at the source's rate and channel count.

#include <cstdint>
#include <string>

#include "platform/com/com.h"

namespace corvane::platform::mformats {

using com::BOOL;
using com::BSTR;
using com::BYTE;
using com::CLSID;
using com::HRESULT;
using com::IID;
using com::IUnknown;
using com::LONGLONG;

constexpr std::uint32_t makeFourCC(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 |
         std::uint32_t(std::uint8_t(c)) << 16 | std::uint32_t(std::uint8_t(d)) << 24;
}

// Pixel formats, as four-character codes (the first character in the low byte).
enum eMFCC : std::uint32_t {
  eMFCC_Default = 0,
  eMFCC_YUY2 = makeFourCC('Y', 'U', 'Y', '2'),
  eMFCC_UYVY = makeFourCC('U', 'Y', 'V', 'Y'),
  eMFCC_HDYC = makeFourCC('H', 'D', 'Y', 'C'),
  eMFCC_RGB24 = makeFourCC('R', 'G', 'B', '3'),
  eMFCC_RGB32 = makeFourCC('R', 'G', 'B', '4'),
};

enum eMFDeviceType : int { eMFDT_Video = 0, eMFDT_Audio = 1 };
enum eMFormatType : int { eMFT_Input = 0, eMFT_Output = 1 };

struct M_VID_PROPS {
  std::uint32_t fccType = eMFCC_Default;  // an eMFCC
  int nWidth = 0;
  int nHeight = 0;       // positive: rows top down
  double dblRate = 0.0;  // frames per second
  int nRowBytes = 0;     // bytes of one row of the packed plane (0: not known)
};

struct M_AUD_PROPS {
  int nChannels = 0;
  int nSamplesPerSec = 0;
  int nBitsPerSample = 0;  // 16 or 32 for integers, -32 for 32-bit float
};

struct M_AV_PROPS {
  M_VID_PROPS vidProps;
  M_AUD_PROPS audProps;
};

struct M_TIME {
  LONGLONG rtStartTime = 0;  // 100 ns units
  LONGLONG rtEndTime = 0;
};

struct MF_VID_PTR {
  int nPlanes = 0;
  BYTE* lpVideoPlanes[4] = {};
  int cbVideoRowBytes[4] = {};  // bytes from one row to the next
  int szVideoPlanes[4] = {};    // rows of the plane
};

// One converted frame: its time, its picture and the sound of its interval.
class IMFFrame : public IUnknown {
 public:
  virtual HRESULT MFTimeGet(M_TIME* time) = 0;
  // The frame's audio: byte count and a pointer valid while the frame lives.
  virtual HRESULT MFAudioGetBytes(int* bytes, const BYTE** data) = 0;
  virtual HRESULT MFVideoGetBytesEx(MF_VID_PTR* video) = 0;
  // The frame's own format.
  virtual HRESULT MFAVPropsGet(M_AV_PROPS* props) = 0;
};

class IMFSource : public IUnknown {
 public:
  virtual HRESULT SourceAVPropsGet(M_AV_PROPS* props) = 0;
  // The frame at time (seconds) converted to the format of props, or with
  // time -1 the frame after the one handed out last. S_FALSE and no frame
  // past the end. maxWait: milliseconds a live source may wait (-1: as long
  // as the next frame takes).
  virtual HRESULT SourceFrameConvertedGetByTime(const M_AV_PROPS* props, double time, int maxWait,
                                                IMFFrame** frame, const wchar_t* hints) = 0;
  // The next frame of a live source converted to props' pixel format; props
  // is filled with the frame's format.
  virtual HRESULT SourceFrameConvertedGet(M_AV_PROPS* props, int maxWait, IMFFrame** frame,
                                          const wchar_t* hints) = 0;
};

class IMFReader : public IMFSource {
 public:
  // props: "key=value" pairs separated by ';' ("decoder.convert_planar=true").
  virtual HRESULT ReaderOpen(const wchar_t* path, const wchar_t* props) = 0;
  virtual HRESULT ReaderDurationGet(double* seconds) = 0;
  virtual HRESULT ReaderClose() = 0;
};

class IMFDevice : public IUnknown {
 public:
  virtual HRESULT DeviceGetCount(eMFDeviceType type, int* count) = 0;
  virtual HRESULT DeviceGetByIndex(eMFDeviceType type, int index, BSTR* name, BOOL* busy) = 0;
  virtual HRESULT DeviceSet(eMFDeviceType type, int index, const wchar_t* params) = 0;
  virtual HRESULT DeviceClose() = 0;
};

class IMFProps : public IUnknown {
 public:
  virtual HRESULT PropsSet(const wchar_t* name, const wchar_t* value) = 0;
  virtual HRESULT PropsGet(const wchar_t* name, BSTR* value) = 0;
  virtual HRESULT PropsOptionGetCount(const wchar_t* name, int* count) = 0;
  virtual HRESULT PropsOptionGetByIndex(const wchar_t* name, int index, BSTR* value,
                                        BSTR* help) = 0;
  virtual HRESULT PropsOptionSetByIndex(const wchar_t* name, int index) = 0;
};

class IMFFormat : public IUnknown {
 public:
  virtual HRESULT FormatVideoGetCount(eMFormatType type, int* count) = 0;
  virtual HRESULT FormatVideoGetByIndex(eMFormatType type, int index, M_VID_PROPS* props,
                                        BSTR* name) = 0;
  virtual HRESULT FormatVideoSet(eMFormatType type, const M_VID_PROPS* props) = 0;
};

inline constexpr CLSID CLSID_MFReader = {0xC08A796D, 0x5CCF, 0x4251,
                                         {0xB2, 0x2F, 0x27, 0xAA, 0xA7, 0xEC, 0xAB, 0xF3}};
inline constexpr IID IID_IMFReader = {0x10DB43C6, 0x89AF, 0x4CD2,
                                      {0x90, 0xA4, 0xFB, 0x91, 0xB3, 0x2D, 0xB3, 0xE0}};
inline constexpr CLSID CLSID_MFLive = {0xC08A797F, 0x5CCF, 0x4251,
                                       {0xB2, 0x2F, 0x27, 0xAA, 0xA7, 0xEC, 0xAB, 0xF3}};
inline constexpr IID IID_IMFDevice = {0x10DB43D6, 0x89AF, 0x4CD2,
                                      {0x90, 0xA4, 0xFB, 0x91, 0xB3, 0x2D, 0xB3, 0xE0}};
inline constexpr IID IID_IMFProps = {0x4F366720, 0x473F, 0x4AD5,
                                     {0xA5, 0xC2, 0x42, 0x8F, 0xE0, 0xC8, 0xE0, 0x3E}};
inline constexpr IID IID_IMFFormat = {0x4F366705, 0x473F, 0x4AD5,
                                      {0xA5, 0xC2, 0x42, 0x8F, 0xE0, 0xC8, 0xE0, 0x3E}};
inline constexpr IID IID_IMFSource = {0xCD799B77, 0x3FD4, 0x4237,
                                      {0x92, 0xD4, 0xD1, 0x87, 0xB5, 0x88, 0xD9, 0x99}};
// Not in the handlers' calls: the frame's own interface id.
inline constexpr IID IID_IMFFrame = {0x5E1A7F01, 0x0C0B, 0x4E6A,
                                     {0x9B, 0x61, 0x20, 0x43, 0x4F, 0x52, 0x56, 0x01}};

// The kit's own class factories (CoCreateInstance uses them).
HRESULT createReader(const IID& iid, void** out);
HRESULT createLiveDevice(const IID& iid, void** out);

// The eMFCC code as its four characters ("HDYC"); "" for eMFCC_Default.
std::string fourCCText(std::uint32_t fcc);

}  // namespace corvane::platform::mformats
