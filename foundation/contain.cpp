/*
 * Logs the exception currently being handled as an error of its owner, learning its text by
 * rethrowing it.
 */
#include "foundation/contain.h"

#include <fmt/format.h>

#include <exception>
#include <string>

#include "foundation/nkx/log_text.h"
#include "foundation/obj.h"

namespace corvane {

void logThrown(const Obj* owner, std::string_view what, std::string_view subject) noexcept {
  try {
    std::string reason = "an exception of unknown type";
    try {
      // A bare throw rethrows the exception in flight, so this must only run inside a catch block;
      // outside one it calls std::terminate.
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    const std::string text =
        subject.empty() ? fmt::format("{} threw: {}", what, reason)
                        : fmt::format("{} threw ({}): {}", what, subject, reason);
    Obj::error(owner, nkx::log::escaped(text));
  } catch (...) {
    // Out of memory while logging: the line is lost, not the thread.
  }
}

}  // namespace corvane
