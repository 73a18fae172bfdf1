#pragma once

// The raw video packets of a movie, in file order, for tests and benchmarks
// that feed a decoder by hand.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "media/mm/ffmpeg/file.h"
#include "media/mm/ffmpeg/video_stream.h"

namespace corvane::test {

// At most `limit` packets are read; empty when the movie has no video.
inline std::vector<std::vector<std::uint8_t>> videoPackets(const std::filesystem::path& path,
                                                            std::size_t limit = 100000) {
  std::vector<std::vector<std::uint8_t>> out;
  nkx::mm::ffmpeg::File file;
  if (!file.open(path, false) || file.getVideoStream() == nullptr) return out;
  const int video = file.getVideoStream()->index();
  nkx::mm::ffmpeg::PacketPtr packet(av_packet_alloc());
  for (std::size_t read = 0; read < limit && file.readPacket(packet.get()) == 0; ++read) {
    if (packet->stream_index == video) out.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet.get());
  }
  return out;
}

}  // namespace corvane::test
