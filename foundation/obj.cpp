/*
 * Implements a tree of named objects that own their children, each with a JSON values tree and a
 * numeric uid. toJson writes the name, the type texts, the uid, the values and the children
 * recursively. fromJson merges saved values into the existing ones and asks the virtual
 * createChild for each saved element, so a subclass decides which children come back. setValues
 * flattens incoming JSON into leaves and passes each one through the onValueChange hook. Variables
 * are "name=value" lines in the _sl_var value, looked up in this object and, optionally, up
 * through its parents.
 */
#include "foundation/obj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

#include "foundation/log_capture.h"
#include "foundation/nkx/jpath.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/str.h"

namespace corvane {

// A null line is ignored. Otherwise the line goes to the capture buffer first and then to the log.
void logLine(const char* line) {
  if (line == nullptr) return;
  LogCapture::append(line);
  nkx::log::write(line);
}

void logLine(const std::string& line) {
  LogCapture::append(line);
  nkx::log::write(std::string_view(line));
}

namespace {
// Space, NUL and every other control character count as blanks.
bool isBlank(unsigned char c) { return c <= 32; }
}  // namespace

// Matches a line of the form "name = value" against name and returns the text after '='. Leading
// spaces of the value are kept, the text ends at the first NUL, and one trailing CR is dropped.
// Example: " speed = 12\r" with name "speed" gives " 12".
bool parseVarLine(std::string_view line, std::string_view name, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && isBlank(static_cast<unsigned char>(line[i]))) ++i;
  if (i == n) return false;
  const std::size_t nameStart = i;
  while (i < n && !isBlank(static_cast<unsigned char>(line[i])) && line[i] != '=') ++i;
  // The name is cut at the first blank or '=' and must match exactly, so "speedy=1" does not match
  // "speed".
  if (line.substr(nameStart, i - nameStart) != name) return false;
  while (i < n && line[i] != '=' && isBlank(static_cast<unsigned char>(line[i]))) ++i;
  if (i == n || line[i] != '=') return false;
  ++i;
  std::size_t end = i;
  while (end < n && line[end] != '\0') ++end;
  if (end > i && line[end - 1] == '\r') --end;
  out.assign(line.substr(i, end - i));
  return true;
}

// ---- construction ----

Obj::Obj() = default;

Obj::Obj(Obj* parent, std::string name) : parent_(parent), name_(std::move(name)) {}

Obj::~Obj() {
  // Children go in list order; while they go, this object shows none, so a
  // child's destructor never meets a half-emptied list.
  std::vector<std::unique_ptr<Obj>> children = std::move(children_);
  children_.clear();
  for (auto& c : children) c.reset();
}

// ---- type texts ----

const char* Obj::typeName() const { return kTypeName; }
const char* Obj::baseTypeName() const { return kBaseTypeName; }
const char* Obj::className() const { return "_obj"; }

// ---- values and persistence ----

json Obj::toTreeJson() const {
  // Same layout as toJson, but with no values and no baseJson members: only the structure of the
  // tree.
  json j = json::object();
  j["_varname"] = name_;
  j["_type"] = typeName();
  j["_base-type"] = baseTypeName();
  j["_class"] = className();
  j["_uid"] = uid_;
  json elements = json::array();
  for (const auto& c : children_) elements.push_back(c->toTreeJson());
  j["elements"] = std::move(elements);
  return j;
}

json Obj::getLayout() { return nullptr; }

json Obj::getValues() const { return values_; }

namespace {
bool sameKind(const json& node, const json& leaf) {
  if (node.is_number() && leaf.is_number()) return true;
  if (node.is_boolean() && leaf.is_boolean()) return true;
  if (node.is_string() && leaf.is_string()) return true;
  if (node.is_object() && leaf.is_object()) return true;
  return false;
}
}  // namespace

// Each leaf must name an existing node of the same kind, where any two numbers match each other.
// The first bad leaf, or a veto from onValueChange, returns false, and leaves applied before it
// stay changed. A lookup that throws is only logged, and the loop moves on to the next leaf.
bool Obj::setValues(const json& values) {
  const json copy = values;
  // The leaves hold pointers into copy, which lives until the loop is done.
  const std::vector<nkx::jpath::e_leaf> leaves = nkx::jpath::flatten(copy);
  for (const auto& leaf : leaves) {
    try {
      const json& found = nkx::jpath::find(values_, leaf.path);
      // An empty path would name the whole values tree; it is no leaf.
      if (leaf.path.empty() || leaf.value == nullptr || &found == &nkx::jpath::nullValue ||
          !sameKind(found, *leaf.value)) {
        return error("Bad value type for ({})", leaf.path);
      }
      // find() returned a node inside values_, which this object owns.
      json& target = const_cast<json&>(found);
      // Subclasses can check, transform or refuse the change here; the default assigns the value.
      if (!onValueChange(leaf.path, target, *leaf.value)) return false;
    } catch (const std::exception&) {
      error("Not found ({})", leaf.path);
    }
  }
  return true;
}

