// Charset registry: names, descriptions, MIB numbers, code pages,
// counterparts, font charsets, family flags and the alias dictionary.
#include "textlib/charset_registry.h"

#include "textlib/dictionary.h"
#include "textlib/frame.h"

#include <langinfo.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>

namespace vexlan {

namespace {

// Longest charset name a lookup reads; no alias comes near it.
constexpr size_t kMaxCharsetNameLength = 64;

// Stored canonical names; null where a naming rule or the dictionary gives it.
constexpr const char* kStoredNames[kCharsetCount + 1] = {
    nullptr,
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5", "ISO-8859-6", "ISO-8859-7",
    "ISO-8859-8", "ISO-8859-9", "ISO-8859-10", "ISO-8859-13", "ISO-8859-14", "ISO-8859-15", "ISO-8859-16",
    "KOI8-R", "KOI8-U",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                   // 17-25
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 26-36
    nullptr, nullptr,                                                                                   // 37-38
    "MAC - Roman", "MAC - Latin II", "MAC - Cyrillic", "MAC - Greek", "MAC - Turkish",
    "IBM037", "IBM273", "IBM277", "IBM278", "IBM280", "IBM284", "IBM285", "IBM297", "IBM500", "IBM880",
    "IBM1026", "IBM1047",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, // 56-64
    "UTF-8", "UTF-16LE", nullptr, nullptr,
    "Windows-932", "Windows-936", "Windows-950", "Windows-949", "ISO-2022-JP", "ISO-2022-CN", "HZ-GB-2312",
    nullptr, "ISO-2022-KR", "EUC-JP",
};

constexpr const char* kWestern = "Western";
constexpr const char* kCentral = "Central European";
constexpr const char* kCyrillic = "Cyrillic";
constexpr const char* kGreek = "Greek";
constexpr const char* kTurkish = "Turkish";
constexpr const char* kBaltic = "Baltic Rim";
constexpr const char* kHebrew = "Hebrew";
constexpr const char* kArabic = "Arabic";
constexpr const char* kUkrainian = "Ukrainian";

// Description groups; the Unicode formats are composed in describe().
constexpr const char* kDescriptions[kCharsetCount + 1] = {
    nullptr,
    kWestern, kCentral, "Esperanto, Turkish, etc.", "Scandinavian/Baltic", kCyrillic, kArabic, kGreek, kHebrew,
    kTurkish, "Nordic", kBaltic, "Celtic", kWestern, "Romanian", "Russian", kUkrainian,
    kCentral, kCyrillic, kWestern, kGreek, kTurkish, kHebrew, kArabic, kBaltic, "Vietnamese",        // 17-25
    kWestern, kGreek, kBaltic, kWestern, kCentral, kTurkish, "Portuguese", kHebrew, "French Canadian", // 26-34
    kArabic, "Scandinavian", kCyrillic, kUkrainian,                                                  // 35-38
    kWestern, kCentral, kCyrillic, kGreek, kTurkish,                                                 // 39-43
    "U.S./Canada", "Germany", "Denmark/Norway", "Finland/Sweden", "Italy", "Latin America/Spain",
    "United Kingdom", "France", "International", kCyrillic, kTurkish, "Latin 1/Open Systems",         // 44-55
    "U.S./Canada", "Germany", "Denmark/Norway", "Finland/Sweden", "Italy", "Latin America/Spain",
    "United Kingdom", "France", "International",                                                     // 56-64
    nullptr, nullptr, nullptr, nullptr,                                                              // 65-68
    "Japanese Shift-JIS", "Chinese Simplified GBK", "Chinese Traditional Big5", "Korean", "Japanese JIS",
    "Chinese Simplified ISO", "Chinese Simplified HZ", "Chinese Traditional EUC", "Korean ISO", "Japanese EUC",
};

// IANA MIB enum values; unnumbered charsets have 65536 minus their code page.
constexpr int32_t kMibs[kCharsetCount + 1] = {
    0,
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 109, 110, 111, 112, 2084, 2088,
    2250, 2251, 2252, 2253, 2254, 2255, 2256, 2257, 2258,
    2011, 64799, 2087, 2009, 2010, 64683, 2048, 2013, 2050, 2051, 2052, 2086, 64411,
    55536, 55507, 55529, 55530, 55455,
    2028, 2030, 2033, 2034, 2035, 2037, 2038, 2040, 2044, 2057, 2063, 2102,
    2091, 2092, 2093, 2094, 2095, 2096, 2097, 2098, 2099,
    106, 1014, 1013, 1012,
    17, 113, 2026, 36, 39, 104, 2085, 63510, 37, 18,
};

// Code pages that no rule gives, for ids 26-55.
constexpr int32_t kListedCodePages[] = {
    437, 737, 775, 850, 852, 853, 860, 862, 863, 864, 865, 866, 1125, // 26-38
    10000, 10029, 10007, 10006, 10081,                                // 39-43
    37, 20273, 20277, 20278, 20280, 20284, 20285, 20297, 500, 20880, 1026, 1047, // 44-55
};

// Counterparts in the DOS, ISO and Windows families, 0 where there is none.
struct Counterparts {
    // Each field is a charset id in the same 1-based numbering as the other tables, so a value can
    // be fed straight back into any lookup here; 0 means no counterpart.
    uint8_t dos, iso, windows;
};
// Rows 65 and up are not written out, so they are value-initialized to {0, 0, 0}. The public
// CharsetToDOS/ISO/Windows getters also refuse ids above 64 before indexing, so those rows are
// never read through them.
constexpr Counterparts kCounterparts[kCharsetCount + 1] = {
    {0, 0, 0},
    {29, 1, 19}, {30, 2, 17}, {31, 3, 21}, {28, 4, 24}, {37, 5, 18}, {0, 6, 23}, {27, 7, 20}, {33, 8, 22},
    {31, 9, 21}, {28, 10, 24}, {28, 11, 24}, {29, 12, 19}, {29, 13, 19}, {30, 14, 17}, {37, 5, 18},
    {38, 5, 18},
    {30, 2, 17}, {37, 5, 18}, {29, 1, 19}, {27, 7, 20}, {31, 9, 21}, {33, 8, 22}, {0, 6, 23}, {28, 11, 24},
    {29, 1, 25},
    {26, 1, 19}, {27, 7, 20}, {28, 11, 24}, {29, 1, 19}, {30, 2, 17}, {31, 3, 21}, {32, 1, 19}, {33, 8, 22},
    {34, 1, 19}, {35, 0, 0}, {36, 10, 19}, {37, 5, 18}, {38, 5, 18},
    {29, 1, 19}, {30, 2, 17}, {37, 5, 18}, {27, 7, 20}, {31, 9, 21},
    {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19},
    {29, 1, 19}, {37, 5, 18}, {31, 9, 21}, {29, 1, 19},
    {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19}, {29, 1, 19},
    {29, 1, 19},
    // 65 and above have no counterparts.
};

// One alias table row: a spelling and the charset id it resolves to. The id fits in uint8_t
// because every charset id is at most kCharsetCount.
struct Alias {
    uint8_t id;
    const char* name;
};

// Feeds the alias dictionary in order, and also serves as the name source of last resort for
// GetCharsetName. Every code page that codePageOf returns appears here as a decimal string, for
// example "1252" for id 19 and "437" for id 26, which is what lets WindowsCodePageToCharset work
// by plain lookup. Ids 67, 68 and 76 have a single spelling each, and that spelling is their only
// name source.
constexpr Alias kAliases[] = {
    {1, "ISO_8859-1:1987"}, {1, "iso-ir-100"}, {1, "ISO_8859-1"}, {1, "ISO-8859-1"}, {1, "latin1"}, {1, "l1"},
    {1, "IBM819"}, {1, "CP819"}, {1, "csISOLatin1"}, {1, "28591"}, {1, "US-ASCII"},
    {2, "ISO_8859-2:1987"}, {2, "iso-ir-101"}, {2, "ISO_8859-2"}, {2, "ISO-8859-2"}, {2, "latin2"}, {2, "l2"},
    {2, "csISOLatin2"}, {2, "28592"},
    {3, "ISO_8859-3:1988"}, {3, "iso-ir-109"}, {3, "ISO_8859-3"}, {3, "ISO-8859-3"}, {3, "latin3"}, {3, "l3"},
    {3, "csISOLatin3"}, {3, "28593"},
    {4, "ISO_8859-4:1988"}, {4, "iso-ir-110"}, {4, "ISO_8859-4"}, {4, "ISO-8859-4"}, {4, "latin4"}, {4, "l4"},
    {4, "csISOLatin4"}, {4, "28594"},
    {5, "ISO_8859-5:1988"}, {5, "iso-ir-144"}, {5, "ISO_8859-5"}, {5, "ISO-8859-5"}, {5, "cyrillic"},
    {5, "csISOLatinCyrillic"}, {5, "28595"},
    {6, "ISO_8859-6:1987"}, {6, "iso-ir-127"}, {6, "ISO_8859-6"}, {6, "ISO-8859-6"}, {6, "ECMA-114"},
    {6, "ASMO-708"}, {6, "arabic"}, {6, "csISOLatinArabic"}, {6, "28596"},
    {7, "ISO_8859-7:1987"}, {7, "iso-ir-126"}, {7, "ISO_8859-7"}, {7, "ISO-8859-7"}, {7, "ELOT_928"},
    {7, "ECMA-118"}, {7, "greek"}, {7, "greek8"}, {7, "csISOLatinGreek"}, {7, "28597"},
    {8, "ISO_8859-8:1988"}, {8, "iso-ir-138"}, {8, "ISO_8859-8"}, {8, "ISO-8859-8"}, {8, "hebrew"},
    {8, "csISOLatinHebrew"}, {8, "28598"},
    {9, "ISO_8859-9:1989"}, {9, "iso-ir-148"}, {9, "ISO_8859-9"}, {9, "ISO-8859-9"}, {9, "latin5"}, {9, "l5"},
    {9, "csISOLatin5"}, {9, "28599"},
    {10, "ISO_8859-10:1992"}, {10, "iso-ir-157"}, {10, "ISO-8859-10"}, {10, "latin6"}, {10, "l6"},
    {10, "csISOLatin6"}, {10, "ISO_8859-10"},
    {11, "ISO-8859-13"},
    {12, "ISO_8859-14:1998"}, {12, "iso-ir-199"}, {12, "ISO_8859-14"}, {12, "ISO-8859-14"}, {12, "latin8"},
    {12, "l8"}, {12, "iso-celtic"},
    {13, "ISO-8859-15"}, {13, "ISO_8859-15"}, {13, "Latin-9"}, {13, "latin9"}, {13, "l9"}, {13, "28605"},
    {14, "ISO_8859-16:2001"}, {14, "iso-ir-226"}, {14, "ISO-8859-16"}, {14, "ISO_8859-16"}, {14, "latin10"},
    {14, "l10"},
    {15, "KOI8-R"}, {15, "csKOI8R"}, {15, "20866"},
    {16, "KOI8-U"}, {16, "21866"},
    {17, "windows-1250"}, {17, "1250"}, {18, "windows-1251"}, {18, "1251"}, {19, "windows-1252"}, {19, "1252"},
    {20, "windows-1253"}, {20, "1253"}, {21, "windows-1254"}, {21, "1254"}, {22, "windows-1255"}, {22, "1255"},
    {23, "windows-1256"}, {23, "1256"}, {24, "windows-1257"}, {24, "1257"}, {25, "windows-1258"}, {25, "1258"},
    {26, "DOS-437"}, {26, "IBM437"}, {26, "437"}, {26, "cp437"}, {26, "csPC8CodePage437"},
    {27, "DOS-737"}, {27, "737"},
    {28, "DOS-775"}, {28, "IBM775"}, {28, "775"}, {28, "cp775"}, {28, "csPC775Baltic"},
    {29, "DOS-850"}, {29, "IBM850"}, {29, "850"}, {29, "cp850"}, {29, "csPC850Multilingual"},
    {30, "DOS-852"}, {30, "IBM852"}, {30, "852"}, {30, "cp852"}, {30, "csPCp852"},
    {31, "DOS-853"}, {31, "853"},
    {32, "DOS-860"}, {32, "IBM860"}, {32, "860"}, {32, "cp860"}, {32, "csIBM860"},
    {33, "DOS-862"}, {33, "IBM862"}, {33, "862"}, {33, "cp862"}, {33, "csPC862LatinHebrew"},
    {34, "DOS-863"}, {34, "IBM863"}, {34, "863"}, {34, "cp863"}, {34, "csIBM863"},
    {35, "DOS-864"}, {35, "IBM864"}, {35, "864"}, {35, "cp864"}, {35, "csIBM864"},
    {36, "DOS-865"}, {36, "IBM865"}, {36, "865"}, {36, "cp865"}, {36, "csIBM865"},
    {37, "DOS-866"}, {37, "IBM866"}, {37, "866"}, {37, "cp866"}, {37, "csIBM866"},
    {38, "DOS-1125"}, {38, "1125"},
    {39, "MAC - Roman"}, {39, "10000"}, {40, "MAC - Latin II"}, {40, "10029"}, {41, "MAC - Cyrillic"},
    {41, "10007"}, {42, "MAC - Greek"}, {42, "10006"}, {43, "MAC - Turkish"}, {43, "10081"},
    {44, "IBM037"}, {44, "37"}, {44, "cp037"}, {44, "ebcdic-cp-us"}, {44, "ebcdic-cp-ca"}, {44, "ebcdic-cp-wt"},
    {44, "ebcdic-cp-nl"}, {44, "csIBM037"},
    {45, "IBM273"}, {45, "273"}, {45, "20273"}, {45, "CP273"}, {45, "csIBM273"},
    {46, "IBM277"}, {46, "277"}, {46, "20277"}, {46, "EBCDIC-CP-DK"}, {46, "EBCDIC-CP-NO"}, {46, "csIBM277"},
    {47, "IBM278"}, {47, "278"}, {47, "20278"}, {47, "CP278"}, {47, "ebcdic-cp-fi"}, {47, "ebcdic-cp-se"},
    {47, "csIBM278"},
    {48, "IBM280"}, {48, "280"}, {48, "20280"}, {48, "CP280"}, {48, "ebcdic-cp-it"}, {48, "csIBM280"},
    {49, "IBM284"}, {49, "284"}, {49, "20284"}, {49, "CP284"}, {49, "ebcdic-cp-es"}, {49, "csIBM284"},
    {50, "IBM285"}, {50, "285"}, {50, "20285"}, {50, "CP285"}, {50, "ebcdic-cp-gb"}, {50, "csIBM285"},
    {51, "IBM297"}, {51, "297"}, {51, "20297"}, {51, "cp297"}, {51, "ebcdic-cp-fr"}, {51, "csIBM297"},
    {52, "IBM500"}, {52, "500"}, {52, "CP500"}, {52, "ebcdic-cp-be"}, {52, "ebcdic-cp-ch"}, {52, "csIBM500"},
    {53, "IBM880"}, {53, "880"}, {53, "cp880"}, {53, "EBCDIC-Cyrillic"}, {53, "csIBM880"},
    {54, "IBM1026"}, {54, "1026"}, {54, "CP1026"}, {54, "csIBM1026"},
    {55, "IBM1047"}, {55, "1047"}, {55, "IBM-1047"},
    {56, "IBM01140"}, {56, "1140"}, {56, "CCSID01140"}, {56, "CP01140"}, {56, "ebcdic-us-37+euro"},
    {57, "IBM01141"}, {57, "1141"}, {57, "CCSID01141"}, {57, "CP01141"}, {57, "ebcdic-de-273+euro"},
    {58, "IBM01142"}, {58, "1142"}, {58, "CCSID01142"}, {58, "CP01142"}, {58, "ebcdic-dk-277+euro"},
    {58, "ebcdic-no-277+euro"},
    {59, "IBM01143"}, {59, "1143"}, {59, "CCSID01143"}, {59, "CP01143"}, {59, "ebcdic-fi-278+euro"},
    {59, "ebcdic-se-278+euro"},
    {60, "IBM01144"}, {60, "1144"}, {60, "CCSID01144"}, {60, "CP01144"}, {60, "ebcdic-it-280+euro"},
    {61, "IBM01145"}, {61, "1145"}, {61, "CCSID01145"}, {61, "CP01145"}, {61, "ebcdic-es-284+euro"},
    {62, "IBM01146"}, {62, "1146"}, {62, "CCSID01146"}, {62, "CP01146"}, {62, "ebcdic-gb-285+euro"},
    {63, "IBM01147"}, {63, "1147"}, {63, "CCSID01147"}, {63, "CP01147"}, {63, "ebcdic-fr-297+euro"},
    {64, "IBM01148"}, {64, "1148"}, {64, "CCSID01148"}, {64, "CP01148"}, {64, "ebcdic-international-500+euro"},
    {65, "UTF-8"}, {65, "unicode"},
    {66, "UTF-16"}, {66, "UTF-16LE"},
    {67, "UTF-16BE"},
    {68, "UTF-7"},
    {69, "Shift_JIS"}, {69, "csShiftJIS"}, {69, "MS_Kanji"}, {69, "windows-932"}, {69, "932"},
    {70, "GB_2312-80"}, {70, "iso-ir-58"}, {70, "chinese"}, {70, "csISO58GB231280"}, {70, "GB2312"},
    {70, "csGB2312"}, {70, "GBK"}, {70, "cp936"}, {70, "ms936"}, {70, "windows-936"}, {70, "936"},
    {70, "EUC-CN"},
    {71, "Big5"}, {71, "csBig5"}, {71, "windows-950"}, {71, "950"},
    {72, "KS_C_5601-1987"}, {72, "iso-ir-149"}, {72, "KS_C_5601-1989"}, {72, "KSC_5601"}, {72, "korean"},
    {72, "csKSC56011987"}, {72, "windows-949"}, {72, "949"}, {72, "EUC-KR"}, {72, "csEUCKR"},
    {73, "ISO-2022-JP"}, {73, "ISO-2022-JP-1"}, {73, "csISO2022JP"},
    {74, "ISO-2022-CN"}, {74, "csISO2022CN"},
    {75, "HZ-GB-2312"},
    {76, "EUC-TW"},
    {77, "ISO-2022-KR"}, {77, "csISO2022KR"},
    {78, "EUC-JP"}, {78, "csEUCPkdFmtJapanese"},
};
// Pins the row count, so adding or removing an alias forces this number to be updated in the same
// change.
static_assert(sizeof(kAliases) / sizeof(kAliases[0]) == 355);

// The alias dictionary, built on the first lookup and freed at unload.
struct AliasCache {
    // Makes the dictionary build run once even when the first lookups race from several threads.
    std::once_flag once;
    // Published with release after the build and read with acquire, so a reader that sees the
    // pointer also sees the fully filled dictionary.
    std::atomic<const TStrPtrDic*> dic{nullptr};
    // Runs during static destruction. It reports the table freed whether or not a lookup ever
    // built it, and deletes the pointer, which may still be null.
    ~AliasCache()
    {
        delete dic.load(std::memory_order_acquire);
        noteTableFreed(VexlanTableAliasDictionary);
    }
};
AliasCache g_aliases;

// InitCharsetNames: a later insertion of an existing key only replaces its value.
const TStrPtrDic& aliasDictionary()
{
    // The lambda builds into a unique_ptr and only releases it into the atomic after every alias
    // is inserted, so no thread can observe a half-built dictionary.
    std::call_once(g_aliases.once, [] {
        auto dic = std::make_unique<TStrPtrDic>();
        for (const Alias& a : kAliases)
            dic->SetValue(a.name, a.id);
        g_aliases.dic.store(dic.release(), std::memory_order_release);
        noteTableBuilt(VexlanTableAliasDictionary);
    });
    // Safe to dereference after call_once returns: either this thread ran the build or it waited
    // for the thread that did.
    return *g_aliases.dic.load(std::memory_order_acquire);
}

// The three arithmetic ranges run before the listed table and the switch, so a range hit never
// reaches them. For example, id 1 gives 28590 + 1 = 28591, id 17 gives 1233 + 17 = 1250, id 56
// gives 1084 + 56 = 1140, and id 26 gives kListedCodePages[0] = 437. Id 13 misses every range and
// lands on the switch. Any id the rules do not cover returns -1.
int32_t codePageOf(uint8_t id)
{
    if (id >= 1 && id <= 9)
        return 28590 + id;
    if (id >= 17 && id <= 25)
        return 1233 + id;
    if (id >= 56 && id <= 64)
        return 1084 + id;
    if (id >= 26 && id <= 55)
        return kListedCodePages[id - 26];
    switch (id) {
    case 13: return 28605;
    case 15: return 20866;
    case 16: return 21866;
    default: return -1;
    }
}

int32_t fontCharsetOf(uint8_t id)
{
    switch (id) {
    // The CJK ids are mapped directly because they have no Windows counterpart row to consult.
    case 69: case 73: case 78: return 128;
    case 70: case 74: case 75: return 134;
    case 71: case 76: return 136;
    case 72: case 77: return 129;
    default: break;
    }
    // Past this point only ids 1-64 are valid, so kCounterparts is never indexed beyond its
    // written rows. Ids 65-68 and anything above kCharsetCount return -1.
    if (id < 1 || id > 64)
        return -1;
    // Other charsets take their Windows counterpart's font charset. For example, id 29 has Windows
    // counterpart 19 and so yields 0, while id 35 has counterpart 0 and yields -1.
    switch (kCounterparts[id].windows) {
    case 17: return 238;
    case 18: return 204;
    case 19: return 0;
    case 20: return 161;
    case 21: return 162;
    case 22: return 177;
    case 23: return 178;
    case 24: return 186;
    case 25: return 163;
    default: return -1;
    }
}

// The four Unicode formats return literal strings. Every other valid id reads its kDescriptions
// entry, and an out-of-range id or 0 yields an empty string.
std::string describe(uint8_t id)
{
    switch (id) {
    case 65: return "8-bit Unicode Transfer Format";
    case 66: return "16-bit Unicode Transfer Format Little Endian";
    case 67: return "16-bit Unicode Transfer Format Big Endian";
    case 68: return "7-bit Unicode Transfer Format";
    default: break;
    }
    // Ids 65-68 are null in kDescriptions but are caught by the switch above, so a null pointer
    // never reaches the std::string constructor.
    return (id >= 1 && id <= kCharsetCount) ? kDescriptions[id] : std::string();
}

// Copies text and a zero (buf holds maxLen + 1 bytes); true when it all fit below maxLen.
bool copyName(const std::string& text, char* buf, int32_t maxLen)
{
    if (text.empty() || !buf || maxLen < 0)
        return false;
    // Example: with "UTF-8" and maxLen 5, all 5 bytes are copied and terminated at buf[5], yet the
    // call returns false because 5 is not below 5. With maxLen 0 only the terminator is written.
    const size_t n = std::min(text.size(), static_cast<size_t>(maxLen));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
    return text.size() < static_cast<size_t>(maxLen);
}

// Locale answers of the platform, or the values a test set.
std::atomic<int32_t> g_ansiOverride{0};
// A stored value of 0 or less means the platform (or the OEM default) answers; any positive value
// wins.
std::atomic<int32_t> g_oemOverride{0};

// The Windows locale's OEM code page has no Linux counterpart; the US one is the usual answer.
constexpr int32_t kDefaultOemCodePage = 437;
// Code page for a locale charset that names none of our charsets (the C locale's ASCII).
constexpr int32_t kFallbackAnsiCodePage = 1252;
// The LCType item numbers that localeInfo recognizes once the flag bits are masked off.
constexpr uint32_t kLocaleIDefaultCodePage = 0xB;
constexpr uint32_t kLocaleIDefaultAnsiCodePage = 0x1004;
// These flag bits are stripped before matching, so for example 0x80001004 is still treated as the
// ANSI code page request.
constexpr uint32_t kLocaleNoUserOverride = 0x80000000u;
constexpr uint32_t kLocaleUseCpAcp = 0x40000000u;
// The locale argument AnsiCharset and FontCharsetToCharset pass; localeInfo ignores it.
constexpr uint32_t kLocaleSystemDefault = 0x800;

// The ANSI code page of the locale's charset: UTF-8 is 65001, "CP1251" and
// the like name their page, other names go through the alias dictionary.
int32_t platformAnsiCodePage()
{
    // Reports the charset of the current process locale; a null result is treated as an empty
    // name.
    const char* codeset = nl_langinfo(CODESET);
    std::string name = codeset ? codeset : "";
    std::string squeezed;
    // Squeezing drops dashes and underscores and uppercases the rest, so "utf-8" and "UTF_8" both
    // become "UTF8", and "windows-1252" becomes "WINDOWS1252".
    for (char c : name)
        if (c != '-' && c != '_')
            squeezed += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (squeezed == "UTF8")
        return 65001;
    // Requires at least one character after the prefix, only digits, and at most five of them, so
    // stoi cannot overflow. For example, "CP1251" yields 1251 and "IBM850" yields 850.
    for (const char* prefix : {"CP", "WINDOWS", "IBM"}) {
        const size_t n = std::strlen(prefix);
        if (squeezed.size() > n && squeezed.compare(0, n, prefix) == 0
            && squeezed.find_first_not_of("0123456789", n) == std::string::npos && squeezed.size() - n <= 5)
            return std::stoi(squeezed.substr(n));
    }
    // Uses the unsqueezed name, because the alias dictionary holds the original spellings such as
    // "ISO-8859-15", which maps to id 13 and then to 28605.
    const uint8_t id = CharsetByName(name);
    const int32_t cp = codePageOf(id);
    if (cp > 0)
        return cp;
    // The four CJK ids have no code page in codePageOf, so they are mapped here. Any other
    // unresolved name, including one with no alias (id 0), gets 1252.
    switch (id) {
    case 69: return 932;
    case 70: return 936;
    case 71: return 950;
    case 72: return 949;
    default: return kFallbackAnsiCodePage;
    }
}

// GetLocaleInfoA for the two items the library asks for; empty when the
// platform has no answer. The process has one locale, whatever Locale says.
std::string localeInfo(uint32_t /*locale*/, uint32_t lcType)
{
    // Only the two recognized items produce text. Every other lcType gets an empty string, which
    // GetLocaleNumber turns into -1.
    switch (lcType & ~(kLocaleNoUserOverride | kLocaleUseCpAcp)) {
    case kLocaleIDefaultAnsiCodePage: {
        const int32_t set = g_ansiOverride.load(std::memory_order_relaxed);
        // The number is returned as decimal text so GetLocaleNumber can parse it back the way it
        // would parse any locale answer.
        return std::to_string(set > 0 ? set : platformAnsiCodePage());
    }
    case kLocaleIDefaultCodePage: {
        const int32_t set = g_oemOverride.load(std::memory_order_relaxed);
        return std::to_string(set > 0 ? set : kDefaultOemCodePage);
    }
    default:
        return {};
    }
}

} // namespace

// Empty names return 0 without touching the dictionary. Otherwise the stored value is the id from
// kAliases, and a miss yields 0.
uint8_t CharsetByName(const std::string& name)
{
    if (name.empty())
        return 0;
    // The first call here triggers the one-time dictionary build.
    const intptr_t* v = const_cast<TStrPtrDic&>(aliasDictionary()).FindValue(name);
    return v ? static_cast<uint8_t>(*v) : 0;
}

std::string GetCharsetName(uint8_t charset)
{
    // Id 0 and anything above kCharsetCount have no name and return an empty string.
    if (charset < 1 || charset > kCharsetCount)
        return {};
    // The naming rules reuse codePageOf, so id 17 becomes "Windows-1250" and id 26 becomes
    // "DOS-437".
    if (charset >= 17 && charset <= 25)
        return "Windows-" + std::to_string(codePageOf(charset));
    if (charset >= 26 && charset <= 38)
        return "DOS-" + std::to_string(codePageOf(charset));
    // Example: id 56 gives "IBM0" + "1140" = "IBM01140".
    if (charset >= 56 && charset <= 64)
        return "IBM0" + std::to_string(charset + 1084);
    if (kStoredNames[charset])
        return kStoredNames[charset];
    // Only ids with neither a naming rule nor a stored name reach this point, and the name comes
    // from a reverse search of the alias dictionary.
    std::string key;
    aliasDictionary().FindKeyOfValue(charset, &key);
    return key;
}

uint8_t AnsiCharset()
{
    // Asks the locale layer rather than the platform directly, so test overrides set through
    // VexlanTestSetLocaleCodePages are honoured.
    const int32_t cp = GetANSICodePage(kLocaleSystemDefault);
    // WindowsCodePageToCharset keeps 65001 unknown, but a UTF-8 system's
    // texts are UTF-8.
    return cp == 65001 ? 65 : WindowsCodePageToCharset(cp);
}

// The bits form independent groups. 0x1 covers ids 1-43 and 0x2 covers ids 44-64, and together
// they span the same range as 0x10. 0x20 marks the four Unicode formats, with 0x40 set only on the
// two UTF-16 ids. Bits 0x100-0x800 mark the ISO, Windows, DOS and Mac-named ranges. Example: id 18
// gets 0x1 | 0x10 | 0x200 | 0x20000 = 0x20211.
uint32_t CharsetFlags(uint8_t id)
{
    uint32_t flags = 0;
    if (id >= 1 && id <= 43) flags |= 0x1;
    if (id >= 44 && id <= 64) flags |= 0x2;
    if (id >= 1 && id <= 64) flags |= 0x10;
    if (id >= 65 && id <= 68) flags |= 0x20;
    if (id == 66 || id == 67) flags |= 0x40;
    if (id >= 1 && id <= 14) flags |= 0x100;
    if (id >= 17 && id <= 25) flags |= 0x200;
    if (id >= 26 && id <= 38) flags |= 0x400;
    if (id >= 39 && id <= 43) flags |= 0x800;
    switch (id) {
    // Set for seven ids, each of which kDescriptions lists as Cyrillic, Russian or Ukrainian.
    case 5: case 15: case 16: case 18: case 37: case 38: case 41: flags |= 0x20000; break;
    default: break;
    }
    return flags;
}

} // namespace vexlan

