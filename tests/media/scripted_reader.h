/*
 * Serves a scripted run of frames through the media reader interface and records each time a
 * caller asks for. The constructor copies the Script once into a shared, read-only snapshot, and
 * every Frame it hands out holds that same snapshot, so a frame's picture and sound pointers stay
 * valid after the reader is released. SourceFrameConvertedGetByTime either looks a frame up by
 * time or, for a negative time, continues after the last one served; both paths move next_ under
 * the mutex. Install puts a factory for the reader class id in place, keeps only the latest reader
 * it made, and puts the earlier factory back when it is destroyed.
 */
#pragma once

// A media kit file reader of the test's own, put in place of the kit's
// MFReader class while it lives: its frames are scripted (intervals,
// pictures, sound), and it records every time it is asked for, so a test
// sees which requests the general file handler makes.
//
//   ScriptedReader::Script script;
//   script.frames = ScriptedReader::evenFrames(0.04, 250);
//   ScriptedReader::Install install(script);   // CoCreateInstance now makes these
//   ... load a medialooks media, call decode ...
//   install.reader()->asked  ==  {0, -1, -1, ...}

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com.h"
#include "platform/mformats/mformats.h"

namespace corvane::test {

namespace com = platform::com;
namespace mf = platform::mformats;

class ScriptedReader final : public mf::IMFReader {
 public:
  // A frame's interval in seconds; Frame turns both ends into units of 100 ns, so t0 = 0.04
  // becomes 400000.
  struct e_frame {
    double t0 = 0, t1 = 0;
  };
  struct Script {
    std::vector<e_frame> frames;
    mf::M_AV_PROPS props;
    double duration = 10.0;
    // Picture of every frame: rowBytes x rows bytes, byte i = pattern(i).
    int rowBytes = 0;
    int rows = 0;
    std::vector<std::uint8_t> picture;
    // Sound of every frame.
    std::vector<std::uint8_t> sound;
  };

  // Back-to-back intervals with no gaps: evenFrames(0.04, 3) gives [0, 0.04], [0.04, 0.08] and
  // [0.08, 0.12]. A count of zero or less gives an empty list.
  static std::vector<e_frame> evenFrames(double length, int count, double first = 0.0) {
    std::vector<e_frame> out;
    for (int i = 0; i < count; ++i) out.push_back({first + i * length, first + (i + 1) * length});
    return out;
  }

  // The script is copied here, so changing the caller's Script later has no effect on this reader
  // or on its frames.
  explicit ScriptedReader(const Script& script) : script_(std::make_shared<const Script>(script)) {}

  // Times asked for, in order (-1 for "the next one").
  std::vector<double> asked() const {
    std::lock_guard guard(lock_);
    return asked_;
  }
  // Empties only the record; next_ is kept, so a later "next" request still continues from the
  // last frame served.
  void clearAsked() {
    std::lock_guard guard(lock_);
    asked_.clear();
  }

