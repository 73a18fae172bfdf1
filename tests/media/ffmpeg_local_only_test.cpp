// The FFmpeg file opener reads local regular files only: a protocol-like
// name is a file name, a FIFO is refused at once, and a playlist that names
// a network address does not make the demuxer connect.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "media/mm/ffmpeg/file.h"
#include "support/movie_fixtures.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ff = nkx::mm::ffmpeg;

TEST(FfmpegLocalOnly, ProtocolLikeNamesAreFiles) {
  const fs::path movie = corvane::test::makeMovie(
      "local-only.mov", {"-f", "lavfi", "-i", "testsrc=size=32x16:rate=10", "-t", "0.3", "-c:v", "hap"});
  ASSERT_FALSE(movie.empty()) << corvane::test::movieError();
  corvane::test::ScratchDir dir("ffmpeg_local");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  for (const char* name : {"concat:clip.mov", "http:clip.mov", "a%d.mov"}) {
    fs::copy_file(movie, dir / name);
    ff::File file;
    EXPECT_TRUE(file.open(fs::path(name), false)) << name;  // relative, as a user may give it
    EXPECT_NE(file.getVideoStream(), nullptr) << name;
  }
  fs::current_path(before);
}

TEST(FfmpegLocalOnly, FifoIsRefusedWithoutWaiting) {
  corvane::test::ScratchDir dir("ffmpeg_fifo");
  const fs::path fifo = dir / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ff::File file;
  EXPECT_FALSE(file.open(fifo, false));
}

TEST(FfmpegLocalOnly, PlaylistCannotReachTheNetwork) {
  // A loopback listener the playlist points at; nothing may connect to it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  corvane::test::ScratchDir dir("ffmpeg_playlist");
  const fs::path list = dir / "list.m3u8";
  corvane::test::writeFileBytes(list, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:" +
                                          std::to_string(port) + "/seg.ts\n#EXT-X-ENDLIST\n");
  ff::File file;
  file.open(list, false);  // whatever it answers, it stays local

  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  const int peer = ::accept(listener, nullptr, nullptr);
  EXPECT_LT(peer, 0) << "the demuxer connected to the playlist's address";
  if (peer >= 0) ::close(peer);
  ::close(listener);
}

}  // namespace
