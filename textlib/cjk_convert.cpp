// The CJK branches of BufToWide and WideToBuf: the double-byte code pages
// (Shift_JIS, GBK, Big5, Korean), EUC-TW and EUC-JP, ISO-2022-JP, -CN and
// -KR, and HZ-GB-2312.
#include "textlib/cjk_maps.h"
#include "textlib/conversions.h"

#include <cstring>

namespace vexlan {

namespace {

constexpr uint8_t kShiftJisId = 69, kGbkId = 70, kBig5Id = 71, kKoreanId = 72, kIso2022JpId = 73,
                  kIso2022CnId = 74, kHzId = 75, kEucTwId = 76, kIso2022KrId = 77, kEucJpId = 78;
constexpr uint8_t ESC = 0x1B, SO = 0x0E, SI = 0x0F;

bool isGraphic(uint8_t b) { return b >= 0x21 && b <= 0x7E; }

// A reverse code whose two bytes are both 0xA1-0xFE: a GB 2312 or KS X 1001 cell.
bool isEucCell(uint16_t code)
{
    const int first = code >> 8, second = code & 0xFF;
    return first >= 0xA1 && first <= 0xFE && second >= 0xA1 && second <= 0xFE;
}

char16_t squareCell(const SquareMap& map, uint8_t first, uint8_t second)
{
    return map.cells[(first - 0x21) * 94 + (second - 0x21)];
}

// Bytes go in while there is room; room(n) asks for n free bytes.
class ByteOut {
public:
    ByteOut(uint8_t* dst, int64_t size) : dst_(dst), size_(size) {}
    bool room(int64_t n) const { return size_ - pos_ >= n; }
    bool put(uint8_t b)
    {
        if (pos_ >= size_)
            return false;
        dst_[pos_++] = b;
        return true;
    }
    bool put(const char* text)
    {
        const int64_t n = static_cast<int64_t>(std::strlen(text));
        if (!room(n))
            return false;
        std::memcpy(dst_ + pos_, text, static_cast<size_t>(n));
        pos_ += n;
        return true;
    }
    // A two-byte code cut by the end of the buffer keeps its first byte.
    bool pair(uint8_t first, uint8_t second) { return put(first) && put(second); }
    bool pair(uint16_t code) { return pair(static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)); }
    // A unit that the charset writes as a plain byte: ASCII, or else DefaultChar.
    bool plain(char16_t u, char defaultChar)
    {
        return put(u < 0x80 ? static_cast<uint8_t>(u) : static_cast<uint8_t>(defaultChar));
    }
    int64_t written() const { return pos_; }

private:
    uint8_t* dst_;
    int64_t size_;
    int64_t pos_ = 0;
};

// ---------------------------------------------------------------- decoding

int64_t decodeLeadByte(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize, const LeadByteMap& map)
{
    const int64_t capacity = dstSize / 2;
    int64_t i = 0, n = 0;
    while (i < len && n < capacity) {
        const uint8_t b = src[i];
        char16_t u;
        if (b < 0x80) {
            u = b;
            ++i;
        } else if (map.singles[b - 0x80] != kLeadByte) {
            u = LookupDBCSChar(map, b, 0);
            ++i;
        } else {
            if (i + 1 >= len)
                break; // a lead byte at the very end is dropped
            u = map.cells[b - 0x80][src[i + 1]];
            i += 2;
        }
        std::memcpy(dst + 2 * n++, &u, 2);
    }
    return n * 2;
}

int64_t decodeEuc(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize, const SquareMap& map)
{
    const int64_t capacity = dstSize / 2;
    int64_t i = 0, n = 0;
    while (i < len && n < capacity) {
        const uint8_t b = src[i];
        char16_t u = b;
        if (b > 0xA0) {
            if (i + 1 >= len)
                break;
            const uint8_t second = src[i + 1];
            u = (b != 0xFF && second >= 0xA1 && second <= 0xFE) ? squareCell(map, b - 0x80, second - 0x80) : 0;
            i += 2;
        } else {
            ++i;
        }
        std::memcpy(dst + 2 * n++, &u, 2);
    }
    return n * 2;
}

// Matches the escape sequence at src[i] (an ESC) against the known ones
// (the bytes after ESC). Returns the index of the one that matched, or -1;
// *end is just past the bytes read: for no match, those up to and including
// the first byte that fits none, or up to the end of the input.
int matchEscape(const uint8_t* src, int64_t len, int64_t i, const char* const* known, int count, int64_t* end)
{
    const uint8_t* tail = src + i + 1;
    for (size_t k = 1;; ++k) {
        if (i + static_cast<int64_t>(k) >= len) {
            *end = len;
            return -1;
        }
        bool prefix = false;
        for (int e = 0; e < count; ++e) {
            const size_t n = std::strlen(known[e]);
            if (n < k || std::memcmp(known[e], tail, k) != 0)
                continue;
            if (n == k) {
                *end = i + 1 + static_cast<int64_t>(k);
                return e;
            }
            prefix = true;
        }
        if (!prefix) {
            *end = i + 1 + static_cast<int64_t>(k);
            return -1;
        }
    }
}

// An escape that matches none is written as its bytes.
void writeBytes(const uint8_t* src, int64_t from, int64_t to, WideWriter& out)
{
    for (int64_t k = from; k < to; ++k)
        if (!out.put(src[k]))
            return;
}

int64_t decodeIso2022Jp(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize)
{
    static const char* const kEscapes[] = {"$@", "$B", "$(D", "(B", "(J"};
    const SquareMap& jis = GetSquareMap(kMapJisX0208);
    enum { Ascii, Roman, TwoByte } mode = Ascii;
    WideWriter out(dst, dstSize);
    int64_t i = 0;
    while (i < len && !out.full()) {
        const uint8_t b = src[i];
        if (b == ESC) {
            int64_t end;
            const int e = matchEscape(src, len, i, kEscapes, 5, &end);
            if (e < 0) {
                writeBytes(src, i, end, out);
                mode = Ascii;
            } else {
                mode = e <= 2 ? TwoByte : (e == 3 ? Ascii : Roman);
            }
            i = end;
            continue;
        }
        if (mode == TwoByte) {
            if (i + 1 >= len)
                break;
            const uint8_t second = src[i + 1];
            out.put(isGraphic(b) && isGraphic(second) ? squareCell(jis, b, second) : 0);
            i += 2;
            continue;
        }
        char16_t u = b >= 0x80 ? 0 : b;
        if (mode == Roman && b == '\\')
            u = 0x00A5;
        else if (mode == Roman && b == '~')
            u = 0x203E;
        out.put(u);
        ++i;
    }
    return out.written();
}

// The shift-out decoders: ISO-2022-CN (GB 2312 or CNS plane 1 as the
// shift-out set, CNS plane 2 by single shift) and ISO-2022-KR (KS X 1001, its designation
// accepted and skipped).
int64_t decodeIso2022ShiftOut(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize, bool chinese)
{
    static const char* const kChinese[] = {"$)A", "$)G", "$*H", "N", "O"};
    static const char* const kKorean[] = {"$)C"};
    const LeadByteMap& main = GetLeadByteMap(chinese ? kMapGbk : kMapKorean);
    const SquareMap* cns = chinese ? &GetSquareMap(kMapCns) : nullptr;
    enum { None, Main, CnsPlane1 } shiftOutSet = chinese ? None : Main;
    bool shiftedOut = false;
    bool plane2 = false;
    WideWriter out(dst, dstSize);
    int64_t i = 0;
    while (i < len && !out.full()) {
        const uint8_t b = src[i];
        if (b == ESC) {
            int64_t end;
            const int e = matchEscape(src, len, i, chinese ? kChinese : kKorean, chinese ? 5 : 1, &end);
            const int64_t start = i;
            i = end;
            if (e < 0) {
                writeBytes(src, start, end, out);
            } else if (e == 0) {
                shiftOutSet = Main;
            } else if (e == 1) {
                shiftOutSet = CnsPlane1;
            } else if (e == 2) {
                plane2 = true;
            } else {
                // A single shift takes the next pair: CNS plane 2 after ESC N,
                // nothing after ESC O.
                if (i + 1 >= len)
                    break;
                const bool valid = isGraphic(src[i]) && isGraphic(src[i + 1]);
                out.put(e == 3 && plane2 && valid ? squareCell(GetSquareMap(kMapCnsPlane2), src[i], src[i + 1]) : 0);
                i += 2;
            }
            continue;
        }
        if (b == SO || b == SI) {
            shiftedOut = b == SO;
            ++i;
            continue;
        }
        if (!shiftedOut) {
            out.put(b >= 0x80 ? 0 : b);
            ++i;
            continue;
        }
        if (i + 1 >= len)
            break;
        const uint8_t second = src[i + 1];
        char16_t u = 0;
        if (isGraphic(b) && isGraphic(second)) {
            if (shiftOutSet == Main)
                u = LookupDBCSChar(main, b + 0x80, second + 0x80);
            else if (shiftOutSet == CnsPlane1)
                u = squareCell(*cns, b, second);
        }
        out.put(u);
        i += 2;
    }
    return out.written();
}

// HZ (RFC 1843); "~" followed by a byte other than "{", "}" and "~" keeps
// both, so a "~" line continuation stays in the text.
int64_t decodeHz(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize)
{
    const LeadByteMap& gbk = GetLeadByteMap(kMapGbk);
    bool gb = false;
    WideWriter out(dst, dstSize);
    int64_t i = 0;
    while (i < len && !out.full()) {
        const uint8_t b = src[i];
        if (!gb && b != '~') {
            out.put(b);
            ++i;
            continue;
        }
        if (i + 1 >= len)
            break; // a last "~" or half a pair is dropped
        const uint8_t next = src[i + 1];
        i += 2;
        if (gb) {
            if (b == '~' && next == '}')
                gb = false;
            else
                out.put(isGraphic(b) && isGraphic(next) ? LookupDBCSChar(gbk, b + 0x80, next + 0x80) : 0);
        } else if (next == '{') {
            gb = true;
        } else if (next != '}') {
            out.put('~');
            if (next != '~')
                out.put(next);
        }
    }
    return out.written();
}

// ---------------------------------------------------------------- encoding

// The double-byte code pages write a code's bytes as they are (one byte
// when its second is 0); EUC writes the 94 x 94 cell with both high bits set.
int64_t encodeDoubleByte(const uint8_t* src, int64_t units, uint8_t* dst, int64_t dstSize, const ReverseMap& rev,
                         uint16_t highBits, char defaultChar)
{
    ByteOut out(dst, dstSize);
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = UnitAt(src, i);
        uint16_t code = u < 0x80 ? 0 : rev.codes[u];
        bool ok;
        if (code == 0) {
            ok = out.plain(u, defaultChar);
        } else {
            code |= highBits;
            ok = (code & 0xFF) == 0 ? out.put(static_cast<uint8_t>(code >> 8)) : out.pair(code);
        }
        if (!ok)
            break;
    }
    return out.written();
}

