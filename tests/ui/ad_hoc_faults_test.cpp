// Ad hoc jobs meeting faults a real server will not produce on request: a
// refused DELE, a RETR cut off, a server gone silent, a refused listing or
// login, a download of the account that could not be written. Every job
// ends, the account is free again, nothing half-written stays, and a message
// is marked deleted only when the server took the DELE.
// Also a question answered after the world changed, and what forgetting an
// account leaves behind.
#include "poll_support.h"
#include "proxy/download_file.h"
#include "reserved_port.h"
#include "scripted_pop3_peer.h"

#include <QAction>

namespace {

const QByteArray kUidl = "uid-one";
const QByteArray kHeader = "Subject: s\r\nFrom: f\r\n\r\n";

class AdHocFaultTest : public PollWindowTest {
protected:
    // The row of one message of the account as a poll left it.
    VirtualNode* addMessage(ClientCustomData* a)
    {
        VirtualNode* n = addMessageRow(a, kUidl, kHeader + "X-Tarnock-MessageSize: 60\r\n");
        data(n)->Size = 60;
        return n;
    }
    bool jobEnded(int timeoutMs = 10000)
    {
        return WaitUntil([this] { return !form->AdHocSessionActive() && form->CheckNetworkIdle(true); }, timeoutMs);
    }
    // A fresh account on the peer with its one message's row focused, and
    // the popup's command run on it; the account is null when the command
    // could not be run.
    struct Job {
        ClientCustomData* account = nullptr;
        VirtualNode* row = nullptr;
    };
    Job runCommand(const ScriptedPop3Peer& peer, const char* name, int timeoutMs = 20000,
                   bool downloadLost = false)
    {
        AccountList->Clear();
        form->VirtualTreeMessages->Clear();
        Job job{addAccount("alice", "pw", peer.port())};
        if (!job.account)
            return {};
        job.row = addMessage(job.account);
        if (downloadLost && !queueUnlandable(job.account))
            return {};
        form->Pop3Cli2->SetTimeout(timeoutMs);
        form->VirtualTreeMessages->SetFocusedNode(job.row);
        form->PopupMessagesPopup();
        QAction* command = form->findChild<QAction*>(QString::fromLatin1(name));
        if (!command || !command->isEnabled())
            return {};
        command->trigger();
        return job;
    }
    // A download of the account's folder waiting for its batch, which cannot
    // land: a directory is in the way of its final name.
    static bool queueUnlandable(const ClientCustomData* a)
    {
        const QByteArray path = a->Folder + kInTheWay;
        if (!QDir().mkpath(QFile::decodeName(path)))
            return false;
        auto f = DownloadFile::Create(path, nullptr);
        return f && f->WriteLine("x") && f->Queue(nullptr);
    }
    static constexpr char kInTheWay[] = "In-the-way";
};

ScriptedPop3Peer& Listed(ScriptedPop3Peer& p)
{
    return p.sendLine("+OK ready")
        .expect("USER alice")
        .sendLine("+OK")
        .expect("PASS pw")
        .sendLine("+OK logged in")
        .expect("STAT")
        .sendLine("+OK 1 60")
        .expect("LIST")
        .send("+OK\r\n1 60\r\n.\r\n")
        .expect("UIDL")
        .send("+OK\r\n1 " + kUidl + "\r\n.\r\n");
}

// The listing, then the header check before a deletion, which finds the
// cached message.
ScriptedPop3Peer& Checked(ScriptedPop3Peer& p)
{
    return Listed(p).expect("TOP 1 0").send("+OK\r\n" + kHeader + ".\r\n");
}

TEST_F(AdHocFaultTest, EveryJobEndsAndLeavesNothingHalfDone)
{
    const auto refusedLogin = [](ScriptedPop3Peer& p) {
        p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("-ERR denied");
        p.expect("QUIT").sendLine("+OK bye").close();
    };
    const QByteArray lost = "Some downloaded files could not be written to the disk; their messages stay on the server";
    const struct {
        const char* name;
        const char* command;
        std::function<void(ScriptedPop3Peer&)> script;
        int timeoutMs;      // the ad hoc client's silence limit
        bool quitSent;
        QByteArray logLine;
        bool downloadLost;  // a download of the account's folder cannot land meanwhile
    } cases[] = {
        {"a refused DELE marks nothing", "cmDelete",
         [](ScriptedPop3Peer& p) {
             Checked(p).expect("DELE 1").sendLine("-ERR no").expect("QUIT").sendLine("+OK bye").close();
         },
         0, true, ": Ad hoc: The command 'Dele' failed", false},
        {"a RETR cut off leaves no message file", "cmRetrieve",
         [](ScriptedPop3Peer& p) { Listed(p).expect("RETR 1").send("+OK\r\n" + kHeader + "line one\r\n").drop(); },
         0, false, ": Ad hoc: The command 'Retr' failed", false},
        {"a server gone silent ends the job at the limit", "cmRetrieve",
         [](ScriptedPop3Peer& p) { Listed(p).expect("RETR 1").send("+OK\r\n" + kHeader); }, 300, false,
         ": Ad hoc: The command 'Retr' failed", false},
        {"a refused listing finds nothing", "cmDelete",
         [](ScriptedPop3Peer& p) {
             p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK");
             p.expect("STAT").sendLine("+OK 1 60").expect("LIST").send("+OK\r\n1 60\r\n.\r\n").expect("UIDL");
             p.sendLine("-ERR no listing").expect("QUIT").sendLine("+OK bye").close();
         },
         0, true, ": Ad hoc: Warning! Message not found", false},
        {"a refused login logs out", "cmPreview", refusedLogin, 0, true, ": Ad hoc: The command 'Pass' failed",
         false},
        // Nothing may go from the server then: its files could be gone.
        {"a lost download keeps the message from its DELE", "cmDelete",
         [](ScriptedPop3Peer& p) { Listed(p).expect("QUIT").sendLine("+OK bye").close(); }, 0, true,
         ": Ad hoc: Warning! The message 1 stays on the server: " + lost, true},
        {"a lost download is told at the job's end", "cmPreview", refusedLogin, 0, true, ": Ad hoc: " + lost, true},
    };
    answer = IDYES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        c.script(peer);
        ASSERT_TRUE(peer.listen());
        const int lines = logCount(c.logLine);
        const auto [a, row] = runCommand(peer, c.command, c.timeoutMs ? c.timeoutMs : 20000, c.downloadLost);
        ASSERT_TRUE(a);
        ASSERT_TRUE(jobEnded()) << clientLog().right(2000).constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        EXPECT_EQ(peer.received().contains("QUIT"), c.quitSent);
        EXPECT_EQ(logCount(c.logLine), lines + 1);
        EXPECT_FALSE(a->Busy);
        EXPECT_FALSE(exists(a->Folder + MessageFileName(kUidl)));
        EXPECT_TRUE(files(a, "Tmp-").isEmpty());
        EXPECT_TRUE(files(a, "Prv-").isEmpty());
        EXPECT_EQ(FileGetAttr(a->Folder + HeaderFileName(kUidl)), 0) << "nothing marked";
        EXPECT_EQ(form->VirtualTreeMessages->GetNodeData<VTMessageData>(row)->State, HeaderCached);
        EXPECT_TRUE(form->PreviewPages().isEmpty());
        if (c.downloadLost) {
            EXPECT_TRUE(QDir().rmdir(QFile::decodeName(a->Folder + kInTheWay)));
        }
    }
}

