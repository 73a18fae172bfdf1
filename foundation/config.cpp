/*
 * Config builds its five children in a fixed order in the constructor. load and save walk them
 * through entry(), indexes 0 to 4 in that same order. Both first make sure dir/config exists and
 * record dir as the folder under folderLock_, so a later save of one object knows where to write.
 * load writes defaults for missing files before reading any file, and moves a broken file aside
 * before writing defaults in its place.
 */
#include "foundation/config.h"

#include <system_error>

#include "foundation/config/audio.h"
#include "foundation/config/comm.h"
#include "foundation/config/startup.h"
#include "foundation/config/system.h"
#include "foundation/config/video.h"
#include "foundation/nkx/atomic_file.h"

namespace corvane {

Config::Config(Obj* parent, std::string name) : Obj(parent, std::move(name)) {
  addChild<config::Video>("video");
  addChild<config::Audio>("audio");
  addChild<config::Startup>("startup");
  addChild<config::Comm>("comm");
  addChild<config::System>("system");
}

std::filesystem::path Config::folder() const {
  std::lock_guard<std::mutex> g(folderLock_);
  return folder_;
}

bool Config::makeFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir / "config", ec);
  // On failure folder_ is left as it was, and whatever the logging call returns is passed on.
  if (ec) return error("Cannot create the folder {} ({})", (dir / "config").string(), ec.message());
  std::lock_guard<std::mutex> g(folderLock_);
  folder_ = dir;
  return true;
}

ConfigObj* Config::entry(int index) const {
  switch (index) {
    case 0: return getVideo();
    case 1: return getAudio();
    case 2: return getStartup();
    case 3: return getComm();
    case 4: return getSystem();
    default: return nullptr;
  }
}

bool Config::load(const std::filesystem::path& dir) {
  if (!makeFolder(dir)) return false;
  for (int i = 0; i < 5; ++i) {
    ConfigObj* o = entry(i);
    // A child that its getter cannot find as its exact class gives null and is skipped, both here
    // and in save.
    if (o == nullptr) continue;
    const std::filesystem::path file = o->filePath(dir);
    std::error_code ec;
    // When exists() itself fails, ec is set and no defaults are written over a file that may be
    // there; readFile then deals with that file.
    if (!std::filesystem::exists(file, ec) && !ec) o->saveFile(file);
    const nkx::jpath::LoadResult r = o->readFile(file);
    if (r == nkx::jpath::LoadResult::invalid || r == nkx::jpath::LoadResult::unreadable) {
      // The user's file stays, beside the defaults that take its place.
      const std::filesystem::path aside = nkx::fs::keepAside(file);
      error("Cannot read {}: the defaults are in force{}", file.string(),
            aside.empty() ? std::string() : ", the file is kept as " + aside.string());
      // Defaults are written back only when the bad file was actually moved aside. If keepAside
      // gave an empty path, the user's file is left untouched on disk.
      if (!aside.empty()) o->saveFile(file);
    }
  }
  return true;
}

bool Config::save(const std::filesystem::path& dir) {
  if (!makeFolder(dir)) return false;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    ConfigObj* o = entry(i);
    // A failed write marks the result false but does not stop the loop, so the later files are
    // still written.
    if (o != nullptr && !o->saveFile(o->filePath(dir))) ok = false;
  }
  return ok;
}

config::Video* Config::getVideo() const { return findByPath<config::Video>("video"); }
config::Audio* Config::getAudio() const { return findByPath<config::Audio>("audio"); }
config::Startup* Config::getStartup() const { return findByPath<config::Startup>("startup"); }
config::Comm* Config::getComm() const { return findByPath<config::Comm>("comm"); }
config::System* Config::getSystem() const { return findByPath<config::System>("system"); }

Config* getConfig(const Obj* root) {
  if (root == nullptr) return nullptr;
  // Only a direct child named "config" counts; a Config deeper in the tree is not found.
  Obj* c = root->findChild("config");
  return c != nullptr && c->isType<Config>() ? static_cast<Config*>(c) : nullptr;
}

}  // namespace corvane