// The shift-out encodings: ISO-2022-CN (GB 2312, then CNS plane 1) and ISO-2022-KR.
int64_t encodeIso2022ShiftOut(const uint8_t* src, int64_t units, uint8_t* dst, int64_t dstSize, uint8_t charset,
                              char defaultChar)
{
    const bool chinese = charset == kIso2022CnId;
    const ReverseMap& main = GetReverseDBCSMap(chinese ? kMapGbk : kMapKorean);
    const ReverseMap* cns = chinese ? &GetReverseDBCSMap(kMapCns) : nullptr;
    enum { None, Main, Cns } designated = None;
    bool shiftedOut = false;
    ByteOut out(dst, dstSize);
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = UnitAt(src, i);
        uint16_t code = u < 0x80 ? 0 : main.codes[u];
        const bool inMain = isEucCell(code);
        uint16_t cnsCode = 0;
        if (!inMain && cns && u >= 0x80)
            cnsCode = cns->codes[u];
        if (inMain || cnsCode) {
            const auto set = inMain ? Main : Cns;
            if (designated != set) {
                if (!out.room(5))
                    return out.written();
                out.put(set == Cns ? "\x1B$)G" : (chinese ? "\x1B$)A" : "\x1B$)C"));
                designated = set;
            }
            if (!shiftedOut) {
                if (!out.put(SO))
                    return out.written();
                shiftedOut = true;
            }
            code = inMain ? static_cast<uint16_t>(code - 0x8080) : cnsCode;
            if (!out.pair(code))
                return out.written();
            continue;
        }
        if (shiftedOut) {
            if (!out.put(SI))
                return out.written();
            shiftedOut = false;
        }
        if (!out.plain(u, defaultChar))
            return out.written();
        // ISO-2022-CN designations hold to the end of the line (RFC 1922):
        // a later line designates its sets again.
        if (chinese && u == '\n')
            designated = None;
    }
    if (shiftedOut)
        out.put(SI);
    return out.written();
}

