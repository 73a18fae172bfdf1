/*
 * Finds the first texture of a HAP frame and undoes its compression into a caller's buffer. Every
 * section starts with a header that readHeader parses and bounds-checks, and the high nibble of
 * the texture type selects a plain copy, one snappy stream or chunked data. For chunked data,
 * readPlan reads the decode-instructions tables, and walkChunks checks each chunk against the
 * section and reports its sizes. decodeChunked then lays the chunks end to end in the output and
 * runs hapDecodeChunk on each, either here or through the owner's hapCB. hapDecodedSize runs the
 * same parse and walk without decoding, so both calls accept and reject the same frames.
 */
#include "media/mm/hap/hap_decode.h"

#include <cstring>
#include <memory>
#include <new>

#include <snappy-c.h>

namespace nkx::mm::hap {

namespace {

// Section types (the low nibble of a texture type is its format, the high
// nibble its compressor).
constexpr unsigned kSectionMultipleTextures = 0x0D;
// Types of the sections inside a chunked texture: one decode-instructions container, and the
// compressor, size and offset tables it holds.
constexpr unsigned kSectionDecodeInstructions = 0x01;
constexpr unsigned kSectionChunkCompressors = 0x02;
constexpr unsigned kSectionChunkSizes = 0x03;
constexpr unsigned kSectionChunkOffsets = 0x04;

// Values of the compressor nibble of a texture type; the per-chunk compressor bytes use the same
// values.
constexpr unsigned kCompressorNone = 0xA;
constexpr unsigned kCompressorSnappy = 0xB;
constexpr unsigned kCompressorChunked = 0xC;

// One parsed section header; headerLength is 4 for the short form and 8 when the 24-bit length
// field is zero.
struct e_header {
  std::uint64_t headerLength = 0;
  std::uint64_t length = 0;  // of the body
  unsigned type = 0;
};

// Assembles the value byte by byte, so the result does not depend on host byte order.
std::uint32_t readLe32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// A section header at p with `available` bytes behind it; the whole section
// must fit those bytes.
int readHeader(const std::uint8_t* p, std::uint64_t available, e_header& header) {
  // Short form: a 24-bit length then the type byte, e.g. bytes 10 00 00 AB give length 16, type
  // 0xAB and headerLength 4.
  if (available < 4) return kBadFrame;
  header.length = std::uint64_t(p[0]) | std::uint64_t(p[1]) << 8 | std::uint64_t(p[2]) << 16;
  header.type = p[3];
  header.headerLength = 4;
  // A zero 24-bit length means a 32-bit length follows in bytes 4 to 7, giving an 8-byte header.
  if (header.length == 0) {
    if (available < 8) return kBadFrame;
    header.length = readLe32(p + 4);
    header.headerLength = 8;
  }
  // available is at least headerLength here, so the subtraction cannot wrap; the body must end
  // inside the bytes given.
  if (header.length > available - header.headerLength) return kBadFrame;
  return kNoError;
}

// Maps the low nibble to a format constant; 0 means unsupported, and no format constant is 0.
unsigned formatOf(unsigned type) {
  switch (type & 0x0F) {
    case 0xB: return kFormatRgbDxt1;
    case 0xE: return kFormatRgbaDxt5;
    case 0xF: return kFormatYCoCgDxt5;
    case 0x1: return kFormatARgtc1;
    case 0xC: return kFormatRgbaBptc;
    default: return 0;
  }
}

// The three tables of a decode-instructions container.
struct e_tables {
  const std::uint8_t* compressors = nullptr;
  const std::uint8_t* sizes = nullptr;
  const std::uint8_t* offsets = nullptr;
  std::uint64_t count = 0;
};

// Walks the inner sections one after another; unknown types are skipped, and a repeated table type
// replaces the earlier one.
int readTables(const std::uint8_t* p, std::uint64_t length, e_tables& tables) {
  // Entries each table holds; every table present must hold one per chunk,
  // an empty one included, or entries past its end would be read.
  std::uint64_t counts[3] = {};
  bool present[3] = {};
  std::uint64_t pos = 0;
  while (pos < length) {
    e_header inner;
    if (int r = readHeader(p + pos, length - pos, inner); r != kNoError) return r;
    const std::uint8_t* body = p + pos + inner.headerLength;
    switch (inner.type) {
      case kSectionChunkCompressors:
        tables.compressors = body;
        counts[0] = inner.length;
        present[0] = true;
        break;
      case kSectionChunkSizes:
        tables.sizes = body;
        // Sizes and offsets are 4 bytes an entry, so a trailing partial entry is not counted: a
        // 10-byte body gives 2 entries.
        counts[1] = inner.length / 4;
        present[1] = true;
        break;
      case kSectionChunkOffsets:
        tables.offsets = body;
        counts[2] = inner.length / 4;
        present[2] = true;
        break;
      default:
        break;
    }
    // readHeader has kept this section inside length, so pos never passes length.
    pos += inner.headerLength + inner.length;
  }
  // Compressors and sizes are required; the offsets table is optional, and without it chunks
  // follow each other.
  if (!present[0] || !present[1]) return kBadFrame;
  tables.count = counts[0];
  for (int i = 1; i < 3; ++i) {
    if (present[i] && counts[i] != tables.count) return kBadFrame;
  }
  return kNoError;
}

// The decode instructions of a chunked section: its tables, checked, and
// where the chunk data starts.
struct e_plan {
  e_tables tables;
  std::uint64_t dataStart = 0;
};

// The section must open with a non-empty decode-instructions container; chunk data follows it, and
// table offsets count from there.
int readPlan(const std::uint8_t* section, std::uint64_t length, e_plan& plan) {
  e_header container;
  if (int r = readHeader(section, length, container); r != kNoError) return r;
  if (container.type != kSectionDecodeInstructions || container.length == 0) return kBadFrame;
  if (int r = readTables(section + container.headerLength, container.length, plan.tables);
      r != kNoError) {
    return r;
  }
  // The count is bounded before decodeChunked allocates one record per chunk.
  if (plan.tables.count > kMaxChunks) return kBadFrame;
  plan.dataStart = container.headerLength + container.length;
  return kNoError;
}

// Walks the chunks of a plan in index order, checking each against the
// section: onChunk(i, compressor, compressed data, compressed size,
// uncompressed size). `uncompressedSum` is the table's total.
template <typename OnChunk>
int walkChunks(const std::uint8_t* section, std::uint64_t length, const e_plan& plan,
               std::uint64_t& uncompressedSum, OnChunk onChunk) {
  const e_tables& tables = plan.tables;
  uncompressedSum = 0;
  std::uint64_t compressedSum = 0;
  for (std::size_t i = 0; i < tables.count; ++i) {
    const std::uint8_t compressor = tables.compressors[i];
    const std::uint64_t size = readLe32(tables.sizes + 4 * i);
    // Without an offsets table, chunk i starts where the earlier chunks end: sizes 100 and 200
    // give offsets dataStart and dataStart + 100.
    const std::uint64_t offset =
        plan.dataStart + (tables.offsets ? readLe32(tables.offsets + 4 * i) : compressedSum);
    compressedSum += size;
    // Checked in 64-bit arithmetic with the subtraction form, so a large offset plus size cannot
    // wrap past the check.
    if (offset > length || size > length - offset) return kBadFrame;

    // Chunks that are not snappy are taken as the same size decoded; an unknown compressor is
    // rejected later by hapDecodeChunk.
    std::uint64_t uncompressed = size;
    if (compressor == kCompressorSnappy) {
      std::size_t stated = 0;
      // The decoded size comes from the snappy stream's own length preamble; nothing is
      // decompressed yet.
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(section + offset),
                                     static_cast<std::size_t>(size), &stated) != SNAPPY_OK) {
        return kBadFrame;
      }
      uncompressed = stated;
    }
    onChunk(i, compressor, section + offset, static_cast<std::size_t>(size),
            static_cast<std::size_t>(uncompressed));
    // At most kMaxChunks entries of 32 bits each: the sum cannot overflow.
    uncompressedSum += uncompressed;
  }
  return kNoError;
}

