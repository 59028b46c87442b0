// The workgroup HTTP server in the main window: started at start-up and by
// the server switch only with the local server, when enabled and its port is
// not 0; stopped with the local server; its links name FLocalAddress. One
// that cannot listen is shown in the status bar and named in the terminal's
// ready line until it listens.
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "system_ports_refused.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/workgroup_server_form.h"
#include "ui_test_app.h"
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

class WorkgroupServerSwitchTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        CreateAccountList();
        httpPort = ReservedPort();
        ASSERT_NE(httpPort, 0);
    }
    void TearDown() override
    {
        form.reset();
        AccountList->Clear();
        FreshProgramFolderTest::TearDown();
    }
    void start(const QByteArray& settings)
    {
        QFile f(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Data]\nUseCheckPeriod=0\nServerPort=" + QByteArray::number(ReservedPort()) + "\n" + settings);
        f.close();
        form = std::make_unique<TPOP3ServerFilterForm>();
    }
    QByteArray port() const { return QByteArray::number(httpPort); }
    QString serverLog() const { return form->LogPane(LogServer)->toPlainText(); }
    // The answer to "GET /" on the HTTP port; empty when nothing listens.
    QByteArray welcome()
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, httpPort);
        WaitUntil([&] {
            return s.state() == QAbstractSocket::ConnectedState || s.error() != QAbstractSocket::UnknownSocketError;
        }, 2000);
        if (s.state() != QAbstractSocket::ConnectedState)
            return QByteArray();
        s.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port() + "\r\n\r\n");
        QByteArray answer;
        WaitUntil([&] {
            answer += s.readAll();
            return s.state() != QAbstractSocket::ConnectedState;
        }, 5000);
        return answer + s.readAll();
    }

    quint16 httpPort = 0;
    std::unique_ptr<TPOP3ServerFilterForm> form;
};

TEST_F(WorkgroupServerSwitchTest, StartUpStartsItOnlyWithTheLocalServerWhenEnabled)
{
    const struct {
        const char* name;
        QByteArray settings;
        bool runs;
    } cases[] = {
        {"enabled", "ServerActive=1\nHttpServer=1\n", true},
        {"local_server_off", "ServerActive=0\nHttpServer=1\n", false},
        {"disabled", "ServerActive=1\nHttpServer=0\n", false},
        {"port_0", "ServerActive=1\nHttpServer=1\nHttpServerPort=0\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray settings = c.settings;
        if (!settings.contains("HttpServerPort"))
            settings += "HttpServerPort=" + port() + "\n";
        start(settings);
        EXPECT_EQ(form->HttpServer->Listening(), c.runs);
        EXPECT_EQ(serverLog().contains(": HTTP/1.1 server starting, port:" + QString::number(httpPort)), c.runs);
        form.reset();
        ResetProgramGlobals();
    }
}

TEST_F(WorkgroupServerSwitchTest, TheSwitchStartsAndStopsItWithTheLocalServer)
{
    start("ServerActive=0\nHttpServer=1\nHttp10Compatibility=1\nHttpServerPort=" + port() + "\n");
    EXPECT_FALSE(form->HttpServer->Listening());
    form->ButtonStartClick();
    ASSERT_TRUE(form->HttpServer->Listening());
    EXPECT_TRUE(serverLog().contains(": HTTP/1.0 server starting, port:" + QString::number(httpPort)));
    EXPECT_TRUE(welcome().startsWith("HTTP/1.1 200 OK\r\n"));
    form->ButtonStopClick();
    EXPECT_FALSE(form->HttpServer->Listening());
    EXPECT_TRUE(serverLog().endsWith(": HTTP server stopped"));
    EXPECT_EQ(welcome(), "");
}

TEST_F(WorkgroupServerSwitchTest, APortInUseIsReportedAndTheProgramGoesOn)
{
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, httpPort));
    start("ServerActive=1\nHttpServer=1\nHttpServerPort=" + port() + "\n");
    const QString log = serverLog();
    EXPECT_TRUE(log.contains(": HTTP server failed to start:" + QString::number(httpPort))) << log.toStdString();
    EXPECT_TRUE(log.contains(": Error:Error 10048 in function Listen:")) << log.toStdString();
    EXPECT_EQ(form->FBeepCount, 1);
    EXPECT_TRUE(form->ServerRunning());
}

