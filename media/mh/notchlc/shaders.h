#pragma once

// The GLSL 4.30 compute shaders of the NotchLC GPU decompressor: one common
// shader with the block functions of the format, and three stages, each
// linked with the common shader into a program of its own:
//   CS_ReadBitfieldRowData          64 x 1 x 1, one luma block row each:
//                                   gathers each 4 x 4 luma block's 64 bits
//   CS_DecodeLumaChromaBlocks       8 x 8 x 1, a 16 x 16 chroma block a work
//   CS_DecodeLumaChromaAlphaBlocks  group, 2 x 2 pixels an invocation: luma,
//                                   interpolated chroma (and alpha) to RGBA8
// Image units: 0 the bitfield (RG32UI), 1 the output (RGBA8), 2 the frame
// data (an R32UI buffer image).

namespace corvane::mh::notchLC::shaders {

const char* common();
const char* readBitfieldRowData();
const char* decodeLumaChromaBlocks();
const char* decodeLumaChromaAlphaBlocks();

}  // namespace corvane::mh::notchLC::shaders
