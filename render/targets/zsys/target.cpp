/*
 * Opens zsys targets from their paths and draws a screen canvas into each output. openFromFile
 * splits the path on '/' and either parses a display region's four numbers or looks a custom
 * target up in the set list of the Manager above, adding at most one output; both record the name
 * as "target-name". render keeps one quad program per GL context in programs_ and narrows the
 * viewport to the output's place in the window for the draw.
 */
#include "render/targets/zsys/target.h"

#include <vector>

#include "engine/engine.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "platform/gl/gl.h"
#include "render/gl/quad.h"
#include "render/glsl/program.h"
#include "render/targets/parse_int.h"
#include "render/targets/zsys/ctarget.h"
#include "render/targets/zsys/ctarget_set_list.h"
#include "render/targets/zsys/manager.h"

namespace corvane::th::zsys {
namespace {

// The output window's top-left corner on the desktop; (0, 0) outside an Engine.
void windowOrigin(const Obj* from, std::int32_t& left, std::int32_t& top) {
  // Reset first so a target with no Engine above uses the desktop origin.
  left = top = 0;
  for (const Obj* p = from->parent(); p != nullptr; p = p->parent()) {
    if (std::string_view(p->typeName()) == Engine::kTypeName) {
      const auto* engine = static_cast<const Engine*>(p);
      left = engine->windowLeft;
      top = engine->windowTop;
      return;
    }
  }
}

}  // namespace

Target::Target(Obj* parent, std::string name) : corvane::Target(parent, std::move(name)) {}

// The programs' GL objects are left to the context (no GL call here).
Target::~Target() = default;

bool Target::openFromFile(const std::wstring& path) {
  std::vector<std::string> parts;
  nkx::str::split(nkx::str::toUtf8(path), parts, '/');
  if (!parts.empty() && parts[0] == "$[custom_target]") return openCustomTarget(parts);
  if (parts.size() > 1 && parts[0] == "$[zsys]" && parts[1] == "[display]") return openDisplay(parts);
  return false;
}

bool Target::openCustomTarget(const std::vector<std::string>& parts) {
  const Manager* manager = findParentExact<Manager>();
  // Without a Manager or set list the open still succeeds with no output, as it does for a full
  // name that matches no custom target.
  if (manager == nullptr) return true;
  const CTargetSetList* list = manager->setList();
  if (list == nullptr) return true;
  const std::string set = parts.size() > 1 ? parts[1] : std::string();
  const std::string name = parts.size() > 2 ? parts[2] : std::string();
  nkx::jpath::set(values(), "target-name", name);
  const CTarget* t = list->findTarget(set + "/" + name);
  if (t == nullptr) return true;
  log("CUSTOM_TARGET> {},{}  {}x{}", t->x, t->y, t->w, t->h);
  addOutput(t->x, t->y, t->w, t->h);
  return true;
}

bool Target::openDisplay(const std::vector<std::string>& parts) {
  log("DISPLAY> ");
  // "$[zsys]/[display]/main/0,0,1920,1080" gives the name "main" and one output at 0,0 of
  // 1920x1080.
  nkx::jpath::set(values(), "target-name", parts.size() > 2 ? parts[2] : std::string());
  std::vector<std::string> numbers;
  if (parts.size() > 3) nkx::str::split(parts[3], numbers, ',');
  std::int32_t v[4] = {0, 0, 0, 0};
  // Missing numbers stay 0, so a zero width or height makes addOutput refuse and leaves the target
  // without output.
  for (std::size_t i = 0; i < 4 && i < numbers.size(); ++i) {
    if (!parseCInt(numbers[i], v[i])) {
      error("DISPLAY> number out of range ({}): no output", numbers[i]);
      // Still true: the target opens, with no output.
      return true;
    }
  }
  addOutput(v[0], v[1], v[2], v[3]);
  return true;
}

bool Target::render(void* context, const float* matrix, const float* color, float x, float y,
                    float width, float height, int flags, unsigned texture, int, int) {
  // operator[] makes an empty entry for a new context, which the next lines fill.
  auto& program = programs_[context];
  if (!program) {
    program = std::make_unique<nkx::glsl::Program>();
    program->buildQuadShader();  // drawQuad tries again while it fails
  }

  std::int32_t left = 0, top = 0;
  windowOrigin(this, left, top);
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);  // the caller's: the whole output window
  // Desktop x to window x: an output at x 1920 in a window whose left edge is 1920 starts at
  // viewport x 0.
  const GLint vx = viewport[0] + static_cast<GLint>(x) - left;
  // GL counts rows from the bottom: with a 1080-high viewport at 0 and window top 0, an output at
  // y 0 of height 540 gets vy 540, the upper half.
  const GLint vy = viewport[1] + viewport[3] - (static_cast<GLint>(y) - top) - static_cast<GLint>(height);
  glViewport(vx, vy, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  program->drawQuad(texture, matrix, 0.0f, 0.0f, width, height, flags ^ nkx::gl::kQuadFlipY, 1.0f, color,
                    1.0f);
  // Restored so the caller's later drawing sees its own viewport.
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return true;
}

bool Target::onValueChange(const std::string& path, json& target, const json& value) {
  log("Value Change");
  Obj::onValueChange(path, target, value);
  return true;
}

}  // namespace corvane::th::zsys
