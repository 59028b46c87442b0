// The check of a mail client's password with the account's remote server, as
// the user meets it: the real TarnockS with remote clients allowed, so that a
// second loopback address (127.0.0.2) reaches it as another machine would;
// dovecot judges alice's password, scripted servers give the refusals that
// dovecot won't give on demand, and Python's poplib is the mail client.
#include "client_process.h"
#include "real_program_fixture.h"
#include "scripted_pop3_peer.h"

#include <QHostAddress>

namespace {

using namespace real_program;

const QByteArray kWelcome = "+OK Welcome to Tarnock POP3 server";

class LoginCheckE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {DovecotFixture::peerMessage("plain.eml")}; }
    const char* rulesText() const override { return "Subject | contains | *lottery* | Spam | 0\n"; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        moreSettings = "RemoteClients=1\n";
        startProgram(false);
    }
    // One poplib session from the address; its replies, one per line.
    QList<QByteArray> session(const QStringList& commands, const QString& from = QString())
    {
        return Pop3ClientReplies(python, port, (from.isEmpty() ? QStringList() : QStringList{"--source", from}) + commands);
    }
    static QStringList loginCommands(const QByteArray& user, const QByteArray& password)
    {
        return {"user:" + QString::fromLatin1(user), "pass:" + QString::fromLatin1(password)};
    }
    // The password checks dovecot refused.
    int refusedByDovecot() const { return static_cast<int>(dc->log().count("Password mismatch")); }
};

// A server that refuses the login for a reason of its own says so with a
// response code; the mail client is told that code and the server's text,
// so that it keeps the password and tries again later or shows the reason.
// Only a refusal of the credentials (AUTH, no code, a code not known) is a
// wrong password. Either way nothing of the account is made.
TEST_F(LoginCheckE2eTest, TheMailClientIsToldTheServersReasonWhenItIsNotThePassword)
{
    struct Case {
        const char* name;
        QByteArray reply;  // the remote server's answer to PASS
        bool wrongPassword;
    };
    const Case cases[] = {
        {"mailbox in use", "-ERR [IN-USE] Mailbox locked by another session", false},
        {"login too soon", "-ERR [LOGIN-DELAY] One login every 15 minutes", false},
        {"temporary fault", "-ERR [SYS/TEMP] Authentication service not available", false},
        {"lasting fault", "-ERR [SYS/PERM] Account closed, ask the help desk", false},
        {"credentials", "-ERR [AUTH] Authentication failed", true},
        {"no code", "-ERR Authentication failed", true},
        {"a code not known", "-ERR [NO-SUCH-CODE] Go away", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer remote;
        remote.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS alicepw").sendLine(c.reply)
            .expect("QUIT").sendLine("+OK bye").close();
        ASSERT_TRUE(remote.listen());
        const QByteArray server = "127.0.0.1:" + QByteArray::number(remote.port());
        const QByteArray user = "alice#" + server;
        const QList<QByteArray> replies = session(loginCommands(user, "alicepw") + QStringList{"stat", "quit"});
        ASSERT_EQ(replies.size(), 5) << replies.join('\n').toStdString();
        EXPECT_EQ(replies[1], "+OK Hello, " + user);
        EXPECT_EQ(replies[2], c.wrongPassword ? "-ERR Invalid password for user " + user : c.reply);
        // Not logged in: nothing is served, and the account has no folder.
        EXPECT_TRUE(replies[3].startsWith("-ERR")) << replies[3].toStdString();
        EXPECT_FALSE(QDir(folder.filePath("Cache/") + QString::fromLocal8Bit(SafeFileId(server))).exists());
        EXPECT_TRUE(WaitUntil([&] { return remote.connectionGone(); }));
        EXPECT_TRUE(remote.mismatches().isEmpty()) << remote.mismatches().join('\n').toStdString();
    }
}

// Wrong passwords for alice from another machine make that machine's next
// guess wait, not the mail client here: its first login since the start
// (the password not yet known to the program) is checked and answered while
// the other machine's guess still waits for its turn, unchecked.
TEST_F(LoginCheckE2eTest, WrongPasswordsFromAnotherAddressDoNotHoldUpTheMailClient)
{
    const QString elsewhere = QStringLiteral("127.0.0.2");
    const QByteArray refused = "-ERR Invalid password for user " + login;
    // Each is checked once the wait after the one before is over (2 s, 4 s).
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const QList<QByteArray> replies =
            session(loginCommands(login, "guess-" + QByteArray::number(i)) + QStringList{"quit"}, elsewhere);
        ASSERT_EQ(replies.size(), 4) << replies.join('\n').toStdString();
        EXPECT_EQ(replies[2], refused);
    }
    ASSERT_EQ(refusedByDovecot(), 3) << dc->log().toStdString();

    // The next guess waits 8 s for its turn; it is sent before the mail
    // client connects.
    QTcpSocket guess;
    ASSERT_TRUE(guess.bind(QHostAddress(elsewhere)));
    guess.connectToHost(QHostAddress::LocalHost, port);
    QByteArray guessReplies;
    const auto guessLines = [&] {
        guessReplies += guess.readAll();
        return guessReplies.count('\n');
    };
    ASSERT_TRUE(WaitUntil([&] { return guessLines() >= 1; }, 20000));
    guess.write("USER " + login + "\r\nPASS guess-4\r\n");
    ASSERT_TRUE(WaitUntil([&] { return guessLines() >= 2; }, 20000)) << guessReplies.toStdString();

    ClientProcess client(python, QStringList{kPop3ClientScript, QString::number(port)} + loginCommands(login, "alicepw")
                                     + QStringList{"stat", "quit"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            client.out += client.p.readAll();
            return client.out.count('\n') >= 3 || guessLines() >= 3 || client.p.state() == QProcess::NotRunning;
        },
        60000));
    const QList<QByteArray> replies = client.lines(3);
    ASSERT_GE(replies.size(), 3) << client.out.toStdString();
    EXPECT_EQ(replies[2], kWelcome);
    // Meanwhile the guess has had no answer and dovecot has not seen it.
    EXPECT_EQ(guessReplies, "+OK Tarnock POP3 server ready\r\n+OK Hello, " + login + "\r\n");
    EXPECT_EQ(refusedByDovecot(), 3) << dc->log().toStdString();

    const QList<QByteArray> all = (client.out + client.finish()).split('\n');
    ASSERT_GE(all.size(), 5) << client.out.toStdString();
    EXPECT_EQ(all[3], "+OK 0 0");  // nothing polled yet
    EXPECT_EQ(all[4], "+OK POP3 server signing off");
}

} // namespace
