// A poll of a real dovecot mailbox through the main window: headers into
// the cache with the own lines, every message downloaded byte for byte,
// nothing fetched twice, the retention on the server, interactive mode,
// the SafeMode question, purge, a wrong password.
#include "dovecot_fixture.h"
#include "platform/transport.h"
#include "poll_support.h"
#include "proxy/download_file.h"
#include "proxy/message_row.h"

#include <QLabel>

namespace {

QByteArray LongLineMessage()
{
    return "From: Long <long@example.org>\nTo: alice@example.net\nSubject: long line\n\n"
        + QByteArray(1500, 'L') + "\nend\n";
}

QByteArray ForeignMessage()
{
    return "From: Forger <forge@example.org>\nTo: alice@example.net\nSubject: forged decision\n"
           "X-Tarnock-UserDecision: Mail\nx-tarnock-autodecision:  0.00\n\nbody\n";
}

class PollDovecotTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
    }
    bool startDovecot(const std::vector<QByteArray>& messages)
    {
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        if (!dc) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        if (!dc->seed("alice", messages, &why)) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        return true;
    }
    // Alice's three messages on the server, her account polled with a
    // retention of one day; null when the server would not start.
    ClientCustomData* aliceWithRetention()
    {
        if (!startDovecot({DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml"),
                           LongLineMessage()}))
            return nullptr;
        ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
        RetentionPeriod = 1;
        return a;
    }
    std::unique_ptr<DovecotFixture> dc;
};

std::vector<QByteArray> EdgeMessages()
{
    return {DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml"),
            DovecotFixture::peerMessage("header-only.eml"), DovecotFixture::peerMessage("no-final-newline.eml"),
            LongLineMessage(), ForeignMessage()};
}

TEST_F(PollDovecotTest, FetchesHeadersAndDownloadsEveryMessageOnce)
{
    TARNOCK_REQUIRE_DOVECOT();
    const std::vector<QByteArray> messages = EdgeMessages();
    ASSERT_TRUE(startDovecot(messages));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 5;

    ASSERT_TRUE(runPass()) << clientLog().constData();
    const int n = static_cast<int>(messages.size());
    ASSERT_EQ(files(a, "Hdr-").size(), n) << clientLog().constData();
    ASSERT_EQ(files(a, "Msg-").size(), n) << clientLog().constData();
    EXPECT_TRUE(files(a, "Tmp-").isEmpty());
    EXPECT_EQ(a->AcceptedPassword, QByteArray("alicepw"));
    EXPECT_EQ(a->ResolvedAddress, QByteArray("127.0.0.1"));
    EXPECT_FALSE(a->Busy);
    EXPECT_TRUE(a->PollClient.isNull());

    // Every message byte for byte, whatever its order on the server.
    QList<QByteArray> expected, got;
    for (const QByteArray& m : messages)
        expected << AsServed(m);
    for (const QByteArray& p : files(a, "Msg-"))
        got << readFile(p);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // Header files: the header as received, then the own lines in order.
    QList<VTMessageData*> rs = rows(a);
    ASSERT_EQ(rs.size(), n);
    for (int i = 0; i < n; ++i) {
        VTMessageData* r = rs[i];
        SCOPED_TRACE(r->Subject.constData());
        EXPECT_EQ(r->Number, i + 1);
        EXPECT_EQ(r->UserDecision, -1);
        EXPECT_TRUE(r->State & MessageCached);
        const QByteArray hdr = readFile(a->Folder + HeaderFileName(r->Uidl));
        const QByteArray own = "X-Tarnock-MessageUidl: " + r->Uidl + "\r\nX-Tarnock-Delivered-To: " + a->EMail
            + "\r\nX-Tarnock-MessageSize: " + QByteArray::number(r->Size)
            + "\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
        EXPECT_TRUE(hdr.endsWith(own)) << hdr.constData();
        EXPECT_EQ(hdr.count("X-Tarnock-MessageUidl"), 1);
        // POP3 ends the last line of a message that had no line end.
        const int added = r->Subject == " no final line end" ? 2 : 0;
        EXPECT_EQ(readFile(a->Folder + MessageFileName(r->Uidl)).size(), r->Size + added);
    }

    // A forged own line is renamed in the header file and does not count.
    QByteArray forgedHeader, forgedMessage;
    for (VTMessageData* r : rs)
        if (r->Subject == " forged decision") {
            forgedHeader = readFile(a->Folder + HeaderFileName(r->Uidl));
            forgedMessage = readFile(a->Folder + MessageFileName(r->Uidl));
            EXPECT_EQ(r->UserDecision, -1);
        }
    EXPECT_TRUE(forgedHeader.contains("\r\nX-Foreign-Tarnock-UserDecision: Mail\r\n")) << forgedHeader.constData();
    EXPECT_TRUE(forgedHeader.contains("\r\nX-Foreign-Tarnock-autodecision:  0.00\r\n"));
    EXPECT_FALSE(forgedHeader.contains("X-Tarnock-UserDecision"));
    EXPECT_TRUE(forgedMessage.contains("\r\nX-Tarnock-UserDecision: Mail\r\n"));

    // The pass summary.
    EXPECT_EQ(form->StatusPanels[2]->text(),
              QStringLiteral("%1 new message(s), %1 just downloaded, %1 unconfirmed").arg(n));

    // Two more passes fetch nothing again; the stored headers are replayed.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount("> TOP "), n);
    EXPECT_EQ(logCount("> RETR "), n);
    EXPECT_EQ(logCount("> DELE "), 0);
    EXPECT_EQ(logCount("is already here"), 4 * n);  // header and message, two passes
    EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("There are no new messages"));
    EXPECT_EQ(dc->storedCount("alice"), n);
    for (const QByteArray& h : files(a, "Hdr-"))
        EXPECT_EQ(readFile(h).count("X-Tarnock-MessageUidl"), 1);
}

