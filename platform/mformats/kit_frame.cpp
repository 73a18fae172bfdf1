/*
 * Serves the frame's interface from the fields its maker filled in; each getter rejects a null
 * output with E_POINTER, and the last Release deletes the frame and its picture.
 */
#include "platform/mformats/kit_frame.h"

namespace corvane::platform::mformats {

// Drops this frame's reference to the pooled picture; with no picture it does nothing.
KitFrame::~KitFrame() { av_buffer_unref(&picture); }

HRESULT KitFrame::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return com::E_POINTER;
  if (iid == com::IID_IUnknown || iid == IID_IMFFrame) {
    AddRef();
    *out = static_cast<IMFFrame*>(this);
    return com::S_OK;
  }
  *out = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG KitFrame::Release() {
  const com::ULONG left = refs_.release();
  if (left == 0) delete this;
  return left;
}

HRESULT KitFrame::MFTimeGet(M_TIME* out) {
  if (out == nullptr) return com::E_POINTER;
  *out = time;
  return com::S_OK;
}

HRESULT KitFrame::MFAudioGetBytes(int* bytes, const BYTE** data) {
  if (bytes == nullptr || data == nullptr) return com::E_POINTER;
  *bytes = static_cast<int>(audio.size());
  *data = audio.empty() ? nullptr : audio.data();
  return com::S_OK;
}

HRESULT KitFrame::MFVideoGetBytesEx(MF_VID_PTR* video) {
  if (video == nullptr) return com::E_POINTER;
  *video = MF_VID_PTR{};
  if (picture == nullptr) return com::E_FAIL;
  // One packed plane: all rows of the picture, rowBytes apart.
  video->nPlanes = 1;
  video->lpVideoPlanes[0] = picture->data;
  video->cbVideoRowBytes[0] = rowBytes;
  video->szVideoPlanes[0] = rows;
  return com::S_OK;
}

HRESULT KitFrame::MFAVPropsGet(M_AV_PROPS* out) {
  if (out == nullptr) return com::E_POINTER;
  *out = props;
  return com::S_OK;
}

}  // namespace corvane::platform::mformats
