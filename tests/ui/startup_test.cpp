#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/log_shrink.h"
#include "proxy/vt_message_data.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "platform/ui/message_box.h"
#include "reserved_port.h"
#include "scripted_pop3_peer.h"
#include "system_ports_refused.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui_test_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBlock>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace {

// The built program, started in a program folder of its own; a launcher (a
// program and its arguments) that ends by executing it starts it instead.
class ProgramProcess {
public:
    explicit ProgramProcess(const QTemporaryDir& folder, const QTemporaryDir& runtime,
                            const QStringList& launcher = {})
    {
        const QString exe = folder.filePath("TarnockS");
        if (!QFile::exists(exe))
            QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/TarnockS"), exe);
        process.setProgram(launcher.isEmpty() ? exe : launcher.first());
        if (!launcher.isEmpty())
            process.setArguments(launcher.mid(1) + QStringList{exe});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("TARNOCK_BIND_ADDRESS", "127.0.0.1");
        process.setProcessEnvironment(env);
    }
    ~ProgramProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

TEST(StartUp, RunsAsOneInstanceAndClosesCleanlyOnRequest)
{
    EnsureWidgetApplication();
    QTemporaryDir folder, runtime;
    ProgramProcess first(folder, runtime);
    first.process.start();
    ASSERT_TRUE(first.process.waitForStarted(5000));
    // Start-up makes the cache folder; the settings file comes at close.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(folder.filePath("Cache")).isDir(); }, 10000));
    // umask 077: the cache is the owner's alone.
    EXPECT_EQ(QFileInfo(folder.filePath("Cache")).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    ProgramProcess second(folder, runtime);
    second.process.start();
    ASSERT_TRUE(second.process.waitForFinished(10000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.process.processId()), SIGTERM);
    ASSERT_TRUE(first.process.waitForFinished(10000));
    EXPECT_EQ(first.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(folder.filePath("TarnockS.ini")));
}

// Started from a terminal, the program says once where it listens and where
// its folder and settings are, and once that it stopped; with "/auto" it
// says nothing.
TEST(StartUp, TerminalHearsReadyAndStoppedUnlessStartedWithAuto)
{
    EnsureWidgetApplication();
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        QTemporaryDir folder, runtime;
        const quint16 port = ReservedPort();
        ASSERT_NE(port, 0);
        QFile ini(folder.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=1\nServerPort=" + QByteArray::number(port) + "\n");
        ini.close();

        ProgramProcess program(folder, runtime);
        if (automatic)
            program.process.setArguments({"/auto"});
        program.process.start();
        ASSERT_TRUE(program.process.waitForStarted(5000));
        const QByteArray ready = "Tarnock 2.3 is ready: local POP3 server on 127.0.0.1:" + QByteArray::number(port)
            + "; program folder " + QFile::encodeName(folder.path()) + "/; settings "
            + QFile::encodeName(folder.filePath("TarnockS.ini")) + "\n";
        QByteArray out;
        if (!automatic) {
            ASSERT_TRUE(WaitUntil([&] { return (out += program.process.readAllStandardOutput()).contains('\n'); },
                                  10000));
            EXPECT_EQ(out, ready);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return QFileInfo(folder.filePath("Cache")).isDir(); }, 10000));
        }
        ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
        ASSERT_TRUE(program.process.waitForFinished(10000));
        EXPECT_EQ(program.process.exitCode(), 0);
        out += program.process.readAllStandardOutput();
        EXPECT_EQ(out, automatic ? QByteArray() : ready + "Tarnock 2.3 has stopped\n");
    }
}

