#pragma once

// Message boxes of the player and the service: a log line and a line on
// stderr. They never block: there may be nobody to click them away.

#include <string>

namespace nkx::win {

// Logs "MessageBox <caption>: <text>" and writes "<caption>: <text>" to stderr.
void messageBox(const std::string& caption, const std::string& text);

}  // namespace nkx::win
