// One mail message, one delivery, whatever the server does. A server's
// mailbox software writes into the messages it keeps (a status line once a
// message was retrieved, an id line, a line that changes at each retrieval)
// and LIST sizes move with it or on their own: through the window's polls
// and a mail client that takes its mail through the local server and
// deletes it there, each message reaches the mail client once and is
// deleted on the server once due, and the cache keeps one header a message.
// And a deletion counts only once the server answered the session's QUIT
// with +OK: until then its header is neither marked nor purged.
#include "client_process.h"
#include "fake_mailbox_peer.h"
#include "poll_support.h"

#include "proxy/pop3_server.h"

#include <QLineEdit>
#include <QStandardPaths>

#include <algorithm>
#include <functional>

namespace {

using Message = FakeMailboxPeer::Message;
using Shown = FakeMailboxPeer::Shown;

constexpr int kMails = 3;

Message Mail(int n)
{
    const QByteArray i = QByteArray::number(n);
    return {"uid-" + i,
            "Received: from mx.example.org by pop.example.net; Mon, 3 Jun 2024 10:00:0" + i + " +0000\r\n"
            "From: Ann <ann@example.org>\r\nTo: alice@example.net\r\nSubject: Mail " + i
                + "\r\nDate: Mon, 3 Jun 2024 09:59:5" + i + " +0000\r\nMessage-ID: <" + i
                + "@example.org>\r\n\r\nHello " + i + ".\r\n"};
}

// The message's text with a line added at the end of its header.
QByteArray WithHeaderLine(const QByteArray& text, const QByteArray& line)
{
    QByteArray out = text;
    out.insert(out.indexOf("\r\n\r\n") + 2, line + "\r\n");
    return out;
}

class PollDeliversOnceTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        form->RadioAutomatic->setChecked(true);
        InteractiveMode = false;
        // Headers of deleted messages stay for the test to see.
        RetentionPeriodCache = 30;
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        ASSERT_FALSE(python.isEmpty()) << "python3 is needed";
        delivered.clear();
        peer_ = std::make_unique<FakeMailboxPeer>();
        ASSERT_TRUE(peer().listen());
        QList<Message> mailbox;
        for (int i = 1; i <= kMails; ++i)
            mailbox.append(Mail(i));
        peer().setMailbox(mailbox);
        a = addAccount("alice", "pw", peer().port());
        ASSERT_TRUE(a);
        form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
        form->EditServerPort->setText(QStringLiteral("0"));
        form->ButtonStartClick();
        localPort = form->Pop3Server1->ListeningPort();
        ASSERT_NE(localPort, 0);
    }
    void TearDown() override
    {
        if (form)
            form->SetServerActive(false);
        PollWindowTest::TearDown();
        peer_.reset();
    }

    FakeMailboxPeer& peer() { return *peer_; }

    // A pass; the commands the server received in it.
    QList<QByteArray> pass()
    {
        const qsizetype before = peer().received().size();
        EXPECT_TRUE(runPass()) << clientLog().right(3000).constData();
        return peer().received().mid(before);
    }

    // A mail client session through the local server (Python's poplib) that
    // takes every message and deletes it; what it got goes to `delivered`.
    void fetch()
    {
        QTemporaryDir out;
        const QByteArray login = "alice#127.0.0.1:" + QByteArray::number(peer().port());
        const ClientRun run = RunClient(python, {QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts/pop3_fetch_all.py"),
                                                 QString::number(localPort), QString::fromLatin1(login),
                                                 QStringLiteral("pw"), out.path(), QStringLiteral("dele")});
        ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output.constData();
        for (int i = 1;; ++i) {
            const QString f = out.filePath(QStringLiteral("%1.eml").arg(i, 4, 10, QLatin1Char('0')));
            if (!QFile::exists(f))
                break;
            delivered << readFile(QFile::encodeName(f));
        }
        // The session is over for the account, and no poll it asked for runs.
        ASSERT_TRUE(WaitUntil([this] { return a->NoMailClient && form->CheckNetworkIdle(true); }));
    }

    // How many of the texts are mail n.
    static int Count(const QList<QByteArray>& texts, int n)
    {
        const QByteArray subject = "\r\nSubject: Mail " + QByteArray::number(n) + "\r\n";
        return static_cast<int>(std::count_if(texts.cbegin(), texts.cend(),
                                               [&](const QByteArray& t) { return t.contains(subject); }));
    }
    // Each mail reached the mail client once.
    void expectEachDeliveredOnce()
    {
        for (int n = 1; n <= kMails; ++n)
            EXPECT_EQ(Count(delivered, n), 1) << "mail " << n << "\n" << clientLog().right(3000).constData();
    }
    bool markedDeleted(int n) const
    {
        return AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName("uid-" + QByteArray::number(n))))
            & DeletedOnServer;
    }

    // What a start of the program forgets of an account: a new run knows
    // only the cache folder.
    void startAgain()
    {
        a->KeptDeletions = {};
        a->ServerListing = {};
        a->LastSteadyWalk.reset();
    }
    static bool anyStartsWith(const QList<QByteArray>& requests, const QByteArray& verb)
    {
        return std::any_of(requests.cbegin(), requests.cend(), [&](const QByteArray& l) { return l.startsWith(verb); });
    }
    QByteArray serverLog() const { return form->LogPane(LogServer)->toPlainText().toLocal8Bit(); }

    QString python;
    std::unique_ptr<FakeMailboxPeer> peer_;
    ClientCustomData* a = nullptr;
    quint16 localPort = 0;
    QList<QByteArray> delivered;
};

