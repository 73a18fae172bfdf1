// The mapping step of the GL tick: which screen the media is drawn on and
// where. The field named by the media (or its track, or its composition)
// gives screen, rectangle, scaling and orientation; with
// "mapping.field-override" the media's own settings replace them.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "media/media.h"
#include "project/composition.h"
#include "project/field.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/track.h"

namespace corvane {

namespace jp = nkx::jpath;

namespace {

constexpr std::string_view kFieldsPrefix = "$[fields]/";

int toPixels(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), -1073741824.0, 1073741823.0));
}

int measure(const json& values, const char* path, int reference) {
  const std::string text = jp::getString(values, path, "");
  return toPixels(nkx::str::parseValueWithUnit(text.c_str(), reference));
}

// Places a w x h rectangle on a W x H screen by an alignment code (first
// letter vertical: T, C, B; second horizontal: L, R, none for the centre).
bool alignRect(const std::string& code, int W, int H, int w, int h, int& x, int& y) {
  struct Code {
    const char* text;
    int col;  // 0 left, 1 centre, 2 right
    int row;  // 0 top, 1 centre, 2 bottom
  };
  static constexpr Code kCodes[] = {{"TL", 0, 0}, {"T", 1, 0}, {"TR", 2, 0},
                                    {"CL", 0, 1}, {"C", 1, 1}, {"CR", 2, 1},
                                    {"BL", 0, 2}, {"B", 1, 2}, {"BR", 2, 2}};
  for (const Code& c : kCodes) {
    if (code != c.text) continue;
    x = c.col == 0 ? 0 : c.col == 1 ? W / 2 - w / 2 : W - w;
    y = c.row == 0 ? 0 : c.row == 1 ? H / 2 - h / 2 : H - h;
    return true;
  }
  return false;
}

}  // namespace

bool Media::findMappingField(project::Field*& field) const {
  field = nullptr;
  const Project* project = findParentExact<Project>();
  if (project == nullptr) return false;

  std::string name = jp::getString(values(), "mapping.field", "");
  if (name.empty()) {
    if (const auto* track = findParent<project::Track>()) {
      name = jp::getString(track->values(), "def.field", "");
    }
  }
  if (name.empty()) {
    if (const auto* comp = findParent<project::Composition>()) {
      name = jp::getString(comp->values(), "def.field", "");
    }
  }
  if (std::string_view(name).starts_with(kFieldsPrefix)) name.erase(0, kFieldsPrefix.size());
  if (name.empty()) return true;
  for (project::Field* f : project->getChildren<project::Field>()) {
    if (f->name() == name) {
      field = f;
      break;
    }
  }
  return true;
}

void Media::updateMapping() {
  project::Field* field = nullptr;
  if (!findMappingField(field)) return;  // no project: nothing changes

  e_mapping& m = mapping_;
  if (field != nullptr) {
    const json& fv = field->values();
    m.rect = field->rect;
    m.scaling = jp::getString(fv, "mapping.scaling", "");
    m.angle = static_cast<float>(jp::getDouble(fv, "orientation.angle", 0.0));
    m.flipH = jp::getBool(fv, "orientation.flip-h", false);
    m.flipV = jp::getBool(fv, "orientation.flip-v", false);
    m.scissor = true;
    m.texL = m.texT = 0.0f;
    m.texR = m.texB = 1.0f;

    const json& v = values();
    if (field->screen != nullptr && jp::getBool(v, "mapping.field-override", false)) {
      const int W = field->screen->getWidth();
      const int H = field->screen->getHeight();
      if (jp::getBool(v, "mapping.entire-screen", false)) {
        m.rect = {0, 0, W, H};
      } else {
        const int ox = measure(v, "mapping.x", W);
        const int oy = measure(v, "mapping.y", H);
        const int w = measure(v, "mapping.w", W);
        const int h = measure(v, "mapping.h", H);
        int x = m.rect.x;
        int y = m.rect.y;
        if (alignRect(jp::getString(v, "mapping.align", ""), W, H, w, h, x, y)) {
          m.rect.w = w;
          m.rect.h = h;
        }
        m.rect.x = x + ox;
        m.rect.y = y + oy;
      }
      m.angle = static_cast<float>(jp::getDouble(v, "mapping.orientation.angle", 0.0));
      m.flipH = jp::getBool(v, "mapping.orientation.flip-h", false);
      m.flipV = jp::getBool(v, "mapping.orientation.flip-v", false);
      m.scaling = jp::getString(v, "mapping.scaling", "");
      m.scissor = true;
      m.texL = m.texT = 0.0f;
      m.texR = m.texB = 1.0f;
    }
  }
  m.screen = field != nullptr ? field->screen : nullptr;
  m.quadX = 0.0f;
  m.quadY = 0.0f;
  m.quadW = static_cast<float>(getWidth());
  m.quadH = static_cast<float>(getHeight());
}

}  // namespace corvane
