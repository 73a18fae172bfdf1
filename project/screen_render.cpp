// The screen's canvas: its frame buffer, rebuilt when the canvas size
// changes, and the media of every composition mapped to it, drawn in field
// z order with outgoing cues first. GL thread, inside the render frame.
#include <string_view>

#include "engine/engine.h"
#include "foundation/nkx/fs.h"
#include "foundation/nkx/jpath.h"
#include "project/composition.h"
#include "project/field.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/screen_gl.h"
#include "project/track.h"
#include "render/gl/font.h"
#include "render/gl_thread/gl_task_gate.h"
#include "render/gl_thread/pixel_matrix.h"

namespace corvane::project {

namespace {

constexpr std::string_view kFieldsPrefix = "$[fields]/";
constexpr const wchar_t* kOverlayMessageFont = L"overlay-message-font.ttf";

// The field a media is mapped to: its "mapping.field", else its track's,
// else its composition's "def.field"; null when none of the project's
// fields has that name.
const Field* fieldOf(const Project& project, const Obj& media) {
  std::string name = nkx::jpath::getString(media.values(), "mapping.field", "");
  if (name.empty())
    if (const Track* track = media.findParent<Track>())
      name = nkx::jpath::getString(track->values(), "def.field", "");
  if (name.empty())
    if (const Composition* comp = media.findParent<Composition>())
      name = nkx::jpath::getString(comp->values(), "def.field", "");
  std::string_view n(name);
  if (n.starts_with(kFieldsPrefix)) n.remove_prefix(kFieldsPrefix.size());
  if (n.empty()) return nullptr;
  for (const Field* f : project.getChildren<Field>())
    if (f->name() == n) return f;
  return nullptr;
}

}  // namespace

void e_gl_names::release() const {
  if (frameBuffer != 0) glDeleteFramebuffers(1, &frameBuffer);
  if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
  for (GLuint s : shaders) glDeleteShader(s);
  for (GLuint p : programs) glDeleteProgram(p);
  if (!vertexArrays.empty())
    glDeleteVertexArrays(static_cast<GLsizei>(vertexArrays.size()), vertexArrays.data());
}

e_gl_names Screen::e_gl::names() const {
  e_gl_names n;
  n.frameBuffer = frameBuffer;
  if (color.id != 0) n.textures.push_back(color.id);
  if (depth.id != 0) n.textures.push_back(depth.id);
  if (quad.program() != 0) n.programs.push_back(quad.program());
  for (const auto& s : quad.shaders())
    if (s && s->shader() != 0) n.shaders.push_back(s->shader());
  if (quad.vertexArray() != 0) n.vertexArrays.push_back(quad.vertexArray());
  return n;
}

void Screen::e_gl::dropCanvas() {
  if (color.id != 0) glDeleteTextures(1, &color.id);
  if (depth.id != 0) glDeleteTextures(1, &depth.id);
  if (frameBuffer != 0) glDeleteFramebuffers(1, &frameBuffer);
  color = {};
  depth = {};
  frameBuffer = 0;
}

Screen::~Screen() {
  if (!gl_ || gl_->engine == nullptr) return;
  const e_gl_names names = gl_->names();
  if (names.empty()) return;
  Engine* engine = gl_->engine;
  if (onGlThreadOf(engine)) {
    names.release();
    return;
  }
  // The destroying thread may hold the render lock (the trash does), so the
  // release is queued, not waited for. When the GL thread no longer runs,
  // its context went and took the names with it.
  engine->GL_postTask("release-screen", [names] { names.release(); });
}

unsigned Screen::frameBuffer() const { return gl_ ? gl_->frameBuffer : 0; }

unsigned Screen::colorTexture() const { return gl_ ? gl_->color.id : 0; }

std::vector<e_draw_entry> Screen::collectMedia() const {
  std::vector<e_draw_entry> out;
  const Project* project = findProject();
  if (project == nullptr) return out;
  const e_media_ops& ops = mediaOps();
  for (Composition* comp : project->getChildren<Composition>()) {
    for (Obj* media : comp->getMediaList()) {
      if (media == nullptr) continue;
      const Field* field = fieldOf(*project, *media);
      if (field == nullptr || field->screen != this) continue;
      out.push_back({media, field->z, ops.cueState != nullptr ? ops.cueState(*media) : 0});
    }
  }
  return out;
}

bool Screen::render() {
  const int W = getWidth();
  const int H = getHeight();
  Engine* engine = findEngine();
  if (!gl_) gl_ = std::make_unique<e_gl>();
  if (gl_->engine == nullptr) gl_->engine = engine;

  if ((W != fontStampW || H != fontStampH) && std::min(W, H) > 0 && engine != nullptr) {
    const int size = overlayFontSize(W, H);
    std::vector<std::uint8_t> bytes;
    if (nkx::fs::readFile(bytes, kOverlayMessageFont) > 0 && !bytes.empty()) {
      if (!engine->overlayMessageFont) engine->overlayMessageFont = std::make_shared<nkx::gl::Font>();
      engine->overlayMessageFont->create(bytes, "overlay-message-font.ttf", size);
    }
  }

  if ((W != gl_->color.width || H != gl_->color.height) && W > 0 && H > 0) {
    if (gl_->frameBuffer != 0) gl_->dropCanvas();
    glGenFramebuffers(1, &gl_->frameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, gl_->frameBuffer);
    gl_->color.create(W, H, GL_RGBA8, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl_->color.id, 0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    gl_->depth.create(W, H, GL_DEPTH_COMPONENT24, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gl_->depth.id, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  if (gl_->frameBuffer == 0) {
    drawn_.clear();
    fontStampW = W;
    fontStampH = H;
    return true;
  }

  glBindFramebuffer(GL_FRAMEBUFFER, gl_->frameBuffer);
  const e_matrix mvp = pixelMatrix(W, H);
  glViewport(0, 0, W, H);
  const Engine::e_color bk = engine != nullptr ? engine->clearColor : Engine::e_color{};
  glClearColor(bk.r, bk.g, bk.b, bk.a);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_BLEND);
  // Colours mix by the layer's alpha; the canvas's own alpha gathers the
  // layers' coverage (a + (1 - a) x below), so over the opaque clear colour
  // it stays 1. Mixing the alpha like the colours would leave a half
  // transparent layer at 0.75, which the window would blend in once more.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_DEPTH_TEST);
  setLegacyPixelProjection(W, H);

  drawn_ = drawOrder(collectMedia());
  const e_media_ops& ops = mediaOps();
  if (ops.draw != nullptr)
    for (Obj* media : drawn_) ops.draw(*media, mvp.data(), W, H, 1.0f);

  renderOverlayMessage();
  if (engine != nullptr && nkx::jpath::getBool(engine->getGlobals(), "show-guides", false))
    renderGuides(drawn_);

  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);  // the window's blending again
  fontStampW = W;
  fontStampH = H;
  return true;
}

}  // namespace corvane::project
