// The commands of the message list: view filters and ToolCache, selection,
// the check boxes, the popup menu and its enabling, column widths and the
// font command.
#include "message_list_fixture.h"
#include "shortcut_input.h"

#include "platform/ini_file.h"
#include "ui/font_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

namespace msglist {
namespace {

// Adds helpers to the shared message-list fixture. One writes a header file with a chosen
// modification time. The others read back which message numbers a tree shows or selects. Both
// readers use the message list when no tree is passed.
class CommandsTest : public MessageListTest {
protected:
    // A header file whose date is the given moment.
    QByteArray headerFile(const QString& name, const QDateTime& modified)
    {
        // The returned path is in the encoded byte form that addMessage takes as headerPath, so
        // the row points at this file.
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Subject: x\r\n");
        // Buffered bytes written after setFileTime would stamp the file with the current time and
        // undo the chosen date. The buffer is flushed first so the date set next is the one that
        // stays.
        f.flush();  // a later flush would move the date again
        EXPECT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
        return QFile::encodeName(path);
    }
    // Walks only the direct children of the given node, sibling by sibling, so rows one level
    // deeper are not seen. Hidden children are skipped, and numbers come back in tree order. With
    // FilterTest's "today" mode, joe's children 1 to 4 give {1}.
    std::vector<int> visibleNumbers(VirtualNode* account, VirtualStringTree* tree = nullptr)
    {
        tree = tree ? tree : list;
        std::vector<int> numbers;
        for (VirtualNode* n = tree->GetFirstChild(account); n; n = tree->GetNextSibling(n))
            if (tree->IsVisible(n))
                numbers.push_back(data(n, tree)->Number);
        return numbers;
    }
    // Follows the tree's chain of selected nodes at every level, not just the children of one row.
    // An empty selection gives an empty vector.
    std::vector<int> selectedNumbers(VirtualStringTree* tree = nullptr)
    {
        tree = tree ? tree : list;
        std::vector<int> numbers;
        for (VirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n))
            numbers.push_back(data(n, tree)->Number);
        return numbers;
    }
};

// ---- view filters --------------------------------------------------------------

class FilterTest : public CommandsTest {
protected:
    // Builds four list rows that each pass a different mix of the date, decision and likelihood
    // filters, plus two cache rows one level deeper. The comments on each row give the intended
    // reading against the 0.5 threshold.
    void SetUp() override
    {
        CommandsTest::SetUp();
        Threshold = 0.5f;
        // The clock is fixed at 02:00 so the date filters are deterministic. Message 1, an hour
        // back, falls at 01:00 the same day. Message 3, three hours back, lands on the previous
        // day but still inside 24 hours. Message 2, at 25 hours, is outside both.
        now = QDateTime(QDate(2026, 3, 4), QTime(2, 0, 0));
        Clock::setNowForTest(now);
        acc = addAccount("joe");
        // 1: an hour ago, undecided, likely spam.
        addMessage(acc, {.number = 1, .likelihood = 0.9f, .headerPath = headerFile("Hdr-1.txt", now.addSecs(-3600))});
        // 2: a day and an hour ago, confirmed mail.
        addMessage(acc, {.number = 2, .likelihood = 0.9f, .decision = 0,
                         .headerPath = headerFile("Hdr-2.txt", now.addSecs(-25 * 3600))});
        // 3: three hours ago, yesterday, confirmed spam.
        addMessage(acc, {.number = 3, .likelihood = 0.1f, .decision = 1,
                         .headerPath = headerFile("Hdr-3.txt", now.addSecs(-3 * 3600))});
        // 4: no header file, undecided, likely mail.
        addMessage(acc, {.number = 4, .likelihood = 0.1f, .headerPath = QFile::encodeName(dir.filePath("gone"))});
        // The cache view's message rows are filtered at their own level.
        server = addAccount("pop.example.org", "", cache);
        // The cache view nests one level deeper than the list: server, then a user row numbered 0,
        // then the messages. visibleNumbers is therefore called on the user row there.
        user = addMessage(server, {.number = 0}, cache);
        data(user, cache)->State = 0;
        addMessage(user, {.number = 11, .likelihood = 0.9f}, cache);
        // Message 12 is confirmed mail and 11 is undecided with a high likelihood. Only 11 should
        // pass the "unconfirmed" and "spam" modes, and only 12 the "mail" mode.
        addMessage(user, {.number = 12, .likelihood = 0.2f, .decision = 0}, cache);
    }
    // now keeps the fixed clock value so the header dates are set relative to it; acc is the list
    // account, and server and user are the cache view's upper two levels.
    QDateTime now;
    VirtualNode* acc = nullptr;
    VirtualNode* server = nullptr;
    VirtualNode* user = nullptr;
};

// Runs each filter mode and checks the visible rows of both trees, the rows the view actually
// shows, the expansion, and the folder rows.
TEST_F(FilterTest, EachFilterModeShowsItsRows)
{
    struct Case {
        const char* name;
        int mode;
        std::vector<int> list;
        std::vector<int> cache;
    };
    // The "spam" row is the telling case. Message 3 passes on its decision of 1 despite a
    // likelihood of 0.1. Message 2 is hidden despite 0.9 because its decision of 0 wins. Message 1
    // has no decision, so its 0.9 likelihood decides.
    const Case cases[] = {
        {"last 24 hours", 0, {1, 3}, {}},
        {"today", 1, {1}, {}},
        {"unconfirmed", 2, {1, 4}, {11}},
        {"spam", 3, {1, 3}, {11}},
        {"mail", 4, {2, 4}, {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from all rows shown, so each mode is checked alone rather than
        // narrowing what the previous case left.
        form->cmShowAllMessagesClick();
        // The account is collapsed first so the expansion check below proves that applying the
        // filter expanded it.
        list->SetExpanded(acc, false);
        form->ApplyViewFilterToTrees(c.mode);
        EXPECT_EQ(visibleNumbers(acc), c.list);
        EXPECT_EQ(visibleNumbers(user, cache), c.cache);
        // shownNumbers reads what the view displays, which must agree with the tree's own
        // visibility flags.
        EXPECT_EQ(shownNumbers(acc), c.list) << "what the view shows";
        EXPECT_TRUE(list->Expanded(acc)) << "the filter expands the tree";
        // The user row numbered 0 matches none of the filters, yet it stays visible so its
        // matching children can still be reached.
        EXPECT_TRUE(cache->IsVisible(user)) << "folder rows stay";
    }
    // Showing all again restores every row in both trees, including the cache messages one level
    // down.
    form->cmShowAllMessagesClick();
    EXPECT_EQ(visibleNumbers(acc), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(visibleNumbers(user, cache), (std::vector<int>{11, 12}));
}

// The button's Tag steps 1, 2, 3, 4 and then wraps to 1, never back to 0. The steps mean
// unconfirmed, today, last 24 hours and all. Tag 0, "no filter", is only reached through
// ResetViewFilterControls.
TEST_F(FilterTest, ToolCacheCyclesFromNoFilter)
{
    QToolButton* tool = form->ToolCache;
    // A disabled QToolButton ignores click(), so the test enables it itself.
    tool->setEnabled(true);  // as the status timer does once rows exist
    EXPECT_EQ(tool->property("Tag").toInt(), 0);
    EXPECT_EQ(tool->text(), QStringLiteral("Show new"));
    struct Look {
        int tag;
        const char* caption;
        const char* hint;
        const char* status;
        std::vector<int> shown;
        QAction* viewItem;
        QAction* popupItem;
    };
    // The caption and hint on each row describe what the next click will do. The status text in
    // panel 1 and the checked menu items name the filter just applied. The last row repeats the
    // first to show the wrap from 4 back to 1.
    const Look looks[] = {
        {1, "Show today", "Show only messages arrived today", "Unconfirmed messages are currently shown", {1, 4},
         form->cmViewShowNotConfirmed, form->cmShowNotConfirmed},
        {2, "Last 24h", "Show only messages arrived in the last 24 hours", "Today messages are currently shown", {1},
         form->cmViewShowToday, form->cmShowToday},
        {3, "Show all", "Show all messages", "Messages of last 24 hours are currently shown", {1, 3},
         form->cmViewShowLast24h, form->cmShowLast24h},
        {4, "Show new", "Show messages, which are not yet revised and awaiting validation of spam/mail identification",
         "All messages are currently shown", {1, 2, 3, 4}, form->cmViewShowAll, form->cmShowAll},
        {1, "Show today", "Show only messages arrived today", "Unconfirmed messages are currently shown", {1, 4},
         form->cmViewShowNotConfirmed, form->cmShowNotConfirmed},
    };
    for (const Look& l : looks) {
        SCOPED_TRACE(l.status);
        tool->click();
        EXPECT_EQ(tool->property("Tag").toInt(), l.tag);
        EXPECT_EQ(tool->text(), QString::fromLatin1(l.caption));
        EXPECT_EQ(tool->toolTip(), QString::fromLatin1(l.hint));
        EXPECT_EQ(panel(1), QString::fromLatin1(l.status));
        EXPECT_EQ(visibleNumbers(acc), l.shown);
        EXPECT_TRUE(l.viewItem->isChecked());
        EXPECT_TRUE(l.popupItem->isChecked());
        // The four View items behave as one radio group: exactly the item for the current filter
        // is checked.
        for (QAction* a : {form->cmViewShowAll, form->cmViewShowLast24h, form->cmViewShowToday,
                           form->cmViewShowNotConfirmed})
            EXPECT_EQ(a->isChecked(), a == l.viewItem) << "radio items";
    }
    // Without a sender the current filter is applied again, not stepped.
    form->cmShowAllMessagesClick();
    // A null sender re-applies the filter for the current Tag, 1, instead of stepping. So the
    // unconfirmed rows {1, 4} return after showing all, and Tag stays 1.
    form->ToolCacheClick(nullptr);
    EXPECT_EQ(tool->property("Tag").toInt(), 1);
    EXPECT_EQ(visibleNumbers(acc), (std::vector<int>{1, 4}));
    // The poll puts the controls back to "no filter"; Tag 0 then runs nothing.
    form->ResetViewFilterControls(true);
    EXPECT_EQ(tool->property("Tag").toInt(), 0);
    EXPECT_EQ(tool->text(), QStringLiteral("Show new"));
    EXPECT_EQ(panel(1), QString());
    EXPECT_FALSE(form->cmViewShowNotConfirmed->isChecked());
    EXPECT_FALSE(form->cmShowNotConfirmed->isChecked());
    // With Tag 0 and no sender nothing is applied, so the {1, 4} left by the earlier filter
    // remain.
    form->ToolCacheClick(nullptr);
    EXPECT_EQ(visibleNumbers(acc), (std::vector<int>{1, 4})) << "nothing ran";
}

// Each View item carries a Ctrl+F key, while the ToolCache popup's copy has no shortcut of its
// own. Filters replace each other rather than combine. After "today" leaves {1}, "last 24 hours"
// brings message 3 back as {1, 3}.
TEST_F(FilterTest, MenuItemsRunTheirFilters)
{
    struct Case {
        QAction* item;
        QKeySequence shortcut;
        std::vector<int> shown;
    };
    const Case cases[] = {
        {form->cmViewShowNotConfirmed, QKeySequence(Qt::CTRL | Qt::Key_F4), {1, 4}},
        {form->cmViewShowToday, QKeySequence(Qt::CTRL | Qt::Key_F3), {1}},
        {form->cmViewShowLast24h, QKeySequence(Qt::CTRL | Qt::Key_F2), {1, 3}},
        {form->cmViewShowAll, QKeySequence(Qt::CTRL | Qt::Key_F1), {1, 2, 3, 4}},
        {form->cmShowToday, QKeySequence(), {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->objectName().toStdString());
        EXPECT_EQ(c.item->shortcut(), c.shortcut);
        c.item->trigger();
        EXPECT_EQ(visibleNumbers(acc), c.shown);
    }
    // The tab-separated suffix makes the popup display the main menu's key without binding it a
    // second time.
    EXPECT_TRUE(form->cmShowToday->text().endsWith(QStringLiteral("\tCtrl+F3")))
        << "the ToolCache menu shows the keys of the main menu";
}

// ---- selection -----------------------------------------------------------------

class SelectionTest : public CommandsTest {
protected:
    // Six rows cover checked, unchecked, the pressed-unchecked third state, confirmed spam,
    // confirmed mail and a checked but hidden row. A second account with one checked row shows
    // which account the commands act on. The messages page is made current so the commands act on
    // the list.
    void SetUp() override
    {
        CommandsTest::SetUp();
        Threshold = 0.5f;
        acc = addAccount("joe");
        s1 = addMessage(acc, {.number = 1, .likelihood = 0.9f});                 // checked
        s2 = addMessage(acc, {.number = 2, .likelihood = 0.2f});                 // unchecked
        s3 = addMessage(acc, {.number = 3, .likelihood = 0.6f});                 // undecided
        s4 = addMessage(acc, {.number = 4, .likelihood = 0.1f, .decision = 1});  // confirmed spam
        s5 = addMessage(acc, {.number = 5, .likelihood = 0.8f, .decision = 0});  // confirmed mail
        s6 = addMessage(acc, {.number = 6, .likelihood = 0.9f});                 // hidden
        list->SetCheckStateSilently(s1, csCheckedNormal);
        // csUncheckedPressed is the state a Ctrl-click produces, shown as partially checked in
        // CtrlClickOnACheckBoxGivesTheUndecidedState.
        list->SetCheckStateSilently(s3, csUncheckedPressed);
        // Rows 4 and 5 carry decisions and check type 4. Row 5 is checked, yet the selection test
        // counts it as mail, so the decision outweighs the check mark.
        list->SetCheckType(s4, 4);
        list->SetCheckType(s5, 4);
        list->SetCheckStateSilently(s5, csCheckedNormal);
        list->SetCheckStateSilently(s6, csCheckedNormal);
        list->SetVisible(s6, false);
        other = addAccount("ann");
        o1 = addMessage(other, {.number = 21, .likelihood = 0.9f});
        list->SetCheckStateSilently(o1, csCheckedNormal);
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
    }
    VirtualNode *acc, *s1, *s2, *s3, *s4, *s5, *s6, *other, *o1;
};

// The action passed first picks spam or mail. The command works on the account of the focused row:
// a message row means its parent account, an account row means that account.
TEST_F(SelectionTest, SelectSpamAndMailAmongTheFocusedAccountsRows)
{
    list->SetFocusedNode(s2);
    list->SetSelected(s2, true);
    form->cmSelectSpamClick(form->cmSelectSpam, Qt::NoModifier);
    // Selecting replaces the earlier selection, so row 2 is no longer selected. Row 6 is checked
    // but hidden and is left out. Row 5 is checked but confirmed mail and is left out as well.
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{1, 4})) << "checked, or confirmed as spam";
    form->cmSelectSpamClick(form->cmSelectMail, Qt::NoModifier);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{2, 3, 5})) << "an undecided row counts as mail";
    // A focused account row works the same.
    list->SetFocusedNode(other);
    form->cmSelectSpamClick(form->cmSelectSpam, Qt::NoModifier);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{21}));
    // Nothing focused: nothing happens.
    list->SetFocusedNode(nullptr);
    form->cmSelectSpamClick(form->cmSelectMail, Qt::NoModifier);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{21}));
}

