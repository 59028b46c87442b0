// C interface of libvexlan2.so, the text library. Callers load the library by
// absolute path and bind these names with dlsym; the typedefs below give the
// pointer types to bind them to.
//
// Conventions: a charset id is one byte, 1..78, 0 for unknown; booleans are one
// byte; UTF-16 text is char16_t units in machine (little-endian) order; every
// buffer belongs to the caller and is never written past its capacity.
#pragma once

#include <cstdint>

#if defined(VEXLAN2_BUILDING)
#define VEXLAN_API extern "C" __attribute__((visibility("default")))
#else
#define VEXLAN_API extern "C"
#endif

// One row of the ordinal table (ELF has no ordinals, so the library offers them as data).
struct VexlanExportEntry {
    int32_t ordinal;
    const char* name;
};

// Frame
VEXLAN_API int32_t GetVersion();
VEXLAN_API int32_t GetMaxBufLength(int32_t count, uint8_t charset);
VEXLAN_API const VexlanExportEntry* VexlanExportTable(int32_t* count);

// Registry
VEXLAN_API bool GetCharsetNameBuf(uint8_t charset, char* buf, int32_t maxLen);
VEXLAN_API bool GetCharsetDescriptionBuf(uint8_t charset, char* buf, int32_t maxLen);
VEXLAN_API int32_t GetCharsetCount();
VEXLAN_API uint8_t GetCharset(int32_t index);
VEXLAN_API uint32_t GetCharsetFlags(uint8_t charset, uint32_t mask);
VEXLAN_API uint32_t GetMIBFlags(int32_t mib, uint32_t mask);
VEXLAN_API uint8_t MIBToCharset(int32_t mib);
VEXLAN_API int32_t CharsetToMIB(uint8_t charset);
VEXLAN_API uint8_t CharsetToDOS(uint8_t charset);
VEXLAN_API uint8_t CharsetToISO(uint8_t charset);
VEXLAN_API uint8_t CharsetToWindows(uint8_t charset);
VEXLAN_API int32_t GetLocaleNumber(uint32_t locale, uint32_t lcType);
VEXLAN_API int32_t GetANSICodePage(uint32_t locale);
VEXLAN_API int32_t GetOEMCodePage(uint32_t locale);
VEXLAN_API uint8_t GetCharsetByNameBuf(const char* name);
VEXLAN_API int32_t CharsetToWindowsCodePage(uint8_t charset);
VEXLAN_API uint8_t WindowsCodePageToCharset(int32_t codePage);
VEXLAN_API uint8_t FontCharsetToCharset(int32_t fontCharset);
VEXLAN_API int32_t CharsetToFontCharset(uint8_t charset);
VEXLAN_API int32_t LangIdToWindowsCodePage(int32_t langId);

// Conversions (UTF-16 buffer sizes in bytes)
VEXLAN_API char16_t CharToWideChar(uint8_t ch, uint8_t charset);
VEXLAN_API bool UTF8ToWideChar(const uint8_t** p, const uint8_t* end, char16_t* w);
VEXLAN_API int32_t BufToWide(const void* src, int32_t srcLen, void* dst, int32_t dstSize, uint8_t charset);
VEXLAN_API uint8_t WideCharToChar(char16_t w, uint8_t charset);
VEXLAN_API int32_t WideToBuf(const void* src, int32_t srcBytes, void* dst, int32_t dstSize, uint8_t charset,
                             char defaultChar);
VEXLAN_API int32_t WideToUTF7(const void* src, int32_t srcBytes, void* dst, int32_t dstSize, bool strictDirect);
VEXLAN_API const uint8_t* GetASCIITransMap(uint8_t from, uint8_t to);
VEXLAN_API const uint8_t* GetEBCDICToASCIITransMap(uint8_t ebcdic, uint8_t to);
VEXLAN_API uint8_t ConvertChar(uint8_t ch, uint8_t from, uint8_t to);
VEXLAN_API bool ConvertBuf(void* buf, int32_t len, uint8_t from, uint8_t to, char replacement);
VEXLAN_API bool ConvertBufUsingMap(void* buf, int32_t len, const uint8_t* map, char replacement);
VEXLAN_API int32_t ConvertBufs(const void* src, int32_t srcLen, void* dst, int32_t dstSize, uint8_t from, uint8_t to,
                               char defaultChar);
