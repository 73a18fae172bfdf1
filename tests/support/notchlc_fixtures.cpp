/*
 * Builds NotchLC test material in memory. encodeNotch packs Y, U, V and optional A planes into one
 * uncompressed frame and records the values a decoder must give back. notchGradient makes a
 * picture that uses luma widths 1 to 4, several chroma patterns and alpha codes 0, 1 and 2.
 * wrapNotch adds the 16-byte wrapper with LZF, LZ4 or no compression, and writeNotchMovie muxes
 * wrapped packets into a QuickTime file through libavformat. The frame is a word table (header,
 * luma row offsets, chroma block offsets, luma control words, alpha control pairs), then chroma
 * and alpha words, then packed luma bits.
 */
#include "support/notchlc_fixtures.h"

#include <lz4.h>
#include <lzf.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>

namespace corvane::test {

namespace {

// Per thread, so a test that writes movies on several threads reads its own failure through
// notchError.
thread_local std::string lastError;

// Packs values least significant bit first, filling each byte from bit 0 up, while bits counts the
// bits written. Example: put(5, 3) then put(1, 1) gives one byte 0b1101 = 13.
struct BitWriter {
  std::vector<std::uint8_t> bytes;
  std::size_t bits = 0;
  void put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i, ++bits) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= std::uint8_t(1u << (bits % 8));
    }
  }
  // Skips the unused rest of the current byte so that the next put starts a fresh one; on an
  // already aligned writer it changes nothing.
  void byteAlign() { bits = bytes.size() * 8; }
};

// Stores w little-endian as word number at (byte offset at * 4), growing out with zero bytes when
// needed, so writing a far word zero-fills every word before it.
void putWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t w) {
  if (out.size() < (at + 1) * 4) out.resize((at + 1) * 4);
  for (int i = 0; i < 4; ++i) out[at * 4 + i] = std::uint8_t(w >> (8 * i));
}

// Reads plane samples with coordinates clamped to the picture, so blocks that hang over the right
// or bottom edge repeat the last column or row.
struct Planes {
  const NotchImage& im;
  int clampX(int x) const { return std::clamp(x, 0, im.width - 1); }
  int clampY(int y) const { return std::clamp(y, 0, im.height - 1); }
  float at(const std::vector<float>& p, int x, int y) const {
    return p[std::size_t(clampY(y)) * std::size_t(im.width) + std::size_t(clampX(x))];
  }
};

// Maps value to the nearest of levels + 1 steps from lo to hi, clamped to [0, levels]; an empty,
// reversed or NaN range gives 0. Example: 0.5 in [0.25, 0.75] with 15 levels gives 0.5 * 15 = 7.5,
// rounded to 8.
int quantise(float value, float lo, float hi, int levels) {
  if (!(hi > lo)) return 0;
  return std::clamp(int(std::lround((value - lo) / (hi - lo) * float(levels))), 0, levels);
}

// One coded chroma block: 4 x 4 control points spacing pixels apart from
// (x0, y0).
void encodeChroma(const Planes& p, int x0, int y0, int spacing, std::vector<std::uint32_t>& words,
                  NotchFrame& frame) {
  // Sixteen control points in row order, point (i, j) lying spacing * i and spacing * j from the
  // origin; points off the picture take edge samples.
  float u[16], v[16];
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      u[j * 4 + i] = p.at(p.im.u, x0 + i * spacing, y0 + j * spacing);
      v[j * 4 + i] = p.at(p.im.v, x0 + i * spacing, y0 + j * spacing);
    }
  // An 8-bit range around the block, taking the floor of the minimum and the ceiling of the
  // maximum, so every sample lies between the decoded ends.
  auto range = [](const float* c, int& lo, int& hi) {
    const auto [mn, mx] = std::minmax_element(c, c + 16);
    lo = std::clamp(int(std::floor(*mn * 255.0f)), 0, 255);
    hi = std::clamp(int(std::ceil(*mx * 255.0f)), 0, 255);
  };
  int minU, maxU, minV, maxV;
  range(u, minU, maxU);
  range(v, minV, maxV);
  std::uint32_t weights = 0;
  for (int k = 0; k < 16; ++k) {
    // One weight for both: the one that fits u and v best together.
    int best = 0;
    float bestError = 1e9f;
    for (int w = 0; w < 4; ++w) {
      const float du = (minU + w / 3.0f * (maxU - minU)) / 255.0f - u[k];
      const float dv = (minV + w / 3.0f * (maxV - minV)) / 255.0f - v[k];
      // The strict comparison keeps the lower weight on a tie.
      if (du * du + dv * dv < bestError) {
        bestError = du * du + dv * dv;
        best = w;
      }
    }
    // Two bits per point, with point k at bits 2k and 2k + 1.
    weights |= std::uint32_t(best) << (2 * k);
    const int x = x0 + (k % 4) * spacing;
    const int y = y0 + (k / 4) * spacing;
    // Only points inside the picture are reported, and with the value decoded from the range and
    // weight, not the source value.
    if (x < p.im.width && y < p.im.height) {
      frame.chroma.push_back({x, y, (minU + best / 3.0f * (maxU - minU)) / 255.0f,
                              (minV + best / 3.0f * (maxV - minV)) / 255.0f});
    }
  }
  // The range word holds min U in bits 0 to 7, min V in 8 to 15, max U in 16 to 23 and max V in 24
  // to 31; the weight word follows it.
  words.push_back(std::uint32_t(minU) | std::uint32_t(minV) << 8 | std::uint32_t(maxU) << 16 |
                  std::uint32_t(maxV) << 24);
  words.push_back(weights);
}

}  // namespace

