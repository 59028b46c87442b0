// The local server switch of the main window (start, stop, the run button,
// the start from the settings) and the operating mode buttons.
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "ui/options_form.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QToolButton>

#include <memory>

namespace {

class LocalServerSwitchTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        // The account table is created after the base fixture's set-up, so every window built in a
        // test finds it; tear-down destroys the window before the table is cleared.
        CreateAccountList();
    }
    void TearDown() override
    {
        form.reset();
        AccountList->Clear();
        FreshProgramFolderTest::TearDown();
    }

    // Each call rewrites the whole ini, always as a [Data] section with UseCheckPeriod=0 followed
    // by the given lines; writeIni("ServerActive=0\n") gives
    // "[Data]\nUseCheckPeriod=0\nServerActive=0\n". A failed open ends only this helper, not the
    // calling test.
    void writeIni(const QByteArray& text)
    {
        QFile f(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Data]\nUseCheckPeriod=0\n" + text);
    }
    // The window with the server stopped, listening (when started) on loopback only.
    void makeStoppedForm()
    {
        // ServerActive=0 keeps construction from starting the server, and the address is set
        // afterwards so later starts by the tests listen on loopback.
        writeIni("ServerActive=0\n");
        form = std::make_unique<TPOP3ServerFilterForm>();
        form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
    }
    QString serverLog() const { return form->LogPane(LogServer)->toPlainText(); }

    // The controls as the switch leaves them for a running or stopped server.
    void expectControls(bool running)
    {
        // The switch keeps these in step: Start, the port edit and its label are enabled only
        // while stopped, and Stop, the checked run button and the checked cmRun action only while
        // running.
        EXPECT_EQ(form->ButtonStart->isEnabled(), !running);
        EXPECT_EQ(form->ButtonStop->isEnabled(), running);
        EXPECT_EQ(form->EditServerPort->isEnabled(), !running);
        EXPECT_EQ(form->LabelServerPort->isEnabled(), !running);
        EXPECT_EQ(form->ToolRun->isChecked(), running);
        EXPECT_EQ(form->cmRun->isChecked(), running);
        EXPECT_EQ(form->ServerRunning(), running);
    }

    // Tests that loop rebuild the window from a fresh ini by resetting this between cases.
    std::unique_ptr<TPOP3ServerFilterForm> form;
};

// A port some other program holds (on loopback).
struct HeldPort {
    // Listening on port 0 lets the system pick a free loopback port, and the holder keeps it taken
    // for the struct's lifetime, so a start on port() meets a port in use.
    QTcpServer holder;
    HeldPort() { EXPECT_TRUE(holder.listen(QHostAddress::LocalHost, 0)); }
    QString port() const { return QString::number(holder.serverPort()); }
};

// A start from the Start button on a held port logs the attempt, the failure and an error, beeps
// once, and restores the stopped controls.
TEST_F(LocalServerSwitchTest, StartingOnAPortInUseReportsAndLeavesTheServerStopped)
{
    makeStoppedForm();
    HeldPort held;
    form->EditServerPort->setText(held.port());
    form->ButtonStartClick();

    const QString log = serverLog();
    EXPECT_TRUE(log.contains(": Server starting, port:" + held.port()));
    EXPECT_TRUE(log.contains(": POP3 server failed, port:" + held.port())) << log.toStdString();
    EXPECT_TRUE(log.contains(": Error:")) << log.toStdString();
    EXPECT_EQ(form->FBeepCount, 1);
    expectControls(false);
}