// The encodings that switch into a two-byte mode and back: ISO-2022-JP
// (JIS X 0208 between ESC $ B and ESC ( B) and HZ (GB 2312 between "~{" and
// "~}", where a "~" is written doubled). Entering needs room for the escape
// and one byte more.
int64_t encodeModeSwitching(const uint8_t* src, int64_t units, uint8_t* dst, int64_t dstSize, bool hz,
                            char defaultChar)
{
    const ReverseMap& rev = GetReverseDBCSMap(hz ? kMapGbk : kMapJisX0208);
    const char* const enter = hz ? "~{" : "\x1B$B";
    const char* const leave = hz ? "~}" : "\x1B(B";
    ByteOut out(dst, dstSize);
    bool twoByte = false;
    for (int64_t i = 0; i < units; ++i) {
        const char16_t u = UnitAt(src, i);
        const uint16_t code = u < 0x80 ? 0 : rev.codes[u];
        if (hz ? isEucCell(code) : code != 0) {
            if (!twoByte) {
                if (!out.room(static_cast<int64_t>(std::strlen(enter)) + 1))
                    return out.written();
                out.put(enter);
                twoByte = true;
            }
            if (!out.pair(static_cast<uint16_t>(hz ? code - 0x8080 : code)))
                return out.written();
            continue;
        }
        if (twoByte) {
            if (!out.put(leave))
                return out.written();
            twoByte = false;
        }
        if (!(hz && u == '~' ? out.put("~~") : out.plain(u, defaultChar)))
            return out.written();
    }
    if (twoByte)
        out.put(leave);
    return out.written();
}

