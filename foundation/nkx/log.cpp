/*
 * Runs the process log behind one function-local State: every writer formats into a bounded buffer
 * and hands it to write(), which takes the single lock, adds the time since open(), escapes
 * control bytes, passes the line to the sink and then writes it to the file unless it repeats the
 * previous text. Repeats are counted and reported by tellRepeats, and after each written line or
 * count rotateIfFull moves to the next numbered file once the byte limit is passed. Nothing is
 * kept before open(); close() reports a pending run and drops lines until the next open(). The
 * debug trace has its own flag and start time and writes to stderr without the lock.
 */
#include "foundation/nkx/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

namespace nkx::log {
namespace {

// Seconds on the monotonic steady clock, e.g. 2,500,000,000 ns gives 2.5, so wall-clock changes
// never move the time prefix.
double steadySeconds() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) / 1e9;
}

// Everything the log shares between threads; there is one instance, reached only through state().
struct State {
  std::mutex lock;  // guards everything below except `enabled`
  // Atomic so that write() can return before taking the lock while the log is closed.
  std::atomic<bool> enabled{false};
  double start = 0.0;
  std::FILE* file = nullptr;  // close-on-exec, so spawned tools never inherit it
  std::filesystem::path path;  // of file
  // Bytes handed to the current file, each CR LF included; compared with fileLimit after every
  // file line.
  std::uint64_t fileBytes = 0;
  std::uint64_t fileLimit = kFileLimit;
  RotateHook rotate;

  // The run of identical lines: the text last written to the file (escaped,
  // without the time), how often it came again since, when it last came and
  // when the file last told of it.
  std::string last;
  bool haveLast = false;
  std::uint64_t repeats = 0;
  double repeatAt = 0.0;
  double toldAt = 0.0;

  // Runs at static destruction and closes the file under the lock, so a writer arriving later
  // finds enabled false and returns.
  ~State() {
    std::lock_guard<std::mutex> guard(lock);
    enabled.store(false, std::memory_order_relaxed);
    closeFile();
  }
  // Also clears path, so currentFile() reports nothing and rotation never names a file that is not
  // open.
  void closeFile() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
    path.clear();
  }
  // Forgets the previous line, so the next one is written even if it equals it; repeatAt and
  // toldAt are kept.
  void resetRun() {
    last.clear();
    haveLast = false;
    repeats = 0;
  }
  Sink sink;
  // Work buffers shared by every writer and used only under the lock; line holds the time-prefixed
  // line.
  char line[kPrefixedLineSize] = {};
  char text[kPrefixedLineSize] = {};  // the escaped text of the line being written
  char extra[kPrefixedLineSize] = {};  // count and continuation lines
};

// A function-local static is built on first use, so logging from other static initialisers finds
// it ready.
State& state() {
  static State s;
  return s;
}

// Atomic so that now() reads a test clock without the log lock; null selects the steady clock.
std::atomic<ClockFn>& clockFn() {
  static std::atomic<ClockFn> fn{nullptr};
  return fn;
}

// The trace is on when the variable is set, non-empty and not exactly "0", so "00" or "false" also
// turn it on.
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
// Makes the trace flag read the environment during static initialisation instead of at the first
// trace call.
const bool g_traceInit = (traceFlag(), true);

// Appends text to a bounded buffer, keeping it terminated; returns the new length.
std::size_t append(char* buf, std::size_t size, std::size_t len, std::string_view text) {
  // A buffer with room only for its terminator is left as it is: size 8 and len 7 return 7.
  if (len + 1 >= size) return len;
  // Copies only what fits before the terminator: size 8, len 5 and text "abcd" copy "ab" and
  // return 7.
  const std::size_t n = std::min(text.size(), size - 1 - len);
  std::memcpy(buf + len, text.data(), n);
  len += n;
  buf[len] = '\0';
  return len;
}

