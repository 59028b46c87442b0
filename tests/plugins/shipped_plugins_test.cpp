// The two shipped plug-ins, loaded from the built program folder the way
// the program loads them: their object, and their Subject checks as tables.
#include "plugin_test_support.h"

#include "classify/plugin_text.h"
#include "fortune_records.h"
#include "platform/code_page.h"
#include "plugins/subject_checks.h"

#include <dlfcn.h>
#include <optional>

namespace {

const QByteArray kQuenzel = "RegularityInCertainCharOccurrences";
const QByteArray kBrassik = "BlankPeriodSignature";

// A library opened by path, with its factory.
struct Library {
    explicit Library(const QByteArray& path)
    {
        handle = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle, nullptr) << ::dlerror();
        if (handle)
            factory = reinterpret_cast<DllGetClassObjectFunc>(::dlsym(handle, kDllGetClassObjectName));
    }
    ~Library()
    {
        if (handle)
            ::dlclose(handle);
    }
    void* handle = nullptr;
    DllGetClassObjectFunc factory = nullptr;
};

struct ObjectCase {
    const char* library;
    const char16_t* internalName;
    const char16_t* friendlyName;
};

TEST(ShippedPlugins, TheObjectAndItsFactory)
{
    const ObjectCase cases[] = {
        {"Quenzel", u"RegularityInCertainCharOccurrences", u"The same character occurred periodically in subject"},
        {"Brassik", u"BlankPeriodSignature", u"In-Subject Blanks and Periods Signature Detector"},
    };
    for (const ObjectCase& c : cases) {
        SCOPED_TRACE(c.library);
        Library lib(ShippedPluginPath(c.library));
        ASSERT_NE(lib.factory, nullptr);

        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(lib.factory(IID_IFilterPlugin, IID_IUnknown, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);

        // Any class id; a new object each time, with one reference.
        void* a = nullptr;
        void* b = nullptr;
        ASSERT_EQ(lib.factory(IID_IUnknown, IID_IFilterPlugin, &a), S_OK);
        ASSERT_EQ(lib.factory(IID_IFilterPlugin, IID_IFilterPlugin, &b), S_OK);
        EXPECT_NE(a, b);
        auto* p = static_cast<IFilterPlugin*>(a);
        EXPECT_EQ(p->AddRef(), 2u);
        EXPECT_EQ(p->Release(), 1u);
        static_cast<IFilterPlugin*>(b)->Release();

        void* q = reinterpret_cast<void*>(1);
        EXPECT_EQ(p->QueryInterface(IID_IFilterPluginSetup, &q), E_NOINTERFACE);  // no settings
        EXPECT_EQ(q, nullptr);
        EXPECT_EQ(p->QueryInterface(IID_IUnknown, &q), S_OK);
        EXPECT_EQ(q, p);
        p->Release();

        BSTR s = nullptr;
        EXPECT_EQ(p->InternalName(&s), S_OK);
        EXPECT_EQ(std::u16string(s, SysStringLen(s)), c.internalName);
        SysFreeString(s);
        s = nullptr;
        EXPECT_EQ(p->FriendlyName(&s), S_OK);
        EXPECT_EQ(std::u16string(s, SysStringLen(s)), c.friendlyName);
        SysFreeString(s);
        std::int32_t version = 0;
        EXPECT_EQ(p->Version(&version), S_OK);
        EXPECT_EQ(version, 0x00010000);  // revision 0: the last two slots are never called
        EXPECT_EQ(p->Init(nullptr), S_OK);
        EXPECT_EQ(p->AfterProcessMailMessage(nullptr, 0.0f), E_NOTIMPL);  // they do not learn
        EXPECT_EQ(p->Free(), S_OK);
        EXPECT_EQ(p->Release(), 0u);
    }
}

// A Subject (absent when null) and what each plug-in answers.
struct SubjectCase {
    const char* name;
    std::optional<QByteArray> subject;
    float quenzel;
    float brassik;
};

const std::vector<SubjectCase>& SubjectCases()
{
    static const std::vector<SubjectCase> cases = {
        {"no Subject", std::nullopt, 0, 0},
        {"empty Subject", QByteArray(), 0, 0},
        {"ordinary", "Meeting on Tuesday", 0, 0},
        {"aXaXaXaX: three repeats of each letter", "aXaXaXaX", 0, 0},
        {"seven letters between blanks", "a a a a a a a", 1, 0},
        {"x-x-x-x-x-x-x", "x-x-x-x-x-x-x", 1, 0},
        {"six letters between blanks: five repeats", "a a a a a a", 1, 0},
        {"five letters between blanks: four repeats", "a a a a a", 0, 0},
        {"abcdef", "abcdef", 0, 0},
        {"300 identical characters", QByteArray(300, 'z'), 1, 0},
        {"seven equal bytes: five repeats", "zzzzzzz", 1, 0},
        {"six equal bytes: four repeats", "zzzzzz", 0, 0},
        // Characters count, not the bytes of their UTF-8 form: a text is
        // judged as it would be in a one-byte code page.
        {"e acute seven times: five repeats", QByteArray("\xC3\xA9").repeated(7), 1, 0},
        {"e acute six times: four repeats", QByteArray("\xC3\xA9").repeated(6), 0, 0},
        {"e acute alternating with a letter", QByteArray("\xC3\xA9x").repeated(6), 1, 0},
        {"e acute alternating with a letter, five times", QByteArray("\xC3\xA9x").repeated(5), 0, 0},
        {"y diaeresis seven times", QByteArray("\xC3\xBF").repeated(7), 1, 0},
        {"a character beyond the BMP alternating with a blank", QByteArray("\xF0\x9F\x98\x80 ").repeated(6), 1, 0},
        {"Russian", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBA\xD0\xB0\xD0\xBA "
                    "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0?", 0, 0},
        {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", 0, 0},
        {"Greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 "
                  "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xB5", 0, 0},
        {"CJK text", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C", 0, 0},
        {"Hello and six full stops", "Hello......", 0, 1},
        {"Hello and five full stops", "Hello.....", 0, 0},
        {"six blanks inside", "Great      offer", 0, 1},
        {"five blanks inside", "Great     offer", 0, 0},
        {"six blanks at the end", "offer      ", 0, 1},
        {"a run of tabs", "a\t\t\t\t\t\t\t\tb", 1, 0},
        {"full stops and blanks mixed", ". . . . . .", 1, 0},
        {"very long ordinary Subject", QByteArray("Re: ").repeated(5000) + "done", 0, 0},
        {"very long Subject ending in full stops", QByteArray("Re: ").repeated(5000) + "......", 0, 1},
        {"seven full stops", ".......", 1, 1},
    };
    return cases;
}

class ShippedPluginRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<PluginHostSession>(QByteArray(TARNOCK_BIN_DIR));
        ASSERT_NE(FindPluginInfo(kQuenzel), nullptr);
        ASSERT_NE(FindPluginInfo(kBrassik), nullptr);
    }
    void TearDown() override { session.reset(); }

    // The rule call the program makes, on a message holding the Subject.
    float Verdict(const QByteArray& plugin, const std::optional<QByteArray>& subject)
    {
        window.list = {{"from", " someone@example.org"}};
        if (subject)
            window.list.append({"subject", " " + *subject});  // as the intake stores it
        SetPluginHeaderSource(nullptr);
        float result = -1.0f;
        QByteArray reason = "stale";
        EXPECT_EQ(CallPluginRule(plugin, &result, false, &reason), S_OK);
        EXPECT_EQ(reason, QByteArray());  // revision 0: no reason asked
        return result;
    }

    TestWindowState window;
    std::unique_ptr<PluginHostSession> session;
};

TEST_F(ShippedPluginRules, SubjectChecks)
{
    for (const SubjectCase& c : SubjectCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Verdict(kQuenzel, c.subject), c.quenzel);
        EXPECT_EQ(Verdict(kBrassik, c.subject), c.brassik);
    }
}

