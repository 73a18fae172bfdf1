#pragma once

// The project tree has no lock of its own: the GL thread walks and changes
// it every frame while holding the Engine's render lock, so every other
// thread that reads or changes the project (HTTP workers, TCP and OSC
// handlers, cue script senders) holds that same lock for the work:
//
//   auto guard = corvane::project::lockTree(*project);
//   comp->play("");
//
// Never hold it while waiting for the GL thread (GL_runTask) or doing file
// or network work. Operations of the project model do not take it
// themselves: the tick runs them with the lock already held.

#include <mutex>

#include "foundation/nkx/fifo_mutex.h"

namespace corvane {
class Obj;
}

namespace corvane::project {

// The render lock of the Engine above obj (obj itself when it is the
// Engine), locked; an empty lock when obj is in no Engine's tree.
std::unique_lock<nkx::FifoMutex> lockTree(const Obj& obj);

}  // namespace corvane::project
