// The test one checked rule makes on one message: every check type, the
// special objects, the macros, case folding and the plug-in call.
#include "classify/rule_check.h"

#include "proxy/header_decoding.h"
#include "proxy/header_intake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// The few record fields a case sets; the kind defaults to spam, so only the mail cases give it.
struct Rule {
    const char* object;
    std::int32_t checkType;
    QByteArray value;
    std::uint8_t kind = kKindSpam;
};

// Starts from a value-initialised record, so Verdict, Triggered, MatchedText and PluginResult
// begin at zero and a test sees only what TestRule wrote. The object and value go in through
// SetRuleText, like stored rules.
RuleNodeData Record(const Rule& r)
{
    RuleNodeData d{};
    SetRuleText(d.Object, r.object);
    d.CheckType = r.checkType;
    SetRuleText(d.Value, r.value);
    d.Kind = r.kind;
    return d;
}

// A message as the intake leaves it: lower-cased names, values with the
// blank after the colon.
const HeaderList kMessage{
    {"from", " Alice <alice@friend.example>"},
    {"to", " bob@home.example"},
    {"subject", " Cheap VIAGRA now"},
    {"x-empty", ""},
    {"x-blank", " \t "},
    {"received", " from a"},
    {"received", " from b"},
    {"message-id", " <12345@mail.sender.example> "},
    {"x-tarnock-delivered-to", " bob@home.example"},
    {"x-tarnock-messagesize", " 2048"},
    {"[body]", "Hello Bob"},
};

// One row of a table: the rule, whether TestRule should return true, and the expected MatchedText.
// A null matched skips that check, while an empty text would demand an empty MatchedText.
struct CheckCase {
    const char* name;
    Rule rule;
    bool fires;
    const char* matched = nullptr;  // MatchedText when it fires, if given
};

// Each case gets a fresh record, RuleMessage and RuleTestContext over the same list, so no case
// sees state left by another. caseSensitive goes to RuleMessage; the default false folds case.
void RunCases(const HeaderList& list, const CheckCase* begin, const CheckCase* end, bool caseSensitive = false)
{
    for (const CheckCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        RuleNodeData r = Record(c->rule);
        // Both outputs are preset to 7, so the two checks below prove that TestRule writes them on
        // every outcome, including 0 when the rule does not fire.
        r.Verdict = 7;
        r.Triggered = 7;
        RuleMessage message(list, caseSensitive);
        RuleTestContext context;
        EXPECT_EQ(TestRule(r, message, context), c->fires);
        EXPECT_EQ(r.Triggered, c->fires ? 1 : 0);
        // Verdict is 1 only for a firing spam rule. A firing mail rule, as in the last case of
        // TheTenCheckTypes, leaves 0.
        EXPECT_EQ(r.Verdict, c->fires && c->rule.kind == kKindSpam ? 1 : 0);
        if (c->matched) {
            EXPECT_EQ(RuleText(r.MatchedText), QByteArray(c->matched));
        }
    }
}

