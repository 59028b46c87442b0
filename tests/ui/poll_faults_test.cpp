// Faults a real server will not produce on request: a connection dropped in
// the middle of RETR, a server that stops answering. And the status timer's
// countdown and second-start raise.
#include "frozen_tick.h"
#include "platform/single_instance.h"
#include "platform/transport.h"
#include "proxy/download_file.h"
#include "proxy/pop3_server.h"
#include "poll_support.h"
#include "reserved_port.h"
#include "scripted_pop3_peer.h"
#include "ui/startup.h"

#include <QImage>
#include <QLocale>
#include <QLabel>
#include <QTcpSocket>
#include <QPixmap>
#include <QLineEdit>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray kHeader = "Subject: s\r\nFrom: f\r\n\r\n";
const QByteArray kBody = "line one\r\n..dotted\r\nline three\r\n";

class PollFaultTest : public PollWindowTest {
protected:
    // A message of the account cached earlier and delivered to the mail
    // client: its header file (with these lines) and its message file.
    void cacheDelivered(const ClientCustomData* a, const QByteArray& uidl, const QByteArray& header,
                        const QByteArray& message)
    {
        const QByteArray headerPath = a->Folder + HeaderFileName(uidl);
        QFile h(QFile::decodeName(headerPath));
        ASSERT_TRUE(h.open(QIODevice::WriteOnly));
        h.write(header);
        h.close();
        QFile m(QFile::decodeName(a->Folder + MessageFileName(uidl)));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        m.write(message);
        ASSERT_EQ(FileSetAttr(headerPath, faArchive), 0);
    }
    // Messages uid-1..uid-n, all cached and delivered earlier.
    void cacheDeliveredUids(const ClientCustomData* a, int n)
    {
        for (int i = 1; i <= n; ++i) {
            const QByteArray uidl = "uid-" + QByteArray::number(i);
            ASSERT_NO_FATAL_FAILURE(cacheDelivered(a, uidl, kHeader + "X-Tarnock-MessageUidl: " + uidl + "\r\n",
                                                   kHeader + kBody));
        }
    }
};

// LIST's reply for messages 1..n of 60 bytes each.
QByteArray ListReply(int n)
{
    QByteArray reply = "+OK\r\n";
    for (int i = 1; i <= n; ++i)
        reply += QByteArray::number(i) + " 60\r\n";
    return reply + ".\r\n";
}

// UIDL's reply naming messages 1..n uid-1..uid-n.
QByteArray UidlReply(int n)
{
    QByteArray reply = "+OK\r\n";
    for (int i = 1; i <= n; ++i)
        reply += QByteArray::number(i) + " uid-" + QByteArray::number(i) + "\r\n";
    return reply + ".\r\n";
}

// The greeting and the login of "alice".
ScriptedPop3Peer& Login(ScriptedPop3Peer& p)
{
    return p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK logged in");
}

// The start of a session of "alice" with one message of this UIDL.
ScriptedPop3Peer& LoginAndList(ScriptedPop3Peer& p)
{
    return Login(p)
        .expect("STAT")
        .sendLine("+OK 1 60")
        .expect("LIST")
        .send("+OK\r\n1 60\r\n.\r\n")
        .expect("UIDL")
        .send("+OK\r\n1 uid-one\r\n.\r\n");
}

TEST_F(PollFaultTest, DroppedRetrLeavesNoMessageFileAndTheNextPassGetsItWhole)
{
    ScriptedPop3Peer broken;
    LoginAndList(broken)
        .expect("TOP 1 0")
        .send("+OK\r\n" + kHeader + ".\r\n")
        .expect("RETR 1")
        .send("+OK\r\n" + kHeader + "line one\r\n")
        .drop();
    ASSERT_TRUE(broken.listen());
    ClientCustomData* a = addAccount("alice", "pw", broken.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(broken.scriptDone());
    EXPECT_TRUE(broken.mismatches().isEmpty()) << broken.mismatches().join('\n').toStdString();
    const QByteArray header = a->Folder + HeaderFileName("uid-one");
    const QByteArray message = a->Folder + MessageFileName("uid-one");
    EXPECT_TRUE(exists(header));
    EXPECT_FALSE(exists(message));
    EXPECT_TRUE(files(a, "Tmp-").isEmpty());
    EXPECT_TRUE(a->PollClient.isNull());
    EXPECT_EQ(logCount(": The command 'Retr' failed"), 1);

    ScriptedPop3Peer whole;
    LoginAndList(whole)
        .expect("RETR 1")
        .send("+OK\r\n" + kHeader + kBody + ".\r\n")
        .expect("QUIT")
        .sendLine("+OK bye")
        .close();
    ASSERT_TRUE(whole.listen());
    a->Port = QByteArray::number(whole.port());
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(whole.mismatches().isEmpty()) << whole.mismatches().join('\n').toStdString();
    EXPECT_EQ(readFile(message), kHeader + "line one\r\n.dotted\r\nline three\r\n");
    EXPECT_EQ(logCount("Header 1 is already here"), 1);
}

// A server can send a header of any size: the header file keeps the first
// MiB of the TOP reply, reads the rest to its end and drops it, and says so
// in its own line; the pass goes on, and the next one reads the short file.
TEST_F(PollFaultTest, StoredHeaderIsCappedAndSaysSo)
{
    QByteArray header = "Subject: big\r\nFrom: f\r\n";
    for (int i = 0; header.size() < 3 * 1024 * 1024; ++i)
        header += "X-Junk-" + QByteArray::number(i) + ": " + QByteArray(100, 'j') + "\r\n";
    header += "\r\n";
    ScriptedPop3Peer peer;
    LoginAndList(peer)
        .expect("TOP 1 0").send("+OK\r\n" + header + ".\r\n")
        .expect("RETR 1").send("+OK\r\n" + kHeader + kBody + ".\r\n")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().right(2000).constData();
    EXPECT_TRUE(peer.scriptDone());
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();

    const QByteArray stored = readFile(a->Folder + HeaderFileName("uid-one"));
    const qsizetype cut = stored.indexOf("X-Tarnock-Header-Cut: ");
    ASSERT_GT(cut, 0);
    const QByteArray kept = stored.left(cut);
    EXPECT_LE(kept.size(), 1024 * 1024);
    EXPECT_GT(kept.size(), 1024 * 1024 - 200);
    EXPECT_TRUE(header.startsWith(kept));
    const QByteArray own = stored.mid(cut);
    EXPECT_TRUE(own.startsWith("X-Tarnock-Header-Cut: " + QByteArray::number(header.size() - kept.size())
                               + " bytes dropped\r\nX-Tarnock-MessageUidl: uid-one\r\n"))
        << own.left(200).constData();
    EXPECT_TRUE(own.contains("X-Tarnock-SpamLikelihood:")) << own.constData();
    EXPECT_TRUE(exists(a->Folder + MessageFileName("uid-one")));
    const QList<VTMessageData*> r = rows(a);
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0]->Subject, " big");
}

