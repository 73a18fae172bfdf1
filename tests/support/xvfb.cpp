/*
 * Runs a private Xvfb server for tests and talks to it over one Xlib connection. start spawns the
 * server with its stdout on a pipe, reads the display number the server prints there, then retries
 * XOpenDisplay until the server accepts a client. Any failure returns null with a reason, and the
 * half-built object's destructor closes the connection and stops the process. The other methods
 * share that one connection: splitIntoMonitors replaces the screen's RandR monitors, geometry
 * reads a window's state, and the send methods inject synthetic events, each ending in XSync so
 * the server has handled the request before the call returns.
 */
#include "xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// X11 last: its macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

// The spawned server inherits this process's environment through posix_spawn.
extern char** environ;

namespace corvane::test {

namespace {

// This bounds only the wait for the display number; the connect loop afterwards adds up to 100
// tries with a 50 ms pause after each failure.
constexpr int kStartTimeoutMs = 15000;

// The class keeps the connection as void*, and its header includes no Xlib; every method casts it
// back through this.
Display* asDisplay(void* p) { return static_cast<Display*>(p); }

// Sends SIGTERM, polls waitpid every 10 ms for 500 rounds, then sends SIGKILL and waits blocking,
// so no zombie is left. A pid of 0 or below is skipped, since kill with such a pid would signal a
// process group or every process.
void stopServer(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {  // up to 5 s, then for sure
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(std::string& error, const std::string& screen) {
  int fds[2];
  // The pipe is close-on-exec, so the child keeps only the copy dup2'd onto its stdout, and the
  // read end sees end-of-file once that copy closes.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // The server writes its display number to its stdout (our pipe).
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes the child's fd 1, matching "-displayfd 1". stderr and stdin are
  // /dev/null, so the server's messages stay out of the test output.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // "-nolisten tcp" keeps the server off the network, and "-noreset" keeps it from resetting when
  // its last client disconnects.
  std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                   "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end at once; otherwise the read below would never see end-of-file
  // after the server ends.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    error = std::string("cannot start /usr/bin/Xvfb: ") + std::strerror(rc);
    return nullptr;
  }
  // From here on the object owns the pid, so every early return below stops the server through the
  // destructor.
  std::unique_ptr<Xvfb> x(new Xvfb());
  x->pid_ = pid;

  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Reads until a newline arrives or the deadline passes. poll waits at most 100 ms a round, so
  // the deadline is checked often. A read of 0 or below ends the loop with whatever has arrived.
  while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended
    number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error = "Xvfb did not report a display number";
    return nullptr;  // the destructor stops it
  }
  x->display_ = ":" + number;
  // Connecting is retried up to 100 times with a 50 ms pause after each failure, about 5 s in all.
  for (int i = 0; i < 100 && x->dpy_ == nullptr; ++i) {
    x->dpy_ = XOpenDisplay(x->display_.c_str());
    if (!x->dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!x->dpy_) {
    error = "cannot connect to Xvfb on " + x->display_;
    return nullptr;
  }
  return x;
}

// A count below 1 is refused before any request is sent, as is a RandR 1.x below 1.5, the version
// that has monitors.
bool Xvfb::splitIntoMonitors(int count, std::string& error) {
  Display* dpy = asDisplay(dpy_);
  const Window root = DefaultRootWindow(dpy);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (count < 1 || !XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 5)) {
    error = "the X server has no RandR 1.5 monitors";
    return false;
  }
  XRRScreenResources* res = XRRGetScreenResources(dpy, root);
  if (res == nullptr || res->noutput < 1) {
    if (res != nullptr) XRRFreeScreenResources(res);
    error = "the X server lists no output";
    return false;
  }
  // The width is divided evenly and the remainder is dropped. A 1280-wide screen split into 3
  // gives monitors 426 wide at x 0, 426 and 852, leaving 2 pixels uncovered.
  const int width = DisplayWidth(dpy, DefaultScreen(dpy)) / count;
  const int height = DisplayHeight(dpy, DefaultScreen(dpy));
  for (int i = 0; i < count; ++i) {
    // The first monitor takes the output, so that the server drops the
    // monitor it made for it by itself.
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, i == 0 ? 1 : 0);
    const std::string name = "part" + std::to_string(i + 1);
    m->name = XInternAtom(dpy, name.c_str(), False);
    m->primary = i == 0;
    m->automatic = False;
    m->x = i * width;
    m->y = 0;
    m->width = width;
    m->height = height;
    m->mwidth = width / 4;  // millimetres: 0.25 mm a pixel
    m->mheight = height / 4;
    // Only the first monitor was allocated with an output slot, so only it lists the screen's
    // first output.
    if (i == 0) m->outputs[0] = res->outputs[0];
    XRRSetMonitor(dpy, root, m);
    XFree(m);
  }
  XRRFreeScreenResources(res);
  // XSync sends the SetMonitor requests before the query. The list is freed at once because only
  // its count n is checked.
  XSync(dpy, False);
  int n = 0;
  XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &n);
  if (list != nullptr) XRRFreeMonitors(list);
  // A monitor the server kept for itself, or one it did not take, makes n differ from count.
  if (n != count) {
    error = "the X server lists " + std::to_string(n) + " monitors after the split";
    return false;
  }
  return true;
}

