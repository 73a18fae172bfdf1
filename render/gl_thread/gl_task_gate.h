#pragma once

// Which Engines take GL tasks, and which thread is an Engine's GL thread.
// A task is taken only between start_GL and the moment the GL thread stops
// running frames (or fails its start), so no poster can wait for a thread
// that will never run its task.

namespace corvane {

class Engine;
class Window;

// Under the Engine's glTaskLock.
void openGlTasks(const Engine* engine);
void closeGlTasks(const Engine* engine);
bool glTasksOpen(const Engine* engine);

// Marks the calling thread as the GL thread of engine (null: none).
void setGlThreadOf(const Engine* engine);
bool onGlThreadOf(const Engine* engine);

// Fails every queued task of the Engine and stops taking new ones; their
// posters return false.
void failQueuedGlTasks(Engine& engine);

// The root output window: "window-manager.root-wnd" of exact type Window.
Window* glRootWindow(const Engine& engine);

}  // namespace corvane
