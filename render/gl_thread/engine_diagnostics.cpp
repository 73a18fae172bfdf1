// The diagnostics overlay: over the presented output, the host time, the
// GPU memory where the driver reports it, the project tree with the state
// of every media and composition, the draw order of each composition and
// the fields; on request the captured log lines (Caps Lock) and the panel
// of the media Right Ctrl selects, with its video ring and frame times.
// GL thread, inside the render lock; every text is laid out again each
// frame it is drawn.

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/str.h"
#include "foundation/perf.h"
#include "media/media.h"
#include "platform/gl/gl.h"
#include "platform/window/window_system.h"
#include "project/composition.h"
#include "project/field.h"
#include "project/project.h"
#include "render/gl/font.h"
#include "render/gl/text_cursor.h"
#include "render/gl_thread/diagnostics_text.h"

namespace corvane {

namespace {

namespace jp = nkx::jpath;
namespace pw = platform::window;
using nkx::gl::TextCursor;

// The NVX memory query's names (kilobytes).
constexpr GLenum kGpuMemoryTotal = 0x9048;    // GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX
constexpr GLenum kGpuMemoryCurrent = 0x9049;  // GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX

// Whether the current context lists the extension. GLEW's own flags are not
// filled under EGL (its init stops at the missing GLX display), so the
// context's extension list is asked directly.
bool hasExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* ext = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (ext != nullptr && std::strcmp(ext, name) == 0) return true;
  }
  return false;
}

void fillRect(double x, double y, double w, double h, double r, double g, double b, double a) {
  glUseProgram(0);  // immediate mode: no program of an earlier text
  glColor4d(r, g, b, a);
  glBegin(GL_QUADS);
  glVertex2d(x, y);
  glVertex2d(x + w, y);
  glVertex2d(x + w, y + h);
  glVertex2d(x, y + h);
  glEnd();
}

// A quad from (x0, y0) to (x1, y1).
void quad(double x0, double y0, double x1, double y1, double r, double g, double b, double a) {
  fillRect(x0, y0, x1 - x0, y1 - y0, r, g, b, a);
}

std::uint64_t parentUid(const Obj& o) { return o.parent() != nullptr ? o.parent()->uid() : 0; }

double duration(const Obj& o) { return jp::getDouble(o.values(), "duration", 0.0); }

diag::e_media_line mediaLine(Media& m, double audio) {
  diag::e_media_line line;
  line.playing = m.isPlaying();
  line.workerState = m.workerState();
  line.cueState = m.cueState();
  line.offset = m.getTimeOffset();
  line.playTime = m.playTime();
  line.audio = audio;
  line.duration = duration(m);
  line.sourceFile = jp::getString(m.values(), "source-file", "");
  return line;
}

// The timeline bar of a media, its top-left at (x, y).
void drawTimelineBar(Media& m, double x, double y, double lineHeight) {
  const double d = duration(m);
  const auto f = [d](double t) { return diag::barX(t, d); };
  const auto part = [&](auto draw) {
    glPushMatrix();
    glTranslated(x, y, 0.0);
    draw();
    glPopMatrix();
  };
  part([&] { quad(0, 0, 500, lineHeight - 2, 0.1, 0.1, 0.1, 1); });
  const auto runs = [&](const std::vector<Media::e_buffer_item>& items, double top, double bottom,
                        double r, double g, double b) {
    for (const Media::e_buffer_item& item : items) {
      const double a = f(item.start);
      const double e = std::max(1.0, f(item.start + item.length));
      if (a < e) part([&] { quad(a, top, e, bottom, r, g, b, 1); });
    }
  };
  runs(m.getVideoBufferList(), 1, 3, 0.1, 0.7, 0.1);
  runs(m.getAudioBufferList(), 4, 6, 0.9, 0.3, 0.1);
  const double p = f(m.playTime());
  part([&] { quad(p, -4, p + 4, 1, 1, 0, 0, 1); });
  const double q = f(m.audioPosition());
  part([&] { quad(q, lineHeight - 2, q + 4, lineHeight + 3, 1, 0, 1, 1); });
}