TEST(RuleCheck, TheTenCheckTypes)
{
    using namespace RuleCheck;
    const CheckCase cases[] = {
        {"contains: a match fires, the value as stored is kept", {"Subject", Contains, "*viagra*"}, true,
         " Cheap VIAGRA now"},
        {"contains: no match", {"Subject", Contains, "*pills*"}, false},
        {"contains: anchored at both ends, the blank after the colon counts", {"Subject", Contains, "cheap*"}, false},
        {"contains: a field name is looked up ignoring case", {"SUBJECT", Contains, "*now"}, true},
        {"contains: a star fires on a present field", {"From", Contains, "*"}, true},
        {"contains: an empty field fires neither way", {"X-Empty", Contains, "*"}, false},
        {"does not contain: no match fires", {"Subject", ContainsNot, "*pills*"}, true, " Cheap VIAGRA now"},
        {"does not contain: a match does not fire", {"Subject", ContainsNot, "*viagra*"}, false},
        {"does not contain: an empty field does not fire", {"X-Empty", ContainsNot, "*x*"}, false},
        {"does not contain: a missing field does not fire", {"Reply-To", ContainsNot, "*x*"}, false},
        {"repeated fields were joined by the intake; the first entry counts", {"Received", Contains, " from a"},
         true},
        {"is empty: blanks and tabs only", {"X-Blank", IsEmpty, "-"}, true},
        {"is empty: nothing", {"X-Empty", IsEmpty, "-"}, true},
        {"is empty: text", {"Subject", IsEmpty, "-"}, false},
        {"is empty: a missing field does not fire", {"Reply-To", IsEmpty, "-"}, false},
        {"is not empty: text", {"Subject", IsNotEmpty, "-"}, true},
        {"is not empty: blanks", {"X-Blank", IsNotEmpty, "-"}, false},
        {"exists", {"To", Exists, "-"}, true},
        {"exists: an empty field exists", {"X-Empty", Exists, "-"}, true},
        {"exists: missing", {"Cc", Exists, "-"}, false},
        {"does not exist: missing", {"Cc", DoesNotExist, "-"}, true},
        {"does not exist: present", {"To", DoesNotExist, "-"}, false},
        {"larger than: the length in bytes with its blank", {"To", LargerThan, "16"}, true},
        {"larger than: equal length", {"To", LargerThan, "17"}, false},
        {"less than", {"To", LessThan, "18"}, true},
        {"larger than minus one never fires (unsigned)", {"To", LargerThan, "-1"}, false},
        {"less than minus one always fires (unsigned)", {"To", LessThan, "-1"}, true},
        {"a number followed by letters counts as the number", {"To", LargerThan, "10ab"}, true},
        {"a number with leading blanks and a sign", {"To", LessThan, "  +18"}, true},
        {"no digits give 0", {"X-Empty", LargerThan, "abc"}, false},
        {"a missing field never fires larger than", {"Cc", LessThan, "100"}, false},
        {"validates on a present field never calls a plug-in", {"Subject", Validates, "Quenzel"}, false},
        {"a group never fires here", {"[operator OR]", -1, "any of the following"}, false},
        {"an unknown check type never fires", {"Subject", 42, "*"}, false},
        {"[Body] is the body pseudo-field", {"[Body]", Contains, "*bob*"}, true},
        {"[Size] larger than, from the size entry", {"[Size]", LargerThan, "2047"}, true},
        {"[Size] not larger", {"[Size]", LargerThan, "2048"}, false},
        {"[Size] less than", {"[Size]", LessThan, "2049"}, true},
        {"[size] is found ignoring case", {"[size]", LessThan, "2049"}, true},
        {"[Size] exists is never in the list", {"[Size]", Exists, "-"}, false},
        {"[Size] does not exist", {"[Size]", DoesNotExist, "-"}, true},
        {"mail rules fire with the mail verdict", {"Subject", Contains, "*now", kKindMail}, true},
    };
    // The default caseSensitive false: "*viagra*" matches " Cheap VIAGRA now".
    RunCases(kMessage, std::begin(cases), std::end(cases));
}

// Each case has its own list, so a missing size entry can be tried. "$800" is read as hexadecimal
// 0x800 = 2048, which is larger than 2047. "12kB" is no number and gives 0.
TEST(RuleCheck, SizeEntry)
{
    using namespace RuleCheck;
    const struct {
        const char* name;
        HeaderList list;
        Rule rule;
        bool fires;
    } cases[] = {
        {"no size entry compares a size of 0", {{"subject", " x"}}, {"[Size]", LessThan, "1"}, true},
        {"no size entry is not larger than 0", {{"subject", " x"}}, {"[Size]", LargerThan, "0"}, false},
        {"hexadecimal with a dollar", {{"x-tarnock-messagesize", " $800"}}, {"[Size]", LargerThan, "2047"}, true},
        {"not a number gives 0", {{"x-tarnock-messagesize", " 12kB"}}, {"[Size]", LessThan, "1"}, true},
        {"the leading blank is skipped", {{"x-tarnock-messagesize", " 5000"}}, {"[Size]", LargerThan, "4999"}, true},
    };
    // Only the result is checked here; RunCases in the other tests covers Verdict and Triggered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleNodeData r = Record(c.rule);
        RuleMessage message(c.list, false);
        RuleTestContext context;
        EXPECT_EQ(TestRule(r, message, context), c.fires);
    }
}

