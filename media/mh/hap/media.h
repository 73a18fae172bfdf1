#pragma once

// corvane::mh::hap::Media: one HAP movie. FFmpeg demuxes the file and
// decodes its sound; the HAP decoder turns each video packet into the
// block-compressed texture data the GPU takes as it is, straight into a
// frame of the video ring, with the chunks of a frame run in parallel on
// this media's chunk pool. The GL thread uploads the blocks with
// glCompressedTexImage2D and draws them with the manager's shaders.
//
// Threads: MF_Load on the creating thread; decode, decodeAudioPacket and
// hapCB on the Cycle Worker (the chunk tasks on the pool's workers, all of
// them finished before hapCB returns); gl_update, gl_draw, releaseFrame and
// on_gl_stop on the GL thread; close once the worker has ended. The file, its
// streams and the packet belong to the worker side.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/media.h"
#include "media/mm/ffmpeg/av.h"
#include "media/mm/ffmpeg/file.h"
#include "media/mm/hap/hap_decode.h"
#include "foundation/nkx/syo/win/q_thread_pool.h"

namespace nkx::mm::ffmpeg {
class AudioStream;
class Stream;
class VideoStream;
}  // namespace nkx::mm::ffmpeg

namespace corvane::mh::hap {

class MediaManager;

class Media : public corvane::Media, public nkx::mm::hap::ChunkOwner {
 public:
  CORVANE_OBJ_TYPE("class corvane::mh::hap::Media", "class corvane::Media")

  // Most workers a chunk pool gets, whatever the frames and the machine.
  static constexpr std::size_t kMaxChunkWorkers = 16;

  // Work of one frame spread over the chunk pool (its chunks, or the parts
  // of a large read), shared by the decode worker and the pool's tasks:
  // each takes indices one at a time until none is left, and the decode
  // worker waits only until every index has run, never for a task that has
  // not woken yet. Such a task finds no index left and only lets go of the
  // batch, which is why the tasks share it.
  struct e_batch {
    e_batch(std::function<void(std::size_t)> work, std::size_t count)
        : work(std::move(work)), count(count), left(count) {}
    // Runs indices until none is left to take.
    void drain();
    // Returns once every index has run.
    void wait();

    std::function<void(std::size_t)> work;  // what it refers to lives until wait() returns
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> left;  // indices not finished yet
  };

  // Waking the pool costs tens of microseconds, and on a busy machine a
  // pool worker may wait long for a core: a frame of small chunks may not
  // win that back. The media times the decode per byte of each way (0 here
  // on the worker, 1 on the pool) and runs a frame the faster way; the pool
  // counts as faster only when it saves at least kPoolGain of the time, as
  // it takes cores the GL thread may want. A way's time is the median of
  // its last kKept frames, so that a frame stalled by the scheduler does
  // not turn the choice. Each way is first tried for kProbeFrames frames,
  // the worker first, as a single-chunk movie runs; then the other way is
  // tried again after kProbeEvery frames, to follow a machine whose load
  // changes. A try replaces what was known of its way (it is the fresher);
  // one that leaves the choice as it was doubles the gap, up to kProbeMost
  // frames, and one that changes it sets the gap back; a try whose first
  // frame takes more than kHopeless times the other way ends there.
  static constexpr std::uint64_t kProbeEvery = 32;
  static constexpr std::uint64_t kProbeMost = 1024;
  static constexpr int kProbeFrames = 2;
  static constexpr int kKept = 8;
  static constexpr double kPoolGain = 0.1;
  static constexpr double kHopeless = 2.0;
  struct e_chunk_pace {
    double kept[2][kKept] = {};
    int keptCount[2] = {0, 0};
    int keptNext[2] = {0, 0};
    std::uint64_t frames = 0;
    std::uint64_t gap = kProbeEvery;
    std::uint64_t nextTry = 0;
    int trying = -1;        // the way under a try, -1 for none
    int tryLeft = 0;        // frames of the try still to run
    int choiceBefore = -1;  // the faster way when the try began, -1 before both were known
    // The way to run the next frame.
    int choose();
    void record(int way, double ns, std::size_t bytes);
    // ns a byte of a way: the median of its kept frames (0 when none).
    double estimate(int way) const;
    bool known(int way) const { return keptCount[way] > 0 && trying != way; }
    // The way that is faster on what is known (both ways known).
    int faster() const;
  };

  // Reads of at least this many bytes (whole video packets) are spread
  // over the chunk pool in parts of at least kReadPart bytes.
  static constexpr std::size_t kLargeRead = 1u << 20;
  static constexpr std::size_t kReadPart = 256u << 10;

  // One task of the chunk pool: a share of its frame's chunks.
  struct e_tp {
    std::shared_ptr<e_batch> batch;
  };

