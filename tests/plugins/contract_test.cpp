// The plug-in contract: identifiers, the method order of every interface, the
// type library data, and the string type. The layout is checked against a
// plug-in written in C from the contract's tables alone, loaded with dlopen
// and called only through its virtual tables.
#include "plugin_test_support.h"

#include "classify/plugin_text.h"
#include "classify/plugin_type_library.h"

#include <cstring>
#include <dlfcn.h>
#include <set>

namespace {

// Builds the registry-style text of a GUID in uppercase hex: Data1 as eight digits, Data2 and
// Data3 as four, then Data4 as two bytes, a dash and six bytes. It returns Latin-1 bytes so the
// result compares directly with the literal texts in kIdentifiers, and a failure prints readable
// values.
QByteArray GuidText(const GUID& g)
{
    return QString::asprintf("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                                g.Data4[7])
        .toLatin1();
}

// The virtual-table slot of a virtual method (Itanium C++ ABI: a pointer to a
// virtual member holds 1 + the slot's byte offset).
template <class M>
int SlotOf(M method)
{
    // Under the Itanium ABI a pointer to a member function is two words: a function address or
    // virtual offset, then a this-adjustment. If that layout does not hold, the build stops here
    // rather than the memcpy below reading the wrong bytes.
    static_assert(sizeof(M) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t raw[2];
    std::memcpy(raw, &method, sizeof raw);
    // An odd first word marks a virtual member. A non-virtual method would give a plain address,
    // and the test fails here instead of reporting a meaningless slot.
    EXPECT_EQ(raw[0] & 1, 1u) << "not a virtual method";
    // On a 64-bit target, slot 3 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8 gives back 3.
    return static_cast<int>((raw[0] - 1) / sizeof(void*));
}

// One row serves two checks: name is also the symbol looked up with dlsym, id is the program's own
// GUID object, and text is its expected printed form.
struct IdentifierCase {
    const char* name;
    const GUID* id;
    const char* text;
};

// The last two entries are present in the program but must not be exported by a shipped plug-in;
// the export test below keys on those two names.
const IdentifierCase kIdentifiers[] = {
    {"LIBID_ZevoVezuDevoRuruvo", &LIBID_ZevoVezuDevoRuruvo, "{22A4CFC0-5A57-11D7-95CD-525405F076AF}"},
    {"IID_IMessageHeaderFilter", &IID_IMessageHeaderFilter, "{22A4CFC1-5A57-11D7-95CD-525405F076AF}"},
    {"IID_IFilterPlugin", &IID_IFilterPlugin, "{59F77AE2-4042-44E1-9567-A769EBF2211D}"},
    {"IID_IClientSideMailFilter", &IID_IClientSideMailFilter, "{A093F7A0-5EF1-11D7-95CD-525405F076AF}"},
    {"IID_IFilterPluginSetup", &IID_IFilterPluginSetup, "{736908E0-8C98-11D7-95CD-525405F076AF}"},
    {"IID_IUnknown", &IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
};

TEST(PluginContract, IdentifiersHaveTheirValuesInTheWindowsLayout)
{
    for (const IdentifierCase& c : kIdentifiers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuidText(*c.id), c.text);
    }
    // Data1 is stored little-endian first, as in the Windows layout.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&IID_IFilterPlugin);
    // Byte 0 must be the low byte of Data1 as written in the text above and byte 3 its high byte.
    // Data2 starts at byte 4, also low byte first, and Data4 starts at byte 8 in written order.
    EXPECT_EQ(bytes[0], 0xE2);
    EXPECT_EQ(bytes[3], 0x59);
    EXPECT_EQ(bytes[4], 0x42);
    EXPECT_EQ(bytes[8], 0x95);
}

TEST(PluginContract, ShippedPluginsExportTheirIdentifiersAndTheFactoryOnly)
{
    for (const char* plugin : {"Quenzel", "Brassik"}) {
        SCOPED_TRACE(plugin);
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails at this line.
        // RTLD_LOCAL keeps this library's symbols out of the global scope, so each dlsym below
        // sees only what this plug-in exports.
        void* lib = ::dlopen(ShippedPluginPath(plugin).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        for (const IdentifierCase& c : kIdentifiers) {
            const void* sym = ::dlsym(lib, c.name);
            // Presence is compared both ways by the ASSERT_EQ below: every identifier except
            // IID_IFilterPluginSetup and IID_IUnknown must be exported, and those two must be
            // absent.
            const bool exported = std::strcmp(c.name, "IID_IFilterPluginSetup") != 0
                && std::strcmp(c.name, "IID_IUnknown") != 0;
            SCOPED_TRACE(c.name);
            ASSERT_EQ(sym != nullptr, exported);
            if (sym) {
                // An exported identifier must also hold the same value as the program's copy, not
                // just exist.
                EXPECT_EQ(*static_cast<const GUID*>(sym), *c.id);
            }
        }
        // The factory entry point must be exported as well.
        EXPECT_NE(::dlsym(lib, "DllGetClassObject"), nullptr);
        ::dlclose(lib);
    }
}

TEST(PluginContract, TypeLibraryDataDescribesTheLibrary)
{
    const TypeLibrary& tl = ZevoVezuDevoRuruvoTypeLibrary;
    EXPECT_STREQ(tl.Name, "ZevoVezuDevoRuruvo");
    EXPECT_EQ(GuidText(*tl.LibId), "{22A4CFC0-5A57-11D7-95CD-525405F076AF}");
    EXPECT_EQ(tl.MajorVersion, 1);
    EXPECT_EQ(tl.MinorVersion, 0);
    EXPECT_STREQ(tl.HelpString, "Zorazudo Devo Zode Zavizo Type Library");
    // Exactly two enums, in this order; the index checks that follow rely on it.
    ASSERT_EQ(tl.Enums.size(), 2u);
    EXPECT_STREQ(tl.Enums[0].Name, "CapabilityFlags");
    EXPECT_EQ(GuidText(tl.Enums[0].Uuid), "{6C509580-AD36-11D9-95CD-525405F076AF}");
    EXPECT_STREQ(tl.Enums[1].Name, "HostStatusFlags");
    EXPECT_EQ(GuidText(tl.Enums[1].Uuid), "{A5E88420-AEB6-11D9-95CD-525405F076AF}");
    // The names are paired with the header's constants, and expected holds the literal numbers.
    // Checking both ties the type library, the header and the fixed values together, so a change
    // to any one of them fails.
    struct EnumValue {
        const char* name;
        std::uint32_t value;
    };
    const EnumValue values[] = {{"cfHaveGlobalSettings", cfHaveGlobalSettings},
                                {"cfHaveRuleSettings", cfHaveRuleSettings},
                                {"cfSelfLearning", cfSelfLearning},
                                {"cfCanGiveReason", cfCanGiveReason},
                                {"hsStopped", hsStopped},
                                {"hsRunning", hsRunning},
                                {"hsActive", hsActive}};
    const std::uint32_t expected[] = {1, 2, 4, 8, 0, 1, 2};
    int i = 0;
    // The values of both enums are walked as one sequence, so i runs through the cf names and then
    // the hs names. Only the total order is checked, not where one enum ends.
    for (const TypeLibEnum& e : tl.Enums)
        for (const TypeLibEnumValue& v : e.Values) {
            // Stops before values and expected are indexed past their seven entries if the library
            // lists more values.
            ASSERT_LT(i, 7);
            EXPECT_STREQ(v.Name, values[i].name);
            EXPECT_EQ(v.Value, values[i].value);
            EXPECT_EQ(v.Value, expected[i]);
            ++i;
        }
    // Catches the opposite case, a library with fewer than seven values.
    EXPECT_EQ(i, 7);
}

// Every method of the header, by interface and name, with its slot.
struct SlotCase {
    const char* interface;
    const char* method;
    // Computed at run time from the header's own method pointer by SlotOf, so it reflects the
    // compiled layout and not a hand-written number.
    int slot;
};

// IUnknown's three methods come first, then each derived interface's methods under that
// interface's name. Every derived interface inherits from IUnknown, so its own methods start at
// slot 3.
std::vector<SlotCase> HeaderSlots()
{
    return {
        {"IUnknown", "QueryInterface", SlotOf(&IUnknown::QueryInterface)},
        {"IUnknown", "AddRef", SlotOf(&IUnknown::AddRef)},
        {"IUnknown", "Release", SlotOf(&IUnknown::Release)},
        {"IMessageHeaderFilter", "FieldCount", SlotOf(&IMessageHeaderFilter::FieldCount)},
        {"IMessageHeaderFilter", "Field", SlotOf(&IMessageHeaderFilter::Field)},
        {"IMessageHeaderFilter", "FieldValue", SlotOf(&IMessageHeaderFilter::FieldValue)},
        {"IMessageHeaderFilter", "FieldValueByName", SlotOf(&IMessageHeaderFilter::FieldValueByName)},
        {"IMessageHeaderFilter", "DoesFieldExist", SlotOf(&IMessageHeaderFilter::DoesFieldExist)},
        {"IMessageHeaderFilter", "ClientEMailAddress", SlotOf(&IMessageHeaderFilter::ClientEMailAddress)},
        {"IMessageHeaderFilter", "ClientPOPServerName", SlotOf(&IMessageHeaderFilter::ClientPOPServerName)},
        {"IFilterPlugin", "InternalName", SlotOf(&IFilterPlugin::InternalName)},
        {"IFilterPlugin", "FriendlyName", SlotOf(&IFilterPlugin::FriendlyName)},
        {"IFilterPlugin", "Version", SlotOf(&IFilterPlugin::Version)},
        {"IFilterPlugin", "Init", SlotOf(&IFilterPlugin::Init)},
        {"IFilterPlugin", "Free", SlotOf(&IFilterPlugin::Free)},
        {"IFilterPlugin", "ProcessMailMessage", SlotOf(&IFilterPlugin::ProcessMailMessage)},
        {"IFilterPlugin", "AfterProcessMailMessage", SlotOf(&IFilterPlugin::AfterProcessMailMessage)},
        {"IFilterPlugin", "GiveReasonOfDecision", SlotOf(&IFilterPlugin::GiveReasonOfDecision)},
        {"IFilterPlugin", "CapabilityFlags", SlotOf(&IFilterPlugin::CapabilityFlags)},
        {"IClientSideMailFilter", "HostVersion", SlotOf(&IClientSideMailFilter::HostVersion)},
        {"IClientSideMailFilter", "HostStatus", SlotOf(&IClientSideMailFilter::HostStatus)},
        {"IFilterPluginSetup", "OpenSettingsDialog", SlotOf(&IFilterPluginSetup::OpenSettingsDialog)},
        {"IFilterPluginSetup", "CustomizeRule", SlotOf(&IFilterPluginSetup::CustomizeRule)},
    };
}

TEST(PluginContract, HeaderMethodsSitInTheSlotsOfTheTypeLibrary)
{
    const std::vector<SlotCase> slotTable = HeaderSlots();
    // QueryInterface, AddRef and Release must take slots 0, 1 and 2 in that order, as C plug-ins
    // index the table by position.
    EXPECT_EQ(slotTable[0].slot, 0);
    EXPECT_EQ(slotTable[1].slot, 1);
    EXPECT_EQ(slotTable[2].slot, 2);
    std::size_t described = 0;
    // The type library lists each interface's own methods in order. The method at index i must sit
    // in slot 3 + i, just after the IUnknown slots: a method listed at index 2 must be in slot 5.
    for (const TypeLibInterface& itf : ZevoVezuDevoRuruvoTypeLibrary.Interfaces) {
        SCOPED_TRACE(itf.Name);
        EXPECT_STREQ(itf.Parent, "IUnknown");
        for (std::size_t i = 0; i < itf.Methods.size(); ++i) {
            // Matches on interface and method name together, so a name that repeats in another
            // interface cannot satisfy the lookup.
            const auto it = std::find_if(slotTable.begin(), slotTable.end(), [&](const SlotCase& s) {
                return std::strcmp(s.interface, itf.Name) == 0 && std::strcmp(s.method, itf.Methods[i].Name) == 0;
            });
            ASSERT_NE(it, slotTable.end()) << itf.Methods[i].Name;
            EXPECT_EQ(it->slot, static_cast<int>(3 + i)) << itf.Methods[i].Name;
            ++described;
        }
    }
    // The described count plus IUnknown's three must equal the header table. A header method that
    // the library omits makes the sizes differ.
    EXPECT_EQ(described + 3, slotTable.size());
    // The library's second interface entry must be the IFilterPlugin description, fixing the order
    // of the interface list as well.
    EXPECT_EQ(*ZevoVezuDevoRuruvoTypeLibrary.Interfaces[1].Iid, IID_IFilterPlugin);
}

// The C plug-in's object, got the way the program gets it.
struct CPlugin {
    // Owns the dlopen handle, and the destructor closes only that handle. The tests release plugin
    // to zero inside the block, so the plug-in's code is still loaded while its methods run.
    void* lib = nullptr;
    IFilterPlugin* plugin = nullptr;
    ~CPlugin()
    {
        if (lib)
            ::dlclose(lib);
    }
};

void OpenCPlugin(const QByteArray& variant, CPlugin& c)
{
    c.lib = ::dlopen(TestPluginPath(variant).constData(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(c.lib, nullptr) << ::dlerror();
    // The factory is looked up by the contract's exported name and called through a plain function
    // pointer, the way the program loads a plug-in.
    auto get = reinterpret_cast<DllGetClassObjectFunc>(::dlsym(c.lib, kDllGetClassObjectName));
    ASSERT_NE(get, nullptr);
    void* out = nullptr;
    // The same IID is passed as both the class and the interface argument. The object arrives
    // holding one reference, which the counts in the test below depend on.
    ASSERT_EQ(get(IID_IFilterPlugin, IID_IFilterPlugin, &out), S_OK);
    c.plugin = static_cast<IFilterPlugin*>(out);
}

TEST(PluginContract, EveryPluginSlotReachesTheMethodTheContractNames)
{
    // Collects the lines the test plug-ins write for each call, read back at the end in call
    // order.
    PluginJournal journal;
    TestWindowState window;
    // The header rows that the host objects report to the plug-in.
    window.list = {{"subject", " Hello"}};
    // Both host objects must exist before Init and ProcessMailMessage, which receive them as
    // arguments.
    CreateHostApplication();
    CreatePluginPoint();
    {
        CPlugin c;
        OpenCPlugin("revision1_setup", c);
        IFilterPlugin* p = c.plugin;

        BSTR s = nullptr;
        EXPECT_EQ(p->InternalName(&s), S_OK);
        EXPECT_EQ(Utf8Of(s), "RevisionOneSetup");
        SysFreeString(s);  // made by the plug-in, freed by the program
        s = nullptr;
        EXPECT_EQ(p->FriendlyName(&s), S_OK);
        EXPECT_EQ(Utf8Of(s), "Test plug-in RevisionOneSetup");
        SysFreeString(s);
        std::int32_t version = 0;
        EXPECT_EQ(p->Version(&version), S_OK);
        EXPECT_EQ(version, 0x00020001);
        EXPECT_EQ(p->Init(HostApplicationObject), S_OK);
        // Starts outside any value the plug-in would write, so the 0.25 read below can only come
        // from the call.
        float isSpam = -5.0f;
        // This variant returns r as its spam value and reason as its decision reason, as the two
        // checks that follow show.
        CurrentRuleParameters = "r=0.25;reason=slot";
        EXPECT_EQ(p->ProcessMailMessage(PluginPointObject, &isSpam), S_OK);
        EXPECT_FLOAT_EQ(isSpam, 0.25f);
        EXPECT_EQ(p->AfterProcessMailMessage(PluginPointObject, 0.5f), S_OK);
        s = nullptr;
        EXPECT_EQ(p->GiveReasonOfDecision(&s), S_OK);
        EXPECT_EQ(Utf8Of(s), "slot");
        SysFreeString(s);
        std::uint32_t caps = 0;
        EXPECT_EQ(p->CapabilityFlags(&caps), S_OK);
        // 11 is cfHaveGlobalSettings | cfHaveRuleSettings | cfCanGiveReason, that is 1 + 2 + 8.
        // cfSelfLearning is not set.
        EXPECT_EQ(caps, 11u);

        void* out = nullptr;
        // A successful QueryInterface adds a reference, so the object's count goes from 1 to 2;
        // the journal shows the plug-in's own AddRef.
        ASSERT_EQ(p->QueryInterface(IID_IFilterPluginSetup, &out), S_OK);
        auto* setup = static_cast<IFilterPluginSetup*>(out);
        EXPECT_EQ(setup->OpenSettingsDialog(), S_OK);
        BSTR newParams = nullptr;
        std::int64_t cookie = 0;
        EXPECT_EQ(setup->CustomizeRule(nullptr, &newParams, &cookie), E_NOTIMPL);
        // Back to 1, the reference the factory handed out.
        EXPECT_EQ(setup->Release(), 1u);
        out = nullptr;
        EXPECT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK);
        // Asking for IUnknown must return the very same pointer, and that pointer now holds a
        // second reference.
        EXPECT_EQ(out, p);
        // 2 + 1 = 3, then two Releases bring it back to the factory's single reference.
        EXPECT_EQ(p->AddRef(), 3u);
        EXPECT_EQ(p->Release(), 2u);
        EXPECT_EQ(p->Release(), 1u);
        // Free runs while the object is still alive, before the last Release frees it.
        EXPECT_EQ(p->Free(), S_OK);
        EXPECT_EQ(p->Release(), 0u);
    }
    // Every call above in the order made, including the AddRef the plug-in makes inside each
    // successful QueryInterface.
    const QList<QByteArray> expected = {"DllGetClassObject", "InternalName", "FriendlyName", "Version",
                                        "Init", "ProcessMailMessage", "AfterProcessMailMessage",
                                        "GiveReasonOfDecision", "CapabilityFlags", "QueryInterface",
                                        "AddRef", "OpenSettingsDialog", "CustomizeRule", "Release",
                                        "QueryInterface", "AddRef", "AddRef", "Release", "Release", "Free",
                                        "Release"};
    EXPECT_EQ(journal.methodsOf("RevisionOneSetup"), expected);
    // The C side reached the host object's slotTable in its own order too.
    EXPECT_TRUE(journal.contains("RevisionOneSetup Init qi=00000000 version=00020002 status=0"));
    // The plug-in read the rule parameters through the plugin point with a success result.
    EXPECT_TRUE(journal.contains("RevisionOneSetup ProcessMailMessage hr=00000000 params=r=0.25;reason=slot"));
    EXPECT_TRUE(journal.contains("RevisionOneSetup AfterProcessMailMessage was=0.5"));
    // Destroyed in the reverse order of creation.
    DestroyPluginPoint();
    DestroyHostApplication();
    // A global, cleared so later tests do not inherit these parameters.
    CurrentRuleParameters.clear();
}

TEST(PluginContract, TheHostObjectsSlotsAsAPluginInCSeesThem)
{
    PluginJournal journal;
    TestWindowState window;
    // The subject has two-byte and four-byte UTF-8 characters. The journal below shows the
    // four-byte one reaching the C side as a UTF-16 surrogate pair.
    window.list = {{"from", " a@example.org"}, {"subject", " \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"}};
    window.email = "me@example.org";
    // Only the plugin point is needed here; this variant does not call Init.
    CreatePluginPoint();
    {
        CPlugin c;
        OpenCPlugin("rules", c);
        float isSpam = 0.0f;
        // With these parameters the rules variant walks every plugin point method and logs each
        // result.
        CurrentRuleParameters = "probe";
        EXPECT_EQ(c.plugin->ProcessMailMessage(PluginPointObject, &isSpam), S_OK);
        EXPECT_EQ(c.plugin->Release(), 0u);
    }
    // Index 2, one past the two rows, fails with the code shown and leaves both outputs empty.
    // DoesFieldExist matches SUBJECT against subject regardless of case and reports VARIANT_TRUE
    // (-1). With no POP server name set, the call still succeeds but returns a null string.
    const QList<QByteArray> expected = {
        "ProcessMailMessage hr=00000000 params=probe",
        "probe FieldCount hr=00000000 count=2",
        "probe Field 0 hr=00000000 name=from value hr=00000000 value= a@example.org",
        "probe Field 1 hr=00000000 name=subject value hr=00000000 value= \\u00E9t\\u00E9 \\uD83D\\uDE00",
        "probe Field 2 hr=80070057 name= value hr=80070057 value=",
        "probe DoesFieldExist SUBJECT hr=00000000 exists=-1",
        "probe FieldValueByName SUBJECT hr=00000000 value= \\u00E9t\\u00E9 \\uD83D\\uDE00",
        "probe DoesFieldExist parameters hr=00000000 exists=0",
        "probe ClientEMailAddress hr=00000000 null=0 value=me@example.org",
        "probe ClientPOPServerName hr=00000000 null=1 value=",
    };
    QList<QByteArray> got = journal.of("RuleTest");
    // The first and last entries come from loading and releasing the plug-in, not from the probe.
    got.removeFirst();  // DllGetClassObject
    got.removeLast();   // Release
    EXPECT_EQ(got, expected);
    // The plug-in left no reference of its own on the plugin point.
    EXPECT_EQ(PluginPointObject->RefCount(), 1);
    DestroyPluginPoint();
    CurrentRuleParameters.clear();
}

// --- Strings ---------------------------------------------------------------

struct StringCase {
    const char* name;
    QByteArray utf8;
    // The UTF-16 code units expected for utf8; an empty vector means a zero-length string.
    std::vector<char16_t> units;
};

TEST(PluginContract, StringsRoundTrip)
{
    const StringCase cases[] = {
        {"empty", QByteArray(), {}},
        {"ascii", "Subject", {u'S', u'u', u'b', u'j', u'e', u'c', u't'}},
        {"embedded zeros", QByteArray("a\0b\0", 4), {u'a', 0, u'b', 0}},
        {"latin and cyrillic", "\xC3\xA9\xD0\x96", {0x00E9, 0x0416}},
        {"outside the basic plane", "x\xF0\x9F\x98\x80y", {u'x', 0xD83D, 0xDE00, u'y'}},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        BSTR s = BstrFromText(c.utf8);
        ASSERT_EQ(SysStringLen(s), c.units.size());
        // The byte length counts two bytes per unit and excludes the terminator.
        EXPECT_EQ(SysStringByteLen(s), c.units.size() * 2);
        for (std::size_t i = 0; i < c.units.size(); ++i)
            EXPECT_EQ(s[i], c.units[i]) << i;
        if (s) {
            EXPECT_EQ(s[c.units.size()], 0);  // zero-terminated after the counted units
        }
        EXPECT_EQ(TextFromBstr(s), c.utf8);
        SysFreeString(s);

        // Builds the string from the units directly, so the conversion is checked from both
        // directions.
        BSTR made = SysAllocStringLen(c.units.data(), static_cast<std::uint32_t>(c.units.size()));
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(SysStringLen(made), c.units.size());
        EXPECT_EQ(TextFromBstr(made), c.utf8);
        SysFreeString(made);
    }
    // The null string is the empty string.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(TextFromBstr(nullptr), QByteArray());
    // Freeing null must be accepted without effect.
    SysFreeString(nullptr);
    // SysAllocString stops at the first zero.
    const char16_t withZero[] = {u'a', u'b', 0, u'c', 0};
    // Only 'a' and 'b' are copied, so the length is 2 even though 'c' follows.
    BSTR s = SysAllocString(withZero);
    EXPECT_EQ(SysStringLen(s), 2u);
    SysFreeString(s);
    // VARIANT_TRUE is -1, all sixteen bits set, the value C plug-ins must write for true.
    EXPECT_EQ(VARIANT_TRUE, -1);
    EXPECT_EQ(static_cast<std::uint16_t>(VARIANT_TRUE), 0xFFFF);
    EXPECT_EQ(VARIANT_FALSE, 0);
}

// PluginTextLine turns a plug-in's string into one UTF-8 line no longer than kMaxPluginTextBytes,
// cutting only at whole characters.
TEST(PluginContract, TextsFromAPluginBecomeOneBoundedLine)
{
    struct Case {
        const char* name;
        QString text;
        QByteArray expected;
    };
    // Three bytes in UTF-8, which is what makes the cut cases at the limit meaningful.
    const QString euro = QString(QChar(0x20AC));
    const Case cases[] = {
        {"plain", QStringLiteral("spam sign"), "spam sign"},
        {"line breaks and tabs", QStringLiteral("one\r\ntwo\tthree"), "one  two three"},
        {"embedded zero", QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), "a b"},
        {"exactly the limit", QString(kMaxPluginTextBytes, QLatin1Char('x')), QByteArray(kMaxPluginTextBytes, 'x')},
        {"one past the limit", QString(kMaxPluginTextBytes + 1, QLatin1Char('x')),
         QByteArray(kMaxPluginTextBytes, 'x')},
        // 4095 letters then a three-byte character: the character does not fit whole.
        {"never half a character", QString(kMaxPluginTextBytes - 1, QLatin1Char('x')) + euro,
         QByteArray(kMaxPluginTextBytes - 1, 'x')},
        {"a character that fits", QString(kMaxPluginTextBytes - 3, QLatin1Char('x')) + euro + euro,
         QByteArray(kMaxPluginTextBytes - 3, 'x') + euro.toUtf8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size passed is in UTF-16 units, which is what QString::size counts.
        BSTR s = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(c.text.utf16()),
                                   static_cast<std::uint32_t>(c.text.size()));
        EXPECT_EQ(PluginTextLine(s), c.expected);
        SysFreeString(s);
    }
    // A null string gives an empty line.
    EXPECT_EQ(PluginTextLine(nullptr), QByteArray());
}

} // namespace
