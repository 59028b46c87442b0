#pragma once
// Classification of one message by the rules tree: every checked rule is
// tested against the message's header list, the groups are folded, and the
// binary decision is mixed into the likelihood.
#include "classify/rule_check.h"
#include "classify/rule_trace.h"
#include "classify/rule_tree_view.h"
#include "proxy/client_custom_data.h"

#include <cstdint>

struct ClassifyOptions {
    bool caseSensitive = false;      // CaseSensitivity (CheckBoxCase)
    bool mixBinaryAndFuzzy = true;   // MixBinaryAndFuzzy
    float mixWeight = 0.75f;         // MixWeight
    bool confirmationPoll = false;   // plug-in rules are after-calls
    // RuleEstimateTarget: the node whose firing is reported (null: none).
    RuleTreeView::Node estimateTarget = nullptr;
};

struct ClassifyResult {
    float likelihood = 0.0f;       // 0..1
    std::uint8_t decision = 0;     // binary decision: 1 spam, 0 mail
    bool likelihoodTookPart = false;
    bool ruleEstimateHit = false;  // the estimate target itself fired
};

ClassifyResult ClassifyMessage(const RuleTreeView& tree, const HeaderList& list, const ClassifyOptions& options,
                               RuleTrace& trace, const PluginRuleCall& plugins);
