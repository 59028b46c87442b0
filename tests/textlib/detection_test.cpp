// Charset detection: the designed edge cases and flags as tables, then text
// that nobody here wrote: Debian's Russian and German fortunes converted with
// glibc iconv, Python's ISO-2022 test texts, and UTF-8 and UTF-16 forms.
#include "vexlan_library.h"

#include "tests/support/fortune_records.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

#define BIND(name) auto name = VEXLAN_BIND(vexlan(), name)

const std::string kCjkTexts = "/usr/lib/python3.11/test/cjkencodings/";

constexpr uint32_t kProgramFlags = 0x6010F;  // what DetermineCharset(…, true) asks for

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

std::string repeat(const std::string& s, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += s;
    return out;
}

TEST(TextlibDetection, DesignedCases)
{
    BIND(DetermineCharsetEx);
    struct Case {
        const char* name;
        std::string text;
        uint32_t flags;
        uint8_t charset;
        uint32_t flagsOut;
    };
    const std::string cyrillic1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEA\xE0\xEA \xE4\xE5\xEB\xE0?";
    const std::string cyrillicKoi8 = "\xF0\xD2\xC9\xD7\xC5\xD4, \xCB\xC1\xCB \xC4\xC5\xCC\xC1?";
    const Case cases[] = {
        {"one byte", "\xE9", kProgramFlags, 19, kProgramFlags},
        {"ASCII", "hello world", kProgramFlags | 0x8000, 19, kProgramFlags},
        {"UTF-16LE line ends", bytes({'a', 0, '\r', 0, '\n', 0}), kProgramFlags, 66, kProgramFlags},
        {"UTF-16BE line ends", bytes({0, 'a', 0, '\r'}), kProgramFlags, 67, kProgramFlags | 0x80000000},
        {"the first line end decides", bytes({'a', 0, '\n', 0, 0, '\n'}), kProgramFlags, 66, kProgramFlags},
        {"zero bytes at odd offsets", bytes({'a', 0, 'b', 0, 'c'}), kProgramFlags, 66, kProgramFlags},
        {"zero bytes at even offsets", bytes({0, 'a', 0, 'b'}), kProgramFlags, 67, kProgramFlags},
        {"zero bytes at both go on", bytes({0, 'a', 'b', 0}), kProgramFlags, 19, kProgramFlags},
        {"a byte-order mark FE FF", bytes({0xFE, 0xFF, 0, 'a'}), kProgramFlags | 0x10000, 67,
         kProgramFlags | 0x10000 | 0x8000 | 0xC0000000},
        {"a byte-order mark FF FE", bytes({0xFF, 0xFE, 'a', 0}), kProgramFlags | 0x10000, 66,
         kProgramFlags | 0x10000 | 0x8000 | 0x40000000},
        {"a byte-order mark not asked for", bytes({0xFF, 0xFE, 'a', 'b'}), kProgramFlags, 19,
         kProgramFlags | 0x8000},
        {"UTF-8", "caf\xC3\xA9", kProgramFlags, 65, kProgramFlags | 0x8000},
        {"an invalid sequence inside", "caf\xE9 xyz", kProgramFlags, 19, kProgramFlags | 0x8000},
        {"an invalid sequence reaching the end", "caf\xE9", kProgramFlags, 65, kProgramFlags | 0x8000},
        {"the first two bytes of three at the end", "ab\xE2\x82", kProgramFlags, 65, kProgramFlags | 0x8000},
        {"a character beyond the BMP", "ok \xF0\x9F\x99\x82 ok", kProgramFlags, 65, kProgramFlags | 0x8000},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "abc\xC3", kProgramFlags | 0x10000, 65,
         kProgramFlags | 0x10000 | 0x8000 | 0x40000000},
        {"UTF bits cleared when UTF is asked for", "hello", 0x20000 | 0xC0000000, 19, 0x20000},
        {"UTF bits kept otherwise", "hello", 0x100 | 0xC0000000, 19, 0x100 | 0xC0000000},
        {"the high-byte bit is left alone unless asked", "caf\xE9 xyz", 0x2000, 19, 0x2000},
        {"Windows-1251", cyrillic1251, kProgramFlags, 18, kProgramFlags | 0x8000},
        {"KOI8-R", cyrillicKoi8, kProgramFlags, 15, kProgramFlags | 0x8000},
        {"Russian not asked for", cyrillic1251, 0x60100, 19, 0x60100 | 0x8000},
        {"only short Russian words", "\xEA\xE0\xEA \xF3 \xE4\xE0", kProgramFlags, 19, kProgramFlags | 0x8000},
        {"sharp s after a vowel", "gro\xE1 ist", kProgramFlags, 29, kProgramFlags | 0x8000},
        {"E1 after a consonant at a word's end", "est\xE1 bien", kProgramFlags, 19, kProgramFlags | 0x8000},
        {"box drawing breaks a tie", "\xC9\xCD\xCD\xBB", 0x60100, 29, 0x60100 | 0x8000},
        {"Western not asked for", "gro\xE1 ist", 0x60000, 19, 0x60000 | 0x8000},
        {"ISO-2022-JP", "\x1B$B\x30\x21\x1B(B", 0x2000, 73, 0x2000},
        {"ISO-2022-KR", "\x1B$)C\x0E\x21\x21\x0F", 0x2000, 77, 0x2000},
        {"ISO-2022-CN", "\x1B$)A\x0E\x21\x21\x0F", 0x2000, 74, 0x2000},
        {"ISO-2022 not asked for", "\x1B$B\x30\x21\x1B(B", kProgramFlags, 19, kProgramFlags},
        {"JIS X 0212 designation", "\x1B$(D\x30\x21", 0x2000, 73, 0x2000},
        {"a designation without a pair", "\x1B$B\x1B(B", 0x2000, 19, 0x2000},
        {"a line end inside two-byte mode", "\x1B$B\x30\x21\n\x1B(B", 0x2000, 19, 0x2000},
        {"an unknown escape", "\x1B" "A\x30\x21", 0x2000, 19, 0x2000},
        {"a bad byte in shift-out mode", "\x1B$)C\x0E\x21\n\x0F", 0x2000, 19, 0x2000},
        {"a failed escape branch keeps the shift-out answer", "\x1B$)C\x0E\x21\x21\x0F\x1B?", 0x2000, 77, 0x2000},
        {"a shift-in inside a pair is a bad byte", "\x1B$)C\x0E\x21\x0F\x21\x0F", 0x2000, 19, 0x2000},
        {"high bytes rule out ISO-2022", "\x1B$B\x30\x21\x1B(B\xE9", 0x2000, 19, 0x2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t flags = c.flags;
        EXPECT_EQ(DetermineCharsetEx(c.text.data(), static_cast<int>(c.text.size()), &flags), c.charset);
        EXPECT_EQ(flags, c.flagsOut) << std::hex << flags;
    }
}

