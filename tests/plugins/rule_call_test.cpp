// Plug-in rule calls: what a test plug-in returns, what the program makes of
// it, and what the plug-in was asked and saw.
#include "plugin_test_support.h"

#include "classify/classify_message.h"
#include "classify/likelihood.h"
#include "classify/plugin_text.h"
#include "classify/rule_trace.h"
#include "classify/rule_tree_text.h"

#include <cmath>
#include <stdexcept>

namespace {

// One call of CallPluginRule and everything that can be checked about it. value is the rule's
// text: a plug-in name, optionally followed by "|" and the parameters handed to the plug-in.
// afterCall chooses after-call mode. hr, result and reason are what the call must return. calls
// and seenParams are checked against the journal of the plug-in the case targets.
struct RuleCallCase {
    const char* name;
    QByteArray value;
    bool afterCall;
    HRESULT hr;
    float result;
    QByteArray reason;
    QList<QByteArray> calls;  // the plug-in's methods called, in order
    QByteArray seenParams;    // the parameters the plug-in read
};

// Expected journal sequences. In after-call mode AfterProcessMailMessage comes first.
// GiveReasonOfDecision follows ProcessMailMessage only when the first call succeeded and the
// plug-in is not revision 0.
const QList<QByteArray> kProcess = {"ProcessMailMessage"};
const QList<QByteArray> kProcessAndReason = {"ProcessMailMessage", "GiveReasonOfDecision"};
const QList<QByteArray> kAfterAndProcess = {"AfterProcessMailMessage", "ProcessMailMessage"};

const std::vector<RuleCallCase>& RuleCallCases()
{
    // Built once and returned by reference, so the table outlives every loop over it. The 127-byte
    // case works out as "r=1;" (4 bytes) plus 123 of the 200 'p' bytes, 127 in all. The hr=1 cases
    // show that the returned code is the last method's: RuleTestZero stops after
    // ProcessMailMessage and returns S_FALSE, while RuleTest then asks for a reason and returns
    // S_OK.
    static const std::vector<RuleCallCase> cases = {
        {"0 without reason", "RuleTest|r=0", false, S_OK, 0.0f, "", kProcessAndReason, "r=0"},
        {"1 with reason", "RuleTest|r=1;reason=sure", false, S_OK, 1.0f, "sure", kProcessAndReason,
         "r=1;reason=sure"},
        {"0.3 with reason", "RuleTest|r=0.3;reason=partly", false, S_OK, 0.3f, "partly", kProcessAndReason,
         "r=0.3;reason=partly"},
        {"-1 counts as 0", "RuleTest|r=-1", false, S_OK, 0.0f, "", kProcessAndReason, "r=-1"},
        {"2 counts as 1", "RuleTest|r=2;reason=very", false, S_OK, 1.0f, "very", kProcessAndReason,
         "r=2;reason=very"},
        {"NaN counts as 0", "RuleTest|r=nan", false, S_OK, 0.0f, "", kProcessAndReason, "r=nan"},
        {"infinity counts as 1", "RuleTest|r=inf", false, S_OK, 1.0f, "", kProcessAndReason, "r=inf"},
        {"a reason with line breaks becomes one line", "RuleTest|r=1;reason=@lines", false, S_OK, 1.0f,
         "first  second third", kProcessAndReason, "r=1;reason=@lines"},
        {"a long reason is cut to 4 KiB", "RuleTest|r=1;reason=@long", false, S_OK, 1.0f,
         QByteArray(kMaxPluginTextBytes, 'x'), kProcessAndReason, "r=1;reason=@long"},
        {"a failing reason fails the call", "RuleTest|r=1;reason=why;reasonhr=80004005", false, E_FAIL, 0.0f, "",
         kProcessAndReason, "r=1;reason=why;reasonhr=80004005"},
        {"a failing call asks no reason", "RuleTest|r=1;hr=80004005", false, E_FAIL, 0.0f, "", kProcess,
         "r=1;hr=80004005"},
        {"an unknown failure code", "RuleTest|r=1;hr=8000ABCD", false, static_cast<HRESULT>(0x8000ABCDu), 0.0f, "",
         kProcess, "r=1;hr=8000ABCD"},
        {"S_FALSE is a success", "RuleTestZero|r=0.5;hr=1", false, S_FALSE, 0.5f, "", kProcess, "r=0.5;hr=1"},
        {"the result is that of the last method called", "RuleTest|r=0.5;hr=1", false, S_OK, 0.5f, "",
         kProcessAndReason, "r=0.5;hr=1"},
        {"revision 0 is never asked for a reason", "RuleTestZero|r=0.3;reason=x", false, S_OK, 0.3f, "", kProcess,
         "r=0.3;reason=x"},
        {"no such plug-in", "Missing|r=1", false, E_INVALIDARG, 0.0f, "", {}, ""},
        {"no parameters", "RuleTest", false, S_OK, 0.0f, "", kProcessAndReason, ""},
        {"everything after the first bar", "RuleTest|r=1|more", false, S_OK, 1.0f, "", kProcessAndReason,
         "r=1|more"},
        {"the name in another case", "RULETEST|r=1", false, S_OK, 1.0f, "", kProcessAndReason, "r=1"},
        {"parameters are cut to 127 bytes", "RuleTest|r=1;" + QByteArray(200, 'p'), false, S_OK, 1.0f, "",
         kProcessAndReason, "r=1;" + QByteArray(123, 'p')},
        {"after-call mode", "RuleTest|r=1;reason=no", true, S_OK, 1.0f, "", kAfterAndProcess, "r=1;reason=no"},
        {"after-call mode, AfterProcessMailMessage not implemented", "RuleTest|r=1;afterhr=80004001", true,
         E_NOTIMPL, 0.0f, "", {"AfterProcessMailMessage"}, ""},
    };
    return cases;
}

// Each test gets a fresh program folder holding the three test plug-ins under the names the host
// will find them by. The window state supplies the message headers the plug-ins read.
class RuleCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The files are in place before the session is made over the folder's path.
        folder.addFile(TestPluginPath("rules"), "rules.so");
        folder.addFile(TestPluginPath("rules0"), "rules0.so");
        folder.addFile(TestPluginPath("throws_in_call"), "throws.so");
        session = std::make_unique<PluginHostSession>(folder.path());
        // The Subject keeps its leading blank, the form the other tests use for stored header
        // values.
        window.list = {{"subject", " Hello"}};
    }
    void TearDown() override
    {
        // The session is dropped before the shared rule parameters are cleared, so the next test
        // starts without the last call's parameters.
        session.reset();
        CurrentRuleParameters.clear();
    }

    // The journal collects one line per plug-in method call, readable by plug-in name. Each case
    // clears it before use.
    PluginJournal journal;
    TestProgramFolder folder;
    TestWindowState window;
    std::unique_ptr<PluginHostSession> session;
};