// A pass takes at most a bounded number of messages of a listing, and never
// more than the listing names: rows stay bounded, later passes take the rest.
TEST_F(PollFaultTest, ListingIsWalkedOnlyAsFarAsItsRows)
{
    struct Case {
        const char* name;
        int bound;
        int stat;
        int listed;
        int walked;
    } cases[] = {
        {"longer than the pass takes", 3, 6, 6, 3},
        {"shorter than STAT said", 100, 4, 2, 2},
        {"names no message", 100, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        Login(peer).expect("STAT").sendLine("+OK " + QByteArray::number(c.stat) + " 600")
            .expect("LIST").send(ListReply(c.listed));
        if (c.listed > 0)
            peer.expect("UIDL").send(UidlReply(c.listed));
        ClientCustomData* a = addAccount("alice", "pw", ReservedPort());
        ASSERT_TRUE(a);
        cacheDeliveredUids(a, c.walked);
        peer.expect("QUIT").sendLine("+OK").close();
        ASSERT_TRUE(peer.listen());
        a->Port = QByteArray::number(peer.port());
        form->FMaxPollMessages = c.bound;
        form->RichEditClientDebug->clear();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        EXPECT_EQ(rows(a).size(), std::min(c.bound, c.listed));
        EXPECT_EQ(logCount(": This pass takes the first " + QByteArray::number(c.walked) + " of "
                           + QByteArray::number(c.stat) + " messages"),
                  1);
        form->VirtualTreeMessages->Clear();
        AccountList->Clear();
    }
}

TEST_F(PollFaultTest, StoredHeaderIsReadByWholeLinesAndMarkedInAConfirmationPoll)
{
    ScriptedPop3Peer first;
    LoginAndList(first)
        .expect("RETR 1").send("+OK\r\n" + kHeader + kBody + ".\r\n")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(first.listen());
    ClientCustomData* a = addAccount("alice", "pw", first.port());
    ASSERT_TRUE(a);
    // A header cached earlier, with a line longer than any fixed buffer.
    const QByteArray header = a->Folder + HeaderFileName("uid-one");
    const QByteArray subject = " " + QByteArray(600, 'S') + ":tail";
    const QByteArray stored = "Subject:" + subject + "\r\nFrom: f\r\n\r\nX-Tarnock-MessageUidl: uid-one\r\n"
                              "X-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
    {
        QFile f(QFile::decodeName(header));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    ConfirmationPoll = true;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(first.mismatches().isEmpty()) << first.mismatches().join('\n').toStdString();
    ASSERT_EQ(rows(a).size(), 1);
    EXPECT_EQ(rows(a)[0]->Subject, subject);
    EXPECT_EQ(readFile(header), stored + "X-Tarnock-Post-Processed: Yes\r\n");
    EXPECT_FALSE(ConfirmationPoll);  // cleared with the pass

    // A later confirmation poll finds the mark and adds none.
    ScriptedPop3Peer second;
    LoginAndList(second).expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(second.listen());
    a->Port = QByteArray::number(second.port());
    ConfirmationPoll = true;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(second.mismatches().isEmpty()) << second.mismatches().join('\n').toStdString();
    EXPECT_EQ(readFile(header).count("X-Tarnock-Post-Processed"), 1);
}

TEST_F(PollFaultTest, DroppedTopLeavesNoHeaderFile)
{
    ScriptedPop3Peer peer;
    LoginAndList(peer).expect("TOP 1 0").send("+OK\r\nSubject: half\r\n").drop();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(files(a, "Hdr-").isEmpty());
    EXPECT_TRUE(files(a, "Tmp-").isEmpty());
}

// Every UIDL, whatever its bytes, is kept whole and gives its message files
// of their own: outside the standard's form the file id is hashed, and a
// UIDL that looks like another one's hash is hashed too.
TEST_F(PollFaultTest, EveryUidlGetsFilesOfItsOwn)
{
    const QByteArray uidls[] = {
        QByteArray("a\0b", 3),          // cut at the NUL it would be "a"
        "a",
        "a\tb",
        "\xe9t\xe9",                    // 8-bit only
        SafeFileId("a b"),              // the hashed id of the next one
        "a b",
        "a/../b" + QByteArray(80, 'x'), // too long, and with slashes
    };
    const int n = static_cast<int>(std::size(uidls));
    ScriptedPop3Peer peer;
    QByteArray uidlList = "+OK\r\n";
    for (int i = 1; i <= n; ++i)
        uidlList += QByteArray::number(i) + " " + uidls[i - 1] + "\r\n";
    Login(peer).expect("STAT").sendLine("+OK " + QByteArray::number(n) + " 420").expect("LIST").send(ListReply(n));
    // A server of RFC 1939 alone: one command at a time.
    peer.expect("UIDL").send(uidlList + ".\r\n").expect("CAPA").sendLine("-ERR Unknown command");
    for (int i = 1; i <= n; ++i) {
        const QByteArray num = QByteArray::number(i);
        const QByteArray header = "Subject: " + num + "\r\n\r\n";
        peer.expect("TOP " + num + " 0").send("+OK\r\n" + header + ".\r\n")
            .expect("RETR " + num).send("+OK\r\n" + header + "body " + num + "\r\n.\r\n");
    }
    peer.expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_EQ(logCount("has no unique id of its own"), 0) << clientLog().constData();
    EXPECT_EQ(files(a, "Hdr-").size(), n);
    EXPECT_EQ(files(a, "Msg-").size(), n);
    for (int i = 1; i <= n; ++i) {
        const QByteArray& uidl = uidls[i - 1];
        SCOPED_TRACE(uidl.toHex().constData());
        EXPECT_EQ(IsHashedFileId(SafeFileId(uidl)), uidl != "a");
        EXPECT_EQ(readFile(a->Folder + MessageFileName(uidl)), "Subject: " + QByteArray::number(i) + "\r\n\r\nbody "
                                                                   + QByteArray::number(i) + "\r\n");
        // The header file keeps the UIDL as one line, control bytes blank.
        QByteArray shown = uidl;
        shown.replace('\0', ' ').replace('\t', ' ');
        EXPECT_TRUE(readFile(a->Folder + HeaderFileName(uidl)).contains("X-Tarnock-MessageUidl: " + shown + "\r\n"));
        EXPECT_EQ(rows(a)[i - 1]->Uidl, uidl);
    }
}

TEST_F(PollFaultTest, SilentServerIsAbortedByTheWatchdog)
{
    FrozenTick frozen;  // moved by the test alone
    ScriptedPop3Peer peer;
    peer.sendLine("+OK ready").expect("USER alice");  // then silence
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return peer.scriptDone(); }));
    // Not yet: three minutes have not passed.
    Clock::advanceTickForTest(TPOP3ServerFilterForm::kSessionSilenceLimitMs - 1000);
    form->CheckNetworkIdle(true);
    EXPECT_FALSE(a->PollClient.isNull());
    Clock::advanceTickForTest(2000);
    ASSERT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; })) << clientLog().constData();
    EXPECT_EQ(logCount(": The command 'User' failed"), 1);
    EXPECT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }));
}

