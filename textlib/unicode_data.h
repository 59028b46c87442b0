// Unicode character properties and case mapping (Unicode 3.0 data, shipped
// inside the library as the "TYPE" and "CASE" resources).
#pragma once

#include <cstdint>
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace vexlan {

// A missing or damaged table resource of the library itself.
class EVUnicode : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Property indices of the "TYPE" resource.
enum UnicodeProperty : int {
    kPropNonSpacingMark = 0, kPropSpacingMark, kPropEnclosingMark, kPropDecimalDigit, kPropLetterNumber,
    kPropOtherNumber, kPropSpaceSeparator, kPropLineSeparator, kPropParagraphSeparator, kPropControl,
    kPropFormat, kPropSurrogate, kPropPrivateUse, kPropUnassigned, kPropUpper, kPropLower, kPropTitle,
    kPropModifierLetter, kPropOtherLetter, kPropConnector, kPropDash, kPropOpen, kPropClose,
    kPropOtherPunctuation, kPropMath, kPropCurrency, kPropModifierSymbol, kPropOtherSymbol,
    kPropLeftToRight, kPropRightToLeft, kPropEuropeanNumber, kPropEuropeanSeparator,
    kPropEuropeanTerminator, kPropArabicNumber, kPropCommonSeparator, kPropBlockSeparator,
    kPropSegmentSeparator, kPropWhiteSpace, kPropOtherNeutral, kPropComposite, kPropNonBreaking,
    kPropSymmetric, kPropHexDigit, kPropQuotationMark, kPropMirroring, kPropOtherSpace, kPropDefined,
    kPropInitialPunctuation, kPropFinalPunctuation,
};

constexpr uint64_t propertyBit(int index)
{
    return uint64_t(1) << index;
}

// True when cp lies in any property of the mask (UnicodeHasProperty). Throws
// EVUnicode when the resource is damaged.
bool UnicodeHasProperty(uint32_t cp, uint64_t mask);

uint32_t UnicodeUpper(uint32_t cp);
uint32_t UnicodeLower(uint32_t cp);
uint32_t UnicodeTitle(uint32_t cp);
// Through the two 65536-unit caches.
char16_t UpperFast(char16_t unit);
char16_t LowerFast(char16_t unit);

struct UnicodeTypeTable {
    int propertyCount = 0;
    std::vector<uint16_t> offsets; // propertyCount + 1 entries
    std::vector<uint32_t> ranges;  // pairs (first, last)
};

struct UnicodeCaseTable {
    uint32_t upperCount = 0, lowerCount = 0, titleCount = 0;
    std::vector<uint32_t> triples; // 3 values per triple, sections in order
};

// Parse the "TYPE" and "CASE" resources, checking their layout; a damaged
// resource throws EVUnicode. Exposed for the loader's tests.
void ParseTypeResource(const unsigned char* data, size_t size, UnicodeTypeTable& out);
void ParseCaseResource(const unsigned char* data, size_t size, UnicodeCaseTable& out);

} // namespace vexlan