// With Shift the command filters instead of selecting. It hides the rows that do not match in the
// list account and in the cache view's message level alike.
TEST_F(SelectionTest, ShiftHidesTheOtherRowsOfBothTrees)
{
    VirtualNode* server = addAccount("pop.example.org", "", cache);
    VirtualNode* user = addMessage(server, {.number = 0}, cache);
    data(user, cache)->State = 0;
    VirtualNode* c1 = addMessage(user, {.number = 31, .likelihood = 0.9f}, cache);
    VirtualNode* c2 = addMessage(user, {.number = 32, .likelihood = 0.1f}, cache);
    list->SetFocusedNode(s2);
    form->cmSelectSpamClick(form->cmSelectSpam, Qt::ShiftModifier);
    EXPECT_EQ(selectedNumbers(), std::vector<int>{}) << "filters instead of selecting";
    // Here row 3 (0.6) counts as spam by likelihood, and hidden row 6 (0.9) becomes visible again.
    // So the Shift filter goes by likelihood and decision, not by check marks or earlier
    // visibility.
    EXPECT_EQ(visibleNumbers(acc), (std::vector<int>{1, 3, 4, 6}));
    EXPECT_TRUE(cache->IsVisible(c1));
    EXPECT_FALSE(cache->IsVisible(c2));
    form->cmSelectSpamClick(form->cmSelectMail, Qt::ShiftModifier);
    // For mail, row 5 shows despite its 0.8 likelihood because of its decision of 0. Row 3 is now
    // hidden.
    EXPECT_EQ(visibleNumbers(acc), (std::vector<int>{2, 5}));
    EXPECT_FALSE(cache->IsVisible(c1));
    EXPECT_TRUE(cache->IsVisible(c2));
}

