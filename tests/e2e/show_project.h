#pragma once

// A show as an installation team sets one up, for programs that run the
// real player: a project file with one screen on the one display, one field
// over it and a looping timeline "comp1" playing one movie on that field,
// and the start-up configuration that opens it in show mode.
//
//   std::string error;
//   ASSERT_TRUE(test::writeShowProject(work / "show.zpp", movie, 640, 360, error)) << error;
//   ASSERT_TRUE(test::writeShowStartup(work, work / "show.zpp", error)) << error;
//
// The project is made by the project classes themselves (on an Engine of
// its own with that one display) and saved through the project file code;
// only the movie's element (and any further elements given, drawn above
// it) is added by hand, so no media handler has to open the movie here.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/nkx/jpath.h"
#include "project/project_fixture.h"
#include "project/timeline.h"

namespace corvane::test {

inline bool writeShowProject(const std::filesystem::path& file, const std::filesystem::path& movie,
                             int width, int height, std::string& error,
                             const std::vector<json>& above = {}) {
  json doc;
  {
    ProjectFixture fixture({{0, "show", 0, 0, width, height, true}});
    Project& project = *fixture.project;
    if (project.findChild("screen1") == nullptr || project.findChild("field1") == nullptr) {
      error = "the new project has no screen1 and field1";
      return false;
    }
    auto* comp = project.addChild<project::Timeline>("comp1");
    comp->setUid(fixture.engine.newUid());
    nkx::jpath::set(comp->values(), "name", "Show");
    nkx::jpath::set(comp->values(), "loop", true);
    doc = project.toJson();
  }
  json* elements = nullptr;
  for (json& e : doc["elements"])
    if (nkx::jpath::memberString(e, "_varname", "") == "comp1") elements = &e["elements"];
  if (elements == nullptr) {
    error = "comp1 is missing from the saved project";
    return false;
  }
  // A timeline draws its first element last, on top: the elements above the
  // movie come before it.
  for (const json& e : above) elements->push_back(e);
  const std::uint64_t uid = 1000;
  elements->push_back({{"_base-type", "class corvane::Media"},
                       {"_class", "media"},
                       {"_type", "class corvane::mh::hap::Media"},
                       {"_uid", uid},
                       {"_varname", "movie1"},
                       {"elements", json::array()},
                       {"values",
                        {{"name", "Movie"},
                         {"source-file", movie.string()},
                         {"mapping", {{"field", "field1"}}}}}});
  if (!nkx::jpath::saveFile(doc, file)) {
    error = "cannot write " + file.string();
    return false;
  }
  return true;
}

// config/config_startup.json of the work folder: show mode, that project,
// comp1 playing right after start-up.
inline bool writeShowStartup(const std::filesystem::path& work, const std::filesystem::path& project,
                             std::string& error, double playDelay = 0.0) {
  const json doc{{"values",
                  {{"project", project.string()},
                   {"comp", "comp1"},
                   {"show-mode", true},
                   {"play-delay", playDelay}}}};
  std::error_code ec;
  std::filesystem::create_directories(work / "config", ec);
  if (!nkx::jpath::saveFile(doc, work / "config" / "config_startup.json")) {
    error = "cannot write the start-up configuration";
    return false;
  }
  return true;
}

}  // namespace corvane::test
