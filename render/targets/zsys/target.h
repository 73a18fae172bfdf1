#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "render/targets/target.h"

namespace nkx::glsl {
class Program;
}

namespace corvane::th::zsys {

// A display region or a custom target: one output rectangle, into which
// render draws the screen's canvas with the textured quad (one quad program
// per GL context, owned by the target).
class Target : public corvane::Target {
 public:
  CORVANE_OBJ_TYPE("class corvane::th::zsys::Target", "class corvane::Target")

  Target(Obj* parent, std::string name);
  ~Target() override;

  bool openFromFile(const std::wstring& path) override;
  // Draws the canvas upright into the output's place in the output window:
  // the viewport is narrowed to the output (x, y are desktop pixels; the
  // window's desktop origin comes from the Engine) and restored afterwards.
  // The canvas is a frame-buffer image, stored bottom row first, so the
  // vertical flip bit of flags is inverted.
  bool render(void* context, const float* matrix, const float* color, float x, float y, float width,
              float height, int flags, unsigned texture, int outputIndex, int reserved) override;
  bool onValueChange(const std::string& path, json& target, const json& value) override;

  std::size_t programCount() const { return programs_.size(); }

 private:
  bool openDisplay(const std::vector<std::string>& parts);
  bool openCustomTarget(const std::vector<std::string>& parts);

  std::unordered_map<void*, std::unique_ptr<nkx::glsl::Program>> programs_;
};

}  // namespace corvane::th::zsys
