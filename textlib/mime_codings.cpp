// Base64 and quoted-printable coding over caller-owned buffers.
#include "textlib/mime_codings.h"

#include "textlib/frame.h"

#include <array>
#include <cstring>

namespace vexlan {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr uint8_t kPad = 64;
constexpr uint8_t kSkip = 0xFF;
// A copied line reaching this many characters gets a soft break.
constexpr int kSoftBreakColumn = 70;


constexpr std::array<uint8_t, 256> makeHexTable()
{
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<uint8_t>(10 + i);
        t['a' + i] = static_cast<uint8_t>(10 + i);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kHexTable = makeHexTable();

bool badArguments(const void* src, int32_t srcLen, const void* dst, int32_t dstSize)
{
    return srcLen < 0 || dstSize < 0 || (!src && srcLen > 0) || (!dst && dstSize > 0);
}

// The set of EncodeQuotedPrintableBuf: controls, space, '"' and 0x80-0xFF.
constexpr std::array<uint8_t, 32> makeBuiltInSet()
{
    std::array<uint8_t, 32> set{};
    for (int b = 0; b < 256; ++b)
        if (b <= 0x20 || b == 0x22 || b >= 0x80)
            set[b / 8] = static_cast<uint8_t>(set[b / 8] | (1u << (b % 8)));
    return set;
}
constexpr std::array<uint8_t, 32> kBuiltInSet = makeBuiltInSet();

int64_t encodeQuotedPrintable(const uint8_t* src, int64_t len, bool noSoftBreaks, const uint8_t* set,
                              uint8_t* dst, int64_t dstSize)
{
    int64_t pos = 0;
    int line = 0;
    for (int64_t i = 0; i < len; ++i) {
        const uint8_t b = src[i];
        if (b == '=' || (set[b / 8] & (1u << (b % 8)))) {
            if (dstSize - pos < 3)
                break;
            dst[pos++] = '=';
            dst[pos++] = static_cast<uint8_t>(kHexDigits[b >> 4]);
            dst[pos++] = static_cast<uint8_t>(kHexDigits[b & 0xF]);
            line += 3;
        } else {
            if (pos >= dstSize)
                break;
            dst[pos++] = b;
            line = b == '\r' ? 0 : line + 1;
        }
        if (!noSoftBreaks && line >= kSoftBreakColumn) {
            if (dstSize - pos < 3)
                break;
            dst[pos++] = '=';
            dst[pos++] = '\r';
            dst[pos++] = '\n';
            line = 0;
        }
    }
    return pos;
}

} // namespace

void Base64Decoder::value(uint8_t v)
{
    values_[count_++] = v;
    if (v == kPad) {
        done_ = true;
        return;
    }
    bool room = true;
    switch (count_) {
    case 2: room = out_.put(static_cast<uint8_t>(values_[0] << 2 | values_[1] >> 4)); break;
    case 3: room = out_.put(static_cast<uint8_t>(values_[1] << 4 | values_[2] >> 2)); break;
    case 4:
        room = out_.put(static_cast<uint8_t>(values_[2] << 6 | values_[3]));
        count_ = 0;
        break;
    default: break;
    }
    if (!room)
        done_ = true;
}

void Base64Decoder::feed(const uint8_t* src, int64_t len)
{
    int64_t i = 0;
    while (i < len && !done_) {
        // Whole groups of four alphabet characters take the short way.
        if (count_ == 0) {
            while (len - i >= 4 && out_.room() >= 3) {
                const uint8_t a = kBase64Table[src[i]], b = kBase64Table[src[i + 1]],
                              c = kBase64Table[src[i + 2]], d = kBase64Table[src[i + 3]];
                if ((a | b | c | d) >= 64)
                    break;
                uint8_t* o = out_.cursor();
                o[0] = static_cast<uint8_t>(a << 2 | b >> 4);
                o[1] = static_cast<uint8_t>(b << 4 | c >> 2);
                o[2] = static_cast<uint8_t>(c << 6 | d);
                out_.advance(3);
                i += 4;
            }
            if (i >= len)
                break;
        }
        const uint8_t v = kBase64Table[src[i++]];
        if (v != kSkip)
            value(v);
    }
}

void QuotedPrintableDecoder::byte(uint8_t b)
{
    if (!escape_) {
        if (b == '=') {
            escape_ = true;
            pendingCount_ = 0;
        } else {
            put(b);
        }
        return;
    }
    pending_[pendingCount_++] = b;
    if (pendingCount_ < 2)
        return;
    escape_ = false;
    const uint8_t first = pending_[0];
    const uint8_t second = pending_[1];
    const uint8_t hi = kHexTable[first];
    const uint8_t lo = kHexTable[second];
    if ((hi | lo) <= 15) {
        put(static_cast<uint8_t>(hi << 4 | lo));
    } else if ((first == '\r' && second == '\n') || (first == '\n' && second == '\r')) {
        // a soft line break
    } else if (first == '\r' || first == '\n') {
        byte(second);  // the byte after the line end is read again
    } else {
        put('=');
        if (!done_)
            put(first);
        if (!done_)
            put(second);
    }
}

void QuotedPrintableDecoder::feed(const uint8_t* src, int64_t len)
{
    int64_t i = 0;
    while (i < len && !done_) {
        if (!escape_ && out_.room() >= len - i) {
            // Output never outgrows the input it comes from: with room for
            // all that is left, whole escapes are decoded without checks.
            uint8_t* const start = out_.cursor();
            uint8_t* o = start;
            while (i < len) {
                const uint8_t b = src[i];
                if (b != '=') {
                    *o++ = b;
                    ++i;
                    continue;
                }
                if (len - i < 3)
                    break;
                const uint8_t hi = kHexTable[src[i + 1]];
                const uint8_t lo = kHexTable[src[i + 2]];
                if ((hi | lo) > 15)
                    break;
                *o++ = static_cast<uint8_t>(hi << 4 | lo);
                i += 3;
            }
            out_.advance(o - start);
            if (i < len)
                byte(src[i++]);
            continue;
        }
        if (!escape_) {
            // Runs without "=" are copied whole, as far as they fit.
            const auto* eq = static_cast<const uint8_t*>(std::memchr(src + i, '=', static_cast<size_t>(len - i)));
            const int64_t run = (eq ? eq - src : len) - i;
            const int64_t n = run < out_.room() ? run : out_.room();
            if (n > 0) {
                std::memcpy(out_.cursor(), src + i, static_cast<size_t>(n));
                out_.advance(n);
            }
            i += n;
            if (n < run) {
                done_ = true;
                break;
            }
            if (i >= len)
                break;
        }
        byte(src[i++]);
    }
}

void QuotedPrintableDecoder::finish()
{
    if (done_)
        return;
    if (escape_ && pendingCount_ == 1) {
        if (pending_[0] != '=')
            put('=');
        if (!done_)
            put(pending_[0]);
    }
    escape_ = false;
    done_ = true;
}

int64_t EncodeBase64(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize, bool pad)
{
    int64_t pos = 0;
    auto put = [&](char c) {
        if (pos >= dstSize)
            return false;
        dst[pos++] = static_cast<uint8_t>(c);
        return true;
    };
    int64_t i = 0;
    for (; len - i >= 3; i += 3) {
        const uint32_t group = uint32_t(src[i]) << 16 | uint32_t(src[i + 1]) << 8 | src[i + 2];
        if (dstSize - pos >= 4) {
            dst[pos] = static_cast<uint8_t>(kBase64Alphabet[group >> 18]);
            dst[pos + 1] = static_cast<uint8_t>(kBase64Alphabet[(group >> 12) & 0x3F]);
            dst[pos + 2] = static_cast<uint8_t>(kBase64Alphabet[(group >> 6) & 0x3F]);
            dst[pos + 3] = static_cast<uint8_t>(kBase64Alphabet[group & 0x3F]);
            pos += 4;
            continue;
        }
        for (int shift = 18; shift >= 0; shift -= 6)
            if (!put(kBase64Alphabet[(group >> shift) & 0x3F]))
                return pos;
    }
    const int64_t rest = len - i;
    if (rest == 0)
        return pos;
    const uint32_t group = uint32_t(src[i]) << 16 | (rest == 2 ? uint32_t(src[i + 1]) << 8 : 0);
    const int chars = rest == 2 ? 3 : 2;
    for (int k = 0; k < chars; ++k)
        if (!put(kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F]))
            return pos;
    if (pad)
        for (int k = chars; k < 4; ++k)
            if (!put('='))
                break;
    return pos;
}

} // namespace vexlan

