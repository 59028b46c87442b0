/*
 * Lower-cases byte strings: ASCII letters directly, each well-formed UTF-8 character through
 * QChar::toLower on its code point, and every other byte copied unchanged. FoldCase writes a
 * leading ASCII run straight into a presized buffer, then trims the buffer and appends the rest
 * one character at a time. FoldsToItself and EqualFoldedCase answer from a byte scan where they
 * can, and only EqualFoldedCase falls back to full folding.
 */
#include "classify/case_fold.h"

#include <QChar>

#include <cstdint>
#include <cstring>

namespace {

// Length of the well-formed UTF-8 character at s (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF); 0 when there is none.
size_t wellFormed(std::string_view s, size_t i, char32_t& cp)
{
    // b(0) relies on the caller passing i < s.size(); every later byte is read only after cont has
    // checked that it exists.
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    // Lead bytes C0 and C1 are excluded because they could only encode overlong forms below
    // U+0080; C3 A9 gives (3 << 6) | 0x29 = U+00E9.
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
        cp = (c & 0x1Fu) << 6 | (b(1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
        // E0 followed by a byte below A0 would be overlong (below U+0800); ED followed by A0 or
        // higher would be a surrogate.
        if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) >= 0xA0))
            return 0;
        cp = (c & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
        // F0 followed by a byte below 90 would be overlong (below U+10000); F4 followed by 90 or
        // higher would exceed U+10FFFF; lead bytes F5 and up reach the final return 0.
        if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) >= 0x90))
            return 0;
        cp = (c & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
        return 4;
    }
    return 0;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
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

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

void FoldCase(std::string_view text, std::string& out)
{
    // ASCII lowering keeps one byte per byte, so the input length is enough for the prefix;
    // whatever out held before is overwritten.
    out.resize(text.size());
    char* o = out.data();
    size_t i = 0;
    // ASCII runs, the usual case, without growing the string byte by byte.
    while (i < text.size() && !(static_cast<unsigned char>(text[i]) & 0x80))
        *o++ = asciiLower(text[i++]);
    // The text was all ASCII, so out already holds exactly text.size() folded bytes.
    if (i == text.size())
        return;
    // The remainder is appended instead, because a lowered character may take a different number
    // of bytes than the original.
    out.resize(static_cast<size_t>(o - out.data()));
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += asciiLower(static_cast<char>(c));
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t n = wellFormed(text, i, cp);
        // Only the one bad byte is copied, so a lone 0x80 or a truncated C3 at the end stays as it
        // is and the next byte is still examined.
        if (n == 0) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        appendUtf8(out, QChar::toLower(cp));
        i += n;
    }
}

bool FoldsToItself(std::string_view text)
{
    // Eight bytes at a time: a byte with its top bit set, or one in 'A'..'Z'.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (w & kTops)
            return false;
        // Each byte is below 0x80 here, so these sums stay inside their byte.
        const std::uint64_t atLeastA = w + (0x80 - 'A') * kOnes;
        const std::uint64_t aboveZ = w + (0x80 - 'Z' - 1) * kOnes;
        // The first sum sets a byte's top bit when the byte is at least 'A' (0x3F is added), and
        // the second when it is above 'Z' (0x25 is added); 'M' 0x4D gives 0x8C and 0x72, so it is
        // a capital, while 'a' 0x61 sets both bits.
        if (atLeastA & ~aboveZ & kTops)
            return false;
    }
    // The tail of fewer than eight bytes gets the same test one byte at a time.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (static_cast<unsigned char>(c) & 0x80))
            return false;
    }
    return true;
}

bool EqualFoldedCase(std::string_view a, std::string_view b)
{
    // Texts of different sizes skip the byte comparison, because folding non-ASCII characters can
    // change the byte count.
    bool ascii = a.size() == b.size();
    for (size_t i = 0; ascii && i < a.size(); ++i) {
        // Once a non-ASCII byte appears, the loop stops and full folding decides; a differing
        // ASCII pair before that is final, since the folded prefixes up to it are identical.
        if ((a[i] | b[i]) & 0x80)
            ascii = false;
        else if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    if (ascii)
        return true;
    return FoldCase(a) == FoldCase(b);
}
