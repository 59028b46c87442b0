// Internal pieces of the charset conversions shared by their units.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexlan {

// The i-th UTF-16 unit of a byte buffer.
inline char16_t UnitAt(const uint8_t* src, int64_t i)
{
    char16_t u;
    std::memcpy(&u, src + 2 * i, 2);
    return u;
}

// Writes UTF-16 units into a byte buffer: a unit goes in while its first
// byte lies before the last byte of the buffer.
class WideWriter {
public:
    WideWriter(uint8_t* dst, int64_t size) : dst_(dst), size_(size) {}
    bool put(char16_t u)
    {
        if (pos_ + 2 > size_)
            return false;
        std::memcpy(dst_ + pos_, &u, 2);
        pos_ += 2;
        return true;
    }
    bool full() const { return pos_ + 2 > size_; }
    int64_t written() const { return pos_; }

private:
    uint8_t* dst_;
    int64_t size_;
    int64_t pos_ = 0;
};

// The full 256-entry table of an EBCDIC id (44-64); built on first use for
// the derived ones. Null for other ids.
const char16_t* EbcdicTable(uint8_t charset);
// The 128-entry upper half of ids 2-43, null for other ids.
const char16_t* UpperHalf(uint8_t charset);

// Buffer forms of the single-byte charsets (ids 1-64): EBCDIC bytes and
// units below 0x40 pass unchanged. Encode gives false for a missing character.
char16_t DecodeSingleByte(uint8_t byte, uint8_t charset);
bool EncodeSingleByte(char16_t unit, uint8_t charset, uint8_t* out);

// A well-formed four-byte UTF-8 sequence at p: a character beyond the
// Basic Multilingual Plane, valid UTF-8 though the converters keep to the
// plane.
bool FourByteUTF8Sequence(const uint8_t* p, const uint8_t* end);
// One UTF-8 character (lead byte 0x80 or above at p); advances p.
bool DecodeUTF8Char(const uint8_t*& p, const uint8_t* end, char16_t& w);
// Writes the UTF-8 form of unit into [out, end); returns the bytes written,
// fewer than needed when the buffer ends inside the sequence.
int EncodeUTF8Char(char16_t unit, uint8_t* out, const uint8_t* end);

// The CJK families (ids 69-78); the maps load on first use and a damaged
// map throws EDBCSMap.
bool IsCjkCharset(uint8_t charset);
int64_t CjkToWide(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize, uint8_t charset);
int64_t WideToCjk(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize, uint8_t charset,
                  char defaultChar);

// UTF-8 and UTF-16 both ways, results in bytes: the fast loops that the
// converters use, and the plain ones, one character at a time, that give
// the same results.
int64_t Utf8ToWideFast(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize);
int64_t WideToUtf8Fast(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize);
// The fast loops as machines without SSE2 run them.
int64_t Utf8ToWideUnvectored(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize);
int64_t WideToUtf8Unvectored(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize);
int64_t Utf8ToWidePlain(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize);
int64_t WideToUtf8Plain(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize);

// Decoders and encoders with sizes checked by the caller; results in bytes.
int64_t BufToWideImpl(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstSize, uint8_t charset);
int64_t WideToBufImpl(const uint8_t* src, int64_t srcBytes, uint8_t* dst, int64_t dstSize, uint8_t charset,
                      char defaultChar);

} // namespace vexlan
