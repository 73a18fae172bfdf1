// Thumbnails: a recording stand-in for the run folder's util/ffmpeg checks
// the tool's arguments, folder and input; one run uses Debian's ffmpeg.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/thumbnail/thumbnail_command.h"
#include "foundation/config.h"
#include "foundation/config/video.h"
#include "foundation/nkx/str.h"
#include "support/engine_sandbox.h"
#include "support/movie_fixtures.h"

namespace corvane {
namespace {

using test::EngineSandbox;
namespace fs = std::filesystem;

// Writes its arguments (NUL-terminated), its folder and what its standard
// input is into the folder it runs in, then makes the picture named before
// "-y" -- unless a file "hang" or "nothing" beside it says otherwise.
constexpr const char* kRecordingTool = R"(#!/bin/sh
here=$(dirname "$0")
[ -e "$here/hang" ] && exec sleep 60
{ printf '%s\0' "$0"; for a in "$@"; do printf '%s\0' "$a"; done; } > "$here/argv.bin"
pwd > "$here/cwd.txt"
readlink /proc/self/fd/0 > "$here/stdin.txt"
[ -e "$here/nothing" ] && exit 1
prev=""
for a in "$@"; do
  if [ "$a" = "-y" ]; then printf 'JPEG' > "$prev"; fi
  prev="$a"
done
exit 0
)";

// Tests Engine::getThumbnail by placing a shell script at run/util/ffmpeg that records its
// argument vector, working folder and standard input, then writes "JPEG" to the argument before
// "-y". readArgv turns that NUL-separated record back into a vector. The fixture gives each test a
// sandbox with the script, a default picture and a video extension list, and thumb() clears the
// record first so spawned() tells whether that call ran the tool. The tests cover the exact
// arguments, reuse of a made picture, status and seeking by extension, awkward file names, four
// kinds of failure, one run with the real ffmpeg, and the path and seek helpers.
std::vector<std::string> readArgv(const fs::path& file) {
  const std::string bytes = EngineSandbox::readFile(file);
  std::vector<std::string> out;
  std::string cur;
  for (char c : bytes) {
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getThumbnail looks for util/ffmpeg under currentFolder, so this points it at the script; the
    // real-tool test leaves that folder empty and gets the system ffmpeg.
    engine_.currentFolder = box_.run;
    util_ = box_.run / "util";
    EngineSandbox::writeFile(util_ / "ffmpeg", kRecordingTool);
    // Without the owner's execute bit the script could not be run as a program.
    fs::permissions(util_ / "ffmpeg", fs::perms::owner_all);
    // This is the picture fallback() names, which every failing case expects back.
    EngineSandbox::writeFile(box_.work / "default_thumbnail.jpg", "default");
    // mp3 is not in this list, which is why the case table expects 422 for song.mp3.
    ASSERT_TRUE(getConfig(&engine_)->getVideo()->setValues({{"extensions", "mov;mp4;jpg;png;jpeg;"}}));
  }

  fs::path media(const std::string& name) {
    const fs::path p = box_.root / "show" / name;
    EngineSandbox::writeFile(p, "bytes");
    return p;
  }
  std::wstring thumb(const fs::path& p, int& status) {
    fs::remove(util_ / "argv.bin");
    return engine_.getThumbnail(nkx::str::fromUtf8(p.string()), status);
  }
  bool spawned() const { return fs::exists(util_ / "argv.bin"); }
  std::wstring fallback() const { return nkx::str::fromUtf8((box_.work / "default_thumbnail.jpg").string()); }

  EngineSandbox box_;
  Engine engine_{"engine", box_.work, box_.documents};
  fs::path util_;
};

TEST_F(ThumbnailTest, MakesThePictureWithTheToolsArguments) {
  const fs::path clip = media("clip.mov");
  int status = 0;
  const std::wstring got = thumb(clip, status);
  // The picture goes into a ".cv" folder beside the source, named "tn_" plus the full source name
  // plus ".jpg".
  const fs::path picture = box_.root / "show" / ".cv" / "tn_clip.mov.jpg";
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, nkx::str::fromUtf8(picture.string()));
  EXPECT_EQ(EngineSandbox::readFile(picture), "JPEG");

  // Element 0 is the script's own $0; "-ss" comes before "-i", and the picture path sits just
  // before "-y", which is the argument the script writes to.
  const std::vector<std::string> expected = {
      (util_ / "ffmpeg").string(), "-ss", "00:00:01.00", "-i", "file:" + clip.string(), "-vframes", "1",
      "-vf", "scale=640:640:force_original_aspect_ratio=decrease", "-q:v", "3", "-update", "1",
      picture.string(), "-y", "-hide_banner", "-loglevel", "error"};
  EXPECT_EQ(readArgv(util_ / "argv.bin"), expected);
  // pwd prints the folder followed by a newline, and readlink of fd 0 shows that standard input is
  // /dev/null.
  EXPECT_EQ(EngineSandbox::readFile(util_ / "cwd.txt"), util_.string() + "\n");
  EXPECT_EQ(EngineSandbox::readFile(util_ / "stdin.txt"), "/dev/null\n");

  // Made once: the next request sends it without running the tool.
  status = 0;
  // The picture already exists, so the result and 200 come back while argv.bin, removed by
  // thumb(), stays absent.
  EXPECT_EQ(thumb(clip, status), got);
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(spawned());
}

