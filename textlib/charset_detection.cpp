// Charset detection of unlabelled text: UTF-16 and UTF-8 by structure,
// four Cyrillic charsets by letter-pair statistics, Windows-1252 against
// DOS-850 by word votes, and 7-bit ISO-2022 by its escape structure.
#include "textlib/conversions.h"
#include "textlib/frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace vexlan {

namespace {

constexpr uint8_t kIso8859_5 = 5;
constexpr uint8_t kKoi8R = 15;
constexpr uint8_t kWindows1251 = 18;
constexpr uint8_t kWindows1252 = 19;
constexpr uint8_t kDos850 = 29;
constexpr uint8_t kDos866 = 37;
constexpr uint8_t kUtf8 = 65;
constexpr uint8_t kUtf16LE = 66;
constexpr uint8_t kUtf16BE = 67;
constexpr uint8_t kIso2022Jp = 73;
constexpr uint8_t kIso2022Cn = 74;
constexpr uint8_t kIso2022Kr = 77;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kShiftOut = 0x0E;
constexpr uint8_t kShiftIn = 0x0F;

// Requests whose answer needs to know whether the text has a high byte.
constexpr uint32_t kHighByteRequests = 0x2010F;
constexpr uint32_t kRussianMask = 0xF;
constexpr uint32_t kUtfRequests = VexlanDetectUtf8 | VexlanDetectUtf16;
constexpr uint32_t kByteOrderMarkFound = VexlanDetectFoundByteOrderMark;
constexpr uint32_t kBigEndian = VexlanDetectBigEndian;

// Words of the Russian statistics and of the first Russian test.
constexpr int kRussianMinWord = 2;
constexpr int kPossiblyRussianMinWord = 4;
constexpr int kMaxWord = 20;

constexpr int kClasses = 35;
constexpr int kBoundary = 32;
constexpr int kYo = 33;
constexpr int kSign = 34;

constexpr uint8_t kReference[kClasses][kClasses] = {
#include "textlib/russian_pairs.inc"
};

// The Russian candidates with their mask bits, in the order they compete.
constexpr struct {
    uint8_t charset;
    uint32_t bit;
} kRussianCandidates[] = {
    {kWindows1251, VexlanDetectWindows1251},
    {kDos866, VexlanDetectDos866},
    {kKoi8R, VexlanDetectKoi8R},
    {kIso8859_5, VexlanDetectIso8859_5},
};

using ByteSet = std::array<bool, 256>;

constexpr ByteSet byteSet(std::initializer_list<std::pair<int, int>> ranges)
{
    ByteSet set{};
    for (const auto& [lo, hi] : ranges)
        for (int b = lo; b <= hi; ++b)
            set[b] = true;
    return set;
}

constexpr ByteSet kWindows1252Letters = byteSet({{0x41, 0x5A}, {0x61, 0x7A}, {0x8A, 0x8A}, {0x8E, 0x8E},
                                                 {0x9A, 0x9A}, {0x9E, 0x9F}, {0xC0, 0xD6}, {0xD8, 0xF6},
                                                 {0xF8, 0xFF}});
constexpr ByteSet kDos850Letters = byteSet({{0x41, 0x5A}, {0x61, 0x7A}, {0x80, 0x9B}, {0x9D, 0x9D}, {0x9F, 0xA7},
                                            {0xB5, 0xB7}, {0xC6, 0xC7}, {0xD0, 0xD8}, {0xDE, 0xDE},
                                            {0xE0, 0xED}});
constexpr ByteSet kDos850BoxDrawing = byteSet({{0xB0, 0xB4}, {0xB9, 0xBC}, {0xBF, 0xC5}, {0xC8, 0xCE}});
// Windows-1251 signs that are no letters: the pair class 34.
constexpr ByteSet kWindows1251Signs = byteSet({{0x80, 0x80}, {0x82, 0x82}, {0x84, 0x84}, {0x86, 0x90},
                                               {0x95, 0x95}, {0x98, 0xA4}, {0xA6, 0xA7}, {0xA9, 0xAA},
                                               {0xAC, 0xAE}, {0xB0, 0xB1}, {0xB5, 0xB7}, {0xB9, 0xB9},
                                               {0xBC, 0xBF}});

bool isAsciiLetter(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool hasTripleRepeat(const uint8_t* s, int64_t n)
{
    for (int64_t i = 2; i < n; ++i)
        if (s[i] == s[i - 1] && s[i] == s[i - 2])
            return true;
    return false;
}

// Calls onWord(begin, end) for each run of word bytes, the last one too,
// whether the buffer ends inside it or after punctuation. onWord returns
// true to stop the walk.
template <class IsWordByte, class OnWord>
void forEachWord(const uint8_t* s, int64_t n, IsWordByte isWordByte, OnWord onWord)
{
    int64_t start = -1;
    for (int64_t i = 0; i < n; ++i) {
        if (isWordByte(s[i])) {
            if (start < 0)
                start = i;
        } else if (start >= 0) {
            if (onWord(start, i))
                return;
            start = -1;
        }
    }
    if (start >= 0)
        onWord(start, n);
}

int64_t firstHighByte(const uint8_t* s, int64_t n)
{
    for (int64_t i = 0; i < n; ++i)
        if (s[i] >= 0x80)
            return i;
    return -1;
}

bool contains(const uint8_t* s, int64_t n, const char* what)
{
    return memmem(s, static_cast<size_t>(n), what, std::strlen(what)) != nullptr;
}

int windows1251Class(uint8_t b)
{
    if (b >= 0xE0)
        return b - 0xE0;
    if (b >= 0xC0)
        return b - 0xC0;
    if (b == 0xA8 || b == 0xB8)
        return kYo;
    if (kWindows1251Signs[b])
        return kSign;
    return kBoundary;
}

// The pair class of every byte of a candidate's text. High bytes go through
// the candidate's map to Windows-1251; one that maps to a byte below 0x80
// (a box-drawing stand-in, or none) is a sign.
std::array<uint8_t, 256> classTable(uint8_t candidate)
{
    std::array<uint8_t, 256> classes{};
    const uint8_t* map = candidate == kWindows1251 ? nullptr : GetASCIITransMap(candidate, kWindows1251);
    for (int b = 0; b < 256; ++b) {
        int cls = windows1251Class(static_cast<uint8_t>(b));
        if (map && b >= 0x80) {
            const uint8_t m = map[b - 0x80];
            cls = m < 0x80 ? kSign : windows1251Class(m);
        }
        classes[b] = static_cast<uint8_t>(cls);
    }
    return classes;
}

using PairCounts = std::array<std::array<uint32_t, kClasses>, kClasses>;

double score(const PairCounts& counts)
{
    uint32_t largest = 1;
    for (int r = 0; r < kClasses - 1; ++r)
        for (int c = 0; c < kClasses - 1; ++c)
            largest = std::max(largest, counts[r][c]);
    const double factor = 255.0 / largest;
    double sum = 0.0;
    for (int r = 0; r < kClasses; ++r)
        for (int c = 0; c < kClasses; ++c)
            sum += std::fabs(counts[r][c] * factor - kReference[r][c]);
    return sum;
}

uint8_t russianCharset(const uint8_t* s, int64_t n, uint32_t mask)
{
    struct Candidate {
        uint8_t charset;
        std::array<uint8_t, 256> classes;
        PairCounts counts;
    };
    Candidate candidates[4];
    int selected = 0;
    for (const auto& c : kRussianCandidates)
        if (mask & c.bit)
            candidates[selected++].charset = c.charset;
    if (selected == 0)
        return kWindows1251;
    if (selected == 1)
        return candidates[0].charset;
    for (int k = 0; k < selected; ++k) {
        candidates[k].classes = classTable(candidates[k].charset);
        for (auto& row : candidates[k].counts)
            row.fill(0);
    }
    forEachWord(
        s, n, [](uint8_t b) { return b >= 0x80; },
        [&](int64_t begin, int64_t end) {
            const int64_t len = end - begin;
            if (len < kRussianMinWord || len > kMaxWord || hasTripleRepeat(s + begin, len))
                return false;
            for (int k = 0; k < selected; ++k) {
                int previous = kBoundary;
                for (int64_t i = begin; i < end; ++i) {
                    const int cls = candidates[k].classes[s[i]];
                    ++candidates[k].counts[previous][cls];
                    previous = cls;
                }
                ++candidates[k].counts[previous][kBoundary];
            }
            return false;
        });
    uint8_t best = candidates[0].charset;
    double bestScore = 1.7e308;
    for (int k = 0; k < selected; ++k) {
        const double sc = score(candidates[k].counts);
        if (sc < bestScore) {
            bestScore = sc;
            best = candidates[k].charset;
        }
    }
    return best;
}

bool possiblyRussian(const uint8_t* s, int64_t n)
{
    bool found = false;
    forEachWord(
        s, n, [](uint8_t b) { return b >= 0x80 || isAsciiLetter(b); },
        [&](int64_t begin, int64_t end) {
            const int64_t len = end - begin;
            if (len < kPossiblyRussianMinWord || len > kMaxWord)
                return false;
            for (int64_t i = begin + 1; i < end; ++i)
                if (s[i] < 0x80)
                    return false;
            found = !hasTripleRepeat(s + begin, len);
            return found;
        });
    return found;
}

bool isEnglishConsonant(uint8_t c)
{
    c = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    return c >= 'A' && c <= 'Z' && !std::strchr("AEIOUY", c);
}

bool isEnglishVowel(uint8_t c)
{
    c = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    return c != 0 && std::strchr("AEIOUY", c);
}

bool wordFitsCharSet(const uint8_t* s, int64_t n, const ByteSet& set)
{
    int64_t first = 0;
    while (first < n && !set[s[first]])
        ++first;
    if (first == n)
        return false;
    int64_t last = n - 1;
    while (!set[s[last]])
        --last;
    for (int64_t i = first; i <= last; ++i)
        if (!set[s[i]])
            return false;
    return true;
}

uint8_t westernCharset(const uint8_t* s, int64_t n)
{
    auto isWordByte = [](uint8_t b) { return b >= 0x80 || isAsciiLetter(b); };
    int votes1252 = 0;
    int votes850 = 0;
    bool boxDrawing = false;
    int64_t i = 0;
    while (i < n) {
        while (i < n && s[i] < 0x80)
            ++i;
        if (i >= n)
            break;
        const int64_t high = i;
        int64_t begin = high;
        while (begin > 0 && isWordByte(s[begin - 1]))
            --begin;
        int64_t end = high + 1;
        while (end < n && isWordByte(s[end]))
            ++end;
        const uint8_t* word = s + begin;
        const int64_t len = end - begin;
        const bool hasAsciiLetter = std::any_of(word, word + len, isAsciiLetter);
        if (hasAsciiLetter && !hasTripleRepeat(word, len)) {
            if (wordFitsCharSet(word, len, kWindows1252Letters))
                ++votes1252;
            if (wordFitsCharSet(word, len, kDos850Letters))
                ++votes850;
            // 0xE1 is the sharp s of DOS-850, which follows a vowel.
            if (s[high] == 0xE1) {
                if (high > begin && !isEnglishConsonant(s[high - 1]))
                    ++votes850;
                else if (high + 1 < end && !isEnglishConsonant(s[high + 1]))
                    ++votes850;
            }
        } else if (!boxDrawing && len >= 2) {
            for (int64_t k = 0; k + 1 < len; ++k)
                if (kDos850BoxDrawing[word[k]] && kDos850BoxDrawing[word[k + 1]]) {
                    boxDrawing = true;
                    break;
                }
        }
        i = end;
    }
    return votes850 > votes1252 || (votes850 == votes1252 && boxDrawing) ? kDos850 : kWindows1252;
}

// Every sequence from the first high byte on is valid UTF-8; an invalid one
// that reaches the end of the text (a character cut short) is accepted.
bool validUtf8(const uint8_t* s, int64_t n, int64_t from)
{
    const uint8_t* p = s + from;
    const uint8_t* end = s + n;
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        if (FourByteUTF8Sequence(p, end)) {
            p += 4;
            continue;
        }
        char16_t w;
        if (!DecodeUTF8Char(p, end, w) && p != end)
            return false;
    }
    return true;
}

// UTF-16 by byte-order mark, line ends and zero bytes; 0 when none is found.
uint8_t utf16Charset(const uint8_t* s, int64_t n, uint32_t& flags)
{
    if (flags & VexlanDetectByteOrderMarks) {
        if (s[0] == 0xFE && s[1] == 0xFF) {
            flags |= kByteOrderMarkFound | kBigEndian;
            return kUtf16BE;
        }
        if (s[0] == 0xFF && s[1] == 0xFE) {
            flags |= kByteOrderMarkFound;
            return kUtf16LE;
        }
    }
    const int64_t units = n / 2;
    for (int64_t i = 0; i < units; ++i) {
        const uint8_t lo = s[2 * i];
        const uint8_t hi = s[2 * i + 1];
        if (lo == 0 && (hi == 0x0D || hi == 0x0A)) {
            flags |= kBigEndian;
            return kUtf16BE;
        }
        if (hi == 0 && (lo == 0x0D || lo == 0x0A))
            return kUtf16LE;
    }
    bool evenZero = false;
    bool oddZero = false;
    for (int64_t i = 0; i < units * 2 && !(evenZero && oddZero); ++i)
        if (s[i] == 0)
            (i % 2 == 0 ? evenZero : oddZero) = true;
    if (evenZero != oddZero)
        return evenZero ? kUtf16BE : kUtf16LE;
    return 0;
}

// 7-bit text: ISO-2022-CN or -KR by shift-out and their designations, then
// ISO-2022-JP by its escape sequences; 0 when neither holds.
uint8_t iso2022Charset(const uint8_t* s, int64_t n)
{
    uint8_t answer = 0;
    const auto* so = static_cast<const uint8_t*>(std::memchr(s, kShiftOut, static_cast<size_t>(n)));
    if (so) {
        bool shifted = true;
        bool half = false;  // inside a pair
        bool failed = false;
        for (const uint8_t* p = so + 1; p < s + n && !failed; ++p) {
            if (!shifted) {
                if (*p == kShiftOut) {
                    shifted = true;
                    half = false;
                }
            } else if (!half && *p == kShiftIn) {
                shifted = false;
            } else if (*p < 0x21 || *p > 0x7E) {
                failed = true;
            } else {
                half = !half;
            }
        }
        if (!failed) {
            if (contains(s, n, "\x1B$)A"))
                answer = kIso2022Cn;
            else if (contains(s, n, "\x1B$)C"))
                answer = kIso2022Kr;
        }
    }
    const auto* esc = static_cast<const uint8_t*>(std::memchr(s, kEsc, static_cast<size_t>(n)));
    if (esc) {
        enum { AfterEsc, AfterDollar, NeedD, AfterParen, TwoByte, OneByte } state = AfterEsc;
        bool half = false;
        bool pairSeen = false;
        bool failed = false;
        for (const uint8_t* p = esc + 1; p < s + n && !failed; ++p) {
            const uint8_t c = *p;
            switch (state) {
            case AfterEsc:
                if (c == '$')
                    state = AfterDollar;
                else if (c == '(')
                    state = AfterParen;
                else
                    failed = true;
                break;
            case AfterDollar:
                if (c == '(')
                    state = NeedD;
                else if (c == '@' || c == 'B')
                    state = TwoByte;
                else
                    failed = true;
                half = false;
                break;
            case NeedD:
                failed = c != 'D';
                state = TwoByte;
                half = false;
                break;
            case AfterParen:
                failed = c != 'B' && c != 'J';
                state = OneByte;
                break;
            case TwoByte:
                if (!half && c == kEsc) {
                    state = AfterEsc;
                } else if (c < 0x21 || c > 0x7E) {
                    failed = true;
                } else {
                    half = !half;
                    pairSeen = pairSeen || !half;
                }
                break;
            case OneByte:
                if (c == kEsc)
                    state = AfterEsc;
                break;
            }
        }
        if (!failed && pairSeen)
            answer = kIso2022Jp;
    }
    return answer;
}

uint8_t determineCharset(const uint8_t* s, int64_t n, uint32_t& flags)
{
    if (n <= 1)
        return kWindows1252;
    const int64_t high = firstHighByte(s, n);
    if (flags & kHighByteRequests) {
        if (high >= 0)
            flags |= VexlanDetectHasHighByte;
        else
            flags &= ~uint32_t(VexlanDetectHasHighByte);
    }
    if (flags & kUtfRequests) {
        flags &= ~(kByteOrderMarkFound | kBigEndian);
        if (flags & VexlanDetectUtf16)
            if (const uint8_t utf16 = utf16Charset(s, n, flags))
                return utf16;
        if ((flags & VexlanDetectUtf8) && high >= 0 && n > 2) {
            if ((flags & VexlanDetectByteOrderMarks) && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) {
                flags |= kByteOrderMarkFound;
                return kUtf8;
            }
            if (validUtf8(s, n, high))
                return kUtf8;
        }
    }
    if (high >= 0) {
        if ((flags & kRussianMask) && possiblyRussian(s, n))
            return russianCharset(s, n, flags);
        if (flags & VexlanDetectWestern) {
            int64_t start = high;
            while (start > 0 && s[start - 1] > 0x20)
                --start;
            return westernCharset(s + start, n - start);
        }
        return kWindows1252;
    }
    if (flags & VexlanDetectIso2022)
        if (const uint8_t iso = iso2022Charset(s, n))
            return iso;
    return kWindows1252;
}

constexpr uint32_t kDetermineCharsetFlags = VexlanDetectUtf16 | VexlanDetectUtf8 | VexlanDetectWestern;

bool badBuffer(const void* buf, int32_t len)
{
    return len < 0 || (!buf && len > 0);
}

} // namespace

} // namespace vexlan