// The lines of one media of the tree (the cursor is at the object's line).
void drawMediaLines(Media& m, TextCursor& tree) {
  tree.printAtText(800, diag::mediaLine(mediaLine(m, m.audioPosition()), false));
  if (duration(m) != 0.0) drawTimelineBar(m, 2000, tree.y, tree.lineHeight);
  tree.printLineText("");
  const Media::e_mapping& map = m.mapping();
  tree.printAt(300, "vol={:4.2f} / {},{},{},{} / cycle={:.1f} fps / {}x{}", m.getAudioGain(m.playTime()),
               map.angle, map.flipH ? "-H" : "+H", map.flipV ? "-V" : "+V", map.scaling,
               m.cyclesPerSecond(), m.getWidth(), m.getHeight());
  m.withLinked([&tree](Media& overlay) {
    tree.printAtText(400, "AUD OVR");
    // The overlay's audio cue is its audio position.
    tree.printAtText(800, diag::mediaLine(mediaLine(overlay, overlay.audioPosition()), true));
  });
}

void drawCompositionLine(project::Composition& c, TextCursor& tree) {
  tree.printAt(800, "{:<10} / {:<10} / time={:10.3f} / audio={} vol={:.1f}", diag::compositionKind(c),
               diag::compositionStateName(c.state.load()), c.time.load(),
               jp::getBool(c.values(), "audio.mute", false) ? "true" : "false",
               jp::getDouble(c.values(), "audio.volume", 0.0));
}

// A value as text: a text as it is, anything else as JSON, "" when absent.
std::string valueText(const json& values, const std::string& path) {
  const json& v = jp::resolve(values, path);
  if (v.is_null()) return "";
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The captured log lines, newest at the bottom, over a dimmed window.
void drawLogPanel(nkx::gl::Font* font, const float mvp[16], int width, int height) {
  const int c = font != nullptr ? font->pixelSize() : 0;
  if (c == 0) return;
  quad(0, 0, width, height, 0, 0, 0, 0.4);
  // A copy taken under the capture's lock.
  const std::vector<std::string> lines = LogCapture::lines();
  for (const diag::e_log_row& row : diag::logRows(lines, height, c)) {
    font->drawText(mvp, row.color, 10.0f, static_cast<float>(row.y), 0, 0,
                   lines[lines.size() - 1 - row.newest]);
  }
}

// The selected media: its video ring frame by frame and its frame times.
void drawMediaPanel(Media& media, nkx::gl::Font* font, const float mvp[16], int width, int height) {
  const double W = width;
  fillRect(W - 610, -10, 620, height + 20, 0.3, 0.3, 0.3, 0.9);
  TextCursor panel(font, mvp);
  panel.setLineStart(static_cast<float>(W - 600), 0);
  panel.printLineText(diag::fileNameOf(jp::getString(media.values(), "source-file", "")));
  panel.printLineText("");

  const double fps = media.getFps();
  int k = 0;
  media.videoRing().forEach([&](const nkx::mm::Frame& f) {
    const int frameNumber = static_cast<int>(fps * f.t0);
    switch (f.state) {
      case 1: fillRect(panel.x + 10, panel.y, 16, 16, 1, 1, 0, 1); break;
      case 2: fillRect(panel.x + 10, panel.y, 16, 16, 1, 0.3, 0, 1); break;
      case 3: fillRect(panel.x + 10, panel.y, 16, 16, 0, 1, 0, 1); break;
      default: break;
    }
    if (f.state == 1)
      panel.printAt(30, "{:2} {:1} {:10.3f} {:4}", k, f.state, f.t0, frameNumber);
    else if (f.state == 3)
      panel.printAt(30, "{:2} {:1} {:10.3f} {:4} {:4.1f} {:4.1f} {}", k, f.state, f.t0, frameNumber,
                    f.decodeTime, f.uploadTime, f.releaseCountdown);
    else
      panel.printAt(30, "{:2} {:1} {:10.3f} {:4} {:4.1f} {:4.1f} ", k, f.state, f.t0, frameNumber,
                    f.decodeTime, f.uploadTime);
    panel.printLineText("");
    ++k;
  });

  const Perf* perf = media.loadPerf();
  if (perf == nullptr) return;
  panel.setLineStart(static_cast<float>(W - 100), 50);
  const std::array<double, Perf::kSamples> history = perf->samples();
  panel.printLine("{}", history.size());
  const double x0 = W - 100;
  const double m = static_cast<double>(history.size());
  for (double dx : {0.0, 16.0, 33.0}) fillRect(x0 + dx, 100, 1, 3 * m, 0, 0, 0, 1);
  glBegin(GL_LINE_STRIP);
  for (std::size_t i = 0; i < history.size(); ++i) {
    const double v = std::clamp(history[i], 0.0, 60.0);
    if (v < 33)
      glColor4d(0, 1, 0, 1);
    else
      glColor4d(1, 0, 0, 1);
    glVertex2d(x0 + v, 100 + 3.0 * static_cast<double>(i));
  }
  glEnd();
}

}  // namespace

