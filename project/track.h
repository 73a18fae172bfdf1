#pragma once

// corvane::project::Track: holds media items of a timeline, directly in the
// timeline or inside a group. Its values are read by its media at run
// time; its mapping and fade defaults go to a media the web API adds.

#include <string>

#include "project/project_obj.h"

namespace corvane::project {

class Track : public ProjectObj {
 public:
  CORVANE_OBJ_TYPE("class corvane::project::Track", "class corvane::project::Track")
  CORVANE_OBJ_CLASS_TAG("track")

  Track(Obj* parent, std::string name);

  json getLayout() override;
  // "_varname" renames the track "track{}"; every value is stored.
  bool onValueChange(const std::string& path, json& target, const json& value) override;
  bool onCommand(const std::string& text) override;

  // For a media just added to a track: the track's default field, mapping
  // and fade go to the media's values. False for a null media.
  static bool applyDefaults(const Track& track, Obj* media);
};

}  // namespace corvane::project
