// What a screen draws over its media: the timed overlay message after the
// output window came up, and the guide frames of its fields, of media
// placed by their own box, and of the screen itself.
#include <string>

#include "engine/engine.h"
#include "foundation/config.h"
#include "foundation/config/system.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "network/http/server.h"
#include "platform/gl/gl.h"
#include "project/field.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "render/gl/font.h"
#include "render/gl_thread/pixel_matrix.h"

namespace corvane::project {

namespace {

// Thickness in pixels of each guide bar; the bars lie inside the rectangle, so a box narrower or
// lower than 8 pixels has bars that overlap.
constexpr float kGuideWidth = 4.0f;

// "ui_color" of an object; (0, 0, 0, 0) when it does not parse.
void guideColor(const Obj& o, float rgba[4]) {
  // Starts from transparent black, so a frame whose colour stays at alpha 0 blends to nothing on
  // the canvas.
  rgba[0] = rgba[1] = rgba[2] = rgba[3] = 0.0f;
  const std::string text = nkx::jpath::getString(o.values(), "ui_color", "");
  nkx::str::parseHexColor(rgba, text.c_str());
}

// Adds one GL_QUADS quad with the corners in the order (x0,y0), (x1,y0), (x1,y1), (x0,y1); it only
// works between glBegin and glEnd.
void quad(float x0, float y0, float x1, float y1) {
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
}

// Four bars along the inside of the rectangle.
void guideFrame(float x, float y, float w, float h, const float rgba[4]) {
  // Top, bottom, left and right bars in that order; for a 1920 x 1080 box at 0,0 the top bar
  // covers y 0..4 and the bottom one y 1076..1080, and the corners are covered twice, so a colour
  // with alpha below 1 shows them more opaque.
  glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
  glBegin(GL_QUADS);
  quad(x, y, x + w, y + kGuideWidth);
  quad(x, y + h - kGuideWidth, x + w, y + h);
  quad(x, y, x + kGuideWidth, y + h);
  quad(x + w - kGuideWidth, y, x + w, y + h);
  glEnd();
}

void guideLabel(nkx::gl::Font* font, const float* mvp, const float rgba[4], float x, float y,
                int alignY, const std::string& text) {
  // Without the overlay-message font the frame is drawn unlabelled; the label uses the guide's hue
  // at full opacity, so it stays readable even when "ui_color" carries a low alpha.
  if (font == nullptr) return;
  const float color[4] = {rgba[0], rgba[1], rgba[2], 1.0f};
  font->drawText(mvp, color, x, y, 1, alignY, text);
}

// A field's or a media's guide: the frame in its "ui_color" and its name in
// the middle.
template <typename Rect>
void guideBox(const Obj& o, const Rect& r, nkx::gl::Font* font, const float* mvp) {
  float rgba[4];
  guideColor(o, rgba);
  guideFrame(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w),
             static_cast<float>(r.h), rgba);
  // Centred on the box; with integer members the halves are integer divisions, e.g. x 100 and w
  // 301 put the label at x 250.
  guideLabel(font, mvp, rgba, static_cast<float>(r.x + r.w / 2), static_cast<float>(r.y + r.h / 2),
             1, nkx::jpath::getString(o.values(), "name", ""));
}

}  // namespace

void Screen::renderOverlayMessage() {
  Engine* engine = findEngine();
  // The font exists only once render has read the font file, so nothing is drawn before that or
  // when the file is missing.
  if (engine == nullptr || !engine->overlayMessageFont) return;
  Config* config = getConfig(engine);
  const config::System* system = config != nullptr ? config->getSystem() : nullptr;
  const double T = system != nullptr ? system->getDouble("out-message-time", 0.0) : 0.0;
  // The negated comparison also turns the message off when the value is NaN.
  if (!(T > 0.0)) return;

  // addresses stays null unless the "comm" child holds an HTTP server, and then overlayMessage
  // leaves out the control line; listening owns the copy the pointer refers to.
  const std::vector<std::pair<std::string, int>>* addresses = nullptr;
  std::vector<std::pair<std::string, int>> listening;
  if (Obj* comm = engine->findChild("comm")) {
    Obj* server = comm->findChild("http-server");
    if (server != nullptr && server->isType<eth::http::Server>()) {
      listening = static_cast<eth::http::Server*>(server)->listenAddresses();
      addresses = &listening;
    }
  }
  const e_overlay_message m =
      overlayMessage(T, nkx::time::now() - engine->showTime.load(), engine->versionText, addresses);
  if (!m.visible) return;

  const int W = getWidth();
  const int H = getHeight();
  const e_matrix mvp = pixelMatrix(W, H);
  // The black copy is drawn 2 pixels down and right first, then the white text over it, both with
  // the message's fade alpha.
  const float shadow[4] = {0.0f, 0.0f, 0.0f, m.alpha};
  const float white[4] = {1.0f, 1.0f, 1.0f, m.alpha};
  nkx::gl::Font& font = *engine->overlayMessageFont;
  font.drawTextBox(mvp.data(), shadow, 2.0f, 2.0f, static_cast<float>(W), static_cast<float>(H),
                   m.text);
  font.drawTextBox(mvp.data(), white, 0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H),
                   m.text);
}

void Screen::renderGuides(const std::vector<Obj*>& media) {
  Engine* engine = findEngine();
  const Project* project = findProject();
  nkx::gl::Font* font = engine != nullptr ? engine->overlayMessageFont.get() : nullptr;
  const int W = getWidth();
  const int H = getHeight();
  const e_matrix mvp = pixelMatrix(W, H);
  // Guides are drawn in canvas pixels in this order: fields of this screen, media placed by their
  // own box, then the screen frame on top.
  glUseProgram(0);  // immediate mode after the media's programs

  if (project != nullptr)
    for (const Field* f : project->getChildren<Field>())
      if (f->screen == this) guideBox(*f, f->rect, font, mvp.data());

  const e_media_ops& ops = mediaOps();
  // Both hooks are needed; without either of them no media guide is drawn.
  if (ops.mappingRect != nullptr && ops.drawnAlpha != nullptr) {
    for (const Obj* m : media) {
      if (!nkx::jpath::getBool(m->values(), "mapping.field-override", false)) continue;
      // Media that are not drawn at the moment (alpha 0 or NaN) get no guide.
      if (!(ops.drawnAlpha(*m) > 0.0f)) continue;
      guideBox(*m, ops.mappingRect(*m), font, mvp.data());
    }
  }

  float rgba[4];
  guideColor(*this, rgba);
  guideFrame(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H), rgba);
  // The screen's label sits at the top centre, 10 pixels down; W / 2 is an integer division.
  guideLabel(font, mvp.data(), rgba, static_cast<float>(W / 2), 10.0f, 0,
             nkx::jpath::getString(values_, "name", ""));
}

}  // namespace corvane::project
