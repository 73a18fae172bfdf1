/*
 * Implements the buffered reader and the in-memory source. next() serves bytes from the buffer and
 * calls fill when it runs dry. read first drains the buffer, then pulls the rest straight from the
 * source. Once the source returns zero or less, ended_ stays set and no further reads are made.
 */
#include "network/http/byte_reader.h"

#include <algorithm>
#include <cstring>

namespace corvane::eth::http {

bool ByteReader::fill() {
  if (ended_) return false;
  long got = source_.readSome(buf_.data(), buf_.size());
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  end_ = static_cast<std::size_t>(got);
  return true;
}

bool ByteReader::read(std::uint8_t* dst, std::size_t n) {
  // Buffered bytes go first, so bytes left over from an earlier parse are not skipped.
  std::size_t have = std::min(n, end_ - pos_);
  std::memcpy(dst, buf_.data() + pos_, have);
  pos_ += have;
  dst += have;
  n -= have;
  // Large payloads go straight into the caller's memory.
  while (n > 0) {
    if (ended_) return false;
    long got = source_.readSome(dst, n);
    if (got <= 0) {
      ended_ = true;
      return false;
    }
    dst += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

long MemorySource::readSome(std::uint8_t* dst, std::size_t n) {
  std::size_t take = std::min(n, size_ - pos_);
  // chunk_ caps each delivery; with 0 only the request size and the remaining data limit it.
  if (chunk_ > 0) take = std::min(take, chunk_);
  if (take > 0) std::memcpy(dst, data_ + pos_, take);
  pos_ += take;
  return static_cast<long>(take);
}

}  // namespace corvane::eth::http
