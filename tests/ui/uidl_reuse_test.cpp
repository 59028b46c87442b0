// A server that gives the id of a message the user has to another message:
// the retention of a pass, a confirmation poll and an ad hoc deletion delete
// by number only where the server's header of the number is the cached
// message's, and the ad hoc deletion only where the session's listing names
// the id once (a poll tells each message of a repeated id by its header).
// Otherwise the message stays on the server, and the log says why.
#include "fake_mailbox_peer.h"
#include "poll_support.h"

#include "proxy/mailbox_listing.h"
#include "proxy/uidl_chain.h"

#include <QAction>

#include <algorithm>

namespace {

// A message with this many body lines.
FakeMailboxPeer::Message Mail(const QByteArray& uidl, const QByteArray& subject, int lines)
{
    QByteArray text = "Subject: " + subject + "\r\nFrom: f\r\n\r\n";
    for (int i = 0; i < lines; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    return {uidl, text};
}

class UidlReuseTest : public PollWindowTest {
protected:
    // An account polling the peer, which listens from here on; null when
    // either fails.
    ClientCustomData* accountOf(FakeMailboxPeer& peer)
    {
        return peer.listen() ? addAccount("alice", "pw", peer.port()) : nullptr;
    }

    // The user has "Seen" (confirmed as mail, downloaded, delivered to the
    // mail client); "Other" was never downloaded nor confirmed.
    ClientCustomData* seenAndOther(FakeMailboxPeer& peer, const FakeMailboxPeer::Message& seen,
                                   const FakeMailboxPeer::Message& other)
    {
        peer.setMailbox({seen, other});
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        if (!a)
            return nullptr;
        form->RadioInteractive->setChecked(true);
        InteractiveMode = true;
        RetentionPeriod = 30;
        EXPECT_TRUE(runPass()) << clientLog().constData();
        const QByteArray header = a->Folder + HeaderFileName(seen.uidl);
        EXPECT_TRUE(readFile(header).contains("X-Tarnock-MessageSize: " + QByteArray::number(seen.text.size())));
        EXPECT_TRUE(confirm(header, "Mail"));
        ConfirmationPoll = true;
        EXPECT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(readFile(a->Folder + MessageFileName(seen.uidl)), seen.text);
        EXPECT_FALSE(exists(a->Folder + MessageFileName(other.uidl)));
        EXPECT_EQ(FileSetAttr(header, faArchive), 0);
        return a;
    }
};

TEST_F(UidlReuseTest, ADeletionHitsOnlyTheMessageTheCacheHolds)
{
    const FakeMailboxPeer::Message seen = Mail("uid-a", "Seen", 1);
    const FakeMailboxPeer::Message other = Mail("uid-b", "Other", 4);
    const QByteArray headerDiffers = "its header on the server is not the header of the cached message";
    // Of the same size as "Seen".
    const FakeMailboxPeer::Message newer = Mail("uid-a", "Same", 1);
    const FakeMailboxPeer::Message longer = Mail("uid-a", "Seen", 2);
    const struct {
        const char* name;
        QList<FakeMailboxPeer::Message> mailbox;  // as the server has it now
        QByteArray deleted;       // the text of "Seen" a poll has the server delete
        QByteArray adHocDeleted;  // and the ad hoc job
        QByteArray pollWhy;   // what a poll logs, once
        QByteArray adHocWhy;  // what the ad hoc job logs, once
    } cases[] = {
        {"the same message again", {seen, other}, seen.text, seen.text, {}, {}},
        // A poll tells the two by their headers: the new one is fetched, the
        // cached one deleted. The ad hoc job does not tell them apart.
        {"its id on a second message too", {newer, seen, other}, seen.text, {},
         "The message number 1 is not the cached message of its unique id: " + headerDiffers
             + "; it is fetched as a new message",
         ": Ad hoc: Warning! The server lists the message ambiguously; it is left alone"},
        // A poll fetches the messages as new ones (see below).
        {"two ids swapped", {{other.uidl, seen.text}, {seen.uidl, other.text}}, {}, {},
         "The message number 2 is not the cached message of its unique id: " + headerDiffers
             + "; it is fetched as a new message",
         ": Ad hoc: Warning! The message 2 stays on the server: " + headerDiffers},
        // Its header tells: the same message.
        {"its size changed", {longer, other}, longer.text, longer.text, {}, {}},
        {"another message of the same size", {newer, other}, {}, {},
         "The message number 1 stays on the server: " + headerDiffers + "; it is fetched as a new message",
         ": Ad hoc: Warning! The message 1 stays on the server: " + headerDiffers},
    };
    const char* const ways[] = {"retention", "confirmation poll", "ad hoc deletion"};
    for (const auto& c : cases) {
        for (const char* way : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + way);
            TearDown();
            SetUp();
            FakeMailboxPeer peer;
            ASSERT_TRUE(peer.listen());
            ClientCustomData* a = seenAndOther(peer, seen, other);
            ASSERT_TRUE(a);
            VirtualNode* seenRow = row(a, "Seen");
            ASSERT_TRUE(seenRow);

            peer.setMailbox(c.mailbox);
            RetentionPeriod = 0;
            const bool adHoc = std::string(way) == "ad hoc deletion";
            if (adHoc) {
                form->VirtualTreeMessages->SetFocusedNode(seenRow);
                form->PopupMessagesPopup();
                QAction* command = form->findChild<QAction*>(QStringLiteral("cmDelete"));
                ASSERT_TRUE(command && command->isEnabled());
                command->trigger();
                ASSERT_TRUE(WaitUntil([&] { return !form->AdHocSessionActive() && form->CheckNetworkIdle(true); }));
            } else {
                ConfirmationPoll = std::string(way) == "confirmation poll";
                ASSERT_TRUE(runPass()) << clientLog().constData();
            }
            ASSERT_TRUE(peer.received().contains("QUIT")) << clientLog().constData();
            // The texts of the messages the server deleted.
            const QByteArray& deleted = adHoc ? c.adHocDeleted : c.deleted;
            EXPECT_EQ(peer.deleted().join("---\n").toStdString(), deleted.toStdString())
                << clientLog().constData();
            const QByteArray why = adHoc ? c.adHocWhy : c.pollWhy;
            if (!why.isEmpty()) {
                EXPECT_EQ(logCount(why), 1) << clientLog().constData();
            }
            if (!deleted.isEmpty()) {
                EXPECT_EQ(logCount("stays on the server"), 0) << clientLog().constData();
            }
            EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName(seen.uidl))) & DeletedOnServer,
                      deleted.isEmpty() ? 0 : DeletedOnServer);
        }
    }
}

