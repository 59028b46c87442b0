/*
 * Tests one rule against a message's header fields. RuleMessage indexes the field names once,
 * case-folded, in hash buckets of chained indices; it remembers the last lookup and folds values
 * lazily for case-insensitive matching. TestRule clears a rule's outcome and finds the field the
 * rule names. By check type it then matches wildcards with macros expanded, or tests presence,
 * emptiness or length. When the field is missing it may instead compare the message size or call a
 * plug-in through the context's callback. A fired rule gets a verdict from its kind, and contains
 * checks and plug-ins also record the text behind it.
 */
#include "classify/rule_check.h"

#include "classify/case_fold.h"
#include "classify/plugin_text.h"
#include "classify/wildcard_match.h"
#include "proxy/header_intake.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::string_view view(const QByteArray& b)
{
    return {b.constData(), static_cast<size_t>(b.size())};
}

std::string_view view(const char (&field)[kRuleTextSize])
{
    // Rule fields are fixed arrays that need not end in a zero; qstrnlen stops at the array's end.
    return {field, qstrnlen(field, kRuleTextSize)};
}

char asciiLowerByte(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool equalsAsciiNoCase(std::string_view a, std::string_view b)
{
    // Lengths are compared first, so qstrnicmp only runs over ranges of equal size.
    return a.size() == b.size() && qstrnicmp(a.data(), b.data(), a.size()) == 0;
}

void fire(RuleNodeData& rule)
{
    rule.Triggered = 1;
    // Verdict 1 only for a spam-kind rule; any other kind fires with verdict 0.
    rule.Verdict = rule.Kind == kKindSpam ? 1 : 0;
}

// The value that made a contains rule fire, as the record keeps it.
void setMatchedText(RuleNodeData& rule, const QByteArray& value)
{
    // kRuleTextSize - 4 bytes plus three dots make kRuleTextSize - 1, leaving room for the zero.
    if (value.size() <= kRuleTextSize - 1)
        SetRuleText(rule.MatchedText, value);
    else
        SetRuleText(rule.MatchedText, value.left(kRuleTextSize - 4) + "...");
}

// The field's value after the first "@"; the whole value without one.
std::string_view afterAt(std::string_view s)
{
    const size_t at = s.find('@');
    return at == std::string_view::npos ? s : s.substr(at + 1);
}

std::string_view beforeAt(std::string_view s)
{
    const size_t at = s.find('@');
    return at == std::string_view::npos ? s : s.substr(0, at);
}

void replaceFirst(std::string& text, std::string_view macro, std::string_view by)
{
    // Only the first occurrence is replaced: "%mail% %mail%" keeps its second macro.
    const size_t at = text.find(macro);
    if (at != std::string::npos)
        text.replace(at, macro.size(), by);
}

} // namespace

namespace {

// The bucket of a name folded as ASCII: its length and its first and last
// bytes, lower-cased.
size_t nameBucket(std::string_view name, size_t buckets)
{
    if (name.empty())
        return 0;
    const auto first = static_cast<unsigned char>(asciiLowerByte(name.front()));
    const auto last = static_cast<unsigned char>(asciiLowerByte(name.back()));
    // The mask works as a modulo only for a power-of-two bucket count; "To" with 16 buckets gives
    // (2*31 + 116*7 + 111) & 15 = 985 & 15 = 9.
    return (name.size() * 31 + first * 7 + last) & (buckets - 1);
}

} // namespace

// Field names are folded once here; values_ and folded_ start empty and are filled only as
// MatchValue needs them.
RuleMessage::RuleMessage(const HeaderList& list, bool caseSensitive)
    : list_(list), caseSensitive_(caseSensitive), values_(list.size()), folded_(list.size(), false),
      heads_(kBuckets, -1), next_(list.size(), -1)
{
    names_.reserve(list.size());
    std::vector<int> tails(kBuckets, -1);
    // Each bucket chains field indices in header order through next_, with tails marking the end,
    // so a lookup finds the first field of a name.
    for (qsizetype i = 0; i < list.size(); ++i) {
        names_.push_back(FoldCase(view(list[i].name)));
        const size_t b = nameBucket(names_.back(), kBuckets);
        if (tails[b] < 0)
            heads_[b] = static_cast<int>(i);
        else
            next_[tails[b]] = static_cast<int>(i);
        tails[b] = static_cast<int>(i);
    }
}

