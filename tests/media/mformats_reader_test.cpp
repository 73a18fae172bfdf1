// The media kit's file reader on files made by Debian's ffmpeg: the format
// it reports, frames fetched by time (each holds its time), the pictures it
// converts, reading in order (contiguous frames whose sound is ffmpeg's own,
// sample for sample) and the files it refuses.
// ctest-libs: corvane_platform

#include "platform/mformats/file_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit_movies.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
namespace com = corvane::platform::com;
namespace mf = corvane::platform::mformats;
using com::ComPtr;

ComPtr<mf::IMFReader> openReader(const fs::path& path, com::HRESULT* result = nullptr) {
  ComPtr<mf::IMFReader> reader;
  EXPECT_EQ(com::CoCreateInstance(mf::CLSID_MFReader, nullptr, com::CLSCTX_ALL,
                                  mf::IID_IMFReader, reader.put()),
            com::S_OK);
  const com::HRESULT hr =
      reader->ReaderOpen(com::fromUtf8(path.string()).c_str(),
                         L"decoder.nvidia=true; decoder.convert_planar=true");
  if (result != nullptr) *result = hr;
  return reader;
}

struct Fetched {
  com::HRESULT hr = com::E_FAIL;
  ComPtr<mf::IMFFrame> frame;
  mf::M_TIME time;
};

Fetched fetch(mf::IMFReader& reader, const mf::M_AV_PROPS& props, double time) {
  Fetched f;
  f.hr = reader.SourceFrameConvertedGetByTime(&props, time, -1, f.frame.putTyped(), L"");
  if (f.frame) f.frame->MFTimeGet(&f.time);
  return f;
}

struct Source {
  const char* name;
  fs::path (*make)();
  std::uint32_t fcc;  // reported
  int width, height;
  double fps;
  int channels, rate;
  double duration;
};

const Source kSources[] = {
    {"mpeg4 4:2:2 with PCM", corvane::test::kitYuv422Movie, mf::eMFCC_HDYC, 160, 90, 25, 2, 48000, 2.0},
    {"RGB codec", corvane::test::kitRgbMovie, mf::eMFCC_RGB32, 64, 36, 10, 0, 0, 1.0},
    {"H.264 4:2:0 with AAC", corvane::test::kitH264Movie, mf::eMFCC_HDYC, 128, 72, 25, 2, 48000, 2.0},
    {"WAV", corvane::test::kitWav, mf::eMFCC_Default, 0, 0, 0, 1, 44100, 1.5},
    {"MP3", corvane::test::kitMp3, mf::eMFCC_Default, 0, 0, 0, 2, 44100, 1.0},
};

TEST(MformatsReader, ReportsTheSourceFormat) {
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    const fs::path file = s.make();
    ASSERT_FALSE(file.empty()) << corvane::test::movieError();
    ComPtr<mf::IMFReader> reader = openReader(file);
    mf::M_AV_PROPS props;
    ASSERT_EQ(reader->SourceAVPropsGet(&props), com::S_OK);
    EXPECT_EQ(mf::fourCCText(props.vidProps.fccType), mf::fourCCText(s.fcc));
    EXPECT_EQ(props.vidProps.nWidth, s.width);
    EXPECT_EQ(props.vidProps.nHeight, s.height);
    EXPECT_NEAR(props.vidProps.dblRate, s.fps, 1e-6);
    EXPECT_EQ(props.audProps.nChannels, s.channels);
    EXPECT_EQ(props.audProps.nSamplesPerSec, s.rate);
    EXPECT_EQ(props.audProps.nBitsPerSample, s.channels > 0 ? 16 : 0);
    double duration = 0;
    ASSERT_EQ(reader->ReaderDurationGet(&duration), com::S_OK);
    EXPECT_NEAR(duration, s.duration, 0.1);
  }
}