// A server gives the id of a message the mail client has to other messages,
// one after the other: each is fetched, classified and delivered once as a
// new message, in files of its own, and the mail client keeps what it had.
// Later passes find each again, and the retention deletes the one the server
// has under the id.
TEST_F(UidlReuseTest, EachMessageUnderAReusedIdIsDeliveredOnce)
{
    FakeMailboxPeer peer;
    ClientCustomData* a = accountOf(peer);
    ASSERT_TRUE(a);
    RetentionPeriod = 30;
    const FakeMailboxPeer::Message first = Mail("uid-a", "First", 1);
    const FakeMailboxPeer::Message second = Mail("uid-a", "Second", 3);
    const FakeMailboxPeer::Message third = Mail("uid-a", "Third", 5);
    // Of the first one's size, under the id of the third now.
    const FakeMailboxPeer::Message fourth = Mail("uid-a", "Forth", 1);
    ASSERT_EQ(fourth.text.size(), first.text.size());
    // The ids of the files of each message, in the order they come.
    const QByteArray ids[] = {"uid-a", NextFileId("uid-a"), NextFileId(NextFileId("uid-a")),
                              NextFileId(NextFileId(NextFileId("uid-a")))};
    const struct {
        const char* name;
        FakeMailboxPeer::Message message;  // the server's one message
        int cached;                        // how many messages the cache holds after the pass
        bool fetched;                      // the pass fetched the message (TOP and RETR)
    } passes[] = {
        {"the first message", first, 1, true},
        {"another one of another size", second, 2, true},
        {"the same again", second, 2, false},
        {"a third one of a third size", third, 3, true},
        {"a fourth one of the first one's size", fourth, 4, true},
        {"the fourth again", fourth, 4, false},
    };
    QList<FakeMailboxPeer::Message> delivered;  // what the mail client has, in order
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        peer.setMailbox({p.message});
        const qsizetype before = peer.received().size();
        const int news = logCount("is not the cached message of its unique id");
        ASSERT_TRUE(runPass()) << clientLog().constData();
        const QList<QByteArray> requests = peer.received().mid(before);
        EXPECT_EQ(requests.contains("TOP 1 0"), p.fetched) << clientLog().constData();
        EXPECT_EQ(requests.contains("RETR 1"), p.fetched) << clientLog().constData();
        EXPECT_FALSE(requests.contains("DELE 1"));
        // Once per message found under the id of another.
        EXPECT_EQ(logCount("is not the cached message of its unique id"),
                  news + (p.fetched && p.cached > 1 ? 1 : 0));
        if (p.fetched)
            delivered.append(p.message);
        // Every message the server gave stays in the cache, in files of its
        // own, whole and as it was, and is served to the mail client.
        ASSERT_EQ(delivered.size(), p.cached);
        const QList<ServedEntry> served = BuildServedList(a->Folder);
        ASSERT_EQ(served.size(), p.cached);
        for (int i = 0; i < p.cached; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(readFile(a->Folder + CacheFileNameOfId(kMessagePrefix, ids[i])), delivered[i].text);
            EXPECT_TRUE(readFile(a->Folder + CacheFileNameOfId(kHeaderPrefix, ids[i]))
                            .contains("X-Tarnock-MessageUidl: uid-a\r\n"));
            EXPECT_TRUE(std::any_of(served.cbegin(), served.cend(),
                                    [&](const ServedEntry& e) { return e.fileId == ids[i]; }));
        }
        // The mail client took the message of this pass.
        ASSERT_EQ(FileSetAttr(a->Folder + CacheFileNameOfId(kHeaderPrefix, ids[p.cached - 1]), faArchive), 0);
        const QList<VTMessageData*> r = rows(a);
        ASSERT_EQ(r.size(), 1);
        EXPECT_EQ(r[0]->Uidl, "uid-a");
        EXPECT_EQ(r[0]->Subject, " " + p.message.text.mid(9, p.message.text.indexOf("\r\n") - 9));
    }
    // The first one's header stays unmarked: the mail client had it before.
    EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName("uid-a"))), Delivered);

    // Once due, the retention deletes the message under the id: the fourth.
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(peer.deleted(), QList<QByteArray>{fourth.text}) << clientLog().constData();
    EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + CacheFileNameOfId(kHeaderPrefix, ids[3]))) & DeletedOnServer,
              DeletedOnServer);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + CacheFileNameOfId(kHeaderPrefix, ids[i]))), Delivered);
}

} // namespace

