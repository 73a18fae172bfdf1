#pragma once

// corvane::ConfigObj: family base of the five configuration objects
// (config::Video, Audio, Startup, Comm, System). Each keeps its settings as
// its value tree and is stored as one JSON file "config/<fileName()>" in the
// work folder.
//
// The settings are written by HTTP workers and read by the main loop, the GL
// thread and the network threads, so the value tree sits behind lock_:
// every reader outside the object uses the copy-out getters below (or
// getValues()), never values() directly.
//
// Writing the path "!save" (through setValue) merges the written object over
// the current settings and writes the object's file.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/nkx/jpath.h"
#include "foundation/obj.h"

namespace corvane {

class ConfigObj : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::ConfigObj", "class corvane::ConfigObj")

  ConfigObj(Obj* parent, std::string name) : Obj(parent, std::move(name)) {}

  // "config_video.json" and so on.
  virtual const char* fileName() const = 0;
  // dir/"config"/fileName().
  std::filesystem::path filePath(const std::filesystem::path& dir) const;

  // ---- copy-out getters, each taking the lock (rules of nkx::jpath) ----
  std::string getString(const std::string& path, const std::string& def) const;
  std::int64_t getInt64(const std::string& path, std::int64_t def) const;
  int getInt(const std::string& path, int def) const;
  double getDouble(const std::string& path, double def) const;
  bool getBool(const std::string& path, bool def) const;
  // A copy of the node at the path (null when there is none).
  json getValue(const std::string& path) const;

  json getValues() const override;
  bool setValues(const json& values) override;
  // Loads the persisted form under the lock. The object keeps its name: the
  // typed getters find the five objects by name.
  bool fromJson(const json& saved) override;
  bool loadFile(const std::filesystem::path& path) override;
  // Reads a configuration file. A file that does not parse, is not an
  // object, or whose "values" is not an object is `invalid` and changes
  // nothing.
  nkx::jpath::LoadResult readFile(const std::filesystem::path& path);

  // "!save" as the last element of the path: the value must be an object; it
  // is merged over the current settings (members missing from it keep their
  // values, a null member keeps its value too) and the file is written to
  // the folder the configuration was loaded from. False for any other path,
  // a value that is no object, or a failed write; the reason is then in
  // message().
  bool onSetValue(const std::string& path, const json& value) override;

 protected:
  // Runs after a values write, outside the lock (Comm restarts listeners
  // here: a listener's start reads the settings again).
  virtual void afterValuesWritten() {}

  bool refuse(const std::string& text);

  mutable std::mutex lock_;  // guards values_ (and the subclasses' pending work)
};

}  // namespace corvane
