#pragma once
// Debian's GNU pop3d (package mailutils-pop3d) for one test: 127.0.0.1 at a
// free port, each user's mail in one mbox file, the users in a
// virtual-domain password file (no system users), everything in a temporary
// folder of its own, stopped by its process id. A real server that writes
// into what it serves: after a session the mbox carries X-UIDL, X-UID,
// Status and X-IMAPbase lines, which TOP and RETR show, so LIST sizes grow.
//
//   TARNOCK_REQUIRE_GNU_POP3D();
//   QString why;
//   auto gp = GnuPop3dFixture::start({{"alice", "alicepw"}}, &why);
//   ASSERT_TRUE(gp) << why.toStdString();
//   gp->seed("alice", {DovecotFixture::peerMessage("plain.eml")});
//   ... log in to gp->port() as gp->loginName("alice") ...
//   (the destructor stops the server and removes the folder)
#include "dovecot_fixture.h"  // inCi
#include "peer_process.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

struct GnuPop3dUser {
    QByteArray name;
    QByteArray password;
};

class GnuPop3dFixture {
public:
    // Why no GNU pop3d can run here; empty when it can.
    static QString unavailableReason();

    // Starts a server with these users (empty mailboxes). Null and *error on
    // failure; waits (bounded) until the server answers its greeting.
    static std::unique_ptr<GnuPop3dFixture> start(const std::vector<GnuPop3dUser>& users, QString* error = nullptr);
    ~GnuPop3dFixture();
    GnuPop3dFixture(const GnuPop3dFixture&) = delete;
    GnuPop3dFixture& operator=(const GnuPop3dFixture&) = delete;

    // Appends messages to the user's mbox as a delivery agent would; seed
    // while no session of the user is open.
    bool seed(const QByteArray& user, const std::vector<QByteArray>& messages, QString* error = nullptr);
    // The user's mbox file as the server left it, and the messages in it.
    QByteArray mbox(const QByteArray& user) const;
    int storedCount(const QByteArray& user) const;

    // The name a mail client logs in with.
    static QByteArray loginName(const QByteArray& user) { return user + "@example.org"; }
    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return server_.port(); }
    qint64 pid() const { return server_.pid(); }
    // The server's log with every session's transcript, for failure messages.
    QByteArray log() const;
    // Stops the server by its pid (TERM, then KILL after a bounded wait).
    bool stop();

private:
    GnuPop3dFixture();
    bool launch(const std::vector<GnuPop3dUser>& users, QString* error);
    QString mboxOf(const QByteArray& user) const;

    QTemporaryDir dir_;
    PeerProcess server_;
};

// Skips the test when GNU pop3d is missing outside CI; fails it in CI.
#define TARNOCK_REQUIRE_GNU_POP3D()                                                           \
    do {                                                                                      \
        const QString tarnockWhy = GnuPop3dFixture::unavailableReason();                      \
        if (!tarnockWhy.isEmpty()) {                                                          \
            if (DovecotFixture::inCi())                                                       \
                FAIL() << "GNU pop3d is required in CI: " << tarnockWhy.toStdString();        \
            GTEST_SKIP() << "GNU pop3d not installed (" << tarnockWhy.toStdString()           \
                         << "); install mailutils-pop3d to run this test";                    \
        }                                                                                     \
    } while (0)
