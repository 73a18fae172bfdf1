// Untrusted JSON text and value paths through the value tree and the object
// loader: parsing, lookups, getters, setters, flatten, the checked values
// write, loading a saved object and serialising it again. Only the setters'
// documented type error may leave them.
// fuzz-sources: foundation/nkx/str.cpp foundation/nkx/utf.cpp foundation/nkx/time.cpp
// fuzz-sources: foundation/nkx/jpath.cpp foundation/nkx/atomic_file.cpp foundation/nkx/log.cpp
// fuzz-sources: foundation/obj.cpp foundation/log_capture.cpp
// fuzz-options: -max_len=8192
#include "foundation/nkx/jpath.h"
#include "foundation/obj.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Loads every saved child as another plain object, so "elements" recurse.
class Node : public corvane::Obj {
 public:
  using Obj::Obj;
  Obj* createChild(const corvane::json&) override { return addChild<Node>(""); }
};

void usePath(corvane::json& tree, const std::string& path) {
  using nkx::jpath::json;
  volatile std::size_t sink = 0;
  sink = sink + nkx::jpath::find(tree, path).size();
  sink = sink + nkx::jpath::resolve(tree, path).size();
  sink = sink + nkx::jpath::getString(tree, path, "").size();
  sink = sink + static_cast<std::size_t>(nkx::jpath::getInt64(tree, path, 0));
  sink = sink + static_cast<std::size_t>(nkx::jpath::getInt(tree, path));
  sink = sink + (nkx::jpath::getDouble(tree, path, 0.0) > 0 ? 1 : 0);
  sink = sink + (nkx::jpath::getFloat(tree, path, 0.0f) > 0 ? 1 : 0);
  sink = sink + (nkx::jpath::getBool(tree, path, false) ? 1 : 0);
  try {
    nkx::jpath::set(tree, path, 1);
    nkx::jpath::set(tree, path + ".x", json::object());
  } catch (const json::type_error& e) {
    if (e.id != 305) std::abort();
  }
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t lf = input.find('\n');
  const std::string path(input.substr(0, lf == std::string_view::npos ? input.size() : lf));
  const std::string_view text = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);

  corvane::json tree;
  if (!nkx::jpath::parse(text, tree)) return 0;

  volatile std::size_t sink = nkx::jpath::dump(tree).size();
  sink = sink + nkx::jpath::flatten(tree).size();
  sink = sink + nkx::jpath::memberString(tree, "_varname", "").size();
  sink = sink + corvane::Obj::readUid(tree);

  Node obj;
  obj.values() = {{"a", 1}, {"b", "x"}, {"c", {{"d", true}}}};
  obj.setValues(tree);
  obj.fromJson(tree);
  sink = sink + nkx::jpath::dump(obj.toJson()).size();
  sink = sink + obj.toTreeJson().size();
  sink = sink + (obj.findByPath(path) != nullptr ? 1 : 0);
  sink = sink + obj.expandVar(path, true).size();
  (void)sink;

  usePath(tree, path);
  return 0;
}
