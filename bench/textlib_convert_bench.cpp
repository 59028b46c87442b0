// Throughput of the text library's conversions beside glibc iconv doing the
// same conversion on the same 10 MB of text, in the same run.
#include "vexlan_bench_library.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// 10 MiB, 10,485,760 bytes. The generators below build texts of about this size, and every
// benchmark counts its throughput against the size of the charset text.
constexpr size_t kTextBytes = 10 * 1024 * 1024;

using ConvertBufsFn = int32_t (*)(const void*, int32_t, void*, int32_t, uint8_t, uint8_t, char);
using BufToWideFn = int32_t (*)(const void*, int32_t, void*, int32_t, uint8_t);
using WideToBufFn = int32_t (*)(const void*, int32_t, void*, int32_t, uint8_t, char);

// Looks up name in the shared library that VexlanBenchLibrary loads once, and casts the result to
// F. F must match the real parameters of the exported function, because nothing checks it.
template <class F>
F bind(const char* name)
{
    return VexlanBenchBind<F>(name);
}

// Mail-like text: words of letters from the charset's upper half, ASCII
// spaces, punctuation and line ends.
std::string eightBitText(uint8_t lo, uint8_t hi)
{
    // The fixed seed gives the same text in every run, so results from different runs can be
    // compared.
    std::mt19937 rng(42);
    std::string text;
    text.reserve(kTextBytes);
    while (text.size() < kTextBytes) {
        // 2 plus 0..8 gives words of 2 to 10 bytes.
        const int len = 2 + static_cast<int>(rng() % 9);
        // About one letter in five is an ASCII letter a-z; the others are a byte from lo to hi
        // inclusive. For cp1251Text that range is 0xC0..0xFF, which is 64 values.
        for (int i = 0; i < len; ++i)
            text += static_cast<char>(rng() % 5 == 0 ? 'a' + rng() % 26 : lo + rng() % (hi - lo + 1));
        // About one word in twelve ends its line with ".\r\n"; the other words are followed by a
        // space.
        text += rng() % 12 == 0 ? ".\r\n" : " ";
    }
    // The last word can run past the limit, so the text is cut to exactly kTextBytes. Each
    // character is one byte, so the cut never splits one.
    text.resize(kTextBytes);
    return text;
}

