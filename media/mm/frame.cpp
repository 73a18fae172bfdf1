/*
 * Sets a ring slot's texture target, and sizes or trims its byte buffer without letting allocation
 * errors escape.
 */
#include "media/mm/frame.h"

#include <new>
#include <stdexcept>

namespace nkx::mm {

Frame::Frame() { texture.target = GL_TEXTURE_2D; }

std::uint8_t* Frame::reserve(std::size_t length) {
  if (length == 0) return nullptr;
  try {
    // Both exceptions are caught, so the caller gets null. A throwing resize leaves the old bytes
    // as they were.
    data.resize(length + kReserveSpare, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
  return data.data();
}

void Frame::shrink() {
  if (data.capacity() == data.size()) return;
  if (data.empty()) {
    std::vector<std::uint8_t>().swap(data);
    return;
  }
  try {
    std::vector<std::uint8_t>(data.begin(), data.end()).swap(data);
  } catch (const std::bad_alloc&) {
    // Keeping the larger buffer is harmless.
  }
}

}  // namespace nkx::mm
