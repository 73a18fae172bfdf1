// The GL task queue: other threads post work to the GL thread and wait for it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "engine/engine.h"
#include "render/gl_thread/gl_task.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/window/window.h"

namespace corvane {

namespace {
std::mutex openMutex;  // guards openEngines
std::set<const Engine*> openEngines;
thread_local const Engine* glThreadEngine = nullptr;
}  // namespace

void openGlTasks(const Engine* engine) {
  std::lock_guard lock(openMutex);
  openEngines.insert(engine);
}

void closeGlTasks(const Engine* engine) {
  std::lock_guard lock(openMutex);
  openEngines.erase(engine);
}

bool glTasksOpen(const Engine* engine) {
  std::lock_guard lock(openMutex);
  return openEngines.count(engine) != 0;
}

void setGlThreadOf(const Engine* engine) { glThreadEngine = engine; }
bool onGlThreadOf(const Engine* engine) { return engine != nullptr && glThreadEngine == engine; }

void failQueuedGlTasks(Engine& engine) {
  std::lock_guard lock(engine.glTaskLock);
  closeGlTasks(&engine);
  for (auto& rec : engine.glTasks) {
    int queued = Engine::e_gltask::kQueued;
    if (rec->state.compare_exchange_strong(queued, Engine::e_gltask::kFailed))
      engine.error("GL task \"{}\" not run: the GL thread stopped", rec->name);
  }
  engine.glTasks.clear();
}

Window* glRootWindow(const Engine& engine) { return engine.findByPath<Window>("window-manager.root-wnd"); }

namespace {

// Queues a task for the GL thread. Null when the GL thread cannot take it:
// the caller is the GL thread itself (it would wait for itself) or the GL
// thread is not running; a caller that waits gets the reason logged.
std::shared_ptr<Engine::e_gltask> queueGlTask(Engine& engine, const std::string& name, std::function<void()> task,
                                              bool logRefusal) {
  if (onGlThreadOf(&engine)) {
    if (logRefusal) engine.error("GL_runTask({}) : refused on the GL thread", name);
    return nullptr;
  }
  auto rec = std::make_shared<Engine::e_gltask>();
  rec->name = name;
  rec->task = std::move(task);
  std::lock_guard lock(engine.glTaskLock);
  if (!glTasksOpen(&engine)) {
    if (logRefusal) engine.error("GL_runTask({}) : the GL thread is not running", name);
    return nullptr;
  }
  engine.glTasks.push_back(rec);
  return rec;
}

}  // namespace

bool Engine::GL_runTask(const std::string& name, std::function<void()> task) {
  const auto rec = queueGlTask(*this, name, std::move(task), true);
  if (!rec) return false;
  while (rec->state.load() == e_gltask::kQueued) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return rec->state.load() == e_gltask::kDone;
}

bool Engine::GL_runTask(const std::string& name, std::function<void()> task, int timeoutMs) {
  const auto rec = queueGlTask(*this, name, std::move(task), true);
  if (!rec) return false;
  const int polls = std::max(1, timeoutMs / 10);
  for (int i = 0; i < polls && rec->state.load() == e_gltask::kQueued; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    // The GL thread runs its tasks holding this lock: a task found queued
    // here has not begun, and taking it back means it never will.
    std::lock_guard lock(glTaskLock);
    int queued = e_gltask::kQueued;
    if (rec->state.compare_exchange_strong(queued, e_gltask::kFailed)) {
      glTasks.remove(rec);
      return error("GL_runTask({}) : not run within {} ms", name, timeoutMs);
    }
  }
  return rec->state.load() == e_gltask::kDone;
}

bool Engine::GL_postTask(const std::string& name, std::function<void()> task) {
  return queueGlTask(*this, name, std::move(task), false) != nullptr;
}

void Engine::GL_runTasks() {
  std::lock_guard lock(glTaskLock);
  for (auto& rec : glTasks) {
    if (rec->state.load() != e_gltask::kQueued) continue;
    int outcome = e_gltask::kDone;
    // An exception must not end the GL thread; the poster learns the task failed.
    try {
      if (rec->task) rec->task();
    } catch (const std::exception& e) {
      error("GL task \"{}\" failed: {}", rec->name, e.what());
      outcome = e_gltask::kFailed;
    } catch (...) {
      error("GL task \"{}\" failed", rec->name);
      outcome = e_gltask::kFailed;
    }
    rec->state.store(outcome);
  }
  glTasks.remove_if([](const std::shared_ptr<e_gltask>& rec) { return rec->state.load() != e_gltask::kQueued; });
}

}  // namespace corvane