VEXLAN_API const char16_t* GetUnicodeMap(uint8_t charset);
VEXLAN_API int32_t AdjustLineBreaksBufWide(const void* src, int32_t srcBytes, void* dst, int32_t dstSize);
VEXLAN_API uint8_t LowerChar(uint8_t ch, uint8_t charset);
VEXLAN_API uint8_t UpperChar(uint8_t ch, uint8_t charset);

// MIME codings (sizes in bytes; results are the bytes written). The quoted-
// printable set is 32 bytes, bit b of byte b / 8 standing for byte value b.
VEXLAN_API int32_t EncodeBase64Buf(const void* src, int32_t srcLen, void* dst, int32_t dstSize, bool pad);
VEXLAN_API int32_t DecodeBase64Buf(const void* src, int32_t srcLen, void* dst, int32_t dstSize);
VEXLAN_API int32_t EncodeCharsToQuotedPrintableBuf(const void* src, int32_t srcLen, bool noSoftBreaks,
                                                   const uint8_t* charSet, void* dst, int32_t dstSize);
VEXLAN_API int32_t EncodeQuotedPrintableBuf(const void* src, int32_t srcLen, bool noSoftBreaks, void* dst,
                                            int32_t dstSize);
VEXLAN_API int32_t DecodeQuotedPrintableBuf(const void* src, int32_t srcLen, void* dst, int32_t dstSize);
// Decodes the encoded words of a header text into UTF-16 (no terminating
// zero); firstCharset, when not null, receives the id of the first word
// decoded, 0 when none was.
VEXLAN_API int32_t RFC2047ToWideBuf(const void* src, int32_t srcLen, void* dst, int32_t dstSize,
                                    uint8_t* firstCharset);

// Charset detection: results are charset ids, Windows-1252 (19) when nothing
// else is found. The flags of DetermineCharsetEx are below.
VEXLAN_API uint8_t DetermineCharsetEx(const void* buf, int32_t len, uint32_t* flags);
VEXLAN_API uint8_t DetermineCharset(const void* buf, int32_t len, bool russian);
VEXLAN_API bool TextIsPossiblyRussian(const void* buf, int32_t len);
VEXLAN_API uint8_t DetermineRussianCharsetEx(const void* buf, int32_t len, uint32_t mask);
VEXLAN_API uint8_t DetermineRussianCharset(const void* buf, int32_t len);
VEXLAN_API uint8_t DetermineWesternCharset(const void* buf, int32_t len);
VEXLAN_API bool IsEnglishVowel(char ch);
VEXLAN_API bool IsEnglishConsonant(char ch);

enum : uint32_t {
    VexlanDetectWindows1251 = 0x1,     // in: Russian candidates, one bit each
    VexlanDetectDos866 = 0x2,
    VexlanDetectKoi8R = 0x4,
    VexlanDetectIso8859_5 = 0x8,
    VexlanDetectWestern = 0x100,       // in: Windows-1252 against DOS-850
    VexlanDetectIso2022 = 0x2000,      // in: ISO-2022 structure of 7-bit text
    VexlanDetectHasHighByte = 0x8000,  // out: a byte 0x80 or above occurs
    VexlanDetectByteOrderMarks = 0x10000, // in: honour byte-order marks
    VexlanDetectUtf8 = 0x20000,        // in
    VexlanDetectUtf16 = 0x40000,       // in
    VexlanDetectFoundByteOrderMark = 0x40000000, // out
    VexlanDetectBigEndian = 0x80000000,          // out: looks like UTF-16BE
};

