/*
 * Supplies the GLSL source of the NotchLC compute decompressor as C strings. Each stage string
 * repeats the shared declarations and the prototypes of the common functions, whose bodies only
 * common() holds, so each stage links with the common shader. The block stages read the luma bit
 * fields that the row stage stores in image unit 0, so the row stage has to run before them. They
 * then write RGBA pixels to unit 1 from the frame words in unit 2.
 */
#include "media/mh/notchlc/shaders.h"

// Every shader declares the same images and uniforms; the stages declare the
// common functions they call.
#define NOTCHLC_DECLARATIONS                                                     \
  "#version 430\n"                                                               \
  "layout(binding = 0, rg32ui) uniform uimage2D RWBitfieldTexture;\n"            \
  "layout(binding = 1, rgba8) writeonly uniform image2D RWResultOutputTexture;\n" \
  "layout(binding = 2, r32ui) readonly uniform uimageBuffer OutputByteStream;\n"  \
  "uniform uint NumBlocksX;\n"                                                   \
  "uniform uint NumBlocksY;\n"                                                   \
  "uniform uint NumChromaBlocksX;\n"                                             \
  "uniform uint NumChromaBlocksY;\n"                                             \
  "uniform uint LumaRowDataOffset;\n"                                            \
  "uniform uint LumaControlDataOffset;\n"                                        \
  "uniform uint ChromaDataOffset;\n"                                             \
  "uniform uint ChromaOffsetDataOffset;\n"                                       \
  "uniform uint AlphaControlWordOffset;\n"                                       \
  "uniform uint OutputArrangement;\n"

// These are declarations only; a stage program resolves them by linking with the common shader.
#define NOTCHLC_COMMON_PROTOTYPES                 \
  "uint Word(uint i);\n"                          \
  "uint GetNumBitsFromControlWord(uint cw);\n"    \
  "void DecodeBlockSquare(bool withAlpha);\n"

