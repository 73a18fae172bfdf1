#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/obj.h"

namespace corvane {

// An output target: what a screen of the project is presented through (a
// display region, a custom target, a calibration file). Made and owned by
// a TargetManager, named by its target path, cached by the Engine.
//
// Outputs are rectangles in desktop pixels. The values "out-count" and
// "out-<n>.x", ".y", ".width", ".height" are what the screens read (an
// edit of output 0 through setFirstOutput is seen at once); the output
// list and the bounding box keep what addOutput was given.
class Target : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Target", "class corvane::Target")
  CORVANE_OBJ_CLASS_TAG("target")

  struct e_output {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const e_output&) const = default;
  };

  Target(Obj* parent, std::string name);

  // ---- virtual operations, in slot order ----
  // Opens the target for its path. Base: true.
  virtual bool openFromFile(const std::wstring& path);
  // Releases what openFromFile built. Base: true.
  virtual bool close();
  // First use on the GL thread: logs the size of output 0. True.
  virtual bool gl_start();
  // Each frame on the GL thread, before the screens render; runs gl_start
  // the first time. True.
  virtual bool prepare(double time);
  // Draws one output: texture (a screen's canvas) into the output
  // (x, y, width, height) with matrix (16 floats, column-major) and colour
  // (4 floats). context is the current GL context. Base: nothing, true.
  virtual bool render(void* context, const float* matrix, const float* color, float x, float y,
                      float width, float height, int flags, unsigned texture, int outputIndex,
                      int reserved);
  // Selects an output for renderCurrent (calibration targets only). Base: false.
  virtual bool beginOutput(int outputIndex, int, int, int, float x, float y, float width,
                           float height);
  virtual bool renderCurrent();
  // Whether the source file changed since it was opened. Base: false.
  virtual bool checkSource();

  // ---- outputs ----
  // False (nothing changes) for a width or height of 0 or less, or a
  // rectangle whose right or bottom edge leaves the 32-bit range.
  bool addOutput(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);
  // Output index from the values; the zero rectangle outside 0..out-count-1.
  e_output getOutput(int index) const;
  // Writes output 0's values; false when there is no output.
  bool setFirstOutput(const e_output& rect);

  int outputCount() const;
  const std::vector<e_output>& outputs() const { return outputs_; }

  // Bounding box of every output added.
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  bool glStarted = false;
  int useCount = 0;  // raised by every Engine lookup, never lowered
  // Set when one of its operations threw (logged): out of play from then
  // on, and the Engine's lookup finds it no more, as a target that did not
  // open. GL thread, under the render lock.
  bool failed = false;

 private:
  std::vector<e_output> outputs_;
};

}  // namespace corvane