// Unicode properties and case (code points are 32-bit)
VEXLAN_API uint32_t UnicodeToUpper(uint32_t cp);
VEXLAN_API uint32_t UnicodeToLower(uint32_t cp);
VEXLAN_API uint32_t UnicodeToTitle(uint32_t cp);
VEXLAN_API bool UnicodeIsAlpha(uint32_t cp);
VEXLAN_API bool UnicodeIsDigit(uint32_t cp);
VEXLAN_API bool UnicodeIsAlphaNum(uint32_t cp);
VEXLAN_API bool UnicodeIsControl(uint32_t cp);
VEXLAN_API bool UnicodeIsSpace(uint32_t cp);
VEXLAN_API bool UnicodeIsWhiteSpace(uint32_t cp);
VEXLAN_API bool UnicodeIsBlank(uint32_t cp);
VEXLAN_API bool UnicodeIsPunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsGraph(uint32_t cp);
VEXLAN_API bool UnicodeIsPrintable(uint32_t cp);
VEXLAN_API bool UnicodeIsUpper(uint32_t cp);
VEXLAN_API bool UnicodeIsLower(uint32_t cp);
VEXLAN_API bool UnicodeIsTitle(uint32_t cp);
VEXLAN_API bool UnicodeIsHexDigit(uint32_t cp);
VEXLAN_API bool UnicodeIsIsoControl(uint32_t cp);
VEXLAN_API bool UnicodeIsFormatControl(uint32_t cp);
VEXLAN_API bool UnicodeIsSymbol(uint32_t cp);
VEXLAN_API bool UnicodeIsNumber(uint32_t cp);
VEXLAN_API bool UnicodeIsNonSpacing(uint32_t cp);
VEXLAN_API bool UnicodeIsNonSpacingMark(uint32_t cp);
VEXLAN_API bool UnicodeIsSpacingMark(uint32_t cp);
VEXLAN_API bool UnicodeIsEnclosing(uint32_t cp);
VEXLAN_API bool UnicodeIsMark(uint32_t cp);
VEXLAN_API bool UnicodeIsOpenPunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsClosePunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsInitialPunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsFinalPunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsConnectionPunctuation(uint32_t cp);
VEXLAN_API bool UnicodeIsDash(uint32_t cp);
VEXLAN_API bool UnicodeIsMath(uint32_t cp);
VEXLAN_API bool UnicodeIsCurrency(uint32_t cp);
VEXLAN_API bool UnicodeIsModifierSymbol(uint32_t cp);
VEXLAN_API bool UnicodeIsModifier(uint32_t cp);
VEXLAN_API bool UnicodeIsLetterNumber(uint32_t cp);
VEXLAN_API bool UnicodeIsComposite(uint32_t cp);
VEXLAN_API bool UnicodeIsQuotationMark(uint32_t cp);
VEXLAN_API bool UnicodeIsSymmetric(uint32_t cp);
VEXLAN_API bool UnicodeIsMirroring(uint32_t cp);
VEXLAN_API bool UnicodeIsNonBreaking(uint32_t cp);
VEXLAN_API bool UnicodeIsRTL(uint32_t cp);
VEXLAN_API bool UnicodeIsLTR(uint32_t cp);
VEXLAN_API bool UnicodeIsStrong(uint32_t cp);
VEXLAN_API bool UnicodeIsWeak(uint32_t cp);
VEXLAN_API bool UnicodeIsNeutral(uint32_t cp);
VEXLAN_API bool UnicodeIsSeparator(uint32_t cp);
VEXLAN_API bool UnicodeIsPrivate(uint32_t cp);
VEXLAN_API bool UnicodeIsSurrogate(uint32_t cp);
VEXLAN_API bool UnicodeIsLineSeparator(uint32_t cp);
VEXLAN_API bool UnicodeIsParagraphSeparator(uint32_t cp);
VEXLAN_API bool UnicodeIsIdentifierStart(uint32_t cp);
VEXLAN_API bool UnicodeIsIdentifierPart(uint32_t cp);
VEXLAN_API bool UnicodeIsDefined(uint32_t cp);
VEXLAN_API bool UnicodeIsUndefined(uint32_t cp);
VEXLAN_API bool UnicodeIsHan(uint32_t cp);
VEXLAN_API bool UnicodeIsHangul(uint32_t cp);
VEXLAN_API char16_t* StrUpperW(char16_t* s);
VEXLAN_API char16_t* StrLowerW(char16_t* s);
VEXLAN_API char16_t* StrTitleW(char16_t* s);
VEXLAN_API char16_t UnicodeToUpperFast(char16_t unit);
VEXLAN_API char16_t UnicodeToLowerFast(char16_t unit);
VEXLAN_API void WideUpperBuf(char16_t* buf, int32_t count);
VEXLAN_API void WideLowerBuf(char16_t* buf, int32_t count);
VEXLAN_API int32_t CompareTextBufWide(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2);
VEXLAN_API int32_t CompareTextWide(const char16_t* s1, const char16_t* s2);
VEXLAN_API int32_t CompareStrBufWide(const char16_t* s1, const char16_t* s2, int32_t len1, int32_t len2);
VEXLAN_API int32_t CompareStrWide(const char16_t* s1, const char16_t* s2);
VEXLAN_API int32_t Emulate_lstrcmpiW(const char16_t* s1, const char16_t* s2);
VEXLAN_API int32_t Emulate_CompareStringW(uint32_t locale, uint32_t flags, const char16_t* s1, int32_t len1,
                                          const char16_t* s2, int32_t len2);

