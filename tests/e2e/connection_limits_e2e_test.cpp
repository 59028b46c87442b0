// The local POP3 server's bounds as a flood meets them: the real TarnockS
// holds 32 connections of one address; when they have not logged in, the
// oldest gives way to each new one, so the mail client still gets in and
// fetches its mail; with remote clients off (the default) connections from
// another address are closed at once. The program runs with the soft limit
// of open files raised to the hard one.
#include "real_program_fixture.h"

#include "proxy/pop3_server.h"

#include <QHostAddress>

#include <algorithm>
#include <sys/resource.h>

namespace {

using namespace real_program;

class ConnectionLimitsE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {DovecotFixture::peerMessage("plain.eml")}; }
    const char* rulesText() const override { return "Subject | contains | *lottery* | Spam | 0\n"; }

    // A connection from the source address; it has its greeting when
    // greeted() says so.
    std::unique_ptr<QTcpSocket> open(const QString& from = QStringLiteral("127.0.0.1"))
    {
        auto s = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(s->bind(QHostAddress(from)));
        s->connectToHost(QHostAddress::LocalHost, port);
        return s;
    }
    static bool greeted(QTcpSocket& s, QByteArray& got)
    {
        return WaitUntil([&] {
            got += s.readAll();
            return got.contains("\r\n") || s.state() == QAbstractSocket::UnconnectedState;
        }, 20000) && got.startsWith("+OK Tarnock POP3 server ready\r\n");
    }
    // Closed by the program without a byte.
    static bool closedAtOnce(QTcpSocket& s)
    {
        QByteArray got;
        const bool closed = WaitUntil([&] {
            got += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        }, 20000);
        got += s.readAll();
        EXPECT_EQ(got, QByteArray());
        return closed;
    }
    // The soft and hard limit of open files of the running program.
    QByteArray openFilesLimits() const
    {
        const QByteArray limits = ReadFile(QStringLiteral("/proc/%1/limits").arg(program.processId()));
        for (const QByteArray& line : limits.split('\n'))
            if (line.startsWith("Max open files"))
                return line.simplified();
        return {};
    }
};

TEST_F(ConnectionLimitsE2eTest, IdleConnectionsGiveWayToTheMailClient)
{
    // Started with the usual soft limit, as a desktop session starts it.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit usual = before;
    usual.rlim_cur = std::min<rlim_t>(1024, before.rlim_max / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    startProgram(false);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    const QList<QByteArray> limit = openFilesLimits().split(' ');
    ASSERT_EQ(limit.size(), 6) << openFilesLimits().toStdString();
    EXPECT_EQ(limit[3], limit[4]);  // soft = hard
    EXPECT_EQ(limit[4], QByteArray::number(static_cast<qulonglong>(before.rlim_max)));

    // Up to the limit every one is greeted and stays.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kPop3MaxSessionsPerAddress; ++i) {
        SCOPED_TRACE(i);
        idle.push_back(open());
        QByteArray got;
        ASSERT_TRUE(greeted(*idle.back(), got)) << got.toStdString();
    }
    for (const auto& s : idle)
        EXPECT_EQ(s->state(), QAbstractSocket::ConnectedState);
    // Past it, each new one is greeted and the oldest of them is closed.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        idle.push_back(open());
        QByteArray got;
        ASSERT_TRUE(greeted(*idle.back(), got)) << got.toStdString();
        EXPECT_TRUE(WaitUntil([&] { return idle[i]->state() == QAbstractSocket::UnconnectedState; }, 20000));
        EXPECT_EQ(idle[i + 1]->state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_EQ(program.state(), QProcess::Running);

    // The mail client logs in past the idle ones, and the first poll brings its mail.
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(1)) << dc->log().toStdString();
    fetchAll(fetched.filePath("second"));
    EXPECT_EQ(ReadFile(fetched.filePath("second") + "/0001.eml"), AsServed(DovecotFixture::peerMessage("plain.eml")));
}

TEST_F(ConnectionLimitsE2eTest, WithRemoteClientsOffOtherAddressesAreClosedAtOnce)
{
    startProgram(false);
    // More than the bounds would hold, from an address that is not local.
    for (int i = 0; i < kPop3MaxSessionsPerAddress + 8; ++i) {
        SCOPED_TRACE(i);
        auto s = open(QStringLiteral("127.0.0.2"));
        EXPECT_TRUE(closedAtOnce(*s));
    }
    // The mail client here logs in, and the first poll brings its mail.
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(1)) << dc->log().toStdString();
    fetchAll(fetched.filePath("second"));
    EXPECT_EQ(ReadFile(fetched.filePath("second") + "/0001.eml"), AsServed(DovecotFixture::peerMessage("plain.eml")));
}

} // namespace