int decodeChunked(const std::uint8_t* section, std::uint64_t length, ChunkOwner* owner,
                  std::uint8_t* out, std::uint64_t capacity, std::size_t& bytesUsed) {
  // The tables are read and their count checked first, so the records are
  // allocated only for a count within bounds; one walk then checks every
  // chunk and fills its record. Output pointers are set only after the
  // whole walk holds and its sum fits the capacity.
  e_plan plan;
  if (int r = readPlan(section, length, plan); r != kNoError) return r;
  // A plan with no chunks succeeds with nothing written.
  if (plan.tables.count == 0) {
    bytesUsed = 0;
    return kNoError;
  }
  const std::size_t count = static_cast<std::size_t>(plan.tables.count);

  std::unique_ptr<e_chunk[]> chunks;
  try {
    // bad_alloc is caught so that no exception leaves the call; it is reported as kInternalError.
    chunks = std::make_unique<e_chunk[]>(count);
  } catch (const std::bad_alloc&) {
    return kInternalError;
  }
  std::uint64_t uncompressedSum = 0;
  if (int r = walkChunks(section, length, plan, uncompressedSum,
                         [&](std::size_t i, std::uint8_t compressor, const std::uint8_t* data,
                             std::size_t size, std::size_t uncompressed) {
                           e_chunk& chunk = chunks[i];
                           chunk.compressor = compressor;
                           chunk.compressedData = data;
                           chunk.compressedSize = size;
                           chunk.uncompressedSize = uncompressed;
                         });
      r != kNoError) {
    return r;
  }
  // Capacity is checked against the total before any output pointer is set or any byte written.
  if (uncompressedSum > capacity) return kBufferTooSmall;
  std::uint8_t* position = out;
  // Chunks are placed end to end in table order, so each one's output range is disjoint from every
  // other's.
  for (std::size_t i = 0; i < count; ++i) {
    chunks[i].uncompressedData = position;
    position += chunks[i].uncompressedSize;
  }

  // A single chunk, or a call without an owner, is decoded here in index order.
  if (count == 1 || owner == nullptr) {
    for (std::size_t i = 0; i < count; ++i) hapDecodeChunk(chunks.get(), i);
  } else {
    // hapDecodeChunk writes only record i and that chunk's output range, so the owner may run
    // indices concurrently.
    owner->hapCB(&hapDecodeChunk, chunks.get(), count);
  }
  // Every chunk has run by now; the first failure in index order is returned, and bytesUsed is
  // left unchanged.
  for (std::size_t i = 0; i < count; ++i) {
    if (chunks[i].result != kNoError) return chunks[i].result;
  }
  bytesUsed = static_cast<std::size_t>(uncompressedSum);
  return kNoError;
}

}  // namespace