void Engine::GL_drawDiagnostics(const float mvp[16], int width, int height) {
  const double W = width;
  const double H = height;
  glUseProgram(0);
  quad(0, 0, W, H, 0, 0, 0, 0.8);

  TextCursor header(diagnosticsFont64.get(), mvp);
  header.setLineStart(20, 20);
  header.printAtText(0, fmt::format("Host time {}", nkx::str::formatTime(engineTimeCopy, "hh:mm:ss.ds")));
  if (hasExtension("GL_NVX_gpu_memory_info")) {
    GLint total = 0;
    GLint current = 0;
    glGetIntegerv(kGpuMemoryTotal, &total);
    glGetIntegerv(kGpuMemoryCurrent, &current);
    header.printAt(1000, "GLMem({}/{} MB)", current / 1024, total / 1024);
  }
  header.printLineText("");

  int mediaCount = 0;
  Media* selected = nullptr;
  Obj* found = findByPath("project");
  if (found != nullptr && found->isType<Project>()) {
    auto& project = static_cast<Project&>(*found);
    TextCursor tree(diagnosticsFont24.get(), mvp);
    tree.setLineStart(20, 20);
    tree.setLineStart(20, 100);
    tree.printAt(0, "{:5} {:5}", parentUid(project), project.uid());
    tree.printAt(150, "{:<20}", project.name());
    tree.printLineText("");
    tree.y += 10;

    for (const Obj::e_tree_node& node : project.getTree()) {
      Obj& o = *node.obj;
      tree.printAt(0, "{:5} {:5}", parentUid(o), o.uid());
      tree.printAt(150.0f + 20.0f * static_cast<float>(node.depth), "{:<20}", o.name());
      tree.printAt(400, "{:<20}", o.typeName());
      if (o.isFamily<Media>()) {
        auto& m = dynamic_cast<Media&>(o);
        if (mediaCount == selectedMedia) selected = &m;
        ++mediaCount;
        drawMediaLines(m, tree);
      } else if (o.isFamily<project::Composition>()) {
        drawCompositionLine(dynamic_cast<project::Composition&>(o), tree);
      }
      tree.printLineText("");
    }

    for (project::Composition* c : project.getChildren<project::Composition>(true)) {
      tree.printLine("Composition ({}) draw order: status={}", c->name(), c->getStatusLine());
      for (Obj* o : c->getMediaList()) {
        int z = 0;
        project::Field* field = nullptr;
        if (auto* m = dynamic_cast<Media*>(o); m != nullptr && m->findMappingField(field) && field != nullptr)
          z = field->z;
        tree.printLine("MEDIA {} z={}", o->name(), z);
      }
    }
    tree.printLineText("Fields");
    for (project::Field* field : project.getChildren<project::Field>(true)) {
      tree.printLine("({}) z={}  (z={})", field->name(), field->z, valueText(field->values(), "box.z"));
    }
  }
  if (selectedMedia >= mediaCount) {
    selectedMedia = -1;
    selected = nullptr;
  }

  if ((pw::windowSystem().getKeyState(pw::VK_CAPITAL) & 1) != 0)
    drawLogPanel(diagnosticsFont24.get(), mvp, width, height);
  if (selected != nullptr) drawMediaPanel(*selected, diagnosticsFont18.get(), mvp, width, height);

  const bool down = (pw::windowSystem().getKeyState(pw::VK_RCONTROL) & 0x8000) != 0;
  const bool wasDown = (keyFlags.load() & kKeyRightCtrl) != 0;
  selectedMedia = diag::nextSelection(selectedMedia, wasDown, down);
  if (down)
    keyFlags.fetch_or(kKeyRightCtrl);
  else
    keyFlags.fetch_and(~kKeyRightCtrl);
}

}  // namespace corvane
