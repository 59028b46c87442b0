#pragma once
// The test that one checked rule makes on one message: the ten check types,
// the size entry, the rule macros and the plug-in rule call.
#include "classify/rule_node_data.h"
#include "proxy/client_custom_data.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A plug-in rule call: the rule's Value (the plug-in's name, alone or with
// "|" and the rule's parameters) and whether it is an after-call. True when
// the call succeeded; then isSpam and reason (empty: none) hold its answer.
using PluginRuleCall =
    std::function<bool(const QByteArray& value, bool afterCall, float& isSpam, QByteArray& reason)>;

// The header list of one message as rules look at it: fields found by name
// ignoring case (the first of a name counts), values folded at most once.
class RuleMessage {
public:
    RuleMessage(const HeaderList& list, bool caseSensitive);

    // The index of the first field of that name; -1 when there is none.
    int Find(std::string_view name) const;
    const QByteArray& Value(int index) const { return list_[index].value; }
    // The value as "contains" compares it: folded unless case-sensitive.
    std::string_view MatchValue(int index);
    // The value of the first field of that name, or null.
    const QByteArray* FieldValue(std::string_view name) const;
    const HeaderList& List() const { return list_; }
    bool CaseSensitive() const { return caseSensitive_; }

private:
    int findByName(std::string_view name) const;

    const HeaderList& list_;
    bool caseSensitive_;
    std::vector<std::string> names_;   // folded
    std::vector<std::string> values_;  // folded on first use
    std::vector<bool> folded_;
    // The fields by a hash of their folded name, in list order per bucket,
    // so the first field of a name is found first.
    static constexpr size_t kBuckets = 64;  // a power of two
    std::vector<int> heads_;
    std::vector<int> next_;
    // Rules next to each other mostly test the same field: the last answer.
    mutable std::string lastName_;
    mutable int lastIndex_ = -2;
    mutable std::string scratch_;
};

// What a rule test needs besides the rule and the message.
struct RuleTestContext {
    bool confirmationPoll = false;  // plug-in rules are after-calls
    const PluginRuleCall* plugins = nullptr;
    std::string scratchPattern;     // reused between tests
    std::string scratchFold;
};

// Tests one checked rule: resets Verdict and Triggered, then sets them (and
// MatchedText, PluginResult) as the rule's check type says. True when it
// fired. Groups never fire here.
bool TestRule(RuleNodeData& rule, RuleMessage& message, RuleTestContext& context);

// The rule macros "%mail%", "%origin%", "%domain%" and "%msg-id%" in a
// pattern, each replaced once, in that order, from the message's fields.
std::string ExpandRuleMacros(std::string_view value, const RuleMessage& message);

// A C integer: leading white space, an optional sign, decimal digits up to
// the first non-digit; no digits give 0; beyond 32 bits it saturates.
std::int32_t ParseCInteger(std::string_view text);

// Blanks and control characters (every byte up to 0x20) cut from both ends.
std::string_view TrimBlanks(std::string_view text);