// Each step appends a whole UTF-8 sequence of at most three bytes. The text therefore ends on a
// character boundary, at most two bytes past kTextBytes, which the reserve of four covers.
std::string utf8Text()
{
    // Cyrillic, Latin and CJK mixed with ASCII, cut at a character boundary.
    std::mt19937 rng(7);
    std::string text;
    text.reserve(kTextBytes + 4);
    while (text.size() < kTextBytes) {
        // r picks the kind of character: 0-4 an ASCII letter (half the steps), 5-7 a two-byte
        // character, 8 a three-byte character and 9 a space.
        const unsigned r = rng() % 10;
        if (r < 5) {
            text += static_cast<char>('a' + rng() % 26);
        } else if (r < 8) {
            // c runs from 0x410 to 0x44F. For 0x410 the lead byte is 0xC0|0x10 = 0xD0 and the
            // trail byte is 0x80|0x10 = 0x90.
            const unsigned c = 0x410 + rng() % 64;
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else if (r < 9) {
            // c runs from 0x4E00 to 0x9DFF, and every value in that range needs three bytes. For
            // example, 0x4E00 encodes as 0xE4 0xB8 0x80.
            const unsigned c = 0x4E00 + rng() % 0x5000;
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += ' ';
        }
    }
    return text;
}

// Mail-like double-byte text: words of characters from the given rows (two
// lead-byte ranges, trails trailLo-trailHi except 0x7F), ASCII between.
std::string doubleByteText(int leadLo, int leadHi, int trailLo, int trailHi, uint32_t seed)
{
    // Each text passes its own fixed seed, so each text is repeatable from run to run.
    std::mt19937 rng(seed);
    std::string text;
    text.reserve(kTextBytes + 2);
    while (text.size() < kTextBytes) {
        const int len = 2 + static_cast<int>(rng() % 9);
        for (int i = 0; i < len; ++i) {
            // One character in six is an ASCII letter; the others are a lead byte followed by a
            // trail byte.
            if (rng() % 6 == 0) {
                text += static_cast<char>('a' + rng() % 26);
                continue;
            }
            int trail = trailLo + static_cast<int>(rng() % (trailHi - trailLo + 1));
            // A trail of 0x7F is bumped to 0x80. With trails 0x40..0xFC this makes 0x80 come up
            // twice as often; with trails 0xA1..0xFE the case never arises.
            if (trail == 0x7F)
                ++trail;
            text += static_cast<char>(leadLo + rng() % (leadHi - leadLo + 1));
            text += static_cast<char>(trail);
        }
        text += rng() % 12 == 0 ? "\r\n" : " ";
    }
    // Unlike eightBitText's text, this one is not cut, so no pair is split. It can end up to one
    // word and a line end past kTextBytes.
    return text;
}

// Converts the whole of in on each iteration into a buffer of outSize bytes. The caller must size
// that buffer for the whole result, because a full buffer makes iconv stop and the run is then
// skipped.
void runIconv(benchmark::State& state, const char* to, const char* from, const std::string& in, size_t outSize)
{
    // to and from are iconv charset names. If glibc lacks either one, the benchmark is skipped
    // instead of run.
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) {
        state.SkipWithError("iconv_open failed");
        return;
    }
    std::vector<char> out(outSize);
    for (auto _ : state) {
        // iconv advances the pointers and counts it is given, so they are reset on every
        // iteration. The const_cast only fits iconv's char** parameter.
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        // Calling iconv with null buffers returns the descriptor to its initial state, so every
        // iteration starts the same way.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // size_t(-1) is iconv's error return, and il != 0 means some input was left unconverted.
        // In either case the output is not the whole text, so timing stops with an error.
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il != 0) {
            state.SkipWithError("iconv stopped before the end of the text");
            break;
        }
        // Keeps the writes into out from being treated as dead code.
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    // Counts the input's size per iteration, so the report gives source bytes per second. For
    // example, 3 iterations over 10 MiB report 31,457,280 bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// Each text is a function-local static that is built on first use and then shared. Its fixed
// address is also the key that wideOf caches by.
const std::string& cp1251Text()
{
    static const std::string t = eightBitText(0xC0, 0xFF);
    return t;
}

const std::string& latin2Text()
{
    // eightBitText with bytes 0xA1..0xFE, which is 94 values.
    static const std::string t = eightBitText(0xA1, 0xFE);
    return t;
}

const std::string& utf8()
{
    static const std::string t = utf8Text();
    return t;
}

// Mail as most of it comes: English lines of ASCII with now and then a
// word of French or German in UTF-8.
const std::string& utf8Mail()
{
    // Built once by a lambda that is called immediately.
    static const std::string t = [] {
        static const char* const words[] = {"the", "message", "server", "please", "find", "attached", "report",
                                            "meeting", "regards", "tomorrow", "about", "would", "thanks", "and"};
        // A literal that ends in a hex escape is closed before a following letter that is a hex
        // digit; otherwise the escape would absorb that letter.
        static const char* const foreign[] = {"caf\xC3\xA9", "Gr\xC3\xBC\xC3\x9F" "e", "na\xC3\xAFve",
                                              "\xC3\xA0", "M\xC3\xBCller", "\xE2\x82\xAC" "5"};
        std::mt19937 rng(11);
        std::string text;
        text.reserve(kTextBytes + 16);
        // column counts the bytes written since the last line end.
        int column = 0;
        while (text.size() < kTextBytes) {
            // About one word in forty comes from foreign, whose words hold two- or three-byte
            // UTF-8 sequences; the rest of the text is plain ASCII.
            const std::string w = rng() % 40 == 0 ? foreign[rng() % std::size(foreign)] : words[rng() % std::size(words)];
            text += w;
            column += static_cast<int>(w.size()) + 1;
            // Example: at column 63, "attached" adds 9 and brings the column to 72, which is over
            // 70, so the line ends with ".\r\n".
            if (column > 70) {
                text += ".\r\n";
                column = 0;
            } else {
                text += ' ';
            }
        }
        // Drops any trailing bytes of 0x80 or above, so the text never ends inside a multi-byte
        // sequence.
        while (static_cast<unsigned char>(text.back()) >= 0x80)
            text.pop_back();
        return text;
    }();
    return t;
}

// Shift_JIS: first-level kanji (leads 88-97); GBK: GB 2312 hanzi (B0-D6).
const std::string& shiftJisText()
{
    // Lead bytes 0x89..0x97 and trail bytes 0x40..0xFC, with 0x7F skipped.
    static const std::string t = doubleByteText(0x89, 0x97, 0x40, 0xFC, 932);
    return t;
}

const std::string& gbkText()
{
    // Lead bytes 0xB0..0xD6 and trail bytes 0xA1..0xFE.
    static const std::string t = doubleByteText(0xB0, 0xD6, 0xA1, 0xFE, 936);
    return t;
}

// The same texts as UTF-16, made once by the library's decoder.
const std::string& wideOf(const std::string& text, uint8_t charset)
{
    // The cache is keyed by the address of the text object. This works because every caller passes
    // one of the static texts above, whose addresses never change.
    static std::map<const std::string*, std::string> made;
    std::string& wide = made[&text];
    // An empty entry means the wide form has not been made yet.
    if (wide.empty()) {
        // Leaves room for two output bytes per input byte.
        wide.resize(text.size() * 2);
        const int32_t n = bind<BufToWideFn>("BufToWide")(text.data(), static_cast<int32_t>(text.size()), wide.data(),
                                                          static_cast<int32_t>(wide.size()), charset);
        // Trimmed to the count BufToWide returns, so later users see only that many bytes.
        wide.resize(static_cast<size_t>(n));
    }
    return wide;
}

void runToWide(benchmark::State& state, const std::string& in, uint8_t charset)
{
    // Bound once, before the loop, so the symbol lookup is not timed.
    auto toWide = bind<BufToWideFn>("BufToWide");
    std::vector<char> out(in.size() * 2);
    for (auto _ : state) {
        // The result goes to DoNotOptimize so the call is not dropped; its value is not checked.
        benchmark::DoNotOptimize(toWide(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                        static_cast<int32_t>(out.size()), charset));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

// Throughput counted in bytes of the charset's text, as in the other direction.
void runFromWide(benchmark::State& state, const std::string& text, uint8_t charset)
{
    auto fromWide = bind<WideToBufFn>("WideToBuf");
    // wideOf runs the decoding once, untimed. runIconvFromWide feeds iconv these same bytes, so
    // both libraries encode identical input.
    const std::string& wide = wideOf(text, charset);
    std::vector<char> out(text.size() + 16);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fromWide(wide.data(), static_cast<int32_t>(wide.size()), out.data(),
                                          static_cast<int32_t>(out.size()), charset, '?'));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void runIconvFromWide(benchmark::State& state, const char* to, const std::string& text, uint8_t charset)
{
    // runIconv has already set the byte count from the wide input's size. The call below replaces
    // it with the charset text's size, so both libraries report the from-wide direction in the
    // same unit.
    const std::string& wide = wideOf(text, charset);
    // iconv reads the wide text as UTF-16LE.
    runIconv(state, to, "UTF-16LE", wide, text.size() + 16);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Each charset passes the same library number in both directions and in its wideOf call, so the
// cached wide text matches the charset being encoded.
void BM_Vexlan_BufToWide_ShiftJis(benchmark::State& state) { runToWide(state, shiftJisText(), 69); }
void BM_Iconv_ShiftJis_to_UTF16(benchmark::State& state)
{
    // Every input byte, or two-byte pair, yields at most one two-byte UTF-16 unit, so twice the
    // input size is enough room.
    runIconv(state, "UTF-16LE", "CP932", shiftJisText(), shiftJisText().size() * 2);
}
void BM_Vexlan_WideToBuf_ShiftJis(benchmark::State& state) { runFromWide(state, shiftJisText(), 69); }
void BM_Iconv_UTF16_to_ShiftJis(benchmark::State& state) { runIconvFromWide(state, "CP932", shiftJisText(), 69); }
void BM_Vexlan_BufToWide_GBK(benchmark::State& state) { runToWide(state, gbkText(), 70); }
void BM_Iconv_GBK_to_UTF16(benchmark::State& state)
{
    runIconv(state, "UTF-16LE", "GBK", gbkText(), gbkText().size() * 2);
}
void BM_Vexlan_WideToBuf_GBK(benchmark::State& state) { runFromWide(state, gbkText(), 70); }
void BM_Iconv_UTF16_to_GBK(benchmark::State& state) { runIconvFromWide(state, "GBK", gbkText(), 70); }

void BM_Vexlan_ConvertBufs_1251_to_KOI8R(benchmark::State& state)
{
    // Bound once, outside the timed loop.
    auto convert = bind<ConvertBufsFn>("ConvertBufs");
    const std::string& in = cp1251Text();
    // One output byte per input byte.
    std::vector<char> out(in.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(convert(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                         static_cast<int32_t>(out.size()), 18, 15, '?'));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_Iconv_1251_to_KOI8R(benchmark::State& state)
{
    runIconv(state, "KOI8-R", "CP1251", cp1251Text(), cp1251Text().size() * 2);
}

void BM_Vexlan_BufToWide_Latin2(benchmark::State& state)
{
    auto toWide = bind<BufToWideFn>("BufToWide");
    const std::string& in = latin2Text();
    std::vector<char> out(in.size() * 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(toWide(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                        static_cast<int32_t>(out.size()), 2));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_Iconv_Latin2_to_UTF16(benchmark::State& state)
{
    runIconv(state, "UTF-16LE", "ISO-8859-2", latin2Text(), latin2Text().size() * 2);
}

// UTF-8 both ways, on the mixed text and on mail that is mostly ASCII.
void BM_Vexlan_BufToWide_UTF8(benchmark::State& state) { runToWide(state, utf8(), 65); }
void BM_Iconv_UTF8_to_UTF16(benchmark::State& state)
{
    runIconv(state, "UTF-16LE", "UTF-8", utf8(), utf8().size() * 2);
}
void BM_Vexlan_BufToWide_UTF8Mail(benchmark::State& state) { runToWide(state, utf8Mail(), 65); }
void BM_Iconv_UTF8Mail_to_UTF16(benchmark::State& state)
{
    runIconv(state, "UTF-16LE", "UTF-8", utf8Mail(), utf8Mail().size() * 2);
}
void BM_Vexlan_WideToBuf_UTF8(benchmark::State& state) { runFromWide(state, utf8(), 65); }
void BM_Iconv_UTF16_to_UTF8(benchmark::State& state) { runIconvFromWide(state, "UTF-8", utf8(), 65); }
void BM_Vexlan_WideToBuf_UTF8Mail(benchmark::State& state) { runFromWide(state, utf8Mail(), 65); }
void BM_Iconv_UTF16_to_UTF8Mail(benchmark::State& state) { runIconvFromWide(state, "UTF-8", utf8Mail(), 65); }

// Each library run is registered right before iconv's run on the same text and conversion, so the
// report shows the two side by side, all in milliseconds per iteration.
BENCHMARK(BM_Vexlan_ConvertBufs_1251_to_KOI8R)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_1251_to_KOI8R)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_BufToWide_Latin2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_Latin2_to_UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_BufToWide_UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF8_to_UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_BufToWide_UTF8Mail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF8Mail_to_UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_WideToBuf_UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF16_to_UTF8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_WideToBuf_UTF8Mail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF16_to_UTF8Mail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_BufToWide_ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_ShiftJis_to_UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_WideToBuf_ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF16_to_ShiftJis)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_BufToWide_GBK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_GBK_to_UTF16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_WideToBuf_GBK)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_UTF16_to_GBK)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
