/*
 * String helpers: quote-aware splitting, a cursor over split tokens, trimming and ASCII
 * lower-casing, conversions between wide strings and UTF-8 or single bytes, percent decoding,
 * numbers with units, hex colours and time text. split, splitPath and the Tokens and WTokens
 * constructors all split through splitQuoted; at() then reads items relative to the cursor pos and
 * gives a shared empty string when out of range. The integer and decimal parsers ignore the locale
 * and saturate or give infinity instead of overflowing; they back Tokens::toInt, firstInt and
 * parseValueWithUnit.
 */
#include "foundation/nkx/str.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "foundation/nkx/utf.h"

namespace nkx::str {

namespace {

// Shared empty strings that at() returns by reference for positions out of range.
const std::string kEmpty;
const std::wstring kEmptyWide;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isCSpace(char c)
{
    // Space and the controls 0x09-0x0D: tab, line feed, vertical tab, form feed and carriage
    // return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// atoi without the undefined behaviour: white space, a sign, digits;
// saturates instead of overflowing.
int parseIntPrefix(std::string_view s)
{
    // Example: "  -42abc" gives -42, while "" or "x" gives 0.
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::int64_t v = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        v = v * 10 + (s[i] - '0');
        // Capped at INT_MAX + 1 so that "-2147483648" still yields INT_MIN, while "2147483648" or
        // anything larger gives INT_MAX.
        if (v > std::int64_t(INT_MAX) + 1)
            v = std::int64_t(INT_MAX) + 1; // stays saturated
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// atof of a text made of spaces and the characters 0-9 . + - only, without
// the locale: a sign, then the longest decimal number; 0 when none.
double parseDecimalPrefix(std::string_view s)
{
    // Example: " -2.5" gives -2.5, "+-3" gives 0, and "1.5.2" gives 1.5 as from_chars stops at the
    // second dot.
    std::size_t i = 0;
    while (i < s.size() && isCSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // from_chars takes no sign of its own here, so a second sign ends it.
    if (i >= s.size() || s[i] == '+' || s[i] == '-')
        return 0.0;
    double v = 0.0;
    // Fixed format only, so no exponent is read and the result does not depend on the locale.
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::fixed);
    // An out-of-range result gives infinity, with the sign applied below.
    if (r.ec == std::errc::result_out_of_range)
        v = std::numeric_limits<double>::infinity();
    else if (r.ec != std::errc())
        return 0.0;
    return negative ? -v : v;
}

template <typename Char>
std::size_t splitQuoted(const std::basic_string<Char>& text, std::vector<std::basic_string<Char>>& out,
                        Char sep1, Char sep2)
{
    out.clear();
    std::basic_string<Char> token;
    const Char* p = text.c_str(); // the text ends at its first NUL
    // Quotes are removed and everything between them, separators included, joins the current
    // token; an unclosed quote runs to the end.
    while (*p) {
        const Char c = *p;
        if (c == Char('"')) {
            ++p;
            while (*p && *p != Char('"'))
                token += *p++;
            if (*p)
                ++p; // closing quote
        } else if (c == sep1 || c == sep2) {
            // Adjacent separators keep an empty token: "a..b" gives a, an empty token and b; a
            // leading separator gives an empty first token.
            out.push_back(std::move(token));
            token.clear();
            ++p;
        } else {
            token += c;
            ++p;
        }
    }
    // A trailing empty token is dropped, so "a." gives only a, and a quoted empty last token
    // vanishes too.
    if (!token.empty())
        out.push_back(std::move(token));
    return out.size();
}

} // namespace

std::size_t split(const std::string& text, std::vector<std::string>& out, char sep)
{
    return splitQuoted<char>(text, out, sep, sep);
}

std::size_t splitPath(const std::wstring& path, std::vector<std::wstring>& out)
{
    // Backslash and slash both separate parts, so a mixed path splits at each of them.
    return splitQuoted<wchar_t>(path, out, L'\\', L'/');
}

std::vector<e_segment> splitWithOffsets(const std::string& text)
{
    // Unlike split, every dot ends a segment, quoted or not, and each segment keeps the index of
    // its first byte: "ab.c" gives "ab" at 0 and "c" at 3.
    std::vector<e_segment> out;
    if (text.empty())
        return out;
    e_segment seg;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            // A run of n double quotes adds n - 1 of them, so a lone quote vanishes and two give
            // one.
            std::size_t k = i;
            while (k < text.size() && text[k] == '"')
                ++k;
            seg.text.append(k - i - 1, '"');
            i = k;
        } else if (c == '.') {
            out.push_back(std::move(seg));
            seg = e_segment{};
            seg.offset = i + 1;
            ++i;
        } else {
            seg.text += c;
            ++i;
        }
    }
    // The last segment is always added, so "a." ends with an empty segment at offset 2; empty text
    // gives none.
    out.push_back(std::move(seg));
    return out;
}

std::pair<std::string, std::string> splitPair(const std::string& text)
{
    // Only the first comma splits: "1,2,3" gives "1" and "2,3"; no comma gives two empty strings.
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return {};
    return {text.substr(0, comma), text.substr(comma + 1)};
}

Tokens::Tokens(const std::string& text, char sep)
{
    split(text, items, sep);
}

const std::string& Tokens::at(int i) const
{
    // Positions count from the cursor pos; 64-bit arithmetic keeps pos + i from overflowing.
    const std::int64_t k = std::int64_t(pos) + i;
    if (k < 0 || k >= std::int64_t(items.size()))
        return kEmpty;
    return items[static_cast<std::size_t>(k)];
}

int Tokens::toInt(int i) const
{
    // A missing or non-numeric token gives 0.
    return parseIntPrefix(at(i));
}

WTokens::WTokens(const std::wstring& path)
{
    splitPath(path, items);
}

const std::wstring& WTokens::at(int i) const
{
    const std::int64_t k = std::int64_t(pos) + i;
    if (k < 0 || k >= std::int64_t(items.size()))
        return kEmptyWide;
    return items[static_cast<std::size_t>(k)];
}

std::string trim(const std::string& text)
{
    // Every byte up to 32, control or space, is trimmed from both ends; bytes from 0x80 up stay.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b]))
        ++b;
    while (e > b && blank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string toLower(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        // ASCII letters only; all other bytes, UTF-8 sequences included, are unchanged.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string toUtf8(const std::wstring& text)
{
    // With 32-bit wchar_t each unit is one code point; otherwise the text is read as UTF-16.
    if constexpr (sizeof(wchar_t) == 4) {
        std::string out;
        out.reserve(text.size());
        for (wchar_t w : text)
            utf::appendUtf8(out, static_cast<char32_t>(w));
        return out;
    } else {
        return utf::utf16ToUtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
    }
}

std::wstring fromUtf8(const char* bytes, int length)
{
    if (!bytes)
        return {};
    // A negative length means the bytes end at their first NUL.
    const std::size_t n = length < 0 ? std::strlen(bytes) : static_cast<std::size_t>(length);
    const std::string_view in(bytes, n);
    std::wstring out;
    if constexpr (sizeof(wchar_t) == 4) {
        out.reserve(n);
        // decodeUtf8 moves i past each sequence it reads, so the loop has no increment of its own.
        for (std::size_t i = 0; i < n;)
            out += static_cast<wchar_t>(utf::decodeUtf8(in, i));
    } else {
        const std::u16string u = utf::utf8ToUtf16(in);
        out.assign(u.begin(), u.end());
    }
    return out;
}

std::wstring fromUtf8(const std::string& text)
{
    // Texts too long for the int length of the other overload are decoded here directly.
    if (text.size() > std::size_t(INT_MAX)) {
        const std::string_view in(text);
        std::wstring out;
        for (std::size_t i = 0; i < in.size();)
            out += static_cast<wchar_t>(utf::decodeUtf8(in, i));
        return out;
    }
    return fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string narrow(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    // Keeps only the low byte of each unit: U+00E9 becomes 0xE9, U+20AC becomes 0xAC.
    for (wchar_t w : text)
        out += static_cast<char>(static_cast<unsigned char>(static_cast<std::uint32_t>(w) & 0xFF));
    return out;
}

std::wstring widen(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // Each byte becomes the unit of the same value 0-255, undoing narrow for text made of such
    // units.
    for (char c : text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::string urlDecode(std::string text)
{
    std::string out;
    if (text.empty())
        return out;
    out.reserve(text.size());
    // Reading through c_str() ends decoding at the first NUL byte; '+' is not turned into a space.
    const char* p = text.c_str();
    const auto takeable = [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; };
    while (*p) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        // After '%' up to two ASCII characters are read as hex, a non-hex one counting as 0: "%41"
        // gives 'A', "%4" at the end gives '@', "%zz" gives a NUL byte.
        ++p;
        int hi = 0, lo = 0;
        if (takeable(*p)) {
            hi = std::max(hexValue(*p++), 0);
            if (takeable(*p))
                lo = std::max(hexValue(*p++), 0);
        }
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

double parseValueWithUnit(const char* text, double reference)
{
    if (!text)
        return 0.0;
    const std::string_view s(text);
    std::size_t i = 0;
    // Only spaces are skipped, not tabs.
    while (i < s.size() && s[i] == ' ')
        ++i;
    // The number part is the longest run of digits, '.', '+' and '-' after the spaces.
    std::size_t end = i;
    while (end < s.size() && (isDigit(s[end]) || s[end] == '.' || s[end] == '+' || s[end] == '-'))
        ++end;
    // A number part ending at index 128 or later, leading spaces included, gives 0.
    if (end >= 128)
        return 0.0;
    const double number = parseDecimalPrefix(s.substr(0, end));
    if (end == s.size())
        return number;

    std::size_t u = end;
    while (u < s.size() && s[u] == ' ')
        ++u;
    const std::string_view unit = s.substr(u);
    // '%' scales by the reference: "50%" with reference 200 gives 100.
    if (!unit.empty() && unit.front() == '%')
        return number * reference / 100.0;

    struct Unit
    {
        std::string_view name;
        double factor;
    };
    // Units must match exactly and case-sensitively after any spaces: "3 m" is 0.003, "3 min" is
    // 180, "2 KB" is 2048; an unknown unit leaves the number unscaled.
    static constexpr Unit kUnits[] = {
        {"K", 1e3},      {"M", 1e6},           {"G", 1e9},   {"T", 1e12},   {"P", 1e15},
        {"d", 0.1},      {"c", 0.01},          {"m", 0.001}, {"u", 1e-6},   {"n", 1e-9},
        {"p", 1e-12},    {"f", 1e-15},         {"a", 1e-18}, {"hours", 3600.0},
        {"min", 60.0},   {"minutes", 60.0},    {"ms", 0.001}, {"us", 1e-6}, {"ns", 1e-9},
        {"KB", 1024.0},  {"MB", 1048576.0},    {"GB", 1073741824.0},
        {"TB", 1099511627776.0},               {"PB", 1125899906842624.0},
    };
    for (const Unit& k : kUnits) {
        if (unit == k.name)
            return number * k.factor;
    }
    return number;
}

bool parseHexColor(float rgba[4], const char* text)
{
    // On any failure rgba is left untouched.
    if (!rgba || !text || text[0] != '#' || text[1] == '\0')
        return false;
    const char* digits = text + 1;
    std::size_t n = 0;
    // Counting stops at the first non-hex character, so "#abc;" is read as #abc, while "#abcd" is
    // refused.
    while (hexValue(digits[n]) >= 0)
        ++n;
    float c[3];
    if (n == 3) {
        for (int k = 0; k < 3; ++k) {
            const int d = hexValue(digits[k]);
            // The short form doubles each digit: "#f80" is read as ff8800, red 1.0 and green
            // 136/255.
            c[k] = static_cast<float>(d * 16 + d) / 255.0f;
        }
    } else if (n == 6) {
        for (int k = 0; k < 3; ++k)
            c[k] = static_cast<float>(hexValue(digits[2 * k]) * 16 + hexValue(digits[2 * k + 1])) / 255.0f;
    } else {
        return false;
    }
    rgba[0] = c[0];
    rgba[1] = c[1];
    rgba[2] = c[2];
    rgba[3] = 1.0f;
    return true;
}

std::string formatTime(double seconds, const std::string& format)
{
    // Truncation of NaN or of values beyond 64 bits is undefined; such times
    // show as zero or at the limit instead.
    constexpr double kLimit = 9.2e18;
    if (std::isnan(seconds))
        seconds = 0.0;
    seconds = std::clamp(seconds, -kLimit, kLimit);

    // Whole seconds truncated toward zero; h counts all hours and is not wrapped at 24 in the hh
    // formats, m and s stay within the hour and the minute.
    const std::int64_t S = static_cast<std::int64_t>(seconds);
    const std::int64_t h = S / 3600;
    const std::int64_t m = S / 60 - h * 60;
    const std::int64_t s = S % 60;
    // The fraction as microseconds: 3725.5 gives 01:02:05 and 500000, so "hh:mm:ss.ms" prints
    // 01:02:05.500.
    const std::int64_t us = static_cast<std::int64_t>((seconds - static_cast<double>(S)) * 1000000.0);

    if (format == "hh:mm:ss.us")
        return fmt::format("{:02d}:{:02d}:{:02d}.{:06d}", h, m, s, us);
    if (format == "hh:mm:ss.ds")
        return fmt::format("{:02d}:{:02d}:{:02d}.{:02d}", h, m, s, us / 10000);
    if (format == "hh:mm:ss.ms")
        return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", h, m, s, us / 1000);
    if (format == "hh:mm:ss")
        return fmt::format("{:02d}:{:02d}:{:02d}", h, m, s);
    // Any other format gives days, hours within the day, minutes, seconds and microseconds:
    // 90061.25 gives 001:01:01:01.250000.
    const std::int64_t days = S / 86400;
    return fmt::format("{:03d}:{:02d}:{:02d}:{:02d}.{:06d}", days, S / 3600 - days * 24, m, s, us);
}

int firstInt(const std::string& text)
{
    // The first digit starts the number and any sign before it is ignored: "v-12" gives 12, and
    // text with no digit gives 0.
    const auto first = text.find_first_of("0123456789");
    if (first == std::string::npos)
        return 0;
    return parseIntPrefix(std::string_view(text).substr(first));
}

} // namespace nkx::str
