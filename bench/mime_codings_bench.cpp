// MIME decoding by the text library: base64 and quoted-printable decoding of
// 10 MB beside glib's g_base64_decode on the same base64 in the same run,
// RFC 2047 decoding of 100,000 header values and charset detection of
// 10,000 texts of 2 KB (messages per second).
#include "vexlan_bench_library.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// 10 MiB, 10,485,760 bytes, of coded text for each decoder.
constexpr size_t kCodedBytes = 10 * 1024 * 1024;
constexpr int kHeaderValues = 100000;
constexpr int kTexts = 10000;
constexpr size_t kTextBytes = 2048;

using DecodeFn = int32_t (*)(const void*, int32_t, void*, int32_t);
using EncodeBase64Fn = int32_t (*)(const void*, int32_t, void*, int32_t, bool);
using EncodeQpFn = int32_t (*)(const void*, int32_t, bool, void*, int32_t);
using Rfc2047Fn = int32_t (*)(const void*, int32_t, void*, int32_t, uint8_t*);
using DetermineFn = uint8_t (*)(const void*, int32_t, bool);

// Each 57-byte chunk encodes to one 76-character line, plus CRLF, so each line is 78 bytes; a
// shorter last chunk gives a shorter line, and the 80-byte buffer holds any line.
std::string base64Lines(const std::string& data)
{
    auto encode = VexlanBenchBind<EncodeBase64Fn>("EncodeBase64Buf");
    std::string out;
    for (size_t i = 0; i < data.size(); i += 57) {
        const std::string chunk = data.substr(i, 57);
        char line[80];
        const int n = encode(chunk.data(), static_cast<int32_t>(chunk.size()), line, sizeof line, true);
        out.append(line, static_cast<size_t>(n));
        out += "\r\n";
    }
    return out;
}

// 10 MB of base64 as a message body carries it: 76 characters a line.
const std::string& base64Text()
{
    static const std::string text = [] {
        std::mt19937 rng(2045);
        // 7,864,320 random bytes make 137,970 full lines and one of 30 bytes. Cutting to
        // kCodedBytes - 64 = 10,485,696 keeps exactly 134,432 whole lines, each ending in CRLF.
        std::string data(kCodedBytes / 4 * 3, '\0');
        for (char& c : data)
            c = static_cast<char>(rng());
        std::string t = base64Lines(data);
        t.resize(kCodedBytes - kCodedBytes % 78);
        return t;
    }();
    return text;
}

// 10 MB of quoted-printable of German text in Windows-1252.
const std::string& quotedPrintableText()
{
    static const std::string text = [] {
        // The string literals are split after the escapes so that the next letter is not read as
        // part of the hex escape. There are exactly 14 words, matching rng() % 14.
        const char* words[] = {"Gr\xFC\xDF" "e", "aus", "M\xFCnchen", "und", "sch\xF6nen", "\xC4pfeln", "der",
                               "Stra\xDF" "e", "Haus", "Bahnhof", "f\xFCr", "alle", "\xFC" "ber", "Mail"};
        std::mt19937 rng(7);
        std::string plain;
        while (plain.size() < kCodedBytes * 2 / 3) {
            plain += words[rng() % 14];
            plain += rng() % 12 == 0 ? "\r\n" : " ";
        }
        auto encode = VexlanBenchBind<EncodeQpFn>("EncodeQuotedPrintableBuf");
        // The buffer allows three bytes per input byte plus room for soft line breaks. The text is
        // cut to the returned length, then sized to exactly kCodedBytes.
        std::string t(plain.size() * 3 + plain.size() / 20 * 3, '\0');
        t.resize(static_cast<size_t>(encode(plain.data(), static_cast<int32_t>(plain.size()), false, t.data(),
                                            static_cast<int32_t>(t.size()))));
        t.resize(kCodedBytes);
        return t;
    }();
    return text;
}

