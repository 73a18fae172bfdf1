#include "render/gl/texture.h"

namespace nkx::gl {
namespace {

int componentCount(GLenum format) {
  switch (format) {
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_RED_INTEGER:
    case GL_DEPTH_COMPONENT:
      return 1;
    case GL_RG:
    case GL_LUMINANCE_ALPHA:
    case GL_RG_INTEGER:
      return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB_INTEGER:
      return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA_INTEGER:
      return 4;
    default:
      return 0;
  }
}

}  // namespace

int Texture::bytesPerPixel(GLenum format, GLenum type) {
  switch (type) {
    case GL_UNSIGNED_BYTE_3_3_2:
    case GL_UNSIGNED_BYTE_2_3_3_REV:
      return 1;
    case GL_UNSIGNED_SHORT_5_6_5:
    case GL_UNSIGNED_SHORT_5_6_5_REV:
    case GL_UNSIGNED_SHORT_4_4_4_4:
    case GL_UNSIGNED_SHORT_4_4_4_4_REV:
    case GL_UNSIGNED_SHORT_5_5_5_1:
    case GL_UNSIGNED_SHORT_1_5_5_5_REV:
      return 2;
    case GL_UNSIGNED_INT_8_8_8_8:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
      return 4;
    default:
      break;
  }
  int size = 0;
  switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
      size = 1;
      break;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
      size = 2;
      break;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
      size = 4;
      break;
    default:
      return 0;
  }
  return size * componentCount(format);
}

bool Texture::isSizedFormat(GLenum internalFormat) {
  switch (internalFormat) {
    case GL_RGBA:
    case GL_RGB:
    case GL_RG:
    case GL_RED:
    case GL_ALPHA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_STENCIL:
      return false;
    default:
      return true;
  }
}

bool Texture::create(int w, int h, GLenum internal, GLenum fmt, GLenum typ,
                     const std::uint8_t* data) {
  if (id != 0) {
    glDeleteTextures(1, &id);
    id = 0;
  }
  if (w <= 0 || h <= 0) return false;

  target = GL_TEXTURE_2D;
  levels = 1;
  internalFormat = internal;
  format = fmt;
  type = typ;
  glGenTextures(1, &id);
  glBindTexture(target, id);

  const bool sized = isSizedFormat(internal);
  if (sized) glTexStorage2D(target, 1, internal, w, h);

  if (data != nullptr && fmt != 0) {
    // GL reads rows padded to the unpack alignment (4 by default); tightly
    // packed rows of another length would be read skewed.
    const long long rowBytes = static_cast<long long>(w) * bytesPerPixel(fmt, typ);
    GLint alignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    const bool tight = alignment > 1 && rowBytes % alignment != 0;
    if (tight) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (sized) {
      glTexSubImage2D(target, 0, 0, 0, w, h, fmt, typ, data);
    } else {
      // A mutable texture has no level 0 yet to write into.
      glTexImage2D(target, 0, static_cast<GLint>(internal), w, h, 0, fmt, typ, data);
    }
    if (tight) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  }

  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(target, 0);
  width = w;
  height = h;
  return true;
}

}  // namespace nkx::gl
