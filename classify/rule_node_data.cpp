/*
 * Maps check types to their texts and copies text into a record's fixed 128-byte fields so that
 * the field always stays zero-terminated.
 */
#include "classify/rule_node_data.h"

#include <algorithm>
#include <cstring>

const char* RuleCheckTypeText(std::int32_t checkType)
{
    static const char* const kTexts[kRuleCheckTypeCount] = {
        "contains", "does not contain", "is empty",    "is not empty", "exists",
        "does not exist", "validates", "invalidates", "larger than",  "less than",
    };
    // Group (-1) and any other out-of-range value yield null, which callers use to skip the rule.
    return checkType >= 0 && checkType < kRuleCheckTypeCount ? kTexts[checkType] : nullptr;
}

void SetRuleText(char (&field)[kRuleTextSize], const QByteArray& text)
{
    // Up to the first zero byte, as the field is a zero-terminated text.
    const qsizetype n = std::min<qsizetype>(qstrnlen(text.constData(), text.size()), kRuleTextSize - 1);
    std::memcpy(field, text.constData(), static_cast<size_t>(n));
    // The rest of the field is zero-filled so no bytes of an earlier text remain; copying 5 bytes
    // zeroes the other 123.
    std::memset(field + n, 0, static_cast<size_t>(kRuleTextSize - n));
}