TEST_F(AdHocFaultTest, AJobActsOnTheNumberTheListingGivesAndNeverOnADoubtfulOne)
{
    // Listings a real server does not send: lines out of place, one id for
    // two messages, one number for two ids.
    const QByteArray gap = "+OK\r\n1 other\r\n3 " + kUidl + "\r\n.\r\n";
    const QByteArray twice = "+OK\r\n1 " + kUidl + "\r\n2 " + kUidl + "\r\n.\r\n";
    const QByteArray shared = "+OK\r\n1 other\r\n1 " + kUidl + "\r\n.\r\n";
    const char* const doubtful = ": Ad hoc: Warning! The server lists the message ambiguously; it is left alone";
    const struct {
        const char* name;
        const char* command;
        QByteArray listing;
        QByteArray request;  // empty: nothing asked of the message
        MessageState marked;
    } cases[] = {
        {"a deletion takes the listed number", "cmDelete", gap, "DELE 3", DeletedOnServer},
        {"a retrieval takes the listed number", "cmRetrieve", gap, "RETR 3", 0},
        {"a deletion leaves an id listed twice alone", "cmDelete", twice, "", 0},
        {"a retrieval leaves an id listed twice alone", "cmRetrieve", twice, "", 0},
        {"a deletion leaves a shared number alone", "cmDelete", shared, "", 0},
    };
    answer = IDYES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        peer.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK");
        peer.expect("STAT").sendLine("+OK 3 180").expect("LIST").send("+OK\r\n1 60\r\n2 60\r\n3 60\r\n.\r\n");
        peer.expect("UIDL").send(c.listing);
        if (c.request.startsWith("DELE"))
            peer.expect("TOP 3 0").send("+OK\r\n" + kHeader + ".\r\n").expect(c.request).sendLine("+OK deleted");
        else if (!c.request.isEmpty())
            peer.expect(c.request).send("+OK\r\n" + kHeader + "the body\r\n.\r\n");
        peer.expect("QUIT").sendLine("+OK bye").close();
        ASSERT_TRUE(peer.listen());
        const int warnings = logCount(doubtful);
        const auto [a, row] = runCommand(peer, c.command);
        ASSERT_TRUE(a);
        ASSERT_TRUE(jobEnded()) << clientLog().right(2000).constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        EXPECT_TRUE(peer.scriptDone());
        EXPECT_EQ(logCount(doubtful), warnings + (c.request.isEmpty() ? 1 : 0));
        EXPECT_EQ(exists(a->Folder + MessageFileName(kUidl)), c.request.startsWith("RETR"));
        EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName(kUidl))) & DeletedOnServer, c.marked);
        EXPECT_EQ(form->VirtualTreeMessages->GetNodeData<VTMessageData>(row)->State & DeletedOnServer, c.marked);
    }
}

