// A mail client whose password is still being checked is answered by the
// check, however long it waits, and not closed by the limit on sessions that
// have not logged in. The main window runs in this process with its local
// server on a free loopback port, so that the test can move the clock past
// that limit (it stands still otherwise); Python's poplib logs in, dovecot
// or a scripted remote server judges the password.
#include "client_process.h"
#include "frozen_tick.h"
#include "in_process_server.h"
#include "platform/clock.h"
#include "proxy/pop3_server.h"
#include "scripted_pop3_peer.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <functional>

namespace {

class LoginWaitE2eTest : public InProcessServerTest {
protected:
    QStringList clientArgs(const QByteArray& user, const QByteArray& password, const QStringList& more) const
    {
        return QStringList{kPop3ClientScript, QString::number(port), "user:" + QString::fromLatin1(user),
                           "pass:" + QString::fromLatin1(password)}
            + more;
    }
    // A session of the local server whose PASS waits for its check.
    bool aPasswordWaits() const
    {
        for (int i = 0; i < form->Pop3Server1->ClientCount(); ++i)
            if (form->Pop3Server1->Client(i)->PasswordDeferred())
                return true;
        return false;
    }
};

TEST_F(LoginWaitE2eTest, APasswordWaitingForItsCheckOutlastsTheLoginLimit)
{
    FrozenTick frozen;
    ScriptedPop3Peer slowRemote;
    slowRemote.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS alicepw");
    ASSERT_TRUE(slowRemote.listen());
    const QByteArray dovecotLogin = "alice#127.0.0.1:" + QByteArray::number(dc->port());
    const QByteArray slowLogin = "alice#127.0.0.1:" + QByteArray::number(slowRemote.port());

    struct Case {
        const char* name;
        QByteArray login;
        // Makes the mail client's check wait; then lets it end (the clock
        // has been moved past the login limit meanwhile).
        std::function<void()> hold, release;
    };
    const Case cases[] = {
        {"its turn comes after a wrong password from the same address", dovecotLogin,
         [&] {
             ClientProcess guess(python, clientArgs(dovecotLogin, "wrong", {"quit"}));
             const QByteArray out = guess.finish();
             EXPECT_TRUE(out.contains("-ERR Invalid password for user " + dovecotLogin)) << out.toStdString();
         },
         [] {}},
        {"the remote server is slow to judge it", slowLogin, [] {},
         [&] {
             ASSERT_TRUE(WaitUntil([&] { return slowRemote.received().size() == 2; }));
             slowRemote.sendLine("+OK in").expect("QUIT").sendLine("+OK bye").close();
             slowRemote.runAddedSteps();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hold();
        ClientProcess mailClient(python, clientArgs(c.login, "alicepw", {"stat", "quit"}));
        ASSERT_TRUE(WaitUntil([&] { return aPasswordWaits(); }, 20000));
        // A connection that never logs in, for the limit to close.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, port);
        QByteArray greeting;
        ASSERT_TRUE(WaitUntil([&] {
            greeting += idle.readAll();
            return greeting.contains("\r\n");
        }));

        Clock::advanceTickForTest(kPop3LoginTimeoutMs + 1);
        form->Pop3Server1->LoginTimeoutTimer();
        EXPECT_TRUE(WaitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
        c.release();
        const QList<QByteArray> replies = mailClient.lines(5);
        ASSERT_EQ(replies.size(), 5) << replies.join('\n').toStdString();
        EXPECT_EQ(replies[2], QByteArray("+OK Welcome to Tarnock POP3 server"));
        EXPECT_EQ(replies[3], QByteArray("+OK 0 0"));
        EXPECT_EQ(replies[4], QByteArray("+OK POP3 server signing off"));
        mailClient.finish();
    }
    EXPECT_TRUE(slowRemote.mismatches().isEmpty()) << slowRemote.mismatches().join('\n').toStdString();
}

} // namespace
