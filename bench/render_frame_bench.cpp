// Frame time of the GL thread's frame (no pacer) for 1, 2 and 4 screens of
// 1920x1080, each showing one media that fills its canvas, headless.
// Headless the swap does no work, so the frame time is also the time the
// render lock is held per frame.
//
//   ninja -C build render_frame_bench && ./build/bench/render_frame_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/engine.h"
#include "engine/globals.h"
#include "foundation/nkx/jpath.h"
#include "platform/gl/egl_context.h"
#include "platform/gl/gl.h"
#include "platform/gl/gl_loader.h"
#include "platform/window/headless_window_system.h"
#include "project/field.h"
#include "project/media_ops.h"
#include "project/project.h"
#include "project/screen.h"
#include "project/system.h"
#include "project/timeline.h"
#include "render/gl/font.h"
#include "render/window/window.h"
#include "render/window/window_manager.h"

namespace {

using namespace corvane;
namespace jp = nkx::jpath;

// Adds no members of its own and takes Obj's constructors; the macro's second name lists it under
// the media type, so each instance is a media whose drawing comes from the op main installs.
class FillMedia : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::bench::FillMedia", "class corvane::Media")
  using Obj::Obj;
};

// Converts a steady_clock span to fractional milliseconds for the per-frame samples.
double ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Builds a fresh engine in its own folder for this screen count, lays the monitors side by side
// under one window spanning them all, then wires one screen, field and media per monitor before
// timing frames.
void run(int screens, const std::filesystem::path& root) {
  constexpr int kW = 1920, kH = 1080, kFrames = 60;
  auto work = root / ("run" + std::to_string(screens));
  std::filesystem::create_directories(work / "Corvane2");
  Engine engine("engine", work / "Corvane2", work);
  std::vector<platform::display::Monitor> monitors;
  // Monitor i starts at x = i × 1920 and only the first is primary; with 4 screens they cover x
  // from 0 to 7680.
  for (int i = 0; i < screens; ++i)
    monitors.push_back({i, "D" + std::to_string(i), i * kW, 0, kW, kH, i == 0});
  engine.displays.enumerateFrom(monitors);
  engine.addChild<Globals>("global");
  auto* window = engine.addChild<WindowManager>("window-manager", platform::window::HICON{0})
                     ->addChild<Window>("root-wnd");
  window->create("Corvane2", {});
  for (int i = 0; i < 11; ++i) window->setRect(0, 0, screens * kW, kH);
  std::string why;
  auto context = platform::gl::EglContext::create(window->dc(), why);
  // Any GL setup failure prints the reason and returns before the project is built, so later
  // counts still run.
  if (!context || !context->makeCurrent() || !platform::gl::loadGlEntryPoints(why)) {
    std::printf("no GL context: %s\n", why.c_str());
    return;
  }
  window->setGlContext(std::move(context));

  auto* project = engine.addChild<Project>("project", false);
  auto* comp = project->addChild<project::Timeline>("comp1");
  json& list = project->findByPath<project::System>("system")->values()["output-list"];
  for (int i = 0; i < screens; ++i) {
    const std::string name = "screen" + std::to_string(i + 1);
    project->addChild<project::Screen>(name);
    // Only as many screens as the system's output list has entries get an owner; extra screens are
    // left unassigned.
    if (i < static_cast<int>(list.size())) list[static_cast<std::size_t>(i)]["owner"] = name;
    auto* field = project->addChild<project::Field>("field" + std::to_string(i + 1));
    jp::set(field->values(), "screen", "$[screens]/" + name);
    auto* media = comp->addChild<FillMedia>("m" + std::to_string(i + 1));
    jp::set(media->values(), "mapping.field", field->name());
  }

  std::vector<double> times;
  // Runs 65 frames and drops the first 5 as warm-up; glFinish makes each sample include the GPU
  // work queued by the frame.
  for (int i = 0; i < kFrames + 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    engine.GL_renderFrame();
    glFinish();
    if (i >= 5) times.push_back(ms(std::chrono::steady_clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  // With 60 sorted samples, p50 is times[30] and p99 is times[59], the slowest frame.
  std::printf("%d screen(s) %dx%d: frame p50 %.2f ms, p99 %.2f ms (render lock held as long)\n",
              screens, kW, kH, times[times.size() / 2], times[times.size() * 99 / 100]);

  // The font program is released while the context is still current, before the context is
  // released and dropped.
  nkx::gl::Font::releaseContextProgram();
  window->glContext()->releaseCurrent();
  window->setGlContext(nullptr);
}

}  // namespace

int main() {
  platform::window::setWindowSystem(std::make_unique<platform::window::HeadlessWindowSystem>());
  project::e_media_ops ops;
  // Every media draw just clears the target to one colour and reports success, so the frame time
  // measures the engine's own cost.
  ops.draw = [](Obj&, const float*, int, int, float) {
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
  };
  project::setMediaOps(ops);
  // The process id in the folder name keeps concurrent runs apart.
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("render_frame_bench_" + std::to_string(::getpid()));
  // The project writes "system.json" into the current folder.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::create_directories(root);
  // Working inside root keeps the project's system.json there; the old folder is restored after
  // all runs.
  std::filesystem::current_path(root);
  for (int screens : {1, 2, 4}) run(screens, root);
  std::filesystem::current_path(before);
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing.
  std::filesystem::remove_all(root, ec);
  platform::window::setWindowSystem(nullptr);
  return 0;
}
