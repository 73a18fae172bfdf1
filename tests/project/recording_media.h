#pragma once

// A stand-in media for the project tests: an object of the media family
// whose operations, called through the project's media table, are written
// down as text ("a1 play 5", "b1 resync 12.5", ...).

#include <fmt/format.h>

#include <string>
#include <vector>

#include "foundation/obj.h"
#include "project/media_ops.h"

namespace corvane::test {

class RecordingMedia : public Obj {
 public:
  CORVANE_OBJ_TYPE("class test::RecordingMedia", "class corvane::Media")
  RecordingMedia(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}
  int cueState = 0;
};

// Installs the recording table while it lives.
class MediaRecorder {
 public:
  MediaRecorder() {
    project::e_media_ops ops;
    ops.play = [](Obj& m, double t) { add(fmt::format("{} play {}", m.name(), t)); };
    ops.resync = [](Obj& m, double t) { add(fmt::format("{} resync {}", m.name(), t)); };
    ops.stopPlayback = [](Obj& m, bool now) {
      add(fmt::format("{} stopPlayback {}", m.name(), now));
    };
    ops.pauseNow = [](Obj& m) { add(fmt::format("{} pauseNow", m.name())); };
    ops.update = [](Obj& m, double t) { add(fmt::format("{} update {}", m.name(), t)); };
    ops.cueState = [](const Obj& m) { return static_cast<const RecordingMedia&>(m).cueState; };
    calls().clear();
    project::setMediaOps(ops);
  }
  ~MediaRecorder() { project::setMediaOps({}); }
  MediaRecorder(const MediaRecorder&) = delete;
  MediaRecorder& operator=(const MediaRecorder&) = delete;

  static std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
  }
  // The calls written down since the last take, without the per-frame
  // updates unless asked for.
  static std::vector<std::string> take(bool withUpdates = false) {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (withUpdates || c.find(" update ") == std::string::npos) out.push_back(c);
    calls().clear();
    return out;
  }

 private:
  static void add(std::string text) { calls().push_back(std::move(text)); }
};

}  // namespace corvane::test
