#pragma once

// Dotted-path access to JSON value trees.
//
// A value path ("def.fade.in_time") is split into keys at '.' by
// nkx::str::split: a double-quoted run keeps its dots ("\"a.b\".c" is the two
// keys a.b and c), empty middle keys are kept, an empty last key is dropped.
// A key "name[n]" picks element n of an existing array member "name".
//
// Lookups never throw and return nkx::jpath::nullValue when nothing is found.
// Getters read an object node through its member "$value". Setters create
// missing levels as objects; a non-object on the way throws the JSON
// library's type error (305) and leaves the tree unchanged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nkx::jpath {

using json = nlohmann::json;

// The one shared, read-only null that every failed lookup refers to.
extern const json nullValue;

// Deepest nesting that parse() and loadFile() accept. Deeper documents are
// refused, so hostile input cannot exhaust the stack of the recursive walks
// (copy, dump, flatten) that run over a parsed tree.
inline constexpr std::size_t kMaxDepth = 100;

// Largest file loadFile() reads.
inline constexpr std::uintmax_t kMaxFileSize = 512ull * 1024 * 1024;

// One leaf of a flattened tree.
struct e_leaf
{
    std::string path;          // dotted path of the leaf
    std::uint64_t depth = 0;   // 1 for a member of the root
    const json* value = nullptr; // points into the flattened tree
};

// The node at the path; root itself for the empty path; nullValue otherwise.
const json& find(const json& root, const std::string& path);

// The node reached from `node` by keys[index..]; nullValue when missing.
const json& findKeys(const json& root, const json& node,
                     const std::vector<std::string>& keys, std::size_t index);

// The deepest existing node along the keys. `index` counts the keys matched;
// it becomes -3 for an invalid array index and -2 for an index outside the
// array (the current node is returned then).
json& walk(json& root, json& node, const std::vector<std::string>& keys, int& index);

// The node the getters read: objects are read through "$value", arrays and
// missing nodes give nullValue.
const json& resolve(const json& root, const std::string& path);

std::string getString(const json& root, const std::string& path, const std::string& def);
std::int64_t getInt64(const json& root, const std::string& path, std::int64_t def);
int getInt(const json& root, const std::string& path);
double getDouble(const json& root, const std::string& path, double def);
float getFloat(const json& root, const std::string& path, float def);
bool getBool(const json& root, const std::string& path, bool def);

namespace detail {
// The slot that set() assigns, with missing levels created; null when the
// path has no keys or crosses a bad array index. Throws json::type_error
// (305) before changing anything when a non-object is in the way.
json* prepareSet(json& root, const std::string& path);
} // namespace detail

// Stores value at the path (string literal, std::string, integers, float,
// double, bool or a JSON value); false when nothing was stored.
template <typename T>
bool set(json& root, const std::string& path, const T& value)
{
    json* slot = detail::prepareSet(root, path);
    if (!slot)
        return false;
    *slot = value;
    return true;
}

// Path/value leaves in depth-first key order; nulls are skipped; array
// elements get an empty key ("d." and "d..e").
std::vector<e_leaf> flatten(const json& root);
void flattenInto(const json& root, std::vector<e_leaf>& out, const json& node,
                 std::uint64_t depth, std::vector<std::string>& keys);

// The text saveFile() writes: 4-space indent, keys in byte order, CR LF line
// ends and a final line end. Invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const json& j);

// Parses one JSON document with the nesting cap. On failure `out` is left
// unchanged, false is returned and `error` (when given) says why.
bool parse(std::string_view text, json& out, std::string* error = nullptr);

// Writes the document atomically (temporary file, flush, rename). False, with
// a log line, when any step fails; the old file is then left as it was.
bool saveFile(const json& j, const std::filesystem::path& path);

enum class LoadResult { ok, missing, unreadable, invalid };

// Clears j (keeping its kind), then reads and parses the file into it.
// Missing, unreadable and unparsable files leave j cleared.
LoadResult loadFileResult(json& j, const std::filesystem::path& path);
bool loadFile(json& j, const std::filesystem::path& path);

// Direct members.
bool contains(const json& obj, const char* key);
std::string memberString(const json& obj, const char* key, const std::string& def);

} // namespace nkx::jpath
