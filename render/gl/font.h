#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gl/gl.h"

namespace nkx::glsl {
class Program;
}

namespace nkx::gl {

// Text from a glyph atlas baked from a TrueType file. One byte of text is
// one character of 32..255 (no multi-byte decoding). GL thread only; the
// destructor makes no GL call.
class Font {
 public:
  static constexpr int kFirstChar = 32;
  static constexpr int kLastChar = 255;
  static constexpr int kCharCount = kLastChar - kFirstChar + 1;
  static constexpr int kMinAtlas = 128;
  static constexpr int kMaxAtlas = 4096;

  struct Glyph {
    int code = 0;
    std::uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // atlas box
    float xoff = 0, yoff = 0;                      // box from the pen; y < 0 above the baseline
    float advance = 0;
    float atlasX = 0, atlasY = 0, atlasW = 0, atlasH = 0;
  };

  struct Quad {
    int code = 0;
    float x = 0, y = 0, width = 0, height = 0;
    int glyph = -1;  // index into glyphs(); -1 for tab, line break
    std::size_t byte = 0;
  };

  struct Line {
    int firstQuad = -1, lastQuad = -1;  // -1 when the line has no quad
    float baseline = 0;
    float width = 0;
    std::size_t firstByte = 0, lastByte = 0;
    float top = 0, bottom = 0, nextTop = 0;
  };

  struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float width() const { return x1 - x0; }
    float height() const { return y1 - y0; }
  };

  Font() = default;

  // Bakes the atlas at pixelSize (the smallest power-of-two square from 128
  // to 4096 that holds every glyph) and finds the text program of the
  // current context. True when baked.
  bool create(const std::vector<std::uint8_t>& ttf, std::string name, int pixelSize);

  // One line, its top-left corner at (x, y); align 1 on an axis centres the
  // text's box on that coordinate. color null: white.
  void drawText(const float mvp[16], const float color[4], float x, float y, int alignX,
                int alignY, const std::string& text);
  // Wrapped to width, each line centred in it, the block centred in height.
  void drawTextBox(const float mvp[16], const float color[4], float x, float y, float width,
                   float height, const std::string& text);

  // Lays out text into quads() and lines() and measures box(). align 0
  // left, 1 centred in maxWidth.
  void layout(std::string_view text, float maxWidth, int align, float letterSpacing = 0.0f,
              float lineSpacing = 0.0f, float xScale = 1.0f, float yScale = 1.0f);

  const std::vector<Glyph>& glyphs() const { return glyphs_; }
  const std::vector<Quad>& quads() const { return quads_; }
  const std::vector<Line>& lines() const { return lines_; }
  const Box& box() const { return box_; }

  bool baked() const { return baked_; }
  GLuint atlas() const { return atlas_; }
  int atlasSize() const { return atlasSize_; }
  int pixelSize() const { return pixelSize_; }
  float scale() const { return scale_; }
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  int lineGap() const { return lineGap_; }
  const std::string& name() const { return name_; }
  float tabWidth() const { return tabWidth_; }
  nkx::glsl::Program* textProgram() const { return program_; }

  // Drops the text program kept for the current context. The owner of a
  // context calls this before destroying it, so a later context that gets
  // the same handle builds its own program.
  static void releaseContextProgram();

 private:
  void draw(const float mvp[16], const float color[4], float ox, float oy);
  void endLine(int align, float maxWidth, std::size_t lastByte);
  void measure();

  std::vector<Glyph> glyphs_;
  GLuint atlas_ = 0;
  int atlasSize_ = 0;
  int pixelSize_ = 0;
  float scale_ = 0;
  int ascender_ = 0, descender_ = 0, lineGap_ = 0;
  std::string name_;
  bool baked_ = false;
  float tabWidth_ = 100.0f;
  nkx::glsl::Program* program_ = nullptr;  // shared per context, never owned
  GLuint vertexArray_ = 0;

  // Layout state of the last text.
  std::vector<Quad> quads_;
  std::vector<Line> lines_;
  Box box_;
  std::size_t lineFirst_ = 0;  // first quad of the open line
  int lineFirstWord_ = -1;     // first quad of its first word, -1 before one
  std::size_t lineFirstByte_ = 0;
  float baseline_ = 0;
  float lineSpacing_ = 0;
};

}  // namespace nkx::gl