// A user who watches the window while the mail comes: the list is shown
// in batches during the pass, and when the pass is over it shows every row
// with its texts, the account row its last status and the activity panel
// "Ready".
TEST_F(PollDovecotTest, AShownWindowShowsEveryRowAndStatusOnceThePassIsOver)
{
    TARNOCK_REQUIRE_DOVECOT();
    std::vector<QByteArray> messages;
    for (int i = 1; i <= 40; ++i)
        messages.push_back("From: s" + QByteArray::number(i) + "@example.org\nSubject: shown " + QByteArray::number(i)
                           + "\n\nbody\n");
    ASSERT_TRUE(startDovecot(messages));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    form->resize(1000, 700);
    form->show();
    VirtualStringTree* tree = form->VirtualTreeMessages;
    // Rows came in batches rather than one by one.
    int largestBatch = 0;
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { largestBatch = std::max(largestBatch, last - first + 1); });

    ASSERT_TRUE(runPass()) << clientLog().constData();
    // The poll session's clean-up comes last.
    ASSERT_TRUE(WaitUntil([a] { return a->PollClient.isNull(); }));
    EXPECT_GT(largestBatch, 1);
    EXPECT_EQ(tree->DeferredRefresh(), 0);
    QAbstractItemModel* model = tree->model();
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex account = model->index(0, 0);
    ASSERT_EQ(model->rowCount(account), 40);
    for (int r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(model->index(r, colSubject, account).data().toString(), QStringLiteral("shown %1").arg(r + 1));
        EXPECT_EQ(model->index(r, colFrom, account).data().toString(), QStringLiteral("s%1@example.org").arg(r + 1));
    }
    EXPECT_EQ(model->index(0, colTo).data().toString(), QStringLiteral("Logged out"));
    EXPECT_EQ(tree->GetNodeData<VTMessageData>(a->AccountNode)->To, QByteArray("Logged out"));
    EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("40 new message(s), 40 just downloaded, 40 unconfirmed"));
    // The status timer's next full tick, idle.
    EXPECT_TRUE(WaitUntil([this] { return form->StatusPanels[0]->text() == QStringLiteral("Ready"); }))
        << form->StatusPanels[0]->text().toStdString();
    const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        EXPECT_TRUE(form->grab().save(shots + QStringLiteral("/main-window-after-a-pass.png")));
    }
}

