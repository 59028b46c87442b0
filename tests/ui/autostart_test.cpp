// The autostart item of the real window: its check mark read from the
// entry at start and after every change, the entry it writes for a program
// in an awkward folder, and that entry started by the desktop's own launcher.
#include "platform/autostart_entry.h"
#include "platform/program_paths.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace {

class AutostartTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        WriteServerOffSettings(dir);
        configHome.emplace("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }
    void TearDown() override
    {
        configHome.reset();
        FreshProgramFolderTest::TearDown();
    }

    // The program folder becomes a folder with blanks, quotes and more.
    QString awkwardFolder(const QString& name)
    {
        const QString folder = dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        QFile::copy(dir.filePath("TarnockS.ini"), folder + "/TarnockS.ini");
        ProgramPaths::SetProgramFolderForTest(folder);
        return folder + "/";
    }

    QTemporaryDir config;
    std::optional<ScopedEnvironmentVariable> configHome;
};

TEST_F(AutostartTest, CheckMarkAtStartShowsWhetherTheEntryIsThere)
{
    struct Case {
        const char* entry;  // null: no file
        bool checked;
    } cases[] = {
        {nullptr, false},
        {"[Desktop Entry]\nExec=\"/somewhere/TarnockS\" /auto\n", true},
        {"[Desktop Entry]\nExec=\"/somewhere/TarnockS\" /auto\nHidden=true\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry ? c.entry : "none");
        QFile::remove(AutostartEntryPath());
        if (c.entry) {
            QDir().mkpath(config.path() + "/autostart");
            QFile f(AutostartEntryPath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.entry);
        }
        TPOP3ServerFilterForm form(true);
        EXPECT_EQ(form.cmAutoStart->isChecked(), c.checked);
        EXPECT_EQ(form.cmAutoStart->text(), "Run the program at desktop startup");
    }
}

TEST_F(AutostartTest, TickingWritesTheQuotedEntryAndUntickingRemovesIt)
{
    const QString folder = awkwardFolder("My \"Mail\" Tools 100% $safe");
    TPOP3ServerFilterForm form(true);
    ASSERT_FALSE(form.cmAutoStart->isChecked());
    form.cmAutoStart->trigger();
    EXPECT_TRUE(form.cmAutoStart->isChecked());
    const auto args = ReadAutostartEntry();
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (QList<QByteArray>{QFile::encodeName(folder + ProgramPaths::ProgramName()), "/auto"}));
    QFile entry(AutostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"" + QFile::encodeName(dir.path())
                                         + "/My \\\\\"Mail\\\\\" Tools 100%% \\\\$safe/"));

    form.cmAutoStart->trigger();
    EXPECT_FALSE(form.cmAutoStart->isChecked());
    EXPECT_FALSE(QFile::exists(AutostartEntryPath()));
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenLeavesTheItemUnticked)
{
    // A file stands where the autostart folder belongs.
    QFile blocker(config.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TPOP3ServerFilterForm form(true);
    form.cmAutoStart->trigger();
    EXPECT_FALSE(form.cmAutoStart->isChecked());
    EXPECT_TRUE(form.RichEditDebug->toPlainText().contains(": Autostart entry " + AutostartEntryPath()
                                                           + " could not be written: "));
}

// The process whose program file is exe, when one runs.
pid_t FindProcessOf(const QString& exe)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == exe)
            return pid;
    }
    return 0;
}

QList<QByteArray> CommandLineOf(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = f.readAll();
    if (all.endsWith('\0'))
        all.chop(1);
    return all.split('\0');
}

// GLib's launcher refuses a program path holding "%" before it expands the
// field codes, so this folder has every other awkward character.
TEST_F(AutostartTest, TheDesktopLauncherStartsTheProgramHiddenFromTheEntry)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is needed";
    const QString folder = awkwardFolder("Tar nock \"q\" 'x' $HOME `id` back\\slash");
    const QString exe = folder + ProgramPaths::ProgramName();
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/TarnockS"), exe));
    {
        TPOP3ServerFilterForm form(true);
        form.cmAutoStart->trigger();
        ASSERT_TRUE(form.cmAutoStart->isChecked());
    }
    // The launched program makes it again at its start.
    ASSERT_TRUE(QDir(folder + "Cache").removeRecursively());

    QTemporaryDir runtime;
    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("TARNOCK_BIND_ADDRESS", "127.0.0.1");
    env.remove("DISPLAY");
    launcher.setProcessEnvironment(env);
    // The launched program inherits these; what it says is shown on a failure.
    const QString said = runtime.filePath("said");
    launcher.setStandardOutputFile(said);
    launcher.setStandardErrorFile(said, QIODevice::Append);
    const auto whatWasSaid = [&] {
        QFile f(said);
        return f.open(QIODevice::ReadOnly) ? "it said: " + f.readAll().toStdString() : std::string("nothing said");
    };
    launcher.start(gio, {QStringLiteral("launch"), AutostartEntryPath()});
    ASSERT_TRUE(launcher.waitForFinished(10000));
    EXPECT_EQ(launcher.exitCode(), 0) << whatWasSaid();

    // Caught between its exec and its start, a process shows no command
    // line yet: it is taken once it shows one.
    pid_t pid = 0;
    QList<QByteArray> commandLine;
    ASSERT_TRUE(WaitUntil([&] {
        pid = FindProcessOf(exe);
        return pid != 0 && !(commandLine = CommandLineOf(pid)).value(0).isEmpty();
    }, 10000)) << whatWasSaid();
    EXPECT_EQ(commandLine, (QList<QByteArray>{QFile::encodeName(exe), "/auto"}));
    // It came up in its own folder, then ends on request.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo(folder + "Cache").isDir(); }, 10000));
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return FindProcessOf(exe) == 0; }, 10000));
}

} // namespace
