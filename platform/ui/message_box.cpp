#include "platform/ui/message_box.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace corvane::platform::ui {

std::string messageLine(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 2);
  line.append(caption);
  line.append(": ");
  line.append(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

void messageBox(std::string_view caption, std::string_view text) {
  std::string line = messageLine(caption, text);
  line += '\n';
  // One write for the whole line so that lines of threads do not interleave;
  // a stderr that cannot take it (closed, full pipe) loses the line.
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace corvane::platform::ui
