/*
 * Tallies, over the confirmed cached messages, how often the focused rule fired and how often the
 * user's decision matched the rule's kind, then turns the two counts into a status line.
 * CountRuleEstimate is called once per message to build fired and agreed. RuleEstimateText reads
 * the finished counts and names the rule through RuleEstimateDescription.
 */
#include "classify/rule_estimate.h"

void CountRuleEstimate(int& fired, int& agreed, bool targetFired, bool userDecisionIsMail, std::uint8_t targetKind)
{
    if (!targetFired)
        return;
    ++fired;
    // Both sides are bools, so a mail rule agrees with a mail decision and a spam rule agrees with
    // any decision that is not mail.
    if ((targetKind == kKindMail) == userDecisionIsMail)
        ++agreed;
}

QByteArray RuleEstimateDescription(const RuleNodeData& rule)
{
    static const char* const kWords[kRuleCheckTypeCount] = {
        "contains",       "does not contain", "is empty",      "is not empty", "exists",
        "does not exist", "is passed",        "is not passed", "larger than",  "smaller than",
    };
    // A check type outside 0..9, such as -1 for a group, gets an empty word instead of reading
    // past the table.
    const QByteArray word = rule.CheckType >= 0 && rule.CheckType < kRuleCheckTypeCount
        ? QByteArray(kWords[rule.CheckType])
        : QByteArray();
    const QByteArray object = RuleText(rule.Object);
    const QByteArray value = RuleText(rule.Value);
    // Plug-in rules put the word after the quoted plug-in name, for example "[Plugin] 'name' is
    // passed".
    if (rule.CheckType == RuleCheck::Validates || rule.CheckType == RuleCheck::Invalidates)
        return object + " '" + value + "' " + word;
    return object + " " + word + " '" + value + "'";
}

QByteArray RuleEstimateText(int fired, int agreed, bool haveTarget, const RuleNodeData* rule)
{
    if (fired <= 0 || !haveTarget)
        return "There are no confirmed messages matching the focused rule in the cache";
    // The product is widened to long long so that agreed * 100 cannot overflow int. Integer
    // division truncates, so 2 of 3 gives 66.
    const long long percent = static_cast<long long>(agreed) * 100 / fired;
    return QByteArray::number(percent) + "% (" + QByteArray::number(agreed) + "/" + QByteArray::number(fired)
        + ") likelihood is estimated for the rule:"
        + (rule ? RuleEstimateDescription(*rule) : QByteArray());
}