// dpy_ is null when start failed before connecting, and the connection is closed before the server
// is signalled.
Xvfb::~Xvfb() {
  if (dpy_) XCloseDisplay(asDisplay(dpy_));
  stopServer(pid_);
}

bool Xvfb::geometry(unsigned long window, Geometry& out) const {
  Display* dpy = asDisplay(dpy_);
  // XSync first, so requests sent earlier on this connection are processed before the window is
  // read.
  XSync(dpy, False);
  XWindowAttributes wa{};
  if (!XGetWindowAttributes(dpy, window, &wa)) return false;
  Window child = 0;
  int x = 0, y = 0;
  // Translating the window's origin to the root gives desktop coordinates, unlike wa.x and wa.y,
  // which are relative to the parent window, such as a window manager's frame.
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
  out.x = x;
  out.y = y;
  out.width = wa.width;
  out.height = wa.height;
  // IsViewable holds only when the window and all its ancestors are mapped, not merely the window
  // itself.
  out.mapped = wa.map_state == IsViewable;
  char* name = nullptr;
  out.title.clear();
  // XFetchName returns 0 when the window has no WM_NAME, and the title then stays empty.
  if (XFetchName(dpy, window, &name) && name) {
    out.title = name;
    XFree(name);
  }
  return true;
}

// Builds the WM_PROTOCOLS client message with WM_DELETE_WINDOW in data.l[0], the close request of
// that protocol. An empty event mask sends it only to the client that created the window.
bool Xvfb::sendClose(unsigned long window) {
  Display* dpy = asDisplay(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  const bool ok = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
  XSync(dpy, False);
  return ok;
}

// x and y are relative to the window. x_root, y_root and state stay 0 from the value
// initialisation. Only clients that selected ButtonPressMask on that window receive it.
bool Xvfb::sendLeftPress(unsigned long window, int x, int y, unsigned long timeMs) {
  Display* dpy = asDisplay(dpy_);
  XEvent ev{};
  ev.xbutton.type = ButtonPress;
  ev.xbutton.window = window;
  ev.xbutton.root = DefaultRootWindow(dpy);
  ev.xbutton.button = Button1;
  ev.xbutton.x = x;
  ev.xbutton.y = y;
  ev.xbutton.time = timeMs;
  ev.xbutton.same_screen = True;
  const bool ok = XSendEvent(dpy, window, False, ButtonPressMask, &ev) != 0;
  XSync(dpy, False);
  return ok;
}

// A keysym with no keycode in the server's keymap gives keycode 0. Then nothing is sent and the
// result is false, but XSync still runs.
bool Xvfb::sendKey(unsigned long window, unsigned long keysym, bool down) {
  Display* dpy = asDisplay(dpy_);
  XEvent ev{};
  ev.xkey.type = down ? KeyPress : KeyRelease;
  ev.xkey.window = window;
  ev.xkey.root = DefaultRootWindow(dpy);
  ev.xkey.keycode = XKeysymToKeycode(dpy, keysym);
  ev.xkey.same_screen = True;
  const bool ok = ev.xkey.keycode != 0 &&
                  XSendEvent(dpy, window, False, down ? KeyPressMask : KeyReleaseMask, &ev) != 0;
  XSync(dpy, False);
  return ok;
}

}  // namespace corvane::test