  Media(Obj* parent, std::string name, MediaManager* manager = nullptr);
  ~Media() override;

  bool MF_Load(const std::wstring& path, const json& settings) override;
  bool close() override;
  int decode(e_request& request) override;
  bool gl_update(double time) override;
  bool gl_draw(const float mvp[16], int width, int height, float alpha) override;
  bool on_gl_stop() override;
  bool releaseFrame(nkx::mm::Frame& frame) override;
  bool releaseAudioFrame(nkx::mm::Frame& frame) override;

  // Decodes one audio packet into a free frame of the audio ring; the frame
  // (also one handed back free after a failed decode), or null when there
  // is no audio stream, no channel or no free frame. Worker side.
  nkx::mm::Frame* decodeAudioPacket(const AVPacket* packet, double loopOffset = 0.0);

  // The chunk callback of the HAP decoder: every chunk of the frame has run
  // when it returns.
  void hapCB(nkx::mm::hap::ChunkWork work, nkx::mm::hap::e_chunk* chunks,
             std::size_t count) override;

  MediaManager* manager() const { return manager_; }
  std::uint32_t codecTag() const { return codecTag_; }
  // Workers of the chunk pool (0 until the first frame of several chunks).
  std::size_t chunkPoolWorkers() const { return chunkPool_.workerCount(); }
  // GL thread: the texture to draw, and the block format of its frame.
  unsigned currentTexture() const { return currentTexture_; }
  unsigned currentFormat() const { return currentFormat_; }
  // Playback figures, any thread: video frames the worker decoded, and
  // frames that were not decoded by the time a playing tick wanted them
  // (each frame of the movie counted once, however many ticks it missed).
  std::uint64_t decodedFrames() const { return decodedFrames_.load(std::memory_order_relaxed); }
  std::uint64_t lateFrames() const { return lateFrames_.load(std::memory_order_relaxed); }

 protected:
  // The file reads and seeks of decode, one place each (tests count them).
  virtual int readPacket(AVPacket* packet);
  virtual bool seek(const nkx::mm::ffmpeg::Stream* stream, double seconds);
  // What another codec carried the same way (NotchLC) does differently:
  // fills a taken frame from the video packet (its dataSize 0 when the
  // packet gives nothing; worker side), uploads one ready frame into its
  // texture (GL thread), and writes the length line of MF_Load.
  virtual void decodeFrameData(nkx::mm::Frame& frame, const AVPacket& packet,
                               const e_snapshot& snap);
  virtual void upload(nkx::mm::Frame& frame);
  virtual void logLength();

 private:
  int decodeVideo(e_request& request, const e_snapshot& snap, double position, double windowEnd,
                  double loopOffset);
  int decodeAudioOnly(const e_snapshot& snap, double position, double windowEnd,
                      double loopOffset);
  int decodeVideoPacket(const e_snapshot& snap, double t0, double t1, double loopOffset);
  // [t0, t1) of a packet in seconds of its stream.
  static void packetInterval(const nkx::mm::ffmpeg::Stream& stream, const AVPacket& packet,
                             double& t0, double& t1);
  // A playing tick found no frame for its media time (GL thread).
  void countLateFrame(double mediaTime);
  bool makeChunkPool(std::size_t count);
  // Runs every index of the batch on the pool and this thread.
  void runBatch(const std::shared_ptr<e_batch>& batch);
  // The file's large reads: in parts on the pool once it has workers.
  bool readInParts(std::int64_t offset, std::uint8_t* out, std::size_t size);

  MediaManager* manager_ = nullptr;
  std::uint32_t codecTag_ = 0;

  // Worker side (and close once the worker has ended).
  nkx::mm::ffmpeg::File file_;
  nkx::mm::ffmpeg::VideoStream* video_ = nullptr;
  nkx::mm::ffmpeg::AudioStream* audio_ = nullptr;
  nkx::mm::ffmpeg::PacketPtr packet_;
  double lastReadEnd_ = 0.0;  // end of the last packet decode used, source seconds
  bool chunkPoolTried_ = false;
  e_chunk_pace chunkPace_;       // decode worker only
  bool ringFull_ = false;        // "No buffers" said for the current run of full rings
  bool deadEnd_ = false;         // the last decode read to the end of the file at
  double deadEndPosition_ = 0.0; // this position without finding its packet

  // GL thread.
  unsigned currentTexture_ = 0;
  unsigned currentFormat_ = 0;
  std::int64_t lastLateFrame_ = -1;  // media frame number of the last late frame

  std::atomic<std::uint64_t> decodedFrames_{0};
  std::atomic<std::uint64_t> lateFrames_{0};

  // Last, so that it goes first: its workers are joined before anything
  // they might touch is gone.
  nkx::syo::win::QThreadPool<e_tp> chunkPool_;
};

}  // namespace corvane::mh::hap
