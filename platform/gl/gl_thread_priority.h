#pragma once

#include <string>

namespace corvane::platform::gl {

// Raises the calling thread's scheduling priority for rendering (a lower
// nice value for this thread only). Unprivileged processes are usually
// refused: false with the reason in error; the thread then keeps running
// at its normal priority.
bool raiseThreadPriority(std::string& error);

}  // namespace corvane::platform::gl
