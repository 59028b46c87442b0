// The black and white lists without a window: the sender taken from a From
// text, the list group looked up by name and kind, the duplicate test, the
// groups and rules the commands make; and the rule estimate's texts.
#include "classify/rule_estimate.h"
#include "classify/rule_lists.h"
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"

#include <gtest/gtest.h>

namespace {

RuleTree Tree(const char* text)
{
    RuleTree tree;
    QString error;
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return tree;
}

TEST(RuleLists, SenderAddress)
{
    struct Case {
        const char* from;
        const char* sender;
        const char* domain;
    };
    const Case cases[] = {
        {" Bob <bob@friends.example>", "bob@friends.example", "@friends.example"},
        {" \"Deals, Inc\" <deals@pills.example>", "deals@pills.example", "@pills.example"},
        {" bob@friends.example", "bob@friends.example", "@friends.example"},
        {"bob@friends.example (Bob)", "bob@friends.example", "@friends.example"},
        {" 'x'@y.example", "@y.example", "@y.example"},
        {" a@b.example,c@d.example", "a@b.example", "@b.example"},
        {" Undisclosed recipients", " Undisclosed recipients", " Undisclosed recipients"},
        {"<a@b@c>", "a@b@c", "@b@c"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(ExtractSenderAddress(c.from, false), c.sender);
        EXPECT_EQ(ExtractSenderAddress(c.from, true), c.domain);
    }
}

TEST(RuleLists, GroupLookUpByNameAndKind)
{
    RuleTree t = Tree("Black | OR | any of the following | Spam | 90\n"
                      "  From | contains | *@spam.example* | Spam | 90\n"
                      "White | AND | all of the following | Mail | 0\n"
                      "White | OR | any of the following | Mail | 50\n"
                      "Outer | OR | any of the following | Mail | 0\n"
                      "  Nested | OR | any of the following | Mail | 0\n"
                      "Black | OR | any of the following | Mail | 0\n");
    struct Case {
        const char* name;
        std::uint8_t kind;
        int index;  // among the top-level nodes; -1 none
    };
    const Case cases[] = {
        {"Black", kKindSpam, 0},
        {"Black", kKindMail, 4},   // the same name of the other kind
        {"White", kKindMail, 2},   // the AND group is skipped
        {"white", kKindMail, -1},  // exact, case too
        {"Nested", kKindMail, -1}, // top level only
        {"", kKindSpam, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.kind == kKindSpam ? " spam" : " mail"));
        RuleNode expected = nullptr;
        int i = 0;
        for (RuleNode n = t.FirstChild(t.Root()); n; n = t.NextSibling(n), ++i)
            if (i == c.index)
                expected = n;
        EXPECT_EQ(FindListGroup(t, c.name, c.kind), expected);
    }
    const auto choices = ListGroupChoices(t, kKindMail);
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[0].first, "White");
    EXPECT_EQ(choices[1].first, "Outer");
    EXPECT_EQ(choices[2].first, "Black");

    RuleNode black = FindListGroup(t, "Black", kKindSpam);
    EXPECT_TRUE(ListHasRule(t, black, "*@spam.example*"));
    EXPECT_FALSE(ListHasRule(t, black, "*@Spam.example*"));
    EXPECT_FALSE(ListHasRule(t, black, "*@spam.example"));
}

TEST(RuleLists, TheCommandsGroupsAndRules)
{
    RuleTree t = Tree("Rule | exists | - | Spam | 0\n");
    RuleNode g = AddListGroup(t, "My, list", kKindMail);
    AddListRule(t, g, ListRuleValue("bob@friends.example"), kKindMail);
    AddListRule(t, g, ListRuleValue("odd,name@x.example"), kKindMail);
    EXPECT_EQ(FormatRuleTreeText(t), "Rule | exists | - | Spam | 0\n"
                                     "My~ list | OR | any of the following | Mail | 90\n"
                                     "  From | contains | *bob@friends.example* | Mail | 90\n"
                                     "  From | contains | *odd~name@x.example* | Mail | 90\n");
    EXPECT_EQ(t.CheckType(g), kRuleCheckBox);

    // The value keeps at most 127 bytes.
    const QByteArray longSender(200, 'a');
    const QByteArray v = ListRuleValue(longSender);
    EXPECT_EQ(v.size(), 127);
    EXPECT_TRUE(v.startsWith("*aaa"));
}

TEST(RuleEstimate, Texts)
{
    RuleTree t = Tree("Subject | contains | *pills* | Spam | 60\n"
                      "[Plugin] | validates | Quenzel | Spam | 0\n"
                      "[Size] | less than | 100 | Mail | 0\n");
    RuleNode subject = t.FirstChild(t.Root());
    RuleNode plugin = t.NextSibling(subject);
    RuleNode size = t.NextSibling(plugin);

    // Four confirmed messages it fired on, three of them confirmed as spam,
    // and one it did not fire on.
    int fired = 0;
    int agreed = 0;
    for (bool mail : {false, false, true, false})
        CountRuleEstimate(fired, agreed, true, mail, kKindSpam);
    CountRuleEstimate(fired, agreed, false, false, kKindSpam);
    EXPECT_EQ(fired, 4);
    EXPECT_EQ(agreed, 3);
    EXPECT_EQ(RuleEstimateText(fired, agreed, true, t.Record(subject)),
              "75% (3/4) likelihood is estimated for the rule:Subject contains '*pills*'");
    EXPECT_EQ(RuleEstimateText(fired, agreed, true, t.Record(plugin)),
              "75% (3/4) likelihood is estimated for the rule:[Plugin] 'Quenzel' is passed");
    EXPECT_EQ(RuleEstimateText(3, 1, true, t.Record(size)),
              "33% (1/3) likelihood is estimated for the rule:[Size] smaller than '100'");
    EXPECT_EQ(RuleEstimateText(2, 2, true, nullptr), "100% (2/2) likelihood is estimated for the rule:");
    const char* none = "There are no confirmed messages matching the focused rule in the cache";
    EXPECT_EQ(RuleEstimateText(0, 0, true, t.Record(subject)), none);
    EXPECT_EQ(RuleEstimateText(0, 0, false, nullptr), none);

    // A mail rule agrees with confirmed mail.
    int mailFired = 0;
    int mailAgreed = 0;
    CountRuleEstimate(mailFired, mailAgreed, true, true, kKindMail);
    CountRuleEstimate(mailFired, mailAgreed, true, false, kKindMail);
    EXPECT_EQ(mailAgreed, 1);
}

} // namespace