// A server that answers QUIT and then talks on without closing: its talk is
// not read, so it neither keeps the session alive past the watchdog nor
// piles up in the account's error lines or the log.
TEST_F(PollFaultTest, ServerTalkingAfterQuitIsAbortedByTheWatchdog)
{
    FrozenTick frozen;  // moved by the test alone
    ScriptedPop3Peer peer;
    Login(peer).expect("STAT").sendLine("+OK 0 0").expect("QUIT").sendLine("+OK bye").talk("-ERR chatter", 10);
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return peer.talked() >= 20; }));
    Clock::advanceTickForTest(TPOP3ServerFilterForm::kSessionSilenceLimitMs - 1000);
    const int talkedBefore = peer.talked();
    ASSERT_TRUE(WaitUntil([&] { return peer.talked() >= talkedBefore + 20; }));
    form->CheckNetworkIdle(true);
    EXPECT_FALSE(a->PollClient.isNull());
    Clock::advanceTickForTest(2000);
    form->CheckNetworkIdle(true);
    ASSERT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; })) << clientLog().constData();
    EXPECT_TRUE(a->ErrorLines.isEmpty()) << a->ErrorLines.join('\n').left(200).constData();
    EXPECT_FALSE(clientLog().contains("chatter"));
    EXPECT_EQ(logCount(": Logged out"), 1);
}

// Error lines a server sends where no answer is awaited are kept for the
// account row only up to the bound; the rest reach the log alone.
TEST_F(PollFaultTest, AccountKeepsABoundedNumberOfErrorLines)
{
    const struct {
        const char* name;
        int sent;
    } cases[] = {
        {"one below the bound", int(kMaxAccountErrorLines) - 1},
        {"at the bound", int(kMaxAccountErrorLines)},
        {"one past the bound", int(kMaxAccountErrorLines) + 1},
        {"far past the bound", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray junk;
        for (int i = 1; i <= c.sent; ++i)
            junk += "-ERR junk " + QByteArray::number(i) + "\r\n";
        ScriptedPop3Peer peer;
        Login(peer).expect("STAT").send("+OK 0 0\r\n" + junk).expect("QUIT").sendLine("+OK").close();
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        form->RichEditClientDebug->clear();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        QList<QByteArray> expected;
        for (int i = 1; i <= std::min<int>(c.sent, kMaxAccountErrorLines); ++i)
            expected.append("junk " + QByteArray::number(i));
        EXPECT_EQ(a->ErrorLines, expected);
        EXPECT_EQ(logCount("< -ERR junk " + QByteArray::number(c.sent) + "\n"), 1);
        form->VirtualTreeMessages->Clear();
        AccountList->Clear();
    }
}

TEST_F(PollFaultTest, StatusTimerCountdownAndPassSummary)
{
    // No account: no countdown.
    form->PollCountdownStart = GetTickCount();
    form->TimerNetworkActivityTimer();
    EXPECT_TRUE(form->LabelTimer->text().isEmpty());

    ScriptedPop3Peer peer;
    peer.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK")
        .expect("STAT").sendLine("+OK 0 0").expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    form->CheckBoxPollPeriod->setChecked(true);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount(": No messages to download"), 1);
    EXPECT_EQ(logCount(": There are no new messages"), 1);
    EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("There are no new messages"));
    EXPECT_TRUE(form->TimerPollRemoteServers->Enabled());
    EXPECT_EQ(form->TimerPollRemoteServers->Interval(), PollPeriodSeconds * 1000);

    PollPeriodSeconds = 120;
    form->PollCountdownStart = GetTickCount() - 65000;
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(form->LabelTimer->text(), QStringLiteral("01:05\n00:55"));
    form->PollCountdownStart = GetTickCount() - 200000;
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(form->LabelTimer->text(), QStringLiteral("03:20\n00:00"));
    EXPECT_TRUE(form->ToolPoll->isEnabled());
    EXPECT_TRUE(form->cmPollServer->isEnabled());
}

