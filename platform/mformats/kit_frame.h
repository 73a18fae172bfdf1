#pragma once

// One frame the kit hands out (IMFFrame): its interval, its format, the
// converted picture (one packed plane in a pooled buffer) and the sound of
// its interval. Made by the reader or a live device, handed to the caller
// with one reference; immutable once handed out, so any thread may read it
// and the last Release (on any thread) frees it.

#include <cstdint>
#include <vector>

#include "platform/mformats/mformats.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace corvane::platform::mformats {

class KitFrame final : public IMFFrame {
 public:
  KitFrame() = default;
  KitFrame(const KitFrame&) = delete;
  KitFrame& operator=(const KitFrame&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  com::ULONG AddRef() override { return refs_.addRef(); }
  com::ULONG Release() override;

  HRESULT MFTimeGet(M_TIME* time) override;
  HRESULT MFAudioGetBytes(int* bytes, const BYTE** data) override;
  HRESULT MFVideoGetBytesEx(MF_VID_PTR* video) override;
  HRESULT MFAVPropsGet(M_AV_PROPS* props) override;

  // Filled by the maker before the frame is handed out.
  M_TIME time;
  M_AV_PROPS props;
  AVBufferRef* picture = nullptr;  // owned; rows rowBytes apart
  int rowBytes = 0;
  int rows = 0;
  std::vector<std::uint8_t> audio;  // interleaved signed 16-bit samples

 private:
  ~KitFrame() override;
  com::RefCount refs_;
};

}  // namespace corvane::platform::mformats
