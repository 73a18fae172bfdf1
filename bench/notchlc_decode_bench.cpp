// NotchLC decode speed on one 1920 x 1080 frame with alpha (LZ4 and LZF):
// the CPU stage (unwrapPacket) in MB/s of frame data, the GPU stage
// (DecodeGPUStep and glFinish on Mesa's llvmpipe, for information) in ms a
// frame, both beside FFmpeg's own notchlc decoder (libavcodec, the whole
// decode on the CPU) in frames per second, runs taken in turns in this
// process.
//
//   notchlc_decode_bench [runs]
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/mh/notchlc/decompressor.h"
#include "media/mm/notchlc/notchlc_frame.h"
#include "platform/gl/gl.h"
#include "support/gl_context.h"
#include "support/notchlc_fixtures.h"

namespace {

namespace nlc = nkx::mm::notchlc;
constexpr int kW = 1920, kH = 1080;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 20 runs; a non-numeric or non-positive argument becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  corvane::test::NotchImage image = corvane::test::notchGradient(kW, kH, true);
  image.chromaPatterns = {0};
  const corvane::test::NotchFrame frame = corvane::test::encodeNotch(image);
  // Decimal megabytes, the unit of the CPU stage's MB/s.
  const double mb = double(frame.data.size()) / 1e6;
  std::printf("frame data %.2f MB\n", mb);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_NOTCHLC);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  // Fails when the FFmpeg in use has no notchlc decoder or the decoder cannot be opened.
  if (ctx == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
    std::printf("no FFmpeg notchlc decoder\n");
    return 1;
  }
  AVFrame* decoded = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();

  // The 64 × 64 surface only provides a context; without one, the GPU stage is skipped and
  // reported as "(no GL)".
  auto gl = corvane::test::GlContext::create(64, 64);
  corvane::mh::notchLC::NotchLCDecompressorGPU_OpenGL gpu;
  if (gl) {
    gpu.build();
    gpu.initTextures(kW, kH);
  }

  // Sized with frameRoom for the full frame; unwrapPacket writes each run's result here.
  std::vector<std::uint8_t> out(nlc::frameRoom(kW, kH));
  // Each compression is measured on its own, wrapping the same encoded frame data.
  for (std::uint32_t compression : {nlc::kLz4, nlc::kLzf}) {
    const std::vector<std::uint8_t> packet = corvane::test::wrapNotch(frame.data, compression);
    double cpu = 0, ffmpeg = 0, gpuTime = 0;
    int ffmpegFrames = 0;
    for (int r = 0; r < runs; ++r) {
      auto t = std::chrono::steady_clock::now();
      // Anything other than exactly the frame's original size is treated as a failed unwrap and
      // ends the benchmark.
      const std::size_t n = nlc::unwrapPacket(packet.data(), packet.size(), out.data(), out.size());
      cpu += seconds(t);
      if (n != frame.data.size()) {
        std::printf("unwrap failed\n");
        return 1;
      }
      if (gl) {
        t = std::chrono::steady_clock::now();
        gpu.bindImages();
        gpu.DecodeGPUStep(out.data(), n);
        // glFinish makes the timing include the GPU's execution, not just the submission of
        // commands.
        glFinish();
        gpuTime += seconds(t);
      }
      // A new packet is allocated and filled each run, outside the timed part, because the
      // previous one is unreferenced after use.
      av_new_packet(pkt, int(packet.size()));
      std::copy(packet.begin(), packet.end(), pkt->data);
      t = std::chrono::steady_clock::now();
      // A frame counts only when both the send and the receive succeed.
      if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, decoded) == 0) ++ffmpegFrames;
      ffmpeg += seconds(t);
      av_packet_unref(pkt);
    }
    // 0 when FFmpeg decoded nothing, which also keeps the ratio below from dividing by zero.
    const double ffFps = ffmpegFrames > 0 ? ffmpegFrames / ffmpeg : 0.0;
    const double cpuFps = runs / cpu;
    std::printf("%s: CPU stage %.0f MB/s (%.0f frames/s), GPU stage %.1f ms a frame%s, FFmpeg %.1f frames/s"
                " (%d of %d decoded); CPU stage / FFmpeg = %.1fx\n",
                compression == nlc::kLz4 ? "LZ4" : "LZF", runs * mb / cpu, cpuFps,
                gl ? 1000.0 * gpuTime / runs : 0.0, gl ? "" : " (no GL)", ffFps, ffmpegFrames, runs,
                ffFps > 0 ? cpuFps / ffFps : 0.0);
  }
  // Releases the GPU resources while the context still exists; gl is destroyed only when main
  // returns.
  if (gl) gpu.release();
  av_packet_free(&pkt);
  av_frame_free(&decoded);
  avcodec_free_context(&ctx);
  return 0;
}
