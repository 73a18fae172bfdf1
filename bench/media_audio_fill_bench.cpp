// fillAudio per call: 256 sample frames of a looping 2-channel media into
// outputs of 2, 8 and 64 channels, from ready frames of 100 samples.

#include <chrono>
#include <cstdio>
#include <vector>

#include "foundation/group.h"
#include "tests/media/av_test_media.h"

namespace {

// Seconds since the steady clock's epoch; only the difference between two calls means anything.
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void run(int outputs, int calls) {
  corvane::Group root(nullptr, "root");
  auto* media = root.addChild<corvane::test::AvTestMedia>("media");
  media->load(L"synthetic:2", {{"channels", 2}, {"time", {{"loop", true}}}});
  media->update(0.0);
  media->setPlayingFlag(true);
  media->postAudioPosition(0.0);
  // Places 20 ready frames of 100 samples each, covering 0 to 2 s in steps of 0.1 s.
  for (int k = 0; k < 20; ++k) media->placeAudio(k / 10.0, (k + 1) / 10.0, 100);
  // Room for 256 sample frames times the number of output channels.
  std::vector<float> buffer(static_cast<std::size_t>(256 * outputs));
  int full = 0;
  const double start = seconds();
  // Counts the calls for which fillAudio returned true; printed as "full".
  for (int i = 0; i < calls; ++i) full += media->fillAudio(buffer.data(), 256, outputs) ? 1 : 0;
  const double took = seconds() - start;
  std::printf("fillAudio 256 frames x %2d channels: %8.1f ns per call (%d of %d full)\n", outputs,
              took / calls * 1e9, full, calls);
}

}  // namespace

int main() {
  // 20000 calls for each output width.
  for (const int outputs : {2, 8, 64}) run(outputs, 20000);
  return 0;
}
