// Ad hoc retrieval, preview and remote deletion of selected messages against
// a private dovecot, with one account and with several, and the refusals of
// these commands with their texts.
#include "message_commands_support.h"

#include "proxy/preview_page_name.h"

#include <QDir>

namespace {

const QByteArray kOne = TestMail("one", "First.\n");
const QByteArray kTwo = TestMail("two", "Second.\n..dot line\n");
const QByteArray kThree = TestMail("three");
const QByteArray kFour = TestMail("four");
// Markup and rich text that a preview must show as the characters they are.
const QByteArray kMarkup = TestMail("markup & more", "<html><b>bold</b>\n{\\rtf1 \\b x}\nline 3\nline 4\nline 5\n");

std::vector<QByteArray> Mailbox()
{
    return {kOne, kTwo, kThree, kFour};
}

class AdHocTest : public MessageCommandsTest {
protected:
    QList<QByteArray> temporaryFiles(const ClientCustomData* a) const { return files(a, "Tmp-"); }
};

TEST_F(AdHocTest, RetrieveFetchesTheSelectedMessagesOneMissingOnTheServer)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", Mailbox()}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass());
    VirtualNode* one = row(a, "one");
    VirtualNode* two = row(a, "two");
    VirtualNode* three = row(a, "three");
    ASSERT_TRUE(one && two && three);
    // Two was taken by the mail client once and erased from its mailbox.
    FileSetAttr(headerFile(a, two), MessageStateToAttr(FileGetAttr(headerFile(a, two)), Delivered | ErasedLocally));
    data(two)->State |= Delivered | ErasedLocally;
    // Three has gone from the server meanwhile (another client took it).
    atDovecot("alice", {QStringLiteral("dele:3")});

    select({one, two, three});
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(waitUntilIdle()) << clientLog().constData();

    EXPECT_EQ(readFile(messageFile(a, one)), AsServed(kOne));
    EXPECT_EQ(readFile(messageFile(a, two)), AsServed(kTwo));
    EXPECT_FALSE(exists(messageFile(a, three)));
    EXPECT_EQ(files(a, "Msg-").size(), 2);
    EXPECT_TRUE(temporaryFiles(a).isEmpty());
    EXPECT_EQ(logCount(": Ad hoc: Warning! Message not found"), 1);
    EXPECT_EQ(logCount(": Ad hoc: Retrieving..."), 1);
    EXPECT_EQ(logCount(": Ad hoc: Logged out"), 1);
    EXPECT_EQ(logCount("> RETR "), 2);
    // Cached again and no longer erased: the mail client gets it again.
    EXPECT_TRUE(data(two)->State & MessageCached);
    EXPECT_FALSE(data(two)->State & ErasedLocally);
    EXPECT_EQ(AttrToMessageState(FileGetAttr(headerFile(a, two))), Delivered);
    EXPECT_FALSE(a->Busy);
    EXPECT_TRUE(WaitUntil([&] { return status(0) == QStringLiteral("Ready"); }));

