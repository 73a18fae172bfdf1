#include "foundation/nkx/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace nkx::log {
namespace {

double steadySeconds() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

struct State {
  std::mutex lock;  // guards everything below except `enabled`
  std::atomic<bool> enabled{false};
  double start = 0.0;
  std::FILE* file = nullptr;  // close-on-exec, so spawned tools never inherit it

  ~State() {
    std::lock_guard<std::mutex> guard(lock);
    enabled.store(false, std::memory_order_relaxed);
    closeFile();
  }
  void closeFile() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
  Sink sink;
  char line[kPrefixedLineSize] = {};
};

State& state() {
  static State s;
  return s;
}

std::atomic<ClockFn>& clockFn() {
  static std::atomic<ClockFn> fn{nullptr};
  return fn;
}

bool traceFromEnvironment() {
  const char* v = std::getenv("CORVANE_TRACE");
  return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

std::atomic<bool>& traceFlag() {
  static std::atomic<bool> on{traceFromEnvironment()};
  return on;
}

// Taken during static initialisation, before main runs.
const double g_traceStart = steadySeconds();
const bool g_traceInit = (traceFlag(), true);

// Appends text to a bounded buffer, keeping it terminated; returns the new length.
std::size_t append(char* buf, std::size_t size, std::size_t len, std::string_view text) {
  if (len + 1 >= size) return len;
  const std::size_t n = std::min(text.size(), size - 1 - len);
  std::memcpy(buf + len, text.data(), n);
  len += n;
  buf[len] = '\0';
  return len;
}

__attribute__((format(printf, 4, 0)))
std::size_t appendV(char* buf, std::size_t size, std::size_t len, const char* format, va_list args) {
  if (format == nullptr || len + 1 >= size) return len;
  const int n = std::vsnprintf(buf + len, size - len, format, args);
  if (n < 0) {
    buf[len] = '\0';
    return len;
  }
  return std::min(len + static_cast<std::size_t>(n), size - 1);
}

// Object line head: "[TAG] className : " or "className : ".
std::size_t head(char* buf, std::size_t size, const char* tag, const char* className) {
  buf[0] = '\0';
  std::size_t len = 0;
  if (tag != nullptr) {
    len = append(buf, size, len, tag);
    len = append(buf, size, len, " ");
  }
  len = append(buf, size, len, className != nullptr ? className : "");
  return append(buf, size, len, " : ");
}

}  // namespace

double now() {
  const ClockFn fn = clockFn().load(std::memory_order_acquire);
  return fn != nullptr ? fn() : steadySeconds();
}

void setClock(ClockFn clock) { clockFn().store(clock, std::memory_order_release); }

bool open(const std::filesystem::path& path, Sink sink) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.start = now();
  s.sink = std::move(sink);
  s.closeFile();
  if (!path.empty()) s.file = std::fopen(path.c_str(), "wbe");
  s.enabled.store(true, std::memory_order_release);
  return true;
}

void close() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.enabled.store(false, std::memory_order_release);
  s.sink = nullptr;
  s.closeFile();
}

void setSink(Sink sink) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.sink = std::move(sink);
}

void write(const char* line) {
  if (line == nullptr) return;
  write(std::string_view(line));
}

void write(std::string_view line) {
  State& s = state();
  if (!s.enabled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  int n = std::snprintf(s.line, sizeof s.line, "%12.3f ", now() - s.start);
  std::size_t len = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof s.line - 1) : 0;
  s.line[len] = '\0';
  len = append(s.line, sizeof s.line, len, line);
  if (s.sink) {
    try {
      s.sink(s.line);
    } catch (...) {
      // A failing sink must not take the log down with it.
    }
  }
  if (s.file != nullptr) {
    std::fwrite(s.line, 1, len, s.file);
    std::fwrite("\r\n", 1, 2, s.file);
    std::fflush(s.file);
    std::clearerr(s.file);  // a full disk must not stop later lines from trying
  }
}

