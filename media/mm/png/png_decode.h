#pragma once

// A self-contained PNG decoder: decodePngToRgba turns the bytes of a PNG
// file in memory into 8-bit RGBA pixels, with its own inflater (inflate.h).
// Every colour type and bit depth, Adam7 interlacing, tRNS keys and palette
// alpha. CRCs and the Adler-32 trailer are not checked; ancillary chunks
// other than tRNS are skipped.
//
// Files are untrusted input: sizes are worked out in 64 bits, the image's
// sides are capped, the inflater stops at the size the scanlines need, and
// every read is checked against the buffer it lies in. The decoder never
// throws and logs nothing; callers test the error code.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nkx::mm::png {

// Error codes (0: none).
enum Error : int {
  kNoError = 0,
  kHuffmanPastEnd = 10,          // a Huffman code runs past the end of the compressed data
  kInvalidHuffmanCode = 11,      // bits that are no valid code (or a length symbol above 285)
  kRepeat16PastCount = 13,       // a code-length repeat 16 ...
  kRepeat17PastCount = 14,       // ... 17 ...
  kRepeat18PastCount = 15,       // ... 18 goes past the literal/length and distance codes
  kCodeLengthSymbolAbove18 = 16,
  kDistanceCodeAbove29 = 18,
  kBlockType3 = 20,
  kStoredLengthMismatch = 21,    // LEN and NLEN do not add up to 65535
  kStoredDataPastEnd = 23,
  kZlibHeaderCheck = 24,         // the first two bytes are not a multiple of 31
  kZlibMethod = 25,              // method not 8, or window-size field above 7
  kZlibPresetDictionary = 26,
  kFileTooShort = 27,            // 28 bytes or fewer
  kBadSignature = 28,
  kFirstChunkNotIhdr = 29,
  kChunkHeaderPastEnd = 30,      // fewer than 9 bytes from the start of a chunk
  kBadColorType = 31,
  kBadCompressionMethod = 32,
  kBadFilterMethod = 33,
  kBadInterlaceMethod = 34,
  kChunkDataPastEnd = 35,
  kBadFilterType = 36,
  kBadBitDepth = 37,
  kPaletteTooLarge = 38,         // more than 256 colours
  kPaletteAlphaTooLong = 39,     // tRNS with more entries than the palette
  kGreyKeyLength = 40,           // tRNS of a grey image not 2 bytes
  kRgbKeyLength = 41,            // tRNS of an RGB image not 6 bytes
  kKeyWithAlpha = 42,            // tRNS in an image of colour type 4 or 6
  kPaletteIndex8 = 46,           // an 8-bit palette index outside the palette
  kPaletteIndexLow = 47,         // a 1-, 2- or 4-bit palette index outside the palette
  kNoInput = 48,
  kDynamicHeaderPastEnd = 49,    // a dynamic header starts within the last two bytes
  kRepeatBitsPastEnd = 50,       // the extra bits of a code-length repeat
  kLengthBitsPastEnd = 51,       // the extra bits of a length or distance
  kBlockHeaderPastEnd = 52,      // a block header or stored length fields
  kIdatTooShort = 53,            // fewer than 2 bytes of IDAT data
  kBadHuffmanTree = 55,          // code lengths that form no valid Huffman tree
  kChunkTooLong = 63,            // a chunk length of 2^31 or more
  kNoEndOfBlockCode = 64,        // a dynamic block whose end-of-block code has length 0
  kUnknownCriticalChunk = 69,
  // Beyond the classic table: the checks that keep the decoder inside its
  // buffers and its memory.
  kZeroSize = 70,                // width or height 0
  kImageTooLarge = 71,           // a side above kMaxDimension
  kImageDataShort = 72,          // fewer decompressed bytes than the scanlines need
  kRepeatWithoutPrevious = 73,   // a code-length repeat 16 as the first length
  kDistanceTooFar = 74,          // a distance reaching before the start of the data
  kOutOfMemory = 75,
};

// Largest width or height accepted, as for JPEG stills: the usual
// GL_MAX_TEXTURE_SIZE. Checked before any pixel memory is allocated.
inline constexpr std::uint32_t kMaxDimension = 16384;

// What the decoder read about the image.
struct e_info {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colorType = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t compressionMethod = 0;
  std::uint8_t filterMethod = 0;
  std::uint8_t interlaceMethod = 0;
  // The transparent colour of a grey or RGB image (tRNS); grey keys are in
  // all three.
  bool keyDefined = false;
  std::uint16_t keyR = 0;
  std::uint16_t keyG = 0;
  std::uint16_t keyB = 0;
  // RGBA, 4 bytes per colour; alpha 255 unless tRNS sets it.
  std::vector<std::uint8_t> palette;
  int error = kNoError;
};

// Decodes size bytes at in. info is filled; when its error is 0, out holds
// width * height * 4 bytes, rows top to bottom, pixels R, G, B, A. On an
// error out is empty.
void decodePngToRgba(e_info& info, std::vector<std::uint8_t>& out, const std::uint8_t* in,
                     std::size_t size);

}  // namespace nkx::mm::png
