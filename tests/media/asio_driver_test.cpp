// The ASIO driver host on the stepped driver: the channel table, the sample
// conversions of a buffer switch, the answers to the driver's messages, the
// resync restart and the lifecycle refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "asio_fixture.h"
#include "media/asio/driver.h"

namespace corvane {
namespace {

namespace pa = corvane::platform::asio;
using nkx::ASIO::Driver;
using test::AsioHost;
using test::steppedEntry;

// Entries 0-1 are the two inputs and entries 2-9 the eight outputs, so an output's entry is its
// number plus the input count.
TEST(AsioDriver, ChannelTableAndInfoText) {
  AsioHost host({steppedEntry("Stepped A", {{"inputs", 2}, {"outputs", 8}})});
  ASSERT_TRUE(host.started);
  Driver* d = host.asio.find("Stepped A");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->create());
  EXPECT_EQ(Driver::current(), d);
  // The output count comes before the input count, then the driver's description.
  EXPECT_EQ(d->info(), "8Out/2In : Stepped A");
  EXPECT_STREQ(d->driverInfo().name, "Corvane Stepped");
  ASSERT_EQ(d->inputCount(), 2);
  ASSERT_EQ(d->outputCount(), 8);
  // Ten entries in all: for example, entry 5 is output 3 (5 - 2), and entry 1 is input 1.
  for (int i = 0; i < 10; ++i) {
    const pa::ASIOBufferInfo& e = d->table()[i];
    EXPECT_EQ(e.isInput, i < 2) << "entry " << i;
    EXPECT_EQ(e.channelNum, i < 2 ? i : i - 2) << "entry " << i;
  }
  // Channels point into the same table, not at copies: output 0 sits at entry 2, just after the
  // inputs.
  EXPECT_EQ(d->inputs()[1]->bufferInfo(), &d->table()[1]);
  EXPECT_EQ(d->outputs()[0]->bufferInfo(), &d->table()[2]);
  // Channel names count from one, so index 7 is "Output 8".
  EXPECT_EQ(d->outputs()[7]->name(), "Output 8");
  // Entry 10 lies past the ten channels and holds no buffer.
  EXPECT_EQ(d->table()[10].buffers[0], nullptr);
  // Closing unloads the driver and empties the channel lists; a second close on an unloaded driver
  // returns false.
  EXPECT_TRUE(d->close());
  EXPECT_FALSE(d->isLoaded());
  EXPECT_TRUE(d->outputs().empty());
  EXPECT_FALSE(d->close());
}

// Output samples are held to ±0.99 and multiplied by 2^31: 0.5 gives 1073741824 and -0.25 gives
// -536870912, while 1.5 and -2.0 land on the value 0.99 takes in single precision. Input words are
// divided by 2^31 and held to ±0.99 in the same way.
TEST(AsioDriver, BufferSwitchConversions) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct OutCase {
    const char* name;
    float sample;
    std::int32_t written;
  };
  const OutCase outs[] = {
      {"above full scale is 0.99 in single precision", 1.5f, 2126008832},
      {"below full scale", -2.0f, -2126008832},
      {"0.99 itself", 0.99f, 2126008832},
      {"half", 0.5f, 1073741824},
      {"quarter below zero", -0.25f, -536870912},
      {"silence", 0.0f, 0},
      {"not a number is silence", nan, 0},
  };
  struct InCase {
    const char* name;
    std::int32_t value;
    float sample;
  };
  // 1073741824 / 2^31 is 0.5, 2147484 / 2^31 is about 0.001, and both extremes come out at ±0.99
  // rather than ±1.
  const InCase ins[] = {
      {"full scale is 0.99", 2147483647, 0.99f},
      {"most negative is -0.99", std::numeric_limits<std::int32_t>::min(), -0.99f},
      {"half", 1073741824, 0.5f},
      {"zero", 0, 0.0f},
      {"small", 2147484, 0.001f},
  };
  // Output 8 is 16-bit: the host neither reads nor writes such a channel.
  AsioHost host({steppedEntry("Stepped A", {{"inputs", 2}, {"outputs", 8}, {"buffer-size", 64},
                                            {"output-types", {"Int32LSB", "Int32LSB", "Int32LSB", "Int32LSB",
                                                              "Int32LSB", "Int32LSB", "Int32LSB", "Int16LSB"}}})});
  Driver* d = host.asio.find("Stepped A");
  ASSERT_NE(d, nullptr);
  std::vector<float> seenInput;
  std::vector<int> order;
  // The callback records inputs as 100 plus their number and outputs as their number, keeps input
  // 0's samples and fills each output with one value.
  pa::SteppedDriver* stepped = test::runStepped(*d, [&](nkx::ASIO::e_cb& cb) {
    order.push_back((cb.channel->isInput() ? 100 : 0) + cb.channel->number());
    ASSERT_EQ(cb.frames, 64);
    if (cb.channel->isInput()) {
      if (cb.channel->number() == 0) seenInput.assign(cb.samples, cb.samples + cb.frames);
      return;
    }
    const int k = cb.channel->number();
    // Outputs 0-6 take the case samples. Output 7, past the table, gets 0.25, which must never
    // reach its 16-bit buffer.
    const float v = k < static_cast<int>(std::size(outs)) ? outs[k].sample : 0.25f;
    for (int j = 0; j < cb.frames; ++j) cb.samples[j] = v;
  });
  ASSERT_NE(stepped, nullptr);

