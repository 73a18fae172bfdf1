#pragma once

// Message boxes of the player and the service: a log line and a line on
// stderr. They never block: there may be nobody to click them away.

#include <string>

namespace nkx::win {

// Logs "MessageBox <caption>: <text>" and writes "<caption>: <text>" to stderr.
void messageBox(const std::string& caption, const std::string& text);

// The same for a question with Yes and No; the answer (the platform's
// answerer, No by default) is logged after the text ("-> Yes", "-> No").
// True for Yes.
bool messageBoxYesNo(const std::string& caption, const std::string& text);

}  // namespace nkx::win
