#pragma once

// Audio without a sound card: points HOME at a fresh folder whose .asoundrc
// makes ALSA's default PCM the null device, so PortAudio finds one output
// device that takes any rate and up to 128 channels and discards what it is
// given. The null device does not pace: a stream's callbacks come as fast as
// they are answered.
//
// Make it before anything starts PortAudio: ALSA reads its configuration
// when PortAudio is first initialised in the process. With withDevice false
// the folder has no .asoundrc, which leaves a machine without sound cards
// with no device at all.

#include <cstdlib>
#include <string>

#include "scratch_dir.h"

namespace corvane::test {

class AlsaNullHome {
 public:
  explicit AlsaNullHome(bool withDevice = true) : dir_("alsa-home") {
    if (const char* home = std::getenv("HOME")) {
      hadHome_ = true;
      oldHome_ = home;
    }
    if (withDevice) {
      writeFileBytes(dir_ / ".asoundrc",
                     "pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n");
    }
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~AlsaNullHome() {
    if (hadHome_) {
      ::setenv("HOME", oldHome_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  AlsaNullHome(const AlsaNullHome&) = delete;
  AlsaNullHome& operator=(const AlsaNullHome&) = delete;

 private:
  ScratchDir dir_;
  bool hadHome_ = false;
  std::string oldHome_;
};

}  // namespace corvane::test