TEST_F(RuleCallTest, ResultsReasonsAndCalls)
{
    for (const RuleCallCase& c : RuleCallCases()) {
        SCOPED_TRACE(c.name);
        // Without this clear, journal.methodsOf would also hold the calls of earlier cases.
        journal.clear();
        // Sentinel outputs prove the call writes both result and reason on every path. For
        // example, "Missing|r=1" must turn -9 into 0 and "stale" into an empty string while
        // returning E_INVALIDARG.
        float result = -9.0f;
        QByteArray reason = "stale";
        EXPECT_EQ(CallPluginRule(c.value, &result, c.afterCall, &reason), c.hr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reason, c.reason);
        // The journal is keyed by the exact name, so "RULETEST|r=1" is checked under "RuleTest".
        // For "Missing", an empty calls list means RuleTest was not called either.
        const QByteArray plugin = c.value.startsWith("RuleTestZero") ? "RuleTestZero" : "RuleTest";
        EXPECT_EQ(journal.methodsOf(plugin), c.calls);
        if (!c.calls.isEmpty()) {
            // The first journal line shows what the plug-in saw. ProcessMailMessage logs an hr of
            // 00000000 and the parameter text it read. AfterProcessMailMessage logs the WasSPAM
            // value passed in.
            const QByteArray expected = c.calls.first() == "ProcessMailMessage"
                ? "ProcessMailMessage hr=00000000 params=" + c.seenParams
                : QByteArray("AfterProcessMailMessage was=0");  // WasSPAM is always 0.0
            EXPECT_EQ(journal.of(plugin).first(), expected);
        }
        // No case, failing ones included, may leave a VIOLATION line in the journal.
        EXPECT_FALSE(journal.contains("VIOLATION"));
    }
}

