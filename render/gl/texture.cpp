/*
 * Creates and fills single-level 2D textures, checking each upload's byte count and row stride
 * before GL reads the data. bytesPerPixel combines componentCount and elementBytes; unpackFor uses
 * it to check the geometry and to find the row length and alignment that make GL step exactly
 * stride bytes per row. uploadBound sets that unpack state around the upload and restores the
 * caller's. Sized internal formats get immutable storage filled with glTexSubImage2D, unsized ones
 * glTexImage2D.
 */
#include "render/gl/texture.h"

#include <climits>
#include <cstdint>

#include "foundation/nkx/log.h"

namespace nkx::gl {
namespace {

// An unlisted format gives 0, which makes bytesPerPixel 0 for non-packed types and gets the upload
// refused.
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

// Bytes of one element GL counts rows in: the whole pixel for the packed
// types (packed is set), one component otherwise; 0 when unknown.
std::size_t elementBytes(GLenum type, bool& packed) {
  // A packed type holds a whole pixel in one element, so its size does not depend on the format.
  packed = true;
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
  packed = false;
  switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_BYTE:
      return 1;
    case GL_UNSIGNED_SHORT:
    case GL_SHORT:
    case GL_HALF_FLOAT:
      return 2;
    case GL_UNSIGNED_INT:
    case GL_INT:
    case GL_FLOAT:
      return 4;
    default:
      return 0;
  }
}

// The unpack state of one upload: GL steps from row to row by the row
// length in pixels, rounded up to the alignment when an element is smaller
// than the alignment.
struct e_unpack {
  GLint rowLength = 0;
  GLint alignment = 4;
};

std::size_t glRowBytes(std::size_t rowLength, std::size_t pixelBytes, std::size_t element,
                       std::size_t alignment) {
  const std::size_t bytes = rowLength * pixelBytes;
  // GL pads a row only when the element is smaller than the alignment. Example: 10 pixels of 3
  // bytes with byte elements at alignment 4 give 30, rounded up to 32.
  if (element >= alignment) return bytes;
  return (bytes + alignment - 1) / alignment * alignment;
}

// Checks size and stride against the geometry and finds the unpack state
// that reads rows stride bytes apart. Null when they fit, else the reason.
const char* unpackFor(int width, int height, GLenum format, GLenum type, std::size_t size,
                      std::size_t stride, e_unpack& out) {
  const int bpp = Texture::bytesPerPixel(format, type);
  if (bpp <= 0) return "unknown pixel format";
  const std::size_t pixelBytes = static_cast<std::size_t>(bpp);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * pixelBytes;
  if (stride < rowBytes) return "stride shorter than a row";
  // With height 1, rows is 0 and only one row of rowBytes is required.
  const std::size_t rows = static_cast<std::size_t>(height) - 1;
  // Keeps stride * rows + rowBytes within size_t before the size check computes it.
  if (rows > 0 && stride > (SIZE_MAX - rowBytes) / rows) return "stride too large";
  if (size < stride * rows + rowBytes) return "size shorter than the image";
  const std::size_t rowLength = stride / pixelBytes;
  if (rowLength > static_cast<std::size_t>(INT_MAX)) return "stride too large";
  bool packed = false;
  const std::size_t element = elementBytes(type, packed);
  // Largest alignment first. Example: 10 RGB byte pixels with stride 32 give rowLength 10, and 30
  // bytes round to 32 at alignment 8, so that is chosen; stride 30 matches at 2; stride 31 matches
  // none and is refused.
  for (const std::size_t alignment : {8u, 4u, 2u, 1u}) {
    if (glRowBytes(rowLength, pixelBytes, element, alignment) == stride) {
      out.rowLength = static_cast<GLint>(rowLength);
      out.alignment = static_cast<GLint>(alignment);
      return nullptr;
    }
  }
  return "stride is no row length GL can step by";
}

bool refused(int width, int height, std::size_t size, std::size_t stride, const char* why) {
  nkx::log::error("Texture upload refused (%dx%d, %zu bytes, stride %zu): %s", width, height, size,
                  stride, why);
  return false;
}

// The bound texture's level 0 from data, with the unpack state set for it
// and restored afterwards.
void uploadBound(const Texture& t, const e_unpack& unpack, const std::uint8_t* data) {
  GLint rowLength = 0;
  GLint alignment = 4;
  // Saves the caller's unpack state so it can be restored after the upload.
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack.rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack.alignment);
  if (Texture::isSizedFormat(t.internalFormat)) {
    glTexSubImage2D(t.target, 0, 0, 0, t.width, t.height, t.format, t.type, data);
  } else {
    // A mutable texture has no level 0 yet to write into.
    glTexImage2D(t.target, 0, static_cast<GLint>(t.internalFormat), t.width, t.height, 0, t.format,
                 t.type, data);
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

}  // namespace

int Texture::bytesPerPixel(GLenum format, GLenum type) {
  bool packed = false;
  const std::size_t element = elementBytes(type, packed);
  // Example: GL_RGB with GL_UNSIGNED_SHORT gives 2 × 3 = 6; GL_RGBA with GL_UNSIGNED_INT_8_8_8_8
  // gives 4, the packed element itself.
  return static_cast<int>(packed ? element : element * static_cast<std::size_t>(componentCount(format)));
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
                     const std::uint8_t* data, std::size_t size, std::size_t stride) {
  // The previous texture is deleted first, so a failed recreate leaves id 0.
  if (id != 0) {
    glDeleteTextures(1, &id);
    id = 0;
  }
  if (w <= 0 || h <= 0) return false;
  // A format of 0 means no pixels even when data is given, so only storage is made.
  const bool withPixels = data != nullptr && fmt != 0;
  e_unpack unpack;
  // Checked before glGenTextures, so a refusal creates no texture and changes no field.
  if (withPixels) {
    if (const char* why = unpackFor(w, h, fmt, typ, size, stride, unpack))
      return refused(w, h, size, stride, why);
  }

  target = GL_TEXTURE_2D;
  levels = 1;
  internalFormat = internal;
  format = fmt;
  type = typ;
  width = w;
  height = h;
  glGenTextures(1, &id);
  glBindTexture(target, id);
  if (isSizedFormat(internal)) glTexStorage2D(target, 1, internal, w, h);
  if (withPixels) uploadBound(*this, unpack, data);
  // Linear filtering on both axes; with a single level no mipmaps are needed.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(target, 0);
  return true;
}

bool Texture::upload(const std::uint8_t* data, std::size_t size, std::size_t stride) {
  if (id == 0 || data == nullptr || format == 0)
    return refused(width, height, size, stride, "no texture or no pixels");
  e_unpack unpack;
  if (const char* why = unpackFor(width, height, format, type, size, stride, unpack))
    return refused(width, height, size, stride, why);
  glBindTexture(target, id);
  uploadBound(*this, unpack, data);
  glBindTexture(target, 0);
  return true;
}

}  // namespace nkx::gl
