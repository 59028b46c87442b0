// The black and white lists without a window: the sender taken from a From
// text, the list group looked up by name and kind, the duplicate test, the
// groups and rules the commands make; and the rule estimate's texts.
#include "classify/rule_check.h"
#include "classify/rule_estimate.h"
#include "classify/rule_lists.h"
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"

#include <gtest/gtest.h>

namespace {

// Parses the readable rule text. A parse failure is recorded as a non-fatal test failure carrying
// the parser's message, and the tree is returned anyway, so the test goes on with whatever the
// parser built.
RuleTree Tree(const char* text)
{
    RuleTree tree;
    QString error;
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return tree;
}

// With false the sender's address comes back, with true its domain from the "@" on. The cases show
// several rules. An address in angle brackets wins over the display name. Only the first address
// of a comma list is taken. A text without "@" comes back unchanged, leading blank included. With
// two "@" the domain starts at the first, so "<a@b@c>" gives "@b@c".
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

// FindListGroup looks only at top-level OR groups and wants both the exact name and the given
// kind. So the "White" AND group at index 1 is passed over for the OR group at index 2, and
// "Black" of mail is a different group from "Black" of spam.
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
        // The expected node is found by counting top-level siblings. An index of -1 is never
        // reached, so the lookup must then give null.
        RuleNode expected = nullptr;
        int i = 0;
        for (RuleNode n = t.FirstChild(t.Root()); n; n = t.NextSibling(n), ++i)
            if (i == c.index)
                expected = n;
        EXPECT_EQ(FindListGroup(t, c.name, c.kind), expected);
    }
    // The mail choices are the top-level OR groups of kind mail, in tree order. The AND "White",
    // the nested group and the spam "Black" are left out, while the mail "Black" at the end is
    // kept.
    const auto choices = ListGroupChoices(t, kKindMail);
    ASSERT_EQ(choices.size(), 3);
    EXPECT_EQ(choices[0].first, "White");
    EXPECT_EQ(choices[1].first, "Outer");
    EXPECT_EQ(choices[2].first, "Black");

    // ListHasRule compares a rule's Value byte for byte, so a change of case or a missing trailing
    // "*" is no duplicate.
    RuleNode black = FindListGroup(t, "Black", kKindSpam);
    EXPECT_TRUE(ListHasRule(t, black, "*@spam.example*"));
    EXPECT_FALSE(ListHasRule(t, black, "*@Spam.example*"));
    EXPECT_FALSE(ListHasRule(t, black, "*@spam.example"));
}

TEST(RuleLists, TheCommandsGroupsAndRules)
{
    RuleTree t = Tree("Rule | exists | - | Spam | 0\n");
    // AddListGroup appends its group after the rules already there, as an OR group with likelihood
    // 90. The text form below shows the comma of its name as "~".
    RuleNode g = AddListGroup(t, "My, list", kKindMail);
    // ListRuleValue wraps the sender's address in "*". The text " odd,name" holds no address, so
    // its value keeps the whole text, leading blank included, and turns the comma into "~".
    AddListRule(t, g, ListRuleValue(" Bob <bob@friends.example>", false), kKindMail);
    AddListRule(t, g, ListRuleValue(" odd,name", false), kKindMail);
    EXPECT_EQ(FormatRuleTreeText(t), "Rule | exists | - | Spam | 0\n"
                                     "My~ list | OR | any of the following | Mail | 90\n"
                                     "  From | contains | *bob@friends.example* | Mail | 90\n"
                                     "  From | contains | * odd~name* | Mail | 90\n");
    // The new list group carries a plain check box, not a tri-state one.
    EXPECT_EQ(t.CheckType(g), kRuleCheckBox);

    // The value keeps at most 127 bytes.
    const QByteArray longSender(200, 'a');
    // A 200-byte sender gives a value of exactly 127 bytes, beginning with the "*" ahead of the
    // cut address.
    const QByteArray v = ListRuleValue(longSender, false);
    EXPECT_EQ(v.size(), 127);
    EXPECT_TRUE(v.startsWith("*aaa"));
}

