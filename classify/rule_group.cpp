/*
 * Evaluates the rules tree recursively. For each checked child it sets a weight from its
 * likelihood and kind, recurses into subgroups, and folds every fired child into the group's
 * verdict and combined likelihood according to the group's operator. Trace lines of nested nodes
 * wait at their level and are dropped when a group does not fire; the root writes the final
 * decision lines. GroupWalk carries the tree, the trace and the likelihoodTookPart flag through
 * the whole recursion.
 */
#include "classify/rule_group.h"

#include "classify/likelihood.h"

float EvaluateRuleGroup(GroupWalk& walk, RuleTreeView::Node node, std::uint8_t& verdict, std::uint8_t& fired,
                        int level)
{
    const RuleTreeView& tree = walk.tree;
    const bool isRoot = node == tree.Root();
    RuleNodeData* record = tree.Record(node);

    // The verdict is reset on every call, but fired is only ever set to 1, so the caller's value
    // survives when the node does not fire.
    verdict = 0;
    float L = 0.0f;
    // Converts the percentage to a fraction (90 becomes 0.9). This value is replaced by the folded
    // L at the end of the call.
    if (record)
        record->Weight = static_cast<float>(record->Likelihood * 0.01);

    RuleTreeView::Node child = tree.FirstChild(node);
    // A node without children is judged by its own Triggered flag and weight.
    if (!child) {
        if (record && record->Triggered) {
            verdict = record->Verdict;
            fired = 1;
            L = record->Weight;
        }
    } else {
        // The root is always treated as OR. A non-root node without a record gets kOperatorRule,
        // which folds nothing, so its verdict stays 0 and its L stays 0.
        const std::int32_t op = isRoot ? kOperatorOr : (record ? record->Operator : kOperatorRule);
        int firedCount = 0;
        int folded = 0;
        int checked = 0;
        for (; child; child = tree.NextSibling(child)) {
            if (tree.CheckState(child) != kRuleChecked)
                continue;
            RuleNodeData* c = tree.Record(child);
            if (!c)
                continue;
            const bool hasChildren = tree.FirstChild(child) != nullptr;
            c->Level = level;

            // The child's weight before folding.
            if (c->Likelihood <= 0) {
                // Without a likelihood, groups and spam rules count with full weight 1 and mail
                // rules with 0.
                c->Weight = hasChildren || c->Kind == kKindSpam ? 1.0f : 0.0f;
            } else {
                walk.likelihoodTookPart = true;
                const double w = c->Likelihood * 0.01;
                const bool pluginRule = c->CheckType == RuleCheck::Validates || c->CheckType == RuleCheck::Invalidates;
                // A plug-in result other than exactly 0 or 1 goes through PluginRuleWeight.
                // Otherwise a mail rule's weight is the complement of its likelihood: 90 on a mail
                // rule gives 0.1.
                if (pluginRule && c->PluginResult != 0.0f && c->PluginResult != 1.0f)
                    c->Weight = PluginRuleWeight(w, c->PluginResult);
                else
                    c->Weight = static_cast<float>(c->Kind == kKindMail ? 1.0 - w : w);
            }

            if (hasChildren) {
                std::uint8_t childVerdict = 0;
                // The child's Triggered field is passed as the fired output, so it is set only
                // when the subgroup actually fires.
                EvaluateRuleGroup(walk, child, childVerdict, c->Triggered, level + 1);
                if (c->Triggered) {
                    c->Verdict = childVerdict;
                    // At a nested level this line is appended after the lines of the group's own
                    // children, which are already pending.
                    walk.trace.Trace(QByteArray(KindText(c->Kind)) + " Group Rule "
                                         + (c->Operator == kOperatorOr ? "[OR]" : "[AND]") + " '"
                                         + RuleText(c->Object) + "' triggered ["
                                         + TraceNumber(static_cast<double>(c->Weight) * 100.0) + "]",
                                     c->Level);
                } else {
                    walk.trace.DiscardPending();
                }
            } else if (c->Triggered) {
                DescribeTriggeredRule(walk.trace, *c);
            }

            if (c->Triggered) {
                if (op == kOperatorOr || op == kOperatorAnd) {
                    // The first fired child seeds both the verdict and L, and later children fold
                    // into them.
                    if (folded == 0) {
                        verdict = c->Verdict;
                        L = c->Weight;
                    } else {
                        // A mail child of an OR group, or a spam child of an
                        // AND group, keeps the verdict spam only with it.
                        const bool both = (op == kOperatorOr) == (c->Kind == kKindMail);
                        verdict = both ? (verdict && c->Verdict) : (verdict || c->Verdict);
                        L = CombineLikelihoods(L, c->Weight);
                    }
                    if (op == kOperatorOr)
                        fired = 1;
                    else
                        ++firedCount;
                }
                ++folded;
            } else if (op == kOperatorAnd) {
                // Any checked child of an AND group that does not fire clears the verdict at that
                // point.
                verdict = 0;
            }
            ++checked;
        }
        // checked counts only checked children that have records. An AND group with no such
        // children therefore fires, because 0 == 0.
        if (op == kOperatorAnd && firedCount == checked)
            fired = 1;

        if (isRoot) {
            walk.trace.Trace(QByteArray("Final binary logic decision is: ") + (verdict == 1 ? "spam" : "mail"), 0);
            // When no checked node had a likelihood, the pseudo value simply mirrors the binary
            // verdict.
            if (walk.likelihoodTookPart)
                walk.trace.Trace("Likelihood of spam: " + TraceNumber(static_cast<double>(L) * 100.0), 0);
            else
                walk.trace.Trace(QByteArray("Pseudo-Likelihood of spam: ") + (verdict == 1 ? "100.00" : "0.00"), 0);
        }
    }
    // The node's weight becomes the folded L, replacing the fraction set at the start.
    if (record)
        record->Weight = L;
    return L;
}