CjkMapId leadByteMapOf(uint8_t charset)
{
    return static_cast<CjkMapId>(kMapShiftJis + (charset - kShiftJisId));
}

} // namespace

bool IsCjkCharset(uint8_t charset)
{
    return charset >= kShiftJisId && charset <= kEucJpId;
}

int64_t CjkToWide(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize, uint8_t charset)
{
    switch (charset) {
    case kShiftJisId: case kGbkId: case kBig5Id: case kKoreanId:
        return decodeLeadByte(src, srcLen, dst, dstSize, GetLeadByteMap(leadByteMapOf(charset)));
    case kEucTwId:
        return decodeEuc(src, srcLen, dst, dstSize, GetSquareMap(kMapCns));
    case kEucJpId:
        return decodeEuc(src, srcLen, dst, dstSize, GetSquareMap(kMapJisX0208));
    case kIso2022JpId:
        return decodeIso2022Jp(src, srcLen, dst, dstSize);
    case kIso2022CnId: case kIso2022KrId:
        return decodeIso2022ShiftOut(src, srcLen, dst, dstSize, charset == kIso2022CnId);
    case kHzId:
        return decodeHz(src, srcLen, dst, dstSize);
    default:
        return -1;
    }
}

int64_t WideToCjk(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize, uint8_t charset,
                  char defaultChar)
{
    const int64_t units = srcBytes / 2;
    switch (charset) {
    case kShiftJisId: case kGbkId: case kBig5Id: case kKoreanId:
        return encodeDoubleByte(src, units, dst, dstSize, GetReverseDBCSMap(leadByteMapOf(charset)), 0, defaultChar);
    case kEucTwId:
        return encodeDoubleByte(src, units, dst, dstSize, GetReverseDBCSMap(kMapCns), 0x8080, defaultChar);
    case kEucJpId:
        return encodeDoubleByte(src, units, dst, dstSize, GetReverseDBCSMap(kMapJisX0208), 0x8080, defaultChar);
    case kIso2022JpId: case kHzId:
        return encodeModeSwitching(src, units, dst, dstSize, charset == kHzId, defaultChar);
    case kIso2022CnId: case kIso2022KrId:
        return encodeIso2022ShiftOut(src, units, dst, dstSize, charset, defaultChar);
    default:
        return -1;
    }
}

} // namespace vexlan