  // Raw input words go into half 0 of input 0 before the switch, so the first callback sees them
  // converted.
  auto* in0 = static_cast<std::int32_t*>(stepped->buffer(true, 0, 0));
  ASSERT_NE(in0, nullptr);
  for (std::size_t j = 0; j < std::size(ins); ++j) in0[j] = ins[j].value;
  auto* sixteen = static_cast<std::int16_t*>(stepped->buffer(false, 7, 0));
  ASSERT_NE(sixteen, nullptr);
  // 1234 marks the 16-bit buffer: any write there would change it.
  for (int j = 0; j < 64; ++j) sixteen[j] = 1234;

  ASSERT_TRUE(stepped->step());
  EXPECT_EQ(stepped->lastHalf(), 0);
  // Inputs run before outputs. Output 7 is still called back even though its buffer is left alone.
  EXPECT_EQ(order, (std::vector<int>{100, 101, 0, 1, 2, 3, 4, 5, 6, 7}));
  for (std::size_t k = 0; k < std::size(outs); ++k) {
    const auto* out = static_cast<const std::int32_t*>(stepped->buffer(false, static_cast<int>(k), 0));
    // The first and last frames show the whole 64-frame buffer got the value.
    EXPECT_EQ(out[0], outs[k].written) << outs[k].name;
    EXPECT_EQ(out[63], outs[k].written) << outs[k].name;
  }
  for (int j = 0; j < 64; ++j) ASSERT_EQ(sixteen[j], 1234) << "16-bit channel written";
  ASSERT_EQ(seenInput.size(), 64u);
  for (std::size_t j = 0; j < std::size(ins); ++j) EXPECT_FLOAT_EQ(seenInput[j], ins[j].sample) << ins[j].name;
  EXPECT_EQ(d->outputs()[0]->frames, 64);
  d->close();
}