TEST(TextlibDetection, ShortcutsAndArguments)
{
    BIND(DetermineCharset);
    BIND(DetermineCharsetEx);
    BIND(DetermineRussianCharset);
    BIND(DetermineRussianCharsetEx);
    BIND(DetermineWesternCharset);
    BIND(TextIsPossiblyRussian);
    const std::string russian = "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0";
    EXPECT_EQ(DetermineCharset(russian.data(), static_cast<int>(russian.size()), true), 18);
    EXPECT_EQ(DetermineCharset(russian.data(), static_cast<int>(russian.size()), false), 19);
    EXPECT_EQ(DetermineRussianCharset(russian.data(), static_cast<int>(russian.size())), 18);
    // One candidate is the answer; none gives Windows-1251; equal scores keep
    // the earlier candidate.
    EXPECT_EQ(DetermineRussianCharsetEx(russian.data(), 3, 0x4), 15);
    EXPECT_EQ(DetermineRussianCharsetEx(russian.data(), 3, 0), 18);
    EXPECT_EQ(DetermineRussianCharsetEx("", 0, 0xF), 18);
    EXPECT_EQ(DetermineRussianCharsetEx("", 0, 0xC), 15);
    EXPECT_EQ(DetermineWesternCharset("gro\xE1 ist", 8), 29);
    EXPECT_EQ(DetermineWesternCharset("", 0), 19);
    // Refused arguments.
    uint32_t flags = kProgramFlags;
    EXPECT_EQ(DetermineCharsetEx(nullptr, 5, &flags), 19);
    EXPECT_EQ(DetermineCharsetEx("abc", -1, &flags), 19);
    EXPECT_EQ(DetermineCharsetEx("abc", 3, nullptr), 19);
    EXPECT_EQ(flags, kProgramFlags);
    EXPECT_EQ(DetermineCharset(nullptr, 4, true), 19);
    EXPECT_FALSE(TextIsPossiblyRussian(nullptr, 4));
    EXPECT_EQ(DetermineRussianCharset(nullptr, 4), 18);
    EXPECT_EQ(DetermineWesternCharset(nullptr, 4), 19);
}

