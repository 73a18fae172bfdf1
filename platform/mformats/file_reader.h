#pragma once

// The kit's file reader (MFReader): a local movie or sound file opened with
// libavformat, its first video stream (cover pictures do not count) and its
// best audio stream decoded with libavcodec, and frames handed out by time:
// - a movie gives one frame per video frame, its interval taken from the
//   stream's timestamps, carrying the sound of exactly that interval (sample
//   boundaries rounded from the interval's ends, so frames never drift from
//   the sound and reading in order gives every sample once);
// - a sound file gives frames of 40 ms.
// A time within a second after the last frame decodes on; any other seeks
// to the key frame before it. Calls hold the reader's lock, so one thread at
// a time uses it; the frames it hands out belong to the caller.

#include <memory>
#include <mutex>

#include "platform/mformats/mformats.h"

namespace corvane::platform::mformats {

class FileReader final : public IMFReader {
 public:
  // Length of a frame of a sound file, in 100 ns units.
  static constexpr LONGLONG kAudioFrameTime = 400000;

  FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  HRESULT QueryInterface(const IID& iid, void** out) override;
  com::ULONG AddRef() override { return refs_.addRef(); }
  com::ULONG Release() override;

  HRESULT SourceAVPropsGet(M_AV_PROPS* props) override;
  HRESULT SourceFrameConvertedGetByTime(const M_AV_PROPS* props, double time, int maxWait,
                                        IMFFrame** frame, const wchar_t* hints) override;
  HRESULT SourceFrameConvertedGet(M_AV_PROPS* props, int maxWait, IMFFrame** frame,
                                  const wchar_t* hints) override;

  HRESULT ReaderOpen(const wchar_t* path, const wchar_t* props) override;
  HRESULT ReaderDurationGet(double* seconds) override;
  HRESULT ReaderClose() override;

  // Times the reader sought in the file (a test sees reading in order).
  int seekCount() const;

  struct e_source;  // the opened file

 private:
  ~FileReader() override;

  com::RefCount refs_;
  mutable std::mutex lock_;  // guards source_
  std::unique_ptr<e_source> source_;
};

}  // namespace corvane::platform::mformats