// The ready line says where each server listens, or why it does not: a port
// another program holds, or one the system refuses to this user (the
// defaults 110 and 80 for an ordinary user; root runs the program without
// its right to the low ports).
TEST(StartUp, ReadyLineSaysWhyAServerDoesNotListen)
{
    EnsureWidgetApplication();
    QTcpServer pop3Holder, httpHolder;
    ASSERT_TRUE(pop3Holder.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(httpHolder.listen(QHostAddress::LocalHost, 0));
    const QByteArray pop3Held = QByteArray::number(pop3Holder.serverPort());
    const QByteArray httpHeld = QByteArray::number(httpHolder.serverPort());
    const QByteArray pop3Free = QByteArray::number(ReservedPort());
    const QByteArray httpFree = QByteArray::number(ReservedPort());
    const bool root = ::geteuid() == 0;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QStringList withoutLowPorts =
        root ? QStringList{setpriv, QStringLiteral("--bounding-set"), QStringLiteral("-net_bind_service")}
             : QStringList();
    bool lowPortsRefused = false;
    {
        // What the program will meet, asked of the system here.
        SystemPortsRefused lowPorts;
        lowPortsRefused = SystemPortsRefused::Refused(80) && SystemPortsRefused::Refused(110);
    }
    lowPortsRefused = lowPortsRefused && (!root || !setpriv.isEmpty());
    const struct {
        const char* name;
        QByteArray pop3Port, httpPort;
        QStringList launcher;
        bool runs;
        QByteArray servers;
    } cases[] = {
        {"both listen", pop3Free, httpFree, {}, true,
         "local POP3 server on 127.0.0.1:" + pop3Free + "; workgroup HTTP server on 127.0.0.1:" + httpFree},
        {"both ports held by another program", pop3Held, httpHeld, {}, true,
         "local POP3 server not running: port " + pop3Held + " is in use by another program; "
         "workgroup HTTP server not running: port " + httpHeld + " is in use by another program"},
        {"the default ports, refused to this user", "110", "80", withoutLowPorts, lowPortsRefused,
         "local POP3 server not running: port 110 is not allowed for this user; "
         "workgroup HTTP server not running: port 80 is not allowed for this user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runs)
            continue;
        QTemporaryDir folder, runtime;
        QFile ini(folder.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=1\nServerPort=" + c.pop3Port + "\nHttpServer=1\nHttpServerPort=" + c.httpPort
                  + "\n");
        ini.close();
        ProgramProcess program(folder, runtime, c.launcher);
        program.process.start();
        ASSERT_TRUE(program.process.waitForStarted(5000));
        QByteArray out;
        ASSERT_TRUE(
            WaitUntil([&] { return (out += program.process.readAllStandardOutput()).contains('\n'); }, 10000));
        EXPECT_EQ(out, "Tarnock 2.3 is ready: " + c.servers + "; program folder " + QFile::encodeName(folder.path())
                           + "/; settings " + QFile::encodeName(folder.filePath("TarnockS.ini")) + "\n");
        ::kill(static_cast<pid_t>(program.process.processId()), SIGTERM);
        ASSERT_TRUE(program.process.waitForFinished(10000));
        EXPECT_EQ(program.process.exitCode(), 0);
    }
}

// An exception that escapes start-up or the message loop is shown while the
// application object still lives (a box needs it), and the program then
// ends with the designed exit code 0. Where there is no screen for a box
// (offscreen) the terminal line is all.
void ThrowUnderTheApplication(const char* platform)
{
    ::setenv("QT_QPA_PLATFORM", platform, 1);
    SetMessageBoxAnswerer([](const MessageBoxRequest& r) {
        std::fprintf(stderr, "[box %s, application %s]\n", r.text.toLocal8Bit().constData(),
                     QApplication::instance() ? "alive" : "gone");
        return IDOK;
    });
    static int argc = 1;
    static char name[] = "TarnockS";
    static char* argv[] = {name, nullptr};
    const int code = RunWithApplication(argc, argv, []() -> int { throw std::runtime_error("start-up broke"); });
    std::fflush(stderr);
    std::_Exit(code);
}

TEST(StartUpDeathTest, EscapedExceptionIsShownAndEndsWithZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using testing::HasSubstr;
    struct Case {
        const char* platform;
        bool box;
    } cases[] = {{"minimal", true}, {"offscreen", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        const auto box = HasSubstr("[box start-up broke, application alive]");
        if (c.box)
            EXPECT_EXIT(ThrowUnderTheApplication(c.platform), testing::ExitedWithCode(0),
                        testing::AllOf(HasSubstr("Tarnock: start-up broke\n"), box));
        else
            EXPECT_EXIT(ThrowUnderTheApplication(c.platform), testing::ExitedWithCode(0),
                        testing::AllOf(HasSubstr("Tarnock: start-up broke\n"), testing::Not(HasSubstr("[box"))));
    }
}

TEST(StartUp, AutoSwitchIsFoundAnywhereAndOnlyInLowerCase)
{
    struct Case { QStringList args; bool hidden; };
    const Case cases[] = {
        {{}, false},
        {{"/auto"}, true},
        {{"x/autoy"}, true},
        {{"--flag", "/auto"}, true},
        {{"/AUTO"}, false},
        {{"/aut", "o"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(CommandLineHasAuto(c.args), c.hidden);
    }
}

using WindowTest = FreshProgramFolderTest;

TEST_F(WindowTest, StartsHiddenWithAutoAndShownWithout)
{
    for (bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        TPOP3ServerFilterForm form(hidden);
        form.FormCreate();
        EXPECT_EQ(form.isVisible(), !hidden);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Tarnock 2.3"));
    }
}

TEST_F(WindowTest, LogLevelsFilterLines)
{
    TPOP3ServerFilterForm form;
    struct Case { int pane; int paneLevel; int lineLevel; bool shown; };
    const Case cases[] = {
        {LogServer, 0, 0, true}, {LogServer, 0, 2, false}, {LogServer, 1, 2, false},
        {LogServer, 2, 2, true}, {LogClient, 1, 1, true}, {LogClient, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pane << "/" << c.paneLevel << "/" << c.lineLevel);
        (c.pane == LogServer ? form.FServerLogLevel : form.FClientLogLevel) = c.paneLevel;
        QPlainTextEdit* pane = form.LogPane(c.pane);
        pane->clear();
        form.WriteLog("line", c.pane, c.lineLevel);
        EXPECT_EQ(pane->toPlainText() == QStringLiteral("line"), c.shown);
    }
    // A pane number that is not a pane writes nothing and does not fail.
    form.WriteLog("nowhere", 5, 0);
}

TEST_F(WindowTest, AutoShrinkDropsTheOlderHalf)
{
    EXPECT_EQ(LogLinesToDrop(1000, true), 0);
    EXPECT_EQ(LogLinesToDrop(1001, true), 500);
    EXPECT_EQ(LogLinesToDrop(5000, false), 0);

    TPOP3ServerFilterForm form;
    QPlainTextEdit* pane = form.LogPane(LogServer);
    pane->clear();
    for (int i = 1; i <= 1001; ++i)
        form.WriteLog(QByteArray::number(i), LogServer, 0);
    form.cmAutoShrinkLog->setChecked(true);
    form.WriteLog("1002", LogServer, 0);
    EXPECT_EQ(pane->document()->blockCount(), 502);
    EXPECT_EQ(pane->document()->firstBlock().text(), QStringLiteral("501"));

    form.cmAutoShrinkLog->setChecked(false);
    for (int i = 0; i < 600; ++i)
        form.WriteLog("more", LogServer, 0);
    EXPECT_EQ(pane->document()->blockCount(), 1102);
}

// While polls run, a burst of log lines waits and reaches its pane together
// a few times a second and when the last poll is over, and the pane then
// holds just what it would hold had they come one by one, whether auto-
// shrink drops halves or the pane's own bound drops the oldest. A few lines
// go in at once.
TEST_F(WindowTest, LogLinesWrittenWhilePollsRunShowAsOneByOne)
{
    struct Case {
        const char* what;
        bool shrink;
        int before;   // lines in the pane already
        int written;  // lines written while polls run
    } cases[] = {
        {"a few lines", true, 3, 5},
        {"auto-shrink drops old lines", true, 900, 150},
        {"auto-shrink drops old and new lines", true, 1000, 2600},
        {"auto-shrink from an empty pane", true, 0, 5003},
        {"beyond the pane's bound", false, 40, kLogPaneMaxLines + 70},
        {"beyond twice the bound", false, 9990, 2 * kLogPaneMaxLines + 5},
    };
    const auto contents = [](QPlainTextEdit* pane) {
        return std::make_pair(pane->document()->blockCount(), pane->toPlainText());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPOP3ServerFilterForm form(true);
        form.cmAutoShrinkLog->setChecked(c.shrink);
        QPlainTextEdit* batched = form.LogPane(LogClient);
        QPlainTextEdit* single = form.LogPane(LogServer);
        batched->clear();
        single->clear();
        for (int i = 0; i < c.before; ++i)
            for (int pane : {LogServer, LogClient})
                form.WriteLog("before " + QByteArray::number(i), pane, 0);
        for (int i = 0; i < c.written; ++i)
            form.WriteLog("line " + QByteArray::number(i), LogServer, 0);

        form.VirtualTreeMessages->SetDeferredRefresh(TPOP3ServerFilterForm::kPollListRefreshMs);
        for (int i = 0; i < c.written; ++i)
            form.WriteLog("line " + QByteArray::number(i), LogClient, 0);
        if (c.written > TPOP3ServerFilterForm::kLogBurstLines)
            EXPECT_NE(contents(batched), contents(single));
        else
            EXPECT_EQ(contents(batched), contents(single));
        // The pane catches up within the pass ...
        EXPECT_TRUE(WaitUntil([&] { return contents(batched) == contents(single); }));
        // ... and at once when it ends.
        form.WriteLog("last", LogClient, 0);
        form.WriteLog("last", LogServer, 0);
        form.FollowPollSessionsInList();
        EXPECT_EQ(form.VirtualTreeMessages->DeferredRefresh(), 0);
        EXPECT_EQ(contents(batched), contents(single));
        // Lines after the pass go in at once again.
        form.WriteLog("after", LogClient, 0);
        EXPECT_EQ(batched->document()->lastBlock().text(), QStringLiteral("after"));
    }
}

// A pane follows its new lines while its view is at the end: also while it
// is on a hidden page or the window is hidden, and after it is shown. A pane
// the user scrolled back stays where it is until scrolled to the end again.
// Whatever auto-shrink says, a pane keeps a bounded number of lines (the
// oldest go) and a line a bounded number of bytes: a chatty server cannot
// make the panes grow without end.
TEST_F(WindowTest, LogPanesAreBoundedWhateverAutoShrinkSays)
{
    TPOP3ServerFilterForm form;
    QPlainTextEdit* pane = form.LogPane(LogClient);
    form.cmAutoShrinkLog->setChecked(false);
    pane->clear();
    for (int i = 1; i <= kLogPaneMaxLines + 50; ++i)
        form.WriteLog("line " + QByteArray::number(i), LogClient, 0);
    EXPECT_EQ(pane->document()->blockCount(), kLogPaneMaxLines);
    EXPECT_EQ(pane->document()->firstBlock().text(), QStringLiteral("line 51"));

    struct Case {
        qsizetype bytes;
        QString shown;
    } cases[] = {
        {kLogLineMaxBytes, QString(kLogLineMaxBytes, QLatin1Char('x'))},
        {kLogLineMaxBytes + 1, QString(kLogLineMaxBytes, QLatin1Char('x')) + QStringLiteral(" [1 more bytes]")},
        {5000, QString(kLogLineMaxBytes, QLatin1Char('x')) + QStringLiteral(" [%1 more bytes]").arg(5000 - kLogLineMaxBytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        form.WriteLog(QByteArray(c.bytes, 'x'), LogClient, 0);
        EXPECT_EQ(pane->document()->lastBlock().text(), c.shown);
    }
}

TEST_F(WindowTest, LogPaneFollowsNewLinesWhileAtTheEnd)
{
    TPOP3ServerFilterForm form(true);  // hidden, as under /auto
    QPlainTextEdit* pane = form.LogPane(LogClient);
    QScrollBar* bar = pane->verticalScrollBar();
    const auto write = [&](int lines) {
        for (int i = 0; i < lines; ++i)
            form.WriteLog("line " + QByteArray::number(i), LogClient, 0);
    };
    const auto atEnd = [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    write(300);
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum() << " while hidden";

    form.show();
    ASSERT_TRUE(WaitUntil([&] { return pane->isVisible() || !pane->isHidden(); }));
    // The panes sit on the "Activity Log" page, which is not in front: not visible.
    write(300);
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum() << " on a hidden page";
    form.PageControl->setCurrentWidget(form.TabSheetLog);
    ASSERT_TRUE(WaitUntil([&] { return pane->isVisible(); }));
    QApplication::processEvents();
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum() << " once shown";
    write(100);
    EXPECT_TRUE(atEnd()) << bar->value() << " of " << bar->maximum() << " shown";

    bar->setValue(10);  // the user scrolls back
    write(100);
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());  // and to the end again
    write(100);
    EXPECT_TRUE(atEnd());
}

TEST_F(WindowTest, StatusTextGoesToItsPanel)
{
    TPOP3ServerFilterForm form;
    form.ShowStatus("two", nullptr, 2);
    EXPECT_EQ(form.StatusPanels[2]->text(), QStringLiteral("two"));
    form.ShowStatus("elsewhere", nullptr, 7);
    EXPECT_EQ(form.StatusPanels[1]->text(), QStringLiteral("elsewhere"));

    // An account row shows the status in its To column; an empty text clears it.
    VirtualNode* row = form.VirtualTreeMessages->AddChild(nullptr);
    form.ShowStatus("Polling", row, 1);
    EXPECT_EQ(form.VirtualTreeMessages->GetNodeData<VTMessageData>(row)->To, QByteArray("Polling"));
    form.ShowStatus("", row, 1);
    EXPECT_TRUE(form.VirtualTreeMessages->GetNodeData<VTMessageData>(row)->To.isEmpty());
}

// While polls run, the activity panel shows its latest text with the
// status timer's next tick (which repaints it anyway), and at once when the
// last poll session is over.
TEST_F(WindowTest, ActivityTextWaitsForTheStatusTimerWhilePollsRun)
{
    if (!AccountList)
        CreateAccountList();
    AccountList->Clear();
    TPOP3ServerFilterForm form;
    ClientCustomData* account = nullptr;
    ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "1", "u#127.0.0.1:1", AccountSettings{form.FMsgPath}),
              S_OK);
    ASSERT_EQ(AccountList->SetAccountPassword("127.0.0.1", "1", "pw", &account), S_OK);
    QLabel* panel = form.StatusPanels[0];
    VirtualNode* row = form.VirtualTreeMessages->AddChild(nullptr);
    const auto polling = [&](bool on) {
        account->Busy = on;
        form.FollowPollSessionsInList();
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        QString shown;
    };
    const Step steps[] = {
        {"idle: at once", [&] { form.ShowStatus("Connecting...", row, 0); }, "Connecting..."},
        {"a poll starts", [&] { polling(true); }, "Connecting..."},
        {"while it runs", [&] { form.ShowStatus("Retrieving...", row, 0); form.ShowStatus("Checking...", row, 0); },
         "Connecting..."},
        {"the next tick", [&] { form.TimerNetworkActivityTimer(); }, "Checking..."},
        {"a text of no account", [&] { form.ShowStatus("Checking...", row, 0); form.ShowStatus("Aborted", nullptr, 0); },
         "Aborted"},
        {"the tick after it", [&] { form.TimerNetworkActivityTimer(); }, "Aborted"},
        {"again", [&] { form.ShowStatus("Logging out...", row, 0); }, "Aborted"},
        {"the poll ends", [&] { polling(false); }, "Logging out..."},
        {"idle again", [&] { form.ShowStatus("Session closed", row, 0); }, "Session closed"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(panel->text(), s.shown);
    }
    // The row has each text at once.
    EXPECT_EQ(form.VirtualTreeMessages->GetNodeData<VTMessageData>(row)->To, QByteArray("Session closed"));
    AccountList->Clear();
}

TEST_F(WindowTest, ServerStartingLineOnlyWhenActive)
{
    for (bool active : {true, false}) {
        SCOPED_TRACE(active);
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(active ? "[Data]\nServerActive=1\nServerPort=1110\n" : "[Data]\nServerActive=0\n");
        ini.close();
        TPOP3ServerFilterForm form;
        EXPECT_EQ(form.LogPane(LogServer)->toPlainText().contains(": POP3 server starting, port:1110"),
                  active);
        EXPECT_TRUE(form.LogPane(LogClient)->toPlainText().contains(": Waiting for user tasks"));
    }
}

} // namespace
