// The confirm command over rows and header files as a poll leaves them: which
// rows it confirms (selection, visibility, the undecided state, the web
// form's mailbox), what it writes, what it marks for the confirmation poll,
// and its refusals. The road through a real dovecot is in the e2e tests.
#include "poll_support.h"

#include "proxy/stored_header.h"
#include "reserved_port.h"
#include "ui/options_form.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

namespace {

// One message row of a case: its account ('A' or 'B') and its look:
// 'x' checked, 'o' unchecked, '?' undecided (Ctrl-click), 'h' checked but
// hidden by a view filter, 'c' confirmed before (its file has the line).
struct RowSpec {
    char account;
    char look;
};

class ConfirmTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        a = addAccount("alice", "pw", 110);
        b = addAccount("bob", "pw", 110);
        ASSERT_TRUE(a && b);
    }

    static QByteArray Header(const QByteArray& uidl)
    {
        return "From: x@example.org\r\nSubject: " + uidl + "\r\n\r\nbody\r\nX-Tarnock-MessageUidl: " + uidl
            + "\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
    }

    // A message row with its header file, as an interactive poll leaves it.
    VirtualNode* addMessage(ClientCustomData* account, const QByteArray& uidl, char look)
    {
        const QByteArray text = Header(uidl) + (look == 'c' ? "X-Tarnock-UserDecision: Spam\r\n" : "");
        VirtualNode* row = addMessageRow(account, uidl, text);
        initial.insert(row, text);
        VirtualStringTree* tree = form->VirtualTreeMessages;
        tree->SetCheckStateSilently(row, look == 'x' || look == 'h' ? csCheckedNormal
                                         : look == '?'             ? csUncheckedPressed
                                                                   : csUncheckedNormal);
        tree->SetVisible(row, look != 'h');
        return row;
    }

    // Back to two empty accounts with nothing confirmed or scheduled.
    void reset()
    {
        VirtualStringTree* tree = form->VirtualTreeMessages;
        for (ClientCustomData* acc : {a, b}) {
            tree->DeleteChildren(acc->AccountNode);
            tree->SetCheckType(acc->AccountNode, 1);
            for (const QByteArray& f : files(acc, "Hdr-"))
                QFile::remove(QFile::decodeName(f));
        }
        tree->ClearSelection();
        form->TimerPollRemoteServers->SetEnabled(false);
        form->TimerPollRemoteServers->SetInterval(PollPeriodSeconds * 1000);
        form->StatusPanels[2]->clear();
        form->FWebConfirmNode = nullptr;
        ConfirmationPoll = false;
        PluginAfterCalls = false;
    }

    // The decision line the row's header file ends with: "Spam", "Mail" or "".
    QByteArray written(VirtualNode* row) const
    {
        const VTMessageData* data = form->VirtualTreeMessages->GetNodeData<VTMessageData>(row);
        const QByteArray text = readFile(data->HeaderPath);
        const QByteArray base = initial.value(row);
        if (text == base + "X-Tarnock-UserDecision: Spam\r\n")
            return "Spam";
        if (text == base + "X-Tarnock-UserDecision: Mail\r\n")
            return "Mail";
        EXPECT_EQ(text, base) << "the file is untouched";
        return "";
    }

    QString status() const { return form->StatusPanels[2]->text(); }

    ClientCustomData* a = nullptr;
    ClientCustomData* b = nullptr;
    QHash<VirtualNode*, QByteArray> initial;  // each header file as written
};

