// Stand-in until the audio output exists (see README.md).
#include "engine/engine.h"

namespace corvane {

bool Engine::audio_Start() { return error("audio_Start() : no audio output in this build"); }

// No ASIO driver list exists, so there is nothing to stop.
bool Engine::audio_ASIO_StopInstance() { return true; }

}  // namespace corvane
