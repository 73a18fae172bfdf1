#pragma once

// corvane::Obj: node of the one object tree and base of every engine and
// model class. A node has a name, a parent, owned children in order, a JSON
// value tree, a uid and a message JSON (the reason of its last refusal).
//
// Declaring a class
// -----------------
// Every class answers three texts that are saved in project and config
// files and begin its log lines, so they are written out, never taken from
// typeid:
//
//   class Track : public corvane::Obj {
//    public:
//     CORVANE_OBJ_TYPE("class corvane::project::Track", "class corvane::project::Track")
//     CORVANE_OBJ_CLASS_TAG("track")   // optional; "_obj" or the base's tag otherwise
//     Track(corvane::Obj* parent, std::string name);
//   };
//
// The first text is the class's own type text ("class " + qualified name),
// the second the type text of its family's base (Timeline and CueList give
// "class corvane::project::Composition"; a class that starts a family gives
// its own text). The macro also defines the constants kTypeName and
// kBaseTypeName that the typed lookups compare with:
//   exact test  (isType<T>, findParentExact<T>, getChildrenExact<T>, findByPath<T>):
//               the dynamic class is T;
//   family test (findParent<T>, getChildren<T>): baseTypeName() equals
//               T::kTypeName (and the object really is a T).
//
// Ownership: the (parent, name) constructor does not add the object to the
// parent; addChild<T>() and appendChild() do. Destroying a node destroys its
// subtree. The tree has no lock of its own: callers hold the render lock.
//
// Logging: log/error/ok write "<type text> <text>", "<type text> [ERROR]
// <text>", "<type text> [OK] <text>" through corvane::logLine. Texts with
// arguments use {fmt} format strings; a text alone is written as it is.
// The static forms take the owner explicitly and accept a null owner (no
// prefix); pass it as a typed pointer, a bare nullptr is ambiguous.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#define CORVANE_OBJ_TYPE(TYPE_TEXT, BASE_TYPE_TEXT)                          \
  static constexpr const char* kTypeName = TYPE_TEXT;                        \
  static constexpr const char* kBaseTypeName = BASE_TYPE_TEXT;               \
  const char* typeName() const override { return kTypeName; }                \
  const char* baseTypeName() const override { return kBaseTypeName; }

#define CORVANE_OBJ_CLASS_TAG(TAG) \
  const char* className() const override { return TAG; }

namespace corvane {

using json = nlohmann::json;

// The model side's line entry: writes the text through nkx::log::write and,
// while capturing is on, keeps it among the captured lines (log_capture.h).
void logLine(const char* line);
void logLine(const std::string& line);

// Reads one "name = value" line. True when the line's name equals `name`
// exactly; out then holds the bytes after "=" (leading blanks kept, a
// trailing CR dropped). Bytes of 0x80 and above are ordinary characters.
bool parseVarLine(std::string_view line, std::string_view name, std::string& out);

class Obj {
 public:
  static constexpr const char* kTypeName = "class corvane::Obj";
  static constexpr const char* kBaseTypeName = "class corvane::Obj";

  // One entry of getTree(): depth 0 for direct children.
  struct e_tree_node {
    Obj* obj = nullptr;
    int depth = 0;
  };

  Obj();
  Obj(Obj* parent, std::string name);
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

  // ---- virtual operations, in slot order ----
  virtual ~Obj();
  virtual const char* typeName() const;
  virtual const char* baseTypeName() const;
  virtual const char* className() const;
  // {"_varname","_type","_base-type","_class","_uid","elements"} without values.
  virtual json toTreeJson() const;
  // Inspector widget description; null for classes without one.
  virtual json getLayout();
  virtual json getValues() const;
  // Checked write leaf by leaf: every leaf must exist and keep its kind
  // (numbers may replace numbers). False at the first refused leaf; leaves
  // applied before it stay applied.
  virtual bool setValues(const json& values);
  virtual bool setValue(const std::string& path, const json& value);
  virtual bool command(const std::string& text);
  // The persisted form, whole subtree.
  virtual json toJson() const;
  virtual bool fromJson(const json& saved);
  // Atomic write of toJson(); false (logged) when the file was not written.
  virtual bool saveFile(const std::filesystem::path& path);
  // False, object unchanged, for a missing, unreadable or unparsable file.
  virtual bool loadFile(const std::filesystem::path& path);
  virtual json baseJson() const;
  virtual bool onBeforeLoad(const json& saved);
  // Builds a child for a saved entry, appends it and returns it; null skips.
  virtual Obj* createChild(const json& saved);
  virtual bool onValueChange(const std::string& path, json& target, const json& value);
  virtual bool onSetValue(const std::string& path, const json& value);
  virtual bool onCommand(const std::string& text);
  virtual Obj* findChild(std::string_view name) const;
  virtual bool executeScript(const std::string& code);
  virtual bool getVar(std::string& out, const std::string& name, bool recurse) const;
  virtual std::string expandVar(const std::string& text, bool recurse) const;

  // ---- fields ----
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  bool hasName(std::string_view text) const { return name_ == text; }
  Obj* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Obj>>& children() const { return children_; }
  json& values() { return values_; }
  const json& values() const { return values_; }
  std::uint64_t uid() const { return uid_; }
  void setUid(std::uint64_t uid) { uid_ = uid; }
  json& message() { return message_; }
  const json& message() const { return message_; }