bool Obj::setValue(const std::string& path, const json& value) { return onSetValue(path, value); }

bool Obj::command(const std::string& text) { return onCommand(text); }

// baseJson supplies extra members for subclasses. The fixed keys set below overwrite any member of
// the same name it gave.
json Obj::toJson() const {
  json j = baseJson();
  if (!j.is_object()) j = json::object();
  j["_varname"] = name_;
  j["_type"] = typeName();
  j["_base-type"] = baseTypeName();
  j["_class"] = className();
  j["_uid"] = uid_;
  j["values"] = getValues();
  json elements = json::array();
  for (const auto& c : children_) elements.push_back(c->toJson());
  j["elements"] = std::move(elements);
  return j;
}

// Reads a uid leniently, with 0 meaning none: negative numbers and 0 give 0, 42.9 gives 42, true
// gives 1, " +17" gives 17 and "17abc" gives 17. A string without leading digits, such as "-5",
// gives 0.
std::uint64_t Obj::readUid(const json& saved) {
  if (!saved.is_object()) return 0;
  const auto it = saved.find("_uid");
  if (it == saved.end()) return 0;
  const json& v = *it;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const std::int64_t i = v.get<std::int64_t>();
    return i > 0 ? static_cast<std::uint64_t>(i) : 0;
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // The exclusive bound is 2^64, which keeps the cast defined.
    return d > 0.0 && d < 18446744073709551616.0 ? static_cast<std::uint64_t>(d) : 0;
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    if (i < s.size() && s[i] == '+') ++i;
    std::uint64_t out = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), out);
    return r.ec == std::errc() ? out : 0;
  }
  return 0;
}

// Always returns true. Children that already exist are neither cleared nor matched, so each saved
// element asks createChild again, and elements it declines with null are skipped.
bool Obj::fromJson(const json& saved) {
  loadOwnJson(saved);
  if (const json* elements = savedElements(saved)) {
    for (const json& entry : *elements) {
      Obj* child = createChild(entry);
      if (child != nullptr) child->fromJson(entry);
    }
  }
  return true;
}

// onBeforeLoad runs before the name and uid are overwritten. A missing _varname leaves an empty
// name. The merge follows JSON merge-patch rules, so a null member in the saved values deletes
// that key.
void Obj::loadOwnJson(const json& saved) {
  onBeforeLoad(saved);
  name_ = nkx::jpath::memberString(saved, "_varname", "");
  uid_ = readUid(saved);
  if (!saved.is_object()) return;
  const auto v = saved.find("values");
  if (v == saved.end()) return;
  try {
    values_.merge_patch(*v);
  } catch (const std::exception&) {
    // A values member the merge cannot take leaves the values as they were.
  }
}

// Returns null unless elements exists and is an array; the pointer points into saved.
const json* Obj::savedElements(const json& saved) {
  if (!saved.is_object()) return nullptr;
  const auto e = saved.find("elements");
  return e != saved.end() && e->is_array() ? &*e : nullptr;
}

bool Obj::saveFile(const std::filesystem::path& path) {
  json doc;
  try {
    doc = toJson();
  } catch (const std::exception& e) {
    // A toJson that throws becomes a logged error and false, so no partial file is written.
    return error("Cannot build the saved form for ({}): {}", path.string(), e.what());
  }
  return nkx::jpath::saveFile(doc, path);
}

bool Obj::loadFile(const std::filesystem::path& path) {
  json doc;
  // Any result other than ok returns false before the tree is touched.
  if (nkx::jpath::loadFileResult(doc, path) != nkx::jpath::LoadResult::ok) return false;
  return fromJson(doc);
}

json Obj::baseJson() const { return nullptr; }

bool Obj::onBeforeLoad(const json&) { return true; }

Obj* Obj::createChild(const json&) { return nullptr; }

bool Obj::onValueChange(const std::string&, json& target, const json& value) {
  target = value;
  return true;
}

bool Obj::onSetValue(const std::string&, const json&) { return false; }

