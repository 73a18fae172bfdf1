/*
 * Tests nkx::gl::Texture in a 16 x 16 offscreen GL context. Creation must refuse empty sizes and
 * drop the texture it held before. Uploads with rows of any byte length, and with padded strides,
 * must read back byte for byte, and the unpack state must be restored afterwards. Unsized RGBA
 * storage must accept a compressed level loaded later. Uploads whose size or stride does not fit
 * must be refused with a logged reason. The fixture's helpers bind the texture, read its
 * parameters or its level 0 pixels, and unbind it again, so no test leaves a texture bound.
 */
#include "render/gl/texture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gl/gl.h"
#include "support/gl_context.h"
#include "support/log_lines.h"

namespace {

using nkx::gl::Texture;

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gl_ = corvane::test::GlContext::create(16, 16);
    ASSERT_TRUE(gl_) << corvane::test::GlContext::lastError();
  }

  static GLint param(const Texture& t, GLenum name) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, t.id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
  }

  // Sets pack alignment to 1 so that rows such as 5 x 3 = 15 bytes come back without padding, then
  // restores the default of 4 so later GL reads are not affected.
  static std::vector<std::uint8_t> readBack(const Texture& t, int bytesPerPixel) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(t.width) * t.height * bytesPerPixel);
    glBindTexture(GL_TEXTURE_2D, t.id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, t.format, t.type, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }

  std::unique_ptr<corvane::test::GlContext> gl_;
};

