// Plug-in rule calls: what a test plug-in returns, what the program makes of
// it, and what the plug-in was asked and saw.
#include "plugin_test_support.h"

#include "classify/plugin_text.h"

#include <cmath>
#include <stdexcept>

namespace {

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

const QList<QByteArray> kProcess = {"ProcessMailMessage"};
const QList<QByteArray> kProcessAndReason = {"ProcessMailMessage", "GiveReasonOfDecision"};
const QList<QByteArray> kAfterAndProcess = {"AfterProcessMailMessage", "ProcessMailMessage"};

const std::vector<RuleCallCase>& RuleCallCases()
{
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

class RuleCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.addFile(TestPluginPath("rules"), "rules.so");
        folder.addFile(TestPluginPath("rules0"), "rules0.so");
        folder.addFile(TestPluginPath("throws_in_call"), "throws.so");
        session = std::make_unique<PluginHostSession>(folder.path());
        window.list = {{"subject", " Hello"}};
    }
    void TearDown() override
    {
        session.reset();
        CurrentRuleParameters.clear();
    }

    PluginJournal journal;
    TestProgramFolder folder;
    TestWindowState window;
    std::unique_ptr<PluginHostSession> session;
};

TEST_F(RuleCallTest, ResultsReasonsAndCalls)
{
    for (const RuleCallCase& c : RuleCallCases()) {
        SCOPED_TRACE(c.name);
        journal.clear();
        float result = -9.0f;
        QByteArray reason = "stale";
        EXPECT_EQ(CallPluginRule(c.value, &result, c.afterCall, &reason), c.hr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(reason, c.reason);
        const QByteArray plugin = c.value.startsWith("RuleTestZero") ? "RuleTestZero" : "RuleTest";
        EXPECT_EQ(journal.methodsOf(plugin), c.calls);
        if (!c.calls.isEmpty()) {
            const QByteArray expected = c.calls.first() == "ProcessMailMessage"
                ? "ProcessMailMessage hr=00000000 params=" + c.seenParams
                : QByteArray("AfterProcessMailMessage was=0");  // WasSPAM is always 0.0
            EXPECT_EQ(journal.of(plugin).first(), expected);
        }
        EXPECT_FALSE(journal.contains("VIOLATION"));
    }
}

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

TEST_F(RuleCallTest, APluginThatThrowsGivesAFailedCall)
{
    float result = -1.0f;
    QByteArray reason;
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
    ASSERT_GE(refs, 2);
    float result = -1.0f;
    for (int i = 1; i < refs; ++i)
        EXPECT_EQ(CallPluginRule("RuleTest|releasehost", &result, false, nullptr), S_OK);
    try {
        CallPluginRule("RuleTest|releasehost", &result, false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "An attempt has been made to Release host object");
    }
    EXPECT_NE(HostApplicationObject, nullptr);  // still alive
    EXPECT_EQ(TakeHostObjectError(), "");
    for (int i = 0; i < refs; ++i)
        HostApplicationObject->AddRef();
}

TEST_F(RuleCallTest, TheHeaderObjectAnswersFromTheAccountOfTheMessage)
{
    ClientCustomData account;
    account.HeaderList = {{"subject", " From the account"}};
    account.ServerAsTyped = "pop.example.org:110";
    account.EMail = "a@example.org";
    SetPluginHeaderSource(&account);
    float result = 0.0f;
    EXPECT_EQ(CallPluginRule("RuleTest|probe", &result, false, nullptr), S_OK);
    EXPECT_TRUE(journal.contains("probe FieldValueByName SUBJECT hr=00000000 value= From the account"));
    EXPECT_TRUE(journal.contains("probe ClientPOPServerName hr=00000000 null=0 value=pop.example.org:110"));
    EXPECT_TRUE(journal.contains("probe ClientEMailAddress hr=00000000 null=0 value=a@example.org"));
    SetPluginHeaderSource(nullptr);
}

} // namespace
