// Frame slots and the frame ring: lookups, taking free frames, countdowns and
// release, and a producer, an uploader and an audio reader working one ring
// at once.
// ctest-labels: threads

#include "media/mm/frame_queue.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using nkx::mm::Frame;
using nkx::mm::FrameQueue;

TEST(Frame, ReserveAndShrink) {
  Frame frame;
  EXPECT_EQ(frame.texture.target, GLenum(GL_TEXTURE_2D));
  EXPECT_EQ(frame.state, Frame::kFree);

  frame.data = {1, 2, 3};
  EXPECT_EQ(frame.reserve(0), nullptr);
  EXPECT_EQ(frame.data, (std::vector<std::uint8_t>{1, 2, 3}));

  std::uint8_t* p = frame.reserve(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, frame.data.data());
  ASSERT_EQ(frame.data.size(), 10 + Frame::kReserveSpare);
  EXPECT_EQ(frame.data[0], 1);  // kept
  EXPECT_EQ(frame.data[3], 0);  // new bytes are zero
  EXPECT_EQ(frame.data.back(), 0);

  struct Case {
    const char* name;
    std::size_t size;
    std::size_t capacity;
    std::size_t after;  // capacity after shrink
  };
  const Case cases[] = {
      {"spare room is given back", 100, 5000, 100},
      {"full buffer stays", 64, 64, 64},
      {"empty buffer is freed", 0, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame f;
    f.data.reserve(c.capacity);
    f.data.resize(c.size, 7);
    ASSERT_EQ(f.data.capacity(), c.capacity);
    const std::uint8_t* before = f.data.data();
    f.shrink();
    EXPECT_EQ(f.data.size(), c.size);
    EXPECT_EQ(f.data.capacity(), c.after);
    if (c.size == c.capacity) {
      EXPECT_EQ(f.data.data(), before);
    }
    for (auto b : f.data) ASSERT_EQ(b, 7);
  }
}

// Four frames: [0,1) ready, [1,2) uploaded, [1.5,2.5) ready, [2,3) taken.
void fill(FrameQueue& ring) {
  ring.allocate(4);
  struct Slot {
    double t0, t1;
    std::int32_t state;
  };
  for (const Slot& s : {Slot{0, 1, 2}, Slot{1, 2, 3}, Slot{1.5, 2.5, 2}, Slot{2, 3, 1}}) {
    Frame* f = ring.takeFree();
    ASSERT_NE(f, nullptr);
    ring.publish(*f, s.t0, s.t1, 10.0, s.state);
  }
}

TEST(FrameQueue, FindAt) {
  FrameQueue ring;
  fill(ring);
  std::vector<Frame*> order;
  ring.forEach([&](Frame& f) { order.push_back(&f); });
  ASSERT_EQ(order.size(), 4u);

  struct Case {
    const char* name;
    double time;
    std::int32_t minState;
    int expected;  // index in ring order, -1 for none
  };
  const Case cases[] = {
      {"at t0", 0.0, 1, 0},
      {"inside", 0.5, 1, 0},
      {"at t1 the next frame", 1.0, 1, 1},
      {"two cover it: the first in ring order", 1.75, 1, 1},
      {"minimum state skips the uploaded one", 1.75, 2, 1},
      {"minimum state 3 skips ready frames", 0.5, 3, -1},
      {"a taken frame counts with minimum 1", 2.75, 1, 3},
      {"but not with minimum 2", 2.75, 2, -1},
      {"at the last t1", 3.0, 1, -1},
      {"before everything", -0.001, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame* got = ring.findAt(c.time, c.minState);
    EXPECT_EQ(got, c.expected < 0 ? nullptr : order[std::size_t(c.expected)]);
    bool seen = ring.withFrameAt(c.time, c.minState, [&](const Frame& f) {
      EXPECT_EQ(&f, got);
    });
    EXPECT_EQ(seen, got != nullptr);
  }
  EXPECT_DOUBLE_EQ(order[2]->loopT0, 11.5);
  EXPECT_DOUBLE_EQ(order[2]->loopT1, 12.5);
  EXPECT_TRUE(ring.stillCovers(order[0], 0.2, 2));
  EXPECT_FALSE(ring.stillCovers(order[0], 1.2, 2));
  EXPECT_FALSE(ring.stillCovers(nullptr, 0.2, 0));

  // An empty ring finds nothing.
  FrameQueue none;
  EXPECT_EQ(none.findAt(0.5, 0), nullptr);
  EXPECT_EQ(none.takeFree(), nullptr);
}

TEST(FrameQueue, TakeFreeInRingOrderUntilFull) {
  FrameQueue ring;
  ring.allocate(FrameQueue::kVideoFrames);
  EXPECT_EQ(ring.size(), 200u);
  std::vector<Frame*> taken;
  for (std::size_t i = 0; i < FrameQueue::kVideoFrames; ++i) {
    bool lockHeld = i > 0;
    Frame* f = ring.takeFree([&](Frame& frame) {
      EXPECT_EQ(frame.state, Frame::kTaken);
      if (i > 0) return;
      // Another thread cannot get the lock while the callback runs.
      std::thread probe([&] {
        lockHeld = !ring.mutex().try_lock();
        if (!lockHeld) ring.mutex().unlock();
      });
      probe.join();
    });
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(lockHeld);
    taken.push_back(f);
    if (i > 0) {
      EXPECT_NE(taken[i - 1], f);
    }
  }
  // All busy: nothing more.
  EXPECT_EQ(ring.takeFree(), nullptr);
  EXPECT_EQ(ring.countBusy(), 200u);
  // The freed slot is the next one taken, with its old interval gone.
  ring.publish(*taken[57], 4.0, 5.0, 0.0);
  ring.setState(*taken[57], Frame::kFree);
  Frame* again = ring.takeFree();
  EXPECT_EQ(again, taken[57]);
  EXPECT_EQ(again->t1, 0.0);
  EXPECT_EQ(again->releaseCountdown, 0);
  ring.clear();
  EXPECT_EQ(ring.size(), 0u);
}

// How many ticks a frame lives after it is filled, depending on how long it
// lies inside a window.
TEST(FrameQueue, CountdownRows) {
  struct Case {
    const char* name;
    int ticksInside;   // the first ticks with the frame inside a window
    int releasedAt;    // tick (1-based) at which it is released
  };
  const Case cases[] = {
      {"never inside: the 20th tick", 0, 20},
      {"inside once: 9 ticks after", 1, 10},
      {"inside for 30 ticks: 9 ticks after the last", 30, 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue ring;
    ring.allocate(1);
    Frame* f = ring.takeFree();
    ring.publish(*f, 1.0, 2.0, 0.0);
    int releasedAt = -1;
    int releases = 0;
    for (int tick = 1; tick <= 100 && releasedAt < 0; ++tick) {
      const bool inside = tick <= c.ticksInside;
      const std::size_t n = ring.tick([&](const Frame&) { return inside; },
                                      [&](Frame& frame) {
                                        ++releases;
                                        EXPECT_EQ(frame.state, Frame::kReady);
                                      });
      if (n > 0) releasedAt = tick;
    }
    EXPECT_EQ(releasedAt, c.releasedAt);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(f->state, Frame::kFree);
  }
}

// A full ring gives no frame; the ticks then free the frames outside the
// window and keep the ones inside it.
TEST(FrameQueue, FullRingRecoversThroughTicks) {
  FrameQueue ring;
  ring.allocate(FrameQueue::kVideoFrames);
  for (int i = 0; i < 200; ++i) {
    Frame* f = ring.takeFree();
    ASSERT_NE(f, nullptr);
    ring.publish(*f, i * 0.1, (i + 1) * 0.1, 0.0);
  }
  EXPECT_EQ(ring.takeFree(), nullptr);
  const auto inWindow = [](const Frame& f) { return f.t0 < 1.0; };  // the first 10 frames
  for (int tick = 0; tick < 20; ++tick) ring.tick(inWindow, {});
  EXPECT_EQ(ring.countBusy(), 10u);
  EXPECT_NE(ring.takeFree(), nullptr);
  EXPECT_NE(ring.findAt(0.55, 2), nullptr);
  EXPECT_EQ(ring.findAt(1.55, 1), nullptr);
}

// A frame being filled has no interval and no countdown: a tick never frees
// it under the worker, whatever its old interval was.
TEST(FrameQueue, TakenFrameSurvivesTicks) {
  FrameQueue ring;
  ring.allocate(1);
  Frame* f = ring.takeFree();
  ring.publish(*f, 0.0, 1.0, 0.0);
  for (int i = 0; i < 20; ++i) ring.tick({}, {});
  ASSERT_EQ(f->state, Frame::kFree);
  ASSERT_EQ(ring.takeFree(), f);
  for (int i = 0; i < 50; ++i) ring.tick([](const Frame& fr) { return fr.t0 <= 0.5; }, {});
  EXPECT_EQ(f->state, Frame::kTaken);
}

// The worker fills frames with bytes that encode their time, the GL thread
// uploads video frames and runs the ticks with a window that moves forward,
// and an audio reader copies frames under the lock: every copy must match
// the time it was found for. No thread order is assumed: each loop runs
// until its condition holds or one generous deadline passes, and the
// producer ends the run only once the reader has had its turn.
TEST(FrameQueue, ProducerUploaderAndReaderAgree) {
  constexpr int kFrames = 1500;
  constexpr double kLength = 0.01;
  constexpr std::size_t kBytes = 256;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
  FrameQueue ring;
  ring.allocate(64);
  std::atomic<int> produced{0};
  std::atomic<bool> done{false};
  std::atomic<long> mismatches{0};
  std::atomic<long> reads{0};

  const auto byteFor = [](int index, std::size_t k) { return std::uint8_t(index * 31 + k); };

  std::thread producer([&] {
    int index = 0;
    while (index < kFrames && inTime()) {
      Frame* f = ring.takeFree();
      if (f == nullptr) {  // the GL thread's ticks free frames
        std::this_thread::yield();
        continue;
      }
      std::uint8_t* p = f->reserve(kBytes);
      for (std::size_t k = 0; k < kBytes; ++k) p[k] = byteFor(index, k);
      f->sampleCount = index;
      ring.publish(*f, index * kLength, (index + 1) * kLength, 0.0);
      produced.store(++index);
    }
    // The producer may finish before the reader first runs; the newest
    // frames stay inside the window, so the reader finds them.
    corvane::test::waitUntil([&] { return reads.load() > 0; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    done.store(true);
  });

  std::thread gl([&] {
    while (!done.load() && inTime()) {
      const double now = produced.load() * kLength;
      ring.forEach([&](Frame& f) {
        if (f.state == Frame::kReady && (f.sampleCount % 2) == 0) f.state = Frame::kUploaded;
      });
      ring.tick([&](const Frame& f) { return f.t1 > now - 0.05; },
                [](Frame& f) { f.shrink(); });
      std::this_thread::yield();
    }
  });

  std::thread reader([&] {
    std::vector<std::uint8_t> copy;
    for (unsigned turn = 0; !done.load() && inTime(); ++turn) {
      const int last = produced.load();
      const int index = last - 1 - int(turn % 8);
      if (index < 0) {
        std::this_thread::yield();
        continue;
      }
      const double time = (index + 0.5) * kLength;
      int found = -1;
      ring.withFrameAt(time, Frame::kReady, [&](const Frame& f) {
        found = f.sampleCount;
        copy.assign(f.data.begin(), f.data.begin() + kBytes);
      });
      if (found < 0) continue;
      reads.fetch_add(1);
      if (found != index) mismatches.fetch_add(1);
      for (std::size_t k = 0; k < kBytes; ++k) {
        if (copy[k] != byteFor(index, k)) {
          mismatches.fetch_add(1);
          break;
        }
      }
    }
  });

  producer.join();
  gl.join();
  reader.join();
  EXPECT_EQ(produced.load(), kFrames);
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
