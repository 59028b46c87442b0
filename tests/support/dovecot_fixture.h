#pragma once
// A private dovecot POP3 server for one test: 127.0.0.1 at a free port, its
// configuration, users, mailboxes and log in a temporary folder of its own,
// stopped by its process id. Each user's mail is a maildir, or one mbox
// file (which dovecot writes its own header lines into, hidden from POP3).
//
//   TARNOCK_REQUIRE_DOVECOT();
//   QString why;
//   auto dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
//   ASSERT_TRUE(dc) << why.toStdString();
//   dc->seed("alice", {DovecotFixture::peerMessage("dots.eml")});
//   ... connect to dc->host() : dc->port() ...
//   (the destructor stops the server and removes the folder)
#include "peer_process.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

struct DovecotUser {
    QByteArray name;
    QByteArray password;
};

// How the users' mail is stored.
enum class DovecotStorage { Maildir, Mbox };

class DovecotFixture {
public:
    // Why no dovecot can run here (its binaries are missing); empty when it can.
    static QString unavailableReason();
    // True when the environment says this is CI (CI=true): a missing dovecot
    // is then a failure, not a reason to skip.
    static bool inCi();

    // Starts a server with these users (empty mailboxes). Null and *error on
    // failure; waits (bounded) until the server answers its greeting.
    static std::unique_ptr<DovecotFixture> start(const std::vector<DovecotUser>& users,
                                                 QString* error = nullptr,
                                                 DovecotStorage storage = DovecotStorage::Maildir);
    ~DovecotFixture();
    DovecotFixture(const DovecotFixture&) = delete;
    DovecotFixture& operator=(const DovecotFixture&) = delete;

    // Drops messages into the user's mailbox as a delivery agent would (CR LF
    // stored as LF); they are numbered in the order given, after earlier ones.
    // A running server shows them from the next login on. An mbox is written
    // without dovecot's lock: seed it while no session is open.
    bool seed(const QByteArray& user, const std::vector<QByteArray>& messages,
              QString* error = nullptr);
    // Messages stored for the user (new and cur, or in the mbox file),
    // whatever POP3 says.
    int storedCount(const QByteArray& user) const;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const { return server_.port(); }
    qint64 pid() const { return server_.pid(); }
    QString dir() const { return dir_.path(); }
    // The server's log, for failure messages.
    QByteArray log() const;
    // Stops the server by its pid (TERM, then KILL after a bounded wait).
    bool stop();

    // The server stands still until resume (SIGSTOP by process id, SIGCONT
    // after): holdSessions the processes serving the user's open sessions,
    // holdAll every process of the server, so that a connection made
    // meanwhile is accepted by the kernel but never greeted. A test keeps a
    // client's session at one step this way for as long as it needs. The
    // number of processes held; stop() resumes them first.
    int holdSessions(const QByteArray& user);
    int holdAll();
    void resume();

    // A message file of tests/peers/mail, read as bytes.
    static QByteArray peerMessage(const QString& name);

private:
    DovecotFixture();
    bool launch(const std::vector<DovecotUser>& users, QString* error);
    QString homeOf(const QByteArray& user) const;
    QString mboxOf(const QByteArray& user) const;

    QTemporaryDir dir_;
    DovecotStorage storage_ = DovecotStorage::Maildir;
    PeerProcess server_;
    unsigned mailUid_ = 0;
    unsigned mailGid_ = 0;
    bool chownMail_ = false;
    int seeded_ = 0;
    std::vector<qint64> held_;
};

// Skips the test when dovecot is missing outside CI; fails it in CI.
#define TARNOCK_REQUIRE_DOVECOT()                                                        \
    do {                                                                                 \
        const QString tarnockWhy = DovecotFixture::unavailableReason();                  \
        if (!tarnockWhy.isEmpty()) {                                                     \
            if (DovecotFixture::inCi())                                                  \
                FAIL() << "dovecot is required in CI: " << tarnockWhy.toStdString();     \
            GTEST_SKIP() << "dovecot not installed (" << tarnockWhy.toStdString()        \
                         << "); install dovecot-core and dovecot-pop3d to run this test"; \
        }                                                                                \
    } while (0)
