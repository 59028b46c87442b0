/*
 * Classifies one message: every checked rule node is tested against a RuleMessage built from the
 * header list, and only then is EvaluateRuleGroup run from the root to produce a binary decision
 * and a likelihood. The decision either replaces the likelihood (when no likelihood rule took
 * part), is ignored, or is mixed into it through CombineLikelihoods.
 */
#include "classify/classify_message.h"

#include "classify/likelihood.h"
#include "classify/rule_group.h"

namespace {

// Tests every checked node in tree order (a node before its children); the
// check state of its ancestors does not matter here.
void testCheckedNodes(const RuleTreeView& tree, RuleTreeView::Node parent, RuleMessage& message,
                      RuleTestContext& context, RuleTreeView::Node target, bool& hit)
{
    // The recursion descends into every child, so a checked rule under an unchecked parent is
    // still tested.
    for (RuleTreeView::Node n = tree.FirstChild(parent); n; n = tree.NextSibling(n)) {
        if (tree.CheckState(n) == kRuleChecked) {
            if (RuleNodeData* r = tree.Record(n)) {
                // Only a firing of the target node itself counts; a null target never matches
                // because n is never null here.
                if (TestRule(*r, message, context) && n == target)
                    hit = true;
            }
        }
        testCheckedNodes(tree, n, message, context, target, hit);
    }
}

} // namespace

ClassifyResult ClassifyMessage(const RuleTreeView& tree, const HeaderList& list, const ClassifyOptions& options,
                               RuleTrace& trace, const PluginRuleCall& plugins)
{
    ClassifyResult result;
    RuleMessage message(list, options.caseSensitive);
    RuleTestContext context;
    context.confirmationPoll = options.confirmationPoll;
    context.plugins = &plugins;
    testCheckedNodes(tree, tree.Root(), message, context, options.estimateTarget, result.ruleEstimateHit);

    GroupWalk walk{tree, trace};
    std::uint8_t fired = 0;
    const float L = EvaluateRuleGroup(walk, tree.Root(), result.decision, fired);
    result.likelihoodTookPart = walk.likelihoodTookPart;
    if (!walk.likelihoodTookPart) {
        // With no likelihood taking part, the result is simply 1 or 0 from the decision.
        result.likelihood = result.decision == 1 ? 1.0f : 0.0f;
        return result;
    }
    if (!options.mixBinaryAndFuzzy) {
        result.likelihood = L;
        return result;
    }
    const double mixWeight = options.mixWeight;
    // The decision becomes a likelihood of mixWeight or of its complement: L 0.6 with decision 1
    // and weight 0.75 gives 0.45 / (0.45 + 0.4 · 0.25) ≈ 0.818.
    const float r = CombineLikelihoods(L, result.decision == 1 ? mixWeight : 1.0 - mixWeight);
    trace.Trace("Combined result of probabilistic estimation and binary logic gives "
                    + TraceNumber(static_cast<double>(r) * 100.0),
                0);
    result.likelihood = r;
    return result;
}
