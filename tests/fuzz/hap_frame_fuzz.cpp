// A HAP frame over arbitrary bytes: its section header, the multiple-texture
// container, the decode instructions with their chunk tables, and the
// decode itself into an output of exactly the capacity it is given (so
// ASan sees any write past it), the chunks run here and through an owner
// that runs them last to first. A decode reports success only with every
// byte it claims inside the output.
// fuzz-sources: media/mm/hap/hap_decode.cpp
// fuzz-libs: snappy
// fuzz-options: -max_len=65536
#include "media/mm/hap/hap_decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

namespace hap = nkx::mm::hap;

// Runs the chunks in the reverse order, as a pool may.
class ReverseOwner : public hap::ChunkOwner {
 public:
  void hapCB(hap::ChunkWork work, hap::e_chunk* chunks, std::size_t count) override {
    for (std::size_t i = count; i > 0; --i) work(chunks, i - 1);
    ++calls;
  }
  int calls = 0;
};

void decode(const hap::e_section& s, hap::ChunkOwner* owner, std::size_t capacity) {
  std::vector<std::uint8_t> out(capacity);
  std::size_t used = 12345;
  unsigned format = 0;
  const int r = hap::hapDecodeTexture(s.data, s.length, s.type, owner, out.data(), out.size(), used, format);
  if (r == hap::kNoError && used > capacity) std::abort();
  if (r != hap::kNoError && used != 12345) std::abort();  // written on success only
  if (r < hap::kNoError || r > hap::kInternalError) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The frame is copied to a buffer of its own length, so a read past its
  // end is seen.
  const std::vector<std::uint8_t> frame(data, data + size);
  hap::e_section s;
  const int r = hap::hapGetTextureSection(frame.data(), frame.size(), s);
  if (r != hap::kNoError) return 0;
  if (s.data < frame.data() || s.data + s.length > frame.data() + frame.size()) std::abort();

  // Capacities: none, a small one, and room for what a 64x64 frame needs.
  ReverseOwner owner;
  for (std::size_t capacity : {std::size_t{0}, std::size_t{64}, std::size_t{64 * 64}}) {
    decode(s, nullptr, capacity);
    decode(s, &owner, capacity);
  }
  return 0;
}
