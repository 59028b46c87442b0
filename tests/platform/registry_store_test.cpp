// The registry store and the registry routines on it: keys, values of each
// type, enumeration, deletion, the file form, and a read-only store.
#include "platform/registry_store.h"

#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configHome.emplace("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }
    void TearDown() override { configHome.reset(); }

    // The store's file as a hand or a damaged disk left it.
    void writeFileText(const QByteArray& text) const
    {
        QDir().mkpath(dir.path() + "/tarnock");
        QFile f(RegistryStore::DefaultPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(text), text.size());
    }
    QByteArray fileText() const
    {
        QFile f(RegistryStore::DefaultPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    std::optional<ScopedEnvironmentVariable> configHome;
};

TEST_F(RegistryStoreTest, LivesInTheUsersConfigurationFolder)
{
    EXPECT_EQ(RegistryStore::DefaultPath(), dir.path() + "/tarnock/registry.ini");
    // A relative folder is not a valid XDG_CONFIG_HOME.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(RegistryStore::DefaultPath(), QDir::homePath() + "/.config/tarnock/registry.ini");
}

TEST_F(RegistryStoreTest, ValuesOfEachTypeSurviveTheFile)
{
    struct Case {
        const char* name;
        RegistryValue value;
    };
    const Case cases[] = {
        {"Server", RegistryValue::String("pop.example.org")},
        {"Empty", RegistryValue::String("")},
        {"Odd \"name\" = [x]", RegistryValue::String("back\\slash \"quote\"\r\nline\x01")},
        {"", RegistryValue::String("the default value")},
        {"Port", RegistryValue::Dword(110)},
        {"Max", RegistryValue::Dword(0xFFFFFFFFu)},
        {"Bytes", RegistryValue{REG_BINARY, QByteArray("\x6e\x00\x00\x00", 4)}},
        {"NoBytes", RegistryValue{REG_BINARY, QByteArray()}},
        {"Multi", RegistryValue{7, QByteArray("a\0b\0\0", 5)}},
        {"StringWithZeros", RegistryValue{REG_SZ, QByteArray("a\0b\0", 4)}},
        {"ShortDword", RegistryValue{REG_DWORD, QByteArray("\x01\x02", 2)}},
        {"UTF-8 \xc3\xa9", RegistryValue::String("caf\xc3\xa9")},
    };
    {
        RegistryStore store;
        ASSERT_TRUE(store.Load());
        ASSERT_TRUE(store.CreateKey(HKEY_CURRENT_USER, "Software\\Client\\Accounts\\0001"));
        for (const Case& c : cases)
            ASSERT_TRUE(store.SetValue(HKEY_CURRENT_USER, "Software\\Client\\Accounts\\0001", c.name, c.value));
        ASSERT_TRUE(store.Save());
    }
    RegistryStore store;
    ASSERT_TRUE(store.Load());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = store.ReadValue(HKEY_CURRENT_USER, "software\\CLIENT\\accounts\\0001", c.name);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, c.value);
    }
    const QByteArray text = fileText();
    EXPECT_TRUE(text.contains("[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\0001]\r\n")) << text.constData();
    EXPECT_TRUE(text.contains("\"Server\"=\"pop.example.org\"\r\n"));
    EXPECT_TRUE(text.contains("\"Port\"=dword:0000006e\r\n"));
    EXPECT_TRUE(text.contains("\"Bytes\"=hex:6e,00,00,00\r\n"));
    EXPECT_TRUE(text.contains("@=\"the default value\"\r\n"));
    // Parents are keys of their own, written before their children.
    EXPECT_LT(text.indexOf("[HKEY_CURRENT_USER\\Software\\Client]"),
              text.indexOf("[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\0001]"));
}

TEST_F(RegistryStoreTest, KeysAreEnumeratedSortedAndDeletedAsTrees)
{
    RegistryStore store;
    for (const char* key : {"S\\Base\\zeta", "S\\Base\\Alpha\\Deep\\Deeper", "S\\Base\\beta", "S\\Other"})
        ASSERT_TRUE(store.CreateKey(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(store.SetValue(HKEY_CURRENT_USER, "S\\Base\\beta", "v", RegistryValue::Dword(1)));
    EXPECT_EQ(store.SubKeys(HKEY_CURRENT_USER, "S\\Base"), (QList<QByteArray>{"Alpha", "beta", "zeta"}));
    EXPECT_EQ(store.SubKeys(HKEY_CURRENT_USER, "S\\Missing"), QList<QByteArray>{});
    EXPECT_EQ(store.SubKeys(HKEY_LOCAL_MACHINE, "S\\Base"), QList<QByteArray>{});

    EXPECT_TRUE(store.DeleteKeyTree(HKEY_CURRENT_USER, "S\\Base\\Alpha"));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "S\\Base\\Alpha\\Deep\\Deeper"));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "S\\Base\\Alpha"));
    EXPECT_EQ(store.SubKeys(HKEY_CURRENT_USER, "S\\Base"), (QList<QByteArray>{"beta", "zeta"}));
    EXPECT_FALSE(store.DeleteKeyTree(HKEY_CURRENT_USER, "S\\Base\\Alpha"));
    EXPECT_FALSE(store.DeleteKeyTree(HKEY_CURRENT_USER, ""));  // a root stays
    EXPECT_TRUE(store.DeleteKeyTree(HKEY_CURRENT_USER, "S"));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "S\\Other"));
}

