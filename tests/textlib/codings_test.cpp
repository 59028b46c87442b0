// Base64, quoted-printable and RFC 2047 encoded words. Each decoding case
// runs through the export over the whole input and through the incremental
// decoder inside it one byte at a time, so this test links the library's
// units; every output is bounded by its buffer.
#include "textlib/mime_codings.h"
#include "textlib/vexlan2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One decoding case: the name goes to SCOPED_TRACE, `in` is the encoded input and `out` is the
// full decoded result. checkDecoder expects a buffer smaller than `out` to receive exactly the
// first `size` bytes of it.
struct Case {
    const char* name;
    std::string in;
    std::string out;
};

// Runs an export over exactly sized copies of the input, the output buffer
// followed by a guard that must stay untouched.
template <class F>
std::string runExport(F f, const std::string& in, int dstSize)
{
    // The export reads from an exactly sized copy of the input, so it gets no terminator and no
    // spare bytes beyond the given length.
    std::vector<char> src(in.begin(), in.end());
    // The buffer holds dstSize output bytes followed by eight '#' guard bytes, which are compared
    // after the call; with dstSize 0 it holds only the guard.
    std::vector<char> dst(static_cast<size_t>(dstSize) + 8, '#');
    const int n = f(src.data(), static_cast<int>(src.size()), dst.data(), dstSize);
    // Any byte the export stores at dst[dstSize] or beyond changes the guard and fails here, even
    // when the returned count looks right.
    EXPECT_EQ(std::string(dst.data() + dstSize, 8), std::string(8, '#')) << "wrote past the buffer";
    EXPECT_GE(n, 0);
    EXPECT_LE(n, dstSize);
    // The count is clamped at zero so a negative result builds an empty string instead of a huge
    // size_t; EXPECT_GE above has already reported it.
    return std::string(dst.data(), static_cast<size_t>(std::max(n, 0)));
}

// Concatenates s `times` times; zero or a negative count gives an empty string. For example,
// repeat("eHh4", 20) is the 80-character encoding of 60 'x' bytes, one four-character group per
// three input bytes.
std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

// Feeds the incremental decoder one byte per feed() call, so any state it carries between calls (a
// partial group or a pending '=') is crossed at every possible byte boundary. The result must
// match what the export produces from the whole input.
template <class Decoder>
std::string byteByByte(const std::string& in, int dstSize)
{
    std::vector<uint8_t> dst(static_cast<size_t>(dstSize) + 8, '#');
    // The decoder is bound to the first dstSize bytes only; the eight '#' bytes behind them act as
    // the guard.
    Decoder d(dst.data(), dstSize);
    for (char c : in) {
        const auto b = static_cast<uint8_t>(c);
        d.feed(&b, 1);
    }
    // finish() flushes what the last feed() left pending, for example the final byte of "QUJ"
    // ("AB") or the "=4" at the end of "a=4". Without it those cases would come out short.
    d.finish();
    EXPECT_EQ(std::string(dst.begin() + dstSize, dst.end()), std::string(8, '#')) << "wrote past the buffer";
    // written() is the decoder's own count; the guard check above shows it stayed inside dstSize.
    return std::string(dst.begin(), dst.begin() + d.written());
}

// Whole input and byte by byte, with room to spare and with every smaller
// buffer (which keeps a prefix of the output).
template <class Decoder, class F>
void checkDecoder(F exported, const Case& c)
{
    SCOPED_TRACE(c.name);
    // Four bytes more than the input is always enough room here, because no case's `out` is longer
    // than its `in`.
    const int room = static_cast<int>(c.in.size()) + 4;
    EXPECT_EQ(runExport(exported, c.in, room), c.out);
    EXPECT_EQ(byteByByte<Decoder>(c.in, room), c.out);
    // Each size from 0 to out.size()-1 must give exactly that many leading bytes. The decoders
    // therefore fill the buffer to the last byte rather than dropping a partial group, in both the
    // export and the incremental form. When `out` is empty, the loop does not run.
    for (int size = 0; size < static_cast<int>(c.out.size()); ++size) {
        SCOPED_TRACE("buffer of " + std::to_string(size));
        EXPECT_EQ(runExport(exported, c.in, size), c.out.substr(0, size));
        EXPECT_EQ(byteByByte<Decoder>(c.in, size), c.out.substr(0, size));
    }
}

