// Stand-in until the audio output exists (see README.md): without audio
// there is no device to check.
#include "engine/engine.h"

namespace corvane {

void Engine::audio_CheckConfig() {}

}  // namespace corvane