// ClampPluginResult maps any float into [0, 1]. NaN and -infinity become 0, +infinity becomes 1,
// and -0.0 compares equal to 0. A tiny positive value such as 1e-30 passes through unchanged, with
// no flushing to zero.
TEST_F(RuleCallTest, ClampingOfIsSpam)
{
    struct Case {
        float in;
        float out;
    };
    const Case cases[] = {{0.0f, 0.0f},  {1.0f, 1.0f},      {0.3f, 0.3f},      {-1.0f, 0.0f},
                          {2.0f, 1.0f},  {NAN, 0.0f},       {INFINITY, 1.0f},  {-INFINITY, 0.0f},
                          {-0.0f, 0.0f}, {1e-30f, 1e-30f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(ClampPluginResult(c.in), c.out);
    }
}

// The throws.so plug-in, named Thrower, raises an exception inside its call. The exception must
// not escape CallPluginRule, which reports E_FAIL with result 0 in both normal and after-call
// mode.
TEST_F(RuleCallTest, APluginThatThrowsGivesAFailedCall)
{
    float result = -1.0f;
    QByteArray reason;
    // The second call reuses result, so 0 must be written again rather than left over.
    EXPECT_EQ(CallPluginRule("Thrower", &result, false, &reason), E_FAIL);
    EXPECT_EQ(result, 0.0f);
    EXPECT_EQ(CallPluginRule("Thrower", &result, true, &reason), E_FAIL);
    EXPECT_EQ(result, 0.0f);
}

TEST_F(RuleCallTest, AnEarlyReleaseOfTheHostIsAnErrorOfTheProgram)
{
    // The plug-in kept the reference it took in Init; releasing it again and
    // again drops the references of the others and then the program's own.
    const int refs = HostApplicationObject->RefCount();
    // At least one release must succeed before the refused one. With refs 3, the calls for i=1 and
    // i=2 take the count from 3 to 1, and the third call is the one that throws.
    ASSERT_GE(refs, 2);
    float result = -1.0f;
    // releasehost with a null reason pointer: each call drops one more host reference and still
    // returns S_OK.
    for (int i = 1; i < refs; ++i)
        EXPECT_EQ(CallPluginRule("RuleTest|releasehost", &result, false, nullptr), S_OK);
    // The release that would drop the program's own reference surfaces as a std::runtime_error out
    // of CallPluginRule instead of an HRESULT.
    try {
        CallPluginRule("RuleTest|releasehost", &result, false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "An attempt has been made to Release host object");
    }
    EXPECT_NE(HostApplicationObject, nullptr);  // still alive
    // The refusal is reported only through the exception; no error is left behind for
    // TakeHostObjectError.
    EXPECT_EQ(TakeHostObjectError(), "");
    // One AddRef for each release call made above, so later tests find the host's count back where
    // it started.
    for (int i = 0; i < refs; ++i)
        HostApplicationObject->AddRef();
}

// With an account set as the header source, the probe plug-in's header queries are answered from
// that account, not from the window's Subject " Hello".
TEST_F(RuleCallTest, TheHeaderObjectAnswersFromTheAccountOfTheMessage)
{
    ClientCustomData account;
    account.HeaderList = {{"subject", " From the account"}};
    account.ServerAsTyped = "pop.example.org:110";
    account.EMail = "a@example.org";
    // The source points at a local, so it must be reset to nullptr before the test ends; EXPECT
    // failures do not stop the test, so that reset always runs.
    SetPluginHeaderSource(&account);
    float result = 0.0f;
    EXPECT_EQ(CallPluginRule("RuleTest|probe", &result, false, nullptr), S_OK);
    // The lookup by "SUBJECT" finds the "subject" entry, so field names match regardless of case.
    // The leading blank is returned as stored.
    EXPECT_TRUE(journal.contains("probe FieldValueByName SUBJECT hr=00000000 value= From the account"));
    EXPECT_TRUE(journal.contains("probe ClientPOPServerName hr=00000000 null=0 value=pop.example.org:110"));
    EXPECT_TRUE(journal.contains("probe ClientEMailAddress hr=00000000 null=0 value=a@example.org"));
    SetPluginHeaderSource(nullptr);
}

// --- Through the classification ---------------------------------------------

struct ClassifyCase {
    // One rule tree, in the text form ParseRuleTreeText reads, and the expected outcome of
    // classifying the window's message with it. decision is 1 for spam and 0 for mail in these
    // cases. trace holds every line the classification writes, each ending in a newline.
    const char* name;
    const char* tree;
    bool confirmationPoll;
    float likelihood;
    int decision;
    QByteArray trace;
};

// The last trace line of a tree with weighted rules: the combined likelihood as a percentage,
// formatted as the trace formats numbers. Combined(0.0f, 0.25f) is the line expected when a
// weight-50 rule does not fire.
QByteArray Combined(float likelihood, float binaryWeight)
{
    return "Combined result of probabilistic estimation and binary logic gives "
        + TraceNumber(CombineLikelihoods(likelihood, binaryWeight) * 100.0) + "\n";
}

// Closing lines for trees whose rules all have weight 0. Only a binary decision is made, shown as
// a pseudo-likelihood of 100 or 0.
const QByteArray kSpamPseudo100 = "Final binary logic decision is: spam\nPseudo-Likelihood of spam: 100.00\n";
const QByteArray kMailPseudo0 = "Final binary logic decision is: mail\nPseudo-Likelihood of spam: 0.00\n";

const std::vector<ClassifyCase>& ClassifyCases()
{
    // Plug-in results go through the same clamping as above: r=-1 acts as 0, so an "invalidates"
    // rule fires, and NaN on a Mail rule fires as mail. Weight 50 with r=0.3 gives the rule a
    // trace value of 15.00, with binary weight 0.75 if spam fires and 0.25 if not. Reasons in the
    // trace are cut to 127 bytes, unlike the kMaxPluginTextBytes limit of a direct call. A
    // confirmation poll prints no Reason line, and a plug-in that answers E_NOTIMPL there fires
    // neither way.
    static const std::vector<ClassifyCase> cases = {
        {"1 with a reason", "[Plugin] | validates | RuleTest|r=1;reason=sure | Spam | 0\n", false, 1.0f, 1,
         "Spam Rule of the plugin 'RuleTest|r=1;reason=sure' 'validates' triggered [100.00]\n"
         "Reason: sure\n" + kSpamPseudo100},
        {"0 does not validate", "[Plugin] | validates | RuleTest|r=0;reason=clean | Spam | 0\n", false, 0.0f, 0,
         kMailPseudo0},
        {"0 invalidates", "[Plugin] | invalidates | RuleTest|r=0 | Mail | 0\n", false, 0.0f, 0,
         "Mail Rule of the plugin 'RuleTest|r=0' 'invalidates' triggered [ 0.00]\n" + kMailPseudo0},
        {"0.3 weighs the rule's likelihood", "[Plugin] | validates | RuleTest|r=0.3;reason=partly | Spam | 50\n",
         false, CombineLikelihoods(PluginRuleWeight(0.5, 0.3), 0.75), 1,
         "Spam Rule of the plugin 'RuleTest|r=0.3;reason=partly' 'validates' triggered [15.00]\n"
         "Reason: partly\n"
         "Final binary logic decision is: spam\n"
         "Likelihood of spam: 15.00\n" + Combined(PluginRuleWeight(0.5, 0.3), 0.75)},
        {"-1 counts as 0: invalidates", "[Plugin] | invalidates | RuleTest|r=-1 | Spam | 0\n", false, 1.0f, 1,
         "Spam Rule of the plugin 'RuleTest|r=-1' 'invalidates' triggered [100.00]\n" + kSpamPseudo100},
        {"-1 counts as 0: does not validate", "[Plugin] | validates | RuleTest|r=-1 | Spam | 50\n", false,
         0.0f, 0,
         "Final binary logic decision is: mail\nLikelihood of spam:  0.00\n" + Combined(0.0f, 0.25f)},
        {"2 counts as 1: the rule's own likelihood", "[Plugin] | validates | RuleTest|r=2 | Spam | 50\n", false,
         CombineLikelihoods(0.5f, 0.75), 1,
         "Spam Rule of the plugin 'RuleTest|r=2' 'validates' triggered [50.00]\n"
         "Final binary logic decision is: spam\n"
         "Likelihood of spam: 50.00\n" + Combined(0.5f, 0.75f)},
        {"NaN counts as 0", "[Plugin] | invalidates | RuleTest|r=nan;reason=odd | Mail | 0\n", false, 0.0f, 0,
         "Mail Rule of the plugin 'RuleTest|r=nan;reason=odd' 'invalidates' triggered [ 0.00]\n"
         "Reason: odd\n" + kMailPseudo0},
        {"no such plug-in fires neither way",
         "[Plugin] | validates | Missing | Spam | 0\n[Plugin] | invalidates | Missing | Spam | 0\n", false,
         0.0f, 0, kMailPseudo0},
        {"a failed call fires neither way", "[Plugin] | invalidates | RuleTest|r=0;hr=80004005 | Spam | 0\n",
         false, 0.0f, 0, kMailPseudo0},
        {"a reason on many lines is one line", "[Plugin] | validates | RuleTest|r=1;reason=@lines | Spam | 0\n",
         false, 1.0f, 1,
         "Spam Rule of the plugin 'RuleTest|r=1;reason=@lines' 'validates' triggered [100.00]\n"
         "Reason: first  second third\n" + kSpamPseudo100},
        {"a long reason is cut to 127 bytes", "[Plugin] | validates | RuleTest|r=1;reason=@long | Spam | 0\n",
         false, 1.0f, 1,
         "Spam Rule of the plugin 'RuleTest|r=1;reason=@long' 'validates' triggered [100.00]\n"
         "Reason: " + QByteArray(127, 'x') + "\n" + kSpamPseudo100},
        {"revision 0 gives no reason", "[Plugin] | validates | RuleTestZero|r=1;reason=none | Spam | 0\n", false,
         1.0f, 1, "Spam Rule of the plugin 'RuleTestZero|r=1;reason=none' 'validates' triggered [100.00]\n" + kSpamPseudo100},
        {"in a group", "Plug-ins | OR | any of the following | Spam | 0\n"
                       "  [Plugin] | validates | RuleTest|r=1;reason=deep | Spam | 0\n",
         false, 1.0f, 1,
         "  Spam Rule of the plugin 'RuleTest|r=1;reason=deep' 'validates' triggered [100.00]\n"
         "  Reason: deep\n"
         "Spam Group Rule [OR] 'Plug-ins' triggered [100.00]\n" + kSpamPseudo100},
        {"a confirmation poll: after-call, no reason", "[Plugin] | validates | RuleTest|r=1;reason=late | Spam | 0\n",
         true, 1.0f, 1, "Spam Rule of the plugin 'RuleTest|r=1;reason=late' 'validates' triggered [100.00]\n" + kSpamPseudo100},
        {"a confirmation poll with a plug-in that does not learn",
         "[Plugin] | validates | RuleTest|r=1;afterhr=80004001 | Spam | 0\n", true, 0.0f, 0, kMailPseudo0},
        {"a plug-in rule on a field the message has is never called",
         "Subject | validates | RuleTest|r=1 | Spam | 0\n", false, 0.0f, 0, kMailPseudo0},
    };
    return cases;
}

TEST_F(RuleCallTest, ThroughTheClassification)
{
    window.list = {{"from", " someone@example.org"}, {"subject", " Hello"}};
    // No account is left as the header source, so the plug-ins read the window's From and Subject.
    SetPluginHeaderSource(nullptr);
    for (const ClassifyCase& c : ClassifyCases()) {
        SCOPED_TRACE(c.name);
        journal.clear();
        RuleTree tree;
        QString error;
        // An ASSERT inside the loop ends the whole test on the first tree that fails to parse; the
        // error text is printed.
        ASSERT_TRUE(ParseRuleTreeText(c.tree, tree, &error)) << error.toStdString();
        QList<QByteArray> pending;
        QByteArray lines;
        // The trace writes each finished line to the sink, which appends a newline. pending must
        // be empty afterwards, meaning no line was held back unwritten.
        RuleTrace trace(pending, [&](const QByteArray& line) { lines += line + "\n"; });
        ClassifyOptions options;
        options.confirmationPoll = c.confirmationPoll;
        // The classification reaches plug-ins only through the callback given here.
        const ClassifyResult r = ClassifyMessage(tree, window.list, options, trace, &CallLoadedPluginRule);
        // FLOAT_EQ tolerates rounding in likelihoods computed through CombineLikelihoods.
        EXPECT_FLOAT_EQ(r.likelihood, c.likelihood);
        EXPECT_EQ(r.decision, c.decision);
        EXPECT_EQ(lines.toStdString(), c.trace.toStdString());
        EXPECT_TRUE(pending.isEmpty());
        // The plug-in is asked unless it is not loaded or the message has the rule's field.
        const QByteArray name(c.name);
        // Whether a plug-in is expected to be called is read from the case name. Renaming a case
        // that contains "never called" or "no such" changes what this line checks.
        EXPECT_EQ(journal.lines().isEmpty(), name.contains("never called") || name.contains("no such"));
    }
}

} // namespace