// A start that cannot listen: the status bar says that the server is not
// running, why and what to do, and the ready line says why; a stop on
// purpose ends the word, a start that fails again brings it back, and a
// port that listens, set in the workgroup dialog, ends it.
TEST_F(WorkgroupServerSwitchTest, AStartThatCannotListenIsShownUntilItListens)
{
    // Port 80 refused as it is to an ordinary user (this test may run as root).
    SystemPortsRefused lowPorts;
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString held = QString::number(holder.serverPort());
    const struct {
        const char* name;
        QString port;
        QString address;
        bool runs;
        QByteArray why;
        QByteArray advice;
        bool mendedByAPort;
    } cases[] = {
        {"a port another program holds", held, "127.0.0.1", true,
         "port " + held.toLatin1() + " is in use by another program", "Set another port", true},
        {"the default port, refused to this user", "80", "127.0.0.1", SystemPortsRefused::Refused(80),
         "port 80 is not allowed for this user", "Set a port such as 8080", true},
        // The error's own text.
        {"an address this machine does not have", QString::number(ReservedPort()), "192.0.2.1", true,
         "Error 10049 in function Listen: Address not available", "Check the port", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.runs)
            continue;
        start("ServerActive=0\nHttpServer=1\nHttpServerPort=" + c.port.toLatin1() + "\n");
        form->FormCreate();
        form->HttpServer->Addr = c.address;
        QLabel* state = form->StatusServerState;
        EXPECT_FALSE(state->isVisible());
        form->ButtonStart->click();
        ASSERT_TRUE(form->Pop3Server1->Listening());
        ASSERT_FALSE(form->HttpServer->Listening());
        EXPECT_TRUE(state->isVisible());
        EXPECT_EQ(state->parentWidget(), form->statusBar());
        const QString shown = "Workgroup HTTP server not running: " + QString::fromLatin1(c.why) + ".\n"
            + QString::fromLatin1(c.advice) + " in \"Workgroup server options...\".";
        EXPECT_EQ(state->text(), shown);
        EXPECT_TRUE(ReadyLine(*form).contains("; workgroup HTTP server not running: " + c.why + "; program folder "))
            << ReadyLine(*form).constData();
        // The Activity Log keeps its lines.
        EXPECT_TRUE(serverLog().contains(": HTTP server failed to start:" + c.port));

        form->ButtonStop->click();
        EXPECT_FALSE(state->isVisible()) << "stopped on purpose";
        EXPECT_FALSE(ReadyLine(*form).contains("HTTP server"));
        form->ButtonStart->click();
        EXPECT_TRUE(state->isVisible());
        EXPECT_EQ(state->text(), shown);

        EXPECT_TRUE(WithModalDialog<TWorkgroupServerForm>(form->cmHTTPServerOptions, [&](TWorkgroupServerForm* d) {
            EXPECT_TRUE(d->CheckBoxEnableWorkgroupServer->isChecked());
            d->EditHttpServerPort->setText(port());
            d->ButtonOK->click();
        }));
        EXPECT_EQ(form->HttpServer->Listening(), c.mendedByAPort);
        EXPECT_EQ(state->isVisible(), !c.mendedByAPort);
        if (c.mendedByAPort) {
            EXPECT_TRUE(ReadyLine(*form).contains("; workgroup HTTP server on 127.0.0.1:" + port() + "; program folder "))
                << ReadyLine(*form).constData();
        }
        form.reset();
        ResetProgramGlobals();
    }
}

TEST_F(WorkgroupServerSwitchTest, LinksNameTheBindAddress)
{
    start("ServerActive=1\nHttpServer=1\nHttpServerPort=" + port() + "\n");
    form->FormCreate();
    EXPECT_EQ(form->FLocalAddress, qgetenv("TARNOCK_BIND_ADDRESS"));
    EXPECT_TRUE(welcome().contains("<FORM method=\"get\" action=\"http://" + qgetenv("TARNOCK_BIND_ADDRESS") + ":"
                                   + port() + "\">"));
    // The document folder is the cache root.
    EXPECT_EQ(form->HttpServer->DocDir + "/", form->FMsgPath);
}

} // namespace
