#include "render/gl/font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/gl/current_context.h"
#include "render/gl/texture.h"
#include "render/glsl/program.h"

// Our own copy of the rasteriser, kept file-local so no other user of
// stb_truetype in the process can clash with it.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace nkx::gl {
namespace {

constexpr const char* kTextVertex = R"(#version 330 core
uniform mat4 mvp;
uniform mat4 imat = mat4(1.0);
uniform sampler2D stex;
uniform vec2 off = vec2(0.0, 0.0);
uniform vec2 opos;
uniform vec2 osize;
uniform vec2 tpos;
uniform vec2 tsize;

out vec2 pix;
out vec2 tc;

const vec2 corners[4] = vec2[4](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(0.0, 1.0), vec2(1.0, 1.0));

void main() {
  vec2 c = corners[gl_VertexID & 3];
  vec2 p = floor(off + opos + c * osize);
  pix = p;
  tc = (tpos + c * tsize) / vec2(textureSize(stex, 0));
  gl_Position = mvp * imat * vec4(p, 0.0, 1.0);
}
)";

constexpr const char* kTextFragment = R"(#version 330 core
uniform vec4 tcolor = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec2 mask_pos;
uniform vec2 mask_size;
uniform sampler2D stex;

in vec2 pix;
in vec2 tc;
out vec4 fragColor;

void main() {
  if (pix.x < mask_pos.x || pix.y < mask_pos.y || pix.x > mask_pos.x + mask_size.x ||
      pix.y > mask_pos.y + mask_size.y) {
    discard;
  }
  fragColor = vec4(tcolor.rgb, tcolor.a * texture(stex, tc).r);
}
)";

// FNV-1a (64 bit) over the bytes of the context handle.
struct ContextHash {
  std::size_t operator()(void* handle) const {
    unsigned char bytes[sizeof handle];
    std::memcpy(bytes, &handle, sizeof handle);
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char b : bytes) {
      h ^= b;
      h *= 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
  }
};

using ProgramMap = std::unordered_map<void*, std::unique_ptr<nkx::glsl::Program>, ContextHash>;

// Every font baked while a context is current shares that context's text
// program. Fonts are baked on the GL thread only, so the map has no lock.
ProgramMap& contextPrograms() {
  static ProgramMap map = [] {
    ProgramMap m(8);
    m.max_load_factor(1.0f);
    return m;
  }();
  return map;
}

std::uint32_t readU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// stb_truetype trusts the bytes it is given. Before it sees them, check that
// they are a single TrueType/OpenType font whose table directory and tables
// lie inside the buffer, so a damaged file is refused instead of read past
// its end.
bool tableDirectoryFits(const std::vector<std::uint8_t>& ttf) {
  const std::size_t size = ttf.size();
  if (size < 12) return false;
  const std::uint32_t version = readU32(ttf.data());
  if (version != 0x00010000u && version != 0x74727565u /* true */ && version != 0x4F54544Fu /* OTTO */) {
    return false;
  }
  const std::size_t tables = (std::size_t{ttf[4]} << 8) | ttf[5];
  if (tables == 0 || 12 + tables * 16 > size) return false;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::uint8_t* entry = ttf.data() + 12 + i * 16;
    const std::uint64_t offset = readU32(entry + 8);
    const std::uint64_t length = readU32(entry + 12);
    if (offset + length > size) return false;
  }
  return true;
}

float roundPx(float v) { return std::floor(v + 0.5f); }

}  // namespace

void Font::releaseContextProgram() {
  void* context = corvane::platform::gl::currentContextHandle();
  if (context != nullptr) contextPrograms().erase(context);
}