TEST_F(RegistryStoreTest, NamesItCannotHoldAreRefused)
{
    RegistryStore store;
    struct Case {
        QByteArray key;
        bool ok;
    } cases[] = {
        {"Software\\Fine", true},
        {"\\Software\\\\Doubled\\", true},  // empty parts are skipped
        {"Software\\" + QByteArray(255, 'k'), true},
        {"Software\\" + QByteArray(256, 'k'), false},
        {"Software\\line\nbreak", false},
        {"Software\\tab\there", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.constData());
        EXPECT_EQ(store.CreateKey(HKEY_CURRENT_USER, c.key), c.ok);
        EXPECT_EQ(store.KeyExists(HKEY_CURRENT_USER, c.key), c.ok);
    }
    EXPECT_FALSE(store.SetValue(HKEY_CURRENT_USER, "Software\\Missing", "v", RegistryValue::Dword(1)));
    EXPECT_FALSE(store.KeyExists(HKEY_CURRENT_USER, "Software\\Missing"));
}

TEST_F(RegistryStoreTest, HandEditedLinesAreKeptAndDuplicatesMerged)
{
    writeFileText("; my notes\n"
            "[HKEY_CURRENT_USER\\Software\\A]\n"
            "\"x\"=dword:1\n"
            "this line is not a value\n"
            "\"bad\"=dword:123456789\n"
            "[hkey_current_user\\software\\a]\n"
            "\"X\"=\"later wins\"\n");
    RegistryStore store;
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.ReadValue(HKEY_CURRENT_USER, "Software\\A", "x"), RegistryValue::String("later wins"));
    EXPECT_FALSE(store.ReadValue(HKEY_CURRENT_USER, "Software\\A", "bad").has_value());
    ASSERT_TRUE(store.Save());
    const QByteArray text = fileText();
    EXPECT_TRUE(text.startsWith("; my notes\r\n"));
    EXPECT_TRUE(text.contains("this line is not a value\r\n"));
    EXPECT_TRUE(text.contains("\"bad\"=dword:123456789\r\n"));
    EXPECT_EQ(text.count("[HKEY_CURRENT_USER\\Software\\A]"), 1);
}

TEST_F(RegistryStoreTest, DamagedSectionsListNoSubkeyThatLeadsElsewhere)
{
    // A walk over the listed names (the mail client integration's accounts)
    // must reach each listed key itself: an empty name would reach the key
    // above it.
    writeFileText("[HKEY_CURRENT_USER\\Software\\Client\\Accounts]\n"
            "\"Server\"=\"the base key\"\n"
            "[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\\\0001]\n"
            "\"Server\"=\"a doubled separator\"\n"
            "[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\\\]\n"
            "[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\ctl\x01x]\n"
            "[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\" + QByteArray(256, 'k') + "]\n"
            "[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\0002]\n"
            "\"Server\"=\"pop.example.org\"\n");
    RegistryStore store;
    ASSERT_TRUE(store.Load());
    const QList<QByteArray> names = store.SubKeys(HKEY_CURRENT_USER, "Software\\Client\\Accounts");
    EXPECT_EQ(names, QList<QByteArray>{"0002"});
    for (const QByteArray& name : names) {
        SCOPED_TRACE(name.constData());
        EXPECT_EQ(store.ReadValue(HKEY_CURRENT_USER, "Software\\Client\\Accounts\\" + name, "Server"),
                  RegistryValue::String("pop.example.org"));
    }
    // The damaged sections stay in the file as they were.
    ASSERT_TRUE(store.Save());
    EXPECT_TRUE(fileText().contains("[HKEY_CURRENT_USER\\Software\\Client\\Accounts\\\\0001]\r\n"));
}

