// The workgroup HTTP server in the main window: started at start-up and by
// the server switch only with the local server, when enabled and its port is
// not 0; stopped with the local server; its links name FLocalAddress.
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "ui/main_window.h"
#include "ui_test_app.h"
#include "web/http_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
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
