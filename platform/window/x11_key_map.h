#pragma once

// X11 key symbols to the virtual-key codes of the window messages.

#include <cstdint>

namespace corvane::platform::window {

// The virtual-key code of an X11 keysym (as XLookupKeysym gives it for
// column 0); 0 for keys without one. Letters map to 'A'..'Z' whatever their
// case, digits to '0'..'9'.
int virtualKeyFromKeysym(std::uint64_t keysym);

}  // namespace corvane::platform::window
