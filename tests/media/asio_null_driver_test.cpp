// The clocked null driver under the host: buffer switches on its own
// thread at the buffer period, the WAV capture of what the host wrote, and
// a resync asked for from the clock's own thread.
// ctest-labels: threads

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "asio_fixture.h"
#include "media/asio/driver.h"
#include "support/hang_guard.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace pa = corvane::platform::asio;
using nkx::ASIO::Driver;
using test::AsioHost;
using test::nullEntry;

// Three threaded tests run the clocked null driver through AsioHost and runDriver. The first and
// second read back the driver's WAV capture with readWav, a parser that accepts only the plain
// 44-byte header, using the little-endian helpers le32 and le16. The first test also checks that
// buffer switches are paced by the clock and that every output channel's pattern reached the file.
// The second checks that capture-seconds limits the file length and that a capture path that
// cannot be written makes createBuffers and start fail. The third asks for a resync from inside
// the callback and checks that serviceRequests restarts the driver once.
std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Reads bytes at+3 down to at, so byte `at` ends up lowest. For example, bytes 2C 01 00 00 give
  // 300.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

// Holds the header fields that readWav pulls out, plus the data chunk read as 32-bit samples.
struct Wav {
  int format = 0, channels = 0, rate = 0, bits = 0;
  std::uint32_t riffSize = 0, dataSize = 0;
  std::vector<std::int32_t> samples;
};

bool readWav(const std::filesystem::path& path, Wav& wav) {
  const std::string b = test::readFileBytes(path);
  // Only the plain layout is accepted: "RIFF" at 0, "WAVEfmt " at 8, and "data" at 36, with the
  // sample data starting at byte 44.
  if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 8, "WAVEfmt ") != 0 ||
      b.compare(36, 4, "data") != 0) {
    return false;
  }
  wav.riffSize = le32(b, 4);
  wav.format = le16(b, 20);
  wav.channels = le16(b, 22);
  wav.rate = static_cast<int>(le32(b, 24));
  wav.bits = le16(b, 34);
  wav.dataSize = le32(b, 40);
  // A file with bytes after the data chunk, or with fewer bytes than dataSize, is rejected.
  if (b.size() != 44 + std::size_t{wav.dataSize}) return false;
  wav.samples.resize(wav.dataSize / 4);
  std::memcpy(wav.samples.data(), b.data() + 44, wav.samples.size() * 4);
  return true;
}

TEST(AsioNullDriver, ClockedSwitchesAreCaptured) {
  test::HangGuard guard("null driver capture");
  AsioHost host({nullEntry("Null", {{"capture", "capture\\out.wav"}})});
  Driver* d = host.asio.find("Null");
  ASSERT_NE(d, nullptr);
  std::atomic<int> switches{0};
  ASSERT_TRUE(test::runDriver(*d, [&](nkx::ASIO::e_cb& cb) {
    if (cb.channel->isInput()) return;
    // Output channel n writes +(n+1)/16 on even frames and -(n+1)/16 on odd frames, so each
    // channel's samples can be told apart in the capture.
    const float level = static_cast<float>(cb.channel->number() + 1) / 16.0f;
    for (int k = 0; k < cb.frames; ++k) cb.samples[k] = k % 2 == 0 ? level : -level;
    // Counting only on channel 0 gives one count per buffer switch.
    if (cb.channel->number() == 0) switches.fetch_add(1);
  }));
  EXPECT_DOUBLE_EQ(d->sampleRate(), 48000.0);
  EXPECT_EQ(d->bufferSizes().preferred, 256);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::waitUntil([&] { return switches.load() >= 40; }));
  ASSERT_TRUE(d->stop());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int done = switches.load();
  // Clocked: never faster than one switch per 5.33 ms buffer (a loaded
  // machine may make it slower).
  EXPECT_LE(done, static_cast<int>(elapsed / (256.0 / 48000.0) * 1.1) + 3);
  EXPECT_TRUE(d->close());

  Wav wav;
  const auto file = host.box.work / "config" / "capture" / "out.wav";
  ASSERT_TRUE(readWav(file, wav)) << file;
  EXPECT_EQ(wav.format, 1);
  EXPECT_EQ(wav.channels, 8);
  EXPECT_EQ(wav.rate, 48000);
  EXPECT_EQ(wav.bits, 32);
  EXPECT_EQ(wav.riffSize, wav.dataSize + 36);
  // A switch that came before the host had finished starting was captured
  // as silence without reaching the callback.
  const std::size_t captured = wav.samples.size() / (256 * 8);
  ASSERT_EQ(wav.samples.size() % (256 * 8), 0u);
  ASSERT_GE(captured, static_cast<std::size_t>(done));
  ASSERT_LE(captured, static_cast<std::size_t>(done) + 1);
  // The check starts after any leading silent buffer and steps by 97 frames. Because 97 is odd,
  // both even and odd frames are checked.
  for (std::size_t f = (captured - static_cast<std::size_t>(done)) * 256; f < wav.samples.size() / 8; f += 97) {
    for (int c = 0; c < 8; ++c) {
      const float level = static_cast<float>(c + 1) / 16.0f;
      // The float level scaled by 2^31; channel 0's 1/16 becomes 134217728.
      const auto expected = static_cast<std::int32_t>((f % 256 % 2 == 0 ? level : -level) * 2147483648.0f);
      ASSERT_EQ(wav.samples[f * 8 + static_cast<std::size_t>(c)], expected) << "frame " << f << " channel " << c;
    }
  }
}