// The list rule made from a received From text matches that sender but no
// other address of its domain: what the sender wrote ("*", "~", "^", "%",
// an empty local part) cannot widen the rule beyond one byte per place.
TEST(RuleLists, TheRuleMatchesTheSenderNotItsDomain)
{
    // Each case pairs the expected stored value with two From headers. The rule must fire on the
    // sender's own header and stay silent on the other sender's.
    struct Case {
        const char* name;
        const char* from;   // the message row's From text
        bool domainOnly;
        const char* value;
        const char* other;  // another sender's From, which must not match
        const char* header = nullptr;  // the From header when the row's differs
    };
    // The cases show how the value is built. Each "*", "%" and comma the sender wrote is stored as
    // "~", while "^" and "~" stay. A "<", or the blank ahead of a wildcarded local part, is kept
    // in the value, and the blank is kept even when the row text was trimmed of it. Where the
    // address ends the From text, the value has no closing "*", so the match must end at the end
    // of the header.
    const Case cases[] = {
        {"plain address", " Bob <bob@gmail.example>", false, "*bob@gmail.example*", " Eve <eve@gmail.example>"},
        {"\"*\" as the local part", " Spam <*@gmail.example>", false, "*<~@gmail.example*",
         " Alice <alice@gmail.example>"},
        {"\"*\" after the blank of the header", " *@gmail.example", false, "* ~@gmail.example*",
         " alice@gmail.example"},
        {"a row trimmed of that blank", "*@gmail.example", false, "* ~@gmail.example*", " alice@gmail.example",
         " *@gmail.example"},
        {"several \"*\"", " <a*b**@gmail.example>", false, "*a~b~~@gmail.example*", " <anybody@gmail.example>"},
        {"\"*\" after a comma", " x,*@gmail.example", false, "*x~~@gmail.example*", " <alice@gmail.example>"},
        {"\"*\" ending the domain", " <bob@gmail.*>", false, "*bob@gmail.~>*", " <bob@gmail.evil.example>"},
        {"\"*\" ending the text", " bob@gmail.*", false, "*bob@gmail.~", " bob@gmail.evil"},
        {"\"^\" inside", " <a^b@gmail.example>", false, "*a^b@gmail.example*", " <axb@gmail.example>"},
        {"\"^\" as the local part", " <^@gmail.example>", false, "*<^@gmail.example*", " <alice9@gmail.example>"},
        {"\"~\" inside", " <a~b@gmail.example>", false, "*a~b@gmail.example*", " <alice@gmail.example>"},
        {"\"~\" as the local part", " <~@gmail.example>", false, "*<~@gmail.example*",
         " <alice@gmail.example>"},
        {"a macro in the local part", " <%msg-id%@gmail.example>", false, "*<~msg-id~@gmail.example*",
         " <alice@gmail.example>"},
        {"no local part", " <@gmail.example>", false, "*<@gmail.example*", " <alice@gmail.example>"},
        {"domain only", " Bob <bob@gmail.example>", true, "*@gmail.example*", " <bob@yahoo.example>"},
        {"domain only, \"*\" in the domain", " <x@*.example>", true, "*@~.example*", " <bob@yahoo.example>"},
        {"domain only, \"*\" as the domain", " <x@*>", true, "*@~>*", " <bob@gmail.example>"},
        {"no address, a comma", " Undisclosed, recipients", false, "* Undisclosed~ recipients*", " Undisclosed"},
        {"no address, ending in \"*\"", " *", false, "* ~", " Eve <eve@gmail.example>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray value = ListRuleValue(c.from, c.domainOnly);
        EXPECT_EQ(value, c.value);

        // This is a lone From-contains rule holding the value. The fires lambda builds a message
        // from a From header plus a delivered-to header and reports whether that rule alone fires.
        RuleNodeData rule{};
        SetRuleText(rule.Object, "From");
        rule.CheckType = RuleCheck::Contains;
        SetRuleText(rule.Value, value);
        auto fires = [&rule](const char* from) {
            const HeaderList list{{"from", from}, {"x-tarnock-delivered-to", " me@home.example"}};
            RuleMessage message(list, false);
            RuleTestContext context;
            return TestRule(rule, message, context);
        };
        // Where the row text differs from the header, the header is used, since the rule runs on
        // the message's header and not on the row.
        EXPECT_TRUE(fires(c.header ? c.header : c.from));
        EXPECT_FALSE(fires(c.other));

        // The duplicate test sees the value the command stores.
        RuleTree tree = Tree("White | OR | any of the following | Mail | 90\n");
        RuleNode white = tree.FirstChild(tree.Root());
        EXPECT_FALSE(ListHasRule(tree, white, value));
        AddListRule(tree, white, value, kKindMail);
        EXPECT_TRUE(ListHasRule(tree, white, ListRuleValue(c.from, c.domainOnly)));
    }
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
    // The percentage is agreed over fired as a whole number, so 3/4 shows as 75% and 1/3 as 33%.
    // After the colon comes the rule's own text: Object, the check's wording, then Value in
    // quotes. A plugin rule reads "'Value' is passed" and a size check reads "smaller than".
    EXPECT_EQ(RuleEstimateText(fired, agreed, true, t.Record(subject)),
              "75% (3/4) likelihood is estimated for the rule:Subject contains '*pills*'");
    EXPECT_EQ(RuleEstimateText(fired, agreed, true, t.Record(plugin)),
              "75% (3/4) likelihood is estimated for the rule:[Plugin] 'Quenzel' is passed");
    EXPECT_EQ(RuleEstimateText(3, 1, true, t.Record(size)),
              "33% (1/3) likelihood is estimated for the rule:[Size] smaller than '100'");
    // Without a record, only the percentage part is given. With nothing fired, the fixed
    // no-messages text comes back whatever the record or the third argument.
    EXPECT_EQ(RuleEstimateText(2, 2, true, nullptr), "100% (2/2) likelihood is estimated for the rule:");
    const char* none = "There are no confirmed messages matching the focused rule in the cache";
    EXPECT_EQ(RuleEstimateText(0, 0, true, t.Record(subject)), none);
    EXPECT_EQ(RuleEstimateText(0, 0, false, nullptr), none);

    // A mail rule agrees with confirmed mail.
    int mailFired = 0;
    int mailAgreed = 0;
    // mailAgreed ends at 1, because for a mail rule only the confirmed mail agrees.
    CountRuleEstimate(mailFired, mailAgreed, true, true, kKindMail);
    CountRuleEstimate(mailFired, mailAgreed, true, false, kKindMail);
    EXPECT_EQ(mailAgreed, 1);
}

} // namespace
