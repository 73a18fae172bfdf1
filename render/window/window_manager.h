#pragma once

// corvane::WindowManager: the Engine's child "window-manager". Registers the
// window class of the output windows once, owns the windows as its children
// and holds what the main loop's message pump needs: the key handlers it
// calls on WM_KEYDOWN and the running flag it clears on WM_QUIT.

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>

#include "foundation/obj.h"
#include "platform/window/window_messages.h"

namespace corvane {

class WindowManager : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::WindowManager", "class corvane::Obj")

  // (virtual-key code, second value)
  using KeyHandler = std::function<void(int, int)>;

  WindowManager(Obj* parent, std::string name, platform::window::HICON icon = 0);
  ~WindowManager() override;

  platform::window::HICON icon() const { return icon_; }
  double creationTime() const { return creationTime_; }

  std::atomic<bool>& running() { return running_; }
  // Slot 1 gets every WM_KEYDOWN as (key code, 0).
  std::unordered_map<int, KeyHandler>& keyHandlers() { return keyHandlers_; }

 private:
  platform::window::HICON icon_;
  double creationTime_;
  std::atomic<bool> running_{false};
  std::unordered_map<int, KeyHandler> keyHandlers_;
};

}  // namespace corvane
