/*
 * Implements the configuration base: locked getters over the value tree, loading of the stored
 * file, and the "!save" write. setValues writes under lock_ and then calls afterValuesWritten with
 * the lock released. readFile checks the file's shape before fromJson takes the lock. onSetValue
 * checks the path, finds the folder through the parent Config, merges under the lock and then
 * saves.
 */
#include "foundation/config_obj.h"

#include <exception>
#include <vector>

#include "foundation/config.h"
#include "foundation/nkx/str.h"

namespace corvane {

namespace {

// Members of patch replace or add; objects merge member by member; a null
// member leaves the current value alone.
void mergeOver(json& target, const json& patch) {
  // Example: current {"a":1,"b":{"c":2}} with patch {"a":null,"b":{"d":3},"e":[1]} gives
  // {"a":1,"b":{"c":2,"d":3},"e":[1]}. Arrays and scalars replace the current value whole.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it->is_null()) continue;
    if (it->is_object()) {
      json& slot = target[it.key()];
      // A scalar or array in the way gives place to an empty object, so current "b":5 with patch
      // "b":{"d":3} gives "b":{"d":3}.
      if (!slot.is_object()) slot = json::object();
      mergeOver(slot, *it);
    } else {
      target[it.key()] = *it;
    }
  }
}

}  // namespace

std::filesystem::path ConfigObj::filePath(const std::filesystem::path& dir) const {
  return dir / "config" / fileName();
}

std::string ConfigObj::getString(const std::string& path, const std::string& def) const {
  std::lock_guard<std::mutex> g(lock_);
  return nkx::jpath::getString(values_, path, def);
}

std::int64_t ConfigObj::getInt64(const std::string& path, std::int64_t def) const {
  std::lock_guard<std::mutex> g(lock_);
  return nkx::jpath::getInt64(values_, path, def);
}

int ConfigObj::getInt(const std::string& path, int def) const {
  std::lock_guard<std::mutex> g(lock_);
  // The 64-bit value is cast to int as it stands.
  return static_cast<int>(nkx::jpath::getInt64(values_, path, def));
}

double ConfigObj::getDouble(const std::string& path, double def) const {
  std::lock_guard<std::mutex> g(lock_);
  return nkx::jpath::getDouble(values_, path, def);
}

bool ConfigObj::getBool(const std::string& path, bool def) const {
  std::lock_guard<std::mutex> g(lock_);
  return nkx::jpath::getBool(values_, path, def);
}

json ConfigObj::getValue(const std::string& path) const {
  std::lock_guard<std::mutex> g(lock_);
  return nkx::jpath::find(values_, path);
}

json ConfigObj::getValues() const {
  std::lock_guard<std::mutex> g(lock_);
  // Callers get a snapshot taken under the lock.
  return values_;
}

bool ConfigObj::setValues(const json& values) {
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The lock must be released before the hook runs. Comm's hook restarts listeners that read
    // settings through the getters, which take lock_ again, and std::mutex is not recursive. The
    // hook runs even when the write returned false.
    ok = Obj::setValues(values);
  }
  afterValuesWritten();
  return ok;
}

bool ConfigObj::fromJson(const json& saved) {
  std::lock_guard<std::mutex> g(lock_);
  // The name is put back after loading, whatever name the saved form carries.
  const std::string keep = name_;
  Obj::fromJson(saved);
  name_ = keep;
  return true;
}

nkx::jpath::LoadResult ConfigObj::readFile(const std::filesystem::path& path) {
  json doc;
  // All checks come before fromJson, so a rejected file changes nothing. A document with no
  // "values" member is accepted.
  const nkx::jpath::LoadResult r = nkx::jpath::loadFileResult(doc, path);
  if (r != nkx::jpath::LoadResult::ok) return r;
  if (!doc.is_object()) return nkx::jpath::LoadResult::invalid;
  const auto v = doc.find("values");
  if (v != doc.end() && !v->is_object()) return nkx::jpath::LoadResult::invalid;
  fromJson(doc);
  return r;
}

bool ConfigObj::loadFile(const std::filesystem::path& path) {
  return readFile(path) == nkx::jpath::LoadResult::ok;
}

bool ConfigObj::refuse(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // The reason is stored as {"message": text} under the lock, then logged, and error's result is
    // returned.
    message_ = json{{"message", text}};
  }
  return error(std::string_view(text));
}

bool ConfigObj::onSetValue(const std::string& path, const json& value) {
  std::vector<std::string> keys;
  // Only the last element must be "!save", so "!save" and "video.!save" both qualify; the leading
  // elements are not used.
  nkx::str::split(path, keys, '.');
  if (keys.empty() || keys.back() != "!save") return refuse("Unknown value path (" + path + ")");
  if (!value.is_object()) return refuse("Settings to save must be a JSON object");

  // Without a Config parent, or with an empty folder, the call is refused before anything is
  // merged.
  const Config* config = dynamic_cast<const Config*>(parent_);
  const std::filesystem::path dir = config != nullptr ? config->folder() : std::filesystem::path();
  if (dir.empty()) return refuse("No configuration folder to save to");

  try {
    std::lock_guard<std::mutex> g(lock_);
    mergeOver(values_, value);
  } catch (const std::exception& e) {
    // Members merged before the exception stay in the settings.
    return refuse(std::string("Cannot take the settings: ") + e.what());
  }
  const std::filesystem::path file = filePath(dir);
  // saveFile runs after the lock is released. When the write fails, the merged values stay in
  // memory.
  if (!saveFile(file)) return refuse("Cannot write " + file.string());
  return true;
}

}  // namespace corvane
