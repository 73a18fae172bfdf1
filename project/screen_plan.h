#pragma once

// What a screen decides each frame before it makes a GL call: the size of
// the overlay-message font, the order in which its media are drawn, the
// overlay message and its fade, and where its canvas goes on present.
// Plain functions so that they can be checked without a GL context.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "project/rect.h"

namespace corvane {
class Obj;
class Target;
}  // namespace corvane

namespace corvane::project {

using json = nlohmann::json;

// Pixel size of the overlay-message font for a W x H canvas: the smaller
// side * 72 / 2160, kept within 10..120; 0 when a side is not positive.
int overlayFontSize(int width, int height);

// One media of a screen with what its drawing order depends on.
struct e_draw_entry {
  Obj* media = nullptr;
  std::int32_t z = 0;      // z of the media's field
  int cueState = 0;        // 2: a cue of a cue list fading out
};

// Ascending z, and the fading cues before all others. Media of equal z keep
// the order they came in (the compositions' order), so that they do not
// swap places from one frame to the next.
std::vector<Obj*> drawOrder(std::vector<e_draw_entry> entries);

// The overlay message after the window came up: shown while elapsed < T
// (T the configuration's "out-message-time"), fading during its last second.
struct e_overlay_message {
  bool visible = false;
  float alpha = 0.0f;
  int secondsLeft = 0;  // ceil of what is left
  std::string text;
};
// listenAddresses: the web server's (host, port) pairs; null when there is
// no web server, which leaves out the control line.
e_overlay_message overlayMessage(double messageTime, double elapsed, const std::string& version,
                                 const std::vector<std::pair<std::string, int>>* listenAddresses);

// "Control: host:port, host:port\n".
std::string controlLine(const std::vector<std::pair<std::string, int>>& listenAddresses);

// The calibration path of a screen: "zwf-ext" when it is a non-empty text,
// else "zwf" ("" when neither is set).
std::string presentPath(const json& screenValues);

// What present did.
enum class e_present_kind {
  kNothing,  // no output rectangle, or a target without drawable outputs
  kQuad,     // no path, or no target for it: the plain quad is to be drawn
  kTarget,   // drawn through the target's outputs
};

// Puts a canvas through its calibration target. findTarget turns the path
// into a target (expansion and the Engine's cache); null means none. For
// every output of positive size the four warp parameters are copied from
// the screen into the target and the target renders it with the output's
// pixel matrix. The caller draws the quad when kQuad comes back.
e_present_kind presentCanvas(const json& screenValues, const e_rect& outputRect, void* context,
                             unsigned texture,
                             const std::function<Target*(const std::string& path)>& findTarget);

}  // namespace corvane::project
