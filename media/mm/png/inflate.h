#pragma once

// A zlib/DEFLATE inflater of our own for the PNG decoder: stored, fixed and
// dynamic Huffman blocks, into a caller's buffer of fixed capacity.
//
// The stream is untrusted: every code, length and distance is checked
// against the input, the output written so far and the capacity before it
// is used. Inflation stops as soon as the capacity is filled (what a PNG
// needs is known beforehand, so a stream that would give more is simply not
// read further). The Adler-32 trailer is not checked. Nothing here logs or
// throws; the only allocation is the decoding tables of one call.

#include <cstddef>
#include <cstdint>

namespace nkx::mm::png {

// One piece of a zlib stream (the data of one IDAT chunk).
struct e_span {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Inflates the zlib stream made of the parts, in order, into
// out[0, capacity). produced is set to the bytes written, also on failure.
// Result 0, or one of the codes of png_decode.h (the zlib header and
// DEFLATE codes). A stream that ends (final block done) before the capacity
// is filled is no error here: the caller compares produced with what it
// needs.
int inflateZlib(const e_span* parts, std::size_t count, std::uint8_t* out, std::size_t capacity,
                std::size_t& produced);
// The same for a stream in one piece.
int inflateZlib(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity,
                std::size_t& produced);

// The most bytes a DEFLATE stream of size bytes can give: 258 bytes per two
// bits at best, plus one match. Buffers sized to this never fill before the
// stream ends.
constexpr std::uint64_t inflateBound(std::uint64_t size) { return size * 1032u + 258u; }

}  // namespace nkx::mm::png
