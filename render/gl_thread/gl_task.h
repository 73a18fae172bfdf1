#pragma once

// One task posted to the GL thread (corvane::Engine::GL_runTask). The record
// is shared by the queue and the poster, so it stays valid until the GL
// thread has run it and the poster has seen the outcome.

#include <atomic>
#include <functional>
#include <string>

#include "engine/engine.h"

namespace corvane {

struct Engine::e_gltask {
  static constexpr int kQueued = 1;
  static constexpr int kDone = 2;
  // Not run: the GL thread stopped (or never rendered) first, or the task threw.
  static constexpr int kFailed = 3;

  std::atomic<int> state{kQueued};
  std::string name;  // identifies the task in log lines
  std::function<void()> task;
};

}  // namespace corvane
