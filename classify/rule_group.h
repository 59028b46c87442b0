#pragma once
// The group walk: folds the fired children of every group into the group's
// verdict (spam or mail, by kind and operator) and likelihood, writing the
// trace lines of fired rules and groups on the way.
#include "classify/rule_trace.h"
#include "classify/rule_tree_view.h"

#include <cstdint>

struct GroupWalk {
    const RuleTreeView& tree;
    RuleTrace& trace;
    // Set when any checked rule or group with a likelihood took part.
    bool likelihoodTookPart = false;
};

// Evaluates node (the root or a group): returns its likelihood, sets its
// verdict and, when it fires, its fired flag (left as the caller set it
// otherwise). level is the depth of the node's children (0 below the root).
// For the root, also writes the two result lines.
float EvaluateRuleGroup(GroupWalk& walk, RuleTreeView::Node node, std::uint8_t& verdict, std::uint8_t& fired,
                        int level = 0);
