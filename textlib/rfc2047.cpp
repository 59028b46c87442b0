// RFC 2047 encoded words of header text, decoded into UTF-16.
#include "textlib/charset_registry.h"
#include "textlib/conversions.h"
#include "textlib/frame.h"
#include "textlib/mime_codings.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace vexlan {

namespace {

constexpr uint8_t kUtf8 = 65;
constexpr uint8_t kUtf16LE = 66;
constexpr uint8_t kUtf16BE = 67;

int64_t find(const uint8_t* s, int64_t n, int64_t from, const char* what)
{
    const size_t w = std::strlen(what);
    if (from < 0 || from >= n)
        return -1;
    const void* hit = memmem(s + from, static_cast<size_t>(n - from), what, w);
    return hit ? static_cast<const uint8_t*>(hit) - s : -1;
}

bool onlyBlanks(const uint8_t* s, int64_t from, int64_t to)
{
    return std::all_of(s + from, s + to, [](uint8_t c) { return c <= 0x20; });
}

bool isDefault(const std::string& name)
{
    return name.size() == 7 && strncasecmp(name.c_str(), "default", 7) == 0;
}

// Text in a charset as UTF-16; empty when the charset is not converted.
std::u16string toWide(const uint8_t* s, int64_t n, uint8_t charset, bool* ok = nullptr)
{
    std::u16string out(static_cast<size_t>(n), u'\0');
    const int64_t bytes = BufToWideImpl(s, n, reinterpret_cast<uint8_t*>(out.data()), n * 2, charset);
    if (ok)
        *ok = bytes >= 0;
    out.resize(bytes > 0 ? static_cast<size_t>(bytes / 2) : 0);
    return out;
}

class Rfc2047Decoder {
public:
    Rfc2047Decoder(const uint8_t* s, int64_t n) : s_(s), n_(n), ansi_(AnsiCharset()) {}

    std::u16string run(uint8_t& firstCharset)
    {
        firstCharset = 0;
        int64_t pos = 0;
        bool previousEncoded = false;
        while (pos < n_) {
            const int64_t start = find(s_, n_, pos, "=?");
            if (start < 0) {
                appendAsIs(pos, n_);
                break;
            }
            const int64_t q1 = find(s_, n_, start + 2, "?");
            int64_t close = -1;
            if (q1 >= 0 && q1 + 2 < n_ && s_[q1 + 2] == '?')
                close = find(s_, n_, q1 + 3, "?=");
            if (close < 0) {
                // Not an encoded word: "=?" and the printable run after it stay.
                int64_t end = start + 2;
                while (end < n_ && s_[end] >= 0x21 && s_[end] <= 0x7F)
                    ++end;
                appendAsIs(pos, end);
                previousEncoded = false;
                pos = end;
                continue;
            }
            const uint8_t letter = static_cast<uint8_t>(s_[q1 + 1] & ~0x20);
            const std::string name(reinterpret_cast<const char*>(s_ + start + 2), static_cast<size_t>(q1 - start - 2));
            uint8_t charset = 0;
            if (letter == 'B' || letter == 'Q')
                charset = isDefault(name) ? ansi_ : GetCharsetByNameBuf(name.c_str());
            if (charset == 0 || charset == kUtf16LE || charset == kUtf16BE) {
                appendAsIs(pos, close + 2);
                previousEncoded = false;
                pos = close + 2;
                continue;
            }
            if (firstCharset == 0)
                firstCharset = charset;
            std::u16string word = decodeWord(s_ + q1 + 3, close - (q1 + 3), letter, charset);
            std::replace(word.begin(), word.end(), u'\0', u'?');
            // Blanks between two decoded words are dropped.
            if (!(previousEncoded && onlyBlanks(s_, pos, start)))
                appendAsIs(pos, start);
            out_ += word;
            previousEncoded = true;
            pos = close + 2;
        }
        return std::move(out_);
    }

private:
    // Text outside decoded words, read in the system's ANSI code page. A
    // byte that code page cannot read, and every byte where it has no
    // converter, stands for itself (its Latin-1 letter); a zero byte becomes
    // "?", as in a word.
    void appendAsIs(int64_t from, int64_t to)
    {
        if (to <= from)
            return;
        if (ansi_ == kUtf8) {
            appendUtf8(from, to);
            return;
        }
        if (ansi_ != 0) {
            bool ok = false;
            const std::u16string wide = toWide(s_ + from, to - from, ansi_, &ok);
            if (ok && wide.find(u'\0') == std::u16string::npos) {
                out_ += wide;
                return;
            }
            if (ok) {
                appendByCharacter(from, to);
                return;
            }
        }
        for (int64_t i = from; i < to; ++i)
            appendByte(s_[i]);
    }