// Wide strings (zero-terminated UTF-16, counts in units)
VEXLAN_API int32_t StrLenW(const char16_t* s);
VEXLAN_API char16_t* StrEndW(const char16_t* s);
VEXLAN_API char16_t* StrMoveW(char16_t* dest, const char16_t* source, int32_t count);
VEXLAN_API char16_t* StrCopyW(char16_t* dest, const char16_t* source);
VEXLAN_API char16_t* StrECopyW(char16_t* dest, const char16_t* source);
VEXLAN_API char16_t* StrLCopyW(char16_t* dest, const char16_t* source, int32_t maxLen);
VEXLAN_API char16_t* StrPCopyW(char16_t* dest, const char* source);
VEXLAN_API char16_t* StrPLCopyW(char16_t* dest, const char* source, int32_t count);
VEXLAN_API char16_t* StrCatW(char16_t* dest, const char16_t* source);
VEXLAN_API char16_t* StrLCatW(char16_t* dest, const char16_t* source, int32_t maxLen);
VEXLAN_API int32_t StrCompW(const char16_t* s1, const char16_t* s2);
VEXLAN_API int32_t StrICompW(const char16_t* s1, const char16_t* s2);
VEXLAN_API int32_t StrLCompW(const char16_t* s1, const char16_t* s2, int32_t maxLen);
VEXLAN_API int32_t StrLICompW(const char16_t* s1, const char16_t* s2, int32_t maxLen);
VEXLAN_API int32_t StrNScanW(const char16_t* s, const char16_t* chars);
VEXLAN_API int32_t StrRNScanW(const char16_t* s, const char16_t* chars);
VEXLAN_API char16_t* StrScanW(const char16_t* s, char16_t ch);
VEXLAN_API char16_t* StrLScanW(const char16_t* s, char16_t ch, int32_t maxLen);
VEXLAN_API char16_t* StrRScanW(const char16_t* s, char16_t ch);
VEXLAN_API char16_t* StrPosW(const char16_t* s, const char16_t* sub);
VEXLAN_API char16_t* StrSwapByteOrder(char16_t* s);

