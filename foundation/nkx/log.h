// The process log: one file per run, every line prefixed with the seconds
// since nkx::log::open ("%12.3f "), ended by CR LF and flushed at once.
// One lock serialises all writers; lines written before open are dropped.
//
// The log stays bounded and truthful whatever clients send:
//   - control characters are written as visible escapes (backslash r, n,
//     t, x00 ...), so text from a request cannot forge a line; a single line
//     feed that ends a line is kept;
//   - a run of identical lines is written once, followed by one line
//     "(the line above repeated N more times)" when the run ends, and at
//     least every ten seconds while it goes on (the sink sees every line);
//   - a file that passes its limit (64 MiB) is closed and the log goes on in
//     "<stem>.2<ext>", "<stem>.3<ext>", ...; the last line of the old file
//     and the first of the new one name each other.
//
// Writers:
//   nkx::log::print / nkx::log::error          free printf-style lines
//   nkx::log::Obj                               logging base of nkx utility classes
//   nkx::log::Obj::ScopeLog / ScopeSLog         BEGIN/END lines around a scope
//   corvane::Obj (foundation/obj.h)             model lines, through corvane::logLine
//
// The debug trace (debugPrint/debugError) never touches the file or the lock;
// it goes to stderr when the trace is switched on (CORVANE_TRACE=1 in the
// environment or setTrace(true)), otherwise nowhere.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace nkx::log {

// Receives every finished line (time prefix included) under the log lock.
// It must not log.
using Sink = std::function<void(const char* line)>;

// Bytes of one printf-style line, terminator included; longer texts are cut.
inline constexpr std::size_t kLineSize = 2048;
// Bytes of the time-prefixed line built under the lock.
inline constexpr std::size_t kPrefixedLineSize = 8192;
// A log file goes on in a new one once it holds this many bytes.
inline constexpr std::uint64_t kFileLimit = 64ull * 1024 * 1024;
// A run of identical lines is counted in the file at least this often.
inline constexpr double kRepeatReportSeconds = 10.0;

// Opens the log: records the start time, installs the sink and, for a
// non-empty path, creates/truncates the file. A file that cannot be opened
// is not reported (lines then reach only the sink). Always true.
bool open(const std::filesystem::path& path, Sink sink = {});

// Writes one line; nothing before open or for a null line.
void write(const char* line);
void write(std::string_view line);

void print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vprint(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Replaces the line sink (an empty function removes it).
void setSink(Sink sink);

// The size at which a log file goes on in a new one (tests use small ones).
void setFileLimit(std::uint64_t bytes);
// Called under the log lock after the log went on in a new file; it must
// not log (the player prunes old logs there).
using RotateHook = std::function<void(const std::filesystem::path& closed, const std::filesystem::path& opened)>;
void setRotateHook(RotateHook hook);
// The file being written; empty when there is none.
std::filesystem::path currentFile();

// Closes the file and drops lines again until the next open. Only for tests
// and the very end of the process.
void close();

// Steady-clock seconds (nanoseconds / 1e9) used for the time prefix and the
// scope timers.
double now();

// Replaces the clock (tests); nullptr restores the steady clock.
using ClockFn = double (*)();
void setClock(ClockFn clock);

// Debug trace switch (default from the environment variable CORVANE_TRACE).
void setTrace(bool on);
bool traceOn();
// Hands one finished trace line to the debugger output (stderr here).
void debugOutput(std::string_view line);
// Milliseconds since the trace start (taken during static initialisation).
double traceMillis();

template <typename... Args>
void debugPrint(fmt::format_string<Args...> format, Args&&... args) {
  if (!traceOn()) return;
  std::string line = fmt::format("{:12.4f} ", traceMillis());
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  line += '\n';
  debugOutput(line);
}

template <typename... Args>
void debugError(fmt::format_string<Args...> format, Args&&... args) {
  if (!traceOn()) return;
  std::string line = fmt::format("{:12.4f} [ERROR] ", traceMillis());
  fmt::format_to(std::back_inserter(line), format, std::forward<Args>(args)...);
  line += '\n';
  debugOutput(line);
}

// Logging base of the nkx utility classes. No data; lines carry the class
// name text returned by className().
class Obj {
 public:
  virtual const char* className() const = 0;

  // "className : text"
  virtual void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // "[ERROR] className : text"; false
  virtual bool error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // "[OK] className : text"; true
  virtual bool ok(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // "[BEGIN] className : text"
  virtual void begin(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // "[END] className : text"
  virtual void end(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // tag may be null (no tag). Bounded to kLineSize bytes.
  void vlog(const char* tag, const char* format, va_list args) const
      __attribute__((format(printf, 3, 0)));

  template <typename... Args>
  void logFmt(fmt::format_string<Args...> format, Args&&... args) const {
    writeFmt(nullptr, fmt::vformat(format, fmt::make_format_args(args...)));
  }
  template <typename... Args>
  bool okFmt(fmt::format_string<Args...> format, Args&&... args) const {
    writeFmt("[OK]", fmt::vformat(format, fmt::make_format_args(args...)));
    return true;
  }
  template <typename... Args>
  bool errorFmt(fmt::format_string<Args...> format, Args&&... args) const {
    writeFmt("[ERROR]", fmt::vformat(format, fmt::make_format_args(args...)));
    return false;
  }

  // Logs "[BEGIN] className : text" when made and
  // "[END  ] className : text (dt=%.3f ms)" when the scope ends.
  class ScopeLog {
   public:
    ScopeLog(const Obj* owner, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual ~ScopeLog();
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

   protected:
    struct Preformatted {};
    // The text is used as it is (not a format).
    ScopeLog(const Obj* owner, Preformatted, std::string_view text);

   private:
    void logBegin();

    char text_[kLineSize] = {};
    const Obj* owner_ = nullptr;
    double start_ = 0.0;
  };

  // The same, with a format text in braces.
  class ScopeSLog : public ScopeLog {
   public:
    template <typename... Args>
    ScopeSLog(const Obj* owner, fmt::format_string<Args...> format, Args&&... args)
        : ScopeLog(owner, Preformatted{},
                   fmt::vformat(format, fmt::make_format_args(args...))) {}
  };

 protected:
  Obj() = default;
  Obj(const Obj&) = default;
  Obj& operator=(const Obj&) = default;
  ~Obj() = default;

 private:
  void writeFmt(const char* tag, std::string_view text) const;
};

}  // namespace nkx::log
