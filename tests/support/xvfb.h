#pragma once

// An X server of the test's own: Xvfb on a display number it picks itself
// (-displayfd), stopped again (by its pid) when the fixture goes. With a
// connection of its own it tells what the server knows of a window and
// sends the events a window manager or the user would.
//
//   std::string error;
//   auto x = test::Xvfb::start(error);
//   ASSERT_TRUE(x) << error;
//   x->display();   // ":93"

#include <memory>
#include <string>
#include <sys/types.h>

namespace corvane::test {

class Xvfb {
 public:
  // Starts the server with one screen of that size and depth and waits,
  // bounded, until it answers.
  static std::unique_ptr<Xvfb> start(std::string& error, const std::string& screen = "1280x720x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  // Splits the screen side by side into `count` RandR monitors of equal
  // width ("part1", "part2", ...; the first is primary and takes the
  // screen's output), as an X server driving that many displays shows
  // them. False, with the reason, when the server cannot.
  bool splitIntoMonitors(int count, std::string& error);

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;  // desktop coordinates
    bool mapped = false;
    std::string title;
    bool operator==(const Geometry&) const = default;
  };
  // False when the server has no such window.
  bool geometry(unsigned long window, Geometry& out) const;

  // The close request a window manager sends (WM_DELETE_WINDOW).
  bool sendClose(unsigned long window);
  // A left-button press at (x, y) of the window, server time in ms.
  bool sendLeftPress(unsigned long window, int x, int y, unsigned long timeMs);
  // A key press or release of the key with that keysym.
  bool sendKey(unsigned long window, unsigned long keysym, bool down);

 private:
  Xvfb() = default;
  pid_t pid_ = -1;
  std::string display_;
  void* dpy_ = nullptr;  // our own Display*
};

}  // namespace corvane::test