TEST_F(LocalServerSwitchTest, StartUpWithAPortInUseGoesOn)
{
    HeldPort held;
    // The ini asks for a running server on the held port, so construction itself tries the start;
    // its log line says "POP3 server starting", unlike the button's "Server starting", and the
    // failure must come after it.
    writeIni("ServerActive=1\nServerPort=" + held.port().toLatin1() + "\n");
    form = std::make_unique<TPOP3ServerFilterForm>();
    const QString log = serverLog();
    const qsizetype starting = log.indexOf(": POP3 server starting, port:" + held.port());
    const qsizetype failed = log.indexOf(": POP3 server failed, port:" + held.port());
    EXPECT_GE(starting, 0) << log.toStdString();
    EXPECT_GT(failed, starting) << log.toStdString();
    EXPECT_EQ(form->FBeepCount, 1);
    EXPECT_FALSE(form->ToolRun->isChecked());
    EXPECT_FALSE(form->ServerRunning());
    // The rest of start-up still ran.
    EXPECT_TRUE(form->LogPane(LogClient)->toPlainText().contains(": Waiting for user tasks"));
}

// Started on a port it cannot listen on, the window says so in its status
// bar, why and what to do, past the status timer's "Ready", until a start on
// a usable port through "General options...".
TEST_F(LocalServerSwitchTest, AStartThatCannotListenIsShownUntilTheServerListens)
{
    HeldPort held;
    // The default port really refused to this user (not so for root).
    QTcpServer probe;
    // Port 110 counts as refused only when listening fails with an access error; for root, or when
    // something else holds 110, the error differs or the listen succeeds, and the third case is
    // skipped through its runs flag.
    const bool defaultPortRefused =
        !probe.listen(QHostAddress::LocalHost, 110) && probe.serverError() == QAbstractSocket::SocketAccessError;
    probe.close();
    const struct {
        const char* name;
        QString port;
        bool runs;
        QString shown;
    } cases[] = {
        {"a port another program holds", held.port(), true,
         "Local POP3 server not running: port " + held.port() + " is in use by another program.\n"
         "Set another port in \"General options...\" and press Start."},
        {"no port", "", true,
         "Local POP3 server not running: Invalid port ''.\n"
         "Check the port in \"General options...\" and press Start."},
        {"the default port, refused to this user", "110", defaultPortRefused,
         "Local POP3 server not running: port 110 is not allowed for this user.\n"
         "Set a port such as 1110 in \"General options...\" and press Start."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runs)
            continue;
        writeIni("ServerActive=1\nServerPort=" + c.port.toLatin1() + "\n");
        form = std::make_unique<TPOP3ServerFilterForm>();
        int ticks = 0;
        // The original timer handler is kept and still called, and the wrapper only counts ticks;
        // the 20 ms interval makes the first tick come quickly.
        const std::function<void()> tick = form->TimerNetworkActivity->OnTimer;
        form->TimerNetworkActivity->OnTimer = [&] {
            tick();
            ++ticks;
        };
        form->TimerNetworkActivity->SetInterval(20);
        // FormCreate runs after the counting wrapper is installed. One tick must pass before the
        // checks, so the state label is seen to survive the timer writing "Ready" into panel 0.
        form->FormCreate();
        ASSERT_TRUE(WaitUntil([&] { return ticks > 0; }));
        EXPECT_EQ(form->StatusPanels[0]->text(), "Ready");
        EXPECT_TRUE(form->StatusServerState->isVisible());
        EXPECT_EQ(form->StatusServerState->parentWidget(), form->statusBar());
        EXPECT_EQ(form->StatusServerState->text(), c.shown);

        // A free port reserved for the test is entered in the options dialog, started there with
        // its Start button, and the dialog is closed with OK; the server must then listen on
        // exactly that port.
        const quint16 port = ReservedPort();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(WithModalDialog<TOptionsForm>(form->findChild<QAction*>("cmOptions"), [&](TOptionsForm* d) {
            d->Controls.EditServerPort->setText(QString::number(port));
            d->Controls.ButtonStart->click();
            d->ButtonOK->click();
        }));
        EXPECT_EQ(form->Pop3Server1->ListeningPort(), port);
        const int before = ticks;
        // The hidden state label is checked only after one more timer tick following the
        // successful start.
        ASSERT_TRUE(WaitUntil([&] { return ticks > before; }));
        EXPECT_FALSE(form->StatusServerState->isVisible());
        form.reset();
    }
}