// A multiple-texture frame wraps its textures in a container; only the first inner section is
// returned.
int hapGetTextureSection(const std::uint8_t* frame, std::size_t length, e_section& section) {
  if (frame == nullptr) return kBadArguments;
  e_header top;
  if (int r = readHeader(frame, length, top); r != kNoError) return r;
  const std::uint8_t* body = frame + top.headerLength;
  if (top.type != kSectionMultipleTextures) {
    section = {body, static_cast<std::size_t>(top.length), top.type};
    return kNoError;
  }
  // An empty container holds no texture and is reported as kBadArguments.
  if (top.length == 0) return kBadArguments;
  e_header inner;
  if (int r = readHeader(body, top.length, inner); r != kNoError) return r;
  section = {body + inner.headerLength, static_cast<std::size_t>(inner.length), inner.type};
  return kNoError;
}

// format is written before any check, so callers see 0 for an unsupported type even on failure.
int hapDecodeTexture(const std::uint8_t* section, std::size_t length, unsigned type,
                     ChunkOwner* owner, std::uint8_t* out, std::size_t capacity,
                     std::size_t& bytesUsed, unsigned& format) {
  format = formatOf(type);
  if (format == 0) return kBadFrame;
  // A null pointer is allowed only with a zero length or capacity.
  if ((section == nullptr && length != 0) || (out == nullptr && capacity != 0)) {
    return kBadArguments;
  }

  // The high nibble of the type selects the compressor.
  switch ((type >> 4) & 0x0F) {
    case kCompressorNone:
      if (length > capacity) return kBufferTooSmall;
      if (length != 0) std::memcpy(out, section, length);
      bytesUsed = length;
      return kNoError;

    case kCompressorSnappy: {
      std::size_t stated = 0;
      const char* in = reinterpret_cast<const char*>(section);
      // A null section is reported as kInternalError here, the same code as a snappy length
      // failure.
      if (section == nullptr || snappy_uncompressed_length(in, length, &stated) != SNAPPY_OK) {
        return kInternalError;
      }
      if (stated > capacity) return kBufferTooSmall;
      // An empty texture still has its stream checked (no output room needed).
      char none = 0;
      char* dst = out != nullptr ? reinterpret_cast<char*>(out) : &none;
      // produced starts at the stated size, so snappy knows exactly how much room dst has.
      std::size_t produced = stated;
      if (snappy_uncompress(in, length, dst, &produced) != SNAPPY_OK) {
        return kInternalError;
      }
      bytesUsed = stated;
      return kNoError;
    }

    case kCompressorChunked: {
      std::size_t used = 0;
      // A chunked section needs at least a container header, so a null section is a bad frame.
      if (section == nullptr) return kBadFrame;
      if (int r = decodeChunked(section, length, owner, out, capacity, used); r != kNoError) {
        return r;
      }
      bytesUsed = used;
      return kNoError;
    }

    default:
      return kBadFrame;
  }
}