TEST_F(PollFaultTest, NewMailInInteractiveModeRaisesTheWindowUnlessTheAlarmIsOn)
{
    struct Case {
        const char* name;
        bool alarm;
        bool raised;
    } cases[] = {{"no alarm: raised", false, true}, {"alarm without a file: not raised", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        ScriptedPop3Peer peer;
        LoginAndList(peer)
            .expect("TOP 1 0").send("+OK\r\n" + kHeader + ".\r\n")
            .expect("QUIT").sendLine("+OK").close();
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        InteractiveMode = true;
        form->CheckBoxAlarmSound->setChecked(c.alarm);
        form->EditAlarmSound->clear();
        form->PageControl->setCurrentWidget(form->TabSheetCache);
        ASSERT_FALSE(form->isVisible());
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        EXPECT_EQ(form->isVisible(), c.raised);
        EXPECT_EQ(form->PageControl->currentWidget() == form->TabSheetMessages, c.raised);
        EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("1 new message(s), 1 unconfirmed"));
        EXPECT_EQ(logCount(": 1 new message(s), 1 unconfirmed"), 1);
        EXPECT_TRUE(files(a, "Msg-").isEmpty());
    }
}

// A server with an empty mailbox.
void EmptyMailbox(ScriptedPop3Peer& p)
{
    p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK")
        .expect("STAT").sendLine("+OK 0 0").expect("QUIT").sendLine("+OK").close();
}

TEST_F(PollFaultTest, EachTickStartsOneSessionAndSkipsBusyAccounts)
{
    ScriptedPop3Peer peers[3];
    QList<ClientCustomData*> accounts;
    for (ScriptedPop3Peer& p : peers) {
        EmptyMailbox(p);
        ASSERT_TRUE(p.listen());
        accounts << addAccount("alice", "pw", p.port());
        ASSERT_TRUE(accounts.last());
    }
    ClientCustomData* withClient = addAccount("alice", "pw", ReservedPort());
    ClientCustomData* locked = addAccount("alice", "pw", ReservedPort());
    ASSERT_TRUE(withClient && locked);
    withClient->NoMailClient = false;
    locked->Locked = true;

    // No events run between the calls: each tick starts exactly one session.
    form->cmPollServerClick();
    EXPECT_TRUE(accounts[0]->Busy);
    EXPECT_FALSE(accounts[1]->Busy);
    EXPECT_EQ(form->TimerPollRemoteServers->Interval(), 100);
    form->TimerPollRemoteServersTimer();
    EXPECT_TRUE(accounts[1]->Busy);
    EXPECT_FALSE(accounts[2]->Busy);
    form->TimerPollRemoteServersTimer();
    EXPECT_TRUE(accounts[2]->Busy);
    EXPECT_FALSE(PollPassEnded);
    form->TimerPollRemoteServersTimer();  // the two others are skipped
    EXPECT_TRUE(PollPassEnded);
    EXPECT_FALSE(withClient->Busy);
    EXPECT_FALSE(locked->Busy);
    EXPECT_EQ(logCount(": Mail client is logged in, the mailbox for account alice @ 127.0.0.1:"), 1);
    EXPECT_EQ(logCount(" is skipped - the mailbox is locked now"), 1);
    EXPECT_FALSE(form->CheckNetworkIdle(true));
    EXPECT_FALSE(form->ProgressBar1->isHidden());  // the pass's progress shows
    ASSERT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 10000)) << clientLog().constData();
    for (ScriptedPop3Peer& p : peers)
        EXPECT_TRUE(p.scriptDone());
    EXPECT_EQ(logCount(": No messages to download"), 3);
    EXPECT_TRUE(form->CheckNetworkIdle(true));
    EXPECT_TRUE(form->ProgressBar1->isHidden());
}

// The gauge shows only while a pass runs: also one whose position never got
// past 0 ("0.0%") goes when the network is idle again.
TEST_F(PollFaultTest, GaugeShowsOnlyWhileAPassRuns)
{
    struct Case {
        const char* name;
        std::int32_t processed;
        std::int32_t total;
        bool shown;
    } cases[] = {
        {"nothing done yet", 0, 1000, false},
        {"under a tenth of a percent", 1, 100000, true},
        {"half a percent", 5, 1000, true},
        {"half", 500, 1000, true},
    };
    ClientCustomData* a = addAccount("alice", "pw", ReservedPort());
    ASSERT_TRUE(a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPop3Cli client(form.get());
        a->Busy = true;
        a->PollClient = &client;
        a->ProcessedBytes = c.processed;
        a->TotalBytes = c.total;
        EXPECT_FALSE(form->CheckNetworkIdle(true));
        EXPECT_EQ(!form->ProgressBar1->isHidden(), c.shown);
        EXPECT_EQ(!form->LabelGauge->isHidden(), c.shown);
        a->Busy = false;
        a->PollClient = nullptr;
        EXPECT_TRUE(form->CheckNetworkIdle(true));
        EXPECT_TRUE(form->ProgressBar1->isHidden());
        EXPECT_TRUE(form->LabelGauge->isHidden());
        EXPECT_LE(form->ProgressBar1->value(), 0);
    }
}

TEST_F(PollFaultTest, PollCommandWithASelectedAccountPollsOnlyIt)
{
    ScriptedPop3Peer chosen;
    EmptyMailbox(chosen);
    ASSERT_TRUE(chosen.listen());
    ClientCustomData* other = addAccount("alice", "pw", ReservedPort());
    ClientCustomData* picked = addAccount("alice", "pw", chosen.port());
    ASSERT_TRUE(other && picked);
    ASSERT_TRUE(form->VirtualTreeMessages->SetSelected(picked->AccountNode, true));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(chosen.scriptDone());
    EXPECT_TRUE(other->ResolvedAddress.isEmpty());
    EXPECT_EQ(logCount(": Connecting "), 1);
    EXPECT_EQ(logCount("is skipped"), 0);
}

TEST_F(PollFaultTest, ActivityPanelColours)
{
    QLabel* panel = form->StatusPanels[0];
    panel->resize(120, 20);
    panel->setText(QString());
    auto pixel = [&](int x) { return panel->grab().toImage().pixelColor(x, 10); };
    ActiveColor = -1;
    form->FNetworkBusy = true;
    EXPECT_EQ(pixel(5), QColor(255, 0, 0));
    form->FNetworkBusy = false;
    EXPECT_EQ(pixel(5), form->palette().color(QPalette::Button));

    // Cycling: 30 bands from the first active colour to the second.
    ActiveColor = 0;
    form->FNetworkBusy = true;
    EXPECT_EQ(pixel(1), QColor(0, 0, 255));
    EXPECT_EQ(pixel(118), QColor(255, 0, 0));
    // Every full tick of cycling steps the hues by 10 degrees.
    const int hue = form->ActiveColors.hues[0];
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(form->ActiveColors.hues[0], hue + 10);
    EXPECT_EQ(form->StatusTickCount, 1);
}