// At 256 frames a switch, the three switches sit at positions 0, 256 and 512, on halves 0, 1 and
// 0.
TEST(AsioDriver, SamplePositionThroughEitherSwitch) {
  struct Case {
    const char* name;
    bool timeInfo;
  };
  // Both ways of learning the position must give the same 512 and the same stream time, 512 /
  // 48000 s.
  for (const Case& c : {Case{"bufferSwitchTimeInfo", true}, Case{"bufferSwitch asks the position", false}}) {
    SCOPED_TRACE(c.name);
    AsioHost host({steppedEntry("S", {{"time-info", c.timeInfo}, {"sample-rate", 48000}, {"buffer-size", 256}})});
    Driver* d = host.asio.find("S");
    ASSERT_NE(d, nullptr);
    pa::SteppedDriver* stepped = test::runStepped(*d);
    ASSERT_NE(stepped, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(stepped->step());
    EXPECT_EQ(stepped->lastHalf(), 0);  // 0, 1, 0
    EXPECT_EQ(d->samplePosition(), 512u);  // the position of the third switch
    EXPECT_DOUBLE_EQ(d->streamTime(), 512.0 / 48000.0);
    EXPECT_DOUBLE_EQ(d->sampleRate(), 48000.0);
    EXPECT_EQ(d->bufferSizes().preferred, 256);
  }
}

TEST(AsioDriver, MessageAnswers) {
  AsioHost host({steppedEntry("S")});
  Driver* d = host.asio.find("S");
  ASSERT_NE(d, nullptr);
  pa::SteppedDriver* stepped = test::runStepped(*d);
  ASSERT_NE(stepped, nullptr);
  struct Case {
    const char* name;
    std::int32_t selector;
    std::int32_t value;
    std::int32_t answer;
  };
  // The supported selector answers 1 for seven of them and 0 for buffer size change and unknown
  // values. Asked directly, the engine version is 2 and time code is 0.
  const Case cases[] = {
      {"supports engine version", pa::kAsioSelectorSupported, pa::kAsioEngineVersion, 1},
      {"supports reset", pa::kAsioSelectorSupported, pa::kAsioResetRequest, 1},
      {"supports resync", pa::kAsioSelectorSupported, pa::kAsioResyncRequest, 1},
      {"supports latencies changed", pa::kAsioSelectorSupported, pa::kAsioLatenciesChanged, 1},
      {"supports time info", pa::kAsioSelectorSupported, pa::kAsioSupportsTimeInfo, 1},
      {"supports time code", pa::kAsioSelectorSupported, pa::kAsioSupportsTimeCode, 1},
      {"supports input monitor", pa::kAsioSelectorSupported, pa::kAsioSupportsInputMonitor, 1},
      {"no buffer size change", pa::kAsioSelectorSupported, pa::kAsioBufferSizeChange, 0},
      {"nothing unknown", pa::kAsioSelectorSupported, 999, 0},
      {"engine version", pa::kAsioEngineVersion, 0, 2},
      {"reset request", pa::kAsioResetRequest, 0, 1},
      {"latencies changed", pa::kAsioLatenciesChanged, 0, 1},
      {"time info", pa::kAsioSupportsTimeInfo, 0, 1},
      {"time code", pa::kAsioSupportsTimeCode, 0, 0},
      {"buffer size change", pa::kAsioBufferSizeChange, 512, 0},
      {"unknown selector", 12345, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(stepped->message(c.selector, c.value), c.answer) << c.name;
  // No answer restarted the driver: only runStepped's one start is counted.
  EXPECT_EQ(stepped->starts(), 1);
  EXPECT_EQ(stepped->stops(), 0);
  d->close();
  // A closed current driver answers nothing.
  EXPECT_EQ(Driver::asioMessage(pa::kAsioEngineVersion, 0, nullptr, nullptr), 0);
}

// The driver asks for a resync from its own thread; the restart waits for
// the owner's thread, which stops and starts it there.
TEST(AsioDriver, ResyncRestartsOnTheOwnersThread) {
  // A resync message answers 1 and logs at once, but nothing stops until the host services its
  // requests.
  AsioHost host({steppedEntry("S")});
  Driver* d = host.asio.find("S");
  ASSERT_NE(d, nullptr);
  pa::SteppedDriver* stepped = test::runStepped(*d);
  ASSERT_NE(stepped, nullptr);
  EXPECT_EQ(stepped->message(pa::kAsioResyncRequest, 0), 1);
  EXPECT_TRUE(host.box.logged("nkx::ASIO::Driver : kAsioResyncRequest"));
  EXPECT_EQ(stepped->stops(), 0);
  // Servicing reports one request handled, then stops and restarts the driver: one stop, a second
  // start.
  EXPECT_EQ(host.asio.serviceRequests(), 1);
  EXPECT_EQ(stepped->stops(), 1);
  EXPECT_EQ(stepped->starts(), 2);
  EXPECT_TRUE(d->isStarted());
  EXPECT_TRUE(stepped->running());
  EXPECT_EQ(host.asio.serviceRequests(), 0);  // taken once

  // A request for a driver stopped meanwhile starts nothing.
  EXPECT_EQ(stepped->message(pa::kAsioResyncRequest, 0), 1);
  // The request is still pending when the driver is stopped by hand. Servicing it then reports
  // none and starts nothing.
  EXPECT_TRUE(d->stop());
  EXPECT_EQ(host.asio.serviceRequests(), 0);
  EXPECT_FALSE(d->isStarted());
  d->close();
}

TEST(AsioDriver, LifecycleRefusals) {
  AsioHost host({steppedEntry("S"), steppedEntry("Start fails", {{"fail", {"start"}}}),
                 steppedEntry("Too long", {{"buffer-size", 100000}, {"min-buffer-size", 64},
                                           {"max-buffer-size", 100000}})});
  // Each wrong order is refused and logged with its own reason: start before create, stop before
  // start, start twice.
  Driver* d = host.asio.find("S");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->start());
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : Not open"));
  ASSERT_TRUE(d->create());
  EXPECT_FALSE(d->stop());
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : Not started"));
  ASSERT_NE(test::runStepped(*d), nullptr);
  EXPECT_FALSE(d->start());
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : Already started"));
  EXPECT_TRUE(d->stop());
  // Created again while loaded: closed first.
  ASSERT_TRUE(d->create());
  EXPECT_FALSE(d->isStarted());
  d->close();

  Driver* failing = host.asio.find("Start fails");
  ASSERT_NE(failing, nullptr);
  // When the driver refuses to start, runStepped gives null and the failure is logged.
  EXPECT_EQ(test::runStepped(*failing), nullptr);
  EXPECT_TRUE(host.box.logged("[ERROR] nkx::ASIO::Driver : Cannot start"));
  EXPECT_FALSE(failing->isStarted());
  failing->close();

  // A buffer longer than the work buffers is refused before any switch:
  // as the size of the buffers, and as the preferred size a start reads.
  Driver* tooLong = host.asio.find("Too long");
  ASSERT_NE(tooLong, nullptr);
  ASSERT_TRUE(tooLong->create());
  // 100000 frames exceeds the 96000-frame work buffers, so no buffers are made. 64 frames fits.
  EXPECT_FALSE(tooLong->createBuffers(10, 100000));
  EXPECT_TRUE(host.box.logged("Buffer size 100000 does not fit the work buffers (96000 frames)"));
  ASSERT_TRUE(tooLong->createBuffers(10, 64));
  auto* stepped = pa::SteppedDriver::latest();
  ASSERT_NE(stepped, nullptr);
  // Start reads the preferred size, still 100000, and refuses. The stepped driver ends not
  // running, with one stop counted.
  EXPECT_FALSE(tooLong->start());
  EXPECT_FALSE(tooLong->isStarted());
  EXPECT_FALSE(stepped->running());
  EXPECT_EQ(stepped->stops(), 1);
  tooLong->close();
}

}  // namespace
}  // namespace corvane