    QList<QByteArray> got = fetchWithPoplib("alice");
    std::sort(got.begin(), got.end());
    QList<QByteArray> want = {AsServed(kOne), AsServed(kTwo)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(AdHocTest, PreviewShowsTheHeaderAndTheConfiguredBodyLinesAsPlainText)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kOne, kMarkup}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass());
    TopMessageLinesView = 3;
    VirtualNode* markup = row(a, "markup");
    ASSERT_TRUE(markup);
    const QByteArray uidl = data(markup)->Uidl;

    select({markup});
    ASSERT_TRUE(popupCommand("cmPreview"));
    EXPECT_EQ(status(2), QStringLiteral("At most only 3 lines of each message(s) are previewed"));
    ASSERT_TRUE(waitUntilIdle()) << clientLog().constData();

    // A page of its own, named by the UIDL, shown at once.
    const QString name = QString::fromLatin1(PreviewPageName(uidl));
    QWidget* page = form->PageControl->findChild<QWidget*>(name);
    ASSERT_TRUE(page);
    EXPECT_EQ(form->PageControl->currentWidget(), page);
    EXPECT_EQ(form->PreviewPages(), QList<QWidget*>{page});
    const QString caption = form->PageControl->tabText(form->PageControl->indexOf(page));
    EXPECT_TRUE(caption.startsWith(QString::number(data(markup)->Number) + QStringLiteral(". ")))
        << caption.toStdString();
    auto* view = page->findChild<QPlainTextEdit*>();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isReadOnly());
    // The header, its empty line and three body lines, the markup as text.
    const QByteArray head = kMarkup.left(kMarkup.indexOf("\n\n") + 2);
    EXPECT_EQ(view->toPlainText().toUtf8(), head + "<html><b>bold</b>\n{\\rtf1 \\b x}\nline 3\n");
    EXPECT_EQ(logCount("> TOP "), 2 + 1);  // the pass's two and the preview's
    // The preview file only fed the page; nothing is cached.
    EXPECT_TRUE(files(a, "Prv-").isEmpty());
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    EXPECT_TRUE(temporaryFiles(a).isEmpty());

    // The message list with its preview page, for the eye.
    const QString screenshots = qEnvironmentVariable("TARNOCK_SCREENSHOTS");
    if (!screenshots.isEmpty()) {
        form->resize(1000, 640);
        form->show();
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
        form->grab().save(screenshots + QStringLiteral("/message-list-with-preview-tab.png"));
        form->PageControl->setCurrentWidget(page);
        form->grab().save(screenshots + QStringLiteral("/preview-page.png"));
    }

    // The same message again: its page is reused.
    ASSERT_TRUE(popupCommand("cmPreview"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(form->PreviewPages().size(), 1);

    // Retrieved, it is shown whole from the cache, without the network.
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(waitUntilIdle());
    const int connections = logCount(": Ad hoc: Connecting ");
    ASSERT_TRUE(popupCommand("cmPreview"));
    EXPECT_FALSE(form->AdHocSessionActive());
    EXPECT_EQ(logCount(": Ad hoc: Connecting "), connections);
    EXPECT_EQ(view->toPlainText().toUtf8(), kMarkup);
}

TEST_F(AdHocTest, RemoteDeletionAsksThenMarksWhatTheServerTook)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", Mailbox()}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass());
    VirtualNode* two = row(a, "two");
    VirtualNode* three = row(a, "three");
    ASSERT_TRUE(two && three);
    select({two, three});

    // No: nothing happens.
    answer = IDNO;
    ASSERT_TRUE(popupCommand("cmDelete"));
    EXPECT_EQ(asked.size(), 1);
    expectAsked(0, "Are you sure you want delete selected items from the remote server?", MB_YESNO | MB_ICONQUESTION);
    EXPECT_FALSE(form->AdHocSessionActive());
    EXPECT_EQ(logCount(": Ad hoc: Connecting "), 0);

    answer = IDYES;
    ASSERT_TRUE(popupCommand("cmDelete"));
    ASSERT_TRUE(waitUntilIdle()) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2; }));
    EXPECT_EQ(logCount("> DELE "), 2);
    EXPECT_EQ(logCount(": Ad hoc: Deleting the message 2, \" two\", from  Sender <sender@example.org>, "), 1)
        << clientLog().constData();
    // The rows stay, marked deleted on the server, like their header files.
    for (VirtualNode* n : {two, three}) {
        EXPECT_TRUE(data(n)->State & DeletedOnServer);
        EXPECT_TRUE(AttrToMessageState(FileGetAttr(headerFile(a, n))) & DeletedOnServer);
    }
    EXPECT_FALSE(AttrToMessageState(FileGetAttr(headerFile(a, row(a, "one")))) & DeletedOnServer);

    // The next poll lists only what is left.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(form->VirtualTreeMessages->ChildCount(a->AccountNode), 2);
}

TEST_F(AdHocTest, AJobServesOneAccount)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QByteArray bobOne = TestMail("bob one");
    const QByteArray bobTwo = TestMail("bob two");
    ASSERT_TRUE(startDovecot({{"alice", {kOne, kTwo}}, {"bob", {bobOne, bobTwo}}}));
    ClientCustomData* a = account("alice");
    ClientCustomData* b = account("bob");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(runPass());
    VirtualNode* aliceOne = row(a, "one");
    VirtualNode* bobFirst = row(b, "bob one");
    ASSERT_TRUE(aliceOne && bobFirst);

    // A selection across two mailboxes (the list keeps a selection to one
    // account; the commands may still be handed one): the job is the first
    // row's account, the other row is skipped and its mailbox untouched,
    // whatever its UIDL.
    form->VirtualTreeMessages->SetSiblingSelectConstraint(false);
    select({aliceOne, bobFirst});
    answer = IDYES;
    ASSERT_TRUE(popupCommand("cmDelete"));
    ASSERT_TRUE(waitUntilIdle()) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 1; }));
    EXPECT_EQ(dc->storedCount("bob"), 2);
    EXPECT_EQ(logCount(": Ad hoc: Skipped \" bob one\" of the account bob @ 127.0.0.1:"
                       + QByteArray::number(dc->port()) + ": a job serves one account"),
              1)
        << clientLog().constData();
    EXPECT_FALSE(AttrToMessageState(FileGetAttr(headerFile(b, bobFirst))) & DeletedOnServer);
    form->VirtualTreeMessages->SetSiblingSelectConstraint(true);

    // Both account rows selected: an account row names no message, and the
    // other account's row is skipped.
    form->VirtualTreeMessages->ClearSelection();
    form->VirtualTreeMessages->SetSelected(a->AccountNode, true);
    form->VirtualTreeMessages->SetSelected(b->AccountNode, true);
    form->VirtualTreeMessages->SetFocusedNode(row(a, "two"));
    const int notFound = logCount(": Ad hoc: Warning! Message not found");
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(logCount(": Ad hoc: Warning! Message not found"), notFound + 1);
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    EXPECT_TRUE(files(b, "Msg-").isEmpty());

    // A job of bob's own serves bob's mailbox.
    VirtualNode* bobSecond = row(b, "bob two");
    select({bobSecond});
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(messageFile(b, bobSecond)), AsServed(bobTwo));
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
}