using namespace vexlan;

VEXLAN_API bool GetCharsetNameBuf(uint8_t charset, char* buf, int32_t maxLen)
{
    return guarded(false, [&] { return copyName(GetCharsetName(charset), buf, maxLen); });
}

VEXLAN_API bool GetCharsetDescriptionBuf(uint8_t charset, char* buf, int32_t maxLen)
{
    // The modulo folds ids 128-255 onto 0-127 before the description lookup.
    return guarded(false, [&] { return copyName(describe(charset % 128), buf, maxLen); });
}

VEXLAN_API int32_t GetCharsetCount()
{
    return kCharsetCount;
}

VEXLAN_API uint8_t GetCharset(int32_t index)
{
    // Ids are 1-based and contiguous, so index i maps to id i + 1 and an out-of-range index maps
    // to 0.
    return (index >= 0 && index < kCharsetCount) ? static_cast<uint8_t>(index + 1) : 0;
}

VEXLAN_API uint32_t GetCharsetFlags(uint8_t charset, uint32_t mask)
{
    return CharsetFlags(charset) & mask;
}

VEXLAN_API uint8_t MIBToCharset(int32_t mib)
{
    // Linear scan starting at id 0, whose MIB is 0, so a mib of 0 returns 0. Unnumbered charsets
    // are found through their derived value; for example, 64799 = 65536 - 737 maps to id 27.
    for (int id = 0; id <= kCharsetCount; ++id)
        if (kMibs[id] == mib)
            return static_cast<uint8_t>(id);
    return 0;
}