  // The same object is returned for all three ids, and a reference is added for the caller before
  // it gets the pointer.
  com::HRESULT QueryInterface(const com::IID& iid, void** out) override {
    if (iid == com::IID_IUnknown || iid == mf::IID_IMFReader || iid == mf::IID_IMFSource) {
      AddRef();
      *out = static_cast<mf::IMFReader*>(this);
      return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override { return refs_.addRef(); }
  // The destructor is private, so an object is freed only here, when the count reaches zero.
  com::ULONG Release() override {
    const com::ULONG left = refs_.release();
    if (left == 0) delete this;
    return left;
  }

  com::HRESULT SourceAVPropsGet(mf::M_AV_PROPS* props) override {
    *props = script_->props;
    return com::S_OK;
  }
  // A time of 0 or more picks the first frame whose end lies past it. With 0.04 s frames, a time
  // of 0.04 picks frame 1, because frame 0's end is not greater than 0.04. A negative time picks
  // next_. Each time is recorded, even when no frame is found.
  com::HRESULT SourceFrameConvertedGetByTime(const mf::M_AV_PROPS*, double time, int,
                                             mf::IMFFrame** frame, const wchar_t*) override {
    std::lock_guard guard(lock_);
    asked_.push_back(time);
    *frame = nullptr;
    std::size_t index = next_;
    if (time >= 0.0) {
      index = script_->frames.size();
      for (std::size_t i = 0; i < script_->frames.size(); ++i) {
        if (script_->frames[i].t1 > time) {
          index = i;
          break;
        }
      }
    }
    // Past the last frame, S_FALSE is returned with a null frame, and next_ stays where it was.
    if (index >= script_->frames.size()) return com::S_FALSE;
    // Lets a later negative-time request continue with the frame after this one.
    next_ = index + 1;
    *frame = new Frame(script_, script_->frames[index]);
    return com::S_OK;
  }
  // Always takes the "next frame" path, so each call shows up in asked() as -1.
  com::HRESULT SourceFrameConvertedGet(mf::M_AV_PROPS* props, int wait, mf::IMFFrame** frame,
                                       const wchar_t* hints) override {
    return SourceFrameConvertedGetByTime(props, -1.0, wait, frame, hints);
  }
  // Opening and closing do nothing; the duration comes from the script.
  com::HRESULT ReaderOpen(const wchar_t*, const wchar_t*) override { return com::S_OK; }
  com::HRESULT ReaderDurationGet(double* seconds) override {
    *seconds = script_->duration;
    return com::S_OK;
  }
  com::HRESULT ReaderClose() override { return com::S_OK; }

  // Serves the reader class with ScriptedReader objects of script while it
  // lives; the last one made is reader().
  class Install {
   public:
    // current() is set before the factory is registered, so make finds this Install from its first
    // call on.
    explicit Install(const Script& script) {
      current() = this;
      script_ = script;
      previous_ = com::registerClass(mf::CLSID_MFReader, &Install::make);
    }
    // The earlier factory goes back first; after the release, a pointer taken from reader() may no
    // longer be valid.
    ~Install() {
      com::registerClass(mf::CLSID_MFReader, previous_);
      current() = nullptr;
      if (last_ != nullptr) last_->Release();
    }
    ScriptedReader* reader() const { return last_; }

   private:
    static Install*& current() {
      static Install* installed = nullptr;
      return installed;
    }
    // QueryInterface adds the caller's reference, so the new reader holds two: the caller's and
    // the creation reference kept in last_.
    static com::HRESULT make(const com::IID& iid, void** out) {
      Install* self = current();
      auto* reader = new ScriptedReader(self->script_);
      const com::HRESULT hr = reader->QueryInterface(iid, out);
      // Dropping the earlier reader's creation reference keeps only the latest reader owned by the
      // Install.
      if (self->last_ != nullptr) self->last_->Release();
      self->last_ = reader;  // keeps the creation reference
      return hr;
    }
    Script script_;
    com::ClassFactory previous_ = nullptr;
    ScriptedReader* last_ = nullptr;
  };

 private:
  class Frame final : public mf::IMFFrame {
   public:
    Frame(std::shared_ptr<const Script> s, e_frame f) : script_(std::move(s)) {
      // Seconds are converted to 100 ns units and rounded to the nearest unit, so 0.08 becomes
      // 800000.
      time_.rtStartTime = std::llround(f.t0 * 1e7);
      time_.rtEndTime = std::llround(f.t1 * 1e7);
    }
    com::HRESULT QueryInterface(const com::IID&, void** out) override {
      *out = nullptr;
      return com::E_NOINTERFACE;
    }
    com::ULONG AddRef() override { return refs_.addRef(); }
    com::ULONG Release() override {
      const com::ULONG left = refs_.release();
      if (left == 0) delete this;
      return left;
    }
    com::HRESULT MFTimeGet(mf::M_TIME* t) override {
      *t = time_;
      return com::S_OK;
    }
    // All frames share one sound buffer; an empty one is reported as 0 bytes with a null pointer.
    com::HRESULT MFAudioGetBytes(int* bytes, const mf::BYTE** data) override {
      *bytes = static_cast<int>(script_->sound.size());
      *data = script_->sound.empty() ? nullptr : script_->sound.data();
      return com::S_OK;
    }
    // The struct is zeroed first, so on failure the caller sees no planes. On success there is one
    // plane that points into the shared script's picture; the const_cast only fits the struct's
    // field type.
    com::HRESULT MFVideoGetBytesEx(mf::MF_VID_PTR* v) override {
      *v = mf::MF_VID_PTR{};
      if (script_->picture.empty()) return com::E_FAIL;
      v->nPlanes = 1;
      v->lpVideoPlanes[0] = const_cast<mf::BYTE*>(script_->picture.data());
      v->cbVideoRowBytes[0] = script_->rowBytes;
      v->szVideoPlanes[0] = script_->rows;
      return com::S_OK;
    }
    com::HRESULT MFAVPropsGet(mf::M_AV_PROPS* p) override {
      *p = script_->props;
      return com::S_OK;
    }

   private:
    ~Frame() override = default;
    std::shared_ptr<const Script> script_;
    mf::M_TIME time_;
    com::RefCount refs_;
  };

  ~ScriptedReader() override = default;

  std::shared_ptr<const Script> script_;
  com::RefCount refs_;
  mutable std::mutex lock_;  // guards asked_ and next_
  std::vector<double> asked_;
  std::size_t next_ = 0;
};

}  // namespace corvane::test