TEST_F(TextureTest, RefusesEmptySizes) {
  const struct {
    const char* name;
    int width, height;
  } cases[] = {{"zero_width", 0, 10}, {"zero_height", 10, 0}, {"negative", -1, 5}, {"both_zero", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t;
    // A valid texture comes first, so the refused create can be seen to delete it and set id to
    // zero.
    ASSERT_TRUE(t.create(4, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
    const GLuint old = t.id;
    EXPECT_FALSE(t.create(c.width, c.height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE));
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(glIsTexture(old), GL_FALSE);  // the previous texture is gone
  }
}

// Sizes are chosen so that rows are not multiples of 4 bytes (5 x 3 = 15 and 7 x 1 = 7), which
// only arrive intact if the upload sets tight alignment itself. Byte i is i * 7 + 1, wrapped to 8
// bits.
TEST_F(TextureTest, UploadsRowsOfAnyLength) {
  const struct {
    const char* name;
    int width, height;
    GLenum internalFormat, format;
    int bytes;
    bool immutable;
  } cases[] = {
      {"rgba8", 3, 2, GL_RGBA8, GL_RGBA, 4, true},
      {"rgb8_rows_of_15_bytes", 5, 3, GL_RGB8, GL_RGB, 3, true},
      {"r8_rows_of_7_bytes", 7, 2, GL_R8, GL_RED, 1, true},
      {"unsized_rgba", 3, 3, GL_RGBA, GL_RGBA, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(c.width) * c.height * c.bytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Texture t;
    ASSERT_TRUE(t.create(c.width, c.height, c.internalFormat, c.format, GL_UNSIGNED_BYTE, data.data(),
                         data.size(), static_cast<std::size_t>(c.width) * c.bytes));
    EXPECT_NE(t.id, 0u);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    EXPECT_EQ(t.target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(t.levels, 1);
    // Only the sized formats get immutable storage; the unsized GL_RGBA case stays mutable.
    EXPECT_EQ(param(t, GL_TEXTURE_IMMUTABLE_FORMAT), c.immutable ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(param(t, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(param(t, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(readBack(t, c.bytes), data);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);  // restored after the tight upload
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &t.id);
  }
}

// The storage is mutable, so glCompressedTexImage2D may replace level 0 with a compressed image of
// the same 4 x 4 size.
TEST_F(TextureTest, UnsizedRgbaTakesCompressedLevels) {
  Texture t;
  ASSERT_TRUE(t.create(4, 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE));
  // One DXT1 block: colour 0 pure red, every texel index 0.
  const std::uint8_t block[8] = {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0};
  glBindTexture(GL_TEXTURE_2D, t.id);
  glCompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 4, 4, 0, sizeof block, block);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  GLint compressed = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
  EXPECT_EQ(compressed, GL_TRUE);
  std::uint8_t rgba[4 * 4 * 4] = {};
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  EXPECT_EQ(rgba[0], 255);
  EXPECT_EQ(rgba[1], 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &t.id);
}

// A test image: rows `stride` bytes apart, each pixel's bytes from its
// place, the padding after each row filled with a value no pixel has.
struct Image {
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> packed;  // the same pixels, rows tightly packed
};

// The buffer is stride * (height - 1) + row bytes, so the last row has no padding after it. For
// 127 x 71 RGB with a stride of 381 that is 381 * 70 + 381 = 27051. Pixel values are taken mod
// 233, so they stay below the 0xEE used to fill the padding.
Image makeImage(int width, int height, int bpp, std::size_t stride) {
  Image img;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  img.bytes.assign(stride * (height - 1) + row, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      const auto v = static_cast<std::uint8_t>((y * 31 + i * 7 + 3) % 233);
      img.bytes[y * stride + i] = v;
      img.packed.push_back(v);
    }
  }
  return img;
}

// Each case uploads through create, then through upload into the same texture, and must read back
// exactly the packed pixels both times. For example, 1366 RGB pixels make rows of 4098 bytes, so a
// stride of 4160 skips 62 padding bytes per row.
TEST_F(TextureTest, UploadsCarryTheirSizeAndStride) {
  const struct {
    const char* name;
    int width, height;
    GLenum internalFormat, format;
    int bytes;
    std::size_t stride;
  } cases[] = {
      {"127x71 rgb, rows of 381 bytes", 127, 71, GL_RGB8, GL_RGB, 3, 127 * 3},
      {"1x1 rgb", 1, 1, GL_RGB8, GL_RGB, 3, 3},
      {"1366x768 rgb", 1366, 768, GL_RGB8, GL_RGB, 3, 1366 * 3},
      // Rows padded to 64 bytes, as a decoder's frames come.
      {"1366x768 rgb frame padded to 4160", 1366, 768, GL_RGB8, GL_RGB, 3, 4160},
      {"127x71 rgba padded by 12", 127, 71, GL_RGBA8, GL_RGBA, 4, 127 * 4 + 12},
      {"127x71 grey padded to 132", 127, 71, GL_R8, GL_RED, 1, 132},
      {"unsized rgba padded", 5, 3, GL_RGBA, GL_RGBA, 4, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image img = makeImage(c.width, c.height, c.bytes, c.stride);
    Texture t;
    ASSERT_TRUE(t.create(c.width, c.height, c.internalFormat, c.format, GL_UNSIGNED_BYTE, img.bytes.data(),
                         img.bytes.size(), c.stride));
    EXPECT_EQ(readBack(t, c.bytes), img.packed);

    // A new frame into the same texture, through the same checks.
    Image next = makeImage(c.width, c.height, c.bytes, c.stride);
    // Inverting every byte makes a frame that differs from the first at each pixel, so a stale
    // read cannot pass.
    for (auto& b : next.bytes) b = static_cast<std::uint8_t>(255 - b);
    for (auto& b : next.packed) b = static_cast<std::uint8_t>(255 - b);
    ASSERT_TRUE(t.upload(next.bytes.data(), next.bytes.size(), c.stride));
    EXPECT_EQ(readBack(t, c.bytes), next.packed);

    GLint rowLength = -1, alignment = 0;
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // A strided upload sets the row length and must put it back to 0 and the alignment back to 4.
    EXPECT_EQ(rowLength, 0);  // restored
    EXPECT_EQ(alignment, 4);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteTextures(1, &t.id);
  }
}

// Each bad size or stride is refused twice, by create with data and by upload into a fresh
// texture. A refused create leaves id at zero and logs the size and the reason.
TEST_F(TextureTest, RefusesUploadsThatDoNotFit) {
  corvane::test::LogLines log;
  const struct {
    const char* name;
    int width, height;
    GLenum format;
    std::size_t size, stride;
    const char* reason;
  } cases[] = {
      {"stride shorter than a row", 127, 71, GL_RGB, 127 * 3 * 71, 127 * 3 - 1, "stride shorter than a row"},
      {"one byte short", 127, 71, GL_RGB, 127 * 3 * 71 - 1, 127 * 3, "size shorter than the image"},
      {"padded rows, size of tight rows", 16, 4, GL_RGBA, 16 * 4 * 4, 80, "size shorter than the image"},
      {"no size", 1, 1, GL_RGB, 0, 3, "size shorter than the image"},
      {"stride GL cannot step by", 4, 2, GL_RGBA, 64, 19, "stride is no row length GL can step by"},
      {"stride that overflows", 4, 3, GL_RGBA, 64, SIZE_MAX / 2, "stride too large"},
  };
  // 65536 bytes is enough for every case, so only the size argument limits the upload.
  const std::vector<std::uint8_t> data(1 << 16, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t;
    EXPECT_FALSE(t.create(c.width, c.height, GL_RGBA8, c.format, GL_UNSIGNED_BYTE, data.data(), c.size, c.stride));
    EXPECT_EQ(t.id, 0u);
    EXPECT_TRUE(log.has(std::string("Texture upload refused (") + std::to_string(c.width) + "x" +
                        std::to_string(c.height)));
    EXPECT_TRUE(log.has(c.reason));

    ASSERT_TRUE(t.create(c.width, c.height, GL_RGBA8, c.format, GL_UNSIGNED_BYTE));
    EXPECT_FALSE(t.upload(data.data(), c.size, c.stride));
    glDeleteTextures(1, &t.id);
  }
  // The last full row may end where the data ends: no padding after it.
  Texture t;
  // Exactly the 304 bytes computed above, which is accepted.
  EXPECT_TRUE(t.create(16, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, data.data(), 80 * 3 + 64, 80));
  glDeleteTextures(1, &t.id);
  // With id at zero, upload has no texture to write to and logs that it has none.
  t.id = 0;
  EXPECT_FALSE(t.upload(data.data(), data.size(), 64));
  EXPECT_TRUE(log.has("no texture or no pixels"));
}

}  // namespace
