/*
 * Tests the nkx::fs helpers and win::File on POSIX: reading whole files, writing a 64-bit value,
 * listing a folder, converting wide paths to and from UTF-8, and creating a marker file. FsTest
 * gives every test a fresh temp folder. put writes fixtures into it, bytesOf reads results back
 * raw, and wide turns paths into the wide strings the API takes.
 */
#include "foundation/nkx/fs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/nkx/win/file.h"

namespace {

namespace stdfs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static counter joined to the pid gives each test in the process its own folder. remove_all
    // first clears a leftover from an earlier run with the same pid.
    static std::atomic<int> serial{0};
    dir_ = stdfs::temp_directory_path() /
           ("corvane_fs_test_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    stdfs::remove_all(dir_);
    stdfs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }

  stdfs::path put(const std::string& name, const std::string& bytes) {
    const stdfs::path p = dir_ / name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete when put returns.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string bytesOf(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::wstring wide(const stdfs::path& p) { return nkx::fs::toWide(p); }

  stdfs::path dir_;
};

TEST_F(FsTest, ReadFileCases) {
  put("data.bin", std::string("a\0b\xff", 4));
  put("empty.bin", "");
  stdfs::create_directory(dir_ / "folder");
  // Opening a fifo for reading would block with no writer, so this case also checks that readFile
  // does not open it.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::wstring path;
    std::string bytes;
  };
  const Case cases[] = {
      {"bytes as they are", wide(dir_ / "data.bin"), std::string("a\0b\xff", 4)},
      {"back slashes", wide(dir_) + L"\\data.bin", std::string("a\0b\xff", 4)},
      {"empty file", wide(dir_ / "empty.bin"), ""},
      {"missing file", wide(dir_ / "missing.bin"), ""},
      {"folder", wide(dir_ / "folder"), ""},
      {"fifo is not opened", wide(dir_ / "pipe"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The vector is prefilled so each case shows readFile replacing its contents, also when
    // readFile returns 0.
    std::vector<std::uint8_t> out = {1, 2, 3};
    EXPECT_EQ(nkx::fs::readFile(out, c.path), c.bytes.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
  }
}

TEST_F(FsTest, ReadFileRefusesFilesAboveTheCap) {
  // Sparse: costs no disk space, and must not be read into memory.
  const stdfs::path big = dir_ / "big.bin";
  const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate makes a sparse file one byte over kReadFileMax. readFile must refuse it by size and
  // return an empty vector.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(nkx::fs::kReadFileMax + 1)), 0);
  ::close(fd);
  std::vector<std::uint8_t> out = {1};
  EXPECT_EQ(nkx::fs::readFile(out, wide(big)), 0u);
  EXPECT_TRUE(out.empty());
}

TEST_F(FsTest, WriteUint64WritesEightLittleEndianBytesInPlace) {
  const stdfs::path uid = dir_ / "uid.bin";
  const std::uint64_t one = 1;
  EXPECT_EQ(nkx::fs::writeUint64(&one, wide(uid)), 8u);
  // Returns the byte count and writes little-endian: 0x0102030405060708 is stored as 08 07 06 05
  // 04 03 02 01.
  EXPECT_EQ(bytesOf(uid), std::string("\x01\0\0\0\0\0\0\0", 8));

  const std::uint64_t big = 0x0102030405060708ull;
  EXPECT_EQ(nkx::fs::writeUint64(&big, wide(uid)), 8u);
  EXPECT_EQ(bytesOf(uid), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
  // Nothing left beside it from the replace.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);

  // A missing parent folder or a null value pointer returns 0. The null case leaves the existing
  // file untouched.
  EXPECT_EQ(nkx::fs::writeUint64(&one, wide(dir_ / "missing" / "uid.bin")), 0u);
  EXPECT_EQ(nkx::fs::writeUint64(nullptr, wide(uid)), 0u);
  EXPECT_EQ(bytesOf(uid), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

TEST_F(FsTest, ListFilesSkipsFoldersOnly) {
  put("a.txt", "a");
  put("b.log", "b");
  stdfs::create_directory(dir_ / "sub");
  put("sub/inner.txt", "x");
  stdfs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  stdfs::create_directory_symlink(dir_ / "sub", dir_ / "linked-sub");

  // Not recursive: a dangling symlink counts as a file, and a symlink to a folder is dropped. The
  // result is sorted here because its order is not fixed.
  std::vector<std::wstring> files = nkx::fs::listFiles(wide(dir_));
  std::sort(files.begin(), files.end());
  const std::vector<std::wstring> expected = {wide(dir_ / "a.txt"), wide(dir_ / "b.log"),
                                              wide(dir_ / "dangling")};
  EXPECT_EQ(files, expected);

  EXPECT_TRUE(nkx::fs::listFiles(wide(dir_ / "missing")).empty());
  stdfs::create_directory(dir_ / "empty");
  EXPECT_TRUE(nkx::fs::listFiles(wide(dir_ / "empty")).empty());
}

TEST_F(FsTest, WidePathsRoundTripThroughUtf8) {
  const std::wstring name = L"Vid\u00e9o \u6620\u50cf \U0001F3AC.txt";
  // The name mixes an accented letter, CJK characters and a character beyond the Basic
  // Multilingual Plane. toPath must turn it into the UTF-8 bytes checked below.
  const stdfs::path p = nkx::fs::toPath(wide(dir_) + L"/" + name);
  std::ofstream(p) << "x";
  const std::vector<std::wstring> files = nkx::fs::listFiles(wide(dir_));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], wide(dir_) + L"/" + name);
  EXPECT_EQ(p.filename().string(), "Vid\xc3\xa9o \xe6\x98\xa0\xe5\x83\x8f \xf0\x9f\x8e\xac.txt");
}

TEST_F(FsTest, FileCreatesTruncatesAndCloses) {
  const stdfs::path marker = dir_ / "corvane2_end_ok_2024-01-01";
  put(marker.filename().string(), "old content");
  int fd = -1;
  {
    nkx::win::File file;
    EXPECT_FALSE(file.isOpen());
    // create truncates an existing file, records its path and opens the descriptor close-on-exec.
    ASSERT_TRUE(file.create(wide(marker)));
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(file.path, wide(marker));
    fd = file.handle;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  // Leaving the scope closed the descriptor, so fcntl on it now fails.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by the destructor
  EXPECT_TRUE(stdfs::exists(marker));
  EXPECT_EQ(stdfs::file_size(marker), 0u);

  nkx::win::File failed;
  // A failed create leaves the File closed with an empty path.
  EXPECT_FALSE(failed.create(wide(dir_ / "missing" / "marker")));
  EXPECT_FALSE(failed.isOpen());
  EXPECT_TRUE(failed.path.empty());
}

}  // namespace