TEST(TextlibBase64, Decoding)
{
    // Six bits per character: "QUJDRA" gives "ABC" from the full group and one more byte from the
    // 12 bits of "RA". A lone "Q" has only 6 bits and gives nothing. Any '=' stops decoding, so
    // nothing after it is read. Blanks, line breaks, other punctuation and high bytes are skipped
    // without ending a group.
    const Case cases[] = {
        {"a whole group", "QUJD", "ABC"},
        {"one byte with padding", "QQ==", "A"},
        {"two bytes without padding", "QUJ", "AB"},
        {"a blank inside", "QU JD", "ABC"},
        {"a line break inside", "QU\r\nJD", "ABC"},
        {"padding ends decoding", "QQ==QUJD", "A"},
        {"one pad after two bytes ends decoding", "QUI=QUJD", "AB"},
        {"a pad as second value", "Q=QUJD", ""},
        {"a pad as first value", "=QUJD", ""},
        {"a lone character", "Q", ""},
        {"a word cut short", "QUJDRA", "ABCD"},
        {"only a pad", "=", ""},
        {"other bytes are skipped", "Q!U@J#D$\t", "ABC"},
        {"high bytes are skipped", "QU\xC3\xA9JD", "ABC"},
        {"the last two values", "+/+/", "\xFB\xFF\xBF"},
        {"several groups", "SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
        {"lines of a message", "SGVsbG8s\r\nIHdvcmxk\r\nIQ==\r\n", "Hello, world!"},
        {"empty", "", ""},
    };
    // Every case is run through both the whole-buffer export and vexlan::Base64Decoder, in every
    // buffer size.
    for (const Case& c : cases)
        checkDecoder<vexlan::Base64Decoder>(DecodeBase64Buf, c);
}

TEST(TextlibBase64, Encoding)
{
    // `pad` selects trailing '=' characters; `size` is the output capacity handed to the export.
    struct EncodeCase {
        const char* name;
        std::string in;
        bool pad;
        int size;
        std::string out;
    };
    // The encoder never inserts line breaks: 60 bytes come out as one 80-character line. Output
    // stops at the capacity even in the middle of a group ("ABC" with 2 gives "QU") or of the
    // padding ("A" with 3 gives "QQ=").
    const EncodeCase cases[] = {
        {"one byte padded", "A", true, 8, "QQ=="},
        {"one byte unpadded", "A", false, 8, "QQ"},
        {"two bytes padded", "AB", true, 8, "QUI="},
        {"two bytes unpadded", "AB", false, 8, "QUI"},
        {"a whole group", "ABC", true, 8, "QUJD"},
        {"no line breaks", std::string(60, 'x'), false, 100, repeat("eHh4", 20)},
        {"every value", "\xFB\xFF\xBF", false, 8, "+/+/"},
        {"full inside a group", "ABC", true, 2, "QU"},
        {"padding as far as it fits", "A", true, 3, "QQ="},
        {"empty", "", true, 8, ""},
        {"no room", "ABC", true, 0, ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda adapts the five-argument EncodeBase64Buf to the four-argument shape runExport
        // calls, taking `pad` from the current case.
        EXPECT_EQ(runExport([&](const void* s, int n, void* d, int size) { return EncodeBase64Buf(s, n, d, size, c.pad); },
                            c.in, c.size),
                  c.out);
    }
}

TEST(TextlibQuotedPrintable, Decoding)
{
    // A soft break ('=' then CR LF, LF, or LF CR) is removed. An '=' not followed by two hex
    // digits is copied with what follows it, as in "=4z" or "=z=41". A single '=' at the very end
    // is dropped. "=\r" is taken as a soft break only when another byte follows; at the end it
    // stays.
    const Case cases[] = {
        {"an escaped byte", "a=3Db", "a=b"},
        {"a soft break CR LF", "a=\r\nb", "ab"},
        {"a soft break LF", "a=\nb", "ab"},
        {"a soft break LF CR", "a=\n\rb", "ab"},
        {"not hex stays", "a=zz", "a=zz"},
        {"a last = is dropped", "a=", "a"},
        {"= and one byte at the end", "a=4", "a=4"},
        {"== at the end", "a==", "a="},
        {"lower-case hex", "=e9=C3=a9", "\xE9\xC3\xA9"},
        {"= CR before another byte", "=\rx", "x"},
        {"= CR before an escape", "=\r=41", "A"},
        {"= and CR at the end", "=\r", "=\r"},
        {"one hex digit", "=4z", "=4z"},
        {"a bad sequence is copied whole", "=z=41", "=z=41"},
        {"soft breaks of a message", "Caf=C3=A9 au lait, caf=\r\n=C3=A9 noir=\r\n", "Caf\xC3\xA9 au lait, caf\xC3\xA9 noir"},
        {"bytes above 0x7F pass", "\xE9t\xE9", "\xE9t\xE9"},
        {"empty", "", ""},
    };
    // Same two paths as Base64, with vexlan::QuotedPrintableDecoder as the incremental decoder.
    for (const Case& c : cases)
        checkDecoder<vexlan::QuotedPrintableDecoder>(DecodeQuotedPrintableBuf, c);
}

TEST(TextlibQuotedPrintable, Encoding)
{
    // A set is 32 bytes, one bit for each of the 256 byte values; `none` has no bits set.
    const uint8_t none[32] = {};
    uint8_t vowels[32] = {};
    // Bit v % 8 of byte v / 8: for example 'a' (97) sets bit 1 of byte 12, and 'e' (101) sets bit
    // 5 of the same byte.
    for (char v : std::string("aeiou"))
        vowels[v / 8] |= static_cast<uint8_t>(1u << (v % 8));
    struct EncodeCase {
        const char* name;
        std::string in;
        // With a set, EncodeCharsToQuotedPrintableBuf is used; without one,
        // EncodeQuotedPrintableBuf.
        const uint8_t* set;  // null: the built-in set
        bool noSoftBreaks;
        int size;
        std::string out;
    };
    const std::string x70(70, 'x');
    // 24 bytes escape to 72 output characters. That passes the 70-character line limit in the
    // middle of the escapes, so the soft break comes after the last escape rather than splitting
    // one.
    const std::string e9s(24, '\xE9');
    const std::string e9Encoded = repeat("=E9", 24);
    // A soft break "=\r\n" follows 70 output characters unless noSoftBreaks is set. '=' is escaped
    // even with an empty set. A CR copied through with the empty set restarts the line count, so
    // two runs of 69 need no break. An escape or a soft break is written only when all three of
    // its bytes fit: "ab c" with room 4 stops at "ab", since "=20" would need bytes 3 to 5.
    const EncodeCase cases[] = {
        {"a blank", "a b", nullptr, false, 64, "a=20b"},
        {"controls, quote, = and high bytes", "\r\n\t\"=~\xE9", nullptr, false, 64, "=0D=0A=09=22=3D~=E9"},
        {"a soft break after 70 characters", std::string(100, 'x'), nullptr, false, 200,
         x70 + "=\r\n" + std::string(30, 'x')},
        {"no soft breaks", std::string(100, 'x'), nullptr, true, 200, std::string(100, 'x')},
        {"an escape passes 70", e9s + "y", nullptr, false, 200, e9Encoded + "=\r\ny"},
        {"= is escaped whatever the set", "a=b", none, false, 64, "a=3Db"},
        {"a set of its own", "radio", vowels, false, 64, "r=61d=69=6F"},
        {"a copied CR starts a new line", std::string(69, 'x') + "\r" + std::string(69, 'x'), none, false, 200,
         std::string(69, 'x') + "\r" + std::string(69, 'x')},
        {"an escape needs three bytes", "ab c", nullptr, false, 4, "ab"},
        {"a soft break needs three bytes", x70 + "y", nullptr, false, 72, x70},
        {"empty", "", nullptr, false, 8, ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = runExport(
            [&](const void* s, int n, void* d, int size) {
                // A null `set` picks the export with the built-in set; otherwise the case's bit
                // set is passed.
                return c.set ? EncodeCharsToQuotedPrintableBuf(s, n, c.noSoftBreaks, c.set, d, size)
                             : EncodeQuotedPrintableBuf(s, n, c.noSoftBreaks, d, size);
            },
            c.in, c.size);
        EXPECT_EQ(got, c.out);
    }
}

TEST(TextlibCodings, RefusedArgumentsWriteNothing)
{
    // Seven '#' and a terminator, so std::string(dst) at the end reads back exactly the seven
    // guard characters.
    char dst[8] = "#######";
    // Negative lengths, null source or destination pointers and negative capacities each make the
    // export return 0 without writing.
    EXPECT_EQ(DecodeBase64Buf("QUJD", -1, dst, 8), 0);
    EXPECT_EQ(DecodeBase64Buf(nullptr, 4, dst, 8), 0);
    EXPECT_EQ(DecodeBase64Buf("QUJD", 4, nullptr, 8), 0);
    EXPECT_EQ(DecodeBase64Buf("QUJD", 4, dst, -1), 0);
    EXPECT_EQ(EncodeBase64Buf("A", 1, dst, -1, true), 0);
    EXPECT_EQ(DecodeQuotedPrintableBuf(nullptr, 3, dst, 8), 0);
    EXPECT_EQ(EncodeQuotedPrintableBuf("a", 1, false, nullptr, 8), 0);
    EXPECT_EQ(EncodeCharsToQuotedPrintableBuf("a", 1, false, nullptr, dst, 8), 0);
    // 99 is a sentinel: the call must set *first to 0 even when it refuses a length of -2.
    uint8_t first = 99;
    EXPECT_EQ(RFC2047ToWideBuf("=?x?Q?a?=", -2, dst, 8, &first), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(std::string(dst), "#######");
    // Empty input with no buffer at all is fine.
    EXPECT_EQ(DecodeBase64Buf(nullptr, 0, nullptr, 0), 0);
}

// RFC 2047 decoding into UTF-16, checked as UTF-8 for readability.
std::string utf8(const std::u16string& s)
{
    // Converts decoded UTF-16 to UTF-8 so the expectations stay readable. A high surrogate
    // followed by a low one becomes four bytes: for example D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. An unpaired surrogate falls to the three-byte branch, so a lone D800
    // becomes ED A0 80.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            const char32_t c = 0x10000 + ((u - 0xD800) << 10) + (s[++i] - 0xDC00);
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::u16string rfc2047(const std::string& in, uint8_t* first = nullptr)
{
    std::vector<char> src(in.begin(), in.end());
    // The capacity passed below is in.size() units (in.size() * 2 bytes), so dst[in.size()] is the
    // first of four guard units.
    std::vector<char16_t> dst(in.size() + 4, u'#');
    const int n = RFC2047ToWideBuf(src.data(), static_cast<int>(src.size()), dst.data(),
                                   static_cast<int>(in.size() * 2), first);
    EXPECT_GE(n, 0);
    // The result counts bytes of UTF-16, so it must be even whenever the capacity is.
    EXPECT_EQ(n % 2, 0);
    EXPECT_EQ(dst[in.size()], u'#') << "wrote past the buffer";
    // The byte count is halved to get units; a negative result gives an empty string.
    return std::u16string(dst.data(), static_cast<size_t>(std::max(n, 0) / 2));
}

// Sets the system's ANSI code page for the library while it lives.
class AnsiCodePage {
public:
    // Sets the code page through the test hook for as long as the object lives; the destructor
    // passes 0, 0. One object per loop pass keeps each case's code page from leaking into the
    // next.
    explicit AnsiCodePage(int codePage) { VexlanTestSetLocaleCodePages(codePage, 0); }
    ~AnsiCodePage() { VexlanTestSetLocaleCodePages(0, 0); }
};

TEST(TextlibRfc2047, Decoding)
{
    // `first` is the value RFC2047ToWideBuf must store through its last argument: 0 when no word
    // is decoded, otherwise the first decoded word's charset. `ansi` is the code page in force for
    // text outside the words.
    struct WordCase {
        const char* name;
        std::string in;
        std::string out;  // UTF-8
        uint8_t first;
        int ansi = 1252;
    };
    // Blanks and folding between two decoded words are dropped. A blank after plain text or after
    // a word left alone stays. Each word is decoded by itself, so a character whose bytes are
    // split across two words gives two '?'. A zero, whether decoded or raw, gives '?'. A word with
    // an unknown charset, an unknown encoding letter or no closing "?=" is copied as written.
    const WordCase cases[] = {
        {"the blank between two words is dropped", "=?ISO-8859-1?Q?a_b?= =?ISO-8859-1?Q?c?=", "a bc", 1},
        {"a Q word in lower case", "=?iso-8859-1?q?=E9?=", "\xC3\xA9", 1},
        {"an unknown charset stays", "=?x-unknown?Q?a?=", "=?x-unknown?Q?a?=", 0},
        {"text around a word", "Re: =?UTF-8?B?w6k=?= x", "Re: \xC3\xA9 x", 65},
        {"koi8-r", "=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", 15},
        {"a b word in lower case", "=?utf-8?b?w6k=?=", "\xC3\xA9", 65},
        {"folding between words is dropped", "=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=\t=?UTF-8?Q?c?=", "abc", 65},
        {"other text between words stays", "=?UTF-8?Q?a?= - =?UTF-8?Q?b?=", "a - b", 65},
        {"the blank after plain text stays", "x =?UTF-8?Q?a?=", "x a", 65},
        {"the blank after a word left alone stays", "=?x-unknown?Q?a?= =?UTF-8?Q?b?=", "=?x-unknown?Q?a?= b", 65},
        {"the first charset is the first decoded word's",
         "=?x-unknown?Q?a?= =?koi8-r?B?8NLJ18XU?= =?UTF-8?Q?x?=",
         "=?x-unknown?Q?a?= \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82x", 15},
        {"a character split across two words", "=?UTF-8?B?w6?= =?UTF-8?B?qQ==?=", "??", 65},
        {"an underscore and an escaped underscore", "=?UTF-8?Q?a_b=5Fc?=", "a b_c", 65},
        {"a zero becomes ?", "=?UTF-8?Q?a=00b?=", "a?b", 65},
        {"an empty word", "=?UTF-8?Q?" "?=", "", 65},
        {"another encoding letter stays", "=?UTF-8?X?abc?= y", "=?UTF-8?X?abc?= y", 0},
        {"UTF-16 is not decoded", "=?UTF-16?B?YQBiAA==?=", "=?UTF-16?B?YQBiAA==?=", 0},
        {"UTF-7", "=?utf-7?Q?+AOk-t+AOk-?=", "\xC3\xA9t\xC3\xA9", 68},
        {"no closing ?=", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc", 0},
        {"no second ?", "a =?bad b", "a =?bad b", 0},
        {"a malformed start, then a word", "=?x =?UTF-8?Q?a?=", "=?x a", 65},
        {"a malformed start swallows its printable run", "=?x?y=?UTF-8?Q?a?= z", "=?x?y=?UTF-8?Q?a?= z", 0},
        {"=? at the very end", "abc =?", "abc =?", 0},
        {"plain text", "Hello world", "Hello world", 0},
        {"empty", "", "", 0},
        {"default is the ANSI code page", "=?default?Q?=E9?=", "\xD0\xB9", 18, 1251},
        {"DEFAULT on a UTF-8 system", "=?DEFAULT?B?w6k=?=", "\xC3\xA9", 65, 65001},
        {"text outside words in the ANSI code page", "caf\xE9 =?UTF-8?Q?x?=", "caf\xC3\xA9 x", 65, 1252},
        {"text outside words on a UTF-8 system", "caf\xC3\xA9 =?UTF-8?Q?x?=", "caf\xC3\xA9 x", 65, 65001},
        // Bytes outside words that the code page cannot read stand for
        // their Latin-1 letters; no decoding gives a zero.
        {"a raw byte before a word on a UTF-8 system", "Re: caf\xE9 =?iso-8859-1?Q?=E9?=",
         "Re: caf\xC3\xA9 \xC3\xA9", 1, 65001},
        {"a raw byte takes no byte after it", "caf\xE9 xyz =?UTF-8?Q?a?=", "caf\xC3\xA9 xyz a", 65, 65001},
        {"a sequence cut short", "\xE2\x82 =?UTF-8?Q?a?=", "\xC3\xA2\xC2\x82 a", 65, 65001},
        {"a surrogate's bytes", "\xED\xA0\x80 =?UTF-8?Q?a?=", "\xC3\xAD\xC2\xA0\xC2\x80 a", 65, 65001},
        {"a character beyond the BMP", "\xF0\x9F\x98\x80 =?UTF-8?Q?a?=", "\xF0\x9F\x98\x80 a", 65, 65001},
        {"a zero byte outside words", std::string("a\0b =?UTF-8?Q?c?=", 17), "a?b c", 65, 65001},
        {"a zero byte in a one-byte code page", std::string("a\0b =?UTF-8?Q?c?=", 17), "a?b c", 65, 1252},
        {"a byte Shift_JIS cannot read", "\x82\xA0\x81 =?UTF-8?Q?a?=", "\xE3\x81\x82\xC2\x81 a", 65, 932},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnsiCodePage ansi(c.ansi);
        // The sentinel shows the call really writes *first, including storing 0 when nothing was
        // decoded.
        uint8_t first = 99;
        EXPECT_EQ(utf8(rfc2047(c.in, &first)), c.out);
        EXPECT_EQ(first, c.first);
        // A null first-charset pointer must not change the decoded text.
        EXPECT_EQ(utf8(rfc2047(c.in)), c.out) << "without a first-charset byte";
    }
}

TEST(TextlibRfc2047, ShortBuffersTakeWhatFits)
{
    // The word decodes to six UTF-16 units, 12 bytes, which are listed in `whole` below.
    const std::string in = "=?koi8-r?B?8NLJ18XU?=";  // six characters, 12 bytes
    const std::u16string whole = u"\u041F\u0440\u0438\u0432\u0435\u0442";
    for (int size = 0; size <= 14; ++size) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> dst(static_cast<size_t>(size) + 4, '#');
        // The destination is a byte vector, so an odd capacity is allowed.
        const int n = RFC2047ToWideBuf(in.data(), static_cast<int>(in.size()), dst.data(), size, nullptr);
        // Sizes up to 12 are filled completely; 13 and 14 still return 12.
        const int expected = std::min(size, 12);
        ASSERT_EQ(n, expected);
        // An odd size copies half a unit.
        EXPECT_EQ(std::memcmp(dst.data(), whole.data(), static_cast<size_t>(n)), 0);
        // The four '#' bytes after the capacity must survive at every size.
        EXPECT_EQ(std::string(dst.begin() + size, dst.end()), "####");
    }
}

} // namespace