void vprint(const char* format, va_list args) {
  if (format == nullptr) return;
  char buf[kLineSize];
  buf[0] = '\0';
  appendV(buf, sizeof buf, 0, format, args);
  write(buf);
}

void print(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void error(const char* format, ...) {
  if (format == nullptr) return;
  char buf[kLineSize];
  std::size_t len = append(buf, sizeof buf, 0, "[ERROR] ");
  va_list args;
  va_start(args, format);
  appendV(buf, sizeof buf, len, format, args);
  va_end(args);
  write(buf);
}

void setTrace(bool on) { traceFlag().store(on, std::memory_order_relaxed); }

bool traceOn() { return traceFlag().load(std::memory_order_relaxed); }

void debugOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

double traceMillis() {
  (void)g_traceInit;
  return (steadySeconds() - g_traceStart) * 1000.0;
}

// ---- nkx::log::Obj ----

void Obj::vlog(const char* tag, const char* format, va_list args) const {
  char buf[kLineSize];
  std::size_t len = head(buf, sizeof buf, tag, className());
  appendV(buf, sizeof buf, len, format, args);
  write(buf);
}

void Obj::log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog(nullptr, format, args);
  va_end(args);
}

bool Obj::error(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog("[ERROR]", format, args);
  va_end(args);
  return false;
}

bool Obj::ok(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog("[OK]", format, args);
  va_end(args);
  return true;
}

void Obj::begin(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog("[BEGIN]", format, args);
  va_end(args);
}

void Obj::end(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  vlog("[END]", format, args);
  va_end(args);
}

void Obj::writeFmt(const char* tag, std::string_view text) const {
  char buf[kLineSize];
  std::size_t len = head(buf, sizeof buf, tag, className());
  append(buf, sizeof buf, len, text);
  write(buf);
}

// ---- ScopeLog ----

namespace {
constexpr std::string_view kBegin = "[BEGIN] ";
constexpr std::string_view kEnd = "[END  ] ";
constexpr std::size_t kDtRoom = 48;  // " (dt=... ms)"

// Text room so that the start line fits one line buffer.
std::size_t textRoom(const char* className) {
  const std::size_t used = kBegin.size() + std::strlen(className) + 3;
  return used + 1 < kLineSize ? kLineSize - used : 1;
}
}  // namespace

Obj::ScopeLog::ScopeLog(const Obj* owner, const char* format, ...)
    : owner_(owner), start_(now()) {
  if (format != nullptr) {
    const std::size_t room =
        std::min(sizeof text_, textRoom(owner_ != nullptr ? owner_->className() : ""));
    va_list args;
    va_start(args, format);
    appendV(text_, room, 0, format, args);
    va_end(args);
  }
  logBegin();
}

Obj::ScopeLog::ScopeLog(const Obj* owner, Preformatted, std::string_view text)
    : owner_(owner), start_(now()) {
  const std::size_t room =
      std::min(sizeof text_, textRoom(owner_ != nullptr ? owner_->className() : ""));
  append(text_, room, 0, text);
  logBegin();
}

void Obj::ScopeLog::logBegin() {
  char buf[kLineSize];
  std::size_t len = append(buf, sizeof buf, 0, kBegin);
  len = append(buf, sizeof buf, len, owner_ != nullptr ? owner_->className() : "");
  len = append(buf, sizeof buf, len, " : ");
  append(buf, sizeof buf, len, text_);
  write(buf);
}

Obj::ScopeLog::~ScopeLog() {
  const double dt = (now() - start_) * 1000.0;
  char buf[kLineSize + kDtRoom];
  std::size_t len = append(buf, sizeof buf, 0, kEnd);
  len = append(buf, sizeof buf, len, owner_ != nullptr ? owner_->className() : "");
  len = append(buf, sizeof buf, len, " : ");
  len = append(buf, kLineSize, len, text_);
  std::snprintf(buf + len, sizeof buf - len, " (dt=%.3f ms)", dt);
  write(buf);
}

}  // namespace nkx::log