TEST_F(ThumbnailTest, StatusAndSeekByKind) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: a file that does not exist
    int status;
    bool spawn;
    bool seek;
  } cases[] = {
      {"an mp3 is no picture source", "song.mp3", 422, false, false},
      {"a missing file", nullptr, 404, false, false},
      {".JPG has nothing to seek to", "still.JPG", 200, true, false},
      {".png has nothing to seek to", "still.png", 200, true, false},
      {".jpeg is seeked", "still.jpeg", 200, true, true},
      {".MP4 is seeked", "clip.MP4", 200, true, true},
  };
  for (const Case& c : cases) {
    // A null file takes gone.mov, which is never written, so the file really is missing.
    const fs::path p = c.file != nullptr ? media(c.file) : box_.root / "show" / "gone.mov";
    int status = 0;
    const std::wstring got = thumb(p, status);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(spawned(), c.spawn) << c.name;
    // Only failing cases must return the default picture; successful ones are checked through the
    // recorded arguments.
    if (c.status != 200) {
      EXPECT_EQ(got, fallback()) << c.name;
    }
    if (!c.spawn) continue;
    const std::vector<std::string> argv = readArgv(util_ / "argv.bin");
    ASSERT_GE(argv.size(), 2u) << c.name;
    // argv[1] is "-ss" exactly when the source is seeked; ".JPG" shows the extension is matched
    // without regard to case.
    EXPECT_EQ(argv[1] == "-ss", c.seek) << c.name;
  }
}

TEST_F(ThumbnailTest, AwkwardNameArrivesAsOneArgument) {
  const fs::path p = media("my clip \"1\" $(x) %d.mov");
  int status = 0;
  const std::wstring got = thumb(p, status);
  EXPECT_EQ(status, 200);
  const std::vector<std::string> argv = readArgv(util_ / "argv.bin");
  // 17 tool arguments plus $0 make 18; index 4 is "file:" plus the input and index 13 is the
  // output picture, so quotes, $(x) and %d reach the tool unsplit.
  ASSERT_EQ(argv.size(), 18u);
  EXPECT_EQ(argv[4], "file:" + p.string());
  EXPECT_EQ(got, nkx::str::fromUtf8(argv[13]));
  EXPECT_TRUE(fs::exists(box_.root / "show" / ".cv" / "tn_my clip \"1\" $(x) %d.mov.jpg"));
}

TEST_F(ThumbnailTest, FailuresGiveTheDefaultPicture) {
  // The tool makes nothing.
  EngineSandbox::writeFile(util_ / "nothing", "");
  int status = 0;
  EXPECT_EQ(thumb(media("a.mov"), status), fallback());
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(spawned());
  fs::remove(util_ / "nothing");

  // The tool hangs: it is stopped and nothing is left behind.
  EngineSandbox::writeFile(util_ / "hang", "");
  engine_.thumbnailTimeoutMs = 200;
  status = 0;
  EXPECT_EQ(thumb(media("b.mov"), status), fallback());
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(fs::exists(box_.root / "show" / ".cv" / "tn_b.mov.jpg"));
  EXPECT_TRUE(box_.logged("Thumbnail tool did not end in time"));
  fs::remove(util_ / "hang");

  // A FIFO never reaches the tool.
  const fs::path fifo = box_.root / "show" / "pipe.mov";
  // A FIFO is not a regular file, and spawned() being false shows it is refused before the tool
  // runs.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  status = 0;
  EXPECT_EQ(thumb(fifo, status), fallback());
  EXPECT_EQ(status, 404);
  EXPECT_FALSE(spawned());

  // ".cv" cannot be made: a file of that name is in the way.
  EngineSandbox::writeFile(box_.root / "blocked" / ".cv", "");
  const fs::path blocked = box_.root / "blocked" / "c.mov";
  EngineSandbox::writeFile(blocked, "x");
  status = 0;
  EXPECT_EQ(thumb(blocked, status), fallback());
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(box_.logged("Invalid path to thumbnail source (" + (box_.root / "blocked" / ".cv/tn_c.mov.jpg").string() + ")"));
}

TEST(ThumbnailRealTool, DebiansFfmpegMakesAJpeg) {
  // Skips when the path test::kFfmpeg does not exist, so the test runs only where that tool is
  // installed.
  if (!fs::exists(test::kFfmpeg)) GTEST_SKIP() << "no ffmpeg";
  EngineSandbox box;
  Engine e("engine", box.work, box.documents);
  e.currentFolder = box.run;  // no util/ffmpeg: Debian's is used
  // makeMovie builds a 1.5 s mpeg4 clip at 320x120 from the lavfi test source.
  const auto movie = test::makeMovie("thumb_source.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x120:rate=10",
                                                          "-t", "1.5", "-c:v", "mpeg4"});
  ASSERT_FALSE(movie.empty()) << test::movieError();
  const fs::path clip = box.root / "show" / "clip.mp4";
  fs::create_directories(clip.parent_path());
  fs::copy_file(movie, clip);

  int status = 0;
  const std::wstring got = e.getThumbnail(nkx::str::fromUtf8(clip.string()), status);
  ASSERT_EQ(status, 200);
  const std::string jpeg = EngineSandbox::readFile(nkx::str::toUtf8(got));
  ASSERT_GE(jpeg.size(), 4u);
  // Every JPEG file begins with the start-of-image marker 0xFF 0xD8.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
}

TEST(ThumbnailCommand, PathAndSeek) {
  EXPECT_EQ(thumbnail::thumbnailPathFor("/show/clip.mov"), fs::path("/show/.cv/tn_clip.mov.jpg"));
  EXPECT_FALSE(thumbnail::seeksFirst("/a/b.Jpg"));
  EXPECT_FALSE(thumbnail::seeksFirst("/a/b.PNG"));
  EXPECT_TRUE(thumbnail::seeksFirst("/a/b.JPEG"));
  // A path without an extension is seeked, as ".jpeg" and video files are.
  EXPECT_TRUE(thumbnail::seeksFirst("/a/b"));
}

}  // namespace
}  // namespace corvane