int RuleMessage::Find(std::string_view name) const
{
    // A lastIndex_ of -2 is treated as no cached lookup; misses (-1) are cached like hits.
    if (lastIndex_ != -2 && name == lastName_)
        return lastIndex_;
    lastName_.assign(name);
    lastIndex_ = findByName(name);
    return lastIndex_;
}

int RuleMessage::findByName(std::string_view name) const
{
    // A pure ASCII name is not folded up front; its bytes are lowered during the compare instead.
    std::string_view folded = name;
    bool ascii = true;
    for (char c : name)
        ascii = ascii && !(static_cast<unsigned char>(c) & 0x80);
    if (!ascii) {
        FoldCase(name, scratch_);
        folded = scratch_;
    }
    // nameBucket lowers the first and last bytes itself, so an unfolded ASCII name lands in the
    // same bucket as its folded form.
    for (int i = heads_[nameBucket(folded, kBuckets)]; i >= 0; i = next_[i]) {
        const std::string& n = names_[i];
        if (n.size() != folded.size())
            continue;
        // An ASCII name folds byte by byte as it is compared.
        size_t k = 0;
        while (k < n.size() && n[k] == (ascii ? asciiLowerByte(folded[k]) : folded[k]))
            ++k;
        if (k == n.size())
            return i;
    }
    return -1;
}

const QByteArray* RuleMessage::FieldValue(std::string_view name) const
{
    const int i = Find(name);
    return i < 0 ? nullptr : &list_[i].value;
}

std::string_view RuleMessage::MatchValue(int index)
{
    if (caseSensitive_)
        return view(list_[index].value);
    // Each value is folded at most once per RuleMessage and reused by later rules.
    if (!folded_[index]) {
        FoldCase(view(list_[index].value), values_[index]);
        folded_[index] = true;
    }
    return values_[index];
}

std::string_view TrimBlanks(std::string_view text)
{
    size_t b = 0;
    size_t e = text.size();
    // Every byte up to 0x20, controls and space, counts as blank.
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.substr(b, e - b);
}

std::int32_t ParseCInteger(std::string_view text)
{
    size_t i = 0;
    // Leading C whitespace, an optional sign, then digits; any other byte ends the number, so
    // "12kB" gives 12 and "abc" gives 0.
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // The magnitude is pinned at 2^31 so the loop cannot overflow and "-2147483648" still
        // parses; positive overflow is clamped below, so "9999999999" gives 2147483647.
        if (v > std::numeric_limits<std::int32_t>::max() + 1LL)
            v = std::numeric_limits<std::int32_t>::max() + 1LL;
    }
    if (negative)
        v = -v;
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::string ExpandRuleMacros(std::string_view value, const RuleMessage& message)
{
    std::string out(value);
    // A value without a percent sign skips the delivered-to lookup.
    if (out.find('%') == std::string::npos)
        return out;
    const QByteArray* delivered = message.FieldValue(kFieldDeliveredTo);
    // Without a delivered-to field the three address macros become empty.
    const std::string_view address = delivered ? TrimBlanks(view(*delivered)) : std::string_view();
    replaceFirst(out, "%mail%", address);
    replaceFirst(out, "%origin%", beforeAt(address));
    replaceFirst(out, "%domain%", afterAt(address));
    if (out.find("%msg-id%") != std::string::npos) {
        std::string_view id;
        if (const QByteArray* v = message.FieldValue("message-id")) {
            id = TrimBlanks(view(*v));
            if (id.find('@') != std::string_view::npos) {
                id = afterAt(id);
                if (!id.empty() && id.back() == '>')
                    id = TrimBlanks(id.substr(0, id.size() - 1));
            }
        }
        replaceFirst(out, "%msg-id%", id);
    }
    return out;
}

