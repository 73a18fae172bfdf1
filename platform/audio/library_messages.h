#pragma once

// PortAudio starts ALSA and JACK, whose libraries write their complaints to
// stderr: a machine without a sound card or a JACK server gets dozens of
// lines at every start. This hands them to a sink of ours instead.

namespace corvane::platform::audio {

// sink gets one finished line per message; null drops them. Process-wide;
// call it before PortAudio starts.
void routeLibraryMessages(void (*sink)(const char* line));

}  // namespace corvane::platform::audio