TEST(AsioNullDriver, CaptureIsBoundedAndItsFailureIsReported) {
  test::HangGuard guard("null driver capture bound");
  // The path goes through the driver list file as if it were a folder, so the capture file cannot
  // be created.
  const std::string blocked = pa::kDriverListFile + std::string("/x.wav");  // below a file
  AsioHost host({nullEntry("Short", {{"capture", "short.wav"}, {"capture-seconds", 0.02}, {"outputs", 2}}),
                 nullEntry("Blocked", {{"capture", blocked}})});
  Driver* d = host.asio.find("Short");
  ASSERT_NE(d, nullptr);
  std::atomic<int> switches{0};
  ASSERT_TRUE(test::runDriver(*d, [&](nkx::ASIO::e_cb& cb) {
    if (!cb.channel->isInput() && cb.channel->number() == 0) switches.fetch_add(1);
  }));
  // Eight switches are 2048 frames, more than the 960 the bound allows, so the file has already
  // stopped growing.
  ASSERT_TRUE(test::waitUntil([&] { return switches.load() >= 8; }));
  d->close();
  Wav wav;
  ASSERT_TRUE(readWav(host.box.work / "config" / "short.wav", wav));
  // 0.02 s × 48000 = 960 frames, × 2 outputs = 1920 samples.
  EXPECT_EQ(wav.samples.size(), 960u * 2);  // 0.02 s at 48 kHz

  Driver* b = host.asio.find("Blocked");
  ASSERT_NE(b, nullptr);
  // The driver can be created; the capture file fails first at createBuffers, and start then fails
  // too.
  ASSERT_TRUE(b->create());
  EXPECT_FALSE(b->createBuffers(10, 256));
  EXPECT_FALSE(b->start());
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : createBuffers (err="));
  EXPECT_TRUE(host.box.logged("cannot write"));
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : Cannot start"));
  b->close();
}

// The clock's own thread asks for the resync; the owner restarts the driver
// from its thread, which waits for the clock to end and starts a new one.
TEST(AsioNullDriver, ResyncFromTheClockThread) {
  test::HangGuard guard("null driver resync");
  AsioHost host({nullEntry("Null")});
  Driver* d = host.asio.find("Null");
  ASSERT_NE(d, nullptr);
  std::atomic<int> switches{0};
  std::atomic<int> answer{-1};
  ASSERT_TRUE(test::runDriver(*d, [&](nkx::ASIO::e_cb& cb) {
    if (cb.channel->isInput() || cb.channel->number() != 0) return;
    // fetch_add returns the previous count, so the request is sent once, on the sixth switch.
    // answer stays -1 until then.
    if (switches.fetch_add(1) == 5) answer.store(Driver::asioMessage(pa::kAsioResyncRequest, 0, nullptr, nullptr));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return answer.load() != -1; }));
  EXPECT_EQ(answer.load(), 1);
  int restarted = 0;
  ASSERT_TRUE(test::waitUntil([&] { return (restarted += host.asio.serviceRequests()) > 0; }));
  EXPECT_EQ(restarted, 1);
  EXPECT_TRUE(d->isStarted());
  const int before = switches.load();
  // Switches going on after the restart show the new clock is running.
  EXPECT_TRUE(test::waitUntil([&] { return switches.load() > before + 5; }));
  EXPECT_TRUE(d->close());
  EXPECT_FALSE(d->isStarted());
}

}  // namespace
}  // namespace corvane