TEST_F(AdHocFaultTest, ABreakAtAnyStepEndsTheJobAndLeavesTheMessageAsItWas)
{
    // The peer falls silent at the step; the user breaks there.
    const struct {
        const char* name;
        const char* command;
        std::function<void(ScriptedPop3Peer&)> script;
        bool messageFile;  // a whole message file is there afterwards
    } cases[] = {
        {"before the greeting", "cmRetrieve", [](ScriptedPop3Peer&) {}, false},
        {"while logging in", "cmDelete", [](ScriptedPop3Peer& p) { p.sendLine("+OK ready").expect("USER alice"); },
         false},
        {"in the middle of the listing", "cmDelete",
         [](ScriptedPop3Peer& p) {
             p.sendLine("+OK ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine("+OK");
             p.expect("STAT").sendLine("+OK 1 60").expect("LIST").send("+OK\r\n1 60\r\n.\r\n");
             p.expect("UIDL").send("+OK\r\n1 " + kUidl + "\r\n");
         },
         false},
        {"in the middle of a message", "cmRetrieve",
         [](ScriptedPop3Peer& p) { Listed(p).expect("RETR 1").send("+OK\r\n" + kHeader + "line one\r\n"); },
         false},
        {"in the middle of a preview", "cmPreview",
         [](ScriptedPop3Peer& p) { Listed(p).expect("TOP 1 21").send("+OK\r\n" + kHeader); }, false},
        {"while a deletion is unanswered", "cmDelete", [](ScriptedPop3Peer& p) { Checked(p).expect("DELE 1"); },
         false},
        {"while a forget's deletion is unanswered", "cmForget",
         [](ScriptedPop3Peer& p) { Checked(p).expect("DELE 1"); }, false},
        {"while the logout is unanswered", "cmRetrieve",
         [](ScriptedPop3Peer& p) {
             Listed(p).expect("RETR 1").send("+OK\r\n" + kHeader + "the body\r\n.\r\n").expect("QUIT");
         },
         true},
    };
    answer = IDYES;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        c.script(peer);
        ASSERT_TRUE(peer.listen());
        const int aborted = logCount(": Ad hoc: Operation aborted");
        const auto [a, row] = runCommand(peer, c.command);
        ASSERT_TRUE(a);
        ASSERT_TRUE(WaitUntil([&] { return peer.accepted() && peer.scriptDone(); }, 10000));
        ASSERT_TRUE(form->AdHocSessionActive());
        form->ToolBreakClick(form->ToolBreak);
        ASSERT_TRUE(jobEnded()) << clientLog().right(2000).constData();
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join('\n').toStdString();
        EXPECT_EQ(logCount(": Ad hoc: Operation aborted"), aborted + 1);
        EXPECT_FALSE(a->Busy);
        EXPECT_TRUE(files(a, "Tmp-").isEmpty());
        EXPECT_TRUE(files(a, "Prv-").isEmpty());
        EXPECT_EQ(exists(a->Folder + MessageFileName(kUidl)), c.messageFile);
        if (c.messageFile) {
            EXPECT_EQ(readFile(a->Folder + MessageFileName(kUidl)), kHeader + "the body\r\n");
        }
        // Nothing was deleted: the row and its header stay, unmarked.
        ASSERT_TRUE(exists(a->Folder + HeaderFileName(kUidl)));
        EXPECT_EQ(AttrToMessageState(FileGetAttr(a->Folder + HeaderFileName(kUidl))) & DeletedOnServer, 0);
        ASSERT_EQ(form->VirtualTreeMessages->ChildCount(a->AccountNode), 1);
        EXPECT_EQ(form->VirtualTreeMessages->GetNodeData<VTMessageData>(row)->State & DeletedOnServer, 0);
        // The break shows a pause; the next test case starts from a resume.
        form->ToolBreak->setChecked(false);
        form->cmBreakOps->setChecked(false);
    }
}