// Buffers (counts in elements of the stated width; 0 or less finds and changes nothing)
VEXLAN_API bool MemEqual(const void* p1, const void* p2, int32_t count);
VEXLAN_API void MemExchange(void* p1, void* p2, int32_t count);
VEXLAN_API int32_t FindInBuf(const void* pattern, int32_t patLen, const void* buf, int32_t bufLen);
VEXLAN_API int32_t FindWordsInBuf(const uint16_t* pattern, int32_t patLen, const uint16_t* buf, int32_t bufLen);
VEXLAN_API void FillPattern(void* dest, int32_t count, const void* pattern, int32_t patLen);
VEXLAN_API void FillValue16(void* dest, uint16_t value, int32_t count);
VEXLAN_API void FillValue32(void* dest, uint32_t value, int32_t count);
VEXLAN_API void FillValue64(void* dest, const void* pValue, int32_t count);
VEXLAN_API void FillValue80(void* dest, const void* pValue, int32_t count);
VEXLAN_API int32_t CountEqualToPattern(const void* buf, int32_t count, const void* pattern, int32_t size);
VEXLAN_API int32_t CountEqualToValue8(const void* buf, uint8_t value, int32_t count);
VEXLAN_API int32_t CountEqualToValue16(const void* buf, uint16_t value, int32_t count);
VEXLAN_API int32_t CountEqualToValue32(const void* buf, uint32_t value, int32_t count);
VEXLAN_API int32_t CountEqualToValue64(const void* buf, const void* pValue, int32_t count);
VEXLAN_API int32_t CountEqualToValue80(const void* buf, const void* pValue, int32_t count);
VEXLAN_API int32_t IndexOfPattern(const void* buf, int32_t count, const void* pattern, int32_t size);
VEXLAN_API int32_t IndexOfValue8(const void* buf, uint8_t value, int32_t count);
VEXLAN_API int32_t IndexOfValue16(const void* buf, uint16_t value, int32_t count);
VEXLAN_API int32_t IndexOfValue32(const void* buf, uint32_t value, int32_t count);
VEXLAN_API int32_t IndexOfValue64(const void* buf, const void* pValue, int32_t count);
VEXLAN_API int32_t IndexOfValue80(const void* buf, const void* pValue, int32_t count);
VEXLAN_API int32_t LastIndexOfPattern(const void* buf, int32_t count, const void* pattern, int32_t size);
VEXLAN_API int32_t LastIndexOfValue8(const void* buf, uint8_t value, int32_t count);
VEXLAN_API int32_t LastIndexOfValue16(const void* buf, uint16_t value, int32_t count);
VEXLAN_API int32_t LastIndexOfValue32(const void* buf, uint32_t value, int32_t count);
VEXLAN_API int32_t LastIndexOfValue64(const void* buf, const void* pValue, int32_t count);
VEXLAN_API int32_t LastIndexOfValue80(const void* buf, const void* pValue, int32_t count);
VEXLAN_API const char* FirstHighChar(const char* buf, int32_t len);
VEXLAN_API int32_t ReplaceValue8(void* buf, uint8_t oldValue, uint8_t newValue, int32_t len);
VEXLAN_API int32_t ReplaceValue16(void* buf, uint16_t oldValue, uint16_t newValue, int32_t count);
VEXLAN_API void SwapWordsInBuf(void* buf, int32_t len);

// Test seams, not part of the ordinal table.
// The ANSI and OEM code pages that the locale lookups answer; 0 gives back the
// platform's answer (ANSI from the locale's charset, OEM 437).
VEXLAN_API void VexlanTestSetLocaleCodePages(int32_t ansi, int32_t oem);
// Bits of the lazily built tables that exist right now (VexlanTable* below).
VEXLAN_API uint32_t VexlanTestBuiltTables();

enum : uint32_t {
    VexlanTableAliasDictionary = 0x1,
    VexlanTableUnicode = 0x2,        // property and case tables
    VexlanTableTranslationMaps = 0x4, // at least one 8-bit translation map
    VexlanTableEbcdic = 0x8,         // a derived EBCDIC table or an EBCDIC map
    VexlanTableCjkMaps = 0x10,       // at least one CJK map
    VexlanTableCjkReverse = 0x20,    // at least one reverse table for encoding CJK
};
