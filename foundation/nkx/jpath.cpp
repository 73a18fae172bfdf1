/*
 * Reads and writes values of a json tree addressed by dotted paths, where a step "name[n]" selects
 * element n of an array member, or else falls back to a member literally so named. findKeys
 * follows a path read-only and returns the shared nullValue on any miss. walk descends as far as
 * the path exists and reports where it stopped, so prepareSet can create only the missing object
 * levels. resolve unwraps objects through their "$value" members before the typed getters convert
 * numbers or fall back to a default. Files are parsed after a size and nesting check, and saved
 * through writeFileAtomic with CRLF line ends.
 */
#include "foundation/nkx/jpath.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "foundation/nkx/atomic_file.h"
#include "foundation/nkx/log.h"
#include "foundation/nkx/str.h"

namespace nkx::jpath {

// Every failed lookup returns a reference to this one null, so the references handed out never
// point at a temporary.
const json nullValue;

namespace {

// "name[n]": the '[' comes before the first ']' with something between them.
struct ArrayKey
{
    // isArrayKey needs both brackets with text between them; validIndex also needs that text to
    // parse. So "a[x]" is an array key, which findKeys answers with null and walk reports as -3.
    bool isArrayKey = false;
    bool validIndex = false;
    std::string name;
    int index = 0;
};

bool isCSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the index the way std::stoi does: white space, a sign, digits,
// anything after them ignored; no digits or beyond 32 bits is invalid.
bool parseIndex(std::string_view s, int& out)
{
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i]))
        ++i;
    // from_chars accepts neither blanks nor a '+', so both are skipped here by hand. A '-' right
    // after the '+' is refused, because stoi finds no digits in "+-1" either.
    if (i < s.size() && s[i] == '+') {
        ++i;
        if (i >= s.size() || s[i] == '-')
            return false;
    }
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), out);
    // Out-of-range text such as "99999999999" sets result_out_of_range and is invalid; text after
    // the digits is ignored, so " 7x" reads 7.
    return r.ec == std::errc();
}

ArrayKey parseArrayKey(const std::string& key)
{
    ArrayKey k;
    const auto lb = key.find('[');
    const auto rb = key.find(']');
    // Only the first '[' and the first ']' count: "a[]" and "a]b[" are plain keys, and "a[1]x"
    // selects index 1 of "a", ignoring the "x".
    if (lb == std::string::npos || rb == std::string::npos || rb <= lb + 1)
        return k;
    k.isArrayKey = true;
    k.name = key.substr(0, lb);
    k.validIndex = parseIndex(std::string_view(key).substr(lb + 1, rb - lb - 1), k.index);
    return k;
}

// The element an array key selects when `node` has an array member of that
// name; `status` 0 found, -2 outside the array, 1 no such array member.
template <typename Json>
Json* arrayElement(Json& node, const ArrayKey& k, int& status)
{
    const auto it = node.find(k.name);
    // Status 1 tells the caller to try the whole key, brackets included, as an ordinary member
    // name.
    if (it == node.end() || !it->is_array()) {
        status = 1;
        return nullptr;
    }
    // A negative index is out of range too: "a[-1]" gives status -2, never the last element.
    if (k.index < 0 || static_cast<std::size_t>(k.index) >= it->size()) {
        status = -2;
        return nullptr;
    }
    status = 0;
    return &(*it)[static_cast<std::size_t>(k.index)];
}

std::vector<std::string> splitKeys(const std::string& path)
{
    std::vector<std::string> keys;
    nkx::str::split(path, keys, '.');
    return keys;
}

// Saturating, NaN-free truncation toward zero.
template <typename Int>
bool truncateFloat(double v, Int& out)
{
    if (std::isnan(v))
        return false;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // For a 64-bit Int, max() rounds up to 2^63 as a double, so the >= test also catches exactly
    // 2^63, whose cast would overflow. 1e20 gives INT64_MAX and -3.7 gives -3.
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo)
        out = std::numeric_limits<Int>::min();
    else if (v >= hi)
        out = std::numeric_limits<Int>::max();
    else
        out = static_cast<Int>(v);
    return true;
}

