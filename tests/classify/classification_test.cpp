// Likelihood combination, the group walk and the classification of one
// message: verdicts, likelihoods and the trace lines byte for byte.
#include "classify/classify_message.h"
#include "classify/likelihood.h"
#include "classify/rule_tree_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Likelihood, Combination)
{
    const struct {
        const char* name;
        // Several cases pass float literals, so p and q carry float rounding; the result is
        // compared as floats, and EXPECT_FLOAT_EQ's four-ULP tolerance absorbs the gap to the
        // exact double value.
        double p, q;
        double result;
    } cases[] = {
        {"two spam rules of 80 and 60", 0.8f, 0.6f, 0.48 / 0.56},
        {"a neutral value changes nothing", 0.7f, 0.5f, 0.7},
        {"0 and 1 conflict: the later wins", 0.0, 1.0, 1.0},
        {"1 and 0 conflict: the later wins", 1.0, 0.0, 0.0},
        {"mix of 0.6 with the spam weight 0.75", 0.6f, 0.75f, 0.45 / 0.55},
        {"mix of 0.6 with the mail weight 0.25", 0.6f, 0.25f, 0.15 / 0.45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected values follow p·q / (p·q + (1−p)(1−q)): for 0.8 and 0.6 that is 0.48 /
        // (0.48 + 0.08) ≈ 0.857. A 0.5 leaves the other value unchanged, and where this would be
        // 0/0 (0 with 1) the second argument is the result.
        EXPECT_FLOAT_EQ(CombineLikelihoods(c.p, c.q), static_cast<float>(c.result));
    }
}

// For answers within 0..1, the expected weight is the rule's likelihood times the plugin's answer:
// 0.5 × 0.8 = 0.4 and 0.5 × 0.3 = 0.15.
TEST(Likelihood, PluginRuleWeight)
{
    EXPECT_FLOAT_EQ(PluginRuleWeight(0.5, 0.8), 0.4f);
    EXPECT_FLOAT_EQ(PluginRuleWeight(0.5, 0.3), 0.15f);
    // Answers outside 0..1 that zero the denominator, or not a number,
    // weigh like an answer of 0 or 1.
    EXPECT_FLOAT_EQ(PluginRuleWeight(1.0 / 3.0, 2.0), static_cast<float>(1.0 / 3.0));
    EXPECT_FLOAT_EQ(PluginRuleWeight(0.5, std::nan("")), 0.5f);
    EXPECT_FLOAT_EQ(PluginRuleWeight(0.9, -5.0), 0.9f);
    // For a likelihood of 2.0, no value is pinned; the result only has to be a finite number.
    EXPECT_TRUE(std::isfinite(PluginRuleWeight(2.0, 1.0 / 3.0))) << "a likelihood of 200 from a damaged file";
}

// A header list as the intake leaves it.
HeaderList Message(std::initializer_list<std::pair<const char*, const char*>> fields)
{
    // Fields keep the given order, and each value keeps the blank after the header's colon, which
    // is why every value quoted in the traces begins with a blank.
    HeaderList l;
    for (const auto& [name, value] : fields)
        l.append(HeaderField{name, value});
    return l;
}

// The message has no Cc header, so "Cc | exists" never fires and "Cc | does not exist" always
// does. Its To value is longer than 3 bytes, only its Subject contains "pills" and only its From
// contains "@pills.example>".
const HeaderList kSpamLike = Message({{"from", " Pills <deals@pills.example>"},
                                      {"to", " bob@home.example"},
                                      {"subject", " Cheap pills, 80% off"},
                                      {"x-mailer", " MassMailer 2"},
                                      {"x-tarnock-delivered-to", " bob@home.example"}});

struct Outcome {
    ClassifyResult result;
    QList<QByteArray> lines;
    QList<QByteArray> pending;  // left over after the classification
};

Outcome Classify(RuleTree& tree, const HeaderList& list, ClassifyOptions options = {}, PluginRuleCall plugins = {})
{
    Outcome run;
    // The trace hands finished lines to the lambda and keeps the lines of a group's rules in
    // pending until the group's outcome is known. As the cases below show, they are emitted before
    // the group's line when it fires and dropped when it does not.
    RuleTrace trace(run.pending, [&](const QByteArray& line) { run.lines.append(line); });
    run.result = ClassifyMessage(tree, list, options, trace, plugins);
    return run;
}

RuleTree Tree(const char* text)
{
    RuleTree tree;
    QString error;
    // A parse error is recorded with the parser's message, yet the tree is still returned, so the
    // case runs on and fails again on its expectations.
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return tree;
}

QByteArray Joined(const QList<QByteArray>& lines)
{
    QByteArray out;
    // Every line gets its own "\n", so an empty list gives an empty text, as the empty-tree case
    // expects.
    for (const QByteArray& l : lines)
        out += l + "\n";
    return out;
}

struct ClassifyCase {
    const char* name;
    const char* tree;
    float likelihood;
    int decision;
    const char* trace;
    // On by default, the mixing that default ClassifyOptions are also expected to do.
    bool mix = true;
};

TEST(Classification, TreesAndTheirTraces)
{
    // Each tree line reads "Object | Operator | Value | Verdict | Likelihood". A leading "[ ] "
    // leaves a node unchecked, two more blanks of indent make it a child, and a likelihood of 0
    // means none. A spam rule weighs likelihood/100 and a mail rule 1 − likelihood/100 (70 gives
    // 0.3). Rules without a likelihood weigh 1 or 0 and give a "Pseudo-Likelihood" line with no
    // mix line. Otherwise the fold is mixed with 0.75 for a spam decision or 0.25 for mail: 0.857
    // with 0.75 gives 0.643 / (0.643 + 0.036) ≈ 94.74, and 0.3 with 0.25 gives 0.075 / 0.6 =
    // 12.50.
    const ClassifyCase cases[] = {
        {"an empty tree: mail, 0, no trace line", "", 0.0f, 0, ""},
        {"all nodes unchecked: only the two root lines",
         "[ ] Subject | contains | *pills* | Spam | 90\n", 0.0f, 0,
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"rules without likelihood give exactly 1.0 and no mix line",
         "Subject | contains | *pills* | Spam | 0\n", 1.0f, 1,
         "Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"a mail rule without likelihood shows 0.00",
         "To | exists | - | Mail | 0\n", 0.0f, 0,
         "Mail Rule 'To' 'exists' triggered [ 0.00]\n"
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"two spam rules of 80 and 60, mixed with the decision",
         "Subject | contains | *pills* | Spam | 80\n"
         "From | contains | *@pills.example>* | Spam | 60\n",
         CombineLikelihoods(CombineLikelihoods(0.8f, 0.6f), 0.75), 1,
         "Spam Rule 'Subject' 'contains' *pills* triggered [80.00] with ' Cheap pills, 80% off'\n"
         "Spam Rule 'From' 'contains' *@pills.example>* triggered [60.00] with ' Pills <deals@pills.example>'\n"
         "Final binary logic decision is: spam\n"
         "Likelihood of spam: 85.71\n"
         "Combined result of probabilistic estimation and binary logic gives 94.74\n"},
        {"without the mix the result is the fold",
         "Subject | contains | *pills* | Spam | 80\n"
         "From | contains | *@pills.example>* | Spam | 60\n",
         CombineLikelihoods(0.8f, 0.6f), 1,
         "Spam Rule 'Subject' 'contains' *pills* triggered [80.00] with ' Cheap pills, 80% off'\n"
         "Spam Rule 'From' 'contains' *@pills.example>* triggered [60.00] with ' Pills <deals@pills.example>'\n"
         "Final binary logic decision is: spam\n"
         "Likelihood of spam: 85.71\n",
         false},
        {"a spam rule of 90, then a mail rule without likelihood: the mail weight 0 absorbs, the last leaf decides",
         "Subject | contains | *pills* | Spam | 90\n"
         "To | exists | - | Mail | 0\n",
         0.0f, 0,
         "Spam Rule 'Subject' 'contains' *pills* triggered [90.00] with ' Cheap pills, 80% off'\n"
         "Mail Rule 'To' 'exists' triggered [ 0.00]\n"
         "Final binary logic decision is: mail\n"
         "Likelihood of spam:  0.00\n"
         "Combined result of probabilistic estimation and binary logic gives  0.00\n"},
        {"a mail rule of 70 weighs 0.3",
         "To | exists | - | Mail | 70\n", CombineLikelihoods(0.3f, 0.25), 0,
         "Mail Rule 'To' 'exists' triggered [30.00]\n"
         "Final binary logic decision is: mail\n"
         "Likelihood of spam: 30.00\n"
         "Combined result of probabilistic estimation and binary logic gives 12.50\n"},
        {"a fired group: its children's lines come first, indented; the group line after",
         "Junk | OR | any of the following | Spam | 0\n"
         "  Subject | contains | *pills* | Spam | 0\n"
         "  X-Mailer | contains | *massmailer* | Spam | 0\n",
         1.0f, 1,
         "  Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "  Spam Rule 'X-Mailer' 'contains' *massmailer* triggered [100.00] with ' MassMailer 2'\n"
         "Spam Group Rule [OR] 'Junk' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"a rule two levels deep has four blanks",
         "[operator AND] | AND | all of the following | Spam | 0\n"
         "  [operator OR] | OR | any of the following | Spam | 0\n"
         "    Subject | contains | *pills* | Spam | 0\n"
         "  To | exists | - | Spam | 0\n",
         1.0f, 1,
         "    Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "  Spam Group Rule [OR] '[operator OR]' triggered [100.00]\n"
         "  Spam Rule 'To' 'exists' triggered [100.00]\n"
         "Spam Group Rule [AND] '[operator AND]' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"an AND group fires when every checked child fires; the unchecked one is ignored",
         "Both | AND | all of the following | Spam | 0\n"
         "  Subject | contains | *pills* | Spam | 0\n"
         "  [ ] Cc | exists | - | Spam | 0\n"
         "  To | exists | - | Spam | 0\n",
         1.0f, 1,
         "  Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "  Spam Rule 'To' 'exists' triggered [100.00]\n"
         "Spam Group Rule [AND] 'Both' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"an AND group with a child that does not fire: its children's lines disappear",
         "Both | AND | all of the following | Spam | 0\n"
         "  Subject | contains | *pills* | Spam | 0\n"
         "  Cc | exists | - | Spam | 0\n",
         0.0f, 0,
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"a group that does not fire drops the lines its fired siblings left pending",
         "Outer | OR | any of the following | Spam | 0\n"
         "  Subject | contains | *pills* | Spam | 0\n"
         "  Inner | AND | all of the following | Spam | 0\n"
         "    Cc | exists | - | Spam | 0\n",
         1.0f, 1,
         "Spam Group Rule [OR] 'Outer' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"a checked AND group whose children are all unchecked fires with weight 0",
         "Empty | AND | all of the following | Spam | 0\n"
         "  [ ] Subject | contains | *pills* | Spam | 0\n",
         0.0f, 0,
         "Spam Group Rule [AND] 'Empty' triggered [ 0.00]\n"
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"a checked OR group whose children are all unchecked does not fire",
         "Empty | OR | any of the following | Spam | 0\n"
         "  [ ] Subject | contains | *pills* | Spam | 0\n",
         0.0f, 0,
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"a group without children never fires",
         "White list | OR | any of the following | Mail | 0\n", 0.0f, 0,
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"an unchecked group hides its checked children from the walk",
         "[ ] Junk | OR | any of the following | Spam | 0\n"
         "  Subject | contains | *pills* | Spam | 0\n",
         0.0f, 0,
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"a group's own likelihood only makes the likelihood take part",
         "Junk | OR | any of the following | Spam | 90\n"
         "  Subject | contains | *pills* | Spam | 0\n",
         CombineLikelihoods(1.0f, 0.75), 1,
         "  Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "Spam Group Rule [OR] 'Junk' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Likelihood of spam: 100.00\n"
         "Combined result of probabilistic estimation and binary logic gives 100.00\n"},
        {"a mail group folds its mail children with 'and'",
         "Friends | OR | any of the following | Mail | 0\n"
         "  To | exists | - | Mail | 0\n"
         "  From | contains | *pills* | Mail | 0\n",
         0.0f, 0,
         "  Mail Rule 'To' 'exists' triggered [ 0.00]\n"
         "  Mail Rule 'From' 'contains' *pills* triggered [ 0.00] with ' Pills <deals@pills.example>'\n"
         "Mail Group Rule [OR] 'Friends' triggered [ 0.00]\n"
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
        {"the last fired leaf of an OR group decides its verdict",
         "To | exists | - | Mail | 0\n"
         "Subject | contains | *pills* | Spam | 0\n",
         1.0f, 1,
         "Mail Rule 'To' 'exists' triggered [ 0.00]\n"
         "Spam Rule 'Subject' 'contains' *pills* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"size and emptiness lines",
         "To | larger than | 3 | Spam | 0\n"
         "X-Mailer | is not empty | - | Spam | 0\n"
         "Subject | does not contain | *hello* | Spam | 0\n"
         "Cc | does not exist | - | Spam | 0\n",
         1.0f, 1,
         "Spam Rule 'To' 'larger than' 3 triggered [100.00]\n"
         "Spam Rule 'X-Mailer' 'is not empty' triggered [100.00]\n"
         "Spam Rule 'Subject' 'does not contain' *hello* triggered [100.00] with ' Cheap pills, 80% off'\n"
         "Spam Rule 'Cc' 'does not exist' triggered [100.00]\n"
         "Final binary logic decision is: spam\n"
         "Pseudo-Likelihood of spam: 100.00\n"},
        {"the trace shows the value as stored, macros unexpanded",
         "To | contains | ~%mail% | Mail | 0\n", 0.0f, 0,
         "Mail Rule 'To' 'contains' ~%mail% triggered [ 0.00] with ' bob@home.example'\n"
         "Final binary logic decision is: mail\n"
         "Pseudo-Likelihood of spam: 0.00\n"},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        RuleTree tree = Tree(c.tree);
        ClassifyOptions options;
        // Every case sets the mix explicitly; only the "without the mix" case turns it off.
        options.mixBinaryAndFuzzy = c.mix;
        const Outcome run = Classify(tree, kSpamLike, options);
        EXPECT_FLOAT_EQ(run.result.likelihood, c.likelihood);
        EXPECT_EQ(run.result.decision, c.decision);
        // Compared byte for byte. Rule weights and the Likelihood and Combined lines are padded to
        // five characters ("[ 0.00]", " 0.00"), while the Pseudo-Likelihood line is not ("0.00").
        EXPECT_EQ(Joined(run.lines), QByteArray(c.trace));
        EXPECT_TRUE(run.pending.isEmpty()) << "every classification flushes its pending lines";
    }
}

// Default options, so this checks that mixing is on without being asked for. In the first tree,
// 0.6 mixed with 0.75 gives 0.45 / 0.55 ≈ 0.818. In the second, the mail weight 0.5 leaves the
// fold at 0.6; the mail rule fired last, so the decision is mail and the mix uses 0.25: 0.15 /
// (0.15 + 0.30) ≈ 0.333.
TEST(Classification, MixWithTheDefaults)
{
    // L = 0.6 with V = 1 and V = 0, as the design's example.
    const struct {
        const char* tree;
        float result;
    } cases[] = {
        {"Subject | contains | *pills* | Spam | 60\n", 0.45f / 0.55f},
        {"Subject | contains | *pills* | Spam | 60\nTo | exists | - | Mail | 50\n",
         CombineLikelihoods(CombineLikelihoods(0.6f, 0.5f), 0.25)},
    };
    for (const auto& c : cases) {
        RuleTree tree = Tree(c.tree);
        EXPECT_FLOAT_EQ(Classify(tree, kSpamLike).result.likelihood, c.result) << c.tree;
    }
}

TEST(Classification, PluginRulesInTheWalk)
{
    // The rule's Value names the plugin. Its likelihood of 50 times the plugin's answer gives the
    // bracketed weight: 0.8 gives 40.00 and 1.0 gives 50.00.
    RuleTree tree = Tree("[Plugin] | validates | Quenzel | Spam | 50\n");
    const struct {
        float answer;
        const char* weight;
    } cases[] = {{0.8f, "40.00"}, {1.0f, "50.00"}};
    for (const auto& c : cases) {
        // The stub ignores its first two arguments, sets the answer and a reason holding CR LF,
        // and returns true. It captures c by reference and is used only within the same iteration.
        const PluginRuleCall call = [&](const QByteArray&, bool, float& isSpam, QByteArray& reason) {
            isSpam = c.answer;
            reason = "Subject\r\nlooks odd";
            return true;
        };
        const Outcome run = Classify(tree, kSpamLike, {}, call);
        // ASSERT ends the test before indexing when fewer than two lines came out.
        ASSERT_GE(run.lines.size(), 2);
        EXPECT_EQ(run.lines[0], "Spam Rule of the plugin 'Quenzel' 'validates' triggered [" + QByteArray(c.weight) + "]");
        // The CR and the LF each became one blank.
        EXPECT_EQ(run.lines[1], QByteArray("Reason: Subject  looks odd")) << "a trace line is one line";
    }
}

TEST(Classification, TraceLinesAreSingleLines)
{
    // The value holds CR LF and a tab, and each becomes one blank in the trace. Text shaped like
    // another header field therefore stays inside the quoted value on the first line instead of
    // starting a line of its own.
    const HeaderList list = Message({{"subject", " =?x?= decoded\r\nX-Tarnock-AutoDecision:  0.00\tend"}});
    RuleTree tree = Tree("Subject | contains | *decoded* | Spam | 0\n");
    const Outcome run = Classify(tree, list);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_EQ(run.lines[0],
              "Spam Rule 'Subject' 'contains' *decoded* triggered [100.00] with ' =?x?= decoded  "
              "X-Tarnock-AutoDecision:  0.00 end'");
}

TEST(Classification, RuleEstimateHitOnlyForTheTargetItself)
{
    // ruleEstimateHit is true only when the node named as estimateTarget fired itself. The Cc rule
    // cannot fire on this message, and the group that fired through its Subject child does not
    // count.
    RuleTree tree = Tree("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *pills* | Spam | 0\n"
                         "  Cc | exists | - | Spam | 0\n");
    RuleTree::Node* group = tree.RootNode()->children[0].get();
    const struct {
        const char* name;
        RuleTree::Node* target;
        bool hit;
    } cases[] = {
        {"the fired rule", group->children[0].get(), true},
        {"a rule that did not fire", group->children[1].get(), false},
        {"the group above a fired rule", group, false},
        {"no target", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifyOptions options;
        options.estimateTarget = c.target;
        EXPECT_EQ(Classify(tree, kSpamLike, options).result.ruleEstimateHit, c.hit);
    }
}

TEST(Classification, RunTimeFieldsOfTheRecords)
{
    RuleTree tree = Tree("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *pills* | Spam | 70\n"
                         "  To | exists | - | Mail | 40\n");
    // The classification writes its run-time results into the nodes' data, which the checks below
    // read after the call.
    Classify(tree, kSpamLike);
    // The group's expected weight works out as 0.7·0.6 / (0.42 + 0.3·0.4) = 0.42 / 0.54 ≈ 0.778.
    const RuleTree::Node* group = tree.RootNode()->children[0].get();
    const RuleNodeData& subject = group->children[0]->data;
    const RuleNodeData& to = group->children[1]->data;
    // Levels count from 0 for the root's children.
    EXPECT_EQ(group->data.Level, 0);
    EXPECT_EQ(subject.Level, 1);
    EXPECT_EQ(subject.Triggered, 1);
    EXPECT_EQ(subject.Verdict, 1);
    // Spam 70 gives weight 0.7; mail 40 gives 1 − 0.4 = 0.6.
    EXPECT_FLOAT_EQ(subject.Weight, 0.7f);
    EXPECT_EQ(to.Verdict, 0);
    EXPECT_FLOAT_EQ(to.Weight, 0.6f);
    EXPECT_EQ(RuleText(subject.MatchedText), QByteArray(" Cheap pills, 80% off"));
    // The group's weight is the fold of its fired children; the mail child
    // fired last, so the group's verdict is mail.
    EXPECT_FLOAT_EQ(group->data.Weight, CombineLikelihoods(0.7f, 0.6f));
    EXPECT_EQ(group->data.Verdict, 0);
}

} // namespace
