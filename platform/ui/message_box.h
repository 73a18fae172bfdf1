#pragma once

// Message boxes without a desktop: the text goes to stderr as one line and
// the call returns at once. The caller logs it as well (the platform layer
// does not log).

#include <string>
#include <string_view>

namespace corvane::platform::ui {

// Writes "<caption>: <text>\n" to stderr; line breaks inside become blanks
// so that one message stays one line. Never blocks on a reader.
void messageBox(std::string_view caption, std::string_view text);

// The one-line form that messageBox writes, without the final line end.
std::string messageLine(std::string_view caption, std::string_view text);

}  // namespace corvane::platform::ui