// Returns the same sizes hapDecodeTexture would report, but a plain copy reports its length
// without comparing it to any capacity.
int hapDecodedSize(const std::uint8_t* section, std::size_t length, unsigned type,
                   std::size_t& bytes) {
  if (formatOf(type) == 0) return kBadFrame;
  if (section == nullptr && length != 0) return kBadArguments;
  switch ((type >> 4) & 0x0F) {
    case kCompressorNone:
      bytes = length;
      return kNoError;
    case kCompressorSnappy: {
      std::size_t stated = 0;
      if (section == nullptr ||
          snappy_uncompressed_length(reinterpret_cast<const char*>(section), length, &stated) !=
              SNAPPY_OK) {
        return kInternalError;
      }
      bytes = stated;
      return kNoError;
    }
    case kCompressorChunked: {
      if (section == nullptr) return kBadFrame;
      e_plan plan;
      if (int r = readPlan(section, length, plan); r != kNoError) return r;
      std::uint64_t sum = 0;
      // A callback that does nothing, so the walk only checks the chunks and sums their sizes.
      const auto nothing = [](std::size_t, std::uint8_t, const std::uint8_t*, std::size_t,
                              std::size_t) {};
      if (int r = walkChunks(section, length, plan, sum, nothing); r != kNoError) return r;
      bytes = static_cast<std::size_t>(sum);
      return kNoError;
    }
    default:
      return kBadFrame;
  }
}

// Runs once per chunk, possibly on the owner's threads; its outcome goes into the record for
// decodeChunked to read.
void hapDecodeChunk(e_chunk* chunks, std::size_t index) {
  e_chunk& chunk = chunks[index];
  switch (chunk.compressor) {
    case kCompressorSnappy: {
      char none = 0;
      // With nothing to write, a local byte stands in so snappy still gets a valid destination.
      char* dst = chunk.uncompressedData != nullptr
                      ? reinterpret_cast<char*>(chunk.uncompressedData)
                      : &none;
      // room is the size the stream itself states, so a well-formed stream exactly fills the
      // chunk's range.
      std::size_t room = chunk.uncompressedSize;
      const snappy_status status = snappy_uncompress(
          reinterpret_cast<const char*>(chunk.compressedData), chunk.compressedSize, dst, &room);
      // Invalid input means a malformed frame; any other snappy failure is reported as
      // kInternalError.
      chunk.result = status == SNAPPY_OK              ? kNoError
                     : status == SNAPPY_INVALID_INPUT ? kBadFrame
                                                      : kInternalError;
      break;
    }
    case kCompressorNone:
      // For uncompressed chunks walkChunks set the decoded size to the compressed size, so this
      // copy fills exactly the chunk's range.
      if (chunk.compressedSize != 0) {
        std::memcpy(chunk.uncompressedData, chunk.compressedData, chunk.compressedSize);
      }
      chunk.result = kNoError;
      break;
    // An unknown compressor byte fails only this chunk; decodeChunked reports it after every chunk
    // has run.
    default:
      chunk.result = kBadFrame;
      break;
  }
}

}  // namespace nkx::mm::hap
