#pragma once

// Message boxes without a desktop: the text goes to stderr as one line and
// the call returns at once. The caller logs it as well (the platform layer
// does not log).

#include <functional>
#include <string>
#include <string_view>

namespace corvane::platform::ui {

// Writes "<caption>: <text>\n" to stderr; line breaks inside become blanks
// so that one message stays one line. Never blocks on a reader.
void messageBox(std::string_view caption, std::string_view text);

// The one-line form that messageBox writes, without the final line end.
std::string messageLine(std::string_view caption, std::string_view text);

// A question with Yes and No buttons. Nobody can click it either: the line
// goes to stderr as a message box's does, and the installed answerer gives
// the answer (tests drive confirmations with it). Without one the answer is
// No, so nothing that asks first happens unasked. Any thread.
using Answerer = std::function<bool(std::string_view caption, std::string_view text)>;
bool askYesNo(std::string_view caption, std::string_view text);
// Installs the answerer (an empty one restores the No default).
void setAnswerer(Answerer answerer);

}  // namespace corvane::platform::ui