// Layout in 32-bit words: 0 to 9 header; from 10 one luma row offset per block row; one chroma
// offset per 16 x 16 block; 16 words of luma control space per chroma block; two alpha words per
// chroma block when there is alpha; then chroma and alpha data, then luma bytes. Example 37 x 21
// with alpha: nby 6 and c 6, so chroma offsets start at 16, control at 22, alpha control at 118
// and chroma data at 130.
NotchFrame encodeNotch(const NotchImage& im) {
  NotchFrame frame;
  const Planes p{im};
  const std::size_t w = std::size_t(im.width), h = std::size_t(im.height);
  const bool alpha = !im.a.empty();
  frame.luma.assign(w * h, 0.0f);
  // Starts fully opaque, which is what the frame reports when the image has no alpha plane.
  frame.alpha.assign(w * h, 1.0f);

  // Block counts are rounded up, for 4 x 4 luma blocks and 16 x 16 chroma blocks; since nbx is at
  // most 4 * ncx and nby at most 4 * ncy, the 16 * c control words always hold all nbx * nby luma
  // control words.
  const std::uint32_t nbx = (im.width + 3) >> 2, nby = (im.height + 3) >> 2;
  const std::uint32_t ncx = (im.width + 15) >> 4, ncy = (im.height + 15) >> 4;
  const std::uint32_t c = ncx * ncy;
  const std::uint32_t rowOffsets = 10, chromaOffsets = nby + 10, control = nby + c + 10;
  const std::uint32_t alphaControl = nby + 17 * c + 10;
  const std::uint32_t chromaData = alphaControl + (alpha ? 2 * c : 0);

  std::vector<std::uint8_t> out;
  // Sizes out to chromaData + 1 words, so every fixed part exists as zeros before it is filled.
  putWord(out, chromaData, 0);  // every fixed part is there, zero

  // Luma: one control word a block, rows of packed values, each row of
  // blocks from a byte boundary.
  BitWriter luma;
  std::size_t block = 0;
  for (std::uint32_t by = 0; by < nby; ++by) {
    // Each block row starts on a byte boundary, and its byte offset within the luma data goes into
    // that row's offset word.
    luma.byteAlign();
    putWord(out, rowOffsets + by, std::uint32_t(luma.bytes.size()));
    for (std::uint32_t bx = 0; bx < nbx; ++bx, ++block) {
      // Bit widths cycle through lumaBits by block number in row order, so a list whose length
      // does not divide nbx starts each row at a different entry.
      const std::array<int, 4> bits = im.lumaBits[block % im.lumaBits.size()];
      float lo = 1, hi = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const float y = p.at(im.y, int(bx) * 4 + i, int(by) * 4 + j);
          lo = std::min(lo, y);
          hi = std::max(hi, y);
        }
      // 12-bit ends that enclose the block's samples, made the same way as the 8-bit chroma range.
      const int mn = std::clamp(int(std::floor(lo * 4095.0f)), 0, 4095);
      const int mx = std::clamp(int(std::ceil(hi * 4095.0f)), 0, 4095);
      // The control word holds min in bits 0 to 11 and max in 12 to 23, and row r's width minus
      // one sits in the two bits from 24 + 2r.
      std::uint32_t cw = std::uint32_t(mn) | std::uint32_t(mx) << 12;
      for (int r = 0; r < 4; ++r) cw |= std::uint32_t(bits[r] - 1) << (24 + 2 * r);
      putWord(out, control + bx + by * nbx, cw);
      const float fmn = mn / 4095.0f, fmx = mx / 4095.0f;
      for (int j = 0; j < 4; ++j) {
        // levels is the row's largest code: 1 bit gives 1, 4 bits give 15.
        const int levels = (1 << bits[j]) - 1;
        for (int i = 0; i < 4; ++i) {
          const int x = int(bx) * 4 + i, y = int(by) * 4 + j;
          const int q = quantise(p.at(im.y, x, y), fmn, fmx, levels);
          luma.put(std::uint32_t(q), bits[j]);
          // Padding pixels are coded from edge samples but not reported.
          if (x < im.width && y < im.height)
            frame.luma[std::size_t(y) * w + std::size_t(x)] = fmn + float(q) / float(levels) * (fmx - fmn);
        }
      }
    }
  }

  // Chroma: per block its offset, its pattern and its coded blocks.
  std::vector<std::uint32_t> chroma;
  for (std::uint32_t cy = 0; cy < ncy; ++cy)
    for (std::uint32_t cx = 0; cx < ncx; ++cx) {
      const std::uint32_t index = cx + cy * ncx;
      // Only the low four bits count, and patterns cycle by chroma block index.
      const std::uint32_t pattern = im.chromaPatterns[index % im.chromaPatterns.size()] & 15u;
      // The offset is the word index within the chroma data where this block's pattern word comes
      // first.
      putWord(out, chromaOffsets + index, std::uint32_t(chroma.size()));
      chroma.push_back(pattern);
      const int x0 = int(cx) * 16, y0 = int(cy) * 16;
      // Pattern 0 gives one coarse block: three words in all, namely the pattern, the range and
      // the weights.
      if (pattern == 0) {
        encodeChroma(p, x0, y0, 4, chroma, frame);
        continue;
      }
      // Bit 0 of q picks the right half and bit 1 the lower half. Example 0b0101: quarters 0 and 2
      // are coarse (two words each) and quarters 1 and 3 split into four 4 x 4 blocks (eight words
      // each), which makes 21 words with the pattern word.
      for (int q = 0; q < 4; ++q) {
        const int qx = x0 + (q & 1) * 8, qy = y0 + (q >> 1) * 8;
        if ((pattern >> q) & 1u) {
          encodeChroma(p, qx, qy, 2, chroma, frame);
        } else {
          for (int s = 0; s < 4; ++s) encodeChroma(p, qx + (s & 1) * 4, qy + (s >> 1) * 4, 1, chroma, frame);
        }
      }
    }

  // Alpha: per chroma block a mask of sixteen codes and where its coded
  // blocks start; a coded block for every code with its high bit set.
  std::vector<std::uint32_t> alphaData;
  if (alpha) {
    for (std::uint32_t cy = 0; cy < ncy; ++cy)
      for (std::uint32_t cx = 0; cx < ncx; ++cx) {
        const std::uint32_t index = cx + cy * ncx;
        std::uint32_t mask = 0;
        const std::uint32_t start = std::uint32_t(alphaData.size());
        // Sub-block k lies in row order, four to a row, each 4 x 4, and the mask holds its code at
        // bits 2k and 2k + 1.
        for (int k = 0; k < 16; ++k) {
          const int x0 = int(cx) * 16 + (k % 4) * 4, y0 = int(cy) * 16 + (k / 4) * 4;
          float lo = 1, hi = 0;
          for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
              lo = std::min(lo, p.at(im.a, x0 + i, y0 + j));
              hi = std::max(hi, p.at(im.a, x0 + i, y0 + j));
            }
          // Code 0 is all clear, code 1 (or 3 with opaqueCode3) all opaque, and code 2 anything
          // else.
          std::uint32_t code = 2;
          if (hi <= 0.0f) code = 0;
          if (lo >= 1.0f) code = im.opaqueCode3 ? 3 : 1;
          mask |= code << (2 * k);
          // Code 3 gets a coded block of zeros, yet it is reported opaque.
          if (code == 3) {
            alphaData.insert(alphaData.end(), {0u, 0u});
          } else if (code == 2) {
            const int mn = std::clamp(int(std::floor(lo * 255.0f)), 0, 255);
            const int mx = std::clamp(int(std::ceil(hi * 255.0f)), 0, 255);
            // The 64-bit block holds min in bits 0 to 7 and max in 8 to 15, then sixteen 3-bit
            // codes from bit 16, which fill it exactly; the low word is stored first.
            std::uint64_t bits = std::uint64_t(mn) | std::uint64_t(mx) << 8;
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i) {
                const int q = quantise(p.at(im.a, x0 + i, y0 + j), mn / 255.0f, mx / 255.0f, 7);
                bits |= std::uint64_t(q) << (16 + 3 * (j * 4 + i));
                const int x = x0 + i, y = y0 + j;
                if (x < im.width && y < im.height)
                  frame.alpha[std::size_t(y) * w + std::size_t(x)] = (mn + q / 7.0f * (mx - mn)) / 255.0f;
              }
            alphaData.push_back(std::uint32_t(bits));
            alphaData.push_back(std::uint32_t(bits >> 32));
          }
          if (code != 2) {
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i) {
                const int x = x0 + i, y = y0 + j;
                if (x < im.width && y < im.height) frame.alpha[std::size_t(y) * w + std::size_t(x)] = code == 0 ? 0.0f : 1.0f;
              }
          }
        }
        // The mask word, then the index within the alpha data of this block's first coded block.
        putWord(out, alphaControl + 2 * index, mask);
        putWord(out, alphaControl + 2 * index + 1, start);
      }
  }

  // Chroma words follow the fixed parts directly and alpha words come after them; the resize
  // leaves exactly the words written.
  std::size_t at = chromaData;
  for (std::uint32_t word : chroma) putWord(out, at++, word);
  for (std::uint32_t word : alphaData) putWord(out, at++, word);
  out.resize(at * 4);
  // The luma bytes start right after the last word, so their start is a multiple of 4.
  const std::size_t lumaStart = out.size();
  out.insert(out.end(), luma.bytes.begin(), luma.bytes.end());
  out.resize((out.size() + 3) / 4 * 4 + 8);  // whole words, and the two a row pass may read past

  // Header words: width and height; the start words of the chroma offsets, luma control, alpha
  // control and chroma data; the luma byte count; the chroma and alpha word counts; and the total
  // byte size.
  putWord(out, 0, std::uint32_t(im.width));
  putWord(out, 1, std::uint32_t(im.height));
  putWord(out, 2, chromaOffsets);
  putWord(out, 3, control);
  putWord(out, 4, alphaControl);
  putWord(out, 5, chromaData);
  putWord(out, 6, std::uint32_t(out.size() - lumaStart));  // the luma data runs to the end
  putWord(out, 7, std::uint32_t(chroma.size()));
  putWord(out, 8, std::uint32_t(alphaData.size()));
  putWord(out, 9, std::uint32_t(out.size()));
  frame.data = std::move(out);
  return frame;
}

