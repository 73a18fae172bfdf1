/*
 * Installs handlers that reroute the error and info messages of the ALSA and JACK libraries to one
 * process-wide sink. Each handler prefixes its library's name and drops the message while the sink
 * is null.
 */
#include "platform/audio/library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace corvane::platform::audio {

namespace {

// Atomic so the sink can be replaced while another thread is inside a handler.
std::atomic<void (*)(const char*)> g_sink{nullptr};

__attribute__((format(printf, 5, 6))) void alsaMessage(const char* file, int line, const char* function, int,
                                                        const char* format, ...) {
  void (*sink)(const char*) = g_sink.load();
  if (sink == nullptr) return;
  char text[1024];
  const int head = std::snprintf(text, sizeof text, "ALSA %s:%d (%s) ", file != nullptr ? file : "", line,
                                 function != nullptr ? function : "");
  // The message is appended only when the prefix fit; vsnprintf cuts it to what is left of the
  // 1024 bytes.
  if (head > 0 && static_cast<std::size_t>(head) < sizeof text) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text + head, sizeof text - static_cast<std::size_t>(head), format, args);
    va_end(args);
  }
  sink(text);
}

void jackMessage(const char* message) {
  void (*sink)(const char*) = g_sink.load();
  if (sink == nullptr || message == nullptr) return;
  char text[1024];
  std::snprintf(text, sizeof text, "JACK %s", message);
  sink(text);
}

}  // namespace

void routeLibraryMessages(void (*sink)(const char* line)) {
  g_sink.store(sink);
  snd_lib_error_set_handler(&alsaMessage);
  jack_set_error_function(&jackMessage);
  jack_set_info_function(&jackMessage);
}

}  // namespace corvane::platform::audio
