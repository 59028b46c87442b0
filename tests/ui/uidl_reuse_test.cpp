// A server that gives the id of a message the user has to another message:
// the retention of a pass, a confirmation poll and an ad hoc deletion delete
// by number only where the session's listing names the id once and LIST
// gives the size the header file recorded. Otherwise the message stays on
// the server, and the log says why.
#include "fake_mailbox_peer.h"
#include "poll_support.h"

#include <QAction>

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
    // Of the same size as "Seen".
    const FakeMailboxPeer::Message newer = Mail("uid-a", "Same", 1);
    const FakeMailboxPeer::Message longer = Mail("uid-a", "Seen", 2);
    const struct {
        const char* name;
        QList<FakeMailboxPeer::Message> mailbox;  // as the server has it now
        bool deleted;                             // "Seen" goes
        QByteArray why;
        const char* adHocWhy;  // where the ad hoc job says it otherwise
    } cases[] = {
        {"the same message again", {seen, other}, true, {}, nullptr},
        {"its id on a second message too", {newer, seen, other}, false, "the server lists its unique id ambiguously",
         ": Ad hoc: Warning! The server lists the message ambiguously; it is left alone"},
        {"two ids swapped", {{other.uidl, seen.text}, {seen.uidl, other.text}}, false, sizeDiffers(other, seen), nullptr},
        {"its size changed", {longer, other}, false, sizeDiffers(longer, seen), nullptr},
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
            const QByteArray why = adHoc && c.adHocWhy ? QByteArray(c.adHocWhy) : " stays on the server: " + c.why;
            EXPECT_EQ(logCount(why), c.deleted ? 0 : 1) << clientLog().constData();
            EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName(seen.uidl))) & DeletedOnServer,
                      c.deleted ? DeletedOnServer : 0);
        }
    }
}

} // namespace