__attribute__((format(printf, 4, 0)))
std::size_t appendV(char* buf, std::size_t size, std::size_t len, const char* format, va_list args) {
  if (format == nullptr || len + 1 >= size) return len;
  // vsnprintf reports the length the whole text would need, which is how truncation shows up
  // below.
  const int n = std::vsnprintf(buf + len, size - len, format, args);
  // On an encoding error the text appended so far is cut back to len.
  if (n < 0) {
    buf[len] = '\0';
    return len;
  }
  // Clamped to the bytes really stored: size 16, len 4 and a 20-character result return 15.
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
  // A null class name still gives the " : " separator.
  len = append(buf, size, len, className != nullptr ? className : "");
  return append(buf, size, len, " : ");
}

// The text with control characters as visible escapes, bounded to size; a
// single line feed at the very end stays as it is.
std::size_t escape(char* out, std::size_t size, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char esc[4];
    std::size_t n = 0;
    // Printable ASCII and every byte from 0x80 up pass unchanged, so UTF-8 text stays readable; a
    // line feed is kept raw only as the very last byte.
    if ((c >= 0x20 && c != 0x7F) || (c == '\n' && i + 1 == text.size())) {
      esc[n++] = static_cast<char>(c);
    } else if (c == '\r' || c == '\n' || c == '\t') {
      esc[n++] = '\\';
      esc[n++] = c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
    } else {
      // Other control bytes and DEL take four characters, e.g. byte 0x1B becomes backslash, x, 1,
      // b.
      esc[0] = '\\';
      esc[1] = 'x';
      esc[2] = kHex[c >> 4];
      esc[3] = kHex[c & 15];
      n = 4;
    }
    // An escape that no longer fits is dropped whole, never cut in half, and room for the
    // terminator is always left.
    if (len + n + 1 > size) break;
    std::memcpy(out + len, esc, n);
    len += n;
  }
  out[len] = '\0';
  return len;
}

// One finished line into the file, with CR LF, flushed. Under the lock.
void putLine(State& s, const char* bytes, std::size_t len) {
  if (s.file == nullptr) return;
  // Write results are not checked; fileBytes counts what was handed to the file, so the rotation
  // limit is still reached.
  std::fwrite(bytes, 1, len, s.file);
  std::fwrite("\r\n", 1, 2, s.file);
  std::fflush(s.file);
  std::clearerr(s.file);  // a full disk must not stop later lines from trying
  s.fileBytes += len + 2;
}

// "<stem>.2<ext>", "<stem>.3<ext>", ...: the first that does not exist.
std::filesystem::path nextFile(const std::filesystem::path& current) {
  const std::filesystem::path dir = current.parent_path();
  std::string stem = current.stem().string();
  const std::string ext = current.extension().string();
  // Example: "run.log" goes on in "run.2.log", and "run.3.log" goes on in "run.4.log".
  int n = 2;
  // A continued file goes on counting from its own number.
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos) {
    const std::string digits = stem.substr(dot + 1);
    // At most five digits keep atoi far from overflow; a stem such as "v.123456" keeps its dot and
    // the count starts at 2.
    if (!digits.empty() && digits.size() < 6 && digits.find_first_not_of("0123456789") == std::string::npos) {
      n = std::atoi(digits.c_str()) + 1;
      stem.resize(dot);
    }
  }
  std::error_code ec;
  std::filesystem::path candidate;
  // Up to 100000 numbers are tried; a failed existence check counts as missing, and if every name
  // exists the last one tried is returned.
  for (int i = 0; i < 100000; ++i, ++n) {
    candidate = dir / (stem + "." + std::to_string(n) + ext);
    if (!std::filesystem::exists(candidate, ec)) break;
  }
  return candidate;
}

// Writes the time as "%12.3f ": 5.25 gives seven spaces, "5.250" and a space, returning 13; at
// most size - 1, and 0 on an encoding error.
int prefix(char* buf, std::size_t size, double t) {
  const int n = std::snprintf(buf, size, "%12.3f ", t);
  return n > 0 ? std::min(n, static_cast<int>(size) - 1) : 0;
}

