#include "render/gl/texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gl/gl.h"
#include "support/gl_context.h"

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
    ASSERT_TRUE(t.create(4, 4, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
    const GLuint old = t.id;
    EXPECT_FALSE(t.create(c.width, c.height, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(glIsTexture(old), GL_FALSE);  // the previous texture is gone
  }
}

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
    ASSERT_TRUE(t.create(c.width, c.height, c.internalFormat, c.format, GL_UNSIGNED_BYTE, data.data()));
    EXPECT_NE(t.id, 0u);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    EXPECT_EQ(t.target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(t.levels, 1);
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

TEST_F(TextureTest, UnsizedRgbaTakesCompressedLevels) {
  Texture t;
  ASSERT_TRUE(t.create(4, 4, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, nullptr));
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

}  // namespace