  // ---- building the tree ----
  template <typename T, typename... Args>
  T* addChild(std::string name, Args&&... args) {
    auto child = std::make_unique<T>(this, std::move(name), std::forward<Args>(args)...);
    T* raw = child.get();
    appendChild(std::move(child));
    return raw;
  }
  // Takes ownership, makes this the child's parent and appends it.
  Obj* appendChild(std::unique_ptr<Obj> child);
  // Gives up ownership of a direct child (its parent becomes null); null
  // when it is not a direct child.
  std::unique_ptr<Obj> takeChild(Obj* child);

  // Moves this object to position `index` of newParent (negative or past
  // the end: the end); the index is the final position.
  bool moveTo(Obj* newParent, int index);
  // Moves this object right after `sibling`, re-parenting when needed.
  // With itself as sibling nothing changes (true).
  bool moveAfter(Obj* sibling);

  // ---- lookups ----
  Obj* findByPath(const std::string& path) const;
  template <typename T>
  T* findByPath(const std::string& path) const {
    Obj* o = findByPath(path);
    return o != nullptr && o->isType<T>() ? static_cast<T*>(o) : nullptr;
  }
  Obj* findByKeys(const std::vector<std::string>& keys, std::size_t depth) const;
  // Direct children first, then each child's subtree in order; null for 0.
  Obj* findByUid(std::uint64_t uid) const;

  template <typename T>
  bool isType() const {
    return typeid(*this) == typeid(T);
  }
  template <typename T>
  bool isFamily() const {
    return std::string_view(baseTypeName()) == T::kTypeName &&
           dynamic_cast<const T*>(this) != nullptr;
  }

  template <typename T>
  T* findParent() const {
    for (Obj* p = parent_; p != nullptr; p = p->parent_)
      if (p->isFamily<T>()) return dynamic_cast<T*>(p);
    return nullptr;
  }
  template <typename T>
  T* findParentExact() const {
    for (Obj* p = parent_; p != nullptr; p = p->parent_)
      if (p->isType<T>()) return static_cast<T*>(p);
    return nullptr;
  }

  std::vector<Obj*> getChildren(bool recursive = false) const;
  template <typename T>
  std::vector<T*> getChildren(bool recursive = false) const {
    std::vector<T*> out;
    collect(recursive, [&out](Obj* o) {
      if (o->isFamily<T>()) out.push_back(dynamic_cast<T*>(o));
    });
    return out;
  }
  template <typename T>
  std::vector<T*> getChildrenExact(bool recursive = false) const {
    std::vector<T*> out;
    collect(recursive, [&out](Obj* o) {
      if (o->isType<T>()) out.push_back(static_cast<T*>(o));
    });
    return out;
  }
  std::vector<e_tree_node> getTree() const;

  // "_uid" of a saved object as an unsigned 64-bit number (0 when absent
  // or not a number).
  static std::uint64_t readUid(const json& saved);

  // ---- logging ----
  static void log(const Obj* owner, std::string_view text);
  template <typename... Args>
  static void log(const Obj* owner, fmt::format_string<Args...> format, Args&&... args) {
    log(owner, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }
  static bool error(const Obj* owner, std::string_view text);
  template <typename... Args>
  static bool error(const Obj* owner, fmt::format_string<Args...> format, Args&&... args) {
    return error(owner, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }
  static bool ok(const Obj* owner, std::string_view text);
  template <typename... Args>
  static bool ok(const Obj* owner, fmt::format_string<Args...> format, Args&&... args) {
    return ok(owner, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }

  void log(std::string_view text) const { log(this, text); }
  template <typename... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) const {
    log(this, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }
  bool error(std::string_view text) const { return error(this, text); }
  template <typename... Args>
  bool error(fmt::format_string<Args...> format, Args&&... args) const {
    return error(this, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }
  bool ok(std::string_view text) const { return ok(this, text); }
  template <typename... Args>
  bool ok(fmt::format_string<Args...> format, Args&&... args) const {
    return ok(this, std::string_view(fmt::vformat(format, fmt::make_format_args(args...))));
  }

  // Logs "<type text> [BEGIN] <text>" when made and
  // "<type text> [END  ] <text> (dt=<ms> ms)" when the scope ends, also
  // through an exception. A null owner gives lines without the prefix.
  class ScopeLog {
   public:
    ScopeLog(const Obj* owner, std::string text);
    template <typename... Args>
    ScopeLog(const Obj* owner, fmt::format_string<Args...> format, Args&&... args)
        : ScopeLog(owner, fmt::vformat(format, fmt::make_format_args(args...))) {}
    virtual ~ScopeLog();
    ScopeLog(const ScopeLog&) = delete;
    ScopeLog& operator=(const ScopeLog&) = delete;

   private:
    const Obj* owner_;
    std::string text_;
    double start_;
    std::string prefix_;
  };

 protected:
  // The object's own part of a load (fromJson without the elements):
  // onBeforeLoad, name, uid and the merge of "values".
  void loadOwnJson(const json& saved);
  // The "elements" array of a saved object; null when it has none.
  static const json* savedElements(const json& saved);

  template <typename F>
  void collect(bool recursive, F&& visit) const {
    for (const auto& c : children_) {
      visit(c.get());
      if (recursive) c->collect(true, visit);
    }
  }

  std::vector<std::unique_ptr<Obj>> children_;  // owned, in order
  Obj* parent_ = nullptr;
  std::string name_;
  json values_;
  std::uint64_t uid_ = 0;
  json message_;
};

}  // namespace corvane
