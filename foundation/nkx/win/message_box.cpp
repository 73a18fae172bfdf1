/*
 * Shows message boxes through the platform UI layer and also writes each one to the log in the
 * single-line form the platform builds.
 */
#include "foundation/nkx/win/message_box.h"

#include "foundation/nkx/log.h"
#include "platform/ui/message_box.h"

namespace nkx::win {

void messageBox(const std::string& caption, const std::string& text) {
  const std::string line = corvane::platform::ui::messageLine(caption, text);
  // The log line is written before the box is shown.
  nkx::log::print("MessageBox %s", line.c_str());
  corvane::platform::ui::messageBox(caption, text);
}

bool messageBoxYesNo(const std::string& caption, const std::string& text) {
  // The question is asked first, so the log line can carry the answer.
  const bool yes = corvane::platform::ui::askYesNo(caption, text);
  const std::string line = corvane::platform::ui::messageLine(caption, text);
  nkx::log::print("MessageBox %s -> %s", line.c_str(), yes ? "Yes" : "No");
  return yes;
}

}  // namespace nkx::win