// Single precision without the undefined behaviour of an out-of-range cast:
// beyond the float range gives an infinity of the same sign.
float toFloat(double v)
{
    constexpr double kMax = static_cast<double>(std::numeric_limits<float>::max());
    if (v > kMax)
        return std::numeric_limits<float>::infinity();
    if (v < -kMax)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

std::size_t nestingDepth(std::string_view text)
{
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    // Brackets inside strings, escaped quotes included, are not counted: {"a":["]"]} is 2 deep. A
    // stray closer at depth 0 is ignored instead of driving the depth negative.
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

const json& findKeys([[maybe_unused]] const json& root, const json& node,
                     const std::vector<std::string>& keys, std::size_t index)
{
    const json* cur = &node;
    for (; index < keys.size(); ++index) {
        // Only objects have members, so "list.0" on an array fails; elements are reached only
        // through "list[0]".
        if (!cur->is_object())
            return nullValue;
        const std::string& key = keys[index];
        const ArrayKey ak = parseArrayKey(key);
        if (ak.isArrayKey) {
            if (!ak.validIndex)
                return nullValue;
            int status = 0;
            if (const json* el = arrayElement(*cur, ak, status)) {
                cur = el;
                continue;
            }
            // An index out of range returns null. Status 1 falls through, so "x[0]" is looked up
            // as a plain member name when x is no array.
            if (status < 0)
                return nullValue;
        }
        const auto it = cur->find(key);
        if (it == cur->end())
            return nullValue;
        cur = &*it;
    }
    return *cur;
}

const json& find(const json& root, const std::string& path)
{
    // An empty path names the root itself, not a member with an empty name.
    if (path.empty())
        return root;
    const std::vector<std::string> keys = splitKeys(path);
    if (keys.empty())
        return nullValue;
    return findKeys(root, root, keys, 0);
}

json& walk([[maybe_unused]] json& root, json& node, const std::vector<std::string>& keys, int& index)
{
    json* cur = &node;
    // On return, index is the first key not consumed, or -3 for an unreadable index and -2 for one
    // outside its array. The node returned is the deepest one that exists.
    while (index >= 0 && static_cast<std::size_t>(index) < keys.size()) {
        if (!cur->is_object())
            return *cur;
        const std::string& key = keys[static_cast<std::size_t>(index)];
        const ArrayKey ak = parseArrayKey(key);
        if (ak.isArrayKey) {
            if (!ak.validIndex) {
                index = -3;
                return *cur;
            }
            int status = 0;
            if (json* el = arrayElement(*cur, ak, status)) {
                ++index;
                cur = el;
                continue;
            }
            // When x is no array, "x[0]" falls through to a plain member, so prepareSet creates a
            // member literally named "x[0]" when it is absent.
            if (status < 0) {
                index = -2;
                return *cur;
            }
        }
        const auto it = cur->find(key);
        if (it == cur->end())
            return *cur;
        ++index;
        cur = &*it;
    }
    return *cur;
}

const json& resolve(const json& root, const std::string& path)
{
    try {
        std::string p = path;
        // Each object found is replaced by its "$value" member, so {"a":{"$value":{"$value":3}}}
        // resolves "a" to 3. An array, or an object without "$value", ends as null.
        const json* node = p.empty() ? &root : &find(root, p);
        // Each "$value" step descends one level; the bound only guards
        // against degenerate quoted paths.
        for (int step = 0; step < 10000; ++step) {
            if (node->is_array())
                return nullValue;
            if (!node->is_object())
                return *node;
            p += ".$value";
            node = &find(root, p);
        }
    } catch (...) {
    }
    return nullValue;
}

std::string getString(const json& root, const std::string& path, const std::string& def)
{
    try {
        const json& n = resolve(root, path);
        // Only a string is returned; a number or bool at the path gives def, unlike memberString.
        return n.is_string() ? n.get_ref<const std::string&>() : def;
    } catch (...) {
        return def;
    }
}

std::int64_t getInt64(const json& root, const std::string& path, std::int64_t def)
{
    const json& n = resolve(root, path);
    if (n.is_number_unsigned())
        return static_cast<std::int64_t>(n.get_ref<const json::number_unsigned_t&>());
    if (n.is_number_integer())
        return n.get_ref<const json::number_integer_t&>();
    std::int64_t v = 0;
    // Floats truncate toward zero and saturate: 2.9 gives 2, 1e30 gives INT64_MAX, and NaN gives
    // def.
    if (n.is_number_float() && truncateFloat(n.get_ref<const json::number_float_t&>(), v))
        return v;
    return def;
}

int getInt(const json& root, const std::string& path)
{
    const json& n = resolve(root, path);
    if (n.is_number_unsigned())
        return static_cast<int>(static_cast<std::uint32_t>(n.get_ref<const json::number_unsigned_t&>()));
    if (n.is_number_integer())
        return static_cast<int>(static_cast<std::uint32_t>(n.get_ref<const json::number_integer_t&>()));
    int v = 0;
    if (n.is_number_float() && truncateFloat(n.get_ref<const json::number_float_t&>(), v))
        return v;
    return 0;
}

double getDouble(const json& root, const std::string& path, double def)
{
    const json& n = resolve(root, path);
    if (n.is_number_float())
        return n.get_ref<const json::number_float_t&>();
    if (n.is_number_unsigned())
        return static_cast<double>(n.get_ref<const json::number_unsigned_t&>());
    if (n.is_number_integer())
        return static_cast<double>(n.get_ref<const json::number_integer_t&>());
    return def;
}

float getFloat(const json& root, const std::string& path, float def)
{
    const json& n = resolve(root, path);
    if (n.is_number_float())
        return toFloat(n.get_ref<const json::number_float_t&>());
    if (n.is_number_unsigned())
        return static_cast<float>(n.get_ref<const json::number_unsigned_t&>());
    if (n.is_number_integer())
        return static_cast<float>(n.get_ref<const json::number_integer_t&>());
    return def;
}

bool getBool(const json& root, const std::string& path, bool def)
{
    const json& n = resolve(root, path);
    return n.is_boolean() ? n.get_ref<const json::boolean_t&>() : def;
}

namespace detail {

json* prepareSet(json& root, const std::string& path)
{
    // The last key is kept out of walk so that the slot returned is that member itself, inserted
    // as null when absent. The result is null for an empty path, or when walk meets an invalid or
    // out-of-range index.
    std::vector<std::string> keys = splitKeys(path);
    if (keys.empty())
        return nullptr;
    const std::string last = std::move(keys.back());
    keys.pop_back();

    int index = 0;
    json* slot = &walk(root, root, keys, index);
    if (index < 0)
        return nullptr;
    // Only the first operator[] can meet a non-object (it throws before
    // changing anything); every later level is a fresh null made an object.
    for (std::size_t k = static_cast<std::size_t>(index); k < keys.size(); ++k)
        slot = &(*slot)[keys[k]];
    return &(*slot)[last];
}

} // namespace detail

void flattenInto(const json& root, std::vector<e_leaf>& out, const json& node, std::uint64_t depth,
                 std::vector<std::string>& keys)
{
    // Joins the open keys with '.', then adds the leaf's own key. Array elements have an empty
    // key, so {"a":[1,{"b":2}]} yields "a." at depth 2 and "a..b" at depth 3.
    const auto leafPath = [&](const std::string& own) {
        std::string p;
        for (const std::string& k : keys) {
            p += k;
            p += '.';
        }
        p += own;
        return p;
    };
    const auto visit = [&](const std::string& key, const json& value) {
        // Null members produce no leaf, and neither do empty objects or arrays.
        if (value.is_null())
            return;
        if (value.is_object() || value.is_array()) {
            keys.push_back(key);
            flattenInto(root, out, value, depth + 1, keys);
            keys.pop_back();
            return;
        }
        // The leaf points into root, so it stays usable only as long as that node does.
        out.push_back(e_leaf{leafPath(key), depth + 1, &value});
    };

    if (node.is_object()) {
        for (const auto& [key, value] : node.items())
            visit(key, value);
    } else if (node.is_array()) {
        static const std::string kNoKey;
        for (const json& value : node)
            visit(kNoKey, value);
    }
}

std::vector<e_leaf> flatten(const json& root)
{
    std::vector<e_leaf> out;
    std::vector<std::string> keys;
    flattenInto(root, out, root, 0, keys);
    return out;
}

std::string dump(const json& j)
{
    // Uses a four-space indent, and invalid UTF-8 in strings is replaced instead of throwing.
    const std::string text = j.dump(4, ' ', false, json::error_handler_t::replace);
    // Strings are escaped by the serializer, so every '\n' is a line end.
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    out += "\r\n";
    return out;
}

bool parse(std::string_view text, json& out, std::string* error)
{
    // The depth is checked on the raw text before json::parse, so deeply nested input is refused
    // without the parser recursing into it. out is left untouched on any failure.
    if (nestingDepth(text) > kMaxDepth) {
        if (error)
            *error = fmt::format("nesting deeper than {} levels", kMaxDepth);
        return false;
    }
    try {
        out = json::parse(text);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
}

bool saveFile(const json& j, const std::filesystem::path& path)
{
    std::string text;
    try {
        text = dump(j);
    } catch (const std::exception& e) {
        nkx::log::error("Cannot write file %s (%s)", path.string().c_str(), e.what());
        return false;
    }
    return nkx::fs::writeFileAtomic(path, text);
}

LoadResult loadFileResult(json& j, const std::filesystem::path& path)
{
    // Cleared first, so every failure return leaves j without its old content.
    j.clear();
    const std::string name = path.string();

    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    // Only a missing file reports missing; any other stat failure is unreadable.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        nkx::log::error("Cannot read file %s (%s)", name.c_str(), ec.message().c_str());
        return LoadResult::unreadable;
    }
    if (!exists)
        return LoadResult::missing;

    std::string text;
    {
        std::FILE* in = std::fopen(path.c_str(), "rbe"); // close-on-exec
        if (!in) {
            nkx::log::error("Cannot read file %s (open failed)", name.c_str());
            return LoadResult::unreadable;
        }
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, &std::fclose);
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) {
            nkx::log::error("Cannot read file %s (%s)", name.c_str(), ec.message().c_str());
            return LoadResult::unreadable;
        }
        if (size > kMaxFileSize) {
            nkx::log::error("Cannot read file %s (%ju bytes, more than %ju)", name.c_str(), size,
                            kMaxFileSize);
            return LoadResult::unreadable;
        }
        text.resize(static_cast<std::size_t>(size));
        // fread may return fewer bytes when the file shrank, and text keeps only what was read.
        // ferror tells that apart from a failed read.
        text.resize(std::fread(text.data(), 1, text.size(), in));
        if (std::ferror(in)) {
            nkx::log::error("Cannot read file %s (read failed)", name.c_str());
            return LoadResult::unreadable;
        }
    }

    // Parsed into a local, so j receives a tree only when the whole text parsed.
    json parsed;
    std::string error;
    if (!parse(text, parsed, &error)) {
        nkx::log::error("Cannot parse file %s (%s)", name.c_str(), error.c_str());
        return LoadResult::invalid;
    }
    j = std::move(parsed);
    return LoadResult::ok;
}

bool loadFile(json& j, const std::filesystem::path& path)
{
    return loadFileResult(j, path) == LoadResult::ok;
}

bool contains(const json& obj, const char* key)
{
    return key && obj.is_object() && obj.contains(key);
}

std::string memberString(const json& obj, const char* key, const std::string& def)
{
    if (!key || !obj.is_object())
        return def;
    const auto it = obj.find(key);
    if (it == obj.end())
        return def;
    // Scalars become text; null, objects and arrays give def.
    switch (it->type()) {
    case json::value_t::string:
        return it->get_ref<const std::string&>();
    case json::value_t::boolean:
        return it->get<bool>() ? "true" : "false";
    case json::value_t::number_integer:
        return fmt::format("{}", it->get<std::int64_t>());
    case json::value_t::number_unsigned:
        return fmt::format("{}", it->get<std::uint64_t>());
    case json::value_t::number_float:
        // "{:f}" prints fixed notation with six decimals: 1.5 gives "1.500000".
        return fmt::format("{:f}", it->get<double>());
    default:
        return def;
    }
}

} // namespace nkx::jpath