bool Obj::onCommand(const std::string&) { return true; }

// Looks only at direct children and returns the first one with that name.
Obj* Obj::findChild(std::string_view name) const {
  for (const auto& c : children_)
    if (c->name_ == name) return c.get();
  return nullptr;
}

bool Obj::executeScript(const std::string&) { return false; }

// ---- variables ----

bool Obj::getVar(std::string& out, const std::string& name, bool recurse) const {
  // Lines are split on '\n', empty lines are skipped, and the first matching line wins. Only on a
  // miss, with recurse set, does the lookup go on to the parent.
  const std::string lines = nkx::jpath::getString(values_, "_sl_var", "");
  std::string_view rest(lines);
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.empty()) continue;
    if (parseVarLine(line, name, out)) return true;
  }
  if (recurse && parent_ != nullptr) return parent_->getVar(out, name, recurse);
  return false;
}

std::string Obj::expandVar(const std::string& text, bool recurse) const {
  // Only a whole text of the form "$name" expands. "$" alone, "a$b" and unknown names come back
  // unchanged. Example: "$speed", with the line speed=12 in the values, gives "12".
  if (text.size() < 2 || text[0] != '$') return text;
  std::string name = text.substr(1);
  const std::size_t nul = name.find('\0');
  if (nul != std::string::npos) name.resize(nul);
  std::string value;
  if (getVar(value, name, recurse)) return value;
  return text;
}

// ---- tree ----

Obj* Obj::appendChild(std::unique_ptr<Obj> child) {
  // A null child gives null and changes nothing. Otherwise the child becomes the last in the list.
  if (!child) return nullptr;
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Returns null, leaving the list unchanged, when child is null or not a direct child. Otherwise
// the caller gets ownership back and the child's parent link is cleared.
std::unique_ptr<Obj> Obj::takeChild(Obj* child) {
  const auto it = std::find_if(children_.begin(), children_.end(),
                               [child](const auto& c) { return c.get() == child; });
  if (child == nullptr || it == children_.end()) return nullptr;
  std::unique_ptr<Obj> owned = std::move(*it);
  children_.erase(it);
  owned->parent_ = nullptr;
  return owned;
}

namespace {
using Children = std::vector<std::unique_ptr<Obj>>;

// Position of child in list, or -1.
std::ptrdiff_t indexOf(const Children& list, const Obj* child) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == child) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

// Negative or out-of-range indexes mean append. With count 3: -1 gives 3, 5 gives 3, and 2 stays
// 2.
std::size_t clampIndex(int index, std::size_t count) {
  return index < 0 || static_cast<std::size_t>(index) > count ? count
                                                               : static_cast<std::size_t>(index);
}
}  // namespace

// Only a node that has a parent can move. Within the same list the index refers to the final
// position. Example: with children [A,B,C], moving A to 2 removes it to give [B,C], then clamps 2
// against the shorter list and inserts, giving [B,C,A].
bool Obj::moveTo(Obj* newParent, int index) {
  if (parent_ == nullptr || newParent == nullptr) return false;
  Children& from = parent_->children_;
  const std::ptrdiff_t i = indexOf(from, this);
  if (i < 0) return false;
  if (newParent != parent_) {
    // A node cannot go below itself: that would cut the subtree loose.
    for (const Obj* p = newParent; p != nullptr; p = p->parent_)
      if (p == this) return false;
    Children& to = newParent->children_;
    const std::size_t target = clampIndex(index, to.size());
    std::unique_ptr<Obj> owned = std::move(from[static_cast<std::size_t>(i)]);
    from.erase(from.begin() + i);
    to.insert(to.begin() + static_cast<std::ptrdiff_t>(target), std::move(owned));
    parent_ = newParent;
    return true;
  }
  // Already in place: nothing is removed or inserted.
  if (static_cast<std::size_t>(i) == clampIndex(index, from.size())) return true;
  std::unique_ptr<Obj> owned = std::move(from[static_cast<std::size_t>(i)]);
  from.erase(from.begin() + i);
  const std::size_t target = clampIndex(index, from.size());
  from.insert(from.begin() + static_cast<std::ptrdiff_t>(target), std::move(owned));
  return true;
}