// Luma rises from 0.3 to 0.7 across the width, with a ripple of up to 0.05, and U and V stay
// within 0.07 of 0.5; a width of 1 divides by 1 rather than 0.
NotchImage notchGradient(int width, int height, bool alpha) {
  NotchImage im;
  im.width = width;
  im.height = height;
  const std::size_t n = std::size_t(width) * std::size_t(height);
  im.y.resize(n);
  im.u.resize(n);
  im.v.resize(n);
  if (alpha) im.a.resize(n);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = std::size_t(y) * std::size_t(width) + std::size_t(x);
      im.y[i] = 0.3f + 0.4f * float(x) / float(std::max(width - 1, 1)) +
                0.05f * std::sin(float(x * 3 + y * 5) * 0.7f);
      im.u[i] = 0.5f + 0.07f * std::sin(float(x) * 0.31f + float(y) * 0.17f);
      im.v[i] = 0.5f + 0.07f * std::cos(float(x) * 0.23f - float(y) * 0.29f);
      if (alpha) {
        // Across the 4 x 4 alpha blocks: clear, opaque, and ramps.
        const int kind = ((x / 4) + (y / 4)) % 3;
        // kind is constant inside each 4 x 4 block of the alpha grid, so kinds 0 and 1 code as 0
        // and 1, while ramps take values from 0 to 1 and code as 2.
        im.a[i] = kind == 0 ? 0.0f : kind == 1 ? 1.0f : float((x * 7 + y * 3) % 17) / 16.0f;
      }
    }
  // Four sets of luma widths and five chroma patterns, taken in turn over the blocks.
  im.lumaBits = {{4, 4, 4, 4}, {1, 2, 3, 4}, {2, 2, 2, 2}, {4, 3, 1, 4}};
  im.chromaPatterns = {0, 0b0101, 0b1111, 0b1010, 0b0001};
  return im;
}

