#include "media/mm/png/inflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "media/mm/png/png_decode.h"

namespace nkx::mm::png {
namespace {

// ---- bits --------------------------------------------------------------------

// Bits are read least significant first, from the parts one after another.
// The buffer is refilled eight bytes at a time while eight remain in the
// current part; otherwise one byte at a time, with zero bytes standing in
// past the last part. `loaded` counts the stand-ins too, so "consumed past
// the end" is one comparison, needed only once loaded passed the end.
struct BitReader {
  const e_span* parts = nullptr;
  std::size_t partCount = 0;
  std::size_t next = 0;                 // the part after the current one
  const std::uint8_t* cur = nullptr;    // next byte of the current part
  const std::uint8_t* end = nullptr;
  std::uint64_t loaded = 0;             // bytes put into buf so far
  std::uint64_t totalBytes = 0;
  std::uint64_t buf = 0;
  unsigned count = 0;                   // valid bits in buf

  BitReader(const e_span* p, std::size_t n) : parts(p), partCount(n) {
    for (std::size_t i = 0; i < n; ++i) totalBytes += p[i].size;
  }

  // The current part, moved on past empty and finished ones; false at the
  // end of the last.
  bool inPart() {
    while (cur == end) {
      if (next >= partCount) return false;
      cur = parts[next].data;
      end = cur + parts[next].size;
      ++next;
    }
    return true;
  }

  void refill() {
    if (count >= 56) return;
    if (end - cur >= 8) {
      std::uint64_t v;
      std::memcpy(&v, cur, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      buf |= v << count;
      const unsigned n = (63 - count) >> 3;
      cur += n;
      loaded += n;
      count |= 56;
      return;
    }
    while (count <= 56) {
      const std::uint64_t b = inPart() ? *cur++ : 0;
      buf |= b << count;
      ++loaded;
      count += 8;
    }
  }
  std::uint64_t consumed() const { return loaded * 8 - count; }
  std::uint64_t totalBits() const { return totalBytes * 8; }
  // Consumed a stand-in bit.
  bool overrun() const { return loaded > totalBytes && consumed() > totalBits(); }
  // Fewer than n real bits left; n must not exceed count. While loaded has
  // not passed the end every buffered bit is real.
  bool lacks(unsigned n) const { return loaded > totalBytes && consumed() + n > totalBits(); }
  std::uint32_t bits(unsigned n) const { return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buf >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = bits(n);
    drop(n);
    return v;
  }
  // Real bytes not yet consumed (after a byte boundary).
  std::uint64_t bytesLeft() const {
    const std::uint64_t at = consumed() / 8;
    return at < totalBytes ? totalBytes - at : 0;
  }
  // Copies n whole bytes (at a byte boundary, n <= bytesLeft()): first the
  // ones in the buffer, then straight from the parts.
  void copyBytes(std::uint8_t* out, std::size_t n) {
    for (; n > 0 && count >= 8; --n) *out++ = static_cast<std::uint8_t>(take(8));
    if (count == 0) buf = 0;  // what is above the count is not the next bytes any more
    while (n > 0 && inPart()) {
      const std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(end - cur));
      std::memcpy(out, cur, k);
      out += k;
      cur += k;
      loaded += k;
      n -= k;
    }
  }
  // Skips n whole bytes the same way.
  void skipBytes(std::uint64_t n) {
    for (; n > 0 && count >= 8; --n) drop(8);
    if (count == 0) buf = 0;
    while (n > 0 && inPart()) {
      const std::uint64_t k = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(end - cur));
      cur += k;
      loaded += k;
      n -= k;
    }
  }
};

// ---- Huffman tables ------------------------------------------------------------

// An entry: bits 0-7 the code length, 8-11 a subtable's index bits, bit 12
// "subtable", bit 13 "no code", bits 16-31 the symbol or the subtable's
// offset.
constexpr std::uint32_t kSubtable = 1u << 12;
constexpr std::uint32_t kNoCode = 1u << 13;
constexpr unsigned kMaxCodeBits = 15;

struct Table {
  std::uint32_t* entries = nullptr;
  std::size_t capacity = 0;
  unsigned rootBits = 0;
  unsigned maxLen = 0;
};

std::uint32_t reverseBits(std::uint32_t code, unsigned len) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

enum class Incomplete { kNever, kOneCode };

// Builds t from n code lengths (canonical codes). A tree that is
// over-subscribed, or incomplete with more than one code (where `allow`
// permits one), is kBadHuffmanTree; an empty one too unless allowEmpty.
int buildTable(Table& t, const std::uint8_t* lengths, unsigned n, Incomplete allow, bool allowEmpty) {
  unsigned count[kMaxCodeBits + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned maxLen = 0;
  unsigned codes = 0;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    if (count[l] != 0) maxLen = l;
    codes += count[l];
  }
  t.maxLen = maxLen;
  const std::size_t rootSize = std::size_t{1} << t.rootBits;
  std::fill(t.entries, t.entries + rootSize, kNoCode);
  if (codes == 0) return allowEmpty ? kNoError : kBadHuffmanTree;

  int left = 1;
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) {
    left <<= 1;
    left -= static_cast<int>(count[l]);
    if (left < 0) return kBadHuffmanTree;
  }
  if (left > 0 && !(allow == Incomplete::kOneCode && codes == 1 && maxLen == 1)) {
    return kBadHuffmanTree;
  }