void decodeBench(benchmark::State& state, const char* name, const std::string& in)
{
    auto decode = VexlanBenchBind<DecodeFn>(name);
    // Decoding never gives more bytes than it takes for base64 or quoted-printable, so an output
    // as large as the input is enough.
    std::vector<char> out(in.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(decode(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                        static_cast<int32_t>(out.size())));
    // Throughput counts coded input bytes, so both base64 decoders are measured on the same scale.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_Vexlan_DecodeBase64Buf(benchmark::State& state)
{
    decodeBench(state, "DecodeBase64Buf", base64Text());
}

void BM_Glib_g_base64_decode(benchmark::State& state)
{
    const std::string& in = base64Text();
    // glib allocates a new output on every call; that allocation and the g_free are inside the
    // timing, unlike the text library, which writes into a buffer made once.
    for (auto _ : state) {
        gsize n = 0;
        guchar* out = g_base64_decode(in.c_str(), &n);
        benchmark::DoNotOptimize(out);
        g_free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}

void BM_Vexlan_DecodeQuotedPrintableBuf(benchmark::State& state)
{
    decodeBench(state, "DecodeQuotedPrintableBuf", quotedPrintableText());
}

std::string convert(const std::string& utf8, const char* to)
{
    iconv_t cd = iconv_open(to, "UTF-8");
    std::string in = utf8;
    // Four bytes out per byte in, plus 8, is enough room for these targets; what is left over in
    // ol is cut off after the call.
    std::string out(in.size() * 4 + 8, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

// A sentence longer than 57 bytes comes out of base64Lines as several lines; they are joined here
// into one run for a single encoded word.
std::string base64Of(const std::string& bytes)
{
    std::string s = base64Lines(bytes);
    std::string joined;
    for (char c : s)
        if (c != '\r' && c != '\n')
            joined += c;
    return joined;
}

// Each list has exactly 14 words, as sentence's rng() % 14 expects.
const char* const kRussianWords[] = {"привет", "скидки", "только", "сегодня", "новости", "письмо", "ответ",
                                     "встреча", "работа", "деньги", "заказ", "отчёт", "доставка", "важно"};
const char* const kGermanWords[] = {"Grüße", "aus", "München", "schöne", "Äpfel", "Straße", "für", "über",
                                    "Bahnhof", "Rechnung", "Bestellung", "Angebot", "heute", "nur"};
const char* const kEnglishWords[] = {"Re:", "meeting", "about", "the", "quarterly", "report", "invoice",
                                     "your", "order", "has", "shipped", "weekly", "news", "update"};

std::string sentence(std::mt19937& rng, const char* const* words, int count)
{
    std::string s;
    for (int i = 0; i < count; ++i) {
        if (i)
            s += ' ';
        s += words[rng() % 14];
    }
    return s;
}

// Header values as mail brings them: plain, UTF-8 and KOI8-R in base64,
// Latin-1 in quoted-printable, folded pairs of words.
const std::vector<std::string>& headerValues()
{
    // The five shapes take turns by i % 5, so each makes up 20,000 of the 100,000 values; the
    // fixed seed gives the same values every run.
    static const std::vector<std::string> values = [] {
        std::mt19937 rng(2047);
        std::vector<std::string> v;
        v.reserve(kHeaderValues);
        for (int i = 0; i < kHeaderValues; ++i) {
            switch (i % 5) {
            case 0: v.push_back(" " + sentence(rng, kEnglishWords, 6)); break;
            case 1: v.push_back(" =?UTF-8?B?" + base64Of(sentence(rng, kRussianWords, 4)) + "?="); break;
            case 2:
                v.push_back(" =?koi8-r?B?" + base64Of(convert(sentence(rng, kRussianWords, 4), "KOI8-R")) + "?=");
                break;
            case 3: {
                std::string q;
                // In Q encoding, a Latin-1 byte of 0x80 or above becomes "=XX", e.g. 0xFC becomes
                // "=FC", a space becomes "_", and other bytes stay as they are.
                for (unsigned char c : convert(sentence(rng, kGermanWords, 4), "ISO-8859-1")) {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "=%02X", c);
                    q += c == ' ' ? std::string("_") : (c >= 0x80 ? std::string(hex) : std::string(1, char(c)));
                }
                v.push_back(" Re: =?iso-8859-1?Q?" + q + "?=");
                break;
            }
            default: {
                std::string q = sentence(rng, kEnglishWords, 2);
                for (char& c : q)
                    c = c == ' ' ? '_' : c;
                // A folded value: an English Q word, CRLF and a space, then a German base64 word.
                v.push_back(" =?UTF-8?Q?" + q + "?=\r\n =?UTF-8?B?" + base64Of(sentence(rng, kGermanWords, 3)) + "?=");
                break;
            }
            }
        }
        return v;
    }();
    return values;
}

void BM_Vexlan_RFC2047ToWideBuf(benchmark::State& state)
{
    auto decode = VexlanBenchBind<Rfc2047Fn>("RFC2047ToWideBuf");
    const std::vector<std::string>& values = headerValues();
    std::vector<char16_t> out(4096);
    for (auto _ : state)
        for (const std::string& v : values) {
            // The flag that the call fills is reset before every value.
            uint8_t first = 0;
            benchmark::DoNotOptimize(decode(v.data(), static_cast<int32_t>(v.size()), out.data(),
                                            static_cast<int32_t>(v.size() * 2), &first));
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kHeaderValues);
}

// Texts of 2 KB: Russian in the four Cyrillic charsets, German in
// Windows-1252 and DOS-850, UTF-8 and English.
const std::vector<std::string>& detectionTexts()
{
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(3107);
        std::vector<std::string> t;
        t.reserve(kTexts);
        const char* russian[] = {"CP1251", "CP866", "KOI8-R", "ISO-8859-5"};
        for (int i = 0; i < kTexts; ++i) {
            std::string utf8;
            // Kinds 0–3 are Russian in the four Cyrillic charsets, 4 and 5 are German in CP1252
            // and CP850, 6 is German left in UTF-8, and 7 is English.
            const int kind = i % 8;
            const char* const* words = kind < 4 ? kRussianWords : (kind < 7 ? kGermanWords : kEnglishWords);
            // The UTF-8 text is built to twice 2,048 bytes because a Cyrillic letter takes two
            // bytes before conversion and one after, so at least 2,048 bytes remain to keep.
            while (utf8.size() < kTextBytes * 2)
                utf8 += sentence(rng, words, 8) + ".\r\n";
            std::string text = kind < 4 ? convert(utf8, russian[kind])
                : kind == 4 ? convert(utf8, "CP1252")
                : kind == 5 ? convert(utf8, "CP850")
                            : utf8;
            text.resize(kTextBytes);
            t.push_back(text);
        }
        return t;
    }();
    return texts;
}

void BM_Vexlan_DetermineCharset(benchmark::State& state)
{
    auto determine = VexlanBenchBind<DetermineFn>("DetermineCharset");
    const std::vector<std::string>& texts = detectionTexts();
    for (auto _ : state)
        for (const std::string& t : texts)
            benchmark::DoNotOptimize(determine(t.data(), static_cast<int32_t>(t.size()), true));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTexts);
}

BENCHMARK(BM_Vexlan_DecodeBase64Buf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Glib_g_base64_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_DecodeQuotedPrintableBuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_RFC2047ToWideBuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vexlan_DetermineCharset)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
