// ASIO mix time per buffer switch: 16 playing media of 2 channels at 48 kHz
// mixed into 8 outputs of 256 frames, against the buffer period of 256
// frames at 48 kHz (5.33 ms), which the mix must stay well inside.
//
// The switch is the stepped driver's, run through the driver host (input
// and output conversions, one process callback per channel) with the
// Engine's mix and column copy; the media come from a plain list instead of
// the PortAudio stream list (ALSA's null device would spin 16 stream threads).
// Beside it: the mix alone, and the 16 fills alone without the fold.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "foundation/group.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "media/asio/instance.h"
#include "media/audio/asio_mix.h"
#include "platform/asio/driver_list.h"
#include "platform/asio/stepped_driver.h"
#include "support/scratch_dir.h"
#include "tests/media/av_test_media.h"

namespace {

namespace pa = corvane::platform::asio;
using clock_type = std::chrono::steady_clock;

constexpr int kMedia = 16;
constexpr int kOutputs = 8;
constexpr int kFrames = 256;
constexpr double kRate = 48000.0;

struct Figures {
  double mean = 0.0, p50 = 0.0, p99 = 0.0, max = 0.0;
};

template <typename F>
Figures time(int rounds, F&& once) {
  for (int i = 0; i < 200; ++i) once();
  std::vector<double> us(static_cast<std::size_t>(rounds));
  for (double& t : us) {
    const auto a = clock_type::now();
    once();
    t = std::chrono::duration<double, std::micro>(clock_type::now() - a).count();
  }
  Figures f;
  for (double t : us) f.mean += t;
  f.mean /= rounds;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[us.size() * 99 / 100];
  f.max = us.back();
  return f;
}

void print(const char* what, const Figures& f) {
  const double period = kFrames / kRate * 1e6;
  std::printf("%-44s mean %7.1f us  p50 %7.1f  p99 %7.1f  max %7.1f  | mean/period %.4f (p99 %.4f)\n", what,
              f.mean, f.p50, f.p99, f.max, f.mean / period, f.p99 / period);
}

}  // namespace

int main() {
  corvane::test::ScratchDir dir("asio-mix-bench");
  nlohmann::json list = nlohmann::json::object();
  list["drivers"] = nlohmann::json::array(
      {{{"key", "Stepped"}, {"clsid", pa::kSteppedDriverClass}, {"description", "Stepped"},
        {"settings", {{"outputs", kOutputs}, {"inputs", 2}, {"buffer-size", kFrames}, {"sample-rate", 48000}}}}});
  corvane::test::writeFileBytes(dir / pa::kDriverListFile, list.dump());

  // 16 looping media of 2 channels at 48 kHz with 2 s of ready frames of
  // 1024 samples; each sits on its own pair of outputs.
  corvane::Group root(nullptr, "root");
  std::vector<corvane::test::AvTestMedia*> media;
  for (int i = 0; i < kMedia; ++i) {
    auto* m = root.addChild<corvane::test::AvTestMedia>("m" + std::to_string(i));
    m->load(L"synthetic:2", {{"channels", 2}, {"time", {{"loop", true}}}});
    nkx::jpath::set(m->values(), "audio.sample-rate", 48000);
    nkx::jpath::set(m->values(), "audio.first-ch", 1 + (2 * i) % kOutputs);
    for (int k = 0; k * 1024 < 96000; ++k) {
      m->placeLevels(k * 1024 / kRate, (k + 1) * 1024 / kRate, 1024, {0.01f * (i + 1), -0.01f * (i + 1)});
    }
    m->update(0.0);
    m->setPlayingFlag(true);
    m->postAudioPosition(0.0);
    media.push_back(m);
  }
  const auto eachMedia = [&](auto&& fill) {
    for (auto* m : media) fill(*m);
  };

  nkx::ASIO::Instance asio;
  asio.setListFile(dir / pa::kDriverListFile);
  asio.start();
  nkx::ASIO::Driver* d = asio.find("Stepped");
  if (d == nullptr || !d->create()) {
    std::fprintf(stderr, "no stepped driver\n");
    return 1;
  }
  nkx::ASIO::Driver::e_buffer_sizes sizes;
  d->getBufferSize(sizes);
  d->createBuffers(d->inputCount() + d->outputCount(), sizes.preferred);
  // The Engine's process callback, with the media from the list above.
  d->setProcessCallback([&](nkx::ASIO::e_cb& cb) {
    if (cb.channel->isInput()) return;
    float* w1 = d->outputWork(1);
    if (cb.channel->number() == 0) corvane::audio::mix(d->outputWork(0), w1, cb.frames, kOutputs, d->currentSampleRate(),
                                                          nkx::ASIO::Driver::kWorkFrames, eachMedia);
    for (int k = 0; k < cb.frames; ++k) cb.samples[k] = w1[cb.channel->number() + k * kOutputs];
  });
  d->start();
  pa::SteppedDriver* stepped = pa::SteppedDriver::latest();

  std::printf("ASIO buffer switch: %d media x %d outputs x %d frames at 48 kHz; period %.0f us\n", kMedia, kOutputs,
              kFrames, kFrames / kRate * 1e6);
  print("whole switch (host conversions + mix)", time(20000, [&] { stepped->step(); }));
  std::vector<float> w0(static_cast<std::size_t>(kOutputs) * kFrames);
  std::vector<float> w1(w0.size());
  print("mix alone (16 fills and folds)",
        time(20000, [&] {
          corvane::audio::mix(w0.data(), w1.data(), kFrames, kOutputs, kRate, kFrames, eachMedia);
        }));
  print("16 fills alone (no fold)", time(20000, [&] {
          for (auto* m : media) m->fillAudio(w0.data(), kFrames, kOutputs);
        }));
  // The same switch with no media: what the host itself costs.
  media.clear();
  print("whole switch without media", time(20000, [&] { stepped->step(); }));
  d->close();
  return 0;
}