namespace corvane::mh::notchLC::shaders {

// A luma control word keeps the block's minimum in bits 0-11 and its maximum in bits 12-23, both
// over 4095. From bit 24 it holds one 2-bit field per row, giving 1 to 4 bits per value, so a
// block takes 16 to 64 bits; fields 0, 1, 2, 3 give 4*(1+2+3+4) = 40. A value v of n bits becomes
// min + v/(2^n-1)*(max-min). A chroma block is two words: the u and v range bytes, then 2-bit
// weights in thirds of that range. Pixels are bilinear between its control points, and StorePixel
// rounds to 8 bits and swaps to BGRA when OutputArrangement is nonzero.
const char* common() {
  return NOTCHLC_DECLARATIONS R"(
// Word i of the frame data (0 outside it).
uint Word(uint i) { return imageLoad(OutputByteStream, int(i)).x; }

vec3 YUVToRGB(float y, float u, float v) {
  u = (u * 2.0 - 1.0) * 0.436;
  v = (v * 2.0 - 1.0) * 0.615;
  return vec3(y + 1.14 * v, y - 0.395 * u - 0.581 * v, y + 2.033 * u);
}

// Bits a value of luma block row r takes (1 to 4).
uint RowBits(uint cw, uint r) { return ((cw >> (24u + 2u * r)) & 3u) + 1u; }

uint GetNumBitsFromControlWord(uint cw) {
  return 4u * (RowBits(cw, 0u) + RowBits(cw, 1u) + RowBits(cw, 2u) + RowBits(cw, 3u));
}

// The 32 bits of a 64-bit field from bit o on (the high ones zero past its end).
uint BitsAt(uvec2 field, uint o) {
  if (o == 0u) return field.x;
  if (o >= 32u) return field.y >> (o - 32u);
  return (field.x >> o) | (field.y << (32u - o));
}

vec4 DecodeLumaRow(uint bits, float mn, float mx, uint n) {
  uint mask = (1u << n) - 1u;
  vec4 v = vec4(float(bits & mask), float((bits >> n) & mask), float((bits >> (2u * n)) & mask),
                float((bits >> (3u * n)) & mask)) / float(mask);
  return mn + v * (mx - mn);
}

void DecodeLumaBlock(uint cw, uvec2 field, out vec4 rows[4]) {
  float mn = float(cw & 0xFFFu) / 4095.0;
  float mx = float((cw >> 12) & 0xFFFu) / 4095.0;
  uint o = 0u;
  for (uint r = 0u; r < 4u; ++r) {
    uint n = RowBits(cw, r);
    rows[r] = DecodeLumaRow(BitsAt(field, o), mn, mx, n);
    o += 4u * n;
  }
}

// range: minimum u, minimum v, maximum u, maximum v.
vec2 DecodeChromaWeight(uint w, vec4 range) {
  return range.xy + (float(w) / 3.0) * (range.zw - range.xy);
}

void DecodeChromaRow(uint weights, vec4 range, out vec2 row[4]) {
  for (uint k = 0u; k < 4u; ++k) row[k] = DecodeChromaWeight((weights >> (2u * k)) & 3u, range);
}

// The 4 x 4 control points of a coded chroma block, row by row.
void DecodeChromaBlock(uint w0, uint w1, out vec2 cp[16]) {
  vec4 range = vec4(float(w0 & 255u), float((w0 >> 8) & 255u), float((w0 >> 16) & 255u),
                    float(w0 >> 24)) / 255.0;
  for (uint r = 0u; r < 4u; ++r) {
    vec2 row[4];
    DecodeChromaRow((w1 >> (8u * r)) & 255u, range, row);
    for (uint k = 0u; k < 4u; ++k) cp[r * 4u + k] = row[k];
  }
}

// The control points extended to 5 x 5: row 4 goes on as rows 2 to 3 did,
// column 4 repeats column 3.
vec2 GetChromaCP(vec2 cp[16], ivec2 p) {
  int x = min(p.x, 3);
  if (p.y < 4) return cp[p.y * 4 + x];
  return cp[12 + x] + (cp[12 + x] - cp[8 + x]);
}

// The chroma of the pixels p, p + (1, 0), p + (0, 1) and p + (1, 1) of the
// area the coded block at word pos covers; control points 2^s pixels apart,
// f the step of one pixel between them.
void ReadInterpolateChroma2(uint pos, ivec2 p, int s, float f, out vec2 c[4]) {
  vec2 cp[16];
  DecodeChromaBlock(Word(pos), Word(pos + 1u), cp);
  ivec2 at = p >> s;
  ivec2 q = p & ((1 << s) - 1);
  vec2 p00 = GetChromaCP(cp, at);
  vec2 p10 = GetChromaCP(cp, at + ivec2(1, 0));
  vec2 p01 = GetChromaCP(cp, at + ivec2(0, 1));
  vec2 p11 = GetChromaCP(cp, at + ivec2(1, 1));
  vec2 a = vec2(q) * f;
  vec2 b = vec2(q + 1) * f;
  c[0] = mix(mix(p00, p10, a.x), mix(p01, p11, a.x), a.y);
  c[1] = mix(mix(p00, p10, b.x), mix(p01, p11, b.x), a.y);
  c[2] = mix(mix(p00, p10, a.x), mix(p01, p11, a.x), b.y);
  c[3] = mix(mix(p00, p10, b.x), mix(p01, p11, b.x), b.y);
}

// Minimum and maximum in bits 0-15 of w0, then sixteen 3-bit weights.
void DecodeAlphaBlock(uint w0, uint w1, out vec4 rows[4]) {
  float mn = float(w0 & 255u) / 255.0;
  float mx = float((w0 >> 8) & 255u) / 255.0;
  uvec2 field = uvec2(w0, w1);
  for (uint r = 0u; r < 4u; ++r) {
    for (uint k = 0u; k < 4u; ++k) {
      uint w = BitsAt(field, 16u + 3u * (r * 4u + k)) & 7u;
      rows[r][k] = mn + (float(w) / 7.0) * (mx - mn);
    }
  }
}

void StorePixel(ivec2 at, float y, vec2 uv, float a) {
  vec4 c = vec4(YUVToRGB(y, uv.x, uv.y), a);
  c = floor(c * 255.0 + 0.5) / 255.0;
  if (OutputArrangement != 0u) c = c.bgra;
  imageStore(RWResultOutputTexture, at, c);
}

// The 2 x 2 pixel square of this invocation.
void DecodeBlockSquare(bool withAlpha) {
  uvec2 square = gl_GlobalInvocationID.xy;
  ivec2 s = ivec2(gl_LocalInvocationID.xy) * 2;
  uint blockIndex = gl_WorkGroupID.x + gl_WorkGroupID.y * NumChromaBlocksX;

  uint pos = Word(ChromaOffsetDataOffset + blockIndex) + ChromaDataOffset;
  uint pattern = Word(pos);
  uint data = pos + 1u;
  ivec2 p = s;
  int shift = 2;
  float step = 0.25;
  if (pattern != 0u) {
    int quarter = (s.x >> 3) + (s.y >> 3) * 2;
    for (int j = 0; j < quarter; ++j) data += ((pattern >> uint(j)) & 1u) != 0u ? 2u : 8u;
    if (((pattern >> uint(quarter)) & 1u) != 0u) {
      p = s & 7;
      shift = 1;
      step = 0.5;
    } else {
      data += 2u * uint(((s.x & 7) >> 2) + ((s.y & 7) >> 2) * 2);
      p = s & 3;
      shift = 0;
      step = 1.0;
    }
  }
  vec2 chroma[4];
  ReadInterpolateChroma2(data, p, shift, step, chroma);

  uvec2 luma = square >> 1;
  uint cw = Word(LumaControlDataOffset + luma.x + luma.y * NumBlocksX);
  uvec2 field = imageLoad(RWBitfieldTexture, ivec2(luma)).xy;
  vec4 rows[4];
  DecodeLumaBlock(cw, field, rows);
  ivec2 sub = s & 3;
  vec4 upper = sub.y == 0 ? rows[0] : rows[2];
  vec4 lower = sub.y == 0 ? rows[1] : rows[3];
  vec2 y0 = sub.x == 0 ? upper.xy : upper.zw;
  vec2 y1 = sub.x == 0 ? lower.xy : lower.zw;

  vec4 alpha = vec4(1.0);  // (0,0), (1,0), (0,1), (1,1)
  if (withAlpha) {
    ivec2 ab = s >> 2;
    uint k = uint(ab.y * 4 + ab.x);
    uint mask = Word(AlphaControlWordOffset + 2u * blockIndex);
    uint code = (mask >> (2u * k)) & 3u;
    if (code == 0u) {
      alpha = vec4(0.0);
    } else if (code == 2u) {
      uint earlier = 0u;
      for (uint j = 0u; j < k; ++j) earlier += (mask >> (2u * j + 1u)) & 1u;
      uint base = Word(AlphaControlWordOffset + 2u * blockIndex + 1u) + ChromaDataOffset +
                  Word(7u) + 2u * earlier;
      vec4 arows[4];
      DecodeAlphaBlock(Word(base), Word(base + 1u), arows);
      vec4 au = sub.y == 0 ? arows[0] : arows[2];
      vec4 al = sub.y == 0 ? arows[1] : arows[3];
      alpha = vec4(sub.x == 0 ? au.xy : au.zw, sub.x == 0 ? al.xy : al.zw);
    }
  }

  ivec2 o = ivec2(square) * 2;
  StorePixel(o, y0.x, chroma[0], alpha.x);
  StorePixel(o + ivec2(1, 0), y0.y, chroma[1], alpha.y);
  StorePixel(o + ivec2(0, 1), y1.x, chroma[2], alpha.z);
  StorePixel(o + ivec2(1, 1), y1.y, chroma[3], alpha.w);
}
)";
}