TEST_F(PollDovecotTest, RetentionDeletesDeliveredMessagesOnTheServer)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = aliceWithRetention();
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    QList<VTMessageData*> rs = rows(a);
    ASSERT_EQ(rs.size(), 3);

    // The mail client took message 1; message 2 nobody saw.
    const QByteArray delivered = a->Folder + HeaderFileName(rs[0]->Uidl);
    const QByteArray unseen = a->Folder + HeaderFileName(rs[1]->Uidl);
    ASSERT_EQ(FileSetAttr(delivered, faArchive), 0);

    // Not yet due: nothing deleted.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> DELE "), 0);
    EXPECT_EQ(dc->storedCount("alice"), 3);

    // Two days later the delivered message goes; the others stay, logged.
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount("> DELE "), 1);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2; }));
    EXPECT_TRUE(FileGetAttr(delivered) & faHidden);
    EXPECT_FALSE(FileGetAttr(unseen) & faHidden);
    EXPECT_EQ(logCount("days but never reviewed by the user. The message will not be deleted until reviewed "
                       "or marked as spam."),
              2);
    EXPECT_EQ(logCount(": Deleting the message 1, \" plain message\", from  Plain Sender <plain@example.org>, "),
              1)
        << clientLog().constData();

    // Said once: the next pass finds both so again and says nothing more.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount("days but never reviewed by the user."), 2);
    EXPECT_EQ(dc->storedCount("alice"), 2);
}

// The folder of the cache is synced before a DELE goes out and at the end
// of a session, not after every file: a crash before a sync can lose only
// renames of downloads whose messages are still on the server (the next
// poll fetches them again), never one of a message the server deletes.
TEST_F(PollDovecotTest, ACrashCanLoseOnlyDownloadsOfMessagesStillOnTheServer)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = aliceWithRetention();
    ASSERT_TRUE(a);
    DownloadFile::WatchFolderSyncsForTest([this, a](const QByteArray& folder) {
        EXPECT_EQ(folder, a->Folder);
        form->WriteLog("[folder synced]", LogClient, 0);
    });
    // What reached the server and the disk, in order.
    const auto events = [this] {
        QStringList out;
        for (const QString& line : form->LogPane(LogClient)->toPlainText().split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("> RETR")) || line.startsWith(QLatin1String("> DELE"))
                || line == QLatin1String("[folder synced]"))
                out << line;
        form->LogPane(LogClient)->clear();
        return out;
    };
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(events(), (QStringList{"> RETR 1", "> RETR 2", "> RETR 3", "[folder synced]"}));

    // Two days later: message 1 was never reviewed and stays, message 2's
    // rename was lost in a crash (its whole file is left under the
    // temporary name) and it is fetched again, the mail client took message
    // 3, which goes.
    QList<VTMessageData*> rs = rows(a);
    ASSERT_EQ(rs.size(), 3);
    ASSERT_EQ(FileSetAttr(a->Folder + HeaderFileName(rs[2]->Uidl), faArchive), 0);
    const QString lost = QFile::decodeName(a->Folder + MessageFileName(rs[1]->Uidl));
    const QString unrenamed = QFile::decodeName(a->Folder + kDownloadTempPrefix + "crash" + kDownloadTempExt);
    ASSERT_TRUE(QFile::rename(lost, unrenamed));
    // The program started anew after the crash.
    DownloadFile::ForgetSweepsForTest();
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(events(), (QStringList{"> RETR 2", "[folder synced]", "> DELE 3"}));
    EXPECT_EQ(dc->storedCount("alice"), 2);
    EXPECT_TRUE(QFile::exists(lost));
    EXPECT_FALSE(QFile::exists(unrenamed));
    DownloadFile::WatchFolderSyncsForTest(nullptr);
}