// Select all takes every visible row of the focused row's account. Hidden row 6 and the other
// account's row 21 stay out.
TEST_F(SelectionTest, SelectAllAndClearSelection)
{
    list->SetFocusedNode(s3);
    form->cmSelectAllClick();
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{1, 2, 3, 4, 5})) << "every visible row of the account";
    form->cmClearSelectionClick();
    EXPECT_EQ(list->SelectedCount(), 0);
    // Clearing the selection also drops the focus.
    EXPECT_EQ(list->FocusedNode(), nullptr);
    // On the cache page the cache view is the tree; a server row selects nothing.
    VirtualNode* server = addAccount("pop.example.org", "", cache);
    VirtualNode* user = addMessage(server, {.number = 0}, cache);
    addMessage(user, {.number = 31}, cache);
    addMessage(user, {.number = 32}, cache);
    // Switching pages changes which tree the selection commands act on.
    form->PageControl->setCurrentWidget(form->TabSheetCache);
    cache->SetFocusedNode(server);
    form->cmSelectAllClick();
    // A focused top-level server row selects nothing.
    EXPECT_EQ(cache->SelectedCount(), 0);
    cache->SetFocusedNode(user);
    // A focused user row selects its message children, not the user row itself.
    form->cmSelectAllClick();
    EXPECT_EQ(selectedNumbers(cache), (std::vector<int>{31, 32}));
    EXPECT_EQ(list->SelectedCount(), 0) << "the list on the other page is left alone";
}

