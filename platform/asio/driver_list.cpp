/*
 * Reads a JSON driver list and answers queries by driver index. The "drivers" array holds one
 * object per driver, with a name under "key" or "description", string values and a "settings"
 * object. findServer maps a class id to a server path, first from the "classes" object and then
 * from the built-in driver classes, and serverExists checks such a path. open must come first;
 * until it succeeds root_ is an empty object, so every query finds nothing.
 */
#include "platform/asio/driver_list.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace corvane::platform::asio {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Byte-wise comparison ignoring case; the unsigned char cast keeps tolower defined for bytes above
// 127.
bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const json* entry(const json& root, std::size_t index) {
  const auto drivers = root.find("drivers");
  // Null for a missing or non-array "drivers" or an index past its end.
  if (drivers == root.end() || !drivers->is_array() || index >= drivers->size()) return nullptr;
  return &(*drivers)[index];
}

}  // namespace

bool DriverList::open(const fs::path& file) {
  // Cleared first, so a failed open leaves no entries from an earlier file.
  root_ = json::object();
  folder_ = file.parent_path();
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  // The size is checked before reading, so an oversized file is never loaded.
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions off, invalid JSON yields a discarded value instead of throwing.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  root_ = std::move(parsed);
  return true;
}

std::size_t DriverList::subkeyCount() const {
  const auto drivers = root_.find("drivers");
  return drivers != root_.end() && drivers->is_array() ? drivers->size() : 0;
}

bool DriverList::enumKey(std::size_t index, std::string& name) const {
  const json* e = entry(root_, index);
  if (e == nullptr || !e->is_object()) return false;
  auto key = e->find("key");
  // "description" is used only when "key" is absent; a "key" that is not a string fails.
  if (key == e->end()) key = e->find("description");
  if (key == e->end() || !key->is_string()) return false;
  const std::string& text = key->get_ref<const std::string&>();
  // The +1 leaves room for a terminator, so the name must be shorter than kMaxKeyName.
  if (text.empty() || text.size() + 1 > kMaxKeyName) return false;
  name = text;
  return true;
}

bool DriverList::queryValue(std::size_t index, const char* value, std::size_t maxBytes,
                            std::string& out) const {
  const json* e = entry(root_, index);
  if (e == nullptr || !e->is_object()) return false;
  const auto v = e->find(value);
  if (v == e->end() || !v->is_string()) return false;
  const std::string& text = v->get_ref<const std::string&>();
  // maxBytes counts the terminator: with 32, up to 31 characters fit.
  if (text.size() + 1 > maxBytes) return false;
  out = text;
  return true;
}

json DriverList::settings(std::size_t index) const {
  const json* e = entry(root_, index);
  if (e == nullptr || !e->is_object()) return json::object();
  const auto s = e->find("settings");
  // Returns a copy, or an empty object when the entry has no settings object.
  return s != e->end() && s->is_object() ? *s : json::object();
}

bool DriverList::findServer(const std::string& clsid, std::string& path) const {
  const auto classes = root_.find("classes");
  if (classes != root_.end() && classes->is_object()) {
    for (const auto& [id, cls] : classes->items()) {
      // Class ids match regardless of case.
      if (!equalNoCase(id, clsid)) continue;
      // The first matching class decides; a malformed one fails without trying the built-in
      // classes.
      if (!cls.is_object()) return false;
      const auto server = cls.find("InprocServer32");
      if (server == cls.end() || !server->is_string()) return false;
      const std::string& text = server->get_ref<const std::string&>();
      if (text.size() + 1 > kMaxServerPath) return false;
      path = text;
      // Backslash separators become forward slashes.
      std::replace(path.begin(), path.end(), '\\', '/');
      return true;
    }
  }
  // Built-in classes answer only when the list names no matching class.
  if (equalNoCase(clsid, kNullDriverClass)) {
    path = kNullDriverServer;
    return true;
  }
  if (equalNoCase(clsid, kSteppedDriverClass)) {
    path = kSteppedDriverServer;
    return true;
  }
  return false;
}

bool serverExists(const std::string& path) {
  // Built-in server names count as present without touching the file system.
  if (path == kNullDriverServer || path == kSteppedDriverServer) return true;
  std::error_code ec;
  // The error_code form turns file-system errors into false.
  return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

}  // namespace corvane::platform::asio
