// The fast UTF-8 loops against the plain ones, which decode one character at
// a time: the same result and the same bytes in the whole output buffer
// (nothing written past the result) for every input length, every output
// size, any alignment, random and hostile inputs.
#include "textlib/conversions.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace vexlan;

namespace {

using Bytes = std::vector<uint8_t>;
using Loop = int64_t (*)(const uint8_t*, int64_t, uint8_t*, int64_t);

std::string hex(const Bytes& b)
{
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
        s += ' ';
    }
    return s;
}

// Runs both loops on the input placed at `shift` bytes into its buffer, into
// output buffers of `size` bytes filled with a marker beforehand.
void expectSame(Loop fast, Loop plain, const Bytes& input, int64_t size, int shift)
{
    Bytes in(input.size() + static_cast<size_t>(shift));
    std::copy(input.begin(), input.end(), in.begin() + shift);
    Bytes a(static_cast<size_t>(size) + 40 + shift, 0xA5);
    Bytes b = a;
    const int64_t na = fast(in.data() + shift, static_cast<int64_t>(input.size()), a.data() + shift, size);
    const int64_t nb = plain(in.data() + shift, static_cast<int64_t>(input.size()), b.data() + shift, size);
    ASSERT_EQ(na, nb) << "input " << hex(input) << " size " << size << " shift " << shift;
    ASSERT_EQ(a, b) << "input " << hex(input) << " size " << size << " shift " << shift;
}

// Each input with every output size up to the room it can need, and a few
// alignments.
void expectSameForEverySize(Loop fast, Loop plain, const Bytes& input, int64_t roomPerByte)
{
    const int64_t room = static_cast<int64_t>(input.size()) * roomPerByte + 3;
    for (int64_t size = 0; size <= room; ++size)
        for (int shift : {0, 1, 7})
            expectSame(fast, plain, input, size, shift);
}

// The fast loops as this machine runs them and as one without SSE2 does.
const Loop kDecoders[] = {Utf8ToWideFast, Utf8ToWideUnvectored};
const Loop kEncoders[] = {WideToUtf8Fast, WideToUtf8Unvectored};

void decodeSame(const Bytes& utf8)
{
    for (Loop fast : kDecoders)
        expectSameForEverySize(fast, Utf8ToWidePlain, utf8, 2);
}

void encodeSame(const Bytes& wide)
{
    for (Loop fast : kEncoders)
        expectSameForEverySize(fast, WideToUtf8Plain, wide, 2);
}

Bytes utf8Of(char32_t c)
{
    if (c < 0x80)
        return {static_cast<uint8_t>(c)};
    if (c < 0x800)
        return {static_cast<uint8_t>(0xC0 | (c >> 6)), static_cast<uint8_t>(0x80 | (c & 0x3F))};
    return {static_cast<uint8_t>(0xE0 | (c >> 12)), static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 | (c & 0x3F))};
}

Bytes wideOf(const std::u16string& units)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(units.data());
    return Bytes(bytes, bytes + units.size() * sizeof(char16_t));
}

// Text of ASCII runs and characters of one to three bytes, in proportions
// that change from text to text.
Bytes randomUtf8(std::mt19937& rng, size_t length)
{
    const unsigned asciiShare = rng() % 101;
    Bytes out;
    while (out.size() < length) {
        if (rng() % 100 < asciiShare) {
            out.push_back(static_cast<uint8_t>(rng() % 0x80));
            continue;
        }
        const char32_t c = rng() % 2 ? 0x80 + rng() % 0x780 : 0x800 + rng() % 0xF800;
        const Bytes seq = utf8Of(c);
        out.insert(out.end(), seq.begin(), seq.end());
    }
    out.resize(length);  // may cut a sequence
    return out;
}

TEST(Utf8FastLoops, DecodeEveryLengthAndSize)
{
    std::mt19937 rng(1);
    for (size_t length = 0; length <= 70; ++length)
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(length);
            decodeSame(randomUtf8(rng, length));
            if (HasFatalFailure())
                return;
        }
}

