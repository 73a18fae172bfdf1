#include "platform/ui/message_box.h"

#include <cerrno>
#include <mutex>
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

namespace {
std::mutex answererLock;  // guards theAnswerer
Answerer theAnswerer;
}  // namespace

void setAnswerer(Answerer answerer) {
  std::lock_guard lock(answererLock);
  theAnswerer = std::move(answerer);
}

bool askYesNo(std::string_view caption, std::string_view text) {
  messageBox(caption, text);
  Answerer answer;
  {
    std::lock_guard lock(answererLock);
    answer = theAnswerer;
  }
  return answer ? answer(caption, text) : false;
}

}  // namespace corvane::platform::ui