VEXLAN_API uint32_t GetMIBFlags(int32_t mib, uint32_t mask)
{
    // An unknown MIB becomes id 0, which has no flags, so the result is 0 whatever the mask.
    return GetCharsetFlags(MIBToCharset(mib), mask);
}

VEXLAN_API int32_t CharsetToMIB(uint8_t charset)
{
    // Id 0 and ids above kCharsetCount both give 0.
    return charset <= kCharsetCount ? kMibs[charset] : 0;
}

VEXLAN_API uint8_t CharsetToDOS(uint8_t charset)
{
    return (charset >= 1 && charset <= 64) ? kCounterparts[charset].dos : 0;
}

VEXLAN_API uint8_t CharsetToISO(uint8_t charset)
{
    return (charset >= 1 && charset <= 64) ? kCounterparts[charset].iso : 0;
}

VEXLAN_API uint8_t CharsetToWindows(uint8_t charset)
{
    return (charset >= 1 && charset <= 64) ? kCounterparts[charset].windows : 0;
}

VEXLAN_API int32_t GetLocaleNumber(uint32_t locale, uint32_t lcType)
{
    return guarded(-1, [&] {
        const std::string text = localeInfo(locale, lcType);
        // Nine digits at most keeps stoi within int32_t, since 999999999 is below 2^31. Empty
        // text, longer text or any non-digit gives -1.
        if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
            return -1;
        return std::stoi(text);
    });
}