bool TestRule(RuleNodeData& rule, RuleMessage& message, RuleTestContext& context)
{
    rule.Verdict = 0;
    rule.Triggered = 0;
    const std::int32_t type = rule.CheckType;
    // Out-of-range types, such as a group's, leave Verdict and Triggered cleared.
    if (type < 0 || type >= kRuleCheckTypeCount)
        return false;  // a group fires only by its children

    const int field = message.Find(view(rule.Object));
    if (field < 0) {
        if (type == RuleCheck::DoesNotExist) {
            fire(rule);
        } else if (equalsAsciiNoCase(view(rule.Object), kObjectSize)
                   && (type == RuleCheck::LargerThan || type == RuleCheck::LessThan)) {
            const QByteArray* sizeText = message.FieldValue(kFieldMessageSize);
            // A missing size field counts as 0; both values are compared as unsigned, so a
            // negative rule value acts as a very large number.
            const auto size = static_cast<std::uint32_t>(sizeText ? HeaderInteger(*sizeText) : 0);
            const auto n = static_cast<std::uint32_t>(ParseCInteger(view(rule.Value)));
            if (type == RuleCheck::LargerThan ? size > n : size < n)
                fire(rule);
        } else if (type == RuleCheck::Validates || type == RuleCheck::Invalidates) {
            float isSpam = 0.0f;
            QByteArray reason;
            // The plug-in is called only when the context holds a non-empty callback; a failed
            // call fires the rule neither way.
            if (context.plugins && *context.plugins
                && (*context.plugins)(RuleText(rule.Value), context.confirmationPoll, isSpam, reason)) {
                rule.PluginResult = isSpam;
                SetRuleText(rule.MatchedText, CutText(reason, kRuleTextSize - 1));  // never half a character
                // Validates fires on any positive IsSPAM, Invalidates on zero, below zero or NaN;
                // 0.3 fires Validates only.
                if (type == RuleCheck::Validates ? isSpam > 0.0f : (isSpam <= 0.0f || std::isnan(isSpam)))
                    fire(rule);
            }
        }
        return rule.Triggered != 0;
    }

    const QByteArray& v = message.Value(field);
    switch (type) {
    case RuleCheck::Contains:
    case RuleCheck::ContainsNot: {
        // An empty value never fires Contains or ContainsNot.
        if (v.isEmpty())
            break;
        std::string_view pattern = view(rule.Value);
        if (std::find(pattern.begin(), pattern.end(), '%') != pattern.end()) {
            context.scratchPattern = ExpandRuleMacros(pattern, message);
            pattern = context.scratchPattern;
        }
        // The pattern is folded only for a case-insensitive message and only when folding changes
        // it, so it meets MatchValue in the same folded form.
        if (!message.CaseSensitive() && !FoldsToItself(pattern)) {
            FoldCase(pattern, context.scratchFold);
            pattern = context.scratchFold;
        }
        // MatchWildcard returns 0 on a match.
        const bool matches = MatchWildcard(message.MatchValue(field), pattern) == 0;
        if (matches == (type == RuleCheck::Contains)) {
            fire(rule);
            setMatchedText(rule, v);
        }
        break;
    }
    case RuleCheck::Exists:
        fire(rule);
        break;
    case RuleCheck::IsEmpty:
    case RuleCheck::IsNotEmpty:
        // A value of blanks only counts as empty.
        if (TrimBlanks(view(v)).empty() == (type == RuleCheck::IsEmpty))
            fire(rule);
        break;
    case RuleCheck::LargerThan:
    case RuleCheck::LessThan: {
        // The length is the value's raw byte count.
        const auto length = static_cast<std::uint32_t>(v.size());
        const auto n = static_cast<std::uint32_t>(ParseCInteger(view(rule.Value)));
        if (type == RuleCheck::LargerThan ? length > n : length < n)
            fire(rule);
        break;
    }
    default:
        // "does not exist" and plug-in rules never fire on a present field.
        break;
    }
    return rule.Triggered != 0;
}