// The wrapper is four little-endian words (a fixed tag, the frame size, the payload size and the
// compression value), followed by the payload.
std::vector<std::uint8_t> wrapNotch(const std::vector<std::uint8_t>& frame, std::uint32_t compression) {
  std::vector<std::uint8_t> payload;
  if (compression == 0) {
    // The output room is well beyond the input size, and lzf_compress returns the number of bytes
    // it wrote.
    payload.resize(frame.size() * 2 + 64);
    const unsigned n = lzf_compress(frame.data(), unsigned(frame.size()), payload.data(), unsigned(payload.size()));
    payload.resize(n);
  } else if (compression == 1) {
    payload.resize(std::size_t(LZ4_compressBound(int(frame.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(frame.data()),
                                       reinterpret_cast<char*>(payload.data()), int(frame.size()),
                                       int(payload.size()));
    // A non-positive result becomes an empty payload.
    payload.resize(std::size_t(std::max(n, 0)));
  } else {
    // Compression 2, and any other value, keep the frame as it is, and the value is written
    // unchanged.
    payload = frame;
  }
  std::vector<std::uint8_t> out;
  putWord(out, 0, 0x4E4C4331);
  putWord(out, 1, std::uint32_t(frame.size()));
  putWord(out, 2, std::uint32_t(payload.size()));
  putWord(out, 3, compression);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bool writeNotchMovie(const std::filesystem::path& path, int width, int height,
                     const std::vector<std::vector<std::uint8_t>>& packets, int fps) {
  lastError.clear();
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "mov", path.c_str()) < 0 || out == nullptr) {
    lastError = "no mov muxer";
    return false;
  }
  // Closes the file when the muxer uses one and it was opened, frees the context and returns
  // false, so every early return cleans up.
  auto fail = [&](const std::string& why) {
    lastError = why;
    if (!(out->oformat->flags & AVFMT_NOFILE) && out->pb != nullptr) avio_closep(&out->pb);
    avformat_free_context(out);
    return false;
  };
  AVStream* stream = avformat_new_stream(out, nullptr);
  if (stream == nullptr) return fail("no stream");
  // avformat_write_header may change time_base, so each packet's timestamps are rescaled from
  // 1/fps into the stream's time base after the header is written.
  stream->time_base = AVRational{1, fps};
  stream->avg_frame_rate = AVRational{fps, 1};
  AVCodecParameters* par = stream->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_NOTCHLC;
  par->codec_tag = MKTAG('n', 'c', 'l', 'c');
  par->width = width;
  par->height = height;
  if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return fail("cannot write " + path.string());
  if (avformat_write_header(out, nullptr) < 0) return fail("mov header refused");
  for (std::size_t i = 0; i < packets.size(); ++i) {
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr || av_new_packet(pkt, int(packets[i].size())) < 0) {
      av_packet_free(&pkt);
      return fail("no packet");
    }
    std::copy(packets[i].begin(), packets[i].end(), pkt->data);
    pkt->stream_index = stream->index;
    // pts and dts are the frame index, and every packet is marked as a key frame.
    pkt->pts = pkt->dts = av_rescale_q(std::int64_t(i), AVRational{1, fps}, stream->time_base);
    pkt->duration = av_rescale_q(1, AVRational{1, fps}, stream->time_base);
    pkt->flags |= AV_PKT_FLAG_KEY;
    const int rc = av_interleaved_write_frame(out, pkt);
    av_packet_free(&pkt);
    if (rc < 0) return fail("packet refused");
  }
  if (av_write_trailer(out) < 0) return fail("trailer refused");
  avio_closep(&out->pb);
  avformat_free_context(out);
  return true;
}

std::string notchError() { return lastError; }

// Maps U and V from [0, 1] to [-0.436, 0.436] and [-0.615, 0.615], converts to RGB, then rounds
// half up and clamps to 0..255. Example: y 0.5 with u and v at 0.5 gives 127.5 + 0.5, floored to
// 128 for all three channels.
std::array<std::uint8_t, 3> notchToRgb8(float y, float u, float v) {
  const float du = (u * 2.0f - 1.0f) * 0.436f, dv = (v * 2.0f - 1.0f) * 0.615f;
  const float rgb[3] = {y + 1.14f * dv, y - 0.395f * du - 0.581f * dv, y + 2.033f * du};
  std::array<std::uint8_t, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = std::uint8_t(std::clamp(std::floor(rgb[i] * 255.0f + 0.5f), 0.0f, 255.0f));
  return out;
}

}  // namespace corvane::test
