#include "platform/atomic_file.h"
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

TEST(IniFile, KeepsUnknownSectionsKeysAndOrderOnRoundTrip)
{
    const QByteArray text =
        "; a comment\r\n"
        "[Data]\r\n"
        "LogLevel=2\r\n"
        "SomethingElse=keep me\r\n"
        "\r\n"
        "[Foreign]\r\n"
        "X=1\r\n";
    IniFile ini("unused");
    ini.FromText(text);
    EXPECT_EQ(ini.ToText(), text);

    ini.WriteInteger("data", "loglevel", 1);  // names compare without case
    ini.WriteString("Data", "NewKey", "v");
    EXPECT_EQ(ini.ToText(),
              "; a comment\r\n[Data]\r\nLogLevel=1\r\nSomethingElse=keep me\r\nNewKey=v\r\n\r\n"
              "[Foreign]\r\nX=1\r\n");
}

TEST(IniFile, ReadsValuesWithTheirDefaults)
{
    IniFile ini("unused");
    ini.FromText("[S]\nInt=42\nHex=$1F\nBad=12abc\nEmpty=\nFlag=2\nF=0.25\nFBad=x\n");
    struct Case { const char* key; int def; int expected; };
    const Case cases[] = {
        {"Int", 0, 42}, {"Hex", 0, 31}, {"Bad", 7, 7}, {"Empty", 5, 5}, {"Missing", 9, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.ReadInteger("S", c.key, c.def), c.expected);
    }
    EXPECT_TRUE(ini.ReadBool("S", "Flag", false));
    EXPECT_EQ(ini.ReadString("S", "Empty", "default"), QByteArray());  // present and empty
    EXPECT_EQ(ini.ReadString("S", "Missing", "default"), QByteArray("default"));
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 0.5), 0.25);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "FBad", 0.5), 0.5);
    ini.DeleteKey("S", "Int");
    EXPECT_FALSE(ini.ValueExists("S", "Int"));
}

// The float keys are written with the locale's mark, so a file may come from
// a run under another locale: both marks read as the decimal one, never as a
// digit-group mark (which would turn 0.125 into 125).
TEST(IniFile, FloatsReadWithEitherDecimalMark)
{
    struct Case {
        const char* value;
        double expected;
    } cases[] = {
        {"0.125", 0.125}, {"0,125", 0.125}, {" 0,5 ", 0.5}, {"1", 1.0}, {"-0,25", -0.25}, {"3e-1", 0.3},
        {"1.000,5", 7.0}, {"1,000.5", 7.0}, {"0,1,2", 7.0}, {"", 7.0}, {"x", 7.0}, {"0.5x", 7.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        IniFile ini("unused");
        ini.FromText(QByteArray("[S]\nF=") + c.value + "\n");
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "F", 7.0), c.expected);
    }
}

TEST(IniFile, SavesAtomicallyAndReportsFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("TarnockS.ini");
    IniFile ini(path);
    ASSERT_TRUE(ini.Load());  // a missing file is an empty one
    ini.WriteInteger("Data", "A", 1);
    QString error;
    ASSERT_TRUE(ini.Save(&error)) << error.toStdString();

    IniFile back(path);
    ASSERT_TRUE(back.Load());
    EXPECT_EQ(back.ReadInteger("Data", "A", 0), 1);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TarnockS.ini"});

    // A folder that cannot hold the file: the write fails and says why.
    IniFile bad(dir.filePath("no/such/folder/x.ini"));
    bad.WriteInteger("Data", "A", 1);
    error.clear();
    EXPECT_FALSE(bad.Save(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(AtomicFile, ReplacesTheWholeFileOrNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    ASSERT_TRUE(WriteFileAtomically(path, "second, longer"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("second, longer"));
    // A target that is a folder cannot be replaced; the folder stays.
    QDir(dir.path()).mkdir("sub");
    EXPECT_FALSE(WriteFileAtomically(dir.filePath("sub"), "x"));
    EXPECT_TRUE(QFileInfo(dir.filePath("sub")).isDir());
}

// A file the program writes is its owner's alone, also where it replaces
// one that others could read (the rules file as the build makes it).
TEST(AtomicFile, TheFileWrittenIsTheOwnersAlone)
{
    const struct {
        const char* name;
        mode_t before;  // 0: no file yet
    } cases[] = {
        {"a new file", 0},
        {"a file readable by all", 0644},
        {"a file writable by the group", 0664},
        {"a file already the owner's alone", 0600},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        const QByteArray native = QFile::encodeName(path);
        if (c.before) {
            ASSERT_TRUE(WriteFileAtomically(path, "old"));
            ASSERT_EQ(::chmod(native.constData(), c.before), 0);
        }
        ASSERT_TRUE(WriteFileAtomically(path, "new"));
        struct stat st {};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

} // namespace