// Once the file passed its limit: the log goes on in the next file.
void rotateIfFull(State& s, double t) {
  // Checked only after a line, so a file ends past its limit by up to one line and the
  // continuation note.
  if (s.file == nullptr || s.fileBytes < s.fileLimit) return;
  // Copied before closeFile() clears s.path.
  const std::filesystem::path closed = s.path;
  const std::filesystem::path opened = nextFile(closed);
  int n = prefix(s.extra, sizeof s.extra, t);
  std::size_t len = append(s.extra, sizeof s.extra, static_cast<std::size_t>(n), "Log continues in ");
  len = append(s.extra, sizeof s.extra, len, opened.string());
  putLine(s, s.extra, len);
  s.closeFile();
  // "wb" truncates any file of that name and "e" makes it close-on-exec like the first file.
  s.file = std::fopen(opened.c_str(), "wbe");
  s.fileBytes = 0;
  if (s.file == nullptr) return;  // lines reach only the sink from here
  s.path = opened;
  n = prefix(s.extra, sizeof s.extra, t);
  len = append(s.extra, sizeof s.extra, static_cast<std::size_t>(n), "Log continued from ");
  len = append(s.extra, sizeof s.extra, len, closed.string());
  putLine(s, s.extra, len);
  // The hook runs only once the new file is open, still under the lock.
  if (s.rotate) {
    try {
      s.rotate(closed, opened);
    } catch (...) {
      // Housekeeping that fails must not take the log down with it.
    }
  }
}

// Writes how often the last line came again, and starts counting anew.
void tellRepeats(State& s, double t) {
  // Nothing pending writes nothing and leaves toldAt unchanged.
  if (s.repeats == 0) return;
  // One repeat gives "repeated 1 more time", three give "repeated 3 more times".
  const int n = std::snprintf(s.extra, sizeof s.extra, "%12.3f (the line above repeated %llu more time%s)", t,
                              static_cast<unsigned long long>(s.repeats), s.repeats == 1 ? "" : "s");
  putLine(s, s.extra, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof s.extra - 1) : 0);
  s.repeats = 0;
  s.toldAt = t;
  // A count line can itself take the file past its limit.
  rotateIfFull(s, t);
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
  // The time of every later line is measured from here, after a reopen too.
  s.start = now();
  s.sink = std::move(sink);
  // A run still counting belongs to the old file, so its count goes there before that file closes.
  if (s.enabled.load(std::memory_order_relaxed)) tellRepeats(s, s.repeatAt);
  s.closeFile();
  // A fresh file starts with no previous line, so its first line is never taken as a repeat.
  s.resetRun();
  s.fileBytes = 0;
  // An empty path gives a sink-only log; a failed open also leaves file null and goes unreported,
  // and true is still returned.
  if (!path.empty()) s.file = std::fopen(path.c_str(), "wbe");
  if (s.file != nullptr) s.path = path;
  // Release after the file and sink are set, pairing with the acquire in write().
  s.enabled.store(true, std::memory_order_release);
  return true;
}

void close() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.enabled.load(std::memory_order_relaxed)) tellRepeats(s, s.repeatAt);
  s.enabled.store(false, std::memory_order_release);
  s.sink = nullptr;
  s.closeFile();
  s.resetRun();
}

void setFileLimit(std::uint64_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Zero restores kFileLimit; the new limit is checked after the next file line.
  s.fileLimit = bytes > 0 ? bytes : kFileLimit;
}

void setRotateHook(RotateHook hook) {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.rotate = std::move(hook);
}

std::filesystem::path currentFile() {
  State& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Empty while no file is open, after a failed rotation as well.
  return s.file != nullptr ? s.path : std::filesystem::path();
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
  // Lock-free check for the closed case, repeated under the lock because close() may run in
  // between.
  if (!s.enabled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.enabled.load(std::memory_order_relaxed)) return;
  const double t = now() - s.start;
  const std::size_t head = static_cast<std::size_t>(prefix(s.line, sizeof s.line, t));
  // The escape room is what the prefix leaves, so prefix, text and terminator fit s.line; longer
  // text is cut.
  const std::size_t textLen = escape(s.text, sizeof s.line - head, line);
  std::memcpy(s.line + head, s.text, textLen + 1);
  const std::size_t len = head + textLen;
  // The sink receives every line, repeats included, before the file's repeat filter.
  if (s.sink) {
    try {
      s.sink(s.line);
    } catch (...) {
      // A failing sink must not take the log down with it.
    }
  }
  if (s.file == nullptr) return;
  const std::string_view text(s.text, textLen);
  // Repeats compare the escaped text without the time, so one message written at different times
  // counts as identical.
  if (s.haveLast && text == s.last) {
    ++s.repeats;
    s.repeatAt = t;
    // A long run is counted at least every kRepeatReportSeconds: a line each second from t=0 gives
    // a count line at t=10, then counting starts again.
    if (t - s.toldAt >= kRepeatReportSeconds) tellRepeats(s, t);
    return;
  }
  // A different line first closes the run, stamped with the time of its last repeat, so the count
  // comes before the new line.
  tellRepeats(s, s.repeatAt);
  putLine(s, s.line, len);
  s.last.assign(text);
  s.haveLast = true;
  s.toldAt = t;
  rotateIfFull(s, t);
}

