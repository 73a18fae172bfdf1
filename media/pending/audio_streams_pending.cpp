// Stand-ins until the PortAudio output exists: a media's audio stream is
// not registered, and saying so keeps the media from looking audible.
// Whoever writes the real audio_AddStream and audio_RemoveStream deletes
// this file in the same commit.
#include "engine/engine.h"

namespace corvane {

bool Engine::audio_AddStream(Media*) {
  return error("audio_AddStream() : no audio output in this build");
}

bool Engine::audio_RemoveStream(Media*) {
  return error("audio_RemoveStream() : no audio output in this build");
}

}  // namespace corvane