TEST(RuleCheck, CaseFolding)
{
    using namespace RuleCheck;
    const HeaderList list{
        {"subject", " ÄPFEL und Birnen"},
        {"from", " \xC4\xff bad bytes VIAGRA"},  // not UTF-8 around a word
        {"to", " ΣΊΣΥΦΟΣ"},
        {"x-kelvin", " 5 \xE2\x84\xAA"},  // KELVIN SIGN folds to k
    };
    // The capital sigma at the end of the value is expected to fold to σ, the same as the others,
    // so each letter folds on its own. The bytes that are not UTF-8 must match byte for byte while
    // the ASCII word after them still folds.
    const CheckCase folded[] = {
        {"a UTF-8 capital folds to its small letter", {"Subject", Contains, "*äpfel*"}, true},
        {"the pattern folds too", {"Subject", Contains, "*ÄPFEL UND*"}, true},
        {"bytes that are not UTF-8 stay, the rest folds", {"From", Contains, "*\xC4\xff bad*viagra"}, true},
        {"Greek", {"To", Contains, "~σίσυφοσ"}, true},
        {"a sign that folds to an ASCII letter", {"X-Kelvin", Contains, "*5 k"}, true},
    };
    RunCases(list, std::begin(folded), std::end(folded));

    // With caseSensitive true, values and patterns are compared as stored, but field names are
    // still found regardless of case.
    const CheckCase sensitive[] = {
        {"a small pattern does not match capitals", {"Subject", Contains, "*äpfel*"}, false},
        {"the same case matches", {"Subject", Contains, "*ÄPFEL*"}, true},
        {"field names are still found ignoring case", {"SUBJECT", Contains, "*Birnen"}, true},
    };
    RunCases(list, std::begin(sensitive), std::end(sensitive), true);
}

// A 201-byte value, the blank plus 200 x's, is stored as its first 124 bytes plus "..." (127 bytes
// in all). A value of exactly 127 bytes is kept whole.
TEST(RuleCheck, MatchedTextIsCutLikeTheRecordField)
{
    const QByteArray longValue = " " + QByteArray(200, 'x');
    const HeaderList list{{"subject", longValue}};
    RuleNodeData r = Record({"Subject", RuleCheck::Contains, "*x"});
    RuleMessage message(list, false);
    RuleTestContext context;
    ASSERT_TRUE(TestRule(r, message, context));
    EXPECT_EQ(RuleText(r.MatchedText), longValue.left(124) + "...");

    const QByteArray exact(127, 'y');
    const HeaderList list127{{"subject", exact}};
    RuleMessage message127(list127, false);
    // The record is rebuilt inline for the second pattern, and the context is reused.
    ASSERT_TRUE(TestRule(r = Record({"Subject", RuleCheck::Contains, "*y"}), message127, context));
    EXPECT_EQ(RuleText(r.MatchedText), exact);
}

