#pragma once

// HAP frame decoding: one video packet of a HAP movie in, the block-compressed
// texture data (DXT1/DXT5/RGTC1/BPTC) out, ready for a compressed texture
// upload. Only the snappy stage is undone on the CPU; frames cut into several
// chunks are handed to the owner, which may decompress them in parallel.
//
// Frames are untrusted input: every header, table entry and offset is checked
// against the bytes it lies in, in 64-bit arithmetic, before anything is read
// or written. Nothing here logs or throws; every call returns a result code.

#include <cstddef>
#include <cstdint>

namespace nkx::mm::hap {

// Result codes of every call here.
enum Result : int {
  kNoError = 0,
  kBadArguments = 1,   // a multiple-texture frame of length 0, or missing pointers
  kBufferTooSmall = 2, // the decoded texture does not fit the output capacity
  kBadFrame = 3,       // malformed or unsupported section, table or chunk
  kInternalError = 4,  // snappy failed on a single-block texture; no memory
};

// Texture formats reported by hapDecodeTexture, as OpenGL compressed-format
// constants (scaled YCoCg has no GL constant of its own).
inline constexpr unsigned kFormatRgbDxt1 = 0x83F0;   // GL_COMPRESSED_RGB_S3TC_DXT1_EXT
inline constexpr unsigned kFormatRgbaDxt5 = 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
inline constexpr unsigned kFormatYCoCgDxt5 = 1;
inline constexpr unsigned kFormatARgtc1 = 0x8DBB;    // GL_COMPRESSED_RED_RGTC1
inline constexpr unsigned kFormatRgbaBptc = 0x8E8C;  // GL_COMPRESSED_RGBA_BPTC_UNORM

// More chunks than this in one frame is a bad frame: real encoders write a
// few dozen, and the records are allocated per frame.
inline constexpr std::size_t kMaxChunks = 4096;

// One chunk of a chunked frame, valid for the decoding of one frame.
struct e_chunk {
  int result = kNoError;
  std::uint8_t compressor = 0;  // 0x0A none, 0x0B snappy
  const std::uint8_t* compressedData = nullptr;  // inside the frame
  std::size_t compressedSize = 0;
  std::uint8_t* uncompressedData = nullptr;      // inside the output buffer
  std::size_t uncompressedSize = 0;
};

// The work function handed to the owner: decodes chunk `index` of `chunks`.
using ChunkWork = void (*)(e_chunk* chunks, std::size_t index);

// The owner of a decode (the HAP media). Its hapCB must call
// work(chunks, i) once for every i in [0, count), may run those calls
// concurrently, and returns only when all of them have finished.
class ChunkOwner {
 public:
  virtual void hapCB(ChunkWork work, e_chunk* chunks, std::size_t count) = 0;

 protected:
  ChunkOwner() = default;
  ChunkOwner(const ChunkOwner&) = default;
  ChunkOwner& operator=(const ChunkOwner&) = default;
  ~ChunkOwner() = default;
};

// The section that holds the first texture of a frame.
struct e_section {
  const std::uint8_t* data = nullptr;
  std::size_t length = 0;
  unsigned type = 0;
};

// Finds the first texture of the frame (of a multiple-texture frame only the
// first texture is taken; a separate alpha texture is ignored).
int hapGetTextureSection(const std::uint8_t* frame, std::size_t length, e_section& section);

// Decodes a texture section into `out`. `format` is set from the section
// type before any other check (0 for an unsupported format). `owner` runs the
// chunks of a frame of several chunks; without an owner they run here, one
// after another. `bytesUsed` is written on success only.
int hapDecodeTexture(const std::uint8_t* section, std::size_t length, unsigned type,
                     ChunkOwner* owner, std::uint8_t* out, std::size_t capacity,
                     std::size_t& bytesUsed, unsigned& format);

// The bytes hapDecodeTexture would write for the section, read from its
// headers and tables with the same checks, without decoding anything: what
// an output buffer needs to hold. `bytes` is written on success only.
int hapDecodedSize(const std::uint8_t* section, std::size_t length, unsigned type,
                   std::size_t& bytes);

// Decodes one chunk and stores its result in its record.
void hapDecodeChunk(e_chunk* chunks, std::size_t index);

}  // namespace nkx::mm::hap