VEXLAN_API int32_t GetANSICodePage(uint32_t locale)
{
    return GetLocaleNumber(locale, kLocaleIDefaultAnsiCodePage);
}

VEXLAN_API int32_t GetOEMCodePage(uint32_t locale)
{
    return GetLocaleNumber(locale, kLocaleIDefaultCodePage);
}

VEXLAN_API uint8_t GetCharsetByNameBuf(const char* name)
{
    if (!name)
        return 0;
    // strnlen stops after kMaxCharsetNameLength bytes, so an unterminated buffer is never read
    // past that. A longer name is truncated and then matches no alias.
    return guarded<uint8_t>(0, [&] { return CharsetByName(std::string(name, strnlen(name, kMaxCharsetNameLength))); });
}

VEXLAN_API int32_t CharsetToWindowsCodePage(uint8_t charset)
{
    return codePageOf(charset);
}

VEXLAN_API uint8_t WindowsCodePageToCharset(int32_t codePage)
{
    // The code page's decimal text is looked up as an alias. For example, 1252 gives 19 and 28591
    // gives 1, while a page with no such alias, 65001 included, gives 0.
    return guarded<uint8_t>(0, [&] { return CharsetByName(std::to_string(codePage)); });
}

VEXLAN_API uint8_t FontCharsetToCharset(int32_t fontCharset)
{
    switch (fontCharset) {
    case 1: {
        // Resolves through the current ANSI code page, falling back to id 19 when that page has no
        // alias.
        const uint8_t id = WindowsCodePageToCharset(GetANSICodePage(kLocaleSystemDefault));
        return id ? id : 19;
    }
    // These cases invert fontCharsetOf for the CJK and Windows ids. Any unlisted value falls to
    // 19.
    case 128: return 69;
    case 129: return 72;
    case 134: return 70;
    case 136: return 71;
    case 161: return 20;
    case 162: return 21;
    case 163: return 25;
    case 177: return 22;
    case 178: return 23;
    case 186: return 24;
    case 204: return 18;
    case 238: return 17;
    default: return 19;
    }
}

VEXLAN_API int32_t CharsetToFontCharset(uint8_t charset)
{
    return fontCharsetOf(charset);
}

VEXLAN_API int32_t LangIdToWindowsCodePage(int32_t langId)
{
    // Only the low byte of langId decides the page. For example, 0x0419 keeps 0x19 = 25 and
    // returns 1251, and any unlisted byte returns 1252.
    switch (langId & 0xFF) {
    case 1: return 1256;
    case 2: case 25: case 34: case 35: return 1251;
    case 5: case 14: case 21: case 24: case 26: case 27: case 36: return 1250;
    case 8: return 1253;
    case 13: return 1255;
    case 31: return 1254;
    case 38: case 39: return 1257;
    case 42: return 1258;
    default: return 1252;
    }
}

// Passing 0 (or any value of 0 or less) for either page restores the platform answer for it.
// Relaxed stores suffice because each value is read independently.
VEXLAN_API void VexlanTestSetLocaleCodePages(int32_t ansi, int32_t oem)
{
    g_ansiOverride.store(ansi, std::memory_order_relaxed);
    g_oemOverride.store(oem, std::memory_order_relaxed);
}
