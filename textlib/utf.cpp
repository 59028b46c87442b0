// The buffer converters BufToWide and WideToBuf with their dispatch by
// charset, UTF-8 and UTF-7, and the general conversion ConvertBufs.
#include "textlib/conversions.h"
#include "textlib/frame.h"
#include "textlib/mime_codings.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vexlan {

namespace {

constexpr bool isSingleByte(uint8_t id) { return id >= 1 && id <= 64; }
constexpr bool isEightBit(uint8_t id) { return id >= 1 && id <= 43; }
constexpr uint8_t kUtf8 = 65;
constexpr uint8_t kUtf16LE = 66;
constexpr uint8_t kUtf16BE = 67;
constexpr uint8_t kUtf7 = 68;
constexpr uint8_t kLastCharset = 78;

// The base64 characters of a UTF-7 run, decoded as base64.
std::vector<uint8_t> decodeBase64(const std::vector<uint8_t>& chars)
{
    std::vector<uint8_t> out(chars.size());
    Base64Decoder decoder(out.data(), static_cast<int64_t>(out.size()));
    decoder.feed(chars.data(), static_cast<int64_t>(chars.size()));
    decoder.finish();
    out.resize(static_cast<size_t>(decoder.written()));
    return out;
}

int64_t decodeUtf7(const uint8_t* src, int64_t len, WideWriter& out)
{
    std::vector<uint8_t> run;
    bool inRun = false;
    auto flush = [&] {
        const std::vector<uint8_t> bytes = decodeBase64(run);
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            if (!out.put(static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1])))
                break;
        run.clear();
        inRun = false;
    };
    for (int64_t i = 0; i < len && !out.full(); ++i) {
        const uint8_t c = src[i];
        if (inRun) {
            if (Base64Value(c) >= 0) {
                run.push_back(c);
                continue;
            }
            flush();
            if (c != '-')
                out.put(c);
            continue;
        }
        if (c == '+') {
            if (i + 1 >= len)
                break; // a last "+" is dropped
            if (src[i + 1] == '-') {
                out.put('+');
                ++i;
            } else {
                inRun = true;
            }
            continue;
        }
        out.put(c);
    }
    if (inRun)
        flush();
    return out.written();
}

bool isDirect(char16_t u, bool strict)
{
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return true;
    if (u < 0x80 && std::strchr("'(),-./:?", static_cast<char>(u)) && u != 0)
        return true;
    if (strict || u >= 0x80 || u == 0)
        return false;
    return u == '\t' || u == ' ' || std::strchr("\"!#$%&*;<=>@[]^_{|}`", static_cast<char>(u));
}

int64_t encodeUtf7(const uint8_t* src, int64_t units, uint8_t* dst, int64_t size, bool strict)
{
    int64_t pos = 0;
    std::vector<uint8_t> run; // big-endian bytes of the collected units
    bool inRun = false;
    auto put = [&](uint8_t c) {
        if (pos >= size)
            return false;
        dst[pos++] = c;
        return true;
    };
    // Closes a run: its base64 without padding as far as it fits, then "-"
    // when a byte is free.
    auto close = [&] {
        const int64_t want = (static_cast<int64_t>(run.size()) * 8 + 5) / 6;
        const int64_t n = EncodeBase64(run.data(), static_cast<int64_t>(run.size()), dst + pos, size - pos, false);
        pos += n;
        run.clear();
        inRun = false;
        return n == want && put('-');
    };
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = UnitAt(src, i);
        if (inRun) {
            if (!isDirect(u, strict)) {
                run.push_back(static_cast<uint8_t>(u >> 8));
                run.push_back(static_cast<uint8_t>(u));
                continue;
            }
            if (!close() || !put(static_cast<uint8_t>(u)))
                return pos;
            continue;
        }
        if (isDirect(u, strict)) {
            if (!put(static_cast<uint8_t>(u)))
                return pos;
            continue;
        }
        if (u == '+' && size - pos >= 2) {
            put('+');
            put('-');
            continue;
        }
        if (!put('+'))
            return pos;
        inRun = true;
        run.push_back(static_cast<uint8_t>(u >> 8));
        run.push_back(static_cast<uint8_t>(u));
    }
    if (inRun)
        close();
    return pos;
}

bool badArguments(const void* src, int64_t srcLen, const void* dst, int64_t dstSize)
{
    return !src || !dst || srcLen < 0 || dstSize < 0;
}

} // namespace

bool FourByteUTF8Sequence(const uint8_t* p, const uint8_t* end)
{
    if (end - p < 4 || p[0] < 0xF0 || p[0] > 0xF4)
        return false;
    const uint8_t lo = p[0] == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = p[0] == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && (p[2] & 0xC0) == 0x80 && (p[3] & 0xC0) == 0x80;
}