// The chain of a reused id keeps finding the server's message under it:
// whichever earlier message's files go (the user removes them from the
// cache view, the purge removes what was deleted on the server long ago),
// the message the server has now is neither fetched nor served again.
TEST_F(UidlReuseTest, TheLaterMessagesOfAReusedIdOutliveTheEarlierOnesFiles)
{
    const FakeMailboxPeer::Message messages[] = {Mail("uid-a", "First", 1), Mail("uid-a", "Second", 3),
                                                 Mail("uid-a", "Third", 5)};
    const auto header = [](const ClientCustomData* a, int link) {
        return a->Folder + CacheFileNameOfId(kHeaderPrefix, UidlChains::LinkFileId("uid-a", link));
    };
    const struct {
        const char* name;
        bool purge;  // else the user removes the second message from the cache view
        QList<int> gone;  // the links whose files went
    } cases[] = {
        {"the second one removed from the cache view", false, {1}},
        {"the purge of messages deleted on the server", true, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FakeMailboxPeer peer;
        ClientCustomData* a = accountOf(peer);
        ASSERT_TRUE(a);
        // Each message is delivered to the mail client; the retention
        // deletes the first two on the server before the next comes.
        for (int i = 0; i < 3; ++i) {
            peer.setMailbox({messages[i]});
            RetentionPeriod = 0;
            ASSERT_TRUE(runPass()) << clientLog().constData();
            ASSERT_EQ(FileSetAttr(header(a, i), faArchive), 0);
            if (i < 2) {
                ASSERT_TRUE(runPass()) << clientLog().constData();
                ASSERT_EQ(peer.deleted().size(), i + 1) << clientLog().constData();
            }
        }
        ASSERT_EQ(BuildServedList(a->Folder).size(), 3);
        if (c.purge) {
            PurgeOldHeaderFiles(a->Folder, 0, Clock::toDays(Clock::now()) + 1, {});
        } else {
            form->cmShowCacheClick();
            VirtualStringTree* cache = form->VirtualTreeCache;
            VirtualNode* second = nullptr;
            for (VirtualNode* n = cache->GetFirst(); n && !second; n = cache->GetNext(n))
                if (cache->GetNodeData<VTMessageData>(n)->Subject.contains("Second"))
                    second = n;
            ASSERT_TRUE(second);
            cache->ClearSelection();
            cache->SetFocusedNode(second);
            cache->SetSelected(second, true);
            form->PopupCachePopup();
            form->findChild<QAction*>(QStringLiteral("cmWipeOut2"))->trigger();
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(exists(header(a, i)), !c.gone.contains(i)) << i;

        // The server still has the third message under the id.
        RetentionPeriod = 30;
        const qsizetype before = peer.received().size();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        const QList<QByteArray> requests = peer.received().mid(before);
        EXPECT_FALSE(requests.contains("TOP 1 0")) << clientLog().constData();
        EXPECT_FALSE(requests.contains("RETR 1")) << clientLog().constData();
        EXPECT_EQ(BuildServedList(a->Folder).size(), 3 - c.gone.size());
        EXPECT_EQ(readFile(SiblingCacheFile(header(a, 2), kMessagePrefix)), messages[2].text);
        ASSERT_EQ(rows(a).size(), 1);
        EXPECT_EQ(rows(a)[0]->Subject, " Third");
    }
}

// The folder's record of reused ids is input the program reads back: one
// damaged (a flipped bit, a file another program wrote) gives link numbers
// no chain reaches. The pass reads it, leaves those lines out and
// completes; the messages stay the cached ones, none is fetched again.
TEST_F(UidlReuseTest, ADamagedChainRecordLeavesThePassPrompt)
{
    FakeMailboxPeer peer;
    ClientCustomData* a = accountOf(peer);
    ASSERT_TRUE(a);
    RetentionPeriod = 30;
    peer.setMailbox({Mail("uid-a", "First", 1), Mail("uid-b", "Second", 3)});
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_EQ(files(a, "Msg-").size(), 2);

    QFile record(QFile::decodeName(a->Folder + kChainRecordName));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(SafeFileId("uid-a") + " 2000000000\n" + SafeFileId("uid-b") + " 2147483647\n");
    record.close();
    const qsizetype before = peer.received().size();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    const QList<QByteArray> requests = peer.received().mid(before);
    EXPECT_TRUE(requests.contains("QUIT"));
    EXPECT_FALSE(std::any_of(requests.cbegin(), requests.cend(),
                             [](const QByteArray& r) { return r.startsWith("TOP") || r.startsWith("RETR"); }))
        << clientLog().constData();
    EXPECT_EQ(files(a, "Hdr-").size(), 2);
    EXPECT_EQ(rows(a).size(), 2);
}

// The local server's marks and the web form's decisions find a message row
// by the id of its files: a row whose files become another message's (a
// server gave its id to a new message) is found by the new id only, also
// when it was looked up meanwhile.
TEST_F(UidlReuseTest, ARowIsFoundByTheIdOfTheFilesItNowHas)
{
    FakeMailboxPeer peer;
    ClientCustomData* a = accountOf(peer);
    ASSERT_TRUE(a);
    RetentionPeriod = 30;
    peer.setMailbox({Mail("uid-a", "First", 1)});
    ASSERT_TRUE(runPass()) << clientLog().constData();

    peer.setMailbox({Mail("uid-a", "Second", 3)});
    const QByteArray own = SafeFileId("uid-a");
    bool looked = false;
    peer.setOnCommand([&](const QByteArray& line) {
        if (line.startsWith("TOP ")) {
            form->FindMessageNodeByFileId(a->AccountNode, own);
            looked = true;
        }
    });
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(looked);
    VirtualNode* second = row(a, "Second");
    ASSERT_TRUE(second);
    EXPECT_EQ(form->FindMessageNodeByFileId(a->AccountNode, NextFileId(own)), second);
    EXPECT_EQ(form->FindMessageNodeByFileId(a->AccountNode, own), nullptr);
}

// An ad hoc retrieval writes the message the server has under the row's id
// into the row's files only when it is the row's message.
TEST_F(UidlReuseTest, AnAdHocRetrievalTakesOnlyTheRowsMessage)
{
    const FakeMailboxPeer::Message seen = Mail("uid-a", "Seen", 1);
    const FakeMailboxPeer::Message other = Mail("uid-b", "Other", 4);
    FakeMailboxPeer::Message stored = other;
    stored.text.insert(stored.text.indexOf("\r\n\r\n") + 2, "Status: RO\r\n");
    const QByteArray notTaken =
        ": Ad hoc: Warning! The message 2 is not taken: its header on the server is not the header of the cached "
        "message";
    const struct {
        const char* name;
        FakeMailboxPeer::Message now;  // the server's message 2
        QByteArray taken;              // the row's message file afterwards
    } cases[] = {
        {"the row's message", other, other.text},
        {"the row's message with a line its store added", stored, stored.text},
        {"another message under its id, of its size", Mail("uid-b", "Trick", 4), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FakeMailboxPeer peer;
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = seenAndOther(peer, seen, other);
        ASSERT_TRUE(a);
        peer.setMailbox({seen, c.now});
        form->VirtualTreeMessages->SetFocusedNode(row(a, "Other"));
        form->PopupMessagesPopup();
        QAction* command = form->findChild<QAction*>(QStringLiteral("cmRetrieve"));
        ASSERT_TRUE(command && command->isEnabled());
        command->trigger();
        ASSERT_TRUE(WaitUntil([&] { return !form->AdHocSessionActive() && form->CheckNetworkIdle(true); }));
        EXPECT_EQ(readFile(a->Folder + MessageFileName(other.uidl)), c.taken) << clientLog().constData();
        EXPECT_EQ(logCount(notTaken), c.taken.isEmpty() ? 1 : 0) << clientLog().constData();
        EXPECT_TRUE(files(a, "Tmp-").isEmpty());
    }
}