TEST_F(PollFaultTest, DayLineAndAutomaticReportTrigger)
{
    FrozenTick frozen;  // moved by the test alone
    auto dayLines = [&](int pane) {
        return form->LogPane(pane)->toPlainText().count(QStringLiteral(": Day log starts for "));
    };
    // The first full tick after start writes the day line to both logs.
    form->TimerNetworkActivityTimer();
    const int before = dayLines(LogClient);
    EXPECT_EQ(before, 1);
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(dayLines(LogClient), before);
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(1));
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(dayLines(LogClient), before + 1);
    EXPECT_EQ(dayLines(LogServer), dayLines(LogClient));
    // It carries the date and time of every other line, then the long date.
    const QLocale loc = QLocale::system();
    const QString expected = QString::fromLocal8Bit(form->DateTimeText()) + QStringLiteral(": Day log starts for ")
        + loc.toString(Clock::now().date(), QLocale::LongFormat);
    for (int pane : {LogServer, LogClient}) {
        SCOPED_TRACE(pane);
        const QStringList lines = form->LogPane(pane)->toPlainText().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.filter(QStringLiteral(": Day log starts for ")).last(), expected);
    }

    AutoReports = true;
    AutoReportPeriod = 0;
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(form->LastReportTick, 0u);
    AutoReportPeriod = 1;
    form->TimerNetworkActivityTimer();
    const std::uint32_t first = form->LastReportTick;
    EXPECT_NE(first, 0u);
    Clock::advanceTickForTest(3599 * 1000);
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(form->LastReportTick, first);
    Clock::advanceTickForTest(2000);
    form->TimerNetworkActivityTimer();
    EXPECT_NE(form->LastReportTick, first);
}

TEST_F(PollFaultTest, SilentMailClientIsAbortedAndItsAccountReleased)
{
    FrozenTick frozen;  // moved by the test alone
    ClientCustomData* a = addAccount("alice", "pw", ReservedPort());
    ASSERT_TRUE(a);
    a->AcceptedPassword = "pw";  // polled before: the login is checked locally
    form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
    form->EditServerPort->setText(QStringLiteral("0"));
    form->ButtonStartClick();
    const quint16 port = form->Pop3Server1->ListeningPort();
    ASSERT_NE(port, 0);

    QTcpSocket mailClient;
    QByteArray got;
    QObject::connect(&mailClient, &QTcpSocket::readyRead, [&] { got += mailClient.readAll(); });
    mailClient.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(WaitUntil([&] { return got.contains("\r\n"); }));
    mailClient.write("USER alice#" + a->ServerAsTyped + "\r\nPASS pw\r\n");
    ASSERT_TRUE(WaitUntil([&] { return got.count("\r\n") >= 3; })) << got.constData();
    ASSERT_TRUE(WaitUntil([&] { return !a->NoMailClient; }));
    mailClient.write("NOOP\r\n");
    ASSERT_TRUE(WaitUntil([&] { return a->SessionTick != 0; }));

    Clock::advanceTickForTest(TPOP3ServerFilterForm::kSessionSilenceLimitMs - 1000);
    form->CheckNetworkIdle(true);
    EXPECT_FALSE(a->NoMailClient);
    Clock::advanceTickForTest(2000);
    EXPECT_TRUE(WaitUntil([&] { return a->NoMailClient && a->Session.isNull(); })) << got.constData();
    EXPECT_TRUE(WaitUntil([&] { return mailClient.state() == QAbstractSocket::UnconnectedState; }));
    form->SetServerActive(false);
}

TEST_F(PollFaultTest, StoredFileWithoutAnAccountFillsTheChosenRow)
{
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Hdr-x.txt")));
    const QByteArray stored = "Subject: kept\r\nFrom: f\r\n\r\nbody\r\nX-Tarnock-MessageSize: 1234\r\n"
                              "X-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  0.80\r\n"
                              "X-Tarnock-UserDecision: Mail\r\n";
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    ASSERT_EQ(FileSetAttr(path, faReadOnly | faArchive), 0);
    VirtualStringTree* tree = form->VirtualTreeCache;
    VirtualNode* node = tree->AddChild(nullptr);
    VTMessageData* row = tree->GetNodeData<VTMessageData>(node);
    row->State = HeaderCached;
    row->UserDecision = -1;
    form->FReclassifyTree = tree;
    form->FReclassifyNode = node;
    OptimizeCacheBySpeed = true;
    form->ReprocessMessageFile(nullptr, path);
    EXPECT_EQ(row->Subject, " kept");
    EXPECT_EQ(row->Size, 1234);
    EXPECT_EQ(row->AutoDecision, 1);
    EXPECT_FLOAT_EQ(row->Likelihood, 0.8f);  // stored: not classified again
    EXPECT_EQ(row->UserDecision, 0);
    EXPECT_EQ(tree->CheckType(node), 4);
    // Nothing is added to the file and its attributes are back.
    EXPECT_EQ(readFile(path), stored);
    EXPECT_EQ(FileGetAttr(path), faReadOnly | faArchive);

    // Without stored decisions in use the message is classified again.
    OptimizeCacheBySpeed = false;
    form->ReprocessMessageFile(nullptr, path);
    EXPECT_FLOAT_EQ(row->Likelihood, 0.0f);
    EXPECT_EQ(row->AutoDecision, 0);

    // A file that cannot be opened is skipped and keeps its attributes.
    form->ReprocessMessageFile(nullptr, path + ".missing");
    EXPECT_EQ(row->Subject, " kept");
}