  // Symbols sorted by length, then value, with their canonical codes.
  std::array<std::uint16_t, 288> sorted{};
  std::array<std::uint16_t, 288> code{};
  unsigned offset[kMaxCodeBits + 2] = {};
  for (unsigned l = 1; l <= kMaxCodeBits; ++l) offset[l + 1] = offset[l] + count[l];
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  {
    std::uint32_t next = 0;
    unsigned prevLen = 0;
    for (unsigned i = 0; i < codes; ++i) {
      const unsigned len = lengths[sorted[i]];
      if (i != 0) ++next;
      next <<= (len - prevLen);
      prevLen = len;
      code[i] = static_cast<std::uint16_t>(next);
    }
  }

  const unsigned root = t.rootBits;
  std::size_t used = rootSize;
  for (unsigned i = 0; i < codes;) {
    const unsigned s = sorted[i];
    const unsigned len = lengths[s];
    if (len <= root) {
      const std::uint32_t entry = (std::uint32_t{s} << 16) | len;
      for (std::size_t k = reverseBits(code[i], len); k < rootSize; k += std::size_t{1} << len) {
        t.entries[k] = entry;
      }
      ++i;
      continue;
    }
    // Codes longer than the root share a subtable per root prefix; they
    // follow each other in the sorted order, the longest last.
    const std::uint32_t prefix = code[i] >> (len - root);
    unsigned end = i;
    while (end < codes && std::uint32_t{code[end]} >> (lengths[sorted[end]] - root) == prefix) {
      ++end;
    }
    const unsigned subBits = lengths[sorted[end - 1]] - root;
    const std::size_t subSize = std::size_t{1} << subBits;
    if (used + subSize > t.capacity) return kBadHuffmanTree;  // cannot happen for valid trees
    std::fill(t.entries + used, t.entries + used + subSize, kNoCode);
    t.entries[reverseBits(prefix, root)] =
        (static_cast<std::uint32_t>(used) << 16) | kSubtable | (subBits << 8) | root;
    for (; i < end; ++i) {
      const unsigned sym = sorted[i];
      const unsigned l = lengths[sym];
      const unsigned rest = l - root;
      const std::uint32_t entry = (std::uint32_t{sym} << 16) | l;
      const std::uint32_t low = code[i] & ((1u << rest) - 1);
      for (std::size_t k = reverseBits(low, rest); k < subSize; k += std::size_t{1} << rest) {
        t.entries[used + k] = entry;
      }
    }
    used += subSize;
  }
  return kNoError;
}

// Decodes one symbol (the buffer holds at least 15 bits); kNoError with sym
// set, or the code-past-end / no-code error.
inline int decodeSymbol(BitReader& br, const Table& t, unsigned& sym) {
  std::uint32_t e = t.entries[br.buf & ((std::uint64_t{1} << t.rootBits) - 1)];
  if (e & kSubtable) {
    const unsigned subBits = (e >> 8) & 0xF;
    e = t.entries[(e >> 16) + ((br.buf >> t.rootBits) & ((std::uint64_t{1} << subBits) - 1))];
  }
  if (e & kNoCode) return br.lacks(t.maxLen) ? kHuffmanPastEnd : kInvalidHuffmanCode;
  br.drop(e & 0xFF);
  if (br.overrun()) return kHuffmanPastEnd;
  sym = e >> 16;
  return kNoError;
}