TEST_F(PollDeliversOnceTest, WhateverTheServerWritesIntoItsMessages)
{
    const auto added = [](const QByteArray& line, bool listNewSize) {
        return [line, listNewSize](const Message& m, int) {
            const QByteArray text = m.retrieved > 0 ? WithHeaderLine(m.text, line) : m.text;
            return Shown{text, listNewSize ? text.size() : m.text.size()};
        };
    };
    // Trace lines a server puts on top of a message once it was retrieved.
    const auto onTop = [](const QByteArray& lines, bool listNewSize) {
        return [lines, listNewSize](const Message& m, int) {
            const QByteArray text = m.retrieved > 0 ? lines + m.text : m.text;
            return Shown{text, listNewSize ? text.size() : m.text.size()};
        };
    };
    const QByteArray received = "Received: from pop.example.net by pop.example.net; Mon, 3 Jun 2024 11:00:00 +0000\r\n";
    const struct {
        const char* name;
        FakeMailboxPeer::Show show;
        int retentionDays;
    } cases[] = {
        {"a status line once retrieved, LIST with the new size", added("Status: RO", true), 1},
        {"a status line once retrieved, LIST with the first size", added("Status: RO", false), 0},
        {"an id line once retrieved", added("X-UIDL: 4f1c2a", true), 0},
        {"a Received line on top once retrieved, LIST with the new size", onTop(received, true), 0},
        {"a Received line on top once retrieved, LIST with the first size", onTop(received, false), 0},
        {"trace lines of a delivery on top once retrieved",
         onTop("Return-Path: <ann@example.org>\r\nDelivered-To: alice@example.net\r\n"
               "X-Original-To: alice@example.net\r\n" + received,
               true),
         1},
        {"LIST 7 bytes more once retrieved",
         [](const Message& m, int) { return Shown{m.text, m.text.size() + (m.retrieved > 0 ? 7 : 0)}; }, 1},
        {"LIST sizes one byte apart from one session to the next",
         [](const Message& m, int session) { return Shown{m.text, m.text.size() + session % 2}; }, 1},
        {"a line that changes at each retrieval",
         [](const Message& m, int) {
             const QByteArray text = WithHeaderLine(m.text, "X-Served: " + QByteArray::number(m.served));
             return Shown{text, text.size()};
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer().setShow(c.show);
        RetentionPeriod = c.retentionDays;

        ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_NO_FATAL_FAILURE(fetch());
        // A few passes within the retention (the mail client takes whatever
        // they bring at the end), then one after it.
        QList<QByteArray> last;
        for (int i = 0; i < 3 && !peer().mailbox().isEmpty(); ++i) {
            last = pass();
            EXPECT_EQ(files(a, "Hdr-").size(), kMails) << clientLog().right(3000).constData();
        }
        // Once the server's sizes came round, no header is asked for again.
        if (c.retentionDays > 0) {
            EXPECT_FALSE(std::any_of(last.cbegin(), last.cend(), [](const QByteArray& l) { return l.startsWith("TOP"); }))
                << clientLog().right(3000).constData();
        }
        Clock::setNowForTest(QDateTime::currentDateTime().addDays(c.retentionDays + 1));
        for (int i = 0; i < 2 && !peer().mailbox().isEmpty(); ++i)
            ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_NO_FATAL_FAILURE(fetch());

        expectEachDeliveredOnce();
        EXPECT_EQ(files(a, "Hdr-").size(), kMails);
        EXPECT_TRUE(peer().mailbox().isEmpty()) << clientLog().right(3000).constData();
        for (int n = 1; n <= kMails; ++n) {
            EXPECT_EQ(Count(peer().deleted(), n), 1) << "mail " << n;
            EXPECT_TRUE(markedDeleted(n)) << "mail " << n;
        }
    }
}

TEST_F(PollDeliversOnceTest, ADeletionCountsOnceItsQuitIsAnsweredOk)
{
    const struct {
        const char* name;
        FakeMailboxPeer::Ending ending;
    } cases[] = {
        {"QUIT answered -ERR", FakeMailboxPeer::Ending::QuitRefused},
        {"the connection cut before QUIT", FakeMailboxPeer::Ending::CutAfterDele},
        {"the connection cut at QUIT", FakeMailboxPeer::Ending::CutAtQuit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RetentionPeriod = 0;
        ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_NO_FATAL_FAILURE(fetch());

        // The retention deletes what the mail client has; the session ends
        // without the server's +OK to QUIT.
        peer().setEnding(c.ending);
        QList<QByteArray> requests = pass();
        EXPECT_TRUE(requests.contains("DELE 1")) << clientLog().right(3000).constData();
        EXPECT_EQ(peer().mailbox().size(), kMails);
        EXPECT_EQ(logCount(": The server did not answer QUIT with +OK: the messages deleted in this session stay on it"), 1)
            << clientLog().right(3000).constData();
        for (int n = 1; n <= kMails; ++n)
            EXPECT_FALSE(markedDeleted(n)) << "mail " << n;
        // A login of the mail client purges the headers of old deletions:
        // none of these.
        RetentionPeriodCache = 0;
        Clock::setNowForTest(QDateTime::currentDateTime().addDays(1));
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(files(a, "Hdr-").size(), kMails);

        // The next pass deletes them again, and nothing is fetched again.
        peer().setEnding(FakeMailboxPeer::Ending::Normal);
        requests = pass();
        EXPECT_FALSE(requests.contains("RETR 1")) << clientLog().right(3000).constData();
        EXPECT_TRUE(peer().mailbox().isEmpty()) << clientLog().right(3000).constData();
        for (int n = 1; n <= kMails; ++n)
            EXPECT_TRUE(markedDeleted(n)) << "mail " << n;
        ASSERT_NO_FATAL_FAILURE(fetch());
        expectEachDeliveredOnce();
    }
}

// A server that makes the UIDL from the header gives two messages of one
// header one id. Each listed message is a message of its own: every body
// reaches the mail client once, and with retention 0 the server ends empty,
// also when the second of a pair comes once the first was delivered (the
// first is deleted in that pass, the second stays).
TEST_F(PollDeliversOnceTest, EachMessageOfARepeatedIdIsItsOwn)
{
    const Message first = Mail(1);
    Message sameHeader = first;
    sameHeader.text.replace("Hello 1.", "Hello again, with another body.");
    const struct {
        const char* name;
        QList<Message> mailbox;   // at the first pass
        QList<Message> arriving;  // once the mail client had what it brought
    } cases[] = {
        {"a same-header pair with different bodies", {first, sameHeader, Mail(2)}, {}},
        {"an exact copy", {first, first, Mail(2)}, {}},
        {"a pair with another message between", {first, Mail(2), sameHeader}, {}},
        {"the second of a pair coming once the first was delivered", {first, Mail(2)}, {sameHeader}},
        {"a copy coming once the first was delivered", {first, Mail(2)}, {first}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer().setMailbox(c.mailbox);
        RetentionPeriod = 0;
        // A pass whose rows show the messages it listed, each from the
        // files of its own (the size its header file recorded).
        const auto passShowingEach = [&] {
            const QList<Message> listed = peer().mailbox();
            ASSERT_NO_FATAL_FAILURE(pass());
            const QList<VTMessageData*> r = rows(a);
            ASSERT_EQ(r.size(), listed.size());
            for (int i = 0; i < r.size(); ++i)
                EXPECT_TRUE(readFile(r[i]->HeaderPath)
                                .contains("X-Tarnock-MessageSize: " + QByteArray::number(listed[i].text.size()) + "\r\n"))
                    << "message " << i + 1;
        };
        ASSERT_NO_FATAL_FAILURE(passShowingEach());
        ASSERT_NO_FATAL_FAILURE(fetch());
        peer().setMailbox(peer().mailbox() + c.arriving);
        for (int i = 0; i < 3 && !peer().mailbox().isEmpty(); ++i) {
            ASSERT_NO_FATAL_FAILURE(passShowingEach());
            ASSERT_NO_FATAL_FAILURE(fetch());
        }

        QList<QByteArray> sent;
        for (const Message& m : c.mailbox + c.arriving)
            sent << m.text;
        std::sort(sent.begin(), sent.end());
        QList<QByteArray> got = delivered;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, sent) << clientLog().right(4000).constData();
        EXPECT_TRUE(peer().mailbox().isEmpty()) << clientLog().right(4000).constData();
        QList<QByteArray> deleted = peer().deleted();
        std::sort(deleted.begin(), deleted.end());
        EXPECT_EQ(deleted, sent);
        EXPECT_EQ(logCount("has no unique id of its own"), 0);
    }
}

// A server that answers DELE and QUIT with +OK but keeps the messages (a
// provider's "keep a copy"): a message it still lists never comes back as
// new to the mail client, however old its header and whatever a login's
// purge does, also where it repeats a UIDL; it is asked to delete each
// message once a run, and the user is told once a run that the server
// keeps them.
TEST_F(PollDeliversOnceTest, AServerThatKeepsWhatItDeletesDeliversEachMessageOnce)
{
    const QByteArray keeps = ": The server keeps messages whose deletion it acknowledged";
    const QList<Message> mails{Mail(1), Mail(2), Mail(3)};
    Message sameHeader = Mail(1);
    sameHeader.text.replace("Hello 1.", "Hello again, with another body.");
    const struct {
        const char* name;
        int retentionDays;
        QList<Message> mailbox;
    } cases[] = {
        {"retention 0", 0, mails},
        {"retention 1 day", 1, mails},
        {"a same-header pair with different bodies", 0, {Mail(1), sameHeader, Mail(2)}},
        {"an exact copy", 0, {Mail(1), Mail(1), Mail(2)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        peer().setMailbox(c.mailbox);
        const int listed = static_cast<int>(c.mailbox.size());
        RetentionPeriod = c.retentionDays;
        RetentionPeriodCache = 2;
        peer().setEnding(FakeMailboxPeer::Ending::KeepsDeleted);
        const QDateTime start = QDateTime::currentDateTime();

        ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_NO_FATAL_FAILURE(fetch());
        // Once due, each message is deleted; the server keeps them.
        Clock::setNowForTest(start.addSecs(c.retentionDays * 86400 + 3600));
        QList<QByteArray> requests = pass();
        for (int n = 1; n <= listed; ++n)
            EXPECT_TRUE(requests.contains("DELE " + QByteArray::number(n))) << clientLog().right(3000).constData();
        EXPECT_EQ(peer().mailbox().size(), listed);
        // Seen again, they are asked no further deletion.
        for (int i = 0; i < 2; ++i) {
            requests = pass();
            EXPECT_FALSE(anyStartsWith(requests, "DELE")) << clientLog().right(3000).constData();
        }
        EXPECT_EQ(logCount(keeps), 1) << clientLog().right(3000).constData();

        // Past the cache retention, a login's purge leaves the headers of
        // what the server lists, and nothing is fetched again.
        Clock::setNowForTest(start.addDays(c.retentionDays + 3));
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(files(a, "Hdr-").size(), listed) << serverLog().constData();
        requests = pass();
        EXPECT_FALSE(anyStartsWith(requests, "RETR")) << clientLog().right(3000).constData();
        EXPECT_FALSE(anyStartsWith(requests, "DELE")) << clientLog().right(3000).constData();
        ASSERT_NO_FATAL_FAILURE(fetch());

        // Another run: a login before its first pass purges nothing the
        // server listed last; its first pass asks each deletion once more.
        startAgain();
        Clock::setNowForTest(start.addDays(c.retentionDays + 6));
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(files(a, "Hdr-").size(), listed) << serverLog().constData();
        requests = pass();
        EXPECT_FALSE(anyStartsWith(requests, "RETR")) << clientLog().right(3000).constData();
        for (int n = 1; n <= listed; ++n)
            EXPECT_TRUE(requests.contains("DELE " + QByteArray::number(n))) << clientLog().right(3000).constData();
        // Deleted once more and listed all the same: a login before the
        // next pass still purges nothing the server lists.
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(files(a, "Hdr-").size(), listed) << serverLog().constData();
        requests = pass();
        EXPECT_FALSE(anyStartsWith(requests, "RETR")) << clientLog().right(3000).constData();
        EXPECT_FALSE(anyStartsWith(requests, "DELE")) << clientLog().right(3000).constData();
        EXPECT_EQ(logCount(keeps), 2) << clientLog().right(3000).constData();
        ASSERT_NO_FATAL_FAILURE(fetch());

        QList<QByteArray> sent;
        for (const Message& m : c.mailbox)
            sent << m.text;
        std::sort(sent.begin(), sent.end());
        QList<QByteArray> got = delivered;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, sent) << clientLog().right(4000).constData();
        EXPECT_EQ(peer().mailbox().size(), listed);
    }
}

// A deletion the server made but never confirmed (it took the QUIT, and the
// connection broke before its answer): Tarnock never marked the messages,
// and once the server no longer lists them a login's purge past the cache
// retention removes their files. A message the server lists stays, however
// old its header.
TEST_F(PollDeliversOnceTest, ADeletionTheServerNeverConfirmedIsPurgedOnceNoLongerListed)
{
    RetentionPeriod = 0;
    RetentionPeriodCache = 2;
    const QDateTime start = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(pass());
    ASSERT_NO_FATAL_FAILURE(fetch());

    peer().setEnding(FakeMailboxPeer::Ending::CutAfterUpdate);
    QList<QByteArray> requests = pass();
    EXPECT_TRUE(requests.contains("DELE 1")) << clientLog().right(3000).constData();
    EXPECT_TRUE(peer().mailbox().isEmpty());
    for (int n = 1; n <= kMails; ++n)
        EXPECT_FALSE(markedDeleted(n)) << "mail " << n;

    // New mail, kept on the server for a day; the old messages are listed
    // no more.
    peer().setEnding(FakeMailboxPeer::Ending::Normal);
    peer().setMailbox({Mail(4)});
    RetentionPeriod = 1;
    ASSERT_NO_FATAL_FAILURE(pass());
    ASSERT_NO_FATAL_FAILURE(fetch());
    ASSERT_NO_FATAL_FAILURE(pass());
    EXPECT_EQ(files(a, "Hdr-").size(), kMails + 1);

    Clock::setNowForTest(start.addDays(3));
    ASSERT_NO_FATAL_FAILURE(fetch());
    EXPECT_EQ(files(a, "Hdr-"), QList<QByteArray>{a->Folder + HeaderFileName("uid-4")}) << serverLog().constData();
    for (int n = 1; n <= kMails; ++n)
        EXPECT_TRUE(serverLog().contains(": Deleting the header file '" + HeaderFileName("uid-" + QByteArray::number(n)) + "'"))
            << serverLog().constData();

    // The message still listed is not fetched again; its retention ends.
    requests = pass();
    EXPECT_FALSE(anyStartsWith(requests, "RETR")) << clientLog().right(3000).constData();
    EXPECT_TRUE(requests.contains("DELE 1")) << clientLog().right(3000).constData();
    ASSERT_NO_FATAL_FAILURE(fetch());
    expectEachDeliveredOnce();
    EXPECT_EQ(std::count_if(delivered.cbegin(), delivered.cend(),
                            [](const QByteArray& t) { return t.contains("\r\nSubject: Mail 4\r\n"); }),
              1);
    EXPECT_TRUE(peer().mailbox().isEmpty());
}

// A pass that did not see every message the server keeps (an empty mailbox
// for a moment, a UIDL line missing) does not make the record forget them:
// a login's purge past the cache retention leaves their headers, and once
// listed again they are not fetched as new.
TEST_F(PollDeliversOnceTest, APassThatMissesMessagesDoesNotHaveThemPurged)
{
    const struct {
        const char* name;
        std::function<QList<Message>(QList<Message>)> shown;  // the mailbox as the odd pass sees it
    } cases[] = {
        {"STAT 0 for a pass", [](const QList<Message>&) { return QList<Message>{}; }},
        {"a UIDL line missing",
         [](QList<Message> mailbox) {
             mailbox[0].uidl.clear();
             return mailbox;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RetentionPeriod = 30;
        RetentionPeriodCache = 2;
        const QDateTime start = QDateTime::currentDateTime();
        ASSERT_NO_FATAL_FAILURE(pass());
        ASSERT_NO_FATAL_FAILURE(fetch());

        const QList<Message> mailbox = peer().mailbox();
        peer().setMailbox(c.shown(mailbox));
        ASSERT_NO_FATAL_FAILURE(pass());
        peer().setMailbox(mailbox);

        Clock::setNowForTest(start.addDays(3));
        ASSERT_NO_FATAL_FAILURE(fetch());
        EXPECT_EQ(files(a, "Hdr-").size(), kMails) << serverLog().constData();
        const QList<QByteArray> requests = pass();
        EXPECT_FALSE(anyStartsWith(requests, "RETR")) << clientLog().right(3000).constData();
        ASSERT_NO_FATAL_FAILURE(fetch());
        expectEachDeliveredOnce();
    }
}

// Messages the server deleted (its QUIT answered +OK) leave the listing
// record once the server lists nothing, though no later pass sees a listing
// to replace it (an empty mailbox does not): a login's purge past the cache
// retention takes their headers.
TEST_F(PollDeliversOnceTest, MessagesTheServerDeletedArePurgedOnceTheMailboxIsEmpty)
{
    RetentionPeriod = 0;
    RetentionPeriodCache = 2;
    const QDateTime start = QDateTime::currentDateTime();
    ASSERT_NO_FATAL_FAILURE(pass());
    ASSERT_NO_FATAL_FAILURE(fetch());
    ASSERT_NO_FATAL_FAILURE(pass());
    ASSERT_TRUE(peer().mailbox().isEmpty()) << clientLog().right(3000).constData();
    ASSERT_NO_FATAL_FAILURE(pass());

    Clock::setNowForTest(start.addDays(3));
    ASSERT_NO_FATAL_FAILURE(fetch());
    EXPECT_TRUE(files(a, "Hdr-").isEmpty()) << serverLog().constData();
    expectEachDeliveredOnce();
}

} // namespace
