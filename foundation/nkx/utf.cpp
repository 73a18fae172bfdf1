/*
 * Converts between UTF-8, UTF-16 and UTF-32 by hand. decodeUtf8 is the one decoder that every
 * UTF-8 reader loops over, and appendUtf8 is the one encoder that every writer calls, so the
 * substitution rules live in one place. UTF-16 surrogate pairs are built and split with arithmetic
 * around those two. isValidUtf8 reuses the decoder and tells a genuinely encoded U+FFFD apart from
 * one produced for bad input.
 */
#include "foundation/nkx/utf.h"

namespace nkx::utf {

namespace {

bool isScalar(char32_t cp)
{
    // A Unicode scalar value is any code point up to U+10FFFF except the surrogate range
    // D800–DFFF.
    return cp < 0xD800 || (cp > 0xDFFF && cp <= 0x10FFFF);
}

bool isContinuation(unsigned char b)
{
    // Continuation bytes have the bit pattern 10xxxxxx.
    return (b & 0xC0) == 0x80;
}

} // namespace

void appendUtf8(std::string& out, char32_t cp)
{
    // Surrogates and values above U+10FFFF are emitted as EF BF BD, so the output is always
    // well-formed.
    if (!isScalar(cp))
        cp = kReplacement;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+00E9 gives C3 A9, with the top five bits in the lead byte and the low six
        // bits in the continuation byte.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Precondition: i < bytes.size(), because the first byte is read without a bounds check. Every
// return path moves i forward by at least one byte, so a caller's loop always ends.
char32_t decodeUtf8(std::string_view bytes, std::size_t& i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }

    // Length and the allowed range of the second byte (the first
    // continuation byte carries the overlong/surrogate/range limits).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are rejected along with 80–BF, because they could only start overlong two-byte
    // forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        // E0 needs a second byte of at least A0 to avoid overlong three-byte forms. ED allows at
        // most 9F, which keeps encoded surrogates D800–DFFF out.
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        // F0 needs a second byte of at least 90 to avoid overlong forms. F4 allows at most 8F,
        // which caps the result at U+10FFFF.
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        // Stray continuation bytes and leads F5–FF each become one U+FFFD and consume one byte.
        ++i;
        return kReplacement;
    }

    std::size_t k = i + 1;
    for (std::size_t n = 1; n < len; ++n, ++k) {
        // Truncated at the end of input: "E2 82" as the last two bytes consumes both and yields a
        // single U+FFFD.
        if (k >= bytes.size()) {
            i = k;
            return kReplacement;
        }
        const unsigned char b = at(k);
        const bool ok = n == 1 ? (b >= lo && b <= hi) : isContinuation(b);
        if (!ok) {
            i = k; // the bad byte starts the next sequence
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

std::u32string utf8ToUtf32(std::string_view bytes)
{
    std::u32string out;
    // Each decoded code point uses at least one input byte, so the byte count bounds the output
    // length.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();)
        out += decodeUtf8(bytes, i);
    return out;
}

std::string utf32ToUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        appendUtf8(out, cp);
    return out;
}

std::u16string utf8ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const char32_t cp = decodeUtf8(bytes, i);
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            // Example: U+1F600 gives v = F600; the high unit is D800 + 3D = D83D and the low unit
            // is DC00 + 200 = DE00.
            const char32_t v = cp - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // This reverses the split: D83D and DE00 give 10000 + (3D << 10) + 200 = U+1F600.
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else {
            appendUtf8(out, u); // a lone surrogate becomes U+FFFD
        }
    }
    return out;
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        if (decodeUtf8(bytes, i) == kReplacement) {
            // U+FFFD itself is valid when it was really encoded (EF BF BD).
            if (i - start != 3 || bytes.substr(start, 3) != "\xEF\xBF\xBD")
                return false;
        }
    }
    return true;
}

} // namespace nkx::utf
