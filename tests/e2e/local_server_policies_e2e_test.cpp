// The collision policies as a mail client meets them: the main window runs
// in this process with its local server on a free loopback port, dovecot
// judges the password, Python's poplib logs in, and the test marks the
// account busy (as a poll would) before the login.
#include "in_process_server.h"
#include "proxy/cache_store.h"
#include "proxy/mailbox_listing.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTimer>

namespace {

const QByteArray kMessage = "From: a@example.org\r\nSubject: cached\r\n\r\nbody\r\n";

class LocalServerPoliciesTest : public InProcessServerTest {
protected:
    void SetUp() override
    {
        InProcessServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The account as an earlier login left it, with one cached message,
        // and being polled now.
        login = "alice#127.0.0.1:" + QByteArray::number(dc->port());
        ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "1", login,
                                            AccountSettings{form->FMsgPath, '#'}),
                  S_OK);
        AccountList->ReleaseAccount("127.0.0.1", "1", false);
        account = AccountList->AccountAt(0);
        QFile m(QFile::decodeName(account->Folder + MessageFileName("m1")));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        m.write(kMessage);
        m.close();
        account->Busy = true;
    }
    void TearDown() override
    {
        InProcessServerTest::TearDown();
        EXPECT_EQ(MailboxLockDepth, 0);
    }

    void startClient(QProcess& p, const QStringList& commands)
    {
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(python, QStringList{kPop3ClientScript, QString::number(port), "user:" + QString::fromLatin1(login),
                                    "pass:alicepw"} + commands);
    }
    // Runs the client while this process serves it; its reply lines.
    QList<QByteArray> finish(QProcess& p)
    {
        EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
        QList<QByteArray> l = p.readAll().split('\n');
        if (!l.isEmpty() && l.last().isEmpty())
            l.removeLast();
        return l;
    }
    bool logged(const char* text) const { return form->LogPane(LogServer)->toPlainText().contains(QLatin1String(text)); }

    QByteArray login;
    ClientCustomData* account = nullptr;
};

const QByteArray kWelcome = "+OK Welcome to Tarnock POP3 server";
const QByteArray kBusy = "-ERR Try later on, mailbox is processing messages now";

TEST_F(LocalServerPoliciesTest, ImmediatePoliciesAnswerAtOnce)
{
    struct Case {
        const char* name;
        int policy;
        bool weak;
        QByteArray pass, stat;
    };
    const Case cases[] = {
        {"busy status", 1, false, kBusy, ""},
        {"none: serve at once", 0, false, kWelcome, "+OK 1 " + QByteArray::number(kMessage.size())},
        {"success with empty data", 0, true, kWelcome, "+OK 0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SafeInboundOutbound = c.policy;
        form->Pop3Server1->WeakMaildropLock = c.weak;
        QProcess p;
        startClient(p, c.policy == 1 ? QStringList{"quit"} : QStringList{"stat", "quit"});
        const QList<QByteArray> lines = finish(p);
        ASSERT_GE(lines.size(), 3);
        EXPECT_EQ(lines[2], c.pass);
        if (c.policy == 1) {
            EXPECT_EQ(lines.last(), QByteArray("+OK POP3 server signing off"));
        } else {
            ASSERT_GE(lines.size(), 5);
            EXPECT_EQ(lines[3], c.stat);
        }
        EXPECT_TRUE(WaitUntil([&] { return account->Session.isNull(); }));
        EXPECT_FALSE(account->Locked);
    }
}

TEST_F(LocalServerPoliciesTest, WaitAnswersWhenThePollEnds)
{
    SafeInboundOutbound = 2;
    // The poll ends some time after the login began to wait.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (logged("POP3-server is waiting while processing of incoming mail is finished"))
            account->Busy = false;
    });
    poll.start(50);
    QProcess p;
    startClient(p, {"stat", "quit"});
    const QList<QByteArray> lines = finish(p);
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[2], kWelcome);
    EXPECT_EQ(lines[3], "+OK 1 " + QByteArray::number(kMessage.size()));
    EXPECT_FALSE(account->Busy);
}

TEST_F(LocalServerPoliciesTest, WaitEndsWhenTheWaitingClientGoesAway)
{
    SafeInboundOutbound = 2;
    QProcess p;
    // The client gives up while it waits for the answer to its password.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (logged("POP3-server is waiting while processing of incoming mail is finished"))
            p.kill();
    });
    watch.start(50);
    startClient(p, {"stat", "quit"});
    finish(p);
    EXPECT_TRUE(WaitUntil([&] { return account->Session.isNull() && MailboxLockDepth == 0; }));
    EXPECT_FALSE(account->Locked);
    EXPECT_TRUE(account->Busy);  // the poll goes on undisturbed
    // The server still answers others.
    account->Busy = false;
    QProcess next;
    startClient(next, {"quit"});
    const QList<QByteArray> lines = finish(next);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[2], kWelcome);
}

} // namespace