TEST(TextlibDetection, PossiblyRussianWords)
{
    BIND(TextIsPossiblyRussian);
    struct Case {
        const char* name;
        std::string text;
        bool russian;
    };
    const std::string privet = "\xCF\xF0\xE8\xE2\xE5\xF2";  // six letters
    const Case cases[] = {
        {"a word of six letters", privet, true},
        {"a word closed by a last full stop", privet + ".", true},
        {"a word closed by a last blank", privet + " ", true},
        {"twenty letters and a last full stop", repeat("\xE0\xE1", 10) + ".", true},
        {"two bytes after the word", privet + ".\n", true},
        {"three letters", "\xEA\xE0\xEA", false},
        {"four letters", "\xEA\xE0\xEA\xE0", true},
        {"twenty letters", repeat("\xE0\xE1", 10), true},
        {"twenty-one letters", repeat("\xE0\xE1", 10) + "\xE0", false},
        {"three equal bytes", "\xE0\xE0\xE0\xE1\xE2", false},
        {"a first ASCII letter", "S\xF0\xE8\xE2\xE5\xF2", true},
        {"an ASCII letter later", "\xCF\xF0\xE8x\xE5\xF2", false},
        {"only ASCII", "Hello world", false},
        {"a later word qualifies", "ab \xEA\xE0 " + privet + " x", true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextIsPossiblyRussian(c.text.data(), static_cast<int>(c.text.size())), c.russian);
    }
}

TEST(TextlibDetection, EnglishLetters)
{
    BIND(IsEnglishVowel);
    BIND(IsEnglishConsonant);
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const char ch = static_cast<char>(c);
        const bool vowel = std::string("AEIOUYaeiouy").find(ch) != std::string::npos && c != 0;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(IsEnglishVowel(ch), vowel);
        EXPECT_EQ(IsEnglishConsonant(ch), letter && !vowel);
    }
}

// Characters of a UTF-8 text that lie in a range of code points.
int charactersIn(const std::string& utf8, char32_t lo, char32_t hi, const std::u32string& also = U"")
{
    int n = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        char32_t c = b;
        int len = 1;
        if (b >= 0xF0) {
            len = 4;
            c = b & 0x07;
        } else if (b >= 0xE0) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xC0) {
            len = 2;
            c = b & 0x1F;
        }
        for (int k = 1; k < len && i + k < utf8.size(); ++k)
            c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        if ((c >= lo && c <= hi) || also.find(c) != std::u32string::npos)
            ++n;
        i += len;
    }
    return n;
}

struct Target {
    const char* iconvName;
    uint8_t charset;
};

// Runs DetermineCharset(…, true), as the program calls it, over the records
// converted to each target; returns the records that were checked.
int expectDetected(const std::vector<FortuneRecord>& records, const std::vector<Target>& targets)
{
    BIND(DetermineCharset);
    int checked = 0;
    for (const FortuneRecord& r : records) {
        for (const Target& t : targets) {
            std::string converted;
            if (!IconvFromUtf8(r.text, t.iconvName, &converted))
                continue;  // the record has a character the target lacks
            ++checked;
            EXPECT_EQ(DetermineCharset(converted.data(), static_cast<int>(converted.size()), true), t.charset)
                << r.where << " in " << t.iconvName;
        }
    }
    return checked;
}

TEST(TextlibDetection, RussianFortunesInFourCharsets)
{
    std::vector<FortuneRecord> records;
    for (const FortuneRecord& r : FortuneRecords("ru"))
        if (charactersIn(r.text, 0x410, 0x44F, U"\u0401\u0451") >= 150)
            records.push_back(r);
    ASSERT_GT(records.size(), 1000u) << "install fortunes-ru (tools/setup --tests)";
    const int checked = expectDetected(
        records, {{"WINDOWS-1251", 18}, {"CP866", 37}, {"KOI8-R", 15}, {"ISO-8859-5", 5}});
    EXPECT_GT(checked, 3 * static_cast<int>(records.size()));
}

// A run of 4 to 20 Cyrillic letters between ASCII non-letters (or the ends
// of the text) without three equal letters in a row: in every Russian
// charset a word that makes a text possibly Russian.
bool hasRussianWord(const std::string& utf8)
{
    std::u32string run;
    bool boundedBefore = true;
    auto qualifies = [&] {
        if (run.size() < 4 || run.size() > 20)
            return false;
        for (size_t i = 2; i < run.size(); ++i)
            if (run[i] == run[i - 1] && run[i] == run[i - 2])
                return false;
        return true;
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<uint8_t>(utf8[i]);
        char32_t c = b;
        int len = 1;
        if (b >= 0xC0 && i + 1 < utf8.size()) {
            len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
            c = b & (0x3F >> (len - 1));
            for (int k = 1; k < len && i + k < utf8.size(); ++k)
                c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3F);
        }
        i += len;
        if ((c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451) {
            run += c;
            continue;
        }
        const bool asciiBoundary = c < 0x80 && !std::isalpha(static_cast<int>(c));
        if (boundedBefore && asciiBoundary && qualifies())
            return true;
        run.clear();
        boundedBefore = asciiBoundary;
    }
    return boundedBefore && qualifies();
}

