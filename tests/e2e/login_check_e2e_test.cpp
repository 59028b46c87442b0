// The check of a mail client's password with the account's remote server, as
// the user meets it: the real TarnockS; scripted servers give the refusals
// that dovecot won't give on demand, and Python's poplib is the mail client.
#include "real_program_fixture.h"
#include "scripted_pop3_peer.h"

namespace {

using namespace real_program;

class LoginCheckE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {DovecotFixture::peerMessage("plain.eml")}; }
    const char* rulesText() const override { return "Subject | contains | *lottery* | Spam | 0\n"; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        startProgram(false);
    }
    // One poplib session; its replies, one per line.
    QList<QByteArray> session(const QStringList& commands) { return Pop3ClientReplies(python, port, commands); }
    static QStringList loginCommands(const QByteArray& user, const QByteArray& password)
    {
        return {"user:" + QString::fromLatin1(user), "pass:" + QString::fromLatin1(password)};
    }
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

} // namespace
