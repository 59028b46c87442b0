// The autostart entry: Exec quoting by the Desktop Entry rules, checked
// against GLib's own key-file and shell-argument parsers, and the entry's
// life (written, read back, removed, other entries left alone).
#include "platform/autostart_entry.h"

#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <optional>

#include <glib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// What a desktop makes of the Exec line of a file: GLib reads the string
// value (undoing its escapes), the field code %% becomes %, and GLib's shell
// parser splits the arguments.
QList<QByteArray> GLibExecArguments(const QString& file)
{
    // Collects the arguments into an owned list so that the GLib strings can be freed before
    // returning; on any failure the list comes back empty and a test failure is recorded.
    QList<QByteArray> args;
    GKeyFile* keys = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        g_key_file_free(keys);
        return args;
    }
    // The key-file reader has already undone its own escapes here, so the shell parser below sees
    // only the quoting that QuoteExecArgument produced.
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    QByteArray expanded = exec ? QByteArray(exec) : QByteArray();
    g_free(exec);
    g_key_file_free(keys);
    // The %% field code is collapsed after the key-file unescaping and before the shell split, the
    // same order a desktop applies; doing it later would leave a doubled percent sign inside an
    // argument.
    expanded.replace("%%", "%");
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(expanded.constData(), &argc, &argv, &error)) {
        ADD_FAILURE() << error->message << " in " << expanded.constData();
        g_error_free(error);
        return args;
    }
    for (int i = 0; i < argc; ++i)
        args << QByteArray(argv[i]);
    // Each argument was copied into a QByteArray above, so the vector and its strings can all be
    // freed here.
    g_strfreev(argv);
    return args;
}

// Each test gets an empty temporary folder as XDG_CONFIG_HOME, so AutostartEntryPath resolves
// inside it and no real autostart folder is touched.
class AutostartEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        configHome.emplace("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    }
    // The variable override is dropped here, before the fixture and its temporary folder are
    // destroyed.
    void TearDown() override { configHome.reset(); }

    QTemporaryDir dir;
    std::optional<ScopedEnvironmentVariable> configHome;
};

TEST_F(AutostartEntryTest, ExecQuotesEveryProgramPathSoTheDesktopGetsItBack)
{
    // The paths cover spaces, both kinds of quote, a literal percent sign and strings that look
    // like field codes, shell metacharacters, a backslash, a tab and a newline, and a non-ASCII
    // UTF-8 byte pair.
    const char* const paths[] = {
        "/opt/tarnock/TarnockS",
        "/home/ann/My Programs/Tarnock/TarnockS",
        "/home/ann/\"quoted\" and 'single'/TarnockS",
        "/home/ann/100% spam-free/TarnockS",
        "/home/ann/%f %u %%/TarnockS",
        "/home/ann/$HOME `id` back\\slash/TarnockS",
        "/home/ann/tab\there/new\nline/TarnockS",
        "/home/ann/caf\xc3\xa9 <>|&;*?#()~/TarnockS",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // The writer takes a QString, but the comparisons use the raw bytes, so any loss in the
        // decode and encode round trip would show up as a mismatch.
        ASSERT_TRUE(WriteAutostartEntry(QFile::decodeName(path)));
        EXPECT_EQ(GLibExecArguments(AutostartEntryPath()), (QList<QByteArray>{path, "/auto"}));
        const auto ours = ReadAutostartEntry();
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, (QList<QByteArray>{path, "/auto"}));
    }
}

TEST_F(AutostartEntryTest, ExecLineOfAPlainAndOfAnAwkwardPath)
{
    struct Case {
        QByteArray path;
        QByteArray line;  // as the file holds it
    } cases[] = {
        {"/opt/Tarnock S/TarnockS", "\"/opt/Tarnock S/TarnockS\" /auto"},
        {"/a\"b", "\"/a\\\\\"b\" /auto"},
        {"/a\\b", "\"/a\\\\\\\\b\" /auto"},
        {"/a$b`c", "\"/a\\\\$b\\\\`c\" /auto"},
        {"/100%", "\"/100%%\" /auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.constData());
        // There are two escaping layers. For /a"b, QuoteExecArgument gives "/a\"b", then
        // EscapeDesktopString doubles the backslash, giving "/a\\"b" in the file. For /100%, the
        // file ends up holding "/100%%".
        EXPECT_EQ(EscapeDesktopString(QuoteExecArgument(c.path) + " /auto"), c.line);
        // ParseExecLine has to undo both layers at once, starting from the text exactly as the
        // file holds it.
        EXPECT_EQ(ParseExecLine(c.line), (QList<QByteArray>{c.path, "/auto"}));
    }
    // Broken quoting is no Exec line at all.
    for (const char* broken : {"\"/open", "\"/a\"b /auto", ""})
        EXPECT_FALSE(ParseExecLine(broken).has_value()) << broken;
}

TEST_F(AutostartEntryTest, EntryIsWrittenReadBackAndRemovedAlone)
{
    EXPECT_EQ(AutostartEntryPath(), dir.path() + "/autostart/TarnockS.desktop");
    EXPECT_FALSE(AutostartEntryPresent());
    EXPECT_TRUE(DeleteAutostartEntry());  // nothing to remove is fine

    // A neighbouring entry is created that writing and deleting this program's entry must leave
    // alone.
    QDir().mkpath(dir.path() + "/autostart");
    QFile other(dir.path() + "/autostart/other.desktop");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nExec=other\n");
    other.close();

    ASSERT_TRUE(WriteAutostartEntry("/opt/Tarnock S/TarnockS"));
    EXPECT_TRUE(AutostartEntryPresent());
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Tarnock S/TarnockS\" /auto\n"));

    ASSERT_TRUE(DeleteAutostartEntry());
    EXPECT_FALSE(AutostartEntryPresent());
    EXPECT_FALSE(QFile::exists(AutostartEntryPath()));
    EXPECT_TRUE(QFile::exists(other.fileName()));
}

TEST_F(AutostartEntryTest, EntriesTheDesktopIgnoresDoNotCount)
{
    // Only the Hidden key, the group name and whether Exec parses decide presence. Hidden=false
    // counts as present, even before Exec and with an unquoted path.
    QDir().mkpath(dir.path() + "/autostart");
    struct Case {
        const char* text;
        bool present;
    } cases[] = {
        {"[Desktop Entry]\nExec=\"/x\" /auto\n", true},
        {"[Desktop Entry]\nExec=\"/x\" /auto\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden=false\nExec=/x /auto\n", true},
        {"[Desktop Entry]\nName=no exec\n", false},
        {"[Other Group]\nExec=/x\n", false},
        {"[Desktop Entry]\nExec=\"/unclosed\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QFile f(AutostartEntryPath());
        // Truncate makes each case replace the previous file whole, so no earlier key lingers into
        // the next case.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        EXPECT_EQ(AutostartEntryPresent(), c.present);
    }
}

TEST_F(AutostartEntryTest, AnEntryThatCannotBeWrittenSaysWhy)
{
    // A file where the folder should be.
    QFile blocker(dir.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    EXPECT_FALSE(WriteAutostartEntry("/opt/TarnockS", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(AutostartEntryPresent());
}

} // namespace
