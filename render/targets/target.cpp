/*
 * Keeps a target's outputs twice: as the "out-count" and "out-<n>.<member>" entries in the
 * object's values, which outputCount, getOutput and setFirstOutput read and write, and as the
 * outputs_ list plus bounding box, which only addOutput and clearOutputs change. The virtual
 * operations here are the base behaviour: opening and closing succeed, render draws nothing, and
 * prepare starts GL lazily on the first frame.
 */
#include "render/targets/target.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/nkx/jpath.h"

namespace corvane {
namespace {

// Key of one member of one output: index 2 and "width" give "out-2.width".
std::string outKey(int index, const char* member) { return fmt::format("out-{}.{}", index, member); }

}  // namespace

Target::Target(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  // Starts from an empty object so the output keys have somewhere to go; clearOutputs only filters
  // the keys of an object.
  values() = json::object();
}

bool Target::openFromFile(const std::wstring&) { return true; }
bool Target::close() { return true; }

bool Target::gl_start() {
  ScopeLog scope(this, "gl_start()");
  const e_output first = getOutput(0);
  log("created {}x{}", first.width, first.height);
  glStarted = true;
  return true;
}

bool Target::prepare(double) {
  // gl_start sets glStarted, so it runs on the first frame only.
  if (!glStarted) gl_start();
  return true;
}

bool Target::render(void*, const float*, const float*, float, float, float, float, int, unsigned, int,
                    int) {
  return true;
}

bool Target::beginOutput(int, int, int, int, float, float, float, float) { return false; }
bool Target::renderCurrent() { return false; }
bool Target::checkSource() { return false; }

int Target::outputCount() const {
  const std::int64_t n = nkx::jpath::getInt64(values(), "out-count", 0);
  // A stored count beyond the int range is clamped rather than wrapped; a missing one reads as 0.
  return static_cast<int>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

bool Target::addOutput(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  if (w <= 0 || h <= 0) return false;
  // Edges are summed in 64 bits so an overflow is seen before narrowing: x 2147483000 with width
  // 1000 gives a right edge above INT32_MAX and is refused.
  const std::int64_t r = std::int64_t{x} + w;
  const std::int64_t b = std::int64_t{y} + h;
  if (r > INT32_MAX || b > INT32_MAX) return error("addOutput({},{},{},{}) leaves the desktop range", x, y, w, h);

  // A negative stored count counts as none, so the new output takes index 0 and resets the box.
  const int n = std::max(outputCount(), 0);
  json& v = values();
  nkx::jpath::set(v, outKey(n, "x"), x);
  nkx::jpath::set(v, outKey(n, "y"), y);
  nkx::jpath::set(v, outKey(n, "width"), w);
  nkx::jpath::set(v, outKey(n, "height"), h);
  outputs_.push_back(e_output{x, y, w, h});
  if (n == 0) {
    left = x;
    top = y;
    right = static_cast<std::int32_t>(r);
    bottom = static_cast<std::int32_t>(b);
  } else {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, static_cast<std::int32_t>(r));
    bottom = std::max(bottom, static_cast<std::int32_t>(b));
  }
  // The span is taken in 64 bits: left -100 and right 1820 give width 1920.
  width = static_cast<std::int32_t>(std::int64_t{right} - left);
  height = static_cast<std::int32_t>(std::int64_t{bottom} - top);
  // The count is raised last, after every member of the new output is written.
  nkx::jpath::set(v, "out-count", n + 1);
  return true;
}

void Target::clearOutputs() {
  json& v = values();
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end();) {
      // Drops every key beginning with "out-", entries past the count included; erase returns the
      // next iterator, so the walk goes on from there.
      if (it.key().rfind("out-", 0) == 0)
        it = v.erase(it);
      else
        ++it;
    }
  }
  nkx::jpath::set(v, "out-count", 0);
  outputs_.clear();
  left = top = right = bottom = width = height = 0;
}

Target::e_output Target::getOutput(int index) const {
  // Reads the values, not outputs_, so an edit made by setFirstOutput shows here.
  if (index < 0 || index >= outputCount()) return e_output{};
  auto read = [&](const char* member) {
    const std::int64_t value = nkx::jpath::getInt64(values(), outKey(index, member), 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  };
  return e_output{read("x"), read("y"), read("width"), read("height")};
}

bool Target::setFirstOutput(const e_output& rect) {
  if (outputCount() <= 0) return false;
  json& v = values();
  nkx::jpath::set(v, outKey(0, "x"), rect.x);
  nkx::jpath::set(v, outKey(0, "y"), rect.y);
  nkx::jpath::set(v, outKey(0, "width"), rect.width);
  nkx::jpath::set(v, outKey(0, "height"), rect.height);
  return true;
}

}  // namespace corvane