TEST(MformatsReader, EveryFrameFetchedByTimeHoldsThatTime) {
  // In order, jumps back and ahead, a time on a frame's start, the start.
  const double times[] = {0.0, 0.013, 0.5, 0.52, 0.04, 1.33, 0.9, 0.1, 0.7, 0.0};
  for (const Source& s : kSources) {
    SCOPED_TRACE(s.name);
    ComPtr<mf::IMFReader> reader = openReader(s.make());
    mf::M_AV_PROPS props;
    ASSERT_EQ(reader->SourceAVPropsGet(&props), com::S_OK);
    if (s.fcc != mf::eMFCC_Default && s.fcc != mf::eMFCC_RGB32) props.vidProps.fccType = mf::eMFCC_HDYC;
    for (double t : times) {
      if (t >= s.duration) continue;
      SCOPED_TRACE(t);
      const Fetched f = fetch(*reader, props, t);
      ASSERT_EQ(f.hr, com::S_OK);
      ASSERT_TRUE(f.frame);
      const auto rt = static_cast<long long>(std::llround(t * 1e7));
      EXPECT_LE(f.time.rtStartTime, rt);
      EXPECT_GT(f.time.rtEndTime, rt);
      mf::MF_VID_PTR video;
      const com::HRESULT hv = f.frame->MFVideoGetBytesEx(&video);
      if (s.width == 0) {
        EXPECT_NE(hv, com::S_OK);
        EXPECT_EQ(f.time.rtEndTime - f.time.rtStartTime, mf::FileReader::kAudioFrameTime);
      } else {
        ASSERT_EQ(hv, com::S_OK);
        const int bytesPerPixel = s.fcc == mf::eMFCC_RGB32 ? 4 : 2;
        EXPECT_EQ(video.cbVideoRowBytes[0], s.width * bytesPerPixel);
        EXPECT_EQ(video.szVideoPlanes[0], s.height);
        EXPECT_NE(video.lpVideoPlanes[0], nullptr);
      }
      int bytes = 0;
      const mf::BYTE* data = nullptr;
      ASSERT_EQ(f.frame->MFAudioGetBytes(&bytes, &data), com::S_OK);
      if (s.channels > 0) {
        const double seconds = double(f.time.rtEndTime - f.time.rtStartTime) / 1e7;
        EXPECT_NEAR(bytes / (2.0 * s.channels), seconds * s.rate, 1.0);
      } else {
        EXPECT_EQ(bytes, 0);
      }
    }
    // Past the end: a sound file has nothing; a movie shows its last picture.
    const Fetched past = fetch(*reader, props, s.duration + 5.0);
    if (s.width == 0) {
      EXPECT_EQ(past.hr, com::S_FALSE);
      EXPECT_FALSE(past.frame);
    } else {
      ASSERT_EQ(past.hr, com::S_OK);
      EXPECT_GT(past.time.rtEndTime, (s.duration - 0.2) * 1e7);
      EXPECT_EQ(fetch(*reader, props, -1).hr, com::S_FALSE);
    }
  }
}

