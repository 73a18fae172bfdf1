#pragma once

// corvane::Config: the configuration root, the Engine's (and the service
// object's) child "config". It owns the five configuration objects, in this
// order: "video", "audio", "startup", "comm", "system", each stored as
// "config/config_<name>.json" in the work folder.
//
//   auto* config = engine.addChild<corvane::Config>("config");
//   config->load(workFolder);          // writes missing files with defaults
//   int port = ...config->getComm()->getString("tcp-listen", "*:8100")...
//
// load() remembers the folder; a "!save" write of one object goes there.

#include <filesystem>
#include <mutex>
#include <string>

#include "foundation/obj.h"

namespace corvane {

class ConfigObj;
namespace config {
class Video;
class Audio;
class Startup;
class Comm;
class System;
}  // namespace config

class Config : public Obj {
 public:
  CORVANE_OBJ_TYPE("class corvane::Config", "class corvane::Obj")
  CORVANE_OBJ_CLASS_TAG("config")

  Config(Obj* parent, std::string name);

  // Creates dir/"config", writes every missing file with the object's
  // defaults and reads the five files. A file that cannot be read or parsed
  // is moved aside (".bad") and logged, and the defaults are written in its
  // place. False (nothing read or written) when the folder cannot be made.
  bool load(const std::filesystem::path& dir);
  // Writes the five files under dir/"config". False when the folder cannot
  // be made or a file could not be written (every file is still tried).
  bool save(const std::filesystem::path& dir);

  // The folder of the last load or save; empty before.
  std::filesystem::path folder() const;

  // The child of that name when it is exactly that class; null otherwise.
  config::Video* getVideo() const;
  config::Audio* getAudio() const;
  config::Startup* getStartup() const;
  config::Comm* getComm() const;
  config::System* getSystem() const;

 private:
  bool makeFolder(const std::filesystem::path& dir);
  ConfigObj* entry(int index) const;

  mutable std::mutex folderLock_;  // guards folder_
  std::filesystem::path folder_;
};

// The root's child "config" when it is exactly a Config; null otherwise.
Config* getConfig(const Obj* root);

}  // namespace corvane