TEST_F(AdHocFaultTest, AQuestionAnsweredLateActsOnTheStateAfterIt)
{
    ClientCustomData* a = addAccount("alice", "pw", ReservedPort());
    ASSERT_TRUE(a);
    VirtualNode* row = addMessage(a);
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        const char* status;
    } cases[] = {
        {"the account's poll began", [&] { a->Busy = true; },
         "Server or client is busy, please wait until current operation ends"},
        {"the account was withdrawn",
         [&] {
             form->VirtualTreeMessages->SetFocusedNode(a->AccountNode);
             form->cmForgetAccountClick();
         },
         "There is no account information for message processing (deletion or retrieving)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->VirtualTreeMessages->SetFocusedNode(row);
        SetMessageBoxAnswerer([&](const MessageBoxRequest&) {
            c.meanwhile();
            return IDYES;
        });
        form->cmDeleteClick(form->cmDelete);
        EXPECT_EQ(form->StatusPanels[2]->text(), QString::fromLatin1(c.status));
        EXPECT_FALSE(form->AdHocSessionActive());
        EXPECT_EQ(logCount(": Ad hoc: Connecting "), 0);
        if (AccountInTable(a))
            a->Busy = false;
    }
}

TEST_F(AdHocFaultTest, AWithdrawnAccountLeavesNothingPointingAtIt)
{
    ClientCustomData* a = addAccount("alice", "pw", 110);
    ClientCustomData* b = addAccount("bob", "pw", 110);
    ASSERT_TRUE(a && b);
    addMessage(a);
    // A poll client of the account still waiting to be cleaned up, and the
    // web form's mailbox.
    QPointer<TPop3Cli> client = new TPop3Cli(form.get());
    client->SetTag(reinterpret_cast<qintptr>(a));
    form->FWebConfirmNode = a->AccountNode;
    form->VirtualTreeMessages->SetFocusedNode(a->AccountNode);
    form->cmForgetAccountClick();
    EXPECT_FALSE(AccountInTable(a));
    EXPECT_EQ(AccountList->AccountCount(), 1);
    EXPECT_EQ(form->VirtualTreeMessages->RootNodeCount(), 1);
    EXPECT_EQ(form->FWebConfirmNode, nullptr);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->Tag(), 0);
    EXPECT_TRUE(WaitUntil([&] { return client.isNull(); }));
    EXPECT_TRUE(AccountInTable(b));
}

} // namespace
