// Stand-in until the Engine's status operations exist (see README.md).
#include "engine/engine.h"

namespace corvane {

bool Engine::playAllCompositions() { return error("playAllCompositions() : not in this build"); }
bool Engine::pauseAllCompositions() { return error("pauseAllCompositions() : not in this build"); }
bool Engine::stopAllCompositions() { return error("stopAllCompositions() : not in this build"); }

}  // namespace corvane
