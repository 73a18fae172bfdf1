/*
 * Keeps one process-wide ring of log lines behind LogCapture's statics. The on flag is atomic and
 * is read without the mutex, so append returns at once while capture is off. The lines, head and
 * appended fields change only under the mutex.
 */
#include "foundation/log_capture.h"

#include <atomic>
#include <mutex>

namespace corvane {
namespace {

struct Ring {
  std::atomic<bool> on{false};
  std::mutex lock;  // guards lines, head and appended
  std::vector<std::string> lines;
  std::size_t head = 0;  // index of the oldest line once the ring is full
  std::uint64_t appended = 0;
};

Ring& ring() {
  // A function-local static is built on first use, and its initialisation is thread-safe.
  static Ring r;
  return r;
}

}  // namespace

void LogCapture::setCapturing(bool on) { ring().on.store(on, std::memory_order_relaxed); }

bool LogCapture::capturing() { return ring().on.load(std::memory_order_relaxed); }

void LogCapture::append(std::string_view line) {
  Ring& r = ring();
  if (!r.on.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> guard(r.lock);
  if (r.lines.size() < kCapacity) {
    r.lines.emplace_back(line);
  } else {
    // With kCapacity 1000 and head 0, the 1001st line replaces slot 0 and head becomes 1, so
    // lines() then starts at slot 1.
    r.lines[r.head].assign(line);
    r.head = (r.head + 1) % kCapacity;
  }
  ++r.appended;
}

std::vector<std::string> LogCapture::lines() {
  Ring& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<std::string> out;
  out.reserve(r.lines.size());
  for (std::size_t i = 0; i < r.lines.size(); ++i)
    out.push_back(r.lines[(r.head + i) % r.lines.size()]);
  return out;
}

std::uint64_t LogCapture::appendedCount() {
  Ring& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.appended;
}

void LogCapture::clear() {
  Ring& r = ring();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lines.clear();
  // appended is left as it is, so appendedCount keeps counting across clears; the on flag is not
  // touched either.
  r.head = 0;
}

}  // namespace corvane