TEST(TextlibDetection, RussianFortunesWhateverTheirLastByte)
{
    // Most records end in a full stop, and many short ones have their only
    // long word last: a word closed by the text's last byte counts as any other.
    BIND(DetermineCharset);
    BIND(TextIsPossiblyRussian);
    int checked = 0;
    for (const FortuneRecord& r : FortuneRecords("ru")) {
        if (!hasRussianWord(r.text))
            continue;
        for (const char* charset : {"WINDOWS-1251", "CP866", "KOI8-R", "ISO-8859-5"}) {
            std::string converted;
            if (!IconvFromUtf8(r.text, charset, &converted))
                continue;
            ++checked;
            const int n = static_cast<int>(converted.size());
            EXPECT_TRUE(TextIsPossiblyRussian(converted.data(), n)) << r.where << " in " << charset;
            const uint8_t detected = DetermineCharset(converted.data(), n, true);
            EXPECT_TRUE(detected == 18 || detected == 37 || detected == 15 || detected == 5)
                << r.where << " in " << charset << " detected as " << int(detected);
        }
    }
    EXPECT_GT(checked, 40000) << "install fortunes-ru (tools/setup --tests)";
}

TEST(TextlibDetection, GermanFortunesInWindows1252AndDos850)
{
    // Words whose only special letter stands at their edge fit both letter
    // sets and vote for both, so a record needs a few words with a German
    // letter to decide.
    std::vector<FortuneRecord> records;
    for (const FortuneRecord& r : FortuneRecords("de")) {
        int words = 0;
        size_t i = 0;
        while (i < r.text.size()) {
            auto isWordByte = [&](size_t k) {
                const auto b = static_cast<uint8_t>(r.text[k]);
                return b >= 0x80 || std::isalpha(b);
            };
            if (!isWordByte(i)) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < r.text.size() && isWordByte(end))
                ++end;
            if (charactersIn(r.text.substr(i, end - i), 0, 0, U"\u00E4\u00F6\u00FC\u00C4\u00D6\u00DC\u00DF") > 0)
                ++words;
            i = end;
        }
        if (words >= 4)
            records.push_back(r);
    }
    ASSERT_GT(records.size(), 1000u) << "install fortunes-de (tools/setup --tests)";
    const int checked = expectDetected(records, {{"WINDOWS-1252", 19}, {"CP850", 29}});
    EXPECT_GT(checked, static_cast<int>(records.size()));
}

TEST(TextlibDetection, UnicodeFormsOfTheFortunes)
{
    // UTF-16 is seen by its line ends or zero bytes: records with an ASCII
    // character have them.
    std::vector<FortuneRecord> records;
    for (const char* language : {"ru", "de"})
        for (const FortuneRecord& r : FortuneRecords(language))
            if (charactersIn(r.text, 0x80, 0x10FFFF) > 0 && charactersIn(r.text, 0x01, 0x7F) > 0)
                records.push_back(r);
    ASSERT_GT(records.size(), 10000u) << "install fortunes-ru and fortunes-de (tools/setup --tests)";
    expectDetected(records, {{"UTF-8", 65}, {"UTF-16LE", 66}, {"UTF-16BE", 67}});
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream all;
    all << f.rdbuf();
    return all.str();
}

TEST(TextlibDetection, Iso2022TextsOfPythonsTests)
{
    BIND(DetermineCharsetEx);
    for (const auto& [name, charset] : {std::pair<const char*, uint8_t>{"iso2022_jp.txt", 73}, {"iso2022_kr.txt", 77}}) {
        SCOPED_TRACE(name);
        const std::string text = readFile(kCjkTexts + name);
        ASSERT_FALSE(text.empty()) << "install libpython3.11-testsuite (tools/setup --tests)";
        for (uint32_t asked : {0x2000u, 0x6210Fu}) {
            uint32_t flags = asked;
            EXPECT_EQ(DetermineCharsetEx(text.data(), static_cast<int>(text.size()), &flags), charset);
        }
        // The same text without the request is plain 7-bit text.
        uint32_t flags = kProgramFlags;
        EXPECT_EQ(DetermineCharsetEx(text.data(), static_cast<int>(text.size()), &flags), 19);
    }
}

} // namespace
