#pragma once

// ThreadSanitizer suppressions for a test program that decodes with FFmpeg
// on several threads. libavutil is not instrumented: a frame buffer taken
// on one thread and released on another is handed over by its reference
// count, an atomic ThreadSanitizer does not see, so the release shows as a
// race with the allocation. libavcodec's own threads are not instrumented
// either: a decoder's mutex destroyed after its worker threads were joined
// shows as a race with the workers' last wait on it. Include this in
// exactly one file of the program.

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavutil.so\n"
         "called_from_lib:libavcodec.so\n"
         "race:av_buffer_unref\n";
}