TEST_F(PollFaultTest, ConfirmedSpamLeavesTheMailboxAndItsHeaderKeepsEveryStateBit)
{
    ScriptedPop3Peer peer;
    LoginAndList(peer).expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    // Delivered earlier, then confirmed as spam by the user.
    const QByteArray header = a->Folder + HeaderFileName("uid-one");
    const QByteArray message = a->Folder + MessageFileName("uid-one");
    ASSERT_NO_FATAL_FAILURE(cacheDelivered(
        a, "uid-one", kHeader + "X-Tarnock-MessageUidl: uid-one\r\nX-Tarnock-UserDecision: Spam\r\n", kHeader + kBody));
    RetentionPeriod = 30;  // not yet due for the remote deletion
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_FALSE(exists(message));
    // Delivered stays, and the erased bit the replay added is not undone.
    EXPECT_EQ(AttrToMessageState(FileGetAttr(header)), Delivered | ErasedLocally);
    ASSERT_EQ(rows(a).size(), 1);
    EXPECT_TRUE(rows(a)[0]->State & ErasedLocally);
}

TEST_F(PollFaultTest, StoredLineLongerThanTheCapIsCutNotSplit)
{
    // The rest of an overlong line would read as an own decision line.
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("Hdr-long.txt")));
    // (1 MiB less one byte is read at once.)
    const QByteArray stored = "Subject: " + QByteArray(1024 * 1024 - 1 - 9, 'S') + "X-Tarnock-UserDecision: Spam\r\n"
                              "From: f\r\n\r\n";
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    VirtualStringTree* tree = form->VirtualTreeCache;
    VirtualNode* node = tree->AddChild(nullptr);
    VTMessageData* row = tree->GetNodeData<VTMessageData>(node);
    row->State = HeaderCached;
    row->UserDecision = -1;
    form->FReclassifyTree = tree;
    form->FReclassifyNode = node;
    form->ReprocessMessageFile(nullptr, path);
    EXPECT_EQ(row->UserDecision, -1);
    EXPECT_NE(tree->CheckType(node), 4);
    EXPECT_EQ(row->From, " f");  // the next whole line is read as usual
    EXPECT_TRUE(row->Subject.startsWith(" SSS"));
    EXPECT_LT(row->Subject.size(), 1024 * 1024);
}

// Each message's id comes from the whole listing the session asked for: the
// server hears no request for a cached message, only TOP and RETR for a new
// one and the header check and DELE for one whose retention ended; a refused
// listing ends the session.
TEST_F(PollFaultTest, EachMessagesIdComesFromTheWholeListing)
{
    const struct Case {
        const char* name;
        QByteArray uidlReply;       // to the UIDL command
        QList<QByteArray> cached;   // ids cached and delivered, by number from 1
        int retention;
        QList<QPair<QByteArray, QByteArray>> then;  // expected command, reply
        QList<QByteArray> rowIds;   // of the rows after the pass
    } cases[] = {
        {"nothing new", "+OK\r\n1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n.\r\n", {"uid-1", "uid-2", "uid-3"}, 5,
         {}, {"uid-1", "uid-2", "uid-3"}},
        {"one new after cached ones", "+OK\r\n1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n.\r\n", {"uid-1", "uid-2"}, 5,
         {{"TOP 3 0", "+OK\r\n" + kHeader + ".\r\n"}, {"RETR 3", "+OK\r\n" + kHeader + kBody + ".\r\n"}},
         {"uid-1", "uid-2", "uid-3"}},
        {"listed out of order", "+OK\r\n3 uid-3\r\n1 uid-1\r\n2 uid-2\r\n.\r\n", {"uid-1", "uid-2"}, 5,
         {{"TOP 3 0", "+OK\r\n" + kHeader + ".\r\n"}, {"RETR 3", "+OK\r\n" + kHeader + kBody + ".\r\n"}},
         {"uid-1", "uid-2", "uid-3"}},
        {"retention ended", "+OK\r\n1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n.\r\n", {"uid-1", "uid-2", "uid-3"}, 0,
         {{"TOP 1 0", "+OK\r\n" + kHeader + ".\r\n"}, {"DELE 1", "+OK"},
          {"TOP 2 0", "+OK\r\n" + kHeader + ".\r\n"}, {"DELE 2", "+OK"},
          {"TOP 3 0", "+OK\r\n" + kHeader + ".\r\n"}, {"DELE 3", "+OK"}},
         {"uid-1", "uid-2", "uid-3"}},
        {"the listing refused", "-ERR not now\r\n", {"uid-1", "uid-2", "uid-3"}, 0, {}, {"", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        Login(peer).expect("STAT").sendLine("+OK 3 180")
            .expect("LIST").send("+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n")
            .expect("UIDL").send(c.uidlReply);
        for (const auto& [command, reply] : c.then)
            reply.endsWith('\n') ? peer.expect(command).send(reply) : peer.expect(command).sendLine(reply);
        peer.expect("QUIT").sendLine("+OK").close();
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        for (const QByteArray& uidl : c.cached)
            ASSERT_NO_FATAL_FAILURE(cacheDelivered(
                a, uidl, kHeader + "X-Tarnock-MessageUidl: " + uidl + "\r\nX-Tarnock-MessageSize: 60\r\n",
                kHeader + kBody));
        RetentionPeriod = c.retention;
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        QList<QByteArray> ids;
        for (const VTMessageData* r : rows(a))
            ids << r->Uidl;
        EXPECT_EQ(ids, c.rowIds);
        EXPECT_EQ(files(a, "Hdr-").size(), 3);
        EXPECT_TRUE(a->PollClient.isNull());
        form->VirtualTreeMessages->Clear();
        AccountList->Clear();
    }
}

// A long run of cached messages costs no round trip: the walk still gives
// the event loop its turn (other sessions, the window, the local server)
// while it goes over them, and runs them one after another, not one inside
// the other.
TEST_F(PollFaultTest, ALongWalkOverCachedMessagesLetsTheEventLoopRun)
{
    const int n = 1000;
    ScriptedPop3Peer peer;
    Login(peer).expect("STAT").sendLine("+OK " + QByteArray::number(n) + " 60000").expect("LIST").send(ListReply(n))
        .expect("UIDL");
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_NO_FATAL_FAILURE(cacheDeliveredUids(a, n));
    form->FClientLogLevel = 0;
    ASSERT_TRUE(WaitUntil([this] { return form->CheckNetworkIdle(true); }));
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return peer.scriptDone() && peer.received().contains("UIDL"); }));

    // How many messages the walk had taken its id for each time the event
    // loop ran something else.
    QList<int> seenAt;
    QTimer probe;
    probe.setInterval(0);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const QList<VTMessageData*> rs = rows(a);
        seenAt << static_cast<int>(std::count_if(rs.begin(), rs.end(), [](const VTMessageData* r) {
            return !r->Uidl.isEmpty();
        }));
    });
    probe.start();
    peer.send(UidlReply(n)).expect("QUIT").sendLine("+OK").close();
    peer.runAddedSteps();
    ASSERT_TRUE(WaitUntil([&] { return peer.scriptDone(); }, 60000)) << clientLog().constData();
    probe.stop();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_TRUE(std::any_of(seenAt.begin(), seenAt.end(), [n](int at) { return at > 0 && at < n; }))
        << "the loop ran only before and after the walk";
    ASSERT_TRUE(WaitUntil([this] { return form->CheckNetworkIdle(true); }, 15000));
    EXPECT_EQ(rows(a).size(), n);
    EXPECT_EQ(logCount("Error"), 0) << clientLog().constData();
}