// A pass asks the whole UIDL listing once and takes each message's id from
// it: dovecot hears a request only for a new message (TOP, RETR) and for a
// deletion, and a cached message's row comes out as the pass that fetched
// it left it.
TEST_F(PollDovecotTest, APassAsksTheServerOnlyForNewMessagesAndDeletions)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = aliceWithRetention();
    ASSERT_TRUE(a);
    // The commands sent since the last call, the login left out.
    const auto commands = [this] {
        QStringList out;
        for (const QString& line : form->LogPane(LogClient)->toPlainText().split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("> ")) && !line.startsWith(QLatin1String("> USER"))
                && !line.startsWith(QLatin1String("> PASS")))
                out << line.mid(2);
        form->LogPane(LogClient)->clear();
        return out;
    };
    const auto shownRows = [this, a] {
        QStringList out;
        for (VirtualNode* n = form->VirtualTreeMessages->GetFirstChild(a->AccountNode); n;
             n = form->VirtualTreeMessages->GetNextSibling(n)) {
            const VTMessageData* d = data(n);
            out << QString::fromLocal8Bit(d->Uidl + " | " + d->Subject + " | " + QByteArray::number(d->Likelihood)
                                          + " | " + QByteArray::number(d->Number) + " | "
                                          + QByteArray::number(int(form->VirtualTreeMessages->CheckState(n))));
        }
        return out;
    };
    ASSERT_TRUE(runPass()) << clientLog().constData();
    // More than one new message: dovecot is asked what it can do, and each
    // next header goes out with the one before, as it takes pipelining.
    EXPECT_EQ(commands(), (QStringList{"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "TOP 2 0", "RETR 1", "RETR 2",
                                       "TOP 3 0", "RETR 3", "QUIT"}));
    const QStringList fetched = shownRows();
    ASSERT_EQ(fetched.size(), 3);

    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(commands(), (QStringList{"STAT", "LIST", "UIDL", "QUIT"}));
    EXPECT_EQ(shownRows(), fetched);

    // Two days later the mail client has taken message 1 and a new one came.
    ASSERT_EQ(FileSetAttr(a->Folder + HeaderFileName(rows(a)[0]->Uidl), faArchive), 0);
    ASSERT_TRUE(dc->seed("alice", {DovecotFixture::peerMessage("header-only.eml")}));
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(commands(), (QStringList{"STAT", "LIST", "UIDL", "TOP 1 0", "DELE 1", "TOP 4 0", "RETR 4", "QUIT"}));
    EXPECT_EQ(shownRows().mid(0, 3), fetched);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 3; }));
}

TEST_F(PollDovecotTest, RetentionZeroDeletesADeliveredMessageInTheNextPass)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml")}));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass());
    // Just downloaded: not given to the retention in the same session.
    EXPECT_EQ(logCount("> DELE "), 0);
    ASSERT_EQ(rows(a).size(), 1);
    const QByteArray header = a->Folder + HeaderFileName(rows(a)[0]->Uidl);
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> DELE "), 0);  // never reviewed
    ASSERT_EQ(FileSetAttr(header, faArchive), 0);
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> DELE "), 1);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 0; }));
    // The cache keeps the files; the header says deleted on the server.
    EXPECT_TRUE(exists(header));
    EXPECT_EQ(AttrToMessageState(FileGetAttr(header)), Delivered | DeletedOnServer);
}

TEST_F(PollDovecotTest, SafeModeNoKeepsAndCancelStopsAsking)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml")}));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass());
    for (VTMessageData* r : rows(a))
        ASSERT_EQ(FileSetAttr(a->Folder + HeaderFileName(r->Uidl), faArchive), 0);
    SafeMode = true;

    answer = IDNO;
    ASSERT_TRUE(runPass());
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].caption, QStringLiteral("alice @ 127.0.0.1:%1").arg(dc->port()));
    EXPECT_EQ(asked[0].text, QStringLiteral("Tarnock is going to delete the message, proceed?\n\" plain message\" "
                                            "from  Plain Sender <plain@example.org>,  Mon, 01 Jan 2024 12:00:00 +0000"));
    EXPECT_EQ(logCount("> DELE "), 0);
    for (VTMessageData* r : rows(a))
        EXPECT_FALSE(FileGetAttr(a->Folder + HeaderFileName(r->Uidl)) & faHidden);

    asked.clear();
    answer = IDCANCEL;
    ASSERT_TRUE(runPass());
    EXPECT_EQ(asked.size(), 1);  // the second deletion is not asked
    EXPECT_FALSE(SafeMode);
    EXPECT_EQ(logCount("> DELE "), 1);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 1; }));
}

TEST_F(PollDovecotTest, SafeModeAnswerAfterTheSessionEndedMarksNothing)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml")}));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass());
    const QByteArray header = a->Folder + HeaderFileName(rows(a)[0]->Uidl);
    ASSERT_EQ(FileSetAttr(header, faArchive), 0);
    SafeMode = true;
    // While the question is open the watchdog aborts the session; then the
    // user says Yes.
    SetMessageBoxAnswerer([&](const MessageBoxRequest&) {
        if (a->PollClient)
            a->PollClient->Abort();
        return IDYES;
    });
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> DELE "), 0);
    EXPECT_FALSE(FileGetAttr(header) & faHidden);
    EXPECT_EQ(logCount("the message stays on the server"), 1);
    EXPECT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; }));
    EXPECT_EQ(dc->storedCount("alice"), 1);
}