using namespace vexlan;

VEXLAN_API int32_t EncodeBase64Buf(const void* src, int32_t srcLen, void* dst, int32_t dstSize, bool pad)
{
    if (badArguments(src, srcLen, dst, dstSize))
        return 0;
    return static_cast<int32_t>(
        EncodeBase64(static_cast<const uint8_t*>(src), srcLen, static_cast<uint8_t*>(dst), dstSize, pad));
}

VEXLAN_API int32_t DecodeBase64Buf(const void* src, int32_t srcLen, void* dst, int32_t dstSize)
{
    if (badArguments(src, srcLen, dst, dstSize))
        return 0;
    Base64Decoder decoder(static_cast<uint8_t*>(dst), dstSize);
    decoder.feed(static_cast<const uint8_t*>(src), srcLen);
    decoder.finish();
    return static_cast<int32_t>(decoder.written());
}

VEXLAN_API int32_t EncodeCharsToQuotedPrintableBuf(const void* src, int32_t srcLen, bool noSoftBreaks,
                                                   const uint8_t* charSet, void* dst, int32_t dstSize)
{
    if (badArguments(src, srcLen, dst, dstSize) || !charSet)
        return 0;
    return static_cast<int32_t>(encodeQuotedPrintable(static_cast<const uint8_t*>(src), srcLen, noSoftBreaks,
                                                      charSet, static_cast<uint8_t*>(dst), dstSize));
}

VEXLAN_API int32_t EncodeQuotedPrintableBuf(const void* src, int32_t srcLen, bool noSoftBreaks, void* dst,
                                            int32_t dstSize)
{
    return EncodeCharsToQuotedPrintableBuf(src, srcLen, noSoftBreaks, kBuiltInSet.data(), dst, dstSize);
}

VEXLAN_API int32_t DecodeQuotedPrintableBuf(const void* src, int32_t srcLen, void* dst, int32_t dstSize)
{
    if (badArguments(src, srcLen, dst, dstSize))
        return 0;
    QuotedPrintableDecoder decoder(static_cast<uint8_t*>(dst), dstSize);
    decoder.feed(static_cast<const uint8_t*>(src), srcLen);
    decoder.finish();
    return static_cast<int32_t>(decoder.written());
}