bool DecodeUTF8Char(const uint8_t*& p, const uint8_t* end, char16_t& w)
{
    const uint8_t lead = *p;
    if (p + 1 >= end) {
        w = 0;
        ++p;
        return false;
    }
    const uint8_t c = p[1];
    bool valid = (c & 0xC0) == 0x80;
    p += 2;
    if ((lead & 0xE0) == 0xC0) {
        w = static_cast<char16_t>((lead & 0x1F) * 64 + (c & 0x3F));
        return valid && w >= 0x80;
    }
    if ((lead & 0xF0) == 0xE0) {
        if (p >= end) {
            w = 0;
            return false;
        }
        const uint8_t d = *p++;
        if ((d & 0xC0) != 0x80)
            valid = false;
        w = static_cast<char16_t>((lead & 0x0F) * 4096 + (c & 0x3F) * 64 + (d & 0x3F));
        if (w < 0x800 || (w >= 0xD800 && w <= 0xDFFF) || w >= 0xFFFE)
            valid = false;
        return valid;
    }
    w = 0;
    return false;
}

int EncodeUTF8Char(char16_t u, uint8_t* out, const uint8_t* end)
{
    uint8_t seq[3];
    int n;
    if (u < 0x80) {
        seq[0] = static_cast<uint8_t>(u);
        n = 1;
    } else if (u < 0x800) {
        seq[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
        seq[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        n = 2;
    } else {
        seq[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
        seq[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
        seq[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        n = 3;
    }
    int written = 0;
    while (written < n && out + written < end) {
        out[written] = seq[written];
        ++written;
    }
    return written;
}

int64_t Utf8ToWidePlain(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize)
{
    const uint8_t* p = src;
    const uint8_t* end = src + srcLen;
    uint8_t* o = dst;
    uint8_t* const oEnd = dst + (dstSize & ~int64_t(1));
    while (p < end && o < oEnd) {
        char16_t w;
        if (*p < 0x80)
            w = *p++;
        else
            DecodeUTF8Char(p, end, w);
        std::memcpy(o, &w, 2);
        o += 2;
    }
    return o - dst;
}

int64_t WideToUtf8Plain(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize)
{
    const int64_t units = srcBytes / 2;
    int64_t pos = 0;
    for (int64_t i = 0; i < units && pos < dstSize; ++i) {
        const int n = EncodeUTF8Char(UnitAt(src, i), dst + pos, dst + dstSize);
        const int want = UnitAt(src, i) < 0x80 ? 1 : (UnitAt(src, i) < 0x800 ? 2 : 3);
        pos += n;
        if (n < want)
            break;
    }
    return pos;
}

int64_t BufToWideImpl(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize, uint8_t charset)
{
    WideWriter out(dst, dstSize);
    if (isSingleByte(charset)) {
        if (isEightBit(charset)) {
            // A whole table, so the loop needs no branch per byte.
            char16_t table[256];
            const char16_t* half = UpperHalf(charset);
            for (int b = 0; b < 256; ++b)
                table[b] = (b < 0x80 || !half) ? static_cast<char16_t>(b) : half[b - 0x80];
            const int64_t n = std::min(srcLen, dstSize / 2);
            for (int64_t i = 0; i < n; ++i) {
                const char16_t u = table[src[i]];
                std::memcpy(dst + 2 * i, &u, 2);
            }
            return n * 2;
        } else {
            for (int64_t i = 0; i < srcLen; ++i)
                if (!out.put(DecodeSingleByte(src[i], charset)))
                    break;
        }
        return out.written();
    }
    if (charset == kUtf8)
        return Utf8ToWideFast(src, srcLen, dst, dstSize);
    if (charset == kUtf7)
        return decodeUtf7(src, srcLen, out);
    if (IsCjkCharset(charset))
        return CjkToWide(src, srcLen, dst, dstSize, charset);
    return -1;
}

int64_t WideToBufImpl(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize, uint8_t charset,
                      char defaultChar)
{
    const int64_t units = srcBytes / 2;
    if (isSingleByte(charset)) {
        int64_t pos = 0;
        for (int64_t i = 0; i < units && pos < dstSize; ++i) {
            uint8_t b;
            dst[pos++] = EncodeSingleByte(UnitAt(src, i), charset, &b) ? b : static_cast<uint8_t>(defaultChar);
        }
        return pos;
    }
    if (charset == kUtf8)
        return WideToUtf8Fast(src, srcBytes, dst, dstSize);
    if (charset == kUtf7)
        return encodeUtf7(src, units, dst, dstSize, true);
    if (IsCjkCharset(charset))
        return WideToCjk(src, srcBytes, dst, dstSize, charset, defaultChar);
    return -1;
}

} // namespace vexlan

using namespace vexlan;

namespace {

bool handledCharset(uint8_t charset)
{
    return charset != 0 && charset != kUtf16LE && charset != kUtf16BE && charset <= kLastCharset;
}

} // namespace

VEXLAN_API bool UTF8ToWideChar(const uint8_t** p, const uint8_t* end, char16_t* w)
{
    if (!p || !*p || !w || *p >= end)
        return false;
    if (**p < 0x80) {
        *w = **p;
        ++*p;
        return true;
    }
    return DecodeUTF8Char(*p, end, *w);
}

VEXLAN_API int32_t BufToWide(const void* src, int32_t srcLen, void* dst, int32_t dstSize, uint8_t charset)
{
    if (badArguments(src, srcLen, dst, dstSize) || !handledCharset(charset))
        return -1;
    return guarded<int32_t>(-1, [&] {
        return static_cast<int32_t>(BufToWideImpl(static_cast<const uint8_t*>(src), srcLen,
                                                  static_cast<uint8_t*>(dst), dstSize, charset));
    });
}

VEXLAN_API int32_t WideToBuf(const void* src, int32_t srcBytes, void* dst, int32_t dstSize, uint8_t charset,
                             char defaultChar)
{
    if (badArguments(src, srcBytes, dst, dstSize) || !handledCharset(charset))
        return -1;
    return guarded<int32_t>(-1, [&] {
        return static_cast<int32_t>(WideToBufImpl(static_cast<const uint8_t*>(src), srcBytes,
                                                  static_cast<uint8_t*>(dst), dstSize, charset, defaultChar));
    });
}

VEXLAN_API int32_t WideToUTF7(const void* src, int32_t srcBytes, void* dst, int32_t dstSize, bool strictDirect)
{
    if (badArguments(src, srcBytes, dst, dstSize))
        return -1;
    return guarded<int32_t>(-1, [&] {
        return static_cast<int32_t>(encodeUtf7(static_cast<const uint8_t*>(src), srcBytes / 2,
                                               static_cast<uint8_t*>(dst), dstSize, strictDirect));
    });
}

VEXLAN_API int32_t ConvertBufs(const void* src, int32_t srcLen, void* dst, int32_t dstSize, uint8_t from, uint8_t to,
                               char defaultChar)
{
    if (badArguments(src, srcLen, dst, dstSize) || from == kUtf16LE || from == kUtf16BE || to == kUtf16LE
        || to == kUtf16BE)
        return -1;
    return guarded<int32_t>(-1, [&]() -> int32_t {
        const auto* in = static_cast<const uint8_t*>(src);
        auto* out = static_cast<uint8_t*>(dst);
        const int32_t n = std::min(srcLen, dstSize);
        if (from == to) {
            std::memmove(out, in, static_cast<size_t>(n));
            return n;
        }
        if (isEightBit(from) && isEightBit(to)) {
            const uint8_t* map = GetASCIITransMap(from, to);
            if (!map)
                return -1;
            // The map completed to all 256 bytes, missing characters as the default.
            uint8_t table[256];
            for (int b = 0; b < 256; ++b)
                table[b] = b < 0x80 ? static_cast<uint8_t>(b)
                                    : (map[b - 0x80] ? map[b - 0x80] : static_cast<uint8_t>(defaultChar));
            for (int32_t i = 0; i < n; ++i)
                out[i] = table[in[i]];
            return n;
        }
        if (isEightBit(from) && to == kUtf8) {
            int64_t pos = 0;
            for (int32_t i = 0; i < srcLen && pos < dstSize; ++i)
                pos += EncodeUTF8Char(DecodeSingleByte(in[i], from), out + pos, out + dstSize);
            return static_cast<int32_t>(pos);
        }
        if (from == kUtf8 && isEightBit(to)) {
            const uint8_t* p = in;
            const uint8_t* end = in + srcLen;
            int32_t pos = 0;
            while (p < end && pos < dstSize) {
                if (*p < 0x80) {
                    out[pos++] = *p++;
                    continue;
                }
                char16_t w;
                DecodeUTF8Char(p, end, w);
                uint8_t b = 0;
                if (w != 0 && !EncodeSingleByte(w, to, &b))
                    b = static_cast<uint8_t>(defaultChar);
                out[pos++] = b;
            }
            return pos;
        }
        if (!handledCharset(from) || !handledCharset(to))
            return -1;
        std::vector<uint8_t> wide(static_cast<size_t>(srcLen) * 2);
        const int64_t units = BufToWideImpl(in, srcLen, wide.data(), static_cast<int64_t>(wide.size()), from);
        if (units < 0)
            return -1;
        return static_cast<int32_t>(WideToBufImpl(wide.data(), units, out, dstSize, to, defaultChar));
    });
}
