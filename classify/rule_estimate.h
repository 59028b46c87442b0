#pragma once
// The rule estimate of the cache view: of the confirmed cached messages on
// which the rule focused in the rules editor fires, the share that the user
// confirmed as the rule's kind.
#include "classify/rule_node_data.h"

#include <QByteArray>

#include <cstdint>

// Counts one confirmed message (userDecisionIsMail: confirmed as mail) that
// the classification judged, when the target rule fired on it: fired counts
// the confirmed messages the rule fired on, agreed those of them confirmed
// as the rule's kind.
void CountRuleEstimate(int& fired, int& agreed, bool targetFired, bool userDecisionIsMail, std::uint8_t targetKind);

// A rule as the estimate names it: Object, the check-type word and 'Value'
// (a plug-in rule: Object, 'Value' and the word). The words are those of
// the estimate ("is passed", "is not passed", "smaller than").
QByteArray RuleEstimateDescription(const RuleNodeData& rule);

// The status text: "75% (3/4) likelihood is estimated for the rule:" and the
// description, or the text for no confirmed message the rule fired on.
// rule may be null (a target without a record: an empty description).
QByteArray RuleEstimateText(int fired, int agreed, bool haveTarget, const RuleNodeData* rule);