TEST_F(RegistryStoreTest, ReadOnlyStoreRefusesEverySaveAndStaysAsItWas)
{
    ASSERT_TRUE(RegWriteValue(HKEY_CURRENT_USER, "Software\\A", "Port", 110, REG_DWORD));
    const QByteArray before = fileText();
    QFile::setPermissions(RegistryStore::DefaultPath(), QFile::ReadOwner);
    EXPECT_FALSE(RegWriteValue(HKEY_CURRENT_USER, "Software\\A", "Port", 1110, REG_DWORD));
    const QByteArray text = "x";
    EXPECT_FALSE(RegWriteString(HKEY_CURRENT_USER, "Software\\A", "Server", &text));
    EXPECT_FALSE(RegDeleteValueAt(HKEY_CURRENT_USER, "Software\\A", "Port"));
    EXPECT_FALSE(RegDeleteKeyTree(HKEY_CURRENT_USER, "Software\\A"));
    RegistryStore store;
    ASSERT_TRUE(store.Load());
    QString error;
    EXPECT_FALSE(store.Save(&error));
    EXPECT_TRUE(error.contains("read-only")) << error.toStdString();
    EXPECT_EQ(fileText(), before);
    QByteArray buf;
    EXPECT_TRUE(RegReadValue(HKEY_CURRENT_USER, "Software\\A", "Port", &buf, 4));
    EXPECT_EQ(buf, QByteArray("\x6e\0\0\0", 4));
}

TEST_F(RegistryStoreTest, RoutinesBehaveAsTheProgramExpects)
{
    QByteArray buf;
    // Nothing there yet.
    EXPECT_FALSE(RegReadValue(HKEY_CURRENT_USER, "Software\\A", nullptr, nullptr, 0));
    EXPECT_FALSE(RegDeleteValueAt(HKEY_CURRENT_USER, "Software\\A", "x"));

    const QByteArray value = "pop.example.org";
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\A", "Server", &value));
    ASSERT_TRUE(RegWriteValue(HKEY_CURRENT_USER, "Software\\A", "Port", 995, REG_DWORD));
    ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, "Software\\Empty", "ignored", nullptr));

    struct Read {
        const char* key;
        const char* name;
        bool withBuffer;
        int size;
        bool ok;
        QByteArray data;
    } reads[] = {
        {"Software\\A", "", false, 0, true, {}},                    // the key exists
        {"Software\\Empty", "", false, 0, true, {}},
        {"Software\\A", "Server", true, 128, true, "pop.example.org" + QByteArray(1, '\0')},
        {"Software\\A", "server", true, 16, true, "pop.example.org" + QByteArray(1, '\0')},
        {"Software\\A", "Server", true, 15, false, {}},             // too big for the buffer
        {"Software\\A", "Port", true, 4, true, QByteArray("\xe3\x03\0\0", 4)},
        {"Software\\A", "Missing", true, 128, false, {}},
        {"Software\\Empty", "ignored", true, 128, false, {}},
        {"Software\\B", "Server", true, 128, false, {}},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(std::string(r.key) + "/" + r.name);
        buf.clear();
        EXPECT_EQ(RegReadValue(HKEY_CURRENT_USER, r.key, r.name, r.withBuffer ? &buf : nullptr, r.size), r.ok);
        EXPECT_EQ(buf, r.data);
    }

    EXPECT_TRUE(RegDeleteValueAt(HKEY_CURRENT_USER, "Software\\A", "Port"));
    EXPECT_FALSE(RegDeleteValueAt(HKEY_CURRENT_USER, "Software\\A", "Port"));
    EXPECT_TRUE(RegReadValue(HKEY_CURRENT_USER, "Software\\A", "Server", &buf, 128));

    // The machine-wide string routine: a value, then the whole tree.
    const QByteArray name = "TarnockS";
    RegWriteMachineString("Software\\Run", &name, &value);
    ASSERT_TRUE(RegReadValue(HKEY_LOCAL_MACHINE, "Software\\Run", "TarnockS", &buf, 128));
    EXPECT_FALSE(RegReadValue(HKEY_CURRENT_USER, "Software\\Run", nullptr, nullptr, 0));
    RegWriteMachineString("Software\\Run\\Sub", &name, &value);
    RegWriteMachineString("Software\\Run", nullptr, nullptr);
    EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "Software\\Run\\Sub", nullptr, nullptr, 0));
    EXPECT_FALSE(RegReadValue(HKEY_LOCAL_MACHINE, "Software\\Run", nullptr, nullptr, 0));
    EXPECT_TRUE(RegReadValue(HKEY_CURRENT_USER, "Software\\A", nullptr, nullptr, 0));
}

} // namespace
