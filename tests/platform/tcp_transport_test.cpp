// The socket transport over loopback: each way a connection ends is reported
// once, with the Winsock-style number the sessions expect.
#include "platform/tcp_transport.h"

#include "qt_app.h"
#include "reserved_port.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

struct Ends {
    std::vector<int> errors;
    void watch(Transport& t)
    {
        QObject::connect(&t, &Transport::disconnected, [this](int e) { errors.push_back(e); });
    }
};

// A transport connected to a listening socket of the test; the accepted
// side is handed out.
struct Connected {
    QTcpServer server;
    std::unique_ptr<Transport> transport = TcpTransport::factory()();
    QPointer<QTcpSocket> peer;
    Ends ends;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        ends.watch(*transport);
        bool up = false;
        QObject::connect(transport.get(), &Transport::connected, [&up] { up = true; });
        transport->connectToHost(QStringLiteral("127.0.0.1"), server.serverPort());
        if (!WaitUntil([&] { return up && server.hasPendingConnections(); }))
            return false;
        peer = server.nextPendingConnection();
        return peer && transport->isConnected();
    }
};

// Every code the program raises has a text of its own: the account row
// shows it beside the server's reply.
TEST(WSocketErrorDesc, EveryCodeTheProgramRaisesHasItsText)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {wsock::NoError, "No Error"},
        {wsock::RequestAborted, "Request aborted"},
        {wsock::BadReply, "The server refused the command or broke off its reply"},
        {wsock::ClosedDuringRequest, "Connection closed during the request"},
        {wsock::AccessDenied, "Permission denied"},
        {wsock::AddressInUse, "Address already in use"},
        {wsock::AddressNotAvailable, "Address not available"},
        {wsock::NetworkUnreachable, "Network is unreachable"},
        {wsock::ConnectionAborted, "Connection aborted"},
        {wsock::ConnectionReset, "Connection reset by peer"},
        {wsock::NotConnected, "Socket is not connected"},
        {wsock::TimedOut, "Connection timed out"},
        {wsock::ConnectionRefused, "Connection refused"},
        {wsock::HostUnreachable, "No route to host"},
        {wsock::HostNotFound, "Host not found"},
        {4711, "Unknown Error (#4711)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(WSocketErrorDesc(c.code), QString::fromLatin1(c.text));
    }
}

TEST(TcpTransport, EachEndIsReportedOnceWithItsNumber)
{
    EnsureCoreApplication();
    struct Case {
        const char* name;
        std::function<void(Connected&)> end;
        int error;
    };
    const std::vector<Case> cases = {
        {"we abort", [](Connected& c) { c.transport->abort(); }, wsock::ConnectionAborted},
        {"we close", [](Connected& c) { c.transport->close(); }, wsock::NoError},
        {"the peer closes", [](Connected& c) { c.peer->disconnectFromHost(); }, wsock::NoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connected conn;
        ASSERT_TRUE(conn.open());
        c.end(conn);
        EXPECT_TRUE(WaitUntil([&] { return !conn.ends.errors.empty(); }));
        EXPECT_FALSE(WaitUntil([&] { return conn.ends.errors.size() > 1; }, 50));
        EXPECT_EQ(conn.ends.errors, std::vector<int>{c.error});
        EXPECT_FALSE(conn.transport->isConnected());
    }
}

TEST(TcpTransport, EndsOfTheConnectionStayKnownAfterItEnds)
{
    EnsureCoreApplication();
    Connected conn;
    ASSERT_TRUE(conn.open());
    const quint16 peerPort = conn.peer->localPort();
    const quint16 ownPort = conn.peer->peerPort();
    // The accepted side, as the local server sees its sessions.
    TcpTransport accepted(conn.peer.data());
    Ends acceptedEnds;
    acceptedEnds.watch(accepted);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "after the close" : "while connected");
        EXPECT_EQ(conn.transport->peerAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(conn.transport->peerPort(), peerPort);
        EXPECT_EQ(conn.transport->localAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(conn.transport->localPort(), ownPort);
        EXPECT_EQ(accepted.peerAddress(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(accepted.peerPort(), ownPort);
        EXPECT_EQ(accepted.localPort(), peerPort);
        if (round == 0) {
            conn.transport->close();
            ASSERT_TRUE(WaitUntil([&] { return !conn.ends.errors.empty() && !acceptedEnds.errors.empty(); }));
        }
    }
}

// Written bytes are counted until the network takes them; a paused reader
// takes no more, so the peer is held back by the connection itself, and
// after the resume everything arrives.
TEST(TcpTransport, WrittenBytesAreCountedAndPausedReadingHoldsThePeerBack)
{
    EnsureCoreApplication();
    Connected conn;
    ASSERT_TRUE(conn.open());
    qint64 taken = 0;
    QObject::connect(conn.transport.get(), &Transport::bytesWritten, [&taken](qint64 n) { taken += n; });
    conn.transport->write(QByteArray(1000, 'w'));
    EXPECT_EQ(conn.transport->bytesToWrite(), 1000);
    ASSERT_TRUE(WaitUntil([&] { return taken == 1000; }));
    EXPECT_EQ(conn.transport->bytesToWrite(), 0);

    conn.transport->setReadPaused(true);
    const qint64 flood = 32 * 1024 * 1024;
    conn.peer->write(QByteArray(flood, 'f'));
    // The paused side is not read: the peer cannot hand everything over.
    EXPECT_FALSE(WaitUntil([&] { return conn.peer->bytesToWrite() == 0; }, 500));
    qint64 got = 0;
    conn.transport->setReadPaused(false);
    EXPECT_TRUE(WaitUntil([&] {
        got += conn.transport->readAll().size();
        return got == flood;
    }, 20000)) << got;
}

TEST(TcpTransport, RefusedConnectIsReportedOnce)
{
    EnsureCoreApplication();
    const quint16 port = ReservedPort();
    ASSERT_NE(port, 0);
    auto transport = TcpTransport::factory()();
    Ends ends;
    ends.watch(*transport);
    transport->connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(WaitUntil([&] { return !ends.errors.empty(); }));
    transport->abort();  // nothing left to drop: no second report
    EXPECT_FALSE(WaitUntil([&] { return ends.errors.size() > 1; }, 50));
    EXPECT_EQ(ends.errors, std::vector<int>{wsock::ConnectionRefused});
}

} // namespace