TEST_F(AdHocTest, RefusalsSayWhyAndStartNothing)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kOne, kTwo}}, {"bob", {TestMail("bob one")}}}));
    ClientCustomData* a = account("alice");
    ClientCustomData* b = account("bob");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(runPass());
    VirtualStringTree* tree = form->VirtualTreeMessages;
    // A row without an account.
    VirtualNode* orphan = tree->AddChild(a->AccountNode);
    tree->GetNodeData<VTMessageData>(orphan)->State = HeaderCached;
    tree->GetNodeData<VTMessageData>(orphan)->Uidl = "orphan";
    answer = IDYES;

    const QByteArray busyLine = "One or more scheduled actions are taking place at the moment and must be finished "
                                "before your command can execute";
    const struct {
        const char* name;
        const char* command;
        std::function<void()> before;
        std::function<void()> after;
        const char* status;   // panel 2
        QByteArray logLine;   // once more in its pane
        bool serverPane;
        bool beep;
    } cases[] = {
        {"its account is polled", "cmRetrieve", [&] { select({row(a, "one")}); a->Busy = true; },
         [&] { a->Busy = false; }, "Server or client is busy, please wait until current operation ends", busyLine,
         false, false},
        {"a preview while its account is polled", "cmPreview", [&] { select({row(a, "two")}); a->Busy = true; },
         [&] { a->Busy = false; }, "Server or client is busy, please wait until current operation ends", busyLine,
         false, false},
        {"another account is polled", "cmForget", [&] { select({row(a, "two")}); b->Busy = true; },
         [&] { b->Busy = false; }, "Server or client is busy, please wait until current operation ends", busyLine,
         false, false},
        {"the mailbox is locked by a mail client", "cmDelete", [&] { select({row(a, "one")}); a->Locked = true; },
         [&] { a->Locked = false; }, "Mailbox is currently locked by mail client",
         ": Mailbox is currently locked by mail client", true, true},
        {"a row without account information", "cmPreview", [&] { select({orphan}); }, [] {},
         "There is no account information for message processing (deletion or retrieving)",
         ": There is no account information for message processing (deletion or retrieving)", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->StatusPanels[2]->clear();
        const int beeps = form->FBeepCount;
        const QByteArray pane = c.serverPane ? serverLog() : clientLog();
        c.before();
        ASSERT_TRUE(popupCommand(c.command));
        EXPECT_FALSE(form->AdHocSessionActive());
        EXPECT_EQ(status(2), QString::fromLatin1(c.status));
        EXPECT_EQ((c.serverPane ? serverLog() : clientLog()).count(c.logLine), pane.count(c.logLine) + 1);
        EXPECT_EQ(form->FBeepCount, beeps + (c.beep ? 1 : 0));
        // A refused job leaves no mode behind for the next one.
        EXPECT_FALSE(AdHocPreview);
        EXPECT_FALSE(AdHocRemoveFromCache);
        EXPECT_EQ(form->FAdHocOperation, 0);
        c.after();
    }
    EXPECT_EQ(logCount(": Ad hoc: Connecting "), 0);
    EXPECT_EQ(dc->storedCount("alice"), 2);

    // A second command while a job runs.
    select({row(a, "one")});
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    ASSERT_TRUE(form->AdHocSessionActive());
    select({row(b, "bob one")});
    ASSERT_TRUE(popupCommand("cmRetrieve"));
    EXPECT_EQ(status(2), QStringLiteral("Previously started operation is not finished yet"));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(files(b, "Msg-").isEmpty());
    EXPECT_EQ(files(a, "Msg-").size(), 1);

    // Nothing selected or focused: nothing happens at all.
    tree->ClearSelection();
    tree->SetFocusedNode(nullptr);
    form->StatusPanels[2]->clear();
    const QByteArray before = clientLog();
    form->cmRetrieveClick(form->cmRetrieve);
    EXPECT_FALSE(form->AdHocSessionActive());
    EXPECT_EQ(status(2), QString());
    EXPECT_EQ(clientLog(), before);
}

} // namespace
