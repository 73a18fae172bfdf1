// NotchLC frames on the CPU: the packet wrapper undone with LZF, LZ4 or no
// compression into frame data a test-side encoder wrote; the packets that
// give no data; the uniforms and dispatch sizes of a picture size; and the
// room a frame of a small picture needs.

#include "media/mm/notchlc/notchlc_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/notchlc_fixtures.h"

namespace {

namespace nlc = nkx::mm::notchlc;
using Bytes = std::vector<std::uint8_t>;

void setWord(Bytes& b, std::size_t n, std::uint32_t w) {
  for (int i = 0; i < 4; ++i) b[n * 4 + i] = std::uint8_t(w >> (8 * i));
}

Bytes unwrap(const Bytes& packet, std::size_t room, std::size_t& length) {
  Bytes out(room);
  length = nlc::unwrapPacket(packet.data(), packet.size(), out.data(), out.size());
  out.resize(length);
  return out;
}

TEST(NotchLcFrame, UnwrapsEveryCompression) {
  const corvane::test::NotchFrame frame = corvane::test::encodeNotch(corvane::test::notchGradient(37, 21, true));
  const std::size_t room = nlc::frameRoom(37, 21);
  ASSERT_LE(frame.data.size(), room);
  for (std::uint32_t compression : {nlc::kLzf, nlc::kLz4, nlc::kNone}) {
    SCOPED_TRACE(compression);
    std::size_t length = 0;
    const Bytes data = unwrap(corvane::test::wrapNotch(frame.data, compression), room, length);
    EXPECT_EQ(length, frame.data.size());
    EXPECT_EQ(data, frame.data);
    EXPECT_TRUE(nlc::sizeMatches(data.data(), length, 37, 21));
    EXPECT_FALSE(nlc::sizeMatches(data.data(), length, 36, 21));
    EXPECT_FALSE(nlc::sizeMatches(data.data(), length, 37, 22));
    EXPECT_TRUE(nlc::hasAlpha(data.data()));
  }
  const corvane::test::NotchFrame opaque = corvane::test::encodeNotch(corvane::test::notchGradient(37, 21, false));
  EXPECT_FALSE(nlc::hasAlpha(opaque.data.data()));
}

TEST(NotchLcFrame, PacketsThatGiveNoData) {
  const Bytes frame = corvane::test::encodeNotch(corvane::test::notchGradient(20, 12, false)).data;
  const std::size_t room = nlc::frameRoom(20, 12);
  const Bytes good = corvane::test::wrapNotch(frame, nlc::kLz4);

  Bytes wrongMagic = good;
  wrongMagic[0] ^= 1;
  Bytes compression3 = corvane::test::wrapNotch(frame, nlc::kNone);
  setWord(compression3, 3, 3);
  Bytes truncated = good;
  truncated.pop_back();  // the payload length now reaches past the packet
  Bytes word9 = frame;
  setWord(word9, 9, std::uint32_t(frame.size() + 4));
  // LZ4 data that decompresses to more than the room.
  const Bytes large(room + 64, 7);
  const Bytes lz4Overflow = corvane::test::wrapNotch(large, nlc::kLz4);
  const Bytes lzfOverflow = corvane::test::wrapNotch(large, nlc::kLzf);
  const Bytes noneOverflow = corvane::test::wrapNotch(large, nlc::kNone);
  Bytes lz4Garbage = good;
  for (std::size_t i = nlc::kWrapperSize; i < lz4Garbage.size(); ++i) lz4Garbage[i] = 0xFF;
  const Bytes shortFrame = corvane::test::wrapNotch(Bytes(frame.begin(), frame.begin() + 36), nlc::kNone);

  struct Case {
    const char* name;
    Bytes packet;
  } cases[] = {
      {"wrong magic", wrongMagic},
      {"compression 3", compression3},
      {"truncated payload", truncated},
      {"word 9 is not the length", corvane::test::wrapNotch(word9, nlc::kLzf)},
      {"LZ4 overflow", lz4Overflow},
      {"LZF overflow", lzfOverflow},
      {"uncompressed payload larger than the room", noneOverflow},
      {"LZ4 garbage", lz4Garbage},
      {"frame data shorter than its header", shortFrame},
      {"only the wrapper's first 15 bytes", Bytes(good.begin(), good.begin() + 15)},
      {"empty", Bytes()},
  };
  std::size_t length = 0;
  unwrap(good, room, length);
  EXPECT_EQ(length, frame.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unwrap(c.packet, room, length);
    EXPECT_EQ(length, 0u);
  }
  Bytes out(room);
  EXPECT_EQ(nlc::unwrapPacket(nullptr, 100, out.data(), out.size()), 0u);
  EXPECT_EQ(nlc::unwrapPacket(good.data(), good.size(), nullptr, room), 0u);
}

TEST(NotchLcFrame, UniformsAndDispatchSizes) {
  struct Case {
    std::uint32_t w, h;
    bool alpha;
    nlc::e_layout want;
  } cases[] = {
      // blocks X, Y, chroma X, Y, row, control, chroma offsets, alpha control, chroma data,
      // arrangement, row groups, block groups X, Y
      {1920, 1080, true, {480, 270, 120, 68, 10, 8440, 280, 139000, 155320, 0, 5, 120, 68}},
      {1920, 1080, false, {480, 270, 120, 68, 10, 8440, 280, 139000, 139000, 0, 5, 120, 68}},
      {1, 1, true, {1, 1, 1, 1, 10, 12, 11, 28, 30, 0, 1, 1, 1}},
      {1, 1, false, {1, 1, 1, 1, 10, 12, 11, 28, 28, 0, 1, 1, 1}},
      {17, 17, true, {5, 5, 2, 2, 10, 19, 15, 83, 91, 0, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.alpha ? " with alpha" : ""));
    const nlc::e_layout l = nlc::layoutFor(c.w, c.h, c.alpha);
    EXPECT_EQ(l.numBlocksX, c.want.numBlocksX);
    EXPECT_EQ(l.numBlocksY, c.want.numBlocksY);
    EXPECT_EQ(l.numChromaBlocksX, c.want.numChromaBlocksX);
    EXPECT_EQ(l.numChromaBlocksY, c.want.numChromaBlocksY);
    EXPECT_EQ(l.lumaRowDataOffset, c.want.lumaRowDataOffset);
    EXPECT_EQ(l.lumaControlDataOffset, c.want.lumaControlDataOffset);
    EXPECT_EQ(l.chromaOffsetDataOffset, c.want.chromaOffsetDataOffset);
    EXPECT_EQ(l.alphaControlWordOffset, c.want.alphaControlWordOffset);
    EXPECT_EQ(l.chromaDataOffset, c.want.chromaDataOffset);
    EXPECT_EQ(l.outputArrangement, 0u);
    EXPECT_EQ(l.rowGroups, c.want.rowGroups);
    EXPECT_EQ(l.blockGroupsX, c.want.blockGroupsX);
    EXPECT_EQ(l.blockGroupsY, c.want.blockGroupsY);
  }
}

// A small picture has more bookkeeping than pixels: its frame data must
// still fit the room (and so the GPU stage's buffer), whatever its sub-block
// patterns and alpha codes.
TEST(NotchLcFrame, TheRoomTakesTheLargestFrameOfSmallPictures) {
  for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {17, 17}, {5, 40}, {33, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    corvane::test::NotchImage image = corvane::test::notchGradient(w, h, true);
    image.chromaPatterns = {0b0001};  // three quarters of four 4 x 4 sets: the most chroma
    image.lumaBits = {{4, 4, 4, 4}};
    for (float& a : image.a) a = 0.5f;  // every alpha block coded
    const corvane::test::NotchFrame frame = corvane::test::encodeNotch(image);
    EXPECT_GT(frame.data.size(), std::size_t(w * h * 4));
    EXPECT_LE(frame.data.size(), nlc::frameRoom(w, h));
  }
  EXPECT_EQ(nlc::frameRoom(1920, 1080), 1920u * 1080u * 4u);
  EXPECT_EQ(nlc::frameRoom(0, 10), 0u);
}

}  // namespace