TEST_F(ConfirmTest, WhatIsConfirmedAndMarked)
{
    const std::vector<RowSpec> layout = {{'A', 'x'}, {'A', 'o'}, {'A', '?'}, {'A', 'h'}, {'B', 'o'}, {'B', 'c'}};
    const struct {
        const char* name;
        std::vector<RowSpec> rows;
        const char* selected;  // account rows selected: "", "A", "B", "AB"
        bool web;              // the web form's call for account A
        bool afterCalls;       // PluginAfterCalls
        const char* written;   // per row: S spam, M mail, - nothing
        bool markA, markB;     // account rows marked for the poll
        bool started;          // a confirmation poll is due
    } cases[] = {
        {"no account row selected: every visible row of every account", layout, "", false, false, "SM--M-", true,
         true, true},
        {"an account row selected: that account only", layout, "B", false, false, "----M-", false, true, true},
        {"both selected: both", layout, "AB", false, false, "SM--M-", true, true, true},
        {"spam alone marks no account without plug-in after-calls", {{'A', 'x'}, {'B', 'x'}}, "", false, false,
         "SS", false, false, true},
        {"with after-calls spam marks its account too", {{'A', 'x'}, {'B', 'c'}}, "", false, true, "S-", true,
         false, true},
        {"the web form confirms its own mailbox only", layout, "", true, false, "SM----", true, false, true},
        {"nothing left to confirm", {{'A', 'c'}, {'A', '?'}, {'B', 'h'}}, "", false, false, "---", false, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        PluginAfterCalls = c.afterCalls;
        QList<VirtualNode*> rows;
        int n = 0;
        for (const RowSpec& r : c.rows)
            rows << addMessage(r.account == 'A' ? a : b, "u" + QByteArray::number(++n), r.look);
        VirtualStringTree* tree = form->VirtualTreeMessages;
        for (const char* s = c.selected; *s; ++s)
            tree->SetSelected((*s == 'A' ? a : b)->AccountNode, true);
        if (c.web) {
            form->FWebConfirmNode = a->AccountNode;
            form->cmConfirmSpamClick(nullptr);
        } else {
            // The popup's item, offered while the list has rows.
            form->PopupMessagesPopup();
            ASSERT_TRUE(form->cmConfirmSpam->isEnabled());
            form->cmConfirmSpam->trigger();
        }

        for (int i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            const char want = c.written[i];
            const VTMessageData* data = tree->GetNodeData<VTMessageData>(rows[i]);
            EXPECT_EQ(written(rows[i]), want == 'S' ? "Spam" : want == 'M' ? "Mail" : "");
            if (want == '-') {
                EXPECT_EQ(data->UserDecision, -1);
                EXPECT_EQ(tree->CheckType(rows[i]), 2);
            } else {
                EXPECT_EQ(data->UserDecision, want == 'S' ? 1 : 0);
                EXPECT_EQ(tree->CheckType(rows[i]), 4);
            }
            // The web form leaves the rows of other mailboxes hidden.
            if (c.web && c.rows[i].account == 'B') {
                EXPECT_FALSE(tree->IsVisible(rows[i]));
            }
        }
        EXPECT_EQ(tree->CheckType(a->AccountNode) == 4, c.markA);
        EXPECT_EQ(tree->CheckType(b->AccountNode) == 4, c.markB);
        EXPECT_EQ(ConfirmationPoll, c.started);
        if (c.started) {
            EXPECT_TRUE(form->TimerPollRemoteServers->Enabled());
            EXPECT_EQ(form->TimerPollRemoteServers->Interval(), 200);
            EXPECT_EQ(status(), QString());
        } else {
            EXPECT_FALSE(form->TimerPollRemoteServers->Enabled());
            EXPECT_EQ(status(), QStringLiteral("Nothing to confirm"));
        }
        // A second confirm finds nothing more.
        if (!c.web) {
            ConfirmationPoll = false;
            form->cmConfirmSpamClick(form->cmConfirmSpam);
            EXPECT_EQ(status(), QStringLiteral("Nothing to confirm"));
            EXPECT_FALSE(ConfirmationPoll);
        }
    }
}

TEST_F(ConfirmTest, AnUnreadableHeaderIsReportedAndTheOthersAreConfirmed)
{
    VirtualNode* gone = addMessage(a, "u1", 'x');
    VirtualNode* kept = addMessage(a, "u2", 'o');
    const QByteArray path = form->VirtualTreeMessages->GetNodeData<VTMessageData>(gone)->HeaderPath;
    ASSERT_TRUE(QFile::remove(QFile::decodeName(path)));
    form->cmConfirmSpamClick(form->cmConfirmSpam);
    EXPECT_EQ(written(kept), "Mail");
    EXPECT_EQ(logCount("Error:\tMessage file can't be open:" + path), 1);
    EXPECT_EQ(status(), QString::fromLocal8Bit("Error:Message file can't be open:" + path));
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(ConfirmationPoll);
}

TEST_F(ConfirmTest, NothingIsWrittenWhileTheNetworkIsBusy)
{
    VirtualNode* row = addMessage(a, "u1", 'x');
    const struct {
        const char* name;
        std::function<void()> busy;
        std::function<void()> idle;
    } cases[] = {
        {"an account is polled", [&] { b->Busy = true; }, [&] { b->Busy = false; }},
        {"a pass runs between two of its sessions", [&] { AccountList->NextAccount(); },
         [&] { AccountList->ResetAccountIterator(); }},
        {"a pass ended and is not yet reported", [] { PollPassEnded = true; }, [] { PollPassEnded = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->StatusPanels[2]->clear();
        c.busy();
        form->cmConfirmSpamClick(form->cmConfirmSpam);
        EXPECT_EQ(written(row), "");
        EXPECT_FALSE(ConfirmationPoll);
        EXPECT_EQ(status(), QStringLiteral("Server or client is busy, please wait until current operation ends"));
        // The web form answers with its busy page; the window says nothing.
        form->StatusPanels[2]->clear();
        form->FWebConfirmNode = a->AccountNode;
        form->cmConfirmSpamClick(nullptr);
        EXPECT_EQ(written(row), "");
        EXPECT_EQ(status(), QString());
        c.idle();
    }
    form->cmConfirmSpamClick(form->cmConfirmSpam);
    EXPECT_EQ(written(row), "Spam");
}

TEST_F(ConfirmTest, PeriodicPollingSwitchedOffDuringAPassLeavesConfirmWorking)
{
    // Nothing listens at the accounts' server: their sessions fail at once.
    const quint16 port = ReservedPort();
    ASSERT_NE(port, 0);
    for (ClientCustomData* acc : {a, b})
        acc->Port = QByteArray::number(port);
    form->CheckBoxPollPeriod->setChecked(true);
    form->CheckBoxPollPeriodClick();
    // The pass's ticks wait while the options dialog is open, so that the
    // pass is part-way when its timer is stopped.
    Timer* timer = form->TimerPollRemoteServers;
    const std::function<void()> tick = timer->OnTimer;
    bool held = true;
    timer->OnTimer = [&] {
        if (!held)
            tick();
    };
    form->cmPollServerClick();
    ASSERT_TRUE(timer->Enabled());
    ASSERT_EQ(AccountList->CurrentAccountIndex(), 1) << "the first account's session started, the second waits";

    // The user unticks periodic polling in the options and presses OK.
    ASSERT_TRUE(WithModalDialog<TOptionsForm>(form->cmOptions, [](TOptionsForm* d) {
        d->Controls.CheckBoxPollPeriod->click();
        d->ButtonOK->click();
    }));
    ASSERT_FALSE(form->CheckBoxPollPeriod->isChecked());
    held = false;
    EXPECT_FALSE(timer->Enabled());

    // The pass ends and is reported once its session is over.
    ASSERT_TRUE(WaitUntil([&] { return form->CheckNetworkIdle(true) && !PollPassEnded && !ImmediatePoll; }))
        << "the pass never ended";
    EXPECT_EQ(AccountList->CurrentAccountIndex(), 0);
    EXPECT_EQ(timer->Interval(), PollPeriodSeconds * 1000);
    EXPECT_FALSE(timer->Enabled());

    // Confirm works again, from the menu, the tool button and the web form.
    VirtualNode* one = addMessage(a, "u1", 'x');
    form->cmConfirm->trigger();
    EXPECT_EQ(written(one), "Spam");
    EXPECT_TRUE(ConfirmationPoll);
    timer->SetEnabled(false);
    ConfirmationPoll = false;
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    VirtualNode* two = addMessage(b, "u2", 'o');
    form->ToolConfirm->click();
    EXPECT_EQ(written(two), "Mail");
    EXPECT_FALSE(form->NetworkBusyNow()) << "the report form's busy check";
    timer->OnTimer = tick;
}

// Without any account there is no pass to end: switching periodic polling
// reports none and leaves the commands free.
class NoAccountTest : public PollWindowTest {};

TEST_F(NoAccountTest, SwitchingPeriodicPollingEndsNoPass)
{
    ASSERT_EQ(AccountList->AccountCount(), 0);
    EXPECT_FALSE(PollPassEnded);
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        form->CheckBoxPollPeriod->setChecked(on);
        form->CheckBoxPollPeriodClick();
        EXPECT_EQ(form->TimerPollRemoteServers->Enabled(), on);
        EXPECT_FALSE(PollPassEnded);
        EXPECT_FALSE(form->NetworkBusyNow());
    }
}

TEST_F(ConfirmTest, WindowRaisedForNewMailGoesBackOnceConfirmed)
{
    addMessage(a, "u1", 'o');
    form->show();
    RaisedFromTray = true;
    form->cmConfirmSpamClick(form->cmConfirmSpam);
    EXPECT_TRUE(form->isMinimized());
    EXPECT_FALSE(RaisedFromTray);
}

TEST_F(ConfirmTest, MainMenuItemAndToolButtonConfirm)
{
    VirtualNode* one = addMessage(a, "u1", 'o');
    // The status timer offers them once the list has rows and the network rests.
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled() && form->cmConfirm->isEnabled(); }));
    EXPECT_EQ(form->cmConfirm->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Y));
    EXPECT_EQ(form->ToolConfirm->toolTip(),
              QStringLiteral("Confirm marked messages as spam and the others as true mail (Ctrl+Y)"));
    form->cmConfirm->trigger();
    EXPECT_EQ(written(one), "Mail");
    // Not the poll here: its accounts have no server.
    form->TimerPollRemoteServers->SetEnabled(false);
    VirtualNode* two = addMessage(b, "u2", 'x');
    ConfirmationPoll = false;
    form->ToolConfirm->click();
    EXPECT_EQ(written(two), "Spam");
    EXPECT_TRUE(ConfirmationPoll);
}

} // namespace
