#pragma once

// Small movies and raw media made by Debian's ffmpeg at test time.
//
//   auto movie = test::makeMovie("hap1.mov",
//       {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10", "-t", "0.3",
//        "-c:v", "hap", "-format", "hap"});
//   ASSERT_FALSE(movie.empty()) << test::movieError();
//
// The arguments are the ffmpeg command line between "-y" and the output
// path, which is appended. Results are kept in a cache folder beside the
// test program, keyed by the name, the arguments and the ffmpeg binary, so a
// test run makes each movie once however many test processes ask for it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::test {

// The ffmpeg that makes fixtures (Debian's).
inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The path of the movie, made when missing; empty on failure (movieError()).
std::filesystem::path makeMovie(const std::string& name, const std::vector<std::string>& args);

// Why the last makeMovie on this thread failed.
std::string movieError();

// Runs ffmpeg with "-nostdin -v error -y" and the given arguments; true when
// it exited with 0.
bool runFfmpeg(const std::vector<std::string>& args);

// The bytes of a file; empty when it cannot be read.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// The folder fixtures are cached in.
std::filesystem::path movieCacheFolder();

}  // namespace corvane::test
