// Break and pause against real peers: a break stops a poll of a large
// mailbox, a 20 MB download and a mail client's session at once, leaves no
// partial file under a final name, and the next poll completes the work;
// while nothing runs the same command pauses and resumes the countdown.
#include "message_commands_support.h"

#include <QCheckBox>
#include <QDir>
#include <QTcpSocket>

namespace {

// A large message: 20 MB of 76-character lines.
QByteArray LargeMail()
{
    QByteArray body;
    const QByteArray line = QByteArray("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_+=0123456789ab") + "\n";
    body.reserve(20 * 1024 * 1024 + line.size());
    while (body.size() < 20 * 1024 * 1024)
        body += line;
    return TestMail("large", body);
}

class BreakTest : public MessageCommandsTest {
protected:
    // The largest download under way in the account's folder (a temporary
    // file), in bytes; -1 when there is none.
    static qint64 DownloadUnderWay(const ClientCustomData* a)
    {
        qint64 size = -1;
        for (const QByteArray& f : files(a, "Tmp-"))
            size = std::max(size, QFileInfo(QFile::decodeName(f)).size());
        return size;
    }
    bool breakOffered() const { return form->ToolBreak->isEnabled() && form->cmBreakOps->isEnabled(); }
    // Everything stopped: nothing busy, no partial file anywhere.
    void expectAllStopped(const std::vector<ClientCustomData*>& accounts)
    {
        for (ClientCustomData* a : accounts) {
            EXPECT_FALSE(a->Busy);
            EXPECT_TRUE(files(a, "Tmp-").isEmpty());
        }
        EXPECT_EQ(serverLog().count(": All operation aborted"), 1);
        EXPECT_EQ(status(0), QStringLiteral("Aborted"));
        // Shown as a pause, and it is one.
        EXPECT_TRUE(form->ToolBreak->isChecked());
        EXPECT_TRUE(form->cmBreakOps->isChecked());
        EXPECT_FALSE(form->TimerPollRemoteServers->Enabled());
        EXPECT_EQ(form->PollCountdownStart, 0u);
    }
};

TEST_F(BreakTest, BreakStopsAPollOfALargeMailboxAndAMailClientsSession)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QString python = FindProgram("python3");
    ASSERT_FALSE(python.isEmpty());
    std::vector<QByteArray> many;
    for (int i = 1; i <= 600; ++i)
        many.push_back(TestMail("message " + QByteArray::number(i)));
    ASSERT_TRUE(startDovecot({{"alice", many}, {"bob", {TestMail("for bob")}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ClientCustomData* b = account("bob");
    ASSERT_TRUE(a && b);
    automaticMode();

    // Alice's mailbox is polled, and a mail client logs in to bob's meanwhile.
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return files(a, "Msg-").size() >= 20; }, 20000));
    // Her session stands still from here: the poll is under way however
    // long the mail client takes to come in.
    ASSERT_GE(dc->holdSessions("alice"), 1);
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(python, {QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts/pop3_client.py"),
                          QString::number(localPort), QStringLiteral("user:") + QString::fromLatin1(login("bob")),
                          QStringLiteral("pass:bobpw"), QStringLiteral("stat"), QStringLiteral("wait"),
                          QStringLiteral("stat"), QStringLiteral("quit")});
    QByteArray said;
    ASSERT_TRUE(WaitUntil([&] {
        said += client.readAll();
        return said.contains("Welcome to Tarnock POP3 server\n+OK 1 ");
    }, 20000)) << said.constData();
    ASSERT_TRUE(b->Session && b->Locked);
    ASSERT_TRUE(a->Busy) << "the poll ended before the break";
    ASSERT_TRUE(WaitUntil([&] { return breakOffered(); }));

    form->ToolBreak->click();
    // At once: nothing is busy and nothing half-received stays.
    EXPECT_FALSE(a->Busy);
    EXPECT_TRUE(b->NoMailClient);
    EXPECT_TRUE(files(a, "Tmp-").isEmpty());
    expectAllStopped({a, b});
    const int downloaded = static_cast<int>(files(a, "Msg-").size());
    EXPECT_LT(downloaded, 600);
    // The sessions end through their own events.
    ASSERT_TRUE(WaitUntil([&] { return !b->Session && !b->Locked && a->PollClient.isNull(); }));
    client.write("\n");
    ASSERT_TRUE(WaitUntil([&] { return client.state() == QProcess::NotRunning; }, 20000));
    said += client.readAll();
    // Its second STAT found the connection gone.
    EXPECT_EQ(said.count("\n+OK 1 "), 1) << said.constData();
    EXPECT_TRUE(WaitUntil([&] { return form->CheckNetworkIdle(true); }));
    EXPECT_EQ(files(a, "Msg-").size(), downloaded) << "the broken pass stays broken";
    dc->resume();

    // The next poll completes the work.
    ASSERT_TRUE(runPass(60000)) << clientLog().right(3000).constData();
    EXPECT_EQ(files(a, "Msg-").size(), 600);
    EXPECT_TRUE(files(a, "Tmp-").isEmpty());
    EXPECT_EQ(readFile(messageFile(a, row(a, "message 600"))), AsServed(many.back()));
    EXPECT_EQ(fetchWithPoplib("bob"), QList<QByteArray>{AsServed(TestMail("for bob"))});
}

TEST_F(BreakTest, BreakStopsADownloadOf20MegabytesAndTheNextOneIsWhole)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QByteArray large = LargeMail();
    ASSERT_TRUE(startDovecot({{"alice", {large}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    automaticMode();

    // The poll's download, broken from the menu (Ctrl+B).
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return DownloadUnderWay(a) > 2 * 1024 * 1024; }, 30000));
    // The server sends no more: what is in the sockets is less than the rest.
    ASSERT_GE(dc->holdSessions("alice"), 1);
    ASSERT_TRUE(WaitUntil([&] { return breakOffered(); }));
    ASSERT_LT(DownloadUnderWay(a), qint64(large.size())) << "the download ended before the break";
    EXPECT_EQ(form->cmBreakOps->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    form->cmBreakOps->trigger();
    EXPECT_EQ(DownloadUnderWay(a), -1);
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    expectAllStopped({a});
    ASSERT_TRUE(waitUntilIdle());
    dc->resume();

    // The next poll downloads it whole.
    ASSERT_TRUE(runPass(60000));
    VirtualNode* n = row(a, "large");
    ASSERT_TRUE(n);
    EXPECT_TRUE(readFile(messageFile(a, n)) == AsServed(large));

    // An ad hoc retrieval of it, broken by the tool button.
    ASSERT_TRUE(QFile::remove(QFile::decodeName(messageFile(a, n))));
    select({n});
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(WaitUntil([&] { return DownloadUnderWay(a) > 2 * 1024 * 1024; }, 30000));
    ASSERT_GE(dc->holdSessions("alice"), 1);
    ASSERT_TRUE(WaitUntil([&] { return breakOffered(); }));
    ASSERT_TRUE(form->AdHocSessionActive()) << "the retrieval ended before the break";
    // The button still shows the pause of the last break; a press while
    // busy is a break all the same.
    form->ToolBreak->click();
    EXPECT_EQ(DownloadUnderWay(a), -1);
    EXPECT_FALSE(exists(messageFile(a, n)));
    EXPECT_EQ(logCount(": Ad hoc: Operation aborted"), 1);
    EXPECT_FALSE(a->Busy);
    ASSERT_TRUE(waitUntilIdle());
    dc->resume();
    EXPECT_FALSE(exists(messageFile(a, n)));

    // And retrieved again, whole.
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(waitUntilIdle(60000));
    EXPECT_TRUE(readFile(messageFile(a, n)) == AsServed(large));
}

TEST_F(BreakTest, WhileNothingRunsItPausesAndResumesTheCountdown)
{
    form->CheckBoxPollPeriod->setChecked(true);
    form->CheckBoxPollPeriodClick();
    ASSERT_TRUE(form->TimerPollRemoteServers->Enabled());
    ASSERT_TRUE(WaitUntil([&] { return form->ToolBreak->isEnabled(); }));
    const struct {
        const char* name;
        std::function<void()> press;
        bool periodic;  // periodic polling on
        bool paused;
        const char* status;
    } steps[] = {
        {"the tool button pauses", [&] { form->ToolBreak->click(); }, true, true,
         "Countdown to the next poll is paused"},
        {"pressed again it resumes", [&] { form->ToolBreak->click(); }, true, false,
         "Countdown to the pending poll is resumed"},
        {"Ctrl+B pauses", [&] { form->cmBreakOps->trigger(); }, true, true, "Countdown to the next poll is paused"},
        {"and resumes", [&] { form->cmBreakOps->trigger(); }, true, false, "Countdown to the pending poll is resumed"},
        {"a pause with periodic polling off", [&] { form->ToolBreak->click(); }, false, true,
         "Countdown to the next poll is paused"},
        {"its resume keeps the timer off and says nothing", [&] { form->ToolBreak->click(); }, false, false, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        form->CheckBoxPollPeriod->setChecked(s.periodic);
        form->StatusPanels[2]->clear();
        s.press();
        EXPECT_EQ(form->ToolBreak->isChecked(), s.paused);
        EXPECT_EQ(form->cmBreakOps->isChecked(), s.paused);
        EXPECT_EQ(form->TimerPollRemoteServers->Enabled(), !s.paused && s.periodic);
        EXPECT_EQ(form->PollCountdownStart != 0, !s.paused && s.periodic);
        EXPECT_EQ(status(2), QString::fromLatin1(s.status));
    }
    EXPECT_EQ(serverLog().count(": All operation aborted"), 0);

    // Periodic polling switched on while paused: the countdown stays paused.
    form->CheckBoxPollPeriod->setChecked(false);
    form->CheckBoxPollPeriodClick();
    form->ToolBreak->click();
    ASSERT_TRUE(form->ToolBreak->isChecked());
    form->CheckBoxPollPeriod->setChecked(true);
    form->CheckBoxPollPeriodClick();
    EXPECT_FALSE(form->TimerPollRemoteServers->Enabled());
    EXPECT_EQ(form->PollCountdownStart, 0u);
    form->ToolBreak->click();
    EXPECT_TRUE(form->TimerPollRemoteServers->Enabled());

    // A confirmation poll about to start is a pass: a break ends it.
    form->CheckBoxPollPeriod->setChecked(true);
    form->TimerPollRemoteServers->SetInterval(200);
    form->TimerPollRemoteServers->SetEnabled(true);
    ConfirmationPoll = true;
    form->ToolBreak->click();
    EXPECT_FALSE(ConfirmationPoll);
    EXPECT_EQ(serverLog().count(": All operation aborted"), 1);
    EXPECT_TRUE(form->ToolBreak->isChecked());
    EXPECT_FALSE(form->TimerPollRemoteServers->Enabled());
    EXPECT_EQ(form->TimerPollRemoteServers->Interval(), PollPeriodSeconds * 1000);
}

TEST_F(BreakTest, ABreakAlwaysEndsPausedWhateverCameBeforeIt)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {TestMail("one")}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    form->CheckBoxPollPeriod->setChecked(true);

    // A mail client logged in to alice's mailbox: work to break.
    std::unique_ptr<QTcpSocket> mailClient;
    const auto say = [&](const QByteArray& line) {
        QByteArray got;
        if (!line.isEmpty())
            mailClient->write(line + "\r\n");
        const bool answered = WaitUntil([&] {
            got += mailClient->readAll();
            return got.endsWith("\r\n");
        }, 20000);
        return answered && got.startsWith("+OK");
    };
    const auto logIn = [&] {
        mailClient = std::make_unique<QTcpSocket>();
        mailClient->connectToHost(QStringLiteral("127.0.0.1"), localPort);
        ASSERT_TRUE(say(""));
        ASSERT_TRUE(say("USER " + login("alice")));
        ASSERT_TRUE(say("PASS alicepw"));
        ASSERT_TRUE(a->Session);
    };
    const auto press = [&](char how) {
        ASSERT_TRUE(WaitUntil([&] { return breakOffered(); }));
        if (how == 'b')
            form->ToolBreak->click();
        else
            form->cmBreakOps->trigger();  // Ctrl+B
    };

    const struct {
        const char* name;
        const char* before;  // presses while idle: b the tool button, k Ctrl+B
        char breakWith;
        char work;  // c a mail client's session, p a confirmation poll due
    } cases[] = {
        {"resumed by the button, broken by the button", "bb", 'b', 'c'},
        {"resumed by the button, broken by Ctrl+B", "bb", 'k', 'c'},
        {"resumed by the button, Ctrl+B while a poll is due", "bb", 'k', 'p'},
        {"paused by Ctrl+B, resumed by the button, broken by the button", "kb", 'b', 'c'},
        {"paused by the button, resumed by Ctrl+B, broken by the button", "bk", 'b', 'c'},
        {"resumed by Ctrl+B, broken by Ctrl+B", "kk", 'k', 'c'},
        {"nothing before, broken by the button", "", 'b', 'c'},
        {"nothing before, Ctrl+B while a poll is due", "", 'k', 'p'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting down, as after the user's last resume.
        ASSERT_TRUE(WaitUntil([&] { return form->CheckNetworkIdle(true) && !a->Session; }));
        form->ToolBreak->setChecked(false);
        form->cmBreakOps->setChecked(false);
        form->CheckBoxPollPeriodClick();
        ASSERT_TRUE(form->TimerPollRemoteServers->Enabled());
        for (const char* p = c.before; *p; ++p)
            press(*p);
        ASSERT_FALSE(form->ToolBreak->isChecked()) << "counting again";
        ASSERT_TRUE(form->TimerPollRemoteServers->Enabled());

        if (c.work == 'c') {
            logIn();
        } else {
            form->TimerPollRemoteServers->SetInterval(200);
            form->TimerPollRemoteServers->SetEnabled(true);
            ConfirmationPoll = true;
        }
        form->StatusPanels[0]->clear();
        press(c.breakWith);

        EXPECT_EQ(status(0), QStringLiteral("Aborted"));
        EXPECT_TRUE(form->ToolBreak->isChecked());
        EXPECT_TRUE(form->cmBreakOps->isChecked());
        EXPECT_FALSE(form->TimerPollRemoteServers->Enabled()) << "the countdown stops";
        EXPECT_EQ(form->PollCountdownStart, 0u);
        EXPECT_FALSE(ConfirmationPoll);
        if (c.work == 'c') {
            EXPECT_TRUE(WaitUntil([&] { return mailClient->state() == QAbstractSocket::UnconnectedState; }));
        }
    }
}

} // namespace
