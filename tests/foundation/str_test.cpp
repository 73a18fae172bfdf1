/*
 * Table-driven tests pin down how the nkx::str, nkx::utf and nkx::time helpers behave, including
 * their edge cases. Each table row carries a name that SCOPED_TRACE reports, so a failing row
 * names itself. The expected values cover quoting in the splitters, U+FFFD replacement of
 * ill-formed input, clamped and saturating number parsing, and the fixed-width time formats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/nkx/str.h"
#include "foundation/nkx/time.h"
#include "foundation/nkx/utf.h"

using nkx::str::e_segment;
using Texts = std::vector<std::string>;

namespace {

// split treats a double quote as opening or closing a run in which the separator does not split,
// and it drops the quote characters. It keeps empty pieces except a final one and stops at the
// first NUL byte.
TEST(StrSplit, QuotedRunsAndEmptyPieces)
{
    struct Case
    {
        const char* name;
        std::string text;
        char sep;
        Texts tokens;
    };
    const Case cases[] = {
        {"plain", "a.b.c", '.', {"a", "b", "c"}},
        {"empty middle kept", "a..b", '.', {"a", "", "b"}},
        {"leading separator", ".a", '.', {"", "a"}},
        {"trailing separator dropped", "a.", '.', {"a"}},
        {"quoted dot does not split", "\"x.y\".z", '.', {"x.y", "z"}},
        {"quote inside a token", "ab\"c.d\"e.f", '.', {"abc.de", "f"}},
        {"unclosed quote runs to the end", "a.\"b.c", '.', {"a", "b.c"}},
        {"empty text", "", '.', {}},
        {"only an empty quoted run", "\"\"", '.', {}},
        {"extension list", "mov;mp4;avi;jpg;png;", ';', {"mov", "mp4", "avi", "jpg", "png"}},
        {"ends at NUL", std::string("a.b\0.c", 6), '.', {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // out starts non-empty, so every row also checks that split replaces the vector rather
        // than appending to it.
        Texts out{"stale"};
        // The return value is the token count: 5 for the extension list, whose trailing ';' adds
        // nothing.
        EXPECT_EQ(nkx::str::split(c.text, out, c.sep), c.tokens.size());
        EXPECT_EQ(out, c.tokens);
    }
}

TEST(StrSplit, PathAtBothSlashes)
{
    struct Case
    {
        const char* name;
        std::wstring path;
        std::vector<std::wstring> parts;
    };
    const Case cases[] = {
        {"backslashes", L"C:\\media\\clip.mov", {L"C:", L"media", L"clip.mov"}},
        {"slashes", L"/media/clip.mov", {L"", L"media", L"clip.mov"}},
        {"mixed", L"a/b\\c", {L"a", L"b", L"c"}},
        {"quoted slash", L"\"a/b\"/c", {L"a/b", L"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WTokens splits at both '/' and '\\'. A leading slash gives an empty first part, and a
        // quoted run keeps its slash.
        nkx::str::WTokens t(c.path);
        EXPECT_EQ(t.items, c.parts);
    }
}

// splitWithOffsets keeps a final empty segment, turns a doubled quote into one literal quote, and
// drops a single quote without protecting the dot. Offsets are byte positions in the raw input,
// quotes included: in "say \"\"hi\"\".x" the x sits at 11.
TEST(StrSplit, WithOffsets)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::vector<std::pair<std::string, std::size_t>> segments;
    };
    const Case cases[] = {
        {"two segments", "ab.cd", {{"ab", 0}, {"cd", 3}}},
        {"trailing dot gives an empty segment", "a.", {{"a", 0}, {"", 2}}},
        {"doubled quote gives one quote", "say \"\"hi\"\".x", {{"say \"hi\"", 0}, {"x", 11}}},
        {"single quote dropped, dot still splits", "\"a.b\"", {{"a", 0}, {"b", 3}}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<e_segment> got = nkx::str::splitWithOffsets(c.text);
        // ASSERT_EQ leaves the whole test on a count mismatch, so the loop below never indexes
        // past either vector.
        ASSERT_EQ(got.size(), c.segments.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.segments[i].first);
            EXPECT_EQ(got[i].offset, c.segments[i].second);
        }
    }
}

TEST(StrSplit, PairAndTokens)
{
    // splitPair cuts at the first comma only, and without a comma both halves are empty.
    EXPECT_EQ(nkx::str::splitPair("a,b,c"), (std::pair<std::string, std::string>{"a", "b,c"}));
    EXPECT_EQ(nkx::str::splitPair("abc"), (std::pair<std::string, std::string>{}));

    // at and toInt index tokens relative to pos: with pos 2, index -1 is token 1, "x". Any index
    // outside the four tokens gives "" and 0.
    nkx::str::Tokens t(" 12;x;-7abc;99999999999", ';');
    struct Case
    {
        const char* name;
        int pos;
        int i;
        std::string text;
        int number;
    };
    const Case cases[] = {
        {"first", 0, 0, " 12", 12},
        {"not a number", 0, 1, "x", 0},
        {"sign and trailing text", 0, 2, "-7abc", -7},
        {"overflow saturates", 0, 3, "99999999999", 2147483647},
        {"past the end", 0, 4, "", 0},
        {"before the start", 0, -1, "", 0},
        {"relative to pos", 2, -1, "x", 0},
        {"pos past the end", 9, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t.pos = c.pos;
        EXPECT_EQ(t.at(c.i), c.text);
        // toInt skips leading spaces, takes an optional sign and digits, and ignores trailing
        // text. It gives 0 without digits and saturates 99999999999 at 2147483647.
        EXPECT_EQ(t.toInt(c.i), c.number);
    }
}

TEST(StrText, TrimLowerFirstInt)
{
    // Only space, tab, CR and LF are removed, and only at the ends. The inner " \t " stays.
    EXPECT_EQ(nkx::str::trim(" \t\r\n inner \t text\r\n"), "inner \t text");
    EXPECT_EQ(nkx::str::trim(" \t\r\n"), "");
    EXPECT_EQ(nkx::str::trim("\xC3\xA9"), "\xC3\xA9");

    // Bytes from 0x80 up stay as they are (and are no undefined behaviour).
    EXPECT_EQ(nkx::str::toLower("AbC-Z\xC3\x89\xFF"), "abc-z\xC3\x89\xFF");

    // firstInt returns the first run of digits: "cue12b3" gives 12. The minus sign is not read, so
    // "-4" gives 4, and text without digits gives 0.
    EXPECT_EQ(nkx::str::firstInt("cue12b3"), 12);
    EXPECT_EQ(nkx::str::firstInt("cue"), 0);
    EXPECT_EQ(nkx::str::firstInt("-4"), 4);
}

TEST(StrUtf, RoundTripAndInvalidBytes)
{
    // "aé€😀": 1-, 2-, 3- and 4-byte characters.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The 4-byte character becomes the surrogate pair 0xD83D 0xDE00 in UTF-16 and must round-trip
    // back to the same bytes.
    const std::u16string u16 = nkx::utf::utf8ToUtf16(text);
    EXPECT_EQ(u16, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(nkx::utf::utf16ToUtf8(u16), text);

    const std::wstring w = nkx::str::fromUtf8(text);
    EXPECT_EQ(nkx::str::toUtf8(w), text);
    // The pointer form with length -1 must give the same result as the string form, reading up to
    // the terminating NUL.
    EXPECT_EQ(w, nkx::str::fromUtf8(text.data(), -1));

    const std::string fffd = "\xEF\xBF\xBD";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string decoded;
    };
    // A stray, overlong, surrogate-encoding or out-of-range sequence yields one U+FFFD per byte:
    // the overlong slash gives two and U+110000 and above gives four. A truncated sequence yields
    // a single U+FFFD for its whole prefix.
    const Case cases[] = {
        {"stray continuation byte", "a\x80z", "a" + fffd + "z"},
        {"truncated 3-byte sequence", "a\xE2\x82", "a" + fffd},
        {"truncated then ASCII", "\xE2\x82z", fffd + "z"},
        {"overlong slash", "\xC0\xAF", fffd + fffd},
        {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"0xFF byte", "\xFF", fffd},
        {"real U+FFFD", fffd, fffd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both conversion paths, through UTF-16 and through wide strings, must agree on every row.
        EXPECT_EQ(nkx::utf::utf16ToUtf8(nkx::utf::utf8ToUtf16(c.bytes)), c.decoded);
        EXPECT_EQ(nkx::str::toUtf8(nkx::str::fromUtf8(c.bytes)), c.decoded);
        // isValidUtf8 must hold exactly when decoding leaves the bytes unchanged, so a genuine
        // U+FFFD counts as valid.
        EXPECT_EQ(nkx::utf::isValidUtf8(c.bytes), c.bytes == c.decoded);
    }

    // An unpaired surrogate becomes U+FFFD, and a low surrogate placed before a high one is not
    // joined, giving two.
    EXPECT_EQ(nkx::utf::utf16ToUtf8(std::u16string{u'x', 0xD800, u'y'}), "x" + fffd + "y");
    EXPECT_EQ(nkx::utf::utf16ToUtf8(std::u16string{0xDE00, 0xD83D}), fffd + fffd);
    EXPECT_EQ(nkx::str::toUtf8(std::wstring{L'x', wchar_t(0xD800)}), "x" + fffd);
}

TEST(StrUtf, NarrowAndWiden)
{
    const std::string bytes = "ab\xE9\xFF";
    // widen maps each byte to the code unit of the same value (0xE9 becomes 0x00E9) without UTF-8
    // decoding, and narrow reverses it.
    const std::wstring wide = nkx::str::widen(bytes);
    EXPECT_EQ(wide, (std::wstring{L'a', L'b', wchar_t(0xE9), wchar_t(0xFF)}));
    EXPECT_EQ(nkx::str::narrow(wide), bytes);
    // The test expects a code unit above 0xFF to narrow to its low byte: U+20AC gives 0xAC.
    EXPECT_EQ(nkx::str::narrow(std::wstring{wchar_t(0x20AC)}), "\xAC");
}

TEST(StrUrl, Decode)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string decoded;
    };
    // urlDecode turns %XX into one byte and leaves '+' as it is. A non-hex digit counts as 0. A
    // lone digit becomes the high nibble, so "%4" gives 0x40, and a '%' at the end gives a NUL
    // byte.
    const Case cases[] = {
        {"space, plus kept", "a%20b+c", "a b+c"},
        {"lower-case hex", "%c3%a9", "\xC3\xA9"},
        {"non-hex digits count as 0", "%zz", std::string(1, '\0')},
        {"one digit at the end", "%4", "\x40"},
        {"percent at the end", "x%", std::string("x\0", 2)},
        {"non-ASCII byte is not taken", "%\xC3\xA9", std::string("\0\xC3\xA9", 3)},
        {"plain", "/data/clip.mov", "/data/clip.mov"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nkx::str::urlDecode(c.text), c.decoded);
    }
}

TEST(StrNumber, ValueWithUnit)
{
    struct Case
    {
        const char* name;
        std::string text;
        double reference;
        double value;
    };
    // Accepted units are %, K and M (powers of 1000), KB and MB (powers of 1024), m, ms, min and
    // hours. A space may sit before the unit, and % of 400 with "25" gives 100. K counts only when
    // nothing follows it, so "2K " gives 2, while "%x" still takes the %. Texts of 128 characters
    // or more, or with a number part over the length limit, give 0.
    const Case cases[] = {
        {"percent of reference", "50%", 1920, 960},
        {"percent with space and tail", " 25 %x", 400, 100},
        {"kilo", "2K", 0, 2000},
        {"kilobytes", "2 KB", 0, 2048},
        {"mega", "3M", 0, 3e6},
        {"megabytes", "1MB", 0, 1048576},
        {"milli", "5m", 0, 0.005},
        {"minutes", "1.5min", 0, 90},
        {"milliseconds", "250ms", 0, 0.25},
        {"hours", "2hours", 0, 7200},
        {"unknown unit", "3 h", 0, 3},
        {"unit is case-sensitive", "2k", 0, 2},
        {"trailing space is no unit", "2K ", 0, 2},
        {"trailing space", "12 ", 0, 12},
        {"plain number", "-7.25", 100, -7.25},
        {"leading spaces", "   8", 0, 8},
        {"plus sign", "+4K", 0, 4000},
        {"two signs", "--4", 0, 0},
        {"no digits", "%", 100, 0},
        {"no exponent", "1e3", 0, 1},
        {"second dot ends the number", "1.2.3", 0, 1.2},
        {"empty", "", 100, 0},
        {"127 characters", std::string(126, ' ') + "5", 0, 5},
        {"128 characters", std::string(127, ' ') + "5", 0, 0},
        {"long number part", std::string(130, '1') + "%", 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(nkx::str::parseValueWithUnit(c.text.c_str(), c.reference), c.value);
    }
    // A null text gives 0 rather than failing.
    EXPECT_EQ(nkx::str::parseValueWithUnit(nullptr, 100), 0.0);
}

TEST(StrNumber, HexColor)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        float rgba[4];
    };
    const float untouched = -1.0f;
    // '#' with three hex digits doubles each digit, so abc becomes aa bb cc; six digits are read
    // as pairs. Alpha is always 1. On failure rgba must keep the -1 sentinel in all four slots.
    const Case cases[] = {
        {"short white", "#fff", true, {1, 1, 1, 1}},
        {"six digits", "#ff8000", true, {1, 128.0f / 255, 0, 1}},
        {"upper case", "#00FF00", true, {0, 1, 0, 1}},
        {"tail ignored", "#abcxyz", true, {0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1}},
        {"four digits", "#ff80", false, {}},
        {"no hash", "fff", false, {}},
        {"hash only", "#", false, {}},
        {"null", nullptr, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float rgba[4] = {untouched, untouched, untouched, untouched};
        EXPECT_EQ(nkx::str::parseHexColor(rgba, c.text), c.ok);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(rgba[k], c.ok ? c.rgba[k] : untouched) << k;
    }
    // A null output array is refused.
    EXPECT_FALSE(nkx::str::parseHexColor(nullptr, "#fff"));
}

TEST(StrTime, FormatTime)
{
    struct Case
    {
        const char* name;
        double seconds;
        std::string format;
        std::string text;
    };
    // ds, ms and us fix the fraction at 2, 3 and 6 digits. Any other format, empty included, adds
    // three-digit days: 90061 s is 1 day, 1 h, 1 min and 1 s. With hh:mm:ss, 360000 s stays 100
    // hours. A negative time formats each field negative, and NaN formats as zero.
    const Case cases[] = {
        {"hundredths", 3725.5, "hh:mm:ss.ds", "01:02:05.50"},
        {"microseconds", 3725.5, "hh:mm:ss.us", "01:02:05.500000"},
        {"milliseconds", 3725.25, "hh:mm:ss.ms", "01:02:05.250"},
        {"seconds", 3725.5, "hh:mm:ss", "01:02:05"},
        {"any other format", 3725.5, "x", "000:01:02:05.500000"},
        {"days", 90061.0, "", "001:01:01:01.000000"},
        {"hours not wrapped", 360000, "hh:mm:ss", "100:00:00"},
        {"negative", -61.5, "hh:mm:ss.ds", "00:-1:-1.-50"},
        {"zero", 0, "hh:mm:ss.ds", "00:00:00.00"},
        {"not a number", std::nan(""), "hh:mm:ss", "00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nkx::str::formatTime(c.seconds, c.format), c.text);
    }
}

TEST(StrTime, RestartStopwatch)
{
    double t0 = 0;
    const double before = nkx::time::now();
    // restart sets t0 to now minus 10 and returns the new t0. The now() calls before and after
    // bound it while the clock moves on.
    EXPECT_EQ(nkx::time::restart(t0, 10.0), t0);
    const double after = nkx::time::now();
    EXPECT_GE(t0, before - 10.0);
    EXPECT_LE(t0, after - 10.0);
}

} // namespace