TEST_F(PollFaultTest, MessageWithoutAUidlOfItsOwnIsNeitherFetchedNorDeleted)
{
    // The cached message of "same" was delivered and is due for deletion;
    // a message whose number two lines give, and one without a UIDL, have
    // no id of their own: neither is fetched nor deleted, and the cached one
    // is deleted as its header shows.
    ScriptedPop3Peer peer;
    Login(peer)
        .expect("STAT").sendLine("+OK 3 180")
        .expect("LIST").send("+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n")
        .expect("UIDL").send("+OK\r\n1 same\r\n2 other\r\n2 more\r\n3\r\n.\r\n")
        .expect("TOP 1 0").send("+OK\r\n" + kHeader + ".\r\n")
        .expect("DELE 1").sendLine("+OK")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_NO_FATAL_FAILURE(cacheDelivered(a, "same", kHeader + "X-Tarnock-MessageUidl: same\r\n", kHeader + kBody));
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_EQ(logCount("has no unique id of its own and is left alone"), 2);
    EXPECT_EQ(files(a, "Hdr-").size(), 1);
}

// A UIDL the listing gives to several messages names each of them: the
// cached message is told by its header and the others are fetched in files
// of their own, once.
TEST_F(PollFaultTest, EachMessageOfARepeatedUidlHasFilesOfItsOwn)
{
    const QByteArray other = "Subject: t\r\nFrom: f\r\n\r\n";
    const QByteArray uidls = "+OK\r\n1 same\r\n2 same\r\n3 same\r\n.\r\n";
    ScriptedPop3Peer peer;
    Login(peer)
        .expect("STAT").sendLine("+OK 3 180")
        .expect("LIST").send("+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n")
        .expect("UIDL").send(uidls)
        // Another message first: it is not the cached one.
        .expect("TOP 1 0").send("+OK\r\n" + other + ".\r\n")
        .expect("TOP 1 0").send("+OK\r\n" + other + ".\r\n")
        .expect("RETR 1").send("+OK\r\n" + other + "body 1\r\n.\r\n")
        // The cached one, told by its header.
        .expect("TOP 2 0").send("+OK\r\n" + kHeader + ".\r\n")
        // A copy of the cached one: no cached message is left for it, its
        // header is fetched at once.
        .expect("TOP 3 0").send("+OK\r\n" + kHeader + ".\r\n")
        .expect("RETR 3").send("+OK\r\n" + kHeader + "body 3\r\n.\r\n")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_NO_FATAL_FAILURE(cacheDelivered(a, "same", kHeader + "X-Tarnock-MessageUidl: same\r\n", kHeader + kBody));
    RetentionPeriod = 30;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_EQ(logCount("The message number 1 is not the cached message of its unique id"), 1)
        << clientLog().constData();
    QList<QByteArray> messages;
    for (const QByteArray& path : files(a, "Msg-"))
        messages << readFile(path);
    std::sort(messages.begin(), messages.end());
    QList<QByteArray> expected = {kHeader + kBody, other + "body 1\r\n", kHeader + "body 3\r\n"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(messages, expected);
    const QList<VTMessageData*> r = rows(a);
    ASSERT_EQ(r.size(), 3);
    EXPECT_EQ(r[1]->HeaderPath, a->Folder + HeaderFileName("same"));
    EXPECT_NE(r[0]->HeaderPath, r[2]->HeaderPath);
}

TEST_F(PollFaultTest, SessionEndingAfterAStoppedChainFreesItsClient)
{
    // The header file cannot be made (the account folder became a file while
    // the session ran): the chain stops at the UIDL, no request is pending,
    // and the server ends the idle session.
    ScriptedPop3Peer peer;
    Login(peer).expect("STAT");
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(WaitUntil([this] { return form->CheckNetworkIdle(true); }));
    form->cmPollServerClick();
    ASSERT_TRUE(WaitUntil([&] { return peer.scriptDone() && peer.received().contains("STAT"); }));
    const QString folder = QFile::decodeName(a->Folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder.chopped(1));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    peer.sendLine("+OK 1 60")
        .expect("LIST")
        .send("+OK\r\n1 60\r\n.\r\n")
        .expect("UIDL")
        .send("+OK\r\n1 uid-one\r\n.\r\n")
        .close();
    peer.runAddedSteps();
    ASSERT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 15000)) << clientLog().constData();
    ASSERT_TRUE(WaitUntil([this] { return form->CheckNetworkIdle(true); }, 15000)) << clientLog().constData();
    EXPECT_EQ(logCount("Error (on RequestDone): Can't open file " + a->Folder), 1) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return a->PollClient.isNull(); })) << clientLog().constData();
    EXPECT_EQ(logCount(", Clean up of 127.0.0.1:"), 1);
    EXPECT_FALSE(a->Busy);
}