// The states go unchecked, then undecided by Ctrl-click, then checked by a plain click. A
// Ctrl-click from checked gives undecided again, and plain clicks then give checked and then
// unchecked.
TEST_F(SelectionTest, CtrlClickOnACheckBoxGivesTheUndecidedState)
{
    showList();
    clickCheckBox(s2, Qt::ControlModifier);
    EXPECT_EQ(list->CheckState(s2), csUncheckedPressed);
    EXPECT_EQ(shownData(s2, 0, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked)) << "shown as the third state";
    clickCheckBox(s2);
    EXPECT_EQ(list->CheckState(s2), csCheckedNormal);
    clickCheckBox(s2, Qt::ControlModifier);
    EXPECT_EQ(list->CheckState(s2), csUncheckedPressed) << "also from checked";
    clickCheckBox(s2);
    EXPECT_EQ(list->CheckState(s2), csCheckedNormal);
    clickCheckBox(s2);
    EXPECT_EQ(list->CheckState(s2), csUncheckedNormal);
    // A change by code is taken as given.
    EXPECT_TRUE(list->SetCheckState(s2, csCheckedNormal));
    EXPECT_EQ(list->CheckState(s2), csCheckedNormal);
}

// ---- popup menu -----------------------------------------------------------------

TEST_F(CommandsTest, PopupItemsCaptionsAndShortcuts)
{
    struct Item {
        QAction* action;
        const char* caption;
        QKeySequence shortcut;
        int tag;
    };
    const Item items[] = {
        {form->cmProperties, "Properties", QKeySequence(Qt::Key_Return), 0},
        {form->cmConfirmSpam, "Confirm spam/mail identification", QKeySequence(Qt::CTRL | Qt::Key_Y), 0},
        {form->cmRetrieve, "Retrieve message(s) from remote server", QKeySequence(Qt::CTRL | Qt::Key_Insert), 1},
        {form->cmPreview, "Preview message(s)", QKeySequence(Qt::ALT | Qt::Key_Return), 1},
        {form->cmDelete, "Delete message(s) from remote server", QKeySequence(Qt::CTRL | Qt::Key_Delete), 2},
        {form->cmWipeOut, "Remove message(s) and header(s) from cache", QKeySequence(Qt::Key_Delete), 0},
        {form->cmRemoveMessage, "Remove message(s) from cache, keep header(s)", QKeySequence(Qt::SHIFT | Qt::Key_Delete), 0},
        {form->cmSpamAbuse, "Generate spam abuse template", QKeySequence(Qt::CTRL | Qt::Key_T), 0},
        {form->cmGenerateHttpUrl, "Generate URL for accessing account from browser", QKeySequence(), 0},
        {form->cmAddToBlackList, "Add sender(s) to \"Black\" list", QKeySequence(Qt::CTRL | Qt::Key_K), 0},
        {form->cmAddToWhiteList, "Add sender(s) to \"White\" list", QKeySequence(Qt::CTRL | Qt::Key_H), 0},
        {form->cmForget, "Wipe out message(s)", QKeySequence(Qt::CTRL | Qt::Key_W), 0},
        {form->cmForgetAccount, "Withdraw account", QKeySequence(), 0},
        {form->cmSelectAll, "Select all", QKeySequence(Qt::CTRL | Qt::Key_A), 0},
        {form->cmClearSelection, "Clear selection", QKeySequence(Qt::CTRL | Qt::Key_N), 0},
        {form->cmSelectSpam, "Select spam", QKeySequence(Qt::CTRL | Qt::Key_S), 0},
        {form->cmSelectMail, "Select mail", QKeySequence(Qt::CTRL | Qt::Key_M), 0},
        {form->cmFontSelect, "Change font...", QKeySequence(Qt::CTRL | Qt::Key_F), 0},
    };
    // last holds the popup index of the previous item that was found. Items absent from the popup
    // have index -1 and are skipped by the order check.
    int last = -1;
    const QList<QAction*> popup = form->PopupMessages->actions();
    for (const Item& i : items) {
        SCOPED_TRACE(i.caption);
        ASSERT_NE(i.action, nullptr);
        EXPECT_EQ(i.action->text(), QString::fromLatin1(i.caption));
        EXPECT_EQ(i.action->shortcut(), i.shortcut);
        EXPECT_EQ(i.action->data().toInt(), i.tag);
        const int at = popup.indexOf(i.action);
        // Restarting at -1 keeps the selection items from being compared with the popup items
        // listed before them.
        if (i.action == form->cmSelectAll)
            last = -1;  // the selection commands are main-menu items
        if (at >= 0) {
            EXPECT_GT(at, last) << "in the designed order";
            last = at;
        }
    }
    // Properties is the popup's default action, the one Return runs.
    EXPECT_EQ(form->PopupMessages->defaultAction(), form->cmProperties);
    EXPECT_TRUE(popup.contains(form->cmShowAllMessages));
    // The show-all item sits in the popup but stays hidden until a filter makes it useful.
    EXPECT_FALSE(form->cmShowAllMessages->isVisible());
    EXPECT_EQ(form->cmShowAllMessages->text(), QStringLiteral("Show not only new but old messages also"));
    EXPECT_TRUE(form->MenuView->actions().contains(form->cmSelectSpam));
    EXPECT_EQ(form->MenuService->title().remove(QLatin1Char('&')), QStringLiteral("Service"));
    // The polling's commands take their places at start.
    for (const char* name : {"cmPollServer", "cmPurgeSpam"}) {
        // The polling commands may not exist on this form, so they are only checked when findChild
        // finds them.
        if (QAction* a = form->findChild<QAction*>(QString::fromLatin1(name))) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(form->PopupMessages->actions().contains(a));
        }
    }
    if (QAction* poll = form->findChild<QAction*>(QStringLiteral("cmPollServer"))) {
        // The key is shown; "Poll accounts" of the main menu holds it.
        EXPECT_EQ(poll->text(), QStringLiteral("Poll remote server(s)\tCtrl+P"));
        // The poll item comes before the show-all item in the popup.
        EXPECT_LT(form->PopupMessages->actions().indexOf(poll),
                  form->PopupMessages->actions().indexOf(form->cmShowAllMessages));
    }
}