using namespace vexlan;

VEXLAN_API uint8_t DetermineCharsetEx(const void* buf, int32_t len, uint32_t* flags)
{
    if (badBuffer(buf, len) || !flags)
        return kWindows1252;
    return guarded<uint8_t>(kWindows1252,
                            [&] { return determineCharset(static_cast<const uint8_t*>(buf), len, *flags); });
}

VEXLAN_API uint8_t DetermineCharset(const void* buf, int32_t len, bool russian)
{
    uint32_t flags = kDetermineCharsetFlags | (russian ? kRussianMask : 0);
    return DetermineCharsetEx(buf, len, &flags);
}

VEXLAN_API bool TextIsPossiblyRussian(const void* buf, int32_t len)
{
    return !badBuffer(buf, len) && possiblyRussian(static_cast<const uint8_t*>(buf), len);
}

VEXLAN_API uint8_t DetermineRussianCharsetEx(const void* buf, int32_t len, uint32_t mask)
{
    if (badBuffer(buf, len))
        return kWindows1251;
    return guarded<uint8_t>(kWindows1251,
                            [&] { return russianCharset(static_cast<const uint8_t*>(buf), len, mask); });
}

VEXLAN_API uint8_t DetermineRussianCharset(const void* buf, int32_t len)
{
    return DetermineRussianCharsetEx(buf, len, kRussianMask);
}

VEXLAN_API uint8_t DetermineWesternCharset(const void* buf, int32_t len)
{
    if (badBuffer(buf, len))
        return kWindows1252;
    return westernCharset(static_cast<const uint8_t*>(buf), len);
}

VEXLAN_API bool IsEnglishVowel(char ch)
{
    return isEnglishVowel(static_cast<uint8_t>(ch));
}

VEXLAN_API bool IsEnglishConsonant(char ch)
{
    return isEnglishConsonant(static_cast<uint8_t>(ch));
}
