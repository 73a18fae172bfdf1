// The Engine's output window: the window manager with its root window, the
// message pump of every main-loop turn and the show-mode placement.

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/time.h"
#include "platform/window/window_system.h"
#include "project/project.h"
#include "project/system.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"

namespace corvane {

namespace pw = platform::window;

bool Engine::start_windows() {
  ScopeLog scope(this, "start_windows");
  // The manager and its root window are built while still owned here, and the tree receives them
  // only under the lock below.
  auto owned = std::make_unique<WindowManager>(this, "window-manager",
                                               static_cast<pw::HICON>(reinterpret_cast<std::uintptr_t>(icon)));
  WindowManager* manager = owned.get();
  auto* root = manager->addChild<Window>("root-wnd");
  {
    // The status broadcaster already walks our children under the render lock.
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    appendChild(std::move(owned));
  }
  // Without a windowCallback, a callback that returns false is used, so no message is claimed and
  // the window's own handling runs.
  root->create("Corvane2", windowCallback ? windowCallback : Window::Callback([](e_wnd_cb&) { return false; }));
  root->setOutput(true);
  // SIGTERM and SIGINT close the output window, the way the service's stop does.
  if (root->hwnd() != 0) pw::windowSystem().setCloseSignalTarget(root->hwnd());
  return true;
}

Window* Engine::getRootWindow() const { return findByPath<Window>("window-manager.root-wnd"); }

std::vector<Window*> Engine::getWindows() const {
  std::vector<Window*> out;
  Window* root = getRootWindow();
  if (root == nullptr) return out;
  out.push_back(root);
  // Only direct children that are exactly Window are added after the root. Because the root comes
  // first, updateWindows can give the project's output rect to windows.front().
  for (Window* w : root->getChildrenExact<Window>()) out.push_back(w);
  return out;
}

bool Engine::updateWindows() {
  // Each lookup below takes the render lock in its own short hold, and the message pump runs
  // without it, so HTTP workers are never held up while messages are dispatched.
  Obj* found = nullptr;
  {
    // The web API replaces the project among our children under the lock.
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    found = findByPath("window-manager");
  }
  if (found == nullptr || !found->isType<WindowManager>()) return false;
  auto* manager = static_cast<WindowManager*>(found);
  auto& ws = pw::windowSystem();

  // The fixed 16 ms sleep paces the main loop at roughly 60 turns a second before the queue is
  // drained.
  std::this_thread::sleep_for(std::chrono::milliseconds(16));

  pw::MSG msg;
  while (ws.peekMessage(msg, true)) {
    if (msg.message == pw::WM_KEYDOWN) {
      auto& handlers = manager->keyHandlers();
      const int key = static_cast<int>(msg.wParam);
      if (auto it = handlers.find(key); it != handlers.end() && it->second) it->second(key, 0);
      // Slot 1 hears every key.
      if (key != 1)
        if (auto it = handlers.find(1); it != handlers.end() && it->second) it->second(key, 0);
    }
    if (msg.message == pw::WM_QUIT) {
      manager->log(
          "- QUIT ---------------------------------------------------------------------------------------------");
      manager->running().exchange(false);
      // The turn ends at once, so messages still queued after WM_QUIT are neither translated nor
      // dispatched.
      return false;
    }
    ws.translateMessage(msg);
    ws.dispatchMessage(msg);
  }

  bool show = false;
  std::vector<Window*> windows;
  {
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    // The "show-mode" global decides first. Below, a System whose "show" value is false can turn
    // show off, but it can never turn show on.
    show = nkx::jpath::getBool(getGlobals(), "show-mode", false);
    windows = getWindows();
  }
  if (windows.empty()) return false;

  bool haveRect = false;
  project::e_rect rect;
  {
    // HTTP workers change the project and its system under the render lock.
    std::lock_guard<nkx::FifoMutex> lock(renderLock);
    Obj* p = findByPath("project");
    if (p != nullptr && p->isType<Project>()) {
      auto systems = p->getChildren<project::System>();
      if (!systems.empty()) {
        if (!nkx::jpath::getBool(systems.front()->values(), "show", false)) show = false;
        // Only the first System child is consulted. When there is none, the windows keep their
        // current placement.
        rect = systems.front()->getOutputRect("", true);
        haveRect = true;
      }
    }
  }
  if (haveRect) windows.front()->setRect(rect.x, rect.y, rect.w, rect.h);

  for (Window* w : windows) {
    const pw::HWND h = w->hwnd();
    if (h == 0) continue;
    // A window is shown topmost only when show is on and it is an output window. showTime is set
    // only as it turns from hidden to visible, not on every turn. Every other window that is
    // visible is hidden and moved to the bottom.
    if (show && w->output()) {
      if (!ws.isWindowVisible(h)) {
        ws.setWindowPos(h, pw::HWND_TOPMOST, 0, 0, 0, 0,
                        pw::SWP_NOMOVE | pw::SWP_NOSIZE | pw::SWP_SHOWWINDOW | pw::SWP_NOACTIVATE);
        ws.setForegroundWindow(h);
        showTime = nkx::time::now();
      }
    } else if (ws.isWindowVisible(h)) {
      ws.showWindow(h, pw::SW_HIDE);
      ws.setWindowPos(h, pw::HWND_BOTTOM, 0, 0, 0, 0, pw::SWP_NOMOVE | pw::SWP_NOSIZE | pw::SWP_NOACTIVATE);
    }
  }

  if (Window* root = getRootWindow(); root != nullptr && root->hwnd() != 0) {
    // The root's handle and geometry are copied into the Engine's fields on every turn, so readers
    // see the latest placement, including any moves made by the window manager.
    rootWindowHandle = reinterpret_cast<void*>(root->hwnd());
    pw::RECT client, window;
    ws.getClientRect(root->hwnd(), client);
    ws.getWindowRect(root->hwnd(), window);
    windowLeft = window.left;
    windowTop = window.top;
    clientWidth = client.width();
    clientHeight = client.height();
    clientRect = {client.left, client.top, client.width(), client.height()};
    windowRect = {window.left, window.top, window.width(), window.height()};
  }
  return true;
}

}  // namespace corvane
