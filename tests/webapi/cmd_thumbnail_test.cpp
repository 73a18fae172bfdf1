// GET "cmd?req=thumbnail" with thumbnails made by the real ffmpeg: the
// check form, the JPEG bytes, an audio file, a missing file, and paths the
// path policy refuses.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "api_engine.h"
#include "support/movie_fixtures.h"
#include "support/scratch_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ApiEngine;

// Percent-encodes every byte except ASCII letters, digits, '/', '.', '-' and '_' as '%' plus two
// upper-case hex digits, so a space becomes "%20" and '&' becomes "%26" and cannot split the
// query. Reading each char as unsigned char keeps bytes above 127 valid input for std::isalnum.
std::string encode(const std::string& s)
{
    std::string out;
    for (const unsigned char ch : s)
        out += std::isalnum(ch) || ch == '/' || ch == '.' || ch == '-' || ch == '_' ? std::string(1, static_cast<char>(ch))
                                                                                     : fmt::format("%{:02X}", ch);
    return out;
}

TEST(CmdThumbnail, MadeByFfmpegOnlyForMediaInsideTheRoots)
{
    // Three seconds of the lavfi test pattern at 64x32 and 10 frames a second, stored as MJPEG in
    // a .mov. An empty path means ffmpeg failed, and movieError() gives the reason.
    const fs::path movie = test::makeMovie("thumb-src.mov", {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-t",
                                                             "3", "-c:v", "mjpeg"});
    ASSERT_FALSE(movie.empty()) << test::movieError();
    ApiEngine api;
    ASSERT_TRUE(api.start());
    // A copy inside the Videos root, so the path policy accepts it.
    const fs::path clip = api.e.videosFolder / "clip.mov";
    fs::copy_file(movie, clip);
    const fs::path wav = api.e.musicFolder / "tone.wav";
    // A short sine tone inside the Music root: an allowed path, but audio, which the route answers
    // with 422.
    ASSERT_TRUE(test::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", wav.string()}));
    // The same movie is reachable two ways from outside the roots: directly, and through a
    // directory symlink placed inside Videos.
    test::ScratchDir outside("thumb-outside");
    fs::copy_file(movie, outside / "secret.mov");
    fs::create_directory_symlink(outside.path(), api.e.videosFolder / "out");

    // check: the thumbnail is made and only the status comes back.
    const test::ApiReply checked = api.get("cmd?req=thumbnail&check&path=" + encode(clip.string()));
    EXPECT_EQ(checked.status, 200);
    EXPECT_EQ(checked.body, "");
    // The thumbnail goes into a ".cv" folder beside the source, named "tn_" + file name + ".jpg".
    const fs::path thumb = api.e.videosFolder / ".cv" / "tn_clip.mov.jpg";
    EXPECT_TRUE(fs::is_regular_file(thumb));

    const test::ApiReply image = api.get("cmd?req=thumbnail&path=" + encode(clip.string()));
    EXPECT_EQ(image.status, 200);
    ASSERT_GE(image.body.size(), 2u);
    // 0xFF 0xD8 is the JPEG start-of-image marker, so the body is the image itself.
    EXPECT_EQ(static_cast<unsigned char>(image.body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(image.body[1]), 0xD8);

    struct Case {
        const char* name;
        std::string path;
        int status;
    };
    // Every path the policy refuses answers 404, the same as a file that does not exist, so a
    // refused path cannot be told apart from a missing one.
    const Case cases[] = {
        {"an audio file", wav.string(), 422},
        {"missing", (api.e.videosFolder / "none.mov").string(), 404},
        {"/etc/passwd", "/etc/passwd", 404},
        {"escape with ..", api.e.videosFolder.string() + "/../../../../../../etc/passwd", 404},
        {"through a symlink out of a root", (api.e.videosFolder / "out" / "secret.mov").string(), 404},
        {"outside every root", (outside / "secret.mov").string(), 404},
    };
    for (const Case& c : cases)
        EXPECT_EQ(api.get("cmd?req=thumbnail&check&path=" + encode(c.path)).status, c.status) << c.name;
    // A 422 reply must not leave a thumbnail behind.
    EXPECT_FALSE(fs::exists(api.e.musicFolder / ".cv" / "tn_tone.wav.jpg")) << "no thumbnail for audio";
    // Neither the direct path nor the path through the symlink may create a ".cv" folder outside
    // the roots.
    EXPECT_FALSE(fs::exists(outside / ".cv")) << "nothing written outside the roots";
}

} // namespace
} // namespace corvane
