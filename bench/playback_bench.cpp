// A HAP Q movie (1920x1080 at 60 fps unless told otherwise) playing on the
// headless output as the player runs it (bench_show.h), and beside it this
// machine's floor for the same picture. The figures are taken after the
// first second of playing:
//   decoded frames per second   frames the media's worker decoded
//   presented frames per second frames the GL thread rendered and swapped
//   dropped frames              movie frames not decoded by the time a tick
//                               wanted them
//   frame parts                 the GL thread's update, status, screens,
//                               present and swap, ms per frame
//   floor                       a bare GL program on a surface of the same
//                               size that uploads the same block data and
//                               draws it once, full screen, with the same
//                               shader, then swaps: what one frame costs here
//   bytes read per pass         what the process read (rchar) over the time,
//                               divided by the movie's file size and by the
//                               passes the playing time made through it
//   memory                      RSS every 10 s, and what the ring holds
//
//   ninja -C build playback_bench runfolder && ./build/bench/playback_bench [seconds] [WxH] [fps]
//   ./build/bench/playback_bench 600      (the 10-minute soak)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_show.h"
#include "media/media_manager.h"
#include "media/mh/hap/media_manager.h"
#include "media/mm/hap/hap_decode.h"
#include "media/video_packets.h"
#include "platform/gl/gl.h"
#include "support/gl_context.h"
#include "support/movie_fixtures.h"

namespace {

using namespace corvane;
using bench::Clock;
namespace fs = std::filesystem;

constexpr unsigned kDxt5 = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT

struct e_figures {
  Clock::time_point at;
  std::uint64_t decoded = 0;
  std::uint64_t late = 0;
  std::uint64_t presented = 0;
  double cpu = 0.0;
  std::uint64_t read = 0;
  bench::e_parts parts;
};

e_figures sample(Engine& e, const bench::HapMedia& movie) {
  return {Clock::now(), movie.decodedFrames(), movie.lateFrames(), e.frameCounter.load(),
          bench::cpuSeconds(), bench::bytesRead(), bench::e_parts::read(e)};
}

// What the ring's slots hold now: slots with a block buffer and their
// bytes, slots with a texture. Read under the render lock (the GL thread
// uploads and releases under it) and the ring's lock; a slot the worker is
// filling (state 1) is skipped, its buffer is the worker's.
struct e_held {
  std::size_t buffers = 0, textures = 0;
  double bufferMiB = 0.0;
};

e_held heldBy(Engine& e, bench::HapMedia& movie) {
  e_held h;
  std::lock_guard<nkx::FifoMutex> lock(e.renderLock);
  movie.videoRing().forEach([&h](nkx::mm::Frame& f) {
    if (f.state == nkx::mm::Frame::kTaken) return;
    if (f.data.capacity() > 0) {
      ++h.buffers;
      h.bufferMiB += static_cast<double>(f.data.capacity()) / (1 << 20);
    }
    if (f.texture.id != 0) ++h.textures;
  });
  return h;
}

// The block data of the movie's first frames, as the decoder hands it to
// the GL thread.
std::vector<std::vector<std::uint8_t>> blockFrames(const fs::path& movie, int width, int height) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& packet : test::videoPackets(movie, 2)) {
    namespace hap = nkx::mm::hap;
    hap::e_section s;
    std::vector<std::uint8_t> blocks(static_cast<std::size_t>(width) * height * 4);
    std::size_t used = 0;
    unsigned format = 0;
    if (hap::hapGetTextureSection(packet.data(), packet.size(), s) != 0 ||
        hap::hapDecodeTexture(s.data, s.length, s.type, nullptr, blocks.data(), blocks.size(), used,
                              format) != 0)
      continue;
    blocks.resize(used);
    out.push_back(std::move(blocks));
  }
  return out;
}