bool Font::create(const std::vector<std::uint8_t>& ttf, std::string name, int pixelSize) {
  void* context = corvane::platform::gl::currentContextHandle();
  if (atlas_ != 0 && context != nullptr) glDeleteTextures(1, &atlas_);
  atlas_ = 0;
  atlasSize_ = 0;
  glyphs_.clear();
  baked_ = false;
  if (pixelSize <= 0 || ttf.empty()) return false;
  // Without a current context there is nothing to upload to.
  if (context == nullptr) return false;

  bool result = false;
  stbtt_fontinfo info{};
  if (tableDirectoryFits(ttf) && stbtt_InitFont(&info, ttf.data(), 0) != 0) {
    std::vector<stbtt_bakedchar> baked(kCharCount);
    for (int side = kMinAtlas; side <= kMaxAtlas && !result; side *= 2) {
      std::vector<unsigned char> bitmap(static_cast<std::size_t>(side) * side, 0);
      // Positive: every glyph fitted; zero or negative: they did not.
      const int fit = stbtt_BakeFontBitmap(ttf.data(), 0, static_cast<float>(pixelSize),
                                           bitmap.data(), side, side, kFirstChar, kCharCount,
                                           baked.data());
      if (fit <= 0) continue;

      glyphs_.resize(kCharCount);
      for (int i = 0; i < kCharCount; ++i) {
        const stbtt_bakedchar& b = baked[static_cast<std::size_t>(i)];
        Glyph& g = glyphs_[static_cast<std::size_t>(i)];
        g.code = kFirstChar + i;
        g.x0 = b.x0;
        g.y0 = b.y0;
        g.x1 = b.x1;
        g.y1 = b.y1;
        g.xoff = b.xoff;
        g.yoff = b.yoff;
        g.advance = b.xadvance;
        g.atlasX = b.x0;
        g.atlasY = b.y0;
        g.atlasW = static_cast<float>(b.x1 - b.x0);
        g.atlasH = static_cast<float>(b.y1 - b.y0);
      }

      // One byte per texel, rows side bytes apart.
      Texture atlas;
      atlas.create(side, side, GL_R8, GL_RED, GL_UNSIGNED_BYTE, bitmap.data(), bitmap.size(),
                   static_cast<std::size_t>(side));
      atlas_ = atlas.id;

      int ascent = 0, descent = 0, gap = 0;
      stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
      atlasSize_ = side;
      pixelSize_ = pixelSize;
      name_ = std::move(name);
      ascender_ = ascent;
      descender_ = descent;
      lineGap_ = gap;
      scale_ = ascent != descent ? static_cast<float>(pixelSize) / static_cast<float>(ascent - descent)
                                 : 0.0f;
      baked_ = true;
      result = true;
    }
    if (!result) glyphs_.clear();
  }

  auto& programs = contextPrograms();
  auto it = programs.find(context);
  if (it == programs.end()) {
    auto program = std::make_unique<nkx::glsl::Program>();
    program->addShader(kTextVertex, GL_VERTEX_SHADER);
    program->addShader(kTextFragment, GL_FRAGMENT_SHADER);
    program->Link();  // kept also when it fails: fonts of this context then draw nothing
    it = programs.emplace(context, std::move(program)).first;
  }
  program_ = it->second.get();
  if (vertexArray_ == 0) glGenVertexArrays(1, &vertexArray_);
  return result;
}

void Font::endLine(int align, float maxWidth, std::size_t lastByte) {
  Line line;
  line.baseline = baseline_;
  line.top = baseline_ - static_cast<float>(ascender_) * scale_;
  line.bottom = baseline_ - static_cast<float>(descender_) * scale_;
  line.nextTop = line.top + static_cast<float>(pixelSize_) + lineSpacing_;
  line.firstByte = lineFirstByte_;
  line.lastByte = lastByte;
  if (lineFirst_ < quads_.size()) {
    line.firstQuad = static_cast<int>(lineFirst_);
    line.lastQuad = static_cast<int>(quads_.size()) - 1;
    const Quad& first = quads_[lineFirst_];
    const Quad& last = quads_.back();
    // Up to the right edge of the last quad, so a following print starts
    // after the text rather than on top of its last glyph.
    line.width = last.x + last.width - first.x;
    if (align == 1 && lineFirstWord_ >= 0) {
      const float shift = maxWidth / 2.0f - line.width / 2.0f;
      for (std::size_t q = static_cast<std::size_t>(lineFirstWord_); q < quads_.size(); ++q) {
        quads_[q].x += shift;
      }
    }
  }
  lines_.push_back(line);
  lineFirst_ = quads_.size();
  lineFirstWord_ = -1;
  lineFirstByte_ = lastByte + 1;
}

void Font::measure() {
  box_ = Box{};
  bool any = false;
  for (const Line& line : lines_) {
    float x0 = 0, x1 = 0;
    if (line.firstQuad >= 0) {
      const Quad& first = quads_[static_cast<std::size_t>(line.firstQuad)];
      const Quad& last = quads_[static_cast<std::size_t>(line.lastQuad)];
      x0 = first.x;
      x1 = last.x + last.width;
    }
    if (!any) {
      box_ = Box{x0, line.top, x1, line.bottom};
      any = true;
    } else {
      box_.x0 = std::min(box_.x0, x0);
      box_.y0 = std::min(box_.y0, line.top);
      box_.x1 = std::max(box_.x1, x1);
      box_.y1 = std::max(box_.y1, line.bottom);
    }
  }
}