TEST_F(PollDovecotTest, InteractiveModeDownloadsAndDeletesNothingUnconfirmed)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml")}));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    form->RadioInteractive->setChecked(true);
    InteractiveMode = true;
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass());
    EXPECT_EQ(files(a, "Hdr-").size(), 2);
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(3));
    ASSERT_TRUE(runPass());
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    EXPECT_EQ(logCount("> RETR "), 0);
    EXPECT_EQ(logCount("> DELE "), 0);
    EXPECT_EQ(dc->storedCount("alice"), 2);
    // Unconfirmed rows are shown for review.
    VirtualNode* first = form->VirtualTreeMessages->GetFirstChild(a->AccountNode);
    ASSERT_TRUE(first);
    EXPECT_TRUE(form->VirtualTreeMessages->IsVisible(first));

    // Confirmed as mail, the next pass downloads it.
    const QByteArray header = a->Folder + HeaderFileName(rows(a)[0]->Uidl);
    ASSERT_TRUE(confirm(header, "Mail"));
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> RETR "), 1);
    EXPECT_EQ(files(a, "Msg-").size(), 1);
}

TEST_F(PollDovecotTest, PurgeDeletesConfirmedSpamAtOnce)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml")}));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 5;
    ASSERT_TRUE(runPass());
    ASSERT_EQ(files(a, "Msg-").size(), 2);
    // The user confirms message 2 as spam.
    VTMessageData* spam = rows(a)[1];
    const QByteArray header = a->Folder + HeaderFileName(spam->Uidl);
    const QByteArray message = a->Folder + MessageFileName(spam->Uidl);
    ASSERT_TRUE(confirm(header, "Spam"));

    // A header fetched a moment ago is not purged.
    form->cmPurgeSpamClick();
    ASSERT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 15000));
    EXPECT_EQ(logCount("> DELE "), 0);
    EXPECT_FALSE(exists(message));  // confirmed spam leaves the local mailbox
    EXPECT_TRUE(AttrToMessageState(FileGetAttr(header)) & ErasedLocally);
    EXPECT_FALSE(PurgeRun);

    Clock::setNowForTest(QDateTime::currentDateTime().addSecs(60));
    form->cmPurgeSpamClick();
    ASSERT_TRUE(WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 15000));
    EXPECT_EQ(logCount("> DELE "), 1);
    EXPECT_EQ(logCount(": Purging the message 2, "), 1) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 1; }));
}

TEST_F(PollDovecotTest, WrongPasswordFailsOnceQuitsAndCleansUp)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({DovecotFixture::peerMessage("plain.eml")}));
    ClientCustomData* a = addAccount("alice", "wrong", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass());
    EXPECT_TRUE(WaitUntil([&] { return a->PollClient.isNull() && !a->Busy; }));
    EXPECT_TRUE(a->AcceptedPassword.isEmpty());
    EXPECT_EQ(logCount(": The command 'Pass' failed"), 1);
    EXPECT_EQ(logCount("> QUIT"), 1);
    EXPECT_EQ(logCount(", Clean up of 127.0.0.1:"), 1);
    // The server's text once, then the description of the failed request.
    ASSERT_FALSE(a->ErrorLines.isEmpty());
    EXPECT_TRUE(a->ErrorLines[0].contains("Authentication failed")) << a->ErrorLines[0].constData();
    EXPECT_EQ(a->ErrorLines.count(a->ErrorLines[0]), 1);
    EXPECT_EQ(a->ErrorLines.last(), WSocketErrorDesc(wsock::BadReply).toLocal8Bit());
    EXPECT_FALSE(a->ErrorLines.join(' ').contains("Unknown Error")) << a->ErrorLines.join('|').constData();
    const VTMessageData* row = form->VirtualTreeMessages->GetNodeData<VTMessageData>(a->AccountNode);
    EXPECT_TRUE(row->To == "Logged out" || row->To.startsWith("Failed (")) << row->To.constData();
    EXPECT_TRUE(files(a, "Hdr-").isEmpty());
}

} // namespace