// The list commands' keys with Shift held only open the dialog that assigns
// the list group (its OK button says "Apply"), as the help says and as
// Shift with a click on the popup item does; without Shift the same key
// goes to add the sender, and with no list assigned yet asks first.
TEST_F(CommandsTest, ListKeysWithShiftOnlyOpenTheAssignmentDialog)
{
    // The account has no Black or White list assigned yet, which makes the key without Shift ask
    // first.
    VirtualNode* account = addAccount("joe");
    VirtualNode* message = addMessage(account, {.number = 1, .subject = "Offer", .from = "Eve <eve@pest.example>"});
    showList();
    // The keys go through real shortcut handling, which needs the window to be active before
    // anything is pressed.
    form->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
    QStringList dialogs;
    // The hook replaces running the list dialog. It records the title and the OK button's text,
    // then rejects so nothing is assigned.
    form->RunListDialog = [&](QDialog* d) {
        dialogs << d->windowTitle() + " | " + d->findChild<QPushButton*>(QStringLiteral("ButtonOK"))->text();
        return int(QDialog::Rejected);
    };
    const struct {
        const char* list;
        Qt::Key key;
    } cases[] = {{"Black", Qt::Key_K}, {"White", Qt::Key_H}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        list->ClearSelection();
        list->SetSelected(message, true);
        static_cast<QWidget*>(list)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return list->hasFocus(); }));

        dialogs.clear();
        boxes.clear();
        // With Shift only the assignment dialog must appear, with no message box before it.
        EXPECT_TRUE(input::PressKeyWithShortcuts(c.key, Qt::ControlModifier | Qt::ShiftModifier));
        EXPECT_EQ(dialogs, QStringList{QStringLiteral("Select a node for the \"%1\" list | Apply").arg(c.list)});
        EXPECT_TRUE(boxes.empty());

        dialogs.clear();
        // Without Shift exactly one box about the unassigned branch is raised.
        EXPECT_TRUE(input::PressKeyWithShortcuts(c.key, Qt::ControlModifier));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("%1 list branch is not yet assigned.").arg(c.list)))
            << boxes[0].text.toStdString();
        EXPECT_TRUE(dialogs.isEmpty()) << "answered No";
        // No rules change, since nothing was assigned.
        EXPECT_FALSE(form->FRulesModified);
    }
}