// ---- the alphabets ---------------------------------------------------------------

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                         33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kLitRootBits = 10;
constexpr unsigned kDistRootBits = 8;
constexpr unsigned kCodeLenRootBits = 7;
// Root plus the most subtables 288 (30) symbols can need.
constexpr std::size_t kLitEntries = (std::size_t{1} << kLitRootBits) + 288 * (1u << (kMaxCodeBits - kLitRootBits));
constexpr std::size_t kDistEntries = (std::size_t{1} << kDistRootBits) + 32 * (1u << (kMaxCodeBits - kDistRootBits));
constexpr std::size_t kCodeLenEntries = std::size_t{1} << kCodeLenRootBits;

struct Tables {
  std::array<std::uint32_t, kLitEntries> lit;
  std::array<std::uint32_t, kDistEntries> dist;
  Table litTable{lit.data(), kLitEntries, kLitRootBits, 0};
  Table distTable{dist.data(), kDistEntries, kDistRootBits, 0};
};

// The fixed Huffman codes, built once.
const Tables& fixedTables() {
  static const Tables* fixed = [] {
    static Tables t;
    std::uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    buildTable(t.litTable, lengths, 288, Incomplete::kNever, false);
    std::uint8_t dist[32];
    std::fill(dist, dist + 32, 5);
    buildTable(t.distTable, dist, 32, Incomplete::kNever, false);
    return &t;
  }();
  return *fixed;
}

// ---- the inflater ------------------------------------------------------------------

class Inflater {
 public:
  Inflater(const e_span* parts, std::size_t count, std::uint8_t* out, std::size_t capacity)
      : br_(parts, count), out_(out), cap_(capacity) {}

  int run() {
    br_.refill();
    if (br_.lacks(16)) return kIdatTooShort;
    const unsigned cmf = br_.take(8);
    const unsigned flg = br_.take(8);
    if ((cmf * 256 + flg) % 31 != 0) return kZlibHeaderCheck;
    if ((cmf & 15) != 8 || (cmf >> 4) > 7) return kZlibMethod;
    if (flg & 0x20) return kZlibPresetDictionary;
    bool final = false;
    while (!final && pos_ < cap_) {
      br_.refill();
      if (br_.lacks(3)) return kBlockHeaderPastEnd;
      final = br_.take(1) != 0;
      const unsigned type = br_.take(2);
      int result = kNoError;
      switch (type) {
        case 0: result = stored(); break;
        case 1: result = codes(fixedTables().litTable, fixedTables().distTable); break;
        case 2: result = dynamic(); break;
        default: return kBlockType3;
      }
      if (result != kNoError) return result;
    }
    return kNoError;
  }

  std::size_t produced() const { return pos_; }

 private:
  int stored() {
    br_.drop(br_.count & 7);
    br_.refill();
    if (br_.lacks(32)) return kBlockHeaderPastEnd;
    const unsigned len = br_.take(16);
    const unsigned nlen = br_.take(16);
    if (len + nlen != 65535) return kStoredLengthMismatch;
    if (br_.bytesLeft() < len) return kStoredDataPastEnd;
    const std::size_t n = std::min<std::size_t>(len, cap_ - pos_);
    br_.copyBytes(out_ + pos_, n);
    br_.skipBytes(len - n);
    pos_ += n;
    return kNoError;
  }

  int dynamic() {
    if (br_.lacks(16)) return kDynamicHeaderPastEnd;
    const unsigned hlit = br_.take(5) + 257;
    const unsigned hdist = br_.take(5) + 1;
    const unsigned hclen = br_.take(4) + 4;

    std::uint8_t clLengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
      br_.refill();
      if (br_.lacks(3)) return kBlockHeaderPastEnd;
      clLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(br_.take(3));
    }
    std::uint32_t clEntries[kCodeLenEntries];
    Table cl{clEntries, kCodeLenEntries, kCodeLenRootBits, 0};
    if (const int e = buildTable(cl, clLengths, 19, Incomplete::kNever, false)) return e;

