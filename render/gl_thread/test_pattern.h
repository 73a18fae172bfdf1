#pragma once

// The display test pattern of the output window ("show-test" 1 or 2): a
// dimmed box with a white outline and a label for every display at its
// place relative to the window, red bars that move 10 pixels per drawing,
// and the window's size and the frame count. Immediate mode, window pixels,
// GL thread only.

#include <cstdint>
#include <vector>

namespace nkx::gl {
class Font;
}
namespace nkx::win {
class DisplayList;
}

namespace corvane {

struct e_test_pattern_scene {
  int width = 0;  // client size of the output window
  int height = 0;
  // The window rectangle on the desktop.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  const nkx::win::DisplayList* displays = nullptr;
  std::uint64_t frames = 0;
  nkx::gl::Font* labelFont = nullptr;  // 32 px, the display labels
  nkx::gl::Font* titleFont = nullptr;  // 64 px, the two lines of the window
};

// One red bar, window pixels.
struct e_test_bar {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
};

// The horizontal bars (every 500 px of the height) and then the vertical
// ones (every 500 px of the width), shifted by phase and wrapped. Empty
// when a size is not positive.
std::vector<e_test_bar> testPatternBars(int width, int height, std::int64_t phase);

// Draws the pattern with the given phase and raises the phase by 10;
// with a size that is not positive nothing is drawn and the phase stays.
void drawTestPattern(const e_test_pattern_scene& scene, std::int64_t& phase);

}  // namespace corvane