// Checks which popup commands are enabled on an empty list, on an account row, and on message rows
// with and without a message file on disk. It then adds the abuse address, network busy and
// hidden-row cases.
TEST_F(CommandsTest, PopupEnablingForAccountAndMessageRows)
{
    form->PageControl->setCurrentWidget(form->TabSheetMessages);
    // A command missing from the form counts as disabled, so the optional polling items can be
    // asked about safely.
    auto enabled = [&](const char* name) {
        QAction* a = form->findChild<QAction*>(QString::fromLatin1(name));
        return a ? a->isEnabled() : false;
    };
    const bool havePoll = form->findChild<QAction*>(QStringLiteral("cmPollServer")) != nullptr;

    // Opening the popup records the current page's tree as PopupMessagesTag and recomputes the
    // enabling.
    form->PopupMessagesPopup();
    EXPECT_EQ(form->PopupMessagesTag, list);
    EXPECT_FALSE(form->cmConfirmSpam->isEnabled()) << "an empty list";
    EXPECT_FALSE(form->cmWipeOut->isEnabled());
    if (havePoll) {
        EXPECT_FALSE(enabled("cmPollServer"));
    }

    VirtualNode* acc = addAccount("joe");
    const QByteArray present = QFile::encodeName(dir.filePath("Msg-1.txt"));
    // The temporary QFile creates an empty file and closes at the end of the statement. That is
    // enough for row 1 to count as cached, while Msg-2.txt never exists.
    QFile(dir.filePath("Msg-1.txt")).open(QIODevice::WriteOnly);
    VirtualNode* cached = addMessage(acc, {.number = 1, .messagePath = present});
    VirtualNode* notCached = addMessage(acc, {.number = 2, .messagePath = QFile::encodeName(dir.filePath("Msg-2.txt"))});

    struct Expect {
        const char* name;
        bool onAccount, onCached, onNotCached;
    };
    // Only Remove-message tells a cached row from an uncached one, and only Withdraw-account is
    // limited to account rows. Spam abuse stays disabled everywhere until an abuse address is set.
    const Expect table[] = {
        {"cmConfirmSpam", true, true, true},
        {"cmWipeOut", true, true, true},
        {"cmGenerateHttpUrl", true, true, true},
        {"cmRetrieve", false, true, true},
        {"cmPreview", false, true, true},
        {"cmDelete", false, true, true},
        {"cmForget", false, true, true},
        {"cmRemoveMessage", false, true, false},
        {"cmForgetAccount", true, false, false},
        {"cmProperties", true, true, true},
        {"cmSpamAbuse", false, false, false},
    };
    for (VirtualNode* focus : {acc, cached, notCached}) {
        list->SetFocusedNode(focus);
        form->PopupMessagesPopup();
        for (const Expect& e : table) {
            SCOPED_TRACE(testing::Message() << e.name << " on row " << data(focus)->Number);
            const bool want = focus == acc ? e.onAccount : (focus == cached ? e.onCached : e.onNotCached);
            EXPECT_EQ(enabled(e.name), want);
        }
        // On an account row the wipe-out item is renamed, because there it empties the whole cache
        // folder.
        EXPECT_EQ(form->cmWipeOut->text(), focus == acc ? QStringLiteral("Remove all stuff from the cache folder")
                                                        : QStringLiteral("Remove message(s) and header(s) from cache"));
        if (havePoll) {
            EXPECT_TRUE(enabled("cmPollServer"));
            EXPECT_TRUE(enabled("cmPurgeSpam"));
        }
    }
    // With a spam abuse address the template follows Retrieve.
    form->FSpamAbuseAddress = "abuse@example.org";
    list->SetFocusedNode(cached);
    form->PopupMessagesPopup();
    EXPECT_TRUE(form->cmSpamAbuse->isEnabled());
    // Network work in progress: no properties, no withdrawing.
    form->FNetworkBusy = true;
    list->SetFocusedNode(acc);
    form->PopupMessagesPopup();
    EXPECT_FALSE(form->cmProperties->isEnabled());
    EXPECT_FALSE(form->cmForgetAccount->isEnabled());
    form->FNetworkBusy = false;
    // A focused row that is hidden enables nothing of the row commands.
    list->SetFocusedNode(notCached);
    // A focused row that is hidden disables wipe-out and retrieve.
    list->SetVisible(notCached, false);
    form->PopupMessagesPopup();
    EXPECT_FALSE(form->cmWipeOut->isEnabled());
    EXPECT_FALSE(form->cmRetrieve->isEnabled());
}

// The right-button press and release only select the row. The popup is opened by a separate
// context-menu event, as the platform sends it.
TEST_F(CommandsTest, RightClickOpensThePopupOnTheRow)
{
    VirtualNode* acc = addAccount("joe");
    VirtualNode* m = addMessage(acc, {.number = 1});
    showList();
    // The click point is the centre of the message row's column 1 cell.
    const QRect r = list->visualRect(indexOf(list, m, 1));
    sendMouse(list->viewport(), QEvent::MouseButtonPress, r.center(), Qt::RightButton, Qt::NoModifier);
    sendMouse(list->viewport(), QEvent::MouseButtonRelease, r.center(), Qt::RightButton, Qt::NoModifier);
    EXPECT_TRUE(list->Selected(m)) << "right click selects";
    // The popup's enabling is computed for the focused row, so focus is set to the message before
    // the menu opens.
    list->SetFocusedNode(m);
    QContextMenuEvent event(QContextMenuEvent::Mouse, r.center(), list->viewport()->mapToGlobal(r.center()));
    QApplication::sendEvent(list->viewport(), &event);
    ASSERT_TRUE(WaitUntil([&] { return form->PopupMessages->isVisible(); }));
    EXPECT_TRUE(form->cmRetrieve->isEnabled());
    EXPECT_EQ(form->PopupMessagesTag, list);
    // The popup is hidden so it does not stay open into later tests.
    form->PopupMessages->hide();
}

// ---- column widths and font ------------------------------------------------------

TEST_F(CommandsTest, ColumnWidthsMirrorBetweenTheViews)
{
    // Widths mirror both ways: set through the tree's header API on the list, and through Qt's
    // resizeSection on the cache view.
    list->Header()->SetColumnWidth(2, 222);
    EXPECT_EQ(cache->Header()->ColumnWidth(2), 222);
    cache->header()->resizeSection(6, 133);
    EXPECT_EQ(list->Header()->ColumnWidth(6), 133);
}