    std::uint8_t lengths[288 + 32] = {};
    const unsigned total = hlit + hdist;
    for (unsigned i = 0; i < total;) {
      br_.refill();
      unsigned sym = 0;
      if (const int e = decodeSymbol(br_, cl, sym)) return e;
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      unsigned repeat = 0;
      std::uint8_t value = 0;
      int tooMany = kNoError;
      unsigned extra = 0;
      switch (sym) {
        case 16:
          if (i == 0) return kRepeatWithoutPrevious;
          value = lengths[i - 1];
          extra = 2;
          repeat = 3;
          tooMany = kRepeat16PastCount;
          break;
        case 17:
          extra = 3;
          repeat = 3;
          tooMany = kRepeat17PastCount;
          break;
        case 18:
          extra = 7;
          repeat = 11;
          tooMany = kRepeat18PastCount;
          break;
        default: return kCodeLengthSymbolAbove18;
      }
      if (br_.lacks(extra)) return kRepeatBitsPastEnd;
      repeat += br_.take(extra);
      if (repeat > total - i) return tooMany;
      std::fill(lengths + i, lengths + i + repeat, value);
      i += repeat;
    }
    if (lengths[256] == 0) return kNoEndOfBlockCode;
    if (const int e = buildTable(tables_.litTable, lengths, hlit, Incomplete::kOneCode, false)) return e;
    if (const int e = buildTable(tables_.distTable, lengths + hlit, hdist, Incomplete::kOneCode, true)) return e;
    return codes(tables_.litTable, tables_.distTable);
  }

  // The symbols of one Huffman block, until its end-of-block code or until
  // the output is full.
  int codes(const Table& lit, const Table& dist) {
    std::uint8_t* const out = out_;
    const std::size_t cap = cap_;
    std::size_t pos = pos_;
    int result = kNoError;
    for (;;) {
      br_.refill();
      unsigned sym = 0;
      if ((result = decodeSymbol(br_, lit, sym)) != kNoError) break;
      if (sym < 256) {
        out[pos++] = static_cast<std::uint8_t>(sym);
        if (pos == cap) break;
        continue;
      }
      if (sym == 256) break;
      if (sym > 285) {
        result = kInvalidHuffmanCode;
        break;
      }
      const unsigned li = sym - 257;
      if (br_.lacks(kLengthExtra[li])) {
        result = kLengthBitsPastEnd;
        break;
      }
      std::size_t len = kLengthBase[li] + br_.take(kLengthExtra[li]);
      unsigned dsym = 0;
      if ((result = decodeSymbol(br_, dist, dsym)) != kNoError) break;
      if (dsym > 29) {
        result = kDistanceCodeAbove29;
        break;
      }
      if (br_.lacks(kDistExtra[dsym])) {
        result = kLengthBitsPastEnd;
        break;
      }
      const std::size_t distance = kDistBase[dsym] + br_.take(kDistExtra[dsym]);
      if (distance > pos) {
        result = kDistanceTooFar;
        break;
      }
      len = std::min(len, cap - pos);
      copyMatch(out, pos, distance, len, cap);
      pos += len;
      if (pos == cap) break;
    }
    pos_ = pos;
    return result;
  }

  // out[pos, pos+len) from distance bytes back (the runs may overlap).
  static void copyMatch(std::uint8_t* out, std::size_t pos, std::size_t distance, std::size_t len,
                        std::size_t cap) {
    std::uint8_t* dst = out + pos;
    const std::uint8_t* src = dst - distance;
    if (distance >= 8 && cap - pos >= len + 8) {
      // Eight at a time, up to seven bytes past the run: inside the
      // buffer, and written again by what follows.
      std::uint8_t* const end = dst + len;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
      return;
    }
    if (distance == 1) {
      std::memset(dst, *src, len);
      return;
    }
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
  }

  BitReader br_;
  std::uint8_t* out_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  Tables tables_;
};

}  // namespace

int inflateZlib(const e_span* parts, std::size_t count, std::uint8_t* out, std::size_t capacity,
                std::size_t& produced) {
  produced = 0;
  if (parts == nullptr) count = 0;
  if (out == nullptr) capacity = 0;
  // The tables (about 60 KB) are too large for the stack of every thread.
  std::unique_ptr<Inflater> inflater;
  try {
    inflater = std::make_unique<Inflater>(parts, count, out, capacity);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const int result = inflater->run();
  produced = inflater->produced();
  return result;
}

int inflateZlib(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t capacity,
                std::size_t& produced) {
  const e_span part{in, in != nullptr ? size : 0};
  return inflateZlib(&part, 1, out, capacity, produced);
}

}  // namespace nkx::mm::png
