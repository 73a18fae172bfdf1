#include "render/window/window_manager.h"

#include "foundation/nkx/log.h"
#include "platform/window/window_system.h"
#include "render/window/window.h"

namespace corvane {

namespace pw = platform::window;

WindowManager::WindowManager(Obj* parent, std::string name, pw::HICON icon)
    : Obj(parent, std::move(name)),
      icon_(icon != 0 ? icon : pw::IDI_APPLICATION),
      creationTime_(nkx::log::now()) {
  // Once per process (per window system); a failed registration shows up as
  // a failed Window::create.
  auto& ws = pw::windowSystem();
  if (!ws.isClassRegistered(Window::kClassName))
    ws.registerClass(Window::kClassName, pw::CS_OWNDC | pw::CS_DBLCLKS, &Window::windowProc);
  running_.store(true);
}

WindowManager::~WindowManager() = default;

}  // namespace corvane
