// A server that gives the id of a message the user has to another message:
// the retention of a pass, a confirmation poll and an ad hoc deletion delete
// by number only where the session's listing names the id once and LIST
// gives the size the header file recorded. Otherwise the message stays on
// the server, and the log says why.
#include "fake_mailbox_peer.h"
#include "poll_support.h"

#include "proxy/mailbox_listing.h"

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
    const auto sizeDiffers = [](const FakeMailboxPeer::Message& now, const FakeMailboxPeer::Message& cached) {
        return "its size on the server (" + QByteArray::number(now.text.size())
            + " bytes) is not the size of the cached message (" + QByteArray::number(cached.text.size()) + " bytes)";
    };
    const QByteArray headerDiffers = "its header on the server is not the header of the cached message";
    // Of the same size as "Seen".
    const FakeMailboxPeer::Message newer = Mail("uid-a", "Same", 1);
    const FakeMailboxPeer::Message longer = Mail("uid-a", "Seen", 2);
    const struct {
        const char* name;
        QList<FakeMailboxPeer::Message> mailbox;  // as the server has it now
        bool deleted;                             // "Seen" goes
        QByteArray pollWhy;   // what a poll logs, once
        QByteArray adHocWhy;  // what the ad hoc job logs, once
    } cases[] = {
        {"the same message again", {seen, other}, true, {}, {}},
        {"its id on a second message too", {newer, seen, other}, false,
         " stays on the server: the server lists its unique id ambiguously",
         ": Ad hoc: Warning! The server lists the message ambiguously; it is left alone"},
        // A poll fetches the messages as new ones (see below).
        {"two ids swapped", {{other.uidl, seen.text}, {seen.uidl, other.text}}, false,
         "The message number 2 is not the cached message of its unique id: " + sizeDiffers(other, seen),
         " stays on the server: " + sizeDiffers(other, seen)},
        {"its size changed", {longer, other}, false,
         "The message number 1 is not the cached message of its unique id: " + sizeDiffers(longer, seen),
         " stays on the server: " + sizeDiffers(longer, seen)},
        {"another message of the same size", {newer, other}, false,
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
            EXPECT_EQ(peer.deleted().join("---\n").toStdString(), c.deleted ? seen.text.toStdString() : "")
                << clientLog().constData();
            const QByteArray why = adHoc ? c.adHocWhy : c.pollWhy;
            if (!why.isEmpty()) {
                EXPECT_EQ(logCount(why), 1) << clientLog().constData();
            }
            if (c.deleted) {
                EXPECT_EQ(logCount("stays on the server"), 0) << clientLog().constData();
            }
            EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName(seen.uidl))) & DeletedOnServer,
                      c.deleted ? DeletedOnServer : 0);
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
    ASSERT_TRUE(peer.listen());
    ClientCustomData* a = addAccount("alice", "pw", peer.port());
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
