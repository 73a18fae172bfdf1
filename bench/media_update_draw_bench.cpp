// The GL thread's media work per frame for 64 HAP Q movies on one screen,
// on Mesa's llvmpipe through headless EGL: each frame hands every media its
// decode window as a playing Timeline does, runs its update (clock, mapping,
// ring bookkeeping, the upload of what the worker decoded) and draws it into
// its cell of an 8x8 grid of fields, then waits for the GPU (glFinish).
// The media time follows the wall clock, as in the player, while the 64
// Cycle Workers decode ahead; a draw whose frame for the time was not yet
// decoded counts as late.
//
//   ninja -C build media_update_draw_bench && ./build/bench/media_update_draw_bench [frames]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "media/media.h"
#include "media/mh/hap/media_manager.h"
#include "platform/gl/gl.h"
#include "project/field.h"
#include "project/project_fixture.h"
#include "project/screen.h"
#include "project/timeline.h"
#include "render/gl_thread/pixel_matrix.h"
#include "support/gl_context.h"
#include "support/movie_fixtures.h"

namespace {

using namespace corvane;
namespace jp = nkx::jpath;
using Clock = std::chrono::steady_clock;

constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;
constexpr int kGrid = 8;  // kGrid x kGrid media
constexpr int kMedia = kGrid * kGrid;
constexpr double kMovieSeconds = 2.0;
// Frames left out of the figures: the first ones upload the whole first
// window of every media and warm the driver's shader cache.
constexpr int kWarmUp = 30;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const double mean = std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
  std::printf("%-26s mean %7.2f ms, median %7.2f ms, p95 %7.2f ms per frame\n", what, mean,
              times[times.size() / 2], times[times.size() * 95 / 100]);
}

// Waits (bounded) until every media holds its frame at t.
bool waitReady(const std::vector<Media*>& media, double t) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  for (Media* m : media) {
    while (m->videoRing().findAt(t, nkx::mm::Frame::kReady) == nullptr) {
      if (Clock::now() > until) return false;
      m->setRequests({{t, 1.0, 0.0}});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
  const std::filesystem::path movie = test::makeMovie(
      "media-update-draw-bench.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=256x144:rate=30", "-t", std::to_string(kMovieSeconds),
       "-c:v", "hap", "-format", "hap_q"});
  if (movie.empty()) {
    std::printf("no movie: %s\n", test::movieError().c_str());
    return 1;
  }
  auto gl = test::GlContext::create(kScreenW, kScreenH);
  if (!gl) {
    std::printf("no GL context: %s\n", test::GlContext::lastError().c_str());
    return 1;
  }

  Group root(nullptr, "root");
  auto* manager = root.addChild<mh::hap::MediaManager>("hap");
  if (!manager->start() || !manager->gl_start()) {
    std::printf("the HAP handler did not start\n");
    return 1;
  }
  test::ProjectFixture fixture(test::single());
  auto* screen = fixture.project->findByPath<project::Screen>("screen1");
  jp::set(screen->values(), "w", std::to_string(kScreenW));
  jp::set(screen->values(), "h", std::to_string(kScreenH));
  auto* comp = fixture.project->addChild<project::Timeline>("comp1");
  jp::set(comp->values(), "show", true);
  comp->state = project::Composition::kPlaying;

  std::vector<project::Field*> fields;
  std::vector<Media*> media;
  for (int i = 0; i < kMedia; ++i) {
    const std::string name = "cell" + std::to_string(i + 1);
    auto* field = fixture.project->addChild<project::Field>(name);
    jp::set(field->values(), "screen", "$[screens]/screen1");
    jp::set(field->values(), "box.entire-screen", false);
    jp::set(field->values(), "box.align", "TL");
    jp::set(field->values(), "box.x", std::to_string(i % kGrid * kScreenW / kGrid));
    jp::set(field->values(), "box.y", std::to_string(i / kGrid * kScreenH / kGrid));
    jp::set(field->values(), "box.w", std::to_string(kScreenW / kGrid));
    jp::set(field->values(), "box.h", std::to_string(kScreenH / kGrid));
    fields.push_back(field);
    Media* m = manager->createMedia(
        movie.wstring(),
        {{"duration", 3600.0}, {"time", {{"loop", true}}}, {"mapping", {{"field", name}}}}, comp,
        -1);
    if (m == nullptr || !m->start()) {
      std::printf("media %d did not load or start\n", i + 1);
      return 1;
    }
    media.push_back(m);
  }
  if (!waitReady(media, 0.0)) {
    std::printf("the workers did not decode the first frames\n");
    return 1;
  }

  const e_matrix mvp = pixelMatrix(kScreenW, kScreenH);
  std::vector<double> whole, updates, draws;
  long late = 0, drawn = 0;  // counted over the measured frames
  const auto start = Clock::now();
  for (int frame = -kWarmUp; frame < frames; ++frame) {
    const double t = std::chrono::duration<double>(Clock::now() - start).count();
    const double source = std::fmod(t, kMovieSeconds);
    const auto t0 = Clock::now();
    // What the Timeline's tick does for its media: fields, windows, updates.
    for (project::Field* f : fields) f->rect = f->getRect();
    for (Media* m : media) {
      m->setRequests({{t, 1.0, 0.0}});
      if (frame >= 0 && m->videoRing().findAt(source, nkx::mm::Frame::kReady) == nullptr) ++late;
      m->update(t);
    }
    const auto t1 = Clock::now();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    for (Media* m : media) {
      if (m->draw(mvp.data(), kScreenW, kScreenH, 1.0f) && frame >= 0) ++drawn;
    }
    glFinish();
    const auto t2 = Clock::now();
    if (frame < 0) continue;
    updates.push_back(ms(t1 - t0));
    draws.push_back(ms(t2 - t1));
    whole.push_back(ms(t2 - t0));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::printf("%d HAP Q 256x144 30 fps media on a %dx%d screen: %d frames (after %d warm-up) in %.1f s\n",
              kMedia, kScreenW, kScreenH, frames, kWarmUp, seconds);
  report("update + draw + glFinish", whole);
  report("update (64 media)", updates);
  report("draw + glFinish (64)", draws);
  std::printf("late frames (not decoded in time): %ld of %ld media frames; draws that drew: %ld\n",
              late, static_cast<long>(frames) * kMedia, drawn);

  for (Media* m : media) m->stop(false);
  for (Media* m : media) m->update(0.0);  // the GL side goes with the worker
  return 0;
}