TEST_F(CommandsTest, ColumnWidthsAreReadAndWrittenWithTheSettings)
{
    // The form is destroyed before the settings file is edited. The new form then reads the edited
    // values as it is built.
    form.reset();
    {
        IniFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.Load());
        // C01 sets column 1 with a normal value. C05 uses 0, C06 a negative value and C07 a huge
        // one, to check how bad values are handled.
        ini.WriteInteger("MessageColumn", "C01", 333);
        ini.WriteInteger("MessageColumn", "C05", 0);
        ini.WriteInteger("MessageColumn", "C06", -5);
        ini.WriteInteger("MessageColumn", "C07", 999999);
        ASSERT_TRUE(ini.Save());
    }
    form = std::make_unique<TPOP3ServerFilterForm>();
    // The old form's tree pointers are dead after the reset and must be taken from the new form.
    list = form->VirtualTreeMessages;
    cache = form->VirtualTreeCache;
    EXPECT_EQ(list->Header()->ColumnWidth(1), 333);
    EXPECT_EQ(cache->Header()->ColumnWidth(1), 333);
    // The widths for 0 and -5 are dropped, leaving the form's own 60 and 100. 999999 becomes 4000.
    EXPECT_EQ(list->Header()->ColumnWidth(5), 60) << "0 keeps the form's width";
    EXPECT_EQ(list->Header()->ColumnWidth(6), 100) << "a negative width is ignored";
    EXPECT_EQ(list->Header()->ColumnWidth(7), 4000) << "an absurd width is capped";
    list->Header()->SetColumnWidth(3, 177);
    // Closing writes every column width, including the untouched column 0 as its default 100.
    ASSERT_TRUE(form->FormCloseQuery());
    IniFile saved(dir.filePath("TarnockS.ini"));
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.ReadInteger("MessageColumn", "C03", 0), 177);
    EXPECT_EQ(saved.ReadInteger("MessageColumn", "C01", 0), 333);
    EXPECT_EQ(saved.ReadInteger("MessageColumn", "C00", 0), 100);
    // No key is written for column 8.
    EXPECT_FALSE(saved.ValueExists("MessageColumn", "C08"));
}

// Closing a preview page returns to the page the user came from, and the
// focus with it; closing all previews returns to the page before them.
TEST_F(CommandsTest, ClosingAPreviewReturnsToThePageTheUserCameFrom)
{
    // Header and message files for m1 and m2 go under the cache folder of alice's server. Each
    // row's Uidl is set to its id so ShowMessagePreview can find the row.
    QDir(dir.path()).mkpath("Cache/pop.example.org/alice");
    VirtualNode* alice = addAccount("alice");
    for (const char* id : {"m1", "m2"}) {
        for (const char* prefix : {"Hdr-", "Msg-"}) {
            QFile f(dir.filePath(QStringLiteral("Cache/pop.example.org/alice/%1%2.txt").arg(prefix, id)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("Subject: ") + id + "\r\n\r\nbody\r\n");
        }
        VirtualNode* m = addMessage(alice, {.subject = id, .headerPath = QFile::encodeName(dir.filePath(
                                                QStringLiteral("Cache/pop.example.org/alice/Hdr-%1.txt").arg(id)))});
        data(m)->Uidl = id;
    }
    showList();
    form->activateWindow();
    QTabWidget* pages = form->PageControl;
    // Opens a preview, checks it became the current page and a registered preview, and moves focus
    // into its text so a later close has focus to hand back.
    const auto preview = [&](const char* id) {
        form->ShowMessagePreview(alice, id, true);
        QWidget* page = pages->currentWidget();
        EXPECT_TRUE(form->PreviewPages().contains(page)) << id;
        page->findChild<QPlainTextEdit*>()->setFocus();
        return page;
    };

    // From the message list, with its focus.
    static_cast<QWidget*>(list)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return list->hasFocus(); }));
    preview("m1");
    form->cmClosePreview->trigger();
    EXPECT_EQ(pages->currentWidget(), form->TabSheetMessages);
    EXPECT_TRUE(WaitUntil([&] { return list->hasFocus(); }));

    // Rules page, preview m1, preview m2: each close goes one step back.
    pages->setCurrentWidget(form->TabSheetRules);
    // Each preview remembers the page it was opened from. Closing m2 returns to m1's page, and
    // closing that returns to the rules page.
    QWidget* first = preview("m1");
    preview("m2");
    form->cmClosePreview->trigger();
    EXPECT_EQ(pages->currentWidget(), first);
    form->cmClosePreview->trigger();
    EXPECT_EQ(pages->currentWidget(), form->TabSheetRules);

    // The user turns from a preview to the log and back: the close returns to the log.
    pages->setCurrentWidget(form->TabSheetCache);
    first = preview("m1");
    // Visiting the log and coming back makes the log the page to return to, not the cache page the
    // preview was opened from.
    pages->setCurrentWidget(form->TabSheetLog);
    pages->setCurrentWidget(first);
    form->cmClosePreview->trigger();
    EXPECT_EQ(pages->currentWidget(), form->TabSheetLog);

    // Close all from a preview: back to the page before the previews.
    pages->setCurrentWidget(form->TabSheetCache);
    preview("m1");
    preview("m2");
    // Closing all previews from a preview returns to the page before the first of them.
    form->cmClosePreviewAll->trigger();
    EXPECT_TRUE(form->PreviewPages().isEmpty());
    EXPECT_EQ(pages->currentWidget(), form->TabSheetCache);
    // Close all from a fixed page stays there.
    preview("m1");
    // Closing all while a fixed page is current leaves that page in place.
    pages->setCurrentWidget(form->TabSheetRules);
    form->cmClosePreviewAll->trigger();
    EXPECT_TRUE(form->PreviewPages().isEmpty());
    EXPECT_EQ(pages->currentWidget(), form->TabSheetRules);
}