// Each macro is taken from the message. %mail% is the trimmed delivered-to address. %origin% is
// the part before the @ and %domain% the part after it. %msg-id% is the message id between the @
// and the closing bracket, trimmed. Only the first occurrence of a macro is replaced. A lone %
// stays as typed.
TEST(RuleCheck, Macros)
{
    const struct {
        const char* name;
        HeaderList list;
        const char* value;
        const char* expanded;
    } cases[] = {
        {"%mail% is the delivered-to address, trimmed", kMessage, "*%mail%*", "*bob@home.example*"},
        {"%origin% and %mail% in one value", kMessage, "%origin%+%mail%", "bob+bob@home.example"},
        {"%domain%", kMessage, "*@%domain%", "*@home.example"},
        {"a second %mail% stays as typed", kMessage, "%mail% %mail%", "bob@home.example %mail%"},
        {"%msg-id% is the host of the message id", kMessage, "*%msg-id%", "*mail.sender.example"},
        {"a message id without @ is taken whole", {{"message-id", " <abc> "}}, "%msg-id%", "<abc>"},
        {"a missing source gives the empty text", {{"subject", " x"}}, "a%mail%b%msg-id%c", "abc"},
        {"an address without @ is whole for all three", {{"x-tarnock-delivered-to", " local"}},
         "%origin%/%domain%", "local/local"},
        {"no macro", kMessage, "*100%*", "*100%*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleMessage message(c.list, false);
        EXPECT_EQ(ExpandRuleMacros(c.value, message), std::string(c.expanded));
    }

    // A rule with a macro matches what the macro expands to, however long.
    const QByteArray host(400, 'h');
    // "%msg-id%" expands to the 400-byte host, and the received value " by <host> with x" matches
    // "*<host> with*" only if the whole expansion is used.
    const HeaderList list{{"message-id", " <1@" + host + ">"}, {"received", " by " + host + " with x"}};
    RuleNodeData r = Record({"Received", RuleCheck::Contains, "*%msg-id% with*"});
    RuleMessage message(list, false);
    RuleTestContext context;
    EXPECT_TRUE(TestRule(r, message, context));
}

// The plug-in answer is a success flag, a score and a reason. Validates fires only when the score
// is above 0. Invalidates fires whenever it is not: at 0, below 0 and on NaN. A failed call makes
// neither fire.
TEST(RuleCheck, PluginRules)
{
    using namespace RuleCheck;
    struct Answer {
        bool ok;
        float isSpam;
        QByteArray reason;
    };
    const struct {
        const char* name;
        std::int32_t type;
        Answer answer;
        bool fires;
    } cases[] = {
        {"validates fires above 0", Validates, {true, 0.3f, "looks bad"}, true},
        {"validates does not fire at 0", Validates, {true, 0.0f, ""}, false},
        {"invalidates fires at 0", Invalidates, {true, 0.0f, ""}, true},
        {"invalidates fires below 0", Invalidates, {true, -1.0f, ""}, true},
        {"invalidates fires on not a number", Invalidates, {true, std::nanf(""), ""}, true},
        {"invalidates does not fire above 0", Invalidates, {true, 0.5f, ""}, false},
        {"a failed call fires neither", Validates, {false, 1.0f, "x"}, false},
        {"a failed call fires neither, invalidates", Invalidates, {false, 0.0f, ""}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray calledWith;
        bool afterCall = false;
        // The call records what it was given and returns the row's answer. The reason it sets
        // becomes MatchedText.
        const PluginRuleCall call = [&](const QByteArray& value, bool after, float& isSpam, QByteArray& reason) {
            calledWith = value;
            afterCall = after;
            isSpam = c.answer.isSpam;
            reason = c.answer.reason;
            return c.answer.ok;
        };
        RuleNodeData r = Record({"[Plugin]", c.type, "Quenzel|param"});
        // Preset to a value no answer gives, so the else branch can show that a failed call leaves
        // PluginResult alone.
        r.PluginResult = 0.25f;
        RuleMessage message(kMessage, false);
        RuleTestContext context;
        context.plugins = &call;
        context.confirmationPoll = true;
        EXPECT_EQ(TestRule(r, message, context), c.fires);
        EXPECT_EQ(calledWith, QByteArray("Quenzel|param"));
        EXPECT_TRUE(afterCall) << "a confirmation poll makes after-calls";
        if (c.answer.ok) {
            // NaN never equals itself, so the NaN row is compared with isnan.
            EXPECT_TRUE(r.PluginResult == c.answer.isSpam || (std::isnan(r.PluginResult) && std::isnan(c.answer.isSpam)));
            EXPECT_EQ(RuleText(r.MatchedText), c.answer.reason);
        } else {
            EXPECT_EQ(r.PluginResult, 0.25f) << "a failed call leaves the last answer";
        }
    }
    // No plug-ins at all: the call fails.
    RuleNodeData r = Record({"[Plugin]", Invalidates, "Quenzel"});
    RuleMessage message(kMessage, false);
    RuleTestContext context;
    EXPECT_FALSE(TestRule(r, message, context));
}

// A sender's header lines named like the special objects, collected by the
// intake: the rules still see the message's own body and size, and the
// plug-in is still asked.
TEST(RuleCheck, ForgedSpecialObjectsInTheHeaderAreNotTaken)
{
    using namespace RuleCheck;
    // The intake state that IntakeHeaderLine updates line by line. The empty line ends the header
    // and "buy" is the body. The size line after the body is still taken as the size entry, as the
    // [Size] case shows.
    QByteArray fieldName;
    std::uint16_t charset = kNoCharset;
    bool decoded = false, bodyStarted = false, ownInBody = false;
    HeaderList list;
    const IntakeFields fields{&fieldName, &charset, &decoded, &bodyStarted, &ownInBody, &list};
    for (const QByteArray& line : {QByteArray("[Body]: a long forged body that says nothing"), QByteArray("[size]: 1"),
                                   QByteArray("[PLUGIN]: x"), QByteArray("[Script]: x"), QByteArray("Subject: s"),
                                   QByteArray(), QByteArray("buy"), QByteArray("X-Tarnock-MessageSize: 5000")})
        IntakeHeaderLine(fields, line, IntakeOptions());

    // [Body] less than 4 holds for the 3-byte "buy" but not for the long forged text. The forged
    // "[size]: 1" line shows up only under the name X-Foreign-[Size], with its value " 1".
    const CheckCase cases[] = {
        {"[Body] is the body", {"[Body]", Contains, "*"}, true, "buy"},
        {"[Body] length is the body's", {"[Body]", LessThan, "4"}, true},
        {"[Size] is the size entry", {"[Size]", LargerThan, "4999"}, true},
        {"[Size] is not a field", {"[Size]", Exists, "-"}, false},
        {"a renamed field can be checked by its new name", {"X-Foreign-[Size]", Contains, " 1"}, true},
    };
    RunCases(list, std::begin(cases), std::end(cases));

    // Both plug-in objects still call the plug-in even though header lines with those names were
    // sent.
    for (const char* object : {"[Plugin]", "[Script]"}) {
        SCOPED_TRACE(object);
        bool asked = false;
        const PluginRuleCall call = [&](const QByteArray&, bool, float& isSpam, QByteArray&) {
            asked = true;
            isSpam = 1.0f;
            return true;
        };
        RuleNodeData r = Record({object, Validates, "Quenzel"});
        RuleMessage message(list, false);
        RuleTestContext context;
        context.plugins = &call;
        EXPECT_TRUE(TestRule(r, message, context));
        EXPECT_TRUE(asked);
    }
}

// Leading blanks, tabs and newlines are skipped, then one sign and digits are read up to the first
// other byte. A blank between the sign and the digits gives 0. Values beyond the int32 range clamp
// to its ends.
TEST(RuleCheck, CInteger)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12", 12}, {"  -7x", -7}, {"+3", 3}, {"", 0}, {"abc", 0}, {"\t\n42", 42}, {"- 5", 0},
        {"99999999999", std::numeric_limits<std::int32_t>::max()},
        {"-99999999999", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseCInteger(c.text), c.value);
    }
}

} // namespace