void Font::layout(std::string_view text, float maxWidth, int align, float letterSpacing,
                  float lineSpacing, float xScale, float yScale) {
  quads_.clear();
  lines_.clear();
  box_ = Box{};
  lineFirst_ = 0;
  lineFirstWord_ = -1;
  lineFirstByte_ = 0;
  baseline_ = 0;
  lineSpacing_ = lineSpacing;
  if (glyphs_.empty()) return;

  const float ascent = static_cast<float>(ascender_) * scale_;
  const float lineStep = static_cast<float>(pixelSize_) * yScale + lineSpacing;
  float penX = 0;
  std::size_t wordQuad = 0;  // first quad of the current word
  std::size_t wordByte = 0;
  bool afterSeparator = true;  // the previous byte was 32 or below
  bool wrapped = false;        // the open line was begun by a wrap

  auto newLine = [&](std::size_t lastByte) {
    endLine(align, maxWidth, lastByte);
    wrapped = false;
    penX = 0;
    baseline_ += lineStep;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char t = static_cast<unsigned char>(text[i]);
    if (t == 9) {
      const float advance = tabWidth_ - std::fmod(penX, tabWidth_);
      quads_.push_back(Quad{t, roundPx(penX), roundPx(baseline_ - ascent), advance,
                            ascent * yScale, -1, i});
      penX += advance;
      afterSeparator = true;
      continue;
    }
    if (t == 10 || t == 13) {
      quads_.push_back(Quad{t, roundPx(penX), roundPx(baseline_ - ascent), 0, ascent * yScale, -1, i});
      newLine(i);
      afterSeparator = true;
      continue;
    }
    if (t < kFirstChar) {  // other control bytes: nothing, the pen stays
      afterSeparator = true;
      continue;
    }

    const int index = t - kFirstChar;
    const Glyph& g = glyphs_[static_cast<std::size_t>(index)];
    if (t == 32) {
      quads_.push_back(Quad{t, roundPx(penX + g.xoff), roundPx(baseline_ - ascent),
                            xScale * g.advance, g.atlasH * yScale, index, i});
      penX += letterSpacing + g.advance;
      afterSeparator = true;
      continue;
    }

    if (afterSeparator) {
      wordQuad = quads_.size();
      wordByte = i;
    }
    afterSeparator = false;
    if (lineFirstWord_ < 0) lineFirstWord_ = static_cast<int>(wordQuad);

    const Quad q{t, roundPx(xScale * g.xoff + penX), roundPx(yScale * g.yoff + baseline_),
                 g.atlasW * xScale, g.atlasH * yScale, index, i};
    if (maxWidth > penX + q.width) {
      quads_.push_back(q);
      penX += xScale * g.advance + letterSpacing;
      continue;
    }
    if (static_cast<std::size_t>(lineFirstWord_) == wordQuad) {
      // The word alone is wider than the line: break it after this glyph;
      // the rest of it continues the next line as that line's first word.
      quads_.push_back(q);
      newLine(i);
      wrapped = true;
      wordQuad = quads_.size();
      wordByte = i + 1;
    } else {
      // Move the whole word to the next line; the space before it stays.
      quads_.resize(wordQuad);
      newLine(wordByte - 1);
      wrapped = true;
      i = wordByte - 1;  // resumes at the word's first byte
      afterSeparator = true;
    }
  }
  // A wrap right at the end of the text leaves an empty line that the text
  // never asked for; it would only push the block off centre.
  if (!(wrapped && lineFirst_ == quads_.size())) {
    endLine(align, maxWidth, text.empty() ? 0 : text.size() - 1);
  }
  measure();
}

void Font::draw(const float mvp[16], const float color[4], float ox, float oy) {
  if (glyphs_.empty() || program_ == nullptr || program_->program() == 0) return;
  static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  nkx::glsl::Program& p = *program_;
  glUseProgram(p.program());
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, atlas_);
  glUniform1i(p.getUniformLocation("stex"), 0);
  glUniformMatrix4fv(p.getUniformLocation("mvp"), 1, GL_FALSE, mvp);
  glUniform4fv(p.getUniformLocation("tcolor"), 1, color != nullptr ? color : kWhite);
  glUniform2f(p.getUniformLocation("off"), ox, oy);
  glUniform2f(p.getUniformLocation("mask_pos"), -1e10f, -1e10f);
  glUniform2f(p.getUniformLocation("mask_size"), 2e10f, 2e10f);
  const GLint opos = p.getUniformLocation("opos");
  const GLint osize = p.getUniformLocation("osize");
  const GLint tpos = p.getUniformLocation("tpos");
  const GLint tsize = p.getUniformLocation("tsize");
  glBindVertexArray(vertexArray_);
  for (const Quad& q : quads_) {
    if (q.glyph < 0 || q.width <= 0 || q.height <= 0) continue;
    const Glyph& g = glyphs_[static_cast<std::size_t>(q.glyph)];
    glUniform2f(opos, q.x, q.y);
    glUniform2f(osize, q.width, q.height);
    glUniform2f(tpos, g.atlasX, g.atlasY);
    glUniform2f(tsize, g.atlasW, g.atlasH);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glUseProgram(0);
}

void Font::drawText(const float mvp[16], const float color[4], float x, float y, int alignX,
                    int alignY, const std::string& text) {
  layout(text, 1e10f, 0);
  const float ox = alignX == 1 ? x - box_.width() / 2.0f : x;
  const float oy = (alignY == 1 ? y - box_.height() / 2.0f : y) + static_cast<float>(ascender_) * scale_;
  draw(mvp, color, ox, oy);
}

void Font::drawTextBox(const float mvp[16], const float color[4], float x, float y, float width,
                       float height, const std::string& text) {
  layout(text, width, 1);
  const float oy = y + height / 2.0f - box_.height() / 2.0f + static_cast<float>(ascender_) * scale_;
  draw(mvp, color, x, oy);
}

}  // namespace nkx::gl