void vprint(const char* format, va_list args) {
  if (format == nullptr) return;
  // Formatted text is cut at kLineSize - 1 bytes before write() adds the time prefix.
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
  // The tag goes in before formatting, so a long text only cuts its own end, never the tag.
  std::size_t len = append(buf, sizeof buf, 0, "[ERROR] ");
  va_list args;
  va_start(args, format);
  appendV(buf, sizeof buf, len, format, args);
  va_end(args);
  write(buf);
}

void setTrace(bool on) { traceFlag().store(on, std::memory_order_relaxed); }

bool traceOn() { return traceFlag().load(std::memory_order_relaxed); }

// Trace lines bypass the log lock and file and are flushed at once.
void debugOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

double traceMillis() {
  (void)g_traceInit;
  // Milliseconds since the start taken at static initialisation, e.g. 1.5 s later gives 1500.0.
  return (steadySeconds() - g_traceStart) * 1000.0;
}

// ---- nkx::log::Obj ----

void Obj::vlog(const char* tag, const char* format, va_list args) const {
  char buf[kLineSize];
  std::size_t len = head(buf, sizeof buf, tag, className());
  // A null format leaves just the head, e.g. "[ERROR] name : ".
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
  // The false result lets a failing bool function log and return in one statement.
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
  // The text is appended as it is, so percent signs in fmt output are never read as printf
  // directives.
  append(buf, sizeof buf, len, text);
  write(buf);
}

// ---- ScopeLog ----

namespace {
constexpr std::string_view kBegin = "[BEGIN] ";
// kEnd is padded to the length of kBegin, so the room textRoom gives holds for both lines.
constexpr std::string_view kEnd = "[END  ] ";
constexpr std::size_t kDtRoom = 48;  // " (dt=... ms)"

// Text room so that the start line fits one line buffer.
std::size_t textRoom(const char* className) {
  // Class "Foo" uses 8 + 3 + 3 = 14 bytes, leaving room 2034 (2033 characters and the terminator);
  // a class name too long for a line leaves room 1, an empty text.
  const std::size_t used = kBegin.size() + std::strlen(className) + 3;
  return used + 1 < kLineSize ? kLineSize - used : 1;
}
}  // namespace

Obj::ScopeLog::ScopeLog(const Obj* owner, const char* format, ...)
    : owner_(owner), start_(now()) {
  if (format != nullptr) {
    // Bounded so the BEGIN line fits kLineSize; the same text is reused by the END line.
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
  // Elapsed milliseconds from construction, taken through now(), so a clock set with setClock
  // drives it too.
  const double dt = (now() - start_) * 1000.0;
  // The kDtRoom extra bytes keep the dt suffix from being cut when text_ fills its room.
  char buf[kLineSize + kDtRoom];
  std::size_t len = append(buf, sizeof buf, 0, kEnd);
  len = append(buf, sizeof buf, len, owner_ != nullptr ? owner_->className() : "");
  len = append(buf, sizeof buf, len, " : ");
  // The text stays within kLineSize; only the dt suffix uses the extra room.
  len = append(buf, kLineSize, len, text_);
  std::snprintf(buf + len, sizeof buf - len, " (dt=%.3f ms)", dt);
  write(buf);
}

}  // namespace nkx::log
