/*
 * Creates no live device; each request clears out and reports an unregistered class.
 */
#include "platform/mformats/mformats.h"

namespace corvane::platform::mformats {

HRESULT createLiveDevice(const IID&, void** out) {
  if (out != nullptr) *out = nullptr;
  return com::REGDB_E_CLASSNOTREG;
}

}  // namespace corvane::platform::mformats
