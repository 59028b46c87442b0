// The program's host objects: the header object answering from the message
// being classified, and the host application object.
#include "plugin_test_support.h"

#include "classify/plugin_text.h"

namespace {

// Builds a BSTR from a C string through BstrFromText; Ask frees each one with SysFreeString right
// after the call that used it.
BSTR Text(const char* s)
{
    return BstrFromText(QByteArray(s));
}

// One answer of the header object: its result and its text (or number).
struct Answer {
    HRESULT hr;
    QByteArray text;
    // True when the string came back as a null pointer; Utf8Of turns both null and empty into an
    // empty array, so only this flag tells them apart.
    bool null = false;
};

// The first word of call picks the method and the rest is its argument: an index read with toInt,
// so "Field -1" passes -1, or a name turned into a BSTR; an unknown call fails the test and
// answers E_FAIL.
Answer Ask(const char* call, PluginPoint* p)
{
    const QByteArray c(call);
    BSTR out = nullptr;
    HRESULT hr;
    if (c == "FieldCount") {
        // Sentinel: a FieldCount that fails without writing its out value answers "-7", which the
        // no-main-window test expects.
        std::int32_t n = -7;
        hr = p->FieldCount(&n);
        return {hr, QByteArray::number(n)};
    }
    // The trailing space in each prefix keeps "FieldValue 0" from matching "Field ", so the order
    // of these tests does not matter; 6 is the length of "Field ".
    if (c.startsWith("Field ")) {
        hr = p->Field(c.mid(6).toInt(), &out);
    } else if (c.startsWith("FieldValue ")) {
        // 11 is the length of "FieldValue ".
        hr = p->FieldValue(c.mid(11).toInt(), &out);
    } else if (c.startsWith("FieldValueByName ")) {
        // 17 is the length of "FieldValueByName ".
        BSTR name = Text(c.mid(17).constData());
        hr = p->FieldValueByName(name, &out);
        SysFreeString(name);
    } else if (c.startsWith("DoesFieldExist ")) {
        // 15 is the length of "DoesFieldExist ".
        BSTR name = Text(c.mid(15).constData());
        // Sentinel 7 is neither -1 nor 0, so a call that never writes the value shows "7".
        VARIANT_BOOL b = 7;
        hr = p->DoesFieldExist(name, &b);
        SysFreeString(name);
        return {hr, QByteArray::number(b)};
    } else if (c == "ClientEMailAddress") {
        hr = p->ClientEMailAddress(&out);
    } else if (c == "ClientPOPServerName") {
        hr = p->ClientPOPServerName(&out);
    } else {
        ADD_FAILURE() << "unknown call " << call;
        return {E_FAIL, {}};
    }
    // The null flag is taken before SysFreeString releases out.
    Answer a{hr, Utf8Of(out), out == nullptr};
    SysFreeString(out);
    return a;
}

// The expected answer for one call; null defaults to false, so only cases expecting a null string
// set it.
struct HeaderCase {
    const char* call;
    HRESULT hr;
    const char* text;
    bool null = false;
};

class HeaderObjectTest : public ::testing::Test {
protected:
    // The window's list has two "subject" fields, to show which one a name lookup returns, and the
    // account carries a list, address and server of its own. TestWindowState's constructor
    // registers the window before CreatePluginPoint runs.
    void SetUp() override
    {
        window.list = {{"from", " a@example.org"},
                       {"subject", " First"},
                       {"subject", " Second"},
                       {"x-tarnock-delivered-to", " me@example.org"}};
        window.email = "window@example.org";
        account.HeaderList = {{"subject", " Account subject"}};
        account.EMail = "account@example.org";
        account.ServerAsTyped = "pop.example.org:995";
        CreatePluginPoint();
    }
    void TearDown() override
    {
        // Clearing CurrentRuleParameters keeps a value one test sets from answering the
        // pseudo-field in the next.
        DestroyPluginPoint();
        CurrentRuleParameters.clear();
    }
    void run(const std::vector<HeaderCase>& cases)
    {
        for (const HeaderCase& c : cases) {
            // Failures are labelled with the call text, since every case shares the same three
            // checks.
            SCOPED_TRACE(c.call);
            const Answer a = Ask(c.call, PluginPointObject);
            EXPECT_EQ(a.hr, c.hr);
            EXPECT_EQ(a.text, QByteArray(c.text));
            EXPECT_EQ(a.null, c.null);
        }
    }

