/*
 * Decides, without a GL context of its own, the overlay font size from the canvas size, the order
 * in which a screen's media are drawn, the overlay message with its fade, and where the canvas
 * goes on present. presentCanvas is the only part that acts: it writes the warp parameters into
 * the target's values and calls the target's render once per output.
 */
#include "project/screen_plan.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "foundation/contain.h"
#include "foundation/nkx/jpath.h"
#include "render/gl_thread/pixel_matrix.h"
#include "render/targets/target.h"

namespace corvane::project {

int overlayFontSize(int width, int height) {
  const int side = std::min(width, height);
  if (side <= 0) return 0;
  // The 64-bit product keeps a huge side from overflowing; 1920 x 1080 gives 1080 * 72 / 2160 =
  // 36, 3840 x 2160 gives 72, and 200 x 100 gives 3, which is raised to 10.
  const std::int64_t size = static_cast<std::int64_t>(side) * 72 / 2160;
  return static_cast<int>(std::clamp<std::int64_t>(size, 10, 120));
}

std::vector<Obj*> drawOrder(std::vector<e_draw_entry> entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const e_draw_entry& a, const e_draw_entry& b) { return a.z < b.z; });
  // The stable partition keeps the z order inside both groups: A(z 0), B(z 2, cue 2), C(z 1) sorts
  // to A, C, B and then becomes B, A, C, so a fading cue is drawn first, under everything else.
  std::stable_partition(entries.begin(), entries.end(),
                        [](const e_draw_entry& e) { return e.cueState == 2; });
  std::vector<Obj*> out;
  out.reserve(entries.size());
  for (const e_draw_entry& e : entries) out.push_back(e.media);
  return out;
}

std::string controlLine(const std::vector<std::pair<std::string, int>>& listenAddresses) {
  // An empty list still gives "Control: \n".
  std::string line = "Control: ";
  for (std::size_t i = 0; i < listenAddresses.size(); ++i) {
    if (i > 0) line += ", ";
    line += fmt::format("{}:{}", listenAddresses[i].first, listenAddresses[i].second);
  }
  line += "\n";
  return line;
}

e_overlay_message overlayMessage(double messageTime, double elapsed, const std::string& version,
                                 const std::vector<std::pair<std::string, int>>* listenAddresses) {
  e_overlay_message m;
  // Hidden when T is not positive, when elapsed has reached T, or when either value is NaN.
  if (!(messageTime > 0.0) || !(messageTime > elapsed)) return m;
  const double remaining = messageTime - elapsed;
  m.visible = true;
  // With T 10 and 9.4 seconds elapsed, 0.6 is left: alpha 0.6 and 1 second shown; after 3.2
  // seconds, 6.8 is left: alpha 1 and 7 seconds shown.
  m.alpha = static_cast<float>(std::clamp(remaining, 0.0, 1.0));
  m.secondsLeft = static_cast<int>(std::ceil(remaining));
  m.text = fmt::format("CORVANE2 {}\n", version);
  m.text += "\n";
  m.text += fmt::format("Message dissapears in {} seconds\n", m.secondsLeft);
  m.text += "\n";
  m.text += "Shift+[Escape] to switch show mode\n";
  m.text += "Double click display in background\n";
  m.text += "\n";
  if (listenAddresses != nullptr) m.text += controlLine(*listenAddresses);
  return m;
}

std::string presentPath(const json& screenValues) {
  std::string path = nkx::jpath::getString(screenValues, "zwf-ext", "");
  if (path.empty()) path = nkx::jpath::getString(screenValues, "zwf", "");
  return path;
}

e_present_kind presentCanvas(const json& screenValues, const e_rect& outputRect, void* context,
                             unsigned texture,
                             const std::function<Target*(const std::string& path)>& findTarget) {
  if (outputRect.w <= 0 || outputRect.h <= 0) return e_present_kind::kNothing;
  const std::string path = presentPath(screenValues);
  // An empty path or an unset findTarget skips the lookup and leads to the plain quad.
  Target* target = path.empty() || !findTarget ? nullptr : findTarget(path);
  if (target == nullptr) return e_present_kind::kQuad;

  // "out-count" is a value anyone may write; no target has this many outputs.
  constexpr std::int64_t kMaxOutputs = 1024;
  const std::int64_t n =
      std::min(nkx::jpath::getInt64(target->values(), "out-count", 0), kMaxOutputs);
  static constexpr struct {
    const char* key;
    float def;
  } kWarp[] = {{"zwfpar.inputGamma", 2.2f},
               {"zwfpar.blackScale", 1.0f},
               {"zwfpar.blackDarkAdjust", 0.5f},
               {"zwfpar.blackBrightAdjust", 0.5f}};
  static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  // A negative "out-count" skips the loop; outputs of non-positive size are skipped as well, yet
  // kTarget is returned, so the caller draws no quad.
  for (std::int64_t i = 0; i < n; ++i) {
    const Target::e_output r = target->getOutput(static_cast<int>(i));
    if (r.width <= 0 || r.height <= 0) continue;
    const e_matrix mvp = pixelMatrix(r.width, r.height);
    // Copied before each output's render, from the screen's value or else the default listed here.
    for (const auto& w : kWarp)
      nkx::jpath::set(target->values(), w.key, nkx::jpath::getFloat(screenValues, w.key, w.def));
    // A target whose render throws is out of play from here on.
    if (!contain(target, "render", target->name(), [&] {
          target->render(context, mvp.data(), kWhite, static_cast<float>(r.x),
                         static_cast<float>(r.y), static_cast<float>(r.width),
                         static_cast<float>(r.height), 0, texture, static_cast<int>(i), 0);
        })) {
      // Marked failed and the loop stops, so the outputs after it are not drawn this frame.
      target->failed = true;
      break;
    }
  }
  return e_present_kind::kTarget;
}

}  // namespace corvane::project