    void appendByte(uint8_t b) { out_ += b == 0 ? u'?' : static_cast<char16_t>(b); }

    // Well-formed UTF-8 as its characters, any other byte by itself.
    void appendUtf8(int64_t from, int64_t to)
    {
        const uint8_t* p = s_ + from;
        const uint8_t* const end = s_ + to;
        while (p < end) {
            if (*p < 0x80) {
                appendByte(*p++);
            } else if (FourByteUTF8Sequence(p, end)) {
                const char32_t c = ((p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu))
                    - 0x10000;
                out_ += static_cast<char16_t>(0xD800 + (c >> 10));
                out_ += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
                p += 4;
            } else {
                const uint8_t* next = p;
                char16_t w;
                if (DecodeUTF8Char(next, end, w)) {
                    out_ += w;
                    p = next;
                } else {
                    appendByte(*p++);
                }
            }
        }
    }

    // A code page of one or two bytes a character, one character at a time,
    // where the whole text read with a character it lacks.
    void appendByCharacter(int64_t from, int64_t to)
    {
        for (int64_t i = from; i < to;) {
            int64_t used = 0;
            if (s_[i] >= 0x80)
                for (int64_t len = 1; len <= 2 && i + len <= to && used == 0; ++len) {
                    const std::u16string w = toWide(s_ + i, len, ansi_);
                    if (w.size() == 1 && w[0] != 0) {
                        out_ += w;
                        used = len;
                    }
                }
            if (used == 0) {
                appendByte(s_[i]);
                used = 1;
            }
            i += used;
        }
    }

    static std::u16string decodeWord(const uint8_t* text, int64_t len, uint8_t letter, uint8_t charset)
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(len));
        int64_t n = 0;
        if (letter == 'B') {
            Base64Decoder d(bytes.data(), len);
            d.feed(text, len);
            d.finish();
            n = d.written();
        } else {
            std::vector<uint8_t> spaced(text, text + len);
            std::replace(spaced.begin(), spaced.end(), uint8_t('_'), uint8_t(' '));
            QuotedPrintableDecoder d(bytes.data(), len);
            d.feed(spaced.data(), len);
            d.finish();
            n = d.written();
        }
        return toWide(bytes.data(), n, charset);
    }

    const uint8_t* s_;
    int64_t n_;
    uint8_t ansi_;
    std::u16string out_;
};

} // namespace

} // namespace vexlan

using namespace vexlan;

VEXLAN_API int32_t RFC2047ToWideBuf(const void* src, int32_t srcLen, void* dst, int32_t dstSize,
                                    uint8_t* firstCharset)
{
    uint8_t first = 0;
    const int32_t result = guarded<int32_t>(0, [&]() -> int32_t {
        if (srcLen < 0 || dstSize < 0 || (!src && srcLen > 0) || (!dst && dstSize > 0))
            return 0;
        const std::u16string text = Rfc2047Decoder(static_cast<const uint8_t*>(src), srcLen).run(first);
        const int64_t bytes = std::min<int64_t>(dstSize, static_cast<int64_t>(text.size()) * 2);
        if (bytes > 0)
            std::memcpy(dst, text.data(), static_cast<size_t>(bytes));
        return static_cast<int32_t>(bytes);
    });
    if (firstCharset)
        *firstCharset = first;
    return result;
}