// A file that cannot be written in the middle of a session ends it at once
// with QUIT: the DELE sent before is committed, and neither the account nor
// the mail client's login waits for the silence limit.
TEST_F(PollFaultTest, WriteErrorMidSessionEndsItWithQuitAtOnce)
{
    const struct {
        const char* name;
        std::function<void(ClientCustomData*)> fault;  // done while DELE 1 waits for its answer
        QByteArray why;
    } cases[] = {
        {"a queued download lost before the next DELE",
         [](ClientCustomData* a) {
             // A download whose final name a folder stands in the way of.
             const QByteArray path = a->Folder + "In-the-way";
             ASSERT_TRUE(QDir().mkpath(QFile::decodeName(path)));
             auto f = DownloadFile::Create(path, nullptr);
             ASSERT_TRUE(f && f->WriteLine("x") && f->Queue(nullptr));
         },
         "Some downloaded files could not be written to the disk; their messages stay on the server"},
        {"a header file that cannot be created",
         [](ClientCustomData* a) {
             const QString folder = QFile::decodeName(a->Folder);
             ASSERT_TRUE(QDir(folder).removeRecursively());
             QFile blocker(folder.chopped(1));
             ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
         },
         "Can't open file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FrozenTick frozen;  // the silence limit is never reached by itself
        ScriptedPop3Peer peer;
        Login(peer)
            .expect("STAT").sendLine("+OK 2 120")
            .expect("LIST").send("+OK\r\n1 60\r\n2 60\r\n.\r\n")
            .expect("UIDL").send("+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n")
            .expect("TOP 1 0").send("+OK\r\n" + kHeader + ".\r\n")
            .expect("DELE 1");
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        for (const QByteArray uidl : {"uid-one", "uid-two"})
            ASSERT_NO_FATAL_FAILURE(cacheDelivered(
                a, uidl, kHeader + "X-Tarnock-MessageUidl: " + uidl + "\r\nX-Tarnock-MessageSize: 60\r\n",
                kHeader + kBody));
        RetentionPeriod = 0;
        ASSERT_TRUE(WaitUntil([this] { return form->CheckNetworkIdle(true); }));
        form->cmPollServerClick();
        ASSERT_TRUE(WaitUntil([&] { return peer.scriptDone() && peer.received().contains("DELE 1"); }))
            << clientLog().constData();
        ASSERT_NO_FATAL_FAILURE(c.fault(a));
        peer.sendLine("+OK deleted")
            .expect("QUIT").sendLine("+OK bye")
            .close();
        peer.runAddedSteps();
        ASSERT_TRUE(WaitUntil([&] { return peer.connectionGone(); })) << clientLog().constData();
        EXPECT_TRUE(peer.scriptDone()) << clientLog().constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        // The peer may be gone before its "+OK bye" is read; the client is
        // freed only once that answer has been handled.
        EXPECT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; })) << clientLog().constData();
        EXPECT_EQ(logCount(": The session ends here: " + c.why), 1) << clientLog().constData();
        EXPECT_EQ(logCount(": Logged out"), 1);
        EXPECT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; })) << clientLog().constData();
        QFile::remove(QFile::decodeName(a->Folder).chopped(1));
        QDir().rmdir(QFile::decodeName(a->Folder + "In-the-way"));
    }
}

TEST_F(PollFaultTest, PasswordRepeatedByTheServerIsNotLogged)
{
    ScriptedPop3Peer peer;
    peer.sendLine("+OK ready")
        .expect("USER alice").sendLine("+OK")
        .expect("PASS s3cr3t-pw").sendLine("-ERR s3cr3t-pw is wrong")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "s3cr3t-pw", peer.port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    EXPECT_EQ(logCount("< -ERR " + QByteArray(kSecretWithheld)), 1) << clientLog().constData();
    EXPECT_EQ(logCount("s3cr3t-pw"), 0);
    EXPECT_FALSE(a->ErrorLines.join(' ').contains("s3cr3t-pw"));
    EXPECT_TRUE(a->ErrorLines.contains(kSecretWithheld));
}

TEST_F(PollFaultTest, RefusedConnectionIsAbortedAndCleanedUp)
{
    ClientCustomData* a = addAccount("alice", "pw", ReservedPort());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; }));
    EXPECT_EQ(logCount(": The command 'Connect' failed"), 1);
    EXPECT_EQ(logCount("> QUIT"), 0);
    EXPECT_EQ(logCount(", Clean up of 127.0.0.1:"), 1);
    EXPECT_TRUE(a->ResolvedAddress.isEmpty());
    ASSERT_EQ(a->ErrorLines.size(), 1);
    EXPECT_EQ(a->ErrorLines[0], WSocketErrorDesc(wsock::ConnectionRefused).toLocal8Bit());
    const VTMessageData* row = form->VirtualTreeMessages->GetNodeData<VTMessageData>(a->AccountNode);
    EXPECT_EQ(row->To, QByteArray("Failed (10061)"));
}

TEST_F(PollFaultTest, TopAsksForTheConfiguredBodyLines)
{
    ScriptedPop3Peer peer;
    LoginAndList(peer)
        .expect("TOP 1 3").send("+OK\r\n" + kHeader + kBody + ".\r\n")
        .expect("RETR 1").send("+OK\r\n" + kHeader + kBody + ".\r\n")
        .expect("QUIT").sendLine("+OK").close();
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
    ASSERT_TRUE(a);
    TopBodyLinesProcess = 3;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
    // The body lines join into one pseudo-field; the header file keeps them.
    EXPECT_EQ(logCount("[body]:line one .dotted line three"), 1) << clientLog().constData();
    EXPECT_TRUE(readFile(a->Folder + HeaderFileName("uid-one"))
                    .startsWith(kHeader + "line one\r\n.dotted\r\nline three\r\nX-Tarnock-MessageUidl: uid-one\r\n"));
}

TEST_F(PollFaultTest, SecondStartRaisesTheWindow)
{
    const QString name = QStringLiteral("TARNOCKPOLLTEST%1").arg(QCoreApplication::applicationPid());
    SingleInstance instance(name);
    ASSERT_TRUE(instance.Listen());
    ShowWindowEvent = &instance;
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(SingleInstance::SignalRunningInstance(name));
    EXPECT_TRUE(WaitUntil([&] { return form->isVisible(); }));
    EXPECT_FALSE(instance.IsSignalled());
    ShowWindowEvent = nullptr;
}

} // namespace