// Makes this node the next sibling of sibling, under sibling's parent, which may differ from the
// current one. Moving a node after itself is a successful no-op.
bool Obj::moveAfter(Obj* sibling) {
  if (parent_ == nullptr || sibling == nullptr || sibling->parent_ == nullptr) return false;
  Children& from = parent_->children_;
  const std::ptrdiff_t i = indexOf(from, this);
  if (i < 0 || indexOf(sibling->parent_->children_, sibling) < 0) return false;
  if (sibling == this) return true;
  Obj* newParent = sibling->parent_;
  for (const Obj* p = newParent; p != nullptr; p = p->parent_)
    if (p == this) return false;
  std::unique_ptr<Obj> owned = std::move(from[static_cast<std::size_t>(i)]);
  from.erase(from.begin() + i);
  Children& to = newParent->children_;
  // The sibling's index is taken after the erase, because removing this node from the same list
  // shifts the later entries down.
  const std::ptrdiff_t s = indexOf(to, sibling);
  to.insert(to.begin() + s + 1, std::move(owned));
  parent_ = newParent;
  return true;
}

// Names are separated by dots and exclude this object's own name. At each level only the first
// child with the matching name is followed; later children of the same name are never searched.
Obj* Obj::findByPath(const std::string& path) const {
  if (path.empty()) return nullptr;
  std::vector<std::string> keys;
  nkx::str::split(path, keys, '.');
  return findByKeys(keys, 0);
}

Obj* Obj::findByKeys(const std::vector<std::string>& keys, std::size_t depth) const {
  if (depth >= keys.size()) return nullptr;
  for (const auto& c : children_) {
    if (c->name_ != keys[depth]) continue;
    if (depth + 1 == keys.size()) return c.get();
    return c->findByKeys(keys, depth + 1);
  }
  return nullptr;
}

// All direct children are checked before any subtree, so the shallowest match at the top level
// wins. A uid of 0 never matches anything.
Obj* Obj::findByUid(std::uint64_t uid) const {
  if (uid == 0) return nullptr;
  for (const auto& c : children_)
    if (c->uid_ == uid) return c.get();
  for (const auto& c : children_)
    if (Obj* hit = c->findByUid(uid)) return hit;
  return nullptr;
}

std::vector<Obj*> Obj::getChildren(bool recursive) const {
  std::vector<Obj*> out;
  collect(recursive, [&out](Obj* o) { out.push_back(o); });
  return out;
}

// Walks the tree depth-first in pre-order, with depth 0 for this object's direct children. This
// object itself is not listed.
std::vector<Obj::e_tree_node> Obj::getTree() const {
  std::vector<e_tree_node> out;
  struct Walk {
    static void run(const Obj& o, int depth, std::vector<e_tree_node>& out) {
      for (const auto& c : o.children_) {
        out.push_back({c.get(), depth});
        run(*c, depth + 1, out);
      }
    }
  };
  Walk::run(*this, 0, out);
  return out;
}

// ---- logging ----

namespace {
// Builds "<typeName> <tag><text>", or "<tag><text>" without an owner. Example: no owner, tag "[OK]
// " and text "saved" give "[OK] saved".
void objLine(const Obj* owner, std::string_view tag, std::string_view text) {
  std::string line;
  if (owner != nullptr) {
    line = owner->typeName();
    line += ' ';
  }
  line += tag;
  line += text;
  logLine(line);
}
}  // namespace

void Obj::log(const Obj* owner, std::string_view text) { objLine(owner, "", text); }

// Always returns false, so `return error(...)` both logs and fails.
bool Obj::error(const Obj* owner, std::string_view text) {
  objLine(owner, "[ERROR] ", text);
  return false;
}

bool Obj::ok(const Obj* owner, std::string_view text) {
  objLine(owner, "[OK] ", text);
  return true;
}

// Logs a BEGIN line now and, from the destructor, an END line with the elapsed time. The prefix is
// built once, so the owner's type name is read only at construction.
Obj::ScopeLog::ScopeLog(const Obj* owner, std::string text)
    : owner_(owner),
      text_(std::move(text)),
      start_(nkx::log::now()),
      prefix_(owner != nullptr ? std::string(owner->typeName()) + " " : std::string()) {
  logLine(prefix_ + "[BEGIN] " + text_);
}

Obj::ScopeLog::~ScopeLog() {
  try {
    // Clock seconds are turned into milliseconds: 0.0123 s is shown as "dt=12.300 ms".
    const double dt = (nkx::log::now() - start_) * 1000.0;
    logLine(fmt::format("{}[END  ] {} (dt={:.3f} ms)", prefix_, text_, dt));
  } catch (...) {
    // The end line is lost rather than the process when memory runs out.
  }
}

}  // namespace corvane
