// Base64 and quoted-printable, shared by their exports, UTF-7 and the
// RFC 2047 decoder. The decoders are incremental: feeding the input in any
// pieces and then finishing writes the same bytes as one call over all of it.
#pragma once

#include <array>
#include <cstdint>

namespace vexlan {

// Writes decoded bytes into a caller's buffer; a full buffer ends decoding.
class ByteSink {
public:
    ByteSink(uint8_t* dst, int64_t size) : dst_(dst), size_(size) {}
    bool put(uint8_t b)
    {
        if (pos_ >= size_)
            return false;
        dst_[pos_++] = b;
        return true;
    }
    int64_t room() const { return size_ - pos_; }
    uint8_t* cursor() { return dst_ + pos_; }
    void advance(int64_t n) { pos_ += n; }
    int64_t written() const { return pos_; }

private:
    uint8_t* dst_;
    int64_t size_;
    int64_t pos_ = 0;
};

// Base64 of RFC 2045: every byte outside the alphabet and "=" is skipped;
// a pad (or the end of the input) as a group's first or second value ends
// decoding, as its third or fourth value ends it after the bytes completed.
class Base64Decoder {
public:
    Base64Decoder(uint8_t* dst, int64_t dstSize) : out_(dst, dstSize) {}
    void feed(const uint8_t* src, int64_t len);
    void finish() { done_ = true; }
    bool done() const { return done_; }
    int64_t written() const { return out_.written(); }

private:
    void value(uint8_t v);

    ByteSink out_;
    uint8_t values_[4] = {};
    int count_ = 0;
    bool done_ = false;
};

// Quoted-printable: "=" and two hex digits give a byte, "=" CR LF and "=" LF
// CR are soft breaks, "=" CR or LF before another byte drops both, any other
// "=" sequence stays as it is; at the end a lone "=" is dropped and "=" with
// one byte keeps that byte (after "=" unless it is "=" itself).
class QuotedPrintableDecoder {
public:
    QuotedPrintableDecoder(uint8_t* dst, int64_t dstSize) : out_(dst, dstSize) {}
    void feed(const uint8_t* src, int64_t len);
    void finish();
    bool done() const { return done_; }
    int64_t written() const { return out_.written(); }

private:
    void byte(uint8_t b);
    void put(uint8_t b)
    {
        if (!out_.put(b))
            done_ = true;
    }

    ByteSink out_;
    bool escape_ = false;  // an "=" was read
    uint8_t pending_[2] = {};
    int pendingCount_ = 0;
    bool done_ = false;
};

// Standard base64 of src, three bytes to four characters, with "=" padding
// when asked; stops when dst is full, also inside a group.
int64_t EncodeBase64(const uint8_t* src, int64_t len, uint8_t* dst, int64_t dstSize, bool pad);

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 value of each byte: 0-63 for the alphabet, 64 for "=", 0xFF else.
constexpr std::array<uint8_t, 256> kBase64Table = [] {
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = 0xFF;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
    t['='] = 64;
    return t;
}();

// The value of a base64 alphabet character, or -1.
constexpr int Base64Value(uint8_t c)
{
    return kBase64Table[c] < 64 ? kBase64Table[c] : -1;
}

} // namespace vexlan
