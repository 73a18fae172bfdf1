#pragma once

// Text helpers shared by every part. Text is UTF-8 in std::string; wide
// texts appear only for paths and the few signatures that have them.
//
// On Linux wchar_t is 32 bits, so a std::wstring holds one code point per
// unit (what std::filesystem::path expects of it); the UTF-16 codec for
// std::u16string lives in foundation/nkx/utf.h.

#include <cstddef>
#include <string>
#include <vector>

namespace nkx::str {

// One segment of splitWithOffsets(): its text and the index in the input of
// its first character.
struct e_segment
{
    std::string text;
    std::size_t offset = 0;
};

// Splits at `sep`. A double quote starts a run, copied without its quotes up
// to the next double quote, in which the separator does not split. Empty
// middle tokens are kept, an empty last token is dropped. The text ends at
// its first NUL. `out` is cleared first; returns the token count.
std::size_t split(const std::string& text, std::vector<std::string>& out, char sep);

// The same over a wide path, splitting at both '\\' and '/'.
std::size_t splitPath(const std::wstring& path, std::vector<std::wstring>& out);

// Splits a cue script line at '.'. Quotes never group; a run of k double
// quotes gives k-1 quote characters. A trailing '.' gives an empty segment.
std::vector<e_segment> splitWithOffsets(const std::string& text);

// Before and after the first ','; both empty when there is no ','.
std::pair<std::string, std::string> splitPair(const std::string& text);

// Token list addressed relative to `pos`; positions outside it give "".
struct Tokens
{
    std::vector<std::string> items;
    int pos = 0;

    Tokens() = default;
    Tokens(const std::string& text, char sep);

    const std::string& at(int i) const;
    // Leading white space, a sign and digits of the token (0 when none).
    int toInt(int i) const;
    std::size_t size() const { return items.size(); }
};

struct WTokens
{
    std::vector<std::wstring> items;
    int pos = 0;

    WTokens() = default;
    explicit WTokens(const std::wstring& path);

    const std::wstring& at(int i) const;
    std::size_t size() const { return items.size(); }
};

// Without the characters 0..32 at both ends.
std::string trim(const std::string& text);

// ASCII A-Z lowered; every other byte is kept.
std::string toLower(const std::string& text);

// UTF conversion through our own codec; invalid sequences become U+FFFD.
std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const char* bytes, int length); // length < 0: up to NUL
std::wstring fromUtf8(const std::string& text);

// Low byte of each unit / one unit per byte (Latin-1).
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

// "%hh" becomes that byte (a non-hex digit counts as 0); '+' stays '+'.
std::string urlDecode(std::string text);

// A number with an optional unit: "50%" of reference, "2K", "2 KB", "1.5min",
// "250ms", ... 0 for a null text or a number part of 128 characters or more.
double parseValueWithUnit(const char* text, double reference);

// "#rgb" or "#rrggbb" into rgba (alpha 1); false and rgba untouched otherwise.
bool parseHexColor(float rgba[4], const char* text);

// Time code: "hh:mm:ss.us", "hh:mm:ss.ds", "hh:mm:ss.ms", "hh:mm:ss", or
// "ddd:hh:mm:ss.uuuuuu" for any other format.
std::string formatTime(double seconds, const std::string& format);

// The decimal number that starts at the first ASCII digit (cue12b -> 12).
int firstInt(const std::string& text);

} // namespace nkx::str
