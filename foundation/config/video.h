#pragma once

// corvane::config::Video ("video", config_video.json): media extensions,
// default fades and the still-image duration.

#include <string>

#include "foundation/config_obj.h"

namespace corvane::config {

class Video : public ConfigObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::config::Video", "class corvane::ConfigObj")
  CORVANE_OBJ_CLASS_TAG("config_video")

  Video(Obj* parent, std::string name);

  const char* fileName() const override { return "config_video.json"; }
  json getLayout() override;

  // Copies the default fade ("def.fade.*") into a media's "fade.in_time",
  // "fade.out_time", "fade.cross_time" (floats) and "fade.type". False when
  // media is null or no media.
  bool applyFadeDefaults(Obj* media) const;
};

}  // namespace corvane::config