// ms per frame of a bare program over `frames` frames: upload one frame's
// blocks, draw it full screen with the YCoCg shader, swap. With `canvas`
// it draws as the design does: into a canvas of the same size (colour and
// depth, both cleared), then the canvas onto the output with the plain
// shader, blended.
double floorFrameMs(const std::vector<std::vector<std::uint8_t>>& blocks, int width, int height,
                    int frames, bool canvas) {
  double result = 0.0;
  // Its own thread, as the GL thread has: a context is current on one thread.
  std::thread([&] {
    auto gl = test::GlContext::create(width, height);
    if (!gl) {
      std::printf("floor: no GL context: %s\n", test::GlContext::lastError().c_str());
      return;
    }
    auto yCoCg = MediaManager::buildShader(MediaManager::quadVertexShader(),
                                           mh::hap::MediaManager::yCoCgFragmentShader());
    auto norm = MediaManager::buildShader(MediaManager::quadVertexShader(), MediaManager::normFragmentShader());
    if (!yCoCg || !norm) return;
    GLuint vao = 0, texture = 0, fbo = 0, colour = 0, depth = 0;
    glGenVertexArrays(1, &vao);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (canvas) {
      glGenTextures(1, &colour);
      glBindTexture(GL_TEXTURE_2D, colour);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glGenTextures(1, &depth);
      glBindTexture(GL_TEXTURE_2D, depth);
      glTexStorage2D(GL_TEXTURE_2D, 1, GL_DEPTH_COMPONENT24, width, height);
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    const float mvp[16] = {2.0f / width, 0, 0, 0, 0, -2.0f / height, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    const float uuv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    for (auto* program : {yCoCg.get(), norm.get()}) {
      glUseProgram(program->program());
      glUniformMatrix4fv(program->getUniformLocation("mvp"), 1, GL_FALSE, mvp);
      glUniform2f(program->getUniformLocation("size"), static_cast<float>(width), static_cast<float>(height));
      glUniform2f(program->getUniformLocation("pos"), 0.0f, 0.0f);
      glUniform2fv(program->getUniformLocation("uuv"), 4, uuv);
      glUniform1i(program->getUniformLocation("stex"), 0);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindVertexArray(vao);
    const auto frame = [&](int i) {
      const auto& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
      glBindTexture(GL_TEXTURE_2D, texture);
      glCompressedTexImage2D(GL_TEXTURE_2D, 0, kDxt5, width, height, 0, static_cast<GLsizei>(b.size()),
                             b.data());
      glViewport(0, 0, width, height);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      if (canvas) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      }
      glUseProgram(yCoCg->program());
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      if (canvas) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, colour);
        glUseProgram(norm->program());
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      }
      gl->context().swapBuffers();
    };
    for (int i = 0; i < 10; ++i) frame(i);
    glFinish();
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) frame(i);
    glFinish();
    result = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / frames;
    const GLuint textures[] = {texture, colour, depth};
    glDeleteTextures(3, textures);
    if (fbo != 0) glDeleteFramebuffers(1, &fbo);
    glDeleteVertexArrays(1, &vao);
  }).join();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double measure = argc > 1 ? std::clamp(std::atof(argv[1]), 1.0, 3600.0) : 10.0;
  int width = 1920;
  int height = 1080;
  if (argc > 2) std::sscanf(argv[2], "%dx%d", &width, &height);
  const int fps = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 240) : 60;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // A long soak loops a 20 s movie; a short run plays one straight pass.
  const int movieSeconds = measure > 60 ? 20 : static_cast<int>(measure) + 2;
  const fs::path movie = test::makeMovie(
      "playback-bench-" + size + "-" + std::to_string(fps) + "-" + std::to_string(movieSeconds) + "-hapq.mov",
      {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(fps), "-t",
       std::to_string(movieSeconds), "-c:v", "hap", "-format", "hap_q", "-chunks", "8"});
  if (movie.empty()) {
    std::printf("no movie: %s\n", test::movieError().c_str());
    return 1;
  }
  const double fileBytes = static_cast<double>(fs::file_size(movie));
  const auto blocks = blockFrames(movie, width, height);
  if (blocks.empty()) {
    std::printf("cannot decode the movie's first frames\n");
    return 1;
  }

  double frameWork = 0.0;
  {
    bench::Show show("playback-bench", movie, width, height);
    std::string why;
    if (!show.start(why)) {
      std::printf("%s\n", why.c_str());
      return 1;
    }
    Engine& e = show.engine();
    bench::HapMedia& media = show.movie();
    // A second of playing before the figures start: the ring fills its
    // first window and the GL thread has shown the first frames.
    show.loopFor(std::chrono::seconds(1));
    const e_figures a = sample(e, media);
    std::vector<std::pair<double, double>> rss;  // seconds, MiB
    std::vector<e_held> held;                    // at the same times
    std::size_t busyMost = 0;                    // most busy video frames seen at a sample
    const auto end = a.at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(measure));
    auto next = a.at;
    while (Clock::now() < end) {
      rss.emplace_back(bench::seconds(Clock::now() - a.at), bench::procStatusMiB("VmRSS"));
      held.push_back(heldBy(e, media));
      busyMost = std::max(busyMost, media.videoRing().countBusy());
      next += std::chrono::seconds(10);
      show.loopUntil([&] { return Clock::now() >= std::min(next, end); }, std::chrono::seconds(20));
    }
    const e_figures b = sample(e, media);
    rss.emplace_back(bench::seconds(b.at - a.at), bench::procStatusMiB("VmRSS"));
    held.push_back(heldBy(e, media));
    const double took = bench::seconds(b.at - a.at);
    const double decoded = static_cast<double>(b.decoded - a.decoded) / took;
    const double presented = static_cast<double>(b.presented - a.presented) / took;
    const std::uint64_t dropped = b.late - a.late;
    const bench::e_parts parts = bench::e_parts::perFrame(a.parts, b.parts);
    frameWork = parts.work();
    const double duration = nkx::jpath::getDouble(media.values(), "source.duration", 0.0);
    const double passes = duration > 0 ? took / duration : 0.0;

    std::printf("%s HAP Q, 8 chunks, %d fps, %.1f s on the headless output (%u threads)\n", size.c_str(),
                fps, took, std::max(1u, std::thread::hardware_concurrency()));
    std::printf("decoded frames per second:   %.1f\n", decoded);
    std::printf("presented frames per second: %.1f\n", presented);
    std::printf("dropped frames:              %llu of %.0f (not decoded by the time they were due)\n",
                static_cast<unsigned long long>(dropped), took * fps);
    std::printf("CPU time:                    %.2f s (%.0f%% of one core)\n", b.cpu - a.cpu,
                (b.cpu - a.cpu) / took * 100.0);
    std::printf("frame parts:\n");
    parts.print();
    const double readPerPass =
        passes > 0 ? static_cast<double>(b.read - a.read) / fileBytes / passes : 0.0;
    std::printf("bytes read: %.1f MB over %.2f passes of a %.1f MB file: %.3f file(s) per pass\n",
                static_cast<double>(b.read - a.read) / 1e6, passes, fileBytes / 1e6, readPerPass);
    std::printf("RSS (MiB) by seconds:");
    for (const auto& [t, m] : rss) std::printf(" %.0fs:%.0f", t, m);
    std::printf("\n");
    const double rssFirst = rss.size() > 1 ? rss[1].second : rss.front().second;
    // RSS against what the slots hold: a slot keeps its block buffer and
    // its texture (as many bytes of blocks) once used, so RSS should follow
    // the slots held and stop when they stop.
    const double blockBytesMiB = static_cast<double>(blocks.front().size()) / (1 << 20);
    std::printf("slots holding blocks / textures, and RSS minus what they hold (MiB), by seconds:");
    for (std::size_t i = 0; i < held.size() && i < rss.size(); ++i)
      std::printf(" %.0fs:%zu/%zu/%.0f", rss[i].first, held[i].buffers, held[i].textures,
                  rss[i].second - held[i].bufferMiB - static_cast<double>(held[i].textures) * blockBytesMiB);
    std::printf("\nmost busy video frames at a sample: %zu\n", busyMost);
    std::printf("RSS growth after the first 10 s: %+.0f MiB; peak (VmHWM) %.0f MiB\n",
                rss.back().second - rssFirst, bench::procStatusMiB("VmHWM"));
    // By design each busy frame holds its block data and, once shown, a
    // texture of the same size; a freed slot keeps both for its next
    // picture, and slots are reused first in ring order.
    const std::size_t busy = media.videoRing().countBusy();
    const double blockMiB = static_cast<double>(blocks.front().size()) / (1 << 20);
    std::printf("ring: %zu video frames, %zu busy now: by design about %.0f MiB (%.1f MiB of blocks and as much "
                "texture each); every slot used once holds its share, so the ring's ceiling is %.0f MiB\n",
                media.videoRing().size(), busy, static_cast<double>(busy) * 2 * blockMiB, blockMiB,
                static_cast<double>(media.videoRing().size()) * 2 * blockMiB);
    std::printf("RSS at the end above the first sample, against that ceiling: %.0f of %.0f MiB\n",
                rss.back().second - rss.front().second,
                static_cast<double>(media.videoRing().size()) * 2 * blockMiB);
    std::printf("goal, every frame decoded ahead in time (no dropped frames): %s\n",
                dropped == 0 ? "met" : "NOT met");
    std::printf("goal, one read of the file per pass (<= 1.05): %s\n",
                readPerPass > 0 && readPerPass <= 1.05 ? "met" : "NOT met");
  }

  // The floor, after the show: nothing else of ours runs meanwhile.
  const double floor = floorFrameMs(blocks, width, height, 120, false);
  const double twoPasses = floorFrameMs(blocks, width, height, 120, true);
  std::printf("floor (bare GL: upload, one full-screen draw, swap): %.2f ms per frame\n", floor);
  std::printf("the design's passes alone (canvas with depth, then the output): %.2f ms per frame (%.2fx the floor)\n",
              twoPasses, floor > 0 ? twoPasses / floor : 0.0);
  if (floor > 0) {
    std::printf("ratio player frame (update..swap) / floor: %.2f\n", frameWork / floor);
    std::printf("goal, player frame <= 1.5x the floor: %s\n", frameWork <= 1.5 * floor ? "met" : "NOT met");
  }
  return 0;
}
