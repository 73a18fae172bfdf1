#pragma once

// corvane::Window: one output window (the root window "root-wnd" of the
// window manager). It hands every message first to the callback its creator
// gave, then handles it itself, and knows two placements: a topmost popup
// with the mouse cursor hidden (mode 1) and a window at the bottom of the
// z-order with the cursor shown (mode 2). A double click toggles them.
//
// Main thread only, except the GL fields (surface target and glContext),
// which the GL thread uses after the window exists.

#include <functional>
#include <memory>
#include <string>

#include "foundation/obj.h"
#include "platform/gl/egl_context.h"
#include "platform/window/window_messages.h"

namespace corvane {

using platform::window::HWND;
using platform::window::LPARAM;
using platform::window::LRESULT;
using platform::window::UINT;
using platform::window::WPARAM;

// The message record handed to a window's callback. The callback may set
// result and claim the message by returning true.
struct e_wnd_cb {
  HWND hwnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
};

class Window : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Window", "class corvane::Window")

  using Callback = std::function<bool(e_wnd_cb&)>;

  static constexpr const char* kClassName = "corvane::Window";
  static constexpr UINT kMenuCommand = 100;    // WM_COMMAND: open the window's popup menu
  static constexpr UINT kCloseCommand = 2000;  // its entry "Close"

  Window(Obj* parent, std::string name);
  ~Window() override;

  // Stores title and callback and creates the system window; true when it exists.
  bool create(const std::string& title, Callback callback);
  // 1: topmost popup, cursor hidden; 2: bottom of the z-order, cursor shown.
  void setMode(int mode);
  // Places the window; called every main-loop turn with the wanted rectangle.
  void setRect(int x, int y, int width, int height);
  LRESULT onMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  virtual bool onCreate();

  // The window procedure of the class: finds the window object and calls onMessage.
  static LRESULT windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd() const { return hwnd_; }
  bool hasDc() const { return dc_; }
  // Where a GL context on this window draws (the X window, or a pbuffer of
  // the client size); an empty target before WM_CREATE took the dc.
  platform::gl::SurfaceTarget dc() const;
  const std::string& title() const { return title_; }
  int mode() const { return mode_; }
  int countdown() const { return countdown_; }
  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool output() const { return output_; }
  void setOutput(bool output) { output_ = output; }

  // The GL context made on this window by the GL thread; null until then.
  platform::gl::EglContext* glContext() const { return glContext_.get(); }
  void setGlContext(std::unique_ptr<platform::gl::EglContext> context) { glContext_ = std::move(context); }

 private:
  HWND hwnd_ = 0;
  bool dc_ = false;
  std::unique_ptr<platform::gl::EglContext> glContext_;
  std::string title_;
  Callback callback_;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int countdown_ = 0;
  int mode_ = 0;
  bool output_ = false;
};

}  // namespace corvane