// One invocation handles one luma block row; rows past NumBlocksY return at once. The row starts
// Word(LumaRowDataOffset + r)*8 bits past ChromaDataOffset plus frame words 7 and 8. Each block's
// 64 bits go to the bitfield image at (x, r), then the position moves on by the size its control
// word gives. For example, bit 40 reads words base+1 to base+3 shifted by 8. The shift != 0 guard
// is needed because shifting by 32 is undefined in GLSL.
const char* readBitfieldRowData() {
  return NOTCHLC_DECLARATIONS NOTCHLC_COMMON_PROTOTYPES R"(
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main() {
  uint r = gl_GlobalInvocationID.x;
  if (r >= NumBlocksY) return;
  uint base = ChromaDataOffset + Word(7u) + Word(8u);
  uint bit = Word(LumaRowDataOffset + r) * 8u;
  for (uint x = 0u; x < NumBlocksX; ++x) {
    uint w = bit / 32u + base;
    uint shift = bit & 31u;
    uint w1 = Word(w + 1u);
    uvec2 field = uvec2(Word(w) >> shift, w1 >> shift);
    if (shift != 0u) {
      field.x |= w1 << (32u - shift);
      field.y |= Word(w + 2u) << (32u - shift);
    }
    imageStore(RWBitfieldTexture, ivec2(int(x), int(r)), uvec4(field, 0u, 0u));
    bit += GetNumBitsFromControlWord(Word(LumaControlDataOffset + x + r * NumBlocksX));
  }
}
)";
}

// One work group covers one 16 x 16 chroma block, and each invocation does 2 x 2 pixels without
// alpha. A zero pattern word means one 2-word block with control points 4 pixels apart. Otherwise
// each 8 x 8 quarter with its bit set is one 2-word block (points 2 apart), and one with its bit
// clear is four 2-word blocks (points 1 apart). For example, pattern 0b101 with local pixel (12,
// 4) is in quarter 1: it skips 2 words for quarter 0, then 2*(1+2) = 6, and reads words pos+9 and
// pos+10.
const char* decodeLumaChromaBlocks() {
  return NOTCHLC_DECLARATIONS NOTCHLC_COMMON_PROTOTYPES R"(
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
void main() { DecodeBlockSquare(false); }
)";
}

// This is the block stage with alpha added. Word AlphaControlWordOffset + 2*blockIndex holds a
// 2-bit code for each 4 x 4 sub-block, row by row. Code 0 makes the sub-block transparent, code 2
// reads a coded alpha block, and other codes leave it opaque. A coded block sits at the next
// word's value plus ChromaDataOffset plus frame word 7, two words further for each earlier code
// with its high bit set. For example, codes 2, 1, 2 put sub-block 2 two words in.
const char* decodeLumaChromaAlphaBlocks() {
  return NOTCHLC_DECLARATIONS NOTCHLC_COMMON_PROTOTYPES R"(
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
void main() { DecodeBlockSquare(true); }
)";
}

}  // namespace corvane::mh::notchLC::shaders
