#pragma once

#include <cstdint>

#include "platform/gl/gl.h"

namespace nkx::gl {

// One 2D texture with a single level. A plain record: copying copies the
// name, and nothing deletes the texture on destruction (its owner does, on
// the GL thread, by creating it again or with glDeleteTextures).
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
  // non-zero format, fills the whole image. False when a size is 0 or less.
  bool create(int width, int height, GLenum internalFormat, GLenum format, GLenum type,
              const std::uint8_t* data);

  // Bytes of one pixel of format/type as uploaded (0 when unknown).
  static int bytesPerPixel(GLenum format, GLenum type);
  // False for the unsized base formats (GL_RGBA, GL_RGB, GL_RED, ...).
  static bool isSizedFormat(GLenum internalFormat);
};

}  // namespace nkx::gl