    TestWindowState window;
    ClientCustomData account;
};

TEST_F(HeaderObjectTest, AnswersFromTheMainWindowWithoutAnAccount)
{
    // With no header source, the answers come from the main window's list and address.
    SetPluginHeaderSource(nullptr);
    CurrentRuleParameters = "level=3|more";
    // Valid indexes run from 0 to FieldCount-1, so 4 fails with a null string. Names match without
    // regard to case. DoesFieldExist reports true as -1. The rule-parameters pseudo-field answers
    // by name but is not counted as an existing field.
    run({
        {"FieldCount", S_OK, "4"},
        {"Field 0", S_OK, "from"},
        {"FieldValue 0", S_OK, " a@example.org"},
        {"Field 3", S_OK, "x-tarnock-delivered-to"},
        {"Field 4", E_INVALIDARG, "", true},  // Index equal to FieldCount
        {"Field -1", E_INVALIDARG, "", true},
        {"FieldValue 4", E_INVALIDARG, "", true},
        {"FieldValueByName Subject", S_OK, " First"},  // the first of two
        {"FieldValueByName SUBJECT", S_OK, " First"},
        {"FieldValueByName X-Mailer", E_INVALIDARG, "", true},
        {"FieldValueByName X-TARNOCK-PLUGINRULEPARAMETERS", S_OK, "level=3|more"},
        {"FieldValueByName x-tarnock-pluginruleparameters", S_OK, "level=3|more"},
        {"DoesFieldExist From", S_OK, "-1"},
        {"DoesFieldExist Reply-To", S_OK, "0"},
        {"DoesFieldExist x-tarnock-pluginruleparameters", S_OK, "0"},  // the pseudo-field counts as absent
        {"ClientEMailAddress", S_OK, "window@example.org"},
        {"ClientPOPServerName", S_OK, "", true},  // no account: a null string
    });
}

TEST_F(HeaderObjectTest, AnswersFromTheAccountItIsPointedAt)
{
    // Pointed at the account, the header list, address and server all come from it, and no rule
    // parameters give a null string rather than an empty one.
    SetPluginHeaderSource(&account);
    run({
        {"FieldCount", S_OK, "1"},
        {"Field 0", S_OK, "subject"},
        {"FieldValue 0", S_OK, " Account subject"},
        {"Field 1", E_INVALIDARG, "", true},
        {"FieldValueByName subject", S_OK, " Account subject"},
        {"FieldValueByName from", E_INVALIDARG, "", true},
        {"FieldValueByName X-Tarnock-PluginRuleParameters", S_OK, "", true},  // a rule without parameters
        {"ClientEMailAddress", S_OK, "account@example.org"},
        {"ClientPOPServerName", S_OK, "pop.example.org:995"},
    });
    // The source stays until the next classification points it elsewhere.
    SetPluginHeaderSource(nullptr);
    // After the source is reset to null, the window's four fields answer again.
    run({{"FieldCount", S_OK, "4"}});
}

TEST_F(HeaderObjectTest, FailsEveryCallWithoutAMainWindow)
{
    // Without a main window every call fails with E_FAIL and leaves its out value untouched, so
    // the sentinels -7 and 7 show through.
    SetHostWindowState(nullptr);
    run({
        {"FieldCount", E_FAIL, "-7"},
        {"Field 0", E_FAIL, "", true},
        {"FieldValue 0", E_FAIL, "", true},
        {"FieldValueByName subject", E_FAIL, "", true},
        {"DoesFieldExist subject", E_FAIL, "7"},
        {"ClientEMailAddress", E_FAIL, "", true},
        {"ClientPOPServerName", E_FAIL, "", true},
    });
}

TEST_F(HeaderObjectTest, ReferenceCountingAndInterfaces)
{
    PluginPoint* p = PluginPointObject;
    // Right after CreatePluginPoint, the object holds one reference.
    EXPECT_EQ(p->RefCount(), 1);  // the loader's reference
    // A plug-in that takes and drops a reference leaves the object alive.
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(PluginPointObject, p);

    struct QiCase {
        const char* name;
        const IID* iid;
        HRESULT hr;
    };
    const QiCase cases[] = {{"IMessageHeaderFilter", &IID_IMessageHeaderFilter, S_OK},
                            {"IUnknown", &IID_IUnknown, S_OK},
                            {"IFilterPlugin", &IID_IFilterPlugin, E_NOINTERFACE},
                            {"IClientSideMailFilter", &IID_IClientSideMailFilter, E_NOINTERFACE}};
    for (const QiCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Out starts as a non-null value so that a refused interface must clear it to nullptr.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(p->QueryInterface(*c.iid, &out), c.hr);
        if (c.hr == S_OK) {
            // Both accepted interfaces hand back the IMessageHeaderFilter pointer and add one
            // reference; the Release below returns the count to 1 for the next case.
            EXPECT_EQ(out, static_cast<IMessageHeaderFilter*>(p));
            EXPECT_EQ(p->RefCount(), 2);
            p->Release();
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(p->RefCount(), 1);
        }
    }
    // A null out pointer is refused with E_POINTER.
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// --- HostApplication --------------------------------------------------------

class HostApplicationTest : public ::testing::Test {
protected:
    void SetUp() override { CreateHostApplication(); }
    void TearDown() override
    {
        DestroyHostApplication();
        // Discards any error recorded during the test so that it does not show up in the next one.
        TakeHostObjectError();
    }
};

TEST_F(HostApplicationTest, VersionAndStatus)
{
    std::uint32_t v = 0;
    EXPECT_EQ(HostApplicationObject->HostVersion(&v), S_OK);
    EXPECT_EQ(v, 0x00020002u);

    struct StatusCase {
        const char* name;
        bool window;
        bool serverActive;
        bool networkBusy;
        std::uint32_t status;
    };
    const StatusCase cases[] = {
        {"no main window", false, true, true, hsStopped},
        {"server stopped", true, false, false, hsStopped},
        {"server stopped while a poll runs", true, false, true, hsStopped},
        {"server running", true, true, false, hsRunning},
        {"server running and network busy", true, true, true, hsRunning | hsActive},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own window state, which registers itself and unregisters when the
        // iteration ends. The "no main window" case clears the registration right after
        // construction.
        TestWindowState window;
        window.serverActive = c.serverActive;
        window.networkBusy = c.networkBusy;
        if (!c.window)
            SetHostWindowState(nullptr);
        // Sentinel 99 makes sure HostStatus actually writes status.
        std::uint32_t status = 99;
        EXPECT_EQ(HostApplicationObject->HostStatus(&status), S_OK);
        // Running needs a window and an active server; hsActive is added only when the network is
        // busy as well, so a busy network with a stopped server still reads as stopped.
        EXPECT_EQ(status, c.status);
    }
}

TEST_F(HostApplicationTest, QueryInterface)
{
    HostApplication* h = HostApplicationObject;
    void* out = nullptr;
    EXPECT_EQ(h->QueryInterface(IID_IClientSideMailFilter, &out), S_OK);
    EXPECT_EQ(out, static_cast<IClientSideMailFilter*>(h));
    // The successful query added one reference to the program's own.
    EXPECT_EQ(h->RefCount(), 2);
    h->Release();
    EXPECT_EQ(h->QueryInterface(IID_IUnknown, &out), S_OK);
    h->Release();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(h->QueryInterface(IID_IMessageHeaderFilter, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h->RefCount(), 1);
}

TEST_F(HostApplicationTest, AnEarlyFinalReleaseLeavesTheObjectAliveAndRecordsTheError)
{
    HostApplication* h = HostApplicationObject;
    EXPECT_EQ(TakeHostObjectError(), "");
    EXPECT_EQ(h->AddRef(), 2u);
    EXPECT_EQ(h->Release(), 1u);
    EXPECT_EQ(TakeHostObjectError(), "");
    // The program's own reference released by someone else before shut-down.
    h->Release();
    EXPECT_EQ(HostApplicationObject, h);
    EXPECT_EQ(h->RefCount(), 0);
    // The final Release neither frees nor clears the object; it records this text, which
    // TakeHostObjectError hands out once.
    EXPECT_EQ(TakeHostObjectError(), "An attempt has been made to Release host object");
    EXPECT_EQ(TakeHostObjectError(), "");  // taken once
    std::uint32_t v = 0;
    EXPECT_EQ(h->HostVersion(&v), S_OK);  // still usable
    // Restores the program's one reference before TearDown destroys the object.
    h->AddRef();
}

TEST(HostApplicationLife, AReferenceKeptByAPluginIsReportedAtShutDown)
{
    CreateHostApplication();
    HostApplicationObject->AddRef();  // never released by its taker
    testing::internal::CaptureStderr();
    // One reference too many makes the destroy report to stderr, yet the pointer is still cleared.
    DestroyHostApplication();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HostApplication object can't be revoked\n");
    EXPECT_EQ(HostApplicationObject, nullptr);

    CreateHostApplication();
    testing::internal::CaptureStderr();
    DestroyHostApplication();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(HostApplicationObject, nullptr);
    DestroyHostApplication();  // twice is harmless
}

} // namespace
