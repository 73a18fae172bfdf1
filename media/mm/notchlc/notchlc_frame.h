#pragma once

// NotchLC frames on the CPU: the 16-byte wrapper at the start of every video
// packet (magic, length, LZF / LZ4 / no compression) undone into the frame
// data the GPU stage reads, and the word offsets and dispatch sizes that
// stage works with for a picture size.
//
// Frame data, in 32-bit little-endian words: 0 width, 1 height, 4 and 5
// (the frame has alpha when they differ), 7 and 8 (offsets the shaders
// read), 9 the size of the frame data in bytes, block data from word 10 on.

#include <cstddef>
#include <cstdint>

namespace nkx::mm::notchlc {

inline constexpr std::uint32_t kMagic = 0x4E4C4331;  // bytes '1' 'C' 'L' 'N'
inline constexpr std::size_t kWrapperSize = 16;
inline constexpr std::size_t kHeaderSize = 40;  // words 0 to 9

enum e_compression : std::uint32_t { kLzf = 0, kLz4 = 1, kNone = 2 };

// Word n of frame data (little endian); the caller checks that it is there.
std::uint32_t word(const std::uint8_t* data, std::size_t n);

// The bytes a frame of width x height can take: the GPU stage's data buffer
// and the room of the decompression. Four bytes a pixel, and never less than
// the largest frame data the block layout can give (small pictures have more
// bookkeeping than pixels).
std::size_t frameRoom(int width, int height);

// Undoes the wrapper of one packet into out (room bytes): the length of
// the frame data, or 0 when the packet gives none (shorter than the
// wrapper, wrong magic, a payload length past the packet's end, an unknown
// compression, a failed or too large decompression, a length that is not
// word 9 of the result, or frame data shorter than its header).
std::size_t unwrapPacket(const std::uint8_t* packet, std::size_t size, std::uint8_t* out,
                         std::size_t room);

// Word 0 and 1 of the frame data must be the media's picture size.
bool sizeMatches(const std::uint8_t* frame, std::size_t length, int width, int height);
// The frame has alpha when words 4 and 5 differ.
bool hasAlpha(const std::uint8_t* frame);

// The uniforms and dispatch sizes of one frame; offsets in words of the
// frame data.
struct e_layout {
  std::uint32_t numBlocksX = 0, numBlocksY = 0;
  std::uint32_t numChromaBlocksX = 0, numChromaBlocksY = 0;
  std::uint32_t lumaRowDataOffset = 0;
  std::uint32_t lumaControlDataOffset = 0;
  std::uint32_t chromaOffsetDataOffset = 0;
  std::uint32_t alphaControlWordOffset = 0;
  std::uint32_t chromaDataOffset = 0;
  std::uint32_t outputArrangement = 0;
  // Work groups of the row pass (64 rows each) and of the block pass (one
  // 16 x 16 chroma block each).
  std::uint32_t rowGroups = 0;
  std::uint32_t blockGroupsX = 0, blockGroupsY = 0;
};
e_layout layoutFor(std::uint32_t width, std::uint32_t height, bool alpha);

}  // namespace nkx::mm::notchlc