// Quenzel's count as made for one byte a character, on the bytes of a
// one-byte code page.
bool OneBytePeriodicCharacter(const std::string& bytes)
{
    return subject_checks::PeriodicUnitFires(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST_F(ShippedPluginRules, QuenzelJudgesUtf8SubjectsAsInTheirOneByteCodePage)
{
    // The first line of every fortune as a UTF-8 Subject; the reference is
    // the count on the same value (with the blank the intake keeps before
    // it) in its one-byte code page (glibc iconv).
    SetSystemCodePageForTest(65001);
    const struct {
        const char* language;
        const char* codePage;
        size_t atLeast;
    } languages[] = {{"ru", "CP1251", 10000}, {"de", "CP1252", 10000}, {"en", "CP1252", 500}};
    for (const auto& l : languages) {
        SCOPED_TRACE(l.language);
        size_t compared = 0;
        for (const FortuneRecord& r : FortuneRecords(l.language)) {
            const std::string subject = FortuneSubject(r);
            std::string oneByte;
            if (subject.empty() || !IconvFromUtf8(subject, l.codePage, &oneByte))
                continue;
            ++compared;
            EXPECT_EQ(Verdict(kQuenzel, QByteArray::fromStdString(subject)), OneBytePeriodicCharacter(" " + oneByte) ? 1 : 0)
                << r.where << ": " << subject;
        }
        EXPECT_GE(compared, l.atLeast) << "install fortunes-ru, fortunes-de and fortunes-min";
    }
    SetSystemCodePageForTest(0);
}

TEST_F(ShippedPluginRules, AHostThatFailsGivesNoVerdict)
{
    // Without a main window the header object fails every call.
    window.list = {{"subject", " Hello......"}};
    SetHostWindowState(nullptr);
    for (const QByteArray& plugin : {kQuenzel, kBrassik}) {
        SCOPED_TRACE(plugin.constData());
        float result = -1.0f;
        EXPECT_EQ(CallPluginRule(plugin, &result, false, nullptr), S_OK);
        EXPECT_EQ(result, 0.0f);
    }
}

TEST_F(ShippedPluginRules, InAConfirmationPollTheirRulesDoNotFire)
{
    window.list = {{"subject", " Hello......"}};
    for (const QByteArray& plugin : {kQuenzel, kBrassik}) {
        SCOPED_TRACE(plugin.constData());
        float result = -1.0f;
        EXPECT_EQ(CallPluginRule(plugin, &result, true, nullptr), E_NOTIMPL);
        EXPECT_EQ(result, 0.0f);
    }
}

} // namespace
