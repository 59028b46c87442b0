// New mail from a server that takes pipelined commands: each next header is
// asked for with the command before it, one round trip early. What the pass
// fetches, keeps, leaves on the server and shows is what it is from a server
// asked one command at a time.
#include "bound_text_library.h"
#include "fake_mailbox_peer.h"
#include "poll_support.h"

namespace {

FakeMailboxPeer::Message Mail(const QByteArray& uidl, const QByteArray& subject)
{
    return {uidl, "Subject: " + subject + "\r\nFrom: ann@example.org\r\n\r\nbody of " + uidl + "\r\n"};
}

const char kRules[] = "Spam signs | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *pills* | Spam | 90\n";

class PollPipeliningTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(text.bound());
        form->FClientLogLevel = 0;
        loadRules(kRules);
    }

    // Every row of the account as shown, and each cached file's bytes.
    QByteArray outcome(const ClientCustomData* a) const
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        QByteArray out;
        for (VirtualNode* n = t->GetFirstChild(a->AccountNode); n; n = t->GetNextSibling(n)) {
            const VTMessageData* d = t->GetNodeData<VTMessageData>(n);
            out += d->Uidl + " | " + d->Subject + " | " + QByteArray::number(d->Likelihood) + " | state "
                + QByteArray::number(d->State) + " | check " + QByteArray::number(t->CheckState(n))
                + (n->IsVisible() ? " shown" : " hidden") + "\n";
        }
        for (const char* prefix : {"Hdr-", "Msg-"})
            for (const QByteArray& path : files(a, prefix))
                out += path.mid(a->Folder.size()) + ":\n" + readFile(path);
        return out;
    }

    BoundTextLibrary text;
};

// Two passes: the first caches one message; in the second it stands third
// among new mail, a spam second. The spam's header is the one asked ahead
// of its turn, and the cached message stops the run of headers asked ahead.
TEST_F(PollPipeliningTest, NewMailIsFetchedAsFromAServerAskedOneCommandAtATime)
{
    const QList<FakeMailboxPeer::Message> second = {
        Mail("uid-b", "Lunch"), Mail("uid-c", "Cheap pills"), Mail("uid-a", "Minutes"),
        Mail("uid-d", "Agenda"), Mail("uid-e", "Tickets"),
    };
    const struct {
        const char* name;
        QList<QByteArray> capabilities;
        QList<QByteArray> commands;  // of the second pass
    } cases[] = {
        {"pipelining", {"TOP", "UIDL", "PIPELINING"},
         {"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "TOP 2 0", "RETR 1", "TOP 4 0", "TOP 5 0", "RETR 4", "RETR 5",
          "QUIT"}},
        {"no pipelining", {"TOP", "UIDL"},
         {"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "RETR 1", "TOP 2 0", "TOP 4 0", "RETR 4", "TOP 5 0", "RETR 5",
          "QUIT"}},
        {"no CAPA", {},
         {"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "RETR 1", "TOP 2 0", "TOP 4 0", "RETR 4", "TOP 5 0", "RETR 5",
          "QUIT"}},
    };
    QByteArray first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FakeMailboxPeer peer;
        peer.setCapabilities(c.capabilities);
        peer.setMailbox({Mail("uid-a", "Minutes")});
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        ASSERT_TRUE(runPass()) << clientLog().constData();
        // One new message: nothing to ask ahead, so no CAPA.
        EXPECT_EQ(peer.received().mid(2), (QList<QByteArray>{"STAT", "LIST", "UIDL", "TOP 1 0", "RETR 1", "QUIT"}));

        peer.setMailbox(second);
        const qsizetype before = peer.received().size();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(peer.received().mid(before + 2), c.commands);
        // A server without CAPA is no fault of the pass.
        EXPECT_TRUE(a->ErrorLines.isEmpty()) << a->ErrorLines.join('\n').constData();
        for (const FakeMailboxPeer::Message& m : peer.mailbox()) {
            SCOPED_TRACE(m.uidl.constData());
            EXPECT_EQ(readFile(a->Folder + MessageFileName(m.uidl)),
                      m.uidl == "uid-c" ? QByteArray() : m.text);
        }
        const QByteArray shown = outcome(a);
        EXPECT_TRUE(shown.contains("uid-c |  Cheap pills")) << shown.constData();
        if (first.isEmpty())
            first = shown;
        EXPECT_EQ(shown, first);
    }
}

} // namespace

// Retention 0: a spam among new mail is deleted in the pass that fetched
// it, its header checked first, while the next header may be on its way.
TEST_F(PollPipeliningTest, ASpamDeletedAtOnceAmongNewMailIsTheOneDeleted)
{
    const QList<FakeMailboxPeer::Message> mailbox = {
        Mail("uid-a", "Lunch"), Mail("uid-b", "Cheap pills"), Mail("uid-c", "Agenda"), Mail("uid-d", "More pills"),
    };
    const struct {
        const char* name;
        QList<QByteArray> capabilities;
        QList<QByteArray> commands;
    } cases[] = {
        // The check of message 2 takes TOP 3 along; RETR 3 takes TOP 4.
        {"pipelining", {"PIPELINING"},
         {"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "TOP 2 0", "RETR 1", "TOP 2 0", "TOP 3 0", "DELE 2", "RETR 3",
          "TOP 4 0", "TOP 4 0", "DELE 4", "QUIT"}},
        {"no pipelining", {},
         {"STAT", "LIST", "UIDL", "CAPA", "TOP 1 0", "RETR 1", "TOP 2 0", "TOP 2 0", "DELE 2", "TOP 3 0", "RETR 3",
          "TOP 4 0", "TOP 4 0", "DELE 4", "QUIT"}},
    };
    QByteArray first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        RetentionPeriod = 0;
        FakeMailboxPeer peer;
        peer.setCapabilities(c.capabilities);
        peer.setMailbox(mailbox);
        ASSERT_TRUE(peer.listen());
        ClientCustomData* a = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(a);
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(peer.received().mid(2), c.commands);
        // The peer takes deletions from the last message on.
        EXPECT_EQ(peer.deleted(), (QList<QByteArray>{mailbox[3].text, mailbox[1].text}));
        EXPECT_EQ(readFile(a->Folder + MessageFileName("uid-a")), mailbox[0].text);
        EXPECT_EQ(readFile(a->Folder + MessageFileName("uid-c")), mailbox[2].text);
        const QByteArray shown = outcome(a);
        if (first.isEmpty())
            first = shown;
        EXPECT_EQ(shown, first);
    }
}