TEST(Utf8FastLoops, DecodeHostileInput)
{
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases = {
        {"lone continuation bytes", {0x80, 0xBF, 'a', 0x80}},
        {"a two-byte lead at the end", {'a', 'b', 0xC3}},
        {"a three-byte lead at the end", {'a', 0xE2}},
        {"a three-byte lead and one more byte at the end", {'a', 0xE2, 0x82}},
        {"leads of four bytes and more", {0xF0, 0x9F, 0x98, 0x80, 0xF8, 0xFC, 0xFE, 0xFF, 'x'}},
        {"overlong forms", {0xC0, 0x80, 0xC1, 0xBF, 0xE0, 0x80, 0x80, 'x'}},
        {"surrogates and non-characters", {0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xEF, 0xBF, 0xBE}},
        {"a lead followed by ASCII", {0xC3, 'a', 0xE2, 'b', 'c', 0xE2, 0x82, 'd'}},
        {"nul bytes", {0, 'a', 0, 0xC3, 0xA9, 0}},
    };
    // Every byte value, alone and after 15 and 16 bytes of ASCII.
    for (int v = 0; v < 256; ++v) {
        cases.push_back({"one byte value", {static_cast<uint8_t>(v)}});
        Bytes after(15, 'a');
        after.push_back(static_cast<uint8_t>(v));
        after.insert(after.end(), {0xA9, 0x82, 'z'});
        cases.push_back({"a byte value after 15 ASCII bytes", after});
        after.insert(after.begin(), 'a');
        cases.push_back({"a byte value after 16 ASCII bytes", after});
    }
    // One character of each length at every place of 40 bytes of ASCII.
    for (const Bytes& seq : {utf8Of(0xE9), utf8Of(0x20AC), Bytes{0xE2, 0x82}, Bytes{0xFF}})
        for (size_t at = 0; at <= 40; ++at) {
            Bytes b(40, 'q');
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), seq.begin(), seq.end());
            cases.push_back({"one character within ASCII", b});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decodeSame(c.bytes);
        if (HasFatalFailure())
            return;
    }
}

TEST(Utf8FastLoops, DecodeRandomBytesAndLongTexts)
{
    std::mt19937 rng(2);
    for (int round = 0; round < 300; ++round) {
        Bytes b(rng() % 200);
        // Mostly bytes of UTF-8's own ranges, so sequences start and break often.
        for (uint8_t& c : b)
            c = static_cast<uint8_t>(rng() % 3 ? rng() % 256 : (rng() % 2 ? 0x80 + rng() % 0x40 : 'a'));
        for (int64_t size : {int64_t(0), int64_t(1), static_cast<int64_t>(b.size()),
                             static_cast<int64_t>(b.size()) * 2, static_cast<int64_t>(b.size()) * 2 + 1})
            for (Loop fast : kDecoders)
                expectSame(fast, Utf8ToWidePlain, b, size, static_cast<int>(rng() % 16));
    }
    for (int round = 0; round < 20; ++round) {
        const Bytes b = randomUtf8(rng, 20000);
        const int64_t size = static_cast<int64_t>(b.size()) * 2;
        for (Loop fast : kDecoders) {
            expectSame(fast, Utf8ToWidePlain, b, size, round % 16);
            expectSame(fast, Utf8ToWidePlain, b, static_cast<int64_t>(rng() % size), 0);
        }
    }
}

TEST(Utf8FastLoops, EncodeEveryLengthSizeAndUnit)
{
    std::mt19937 rng(3);
    const char16_t edges[] = {0, 0x7F, 0x80, 0x7FF, 0x800, 0xD800, 0xDFFF, 0xFFFE, 0xFFFF, 0xFF80, 0x100};
    for (size_t length = 0; length <= 40; ++length)
        for (int round = 0; round < 4; ++round) {
            std::u16string units;
            const unsigned asciiShare = rng() % 101;
            for (size_t i = 0; i < length; ++i)
                units += rng() % 100 < asciiShare ? static_cast<char16_t>(rng() % 0x80)
                         : rng() % 2             ? edges[rng() % std::size(edges)]
                                                 : static_cast<char16_t>(rng());
            SCOPED_TRACE(length);
            encodeSame(wideOf(units));
            if (HasFatalFailure())
                return;
        }
    // Each edge unit at every place of 24 ASCII units, and an odd last byte.
    for (char16_t e : edges)
        for (size_t at = 0; at <= 24; ++at) {
            std::u16string units(24, u'k');
            units.insert(units.begin() + static_cast<std::ptrdiff_t>(at), e);
            Bytes b = wideOf(units);
            encodeSame(b);
            b.push_back('z');
            encodeSame(b);
        }
    for (int round = 0; round < 20; ++round) {
        std::u16string units;
        for (int i = 0; i < 20000; ++i)
            units += rng() % 4 ? static_cast<char16_t>(rng() % 0x80) : static_cast<char16_t>(rng());
        const Bytes b = wideOf(units);
        for (Loop fast : kEncoders) {
            expectSame(fast, WideToUtf8Plain, b, static_cast<int64_t>(b.size()) * 2, round % 16);
            expectSame(fast, WideToUtf8Plain, b, static_cast<int64_t>(rng() % b.size()), 0);
        }
    }
}

} // namespace