TEST(MformatsReader, ReadingInOrderGivesContiguousFramesAndFfmpegsOwnSound) {
  for (const Source& s : kSources) {
    if (s.channels == 0) continue;
    SCOPED_TRACE(s.name);
    const fs::path file = s.make();
    const std::vector<std::int16_t> expected = corvane::test::ffmpegS16(file);
    ASSERT_FALSE(expected.empty()) << corvane::test::movieError();
    ComPtr<mf::IMFReader> reader = openReader(file);
    mf::M_AV_PROPS props;
    ASSERT_EQ(reader->SourceAVPropsGet(&props), com::S_OK);

    std::vector<std::int16_t> got;
    long long end = 0;
    int frames = 0;
    for (Fetched f = fetch(*reader, props, 0.0); f.hr == com::S_OK && frames < 1000;
         f = fetch(*reader, props, -1.0), ++frames) {
      ASSERT_TRUE(f.frame);
      EXPECT_EQ(f.time.rtStartTime, end) << "frame " << frames;
      end = f.time.rtEndTime;
      int bytes = 0;
      const mf::BYTE* data = nullptr;
      ASSERT_EQ(f.frame->MFAudioGetBytes(&bytes, &data), com::S_OK);
      const std::size_t at = got.size();
      got.resize(at + static_cast<std::size_t>(bytes) / 2);
      if (bytes > 0) std::memcpy(got.data() + at, data, static_cast<std::size_t>(bytes));
    }
    EXPECT_GT(frames, 10);
    // The layer's sound runs to the end of its last frame, silent past what
    // the file holds; up to there it is ffmpeg's, sample for sample.
    const std::size_t common = std::min(got.size(), expected.size());
    const std::size_t frameValues = static_cast<std::size_t>(s.rate * s.channels) / 10;
    EXPECT_GE(common + frameValues, expected.size());
    std::size_t firstDifference = common;
    for (std::size_t i = 0; i < common; ++i) {
      if (got[i] != expected[i]) {
        firstDifference = i;
        break;
      }
    }
    EXPECT_EQ(firstDifference, common) << "of " << common << " values";
    for (std::size_t i = common; i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  }
}

TEST(MformatsReader, PicturesComeInTheFormatAskedFor) {
  const fs::path red = corvane::test::makeMovie(
      "kit-red-422.mov", {"-f", "lavfi", "-i", "color=c=red:size=32x16:rate=10", "-t", "0.5",
                          "-c:v", "mpeg4", "-pix_fmt", "yuv422p", "-q:v", "1"});
  ASSERT_FALSE(red.empty()) << corvane::test::movieError();
  ComPtr<mf::IMFReader> reader = openReader(red);
  mf::M_AV_PROPS props;
  ASSERT_EQ(reader->SourceAVPropsGet(&props), com::S_OK);
  EXPECT_EQ(props.vidProps.fccType, mf::eMFCC_HDYC);

  struct Case {
    const char* name;
    std::uint32_t fcc;
    int bytesPerPixel;
    std::vector<int> firstPixelBytes;  // with a tolerance of 4
  };
  // Red, full range BT.601: Y 76, U 85, V 255; as B G R A: 0 0 255 255.
  const Case cases[] = {
      {"HDYC: U Y V Y", mf::eMFCC_HDYC, 2, {85, 76, 255, 76}},
      {"YUY2: Y U Y V", mf::eMFCC_YUY2, 2, {76, 85, 76, 255}},
      {"RGB32: B G R A", mf::eMFCC_RGB32, 4, {0, 0, 255, 255}},
      {"RGB24: B G R", mf::eMFCC_RGB24, 3, {0, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mf::M_AV_PROPS want = props;
    want.vidProps.fccType = c.fcc;
    const Fetched f = fetch(*reader, want, 0.2);
    ASSERT_EQ(f.hr, com::S_OK);
    mf::MF_VID_PTR video;
    ASSERT_EQ(f.frame->MFVideoGetBytesEx(&video), com::S_OK);
    EXPECT_EQ(video.cbVideoRowBytes[0], 32 * c.bytesPerPixel);
    EXPECT_EQ(video.szVideoPlanes[0], 16);
    mf::M_AV_PROPS own;
    ASSERT_EQ(f.frame->MFAVPropsGet(&own), com::S_OK);
    EXPECT_EQ(own.vidProps.fccType, c.fcc);
    // A pixel in the middle of the last row.
    const mf::BYTE* row = video.lpVideoPlanes[0] + 15 * video.cbVideoRowBytes[0];
    const mf::BYTE* px = row + 16 * c.bytesPerPixel;
    for (std::size_t i = 0; i < c.firstPixelBytes.size(); ++i) {
      EXPECT_NEAR(px[i], c.firstPixelBytes[i], 4) << "byte " << i;
    }
  }
}

TEST(MformatsReader, RefusesWhatIsNoReadableLocalFile) {
  corvane::test::ScratchDir dir("mformats_refuse");
  const fs::path fifo = dir / "pipe.mov";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  corvane::test::writeFileBytes(dir / "notes.mov", "not a movie\n");
  fs::create_directories(dir / "folder.mov");
  struct Case {
    const char* name;
    fs::path path;
    com::HRESULT hr;
  };
  const Case cases[] = {
      {"missing", dir / "gone.mov", static_cast<com::HRESULT>(0x80070002u)},
      {"folder", dir / "folder.mov", static_cast<com::HRESULT>(0x80070002u)},
      {"FIFO, refused without waiting", fifo, static_cast<com::HRESULT>(0x80070002u)},
      {"not a movie", dir / "notes.mov", com::E_FAIL},
      {"a URL", fs::path("http://127.0.0.1:9/x.mp4"), static_cast<com::HRESULT>(0x80070002u)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    com::HRESULT hr = com::S_OK;
    ComPtr<mf::IMFReader> reader = openReader(c.path, &hr);
    EXPECT_EQ(hr, c.hr);
    const com::e_error_info info = com::takeErrorInfo();
    EXPECT_NE(info.text.find("avformat_open_input"), std::string::npos) << info.text;
    EXPECT_LT(info.libavCode, 0);
    mf::M_AV_PROPS props;
    EXPECT_EQ(reader->SourceAVPropsGet(&props), com::E_UNEXPECTED);
  }
}

}  // namespace