TEST_F(LocalServerSwitchTest, StartServesAndStopCloses)
{
    makeStoppedForm();
    expectControls(false);
    // Port text "0" lets the system choose, and ListeningPort reports the port actually bound,
    // which the client then connects to.
    form->EditServerPort->setText(QStringLiteral("0"));  // any free port
    form->ButtonStartClick();
    expectControls(true);
    EXPECT_EQ(form->FBeepCount, 0);
    const quint16 port = form->Pop3Server1->ListeningPort();
    ASSERT_NE(port, 0);

    // A mail client connecting gets the greeting, and the connect is logged.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    QByteArray greeting;
    // Reads are accumulated until the text ends in CRLF, since the greeting may arrive in pieces.
    ASSERT_TRUE(WaitUntil([&] {
        greeting += client.readAll();
        return greeting.endsWith("\r\n");
    }));
    EXPECT_EQ(greeting, QByteArray("+OK Tarnock POP3 server ready\r\n"));
    // The logged address is the client's own local port, as the server sees its peer.
    EXPECT_TRUE(serverLog().contains(": Logging 127.0.0.1:" + QString::number(client.localPort())));
    client.abort();

    form->ButtonStopClick();
    expectControls(false);
    const QString log = serverLog();
    const qsizetype stopped = log.indexOf(": Server stopped");
    EXPECT_GE(stopped, 0);
    // The HTTP line must follow the POP3 stop line, not precede it.
    EXPECT_GT(log.indexOf(": HTTP server stopped"), stopped);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // With nothing listening any more, the late connect ends unconnected.
    EXPECT_TRUE(WaitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(LocalServerSwitchTest, StoppingAServerThatNeverRanStillLogsTheHttpLine)
{
    // Stop on a server that never started still writes both stop lines and leaves the stopped
    // controls.
    makeStoppedForm();
    form->ButtonStopClick();
    EXPECT_TRUE(serverLog().contains(": Server stopped"));
    EXPECT_TRUE(serverLog().contains(": HTTP server stopped"));
    expectControls(false);
}

TEST_F(LocalServerSwitchTest, RunButtonAndButtonsSwitchTheServer)
{
    makeStoppedForm();
    form->EditServerPort->setText(QStringLiteral("0"));
    // The run button toggles: pressed down it starts the server, released it stops it, matching
    // Start and Stop.
    form->ToolRun->click();  // down: start
    expectControls(true);
    form->ToolRun->click();  // up: stop
    expectControls(false);
    form->ButtonStart->click();
    expectControls(true);
    form->ButtonStop->click();
    expectControls(false);
    // A port text that names no port fails the start like a port in use.
    form->EditServerPort->setText(QStringLiteral("no-such-service"));
    form->ToolRun->click();
    expectControls(false);
    EXPECT_EQ(form->FBeepCount, 1);
}

TEST_F(LocalServerSwitchTest, TheRunningStateIsTheStoredSetting)
{
    // The ini said ServerActive=0, yet after a start the written settings hold ServerActive=1, so
    // the saved value follows the current running state.
    makeStoppedForm();
    form->EditServerPort->setText(QStringLiteral("0"));
    form->ButtonStartClick();
    QString error;
    ASSERT_TRUE(form->WriteSettings(&error)) << error.toStdString();
    QFile ini(dir.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ini.readAll().contains("ServerActive=1"));
}

TEST_F(LocalServerSwitchTest, WeakMaildropLockSettingIsTheServerProperty)
{
    // For each value the ini's setting must reach the server property; the property is then
    // inverted before saving, and the ini must show the inverted value, proving the save reads the
    // property.
    for (bool weak : {true, false}) {
        SCOPED_TRACE(weak);
        writeIni(QByteArray("ServerActive=0\nWeakMaildropLock=") + (weak ? "1" : "0") + "\n");
        form = std::make_unique<TPOP3ServerFilterForm>();
        EXPECT_EQ(form->Pop3Server1->WeakMaildropLock, weak);
        form->Pop3Server1->WeakMaildropLock = !weak;
        QString error;
        ASSERT_TRUE(form->WriteSettings(&error));
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        EXPECT_TRUE(ini.readAll().contains(QByteArray("WeakMaildropLock=") + (weak ? "0" : "1")));
        form.reset();
    }
}

TEST_F(LocalServerSwitchTest, ServerPropertiesAsTheWindowSetsThem)
{
    makeStoppedForm();
    // These are the server properties the window sets when it is built.
    EXPECT_TRUE(form->Pop3Server1->DebugMode);
    EXPECT_EQ(form->Pop3Server1->HelloMessage, QByteArray("Tarnock POP3 server ready"));
    EXPECT_EQ(form->Pop3Server1->MaxUser, 0);
    EXPECT_EQ(form->Pop3Server1->DelayAfterCmd, 3);
}

TEST_F(LocalServerSwitchTest, ConfiguredPortIsTheNumberOr110)
{
    makeStoppedForm();
    // Only all-digit text becomes the port; a service name, empty text or mixed text such as "12a"
    // gives 110, not the digits it contains.
    const struct { const char* text; int port; } cases[] = {{"1110", 1110}, {"pop3", 110}, {"", 110}, {"12a", 110}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        form->EditServerPort->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(form->ConfiguredServerPort(), c.port);
    }
}

TEST(LocalServerDigits, NonDigitsAreFoundAndDropped)
{
    // Any byte that is not an ASCII digit counts, including space, minus and bytes above 0x7F;
    // KeepDigitsOnly removes them, so "-5" becomes "5" and "abc" empty, while an empty text has no
    // non-digit.
    const struct { QByteArray text; bool nonDigit; QByteArray digits; } cases[] = {
        {"123", false, "123"}, {"12a", true, "12"},   {"", false, ""},          {"a1b2", true, "12"},
        {"abc", true, ""},     {"1 2", true, "12"},   {"\xB2\xB3", true, ""},   {"-5", true, "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(TPOP3ServerFilterForm::HasNonDigit(c.text), c.nonDigit);
        QByteArray t = c.text;
        TPOP3ServerFilterForm::KeepDigitsOnly(t);
        EXPECT_EQ(t, c.digits);
    }
}

TEST_F(LocalServerSwitchTest, ModeChangeIsRefusedWhileTheNetworkIsBusy)
{
    // The window starts in interactive mode with the server stopped.
    writeIni("ServerActive=0\nInteractiveMode=1\n");
    form = std::make_unique<TPOP3ServerFilterForm>();
    ASSERT_TRUE(InteractiveMode);
    QList<MessageBoxRequest> asked;
    // Every message box is recorded and answered with OK, so the test can count the questions.
    SetMessageBoxAnswerer([&](const MessageBoxRequest& r) {
        asked.append(r);
        return IDOK;
    });

    // An account being polled keeps the network busy.
    ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "1", "alice#example.org",
                                        AccountSettings{form->FMsgPath, '#'}),
              S_OK);
    AccountList->ReleaseAccount("127.0.0.1", "1", false);
    // A logged-in account marked busy is what makes the network busy here.
    AccountList->AccountAt(0)->Busy = true;
    // The refused change shows one warning and leaves both the mode and the radio buttons on
    // interactive.
    form->RadioAutomatic->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Warning"));
    EXPECT_TRUE(asked[0].text.startsWith("Currently it is not possible to change the settings due to network activity."));
    EXPECT_EQ(asked[0].flags & MB_ICONWARNING, MB_ICONWARNING);
    EXPECT_TRUE(InteractiveMode);
    EXPECT_TRUE(form->RadioInteractive->isChecked());
    EXPECT_FALSE(form->RadioAutomatic->isChecked());

    // Idle: the mode follows the button.
    AccountList->AccountAt(0)->Busy = false;
    form->RadioAutomatic->click();
    EXPECT_FALSE(InteractiveMode);
    form->RadioInteractive->click();
    EXPECT_TRUE(InteractiveMode);
    // No further message box appears once the account is idle.
    EXPECT_EQ(asked.size(), 1);
    // The answerer is cleared so later tests get the default message box behaviour.
    SetMessageBoxAnswerer({});
}

} // namespace
