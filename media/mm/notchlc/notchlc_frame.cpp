/*
 * Sizes, unwraps and reads NotchLC frame data on the CPU. frameRoom gives the buffer size for a
 * picture, unwrapPacket checks the 16-byte wrapper and decompresses its payload into that buffer,
 * and sizeMatches and hasAlpha read header words of the result. layoutFor turns the picture size
 * and alpha flag into the word offsets and work-group counts of the GPU stage. The offsets follow
 * one another: row offsets, chroma block offsets, luma control words, alpha control words when
 * alpha is present, then chroma data.
 */
#include "media/mm/notchlc/notchlc_frame.h"

#include <lz4.h>
#include <lzf.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace nkx::mm::notchlc {

// n counts 32-bit words, so it reads bytes 4n to 4n + 3.
std::uint32_t word(const std::uint8_t* data, std::size_t n) {
  const std::uint8_t* p = data + n * 4;
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// Example: 8 x 8 gives 256 pixel bytes, but 2 x 2 luma blocks and one chroma block give 12 + 4 +
// 84 + 8 = 108 words, so 432 bytes are returned.
std::size_t frameRoom(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  const std::size_t blocksX = (w + 3) >> 2;
  const std::size_t blocksY = (h + 3) >> 2;
  const std::size_t chroma = ((w + 15) >> 4) * ((h + 15) >> 4);
  // Header and its two spare words; a row offset and up to a word of padding
  // a luma block row; per chroma block its offset, 16 luma control words, 2
  // alpha words, 33 words of chroma (pattern and four 8-word quarters) and 32
  // of alpha blocks; 64 bits a luma block.
  const std::size_t words = 12 + 2 * blocksY + 84 * chroma + 2 * blocksX * blocksY;
  return std::max(w * h * 4, words * 4);
}

std::size_t unwrapPacket(const std::uint8_t* packet, std::size_t size, std::uint8_t* out,
                         std::size_t room) {
  // The wrapper is word 0 the magic, word 2 the payload length and word 3 the compression; word 1
  // is not read.
  if (packet == nullptr || out == nullptr || size < kWrapperSize) return 0;
  if (word(packet, 0) != kMagic) return 0;
  const std::size_t length = word(packet, 2);
  // size is at least kWrapperSize here, so the subtraction cannot wrap.
  if (length > size - kWrapperSize) return 0;
  const std::uint8_t* payload = packet + kWrapperSize;

  std::size_t made = 0;
  switch (word(packet, 3)) {
    case kLzf:
      // LZF takes unsigned lengths, so the payload must fit one and the room is clamped to one; a
      // failure returns 0, which the check below rejects.
      if (length > UINT_MAX) return 0;
      made = lzf_decompress(payload, static_cast<unsigned>(length), out,
                            static_cast<unsigned>(std::min<std::size_t>(room, UINT_MAX)));
      break;
    case kLz4: {
      if (length > INT_MAX) return 0;
      // LZ4 takes int lengths; a negative result means failure and becomes 0.
      const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(payload),
                                        reinterpret_cast<char*>(out), static_cast<int>(length),
                                        static_cast<int>(std::min<std::size_t>(room, INT_MAX)));
      made = n > 0 ? static_cast<std::size_t>(n) : 0;
      break;
    }
    case kNone:
      if (length > room) return 0;
      if (length > 0) std::memcpy(out, payload, length);
      made = length;
      break;
    default:
      return 0;
  }
  // The decompressed data must hold the whole header and match the byte count that word 9 of the
  // result states.
  if (made < kHeaderSize || made != word(out, 9)) return 0;
  return made;
}

bool sizeMatches(const std::uint8_t* frame, std::size_t length, int width, int height) {
  // Negative sizes are rejected before the casts that would turn them into large unsigned values.
  if (frame == nullptr || length < kHeaderSize || width < 0 || height < 0) return false;
  return word(frame, 0) == static_cast<std::uint32_t>(width) &&
         word(frame, 1) == static_cast<std::uint32_t>(height);
}

// Reads words 4 and 5 without a length check; the frame must already have passed unwrapPacket.
bool hasAlpha(const std::uint8_t* frame) { return word(frame, 4) != word(frame, 5); }

// Example: 64 x 32 with alpha gives 8 block rows, 4 x 2 chroma blocks, row offsets at 10, chroma
// offsets at 18, luma control at 26, alpha control at 154, chroma data at 170 and 1 row group.
e_layout layoutFor(std::uint32_t width, std::uint32_t height, bool alpha) {
  e_layout l;
  l.numBlocksY = (height + 3) >> 2;
  l.numBlocksX = (width + 3) >> 2;
  l.numChromaBlocksX = (width + 15) >> 4;
  l.numChromaBlocksY = (height + 15) >> 4;
  const std::uint32_t chroma = l.numChromaBlocksX * l.numChromaBlocksY;
  l.lumaRowDataOffset = 10;
  l.lumaControlDataOffset = l.numBlocksY + chroma + 10;
  l.chromaOffsetDataOffset = l.numBlocksY + 10;
  l.alphaControlWordOffset = l.numBlocksY + 17 * chroma + 10;
  l.chromaDataOffset = l.alphaControlWordOffset + (alpha ? 2 * chroma : 0);
  l.outputArrangement = 0;
  l.rowGroups = (l.numBlocksY + 63) >> 6;
  l.blockGroupsX = l.numChromaBlocksX;
  l.blockGroupsY = l.numChromaBlocksY;
  return l;
}

}  // namespace nkx::mm::notchlc
