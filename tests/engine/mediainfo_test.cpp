// Media information through libmediainfo, on files the test makes with
// Debian's ffmpeg.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "engine/status/media_info_library.h"
#include "foundation/nkx/str.h"
#include "support/engine_sandbox.h"
#include "support/movie_fixtures.h"

namespace corvane {
namespace {

using test::EngineSandbox;

// The "@type" texts of the report's tracks.
std::string trackTypes(const json& report) {
  // Appends each track's "@type" followed by ';', with "?" for a track that has none. A value that
  // is not an object, or has no "media", gives an empty string. A still gives "General;Image;".
  std::string out;
  if (!report.is_object() || !report.contains("media")) return out;
  for (const json& t : report["media"].value("track", json::array())) out += t.value("@type", "?") + ";";
  return out;
}

class MediaInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the shared library there is nothing to test, so the test is skipped rather than
    // failed.
    if (!status::MediaInfoLibrary::instance().loaded()) GTEST_SKIP() << "libmediainfo.so.0 is not installed";
  }
  // The engine's media-info calls take wide strings, so the UTF-8 path text is converted.
  static std::wstring wide(const std::filesystem::path& p) { return nkx::str::fromUtf8(p.string()); }

  EngineSandbox box_;
  Engine engine_{"engine", box_.work, box_.documents};
};

// The JSON report must list the expected track types, and the text report must name the format. A
// copy whose name has a blank and a non-ASCII letter checks that the name reaches the library
// intact, since the text report repeats it.
TEST_F(MediaInfoTest, ReportsOfAStillAndAMovie) {
  const auto png = test::makeMovie("mediainfo_still.png", {"-f", "lavfi", "-i", "color=red:size=32x16",
                                                           "-frames:v", "1"});
  const auto movie = test::makeMovie("mediainfo_clip.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10",
                                                            "-t", "0.5", "-c:v", "mpeg4"});
  ASSERT_FALSE(png.empty()) << test::movieError();
  ASSERT_FALSE(movie.empty()) << test::movieError();
  // A name with a blank and a letter outside ASCII.
  const auto named = box_.root / "clip é 1.mp4";
  std::filesystem::copy_file(movie, named);

  struct Case {
    const char* name;
    std::filesystem::path file;
    const char* types;
    const char* textHas;
  } cases[] = {
      {"png", png, "General;Image;", "PNG"},
      {"movie", movie, "General;Video;", "MPEG-4"},
      {"blank and accent in the name", named, "General;Video;", "clip é 1"},
  };
  for (const Case& c : cases) {
    const json report = engine_.getMediaInfoJson(wide(c.file));
    ASSERT_TRUE(report.is_object()) << c.name;
    EXPECT_EQ(trackTypes(report), c.types) << c.name;
    const std::string text = engine_.getMediaInfoText(wide(c.file));
    EXPECT_NE(text.find(c.textHas), std::string::npos) << c.name << "\n" << text;
    EXPECT_NE(text.find("General"), std::string::npos) << c.name;
  }
  // Track 1 is the movie's Video track after General, and its Width comes back as the string "64".
  EXPECT_EQ(engine_.getMediaInfoJson(wide(named))["media"]["track"][1]["Width"], "64");
}

// A missing path, a FIFO and a folder each give a null JSON report and empty text, and so does an
// empty path.
TEST_F(MediaInfoTest, NothingForWhatIsNoRegularFile) {
  const auto fifo = box_.root / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& p : {box_.root / "missing.mov", fifo, box_.root}) {
    EXPECT_TRUE(engine_.getMediaInfoJson(wide(p)).is_null()) << p;
    EXPECT_EQ(engine_.getMediaInfoText(wide(p)), "") << p;
  }
  EXPECT_TRUE(engine_.getMediaInfoJson(L"").is_null());
}

// Neither a library that is absent nor libm, which exists but is not libmediainfo, counts as
// loaded. inform on an unloaded library returns an empty wide string.
TEST(MediaInfoLibrary, AMissingOrForeignLibraryIsRefused) {
  const auto file = std::filesystem::temp_directory_path();
  for (const char* name : {"libmediainfo-not-there.so.0", "libm.so.6"}) {
    status::MediaInfoLibrary library(name);
    EXPECT_FALSE(library.loaded()) << name;
    EXPECT_EQ(library.inform(nkx::str::fromUtf8(file.string()), L"JSON"), L"") << name;
  }
}

}  // namespace
}  // namespace corvane
