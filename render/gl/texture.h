#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gl/gl.h"

namespace nkx::gl {

// One 2D texture with a single level. A plain record: copying copies the
// name, and nothing deletes the texture on destruction (its owner does, on
// the GL thread, by creating it again or with glDeleteTextures).
//
// Every upload says how many bytes it hands over and how far apart its rows
// are: row r of the image starts at data + r * stride, and the size covers
// at least stride * (height - 1) + width * bytes-per-pixel bytes. An upload
// whose size or stride does not fit the texture's geometry is refused and
// logged; GL never reads past the data.
struct Texture {
  GLuint id = 0;
  int width = 0;
  int height = 0;
  GLenum target = 0;
  GLenum internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
  int levels = 0;

  // (Re)creates the texture (GL thread). Sized internal formats get
  // immutable storage; unsized ones (GL_RGBA for the compressed HAP uploads)
  // stay mutable and their owner defines level 0. data, when given with a
  // non-zero format, fills the whole image (size bytes, rows stride bytes
  // apart). False, and no texture, when a size is 0 or less or the upload is
  // refused.
  bool create(int width, int height, GLenum internalFormat, GLenum format, GLenum type,
              const std::uint8_t* data, std::size_t size, std::size_t stride);
  // The same without pixels: the storage only.
  bool create(int width, int height, GLenum internalFormat, GLenum format, GLenum type) {
    return create(width, height, internalFormat, format, type, nullptr, 0, 0);
  }

  // Replaces the whole image of an existing texture with size bytes at
  // data, rows stride bytes apart, in the texture's format and type (GL
  // thread). The unpack row length and alignment are set from the stride
  // for the upload and restored afterwards. False (logged, nothing
  // uploaded) without a texture or pixels, or when size or stride do not
  // fit.
  bool upload(const std::uint8_t* data, std::size_t size, std::size_t stride);

  // Bytes of one pixel of format/type as uploaded (0 when unknown).
  static int bytesPerPixel(GLenum format, GLenum type);
  // False for the unsized base formats (GL_RGBA, GL_RGB, GL_RED, ...).
  static bool isSizedFormat(GLenum internalFormat);
};

}  // namespace nkx::gl