TEST_F(CommandsTest, FontCommandAppliesAndStoresTheFont)
{
    int asked = 0;
    // The hook replaces the dialog: it writes the chosen font into f and returns true as for OK.
    form->RunFontDialog = [&](QFont& f) {
        ++asked;
        f = QFont(QStringLiteral("DejaVu Sans"), 14);
        f.setBold(true);
        f.setItalic(true);
        return true;
    };
    form->cmFontSelect->trigger();
    EXPECT_EQ(asked, 1);
    // The 14 points asked for are applied as 10, the largest size the dialog offers. Bold carries
    // over, and the same font goes to both trees and both debug edits.
    EXPECT_EQ(list->font().pointSize(), 10) << "the dialog offers 6 to 10 points";
    EXPECT_TRUE(list->font().bold());
    EXPECT_EQ(cache->font(), list->font());
    EXPECT_EQ(form->RichEditDebug->font(), list->font());
    EXPECT_EQ(form->RichEditClientDebug->font(), list->font());
    IniFile ini(dir.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.Load());
    // The font is saved as soon as it is chosen, without waiting for the form to close, and the
    // stored string holds the applied 10.
    EXPECT_EQ(ini.ReadString("Data", "UserFont", ""), QByteArray("DejaVu Sans,0,0,10,3")) << "written at once";

    // Cancel changes nothing.
    form->RunFontDialog = [](QFont& f) {
        // On a false return the font written into f is ignored.
        f = QFont(QStringLiteral("Other"), 7);
        return false;
    };
    form->cmFontSelectClick();
    EXPECT_EQ(list->font().family(), QStringLiteral("DejaVu Sans"));

    // A new start takes the stored font for the views.
    form.reset();
    form = std::make_unique<TPOP3ServerFilterForm>();
    EXPECT_EQ(form->VirtualTreeMessages->font().family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(form->VirtualTreeMessages->font().pointSize(), 10);
    EXPECT_EQ(form->RichEditDebug->font().pointSize(), 10);
}

// The font dialog offers only the sizes the program applies, starts from
// the views' font and hands over what was chosen; its sample shows it.
TEST_F(CommandsTest, FontDialogOffersOnlyTheSizesItApplies)
{
    // FontDialogFont is the font the dialog starts from. The modal helper triggers the command and
    // runs the lambda while the dialog is open.
    QFont start(QStringLiteral("DejaVu Sans"), 8);
    start.setItalic(true);
    form->FontDialogFont = start;
    ASSERT_TRUE(WithModalDialog<TFontDialog>(form->cmFontSelect, [](TFontDialog* d) {
        QStringList sizes;
        for (int i = 0; i < d->ListSizes->count(); ++i)
            sizes << d->ListSizes->item(i)->text();
        EXPECT_EQ(sizes.join(' '), "6 7 8 9 10");
        EXPECT_EQ(d->ListSizes->currentItem()->text(), "8");
        EXPECT_EQ(d->ComboBoxStyle->currentText(), "Italic");
        EXPECT_EQ(d->ComboBoxFamily->currentFont().family(), QStringLiteral("DejaVu Sans"));
        EXPECT_EQ(d->LabelSample->font().pointSize(), 8);
        // Row 4 is the "10" entry. Style index 1 gives bold, as the sample checks below, and
        // replaces the starting italic.
        d->ListSizes->setCurrentRow(4);
        d->ComboBoxStyle->setCurrentIndex(1);
        d->CheckBoxUnderline->setChecked(true);
        EXPECT_EQ(d->LabelSample->font().pointSize(), 10) << "the sample shows the size chosen";
        EXPECT_TRUE(d->LabelSample->font().bold());
        d->ButtonOK->click();
    }));
    EXPECT_EQ(list->font().pointSize(), 10);
    // The applied font is the dialog's choice: bold with underline, and the italic from the start
    // font is dropped.
    EXPECT_TRUE(list->font().bold() && !list->font().italic() && list->font().underline());
    IniFile ini(dir.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.Load());
    // The stored size is 10 here as well, and the last field changes with the style choices
    // compared with the earlier test.
    EXPECT_EQ(ini.ReadString("Data", "UserFont", ""), QByteArray("DejaVu Sans,0,0,10,5"));

    // A font beyond the sizes starts at the nearest one; Cancel changes nothing.
    form->FontDialogFont = QFont(QStringLiteral("DejaVu Sans"), 16);
    ASSERT_TRUE(WithModalDialog<TFontDialog>(form->cmFontSelect, [](TFontDialog* d) {
        EXPECT_EQ(d->ListSizes->currentItem()->text(), "10");
        d->ListSizes->setCurrentRow(0);
        d->ButtonCancel->click();
    }));
    // Cancel leaves the starting font as it was, even though row 0 was picked.
    EXPECT_EQ(form->FontDialogFont.pointSize(), 16);
}

TEST_F(CommandsTest, StoredFontColourIsTheRowsTextColour)
{
    // The stored font is written before the new form is built, so it is read at construction.
    form.reset();
    {
        IniFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.Load());
        ini.WriteString("Data", "UserFont", "Arial,0,255,9,0");
        ASSERT_TRUE(ini.Save());
    }
    form = std::make_unique<TPOP3ServerFilterForm>();
    // Only the list is used here, so only its pointer is refreshed after the reset.
    list = form->VirtualTreeMessages;
    VirtualNode* acc = addAccount("joe");
    VirtualNode* m = addMessage(acc, {.number = 1, .likelihood = 0.1f});
    // The stored colour becomes the text colour of the message rows.
    EXPECT_EQ(shownData(m, 1, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0)) << "255 is red (0x00BBGGRR)";
    // The stored size, 9, reaches the font of the account row too.
    EXPECT_EQ(shownData(acc, 1, Qt::FontRole).value<QFont>().pointSize(), 9);
}

} // namespace
} // namespace msglist
