// The cache view through the real main window over a cache folder with two
// servers (one name escaped) and three users: the tree it shows, the rule
// estimate of the focused rule (figures worked out by hand below), that a
// refresh changes no file nor its attributes, the removals of messages,
// headers and folders, and the re-classification of the focused mailbox
// into the message list.
#include "rules_window_fixture.h"
#include "qt_app.h"
#include "widget_input.h"

#include "platform/file_attributes.h"
#include "proxy/account_table.h"
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/client_custom_data.h"
#include "proxy/download_file.h"
#include "proxy/program_globals.h"
#include "proxy/row_colour.h"
#include "proxy/stored_header.h"
#include "proxy/vt_message_data.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The spam rule focused for the estimate, and a rule the re-classification
// tests change.
const char kRules[] = "Spam signs | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *pills* | Spam | 60\n"
                      "  X-Mailer | contains | *bulk* | Spam | 50\n";

const QByteArray kColon = EscapeFileNameChars(":", true);
const QByteArray kSlash = EscapeFileNameChars("/", true);

// A header file as the poll leaves it: the header, the own lines, and the
// user's decision when one was given.
QByteArray Header(const char* id, const char* subject, const char* decision, const char* from = "From")
{
    QByteArray h = QByteArray(from) + ": Sender <s@example.net>\r\nTo: alice@example.net\r\nSubject: " + subject
        + "\r\nDate: Mon, 3 Jun 2024 10:00:00 +0000\r\n\r\nX-Tarnock-MessageUidl: " + id
        + "\r\nX-Tarnock-Delivered-To: alice@example.net\r\nX-Tarnock-MessageSize: 2048\r\n"
          "X-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
    if (decision)
        h += QByteArray("X-Tarnock-UserDecision: ") + decision + "\r\n";
    return h;
}

class CacheViewTest : public RulesWindowTest {
protected:
    void SetUp() override
    {
        RulesWindowTest::SetUp();
        writeFile("Default.qzf", RulesFileBytes(kRules));
        boxAnswer = IDYES;
        // Messages of alice, with and without the user's decision:
        //   a1 "Cheap pills"       confirmed spam, message file kept, delivered
        //   a2 "More pills"        confirmed spam
        //   a3 "pills for the cat" confirmed mail
        //   a4 "pills again"       not confirmed
        //   a5 "Lottery"           confirmed spam
        // of bob: b1 "Pills deal" confirmed spam; of carol (on the escaped
        // server): "x/y" "Hello" confirmed mail.
        // The focused rule "Subject contains *pills*" fires on a1, a2, a3,
        // a4 and b1; of those a1, a2, a3 and b1 are confirmed (4), and a1,
        // a2 and b1 were confirmed as spam, its kind (3): 75% (3/4).
        cache("pop.example.org/alice/Hdr-a1.txt", Header("a1", "Cheap pills", "Spam"));
        cache("pop.example.org/alice/Msg-a1.txt", "the message\r\n");
        cache("pop.example.org/alice/Hdr-a2.txt", Header("a2", "More pills", "Spam"));
        cache("pop.example.org/alice/Hdr-a3.txt", Header("a3", "pills for the cat", "Mail", "from"));
        cache("pop.example.org/alice/Msg-a3.txt", "the cat\r\n");
        cache("pop.example.org/alice/Hdr-a4.txt", Header("a4", "pills again", nullptr));
        cache("pop.example.org/alice/Hdr-a5.txt", Header("a5", "Lottery", "Spam"));
        cache("pop.example.org/bob/Hdr-b1.txt", Header("b1", "Pills deal", "Spam"));
        cache("mail.example.com" + kColon + "995/carol/Hdr-x" + kSlash + "y.txt", Header("x/y", "Hello", "Mail"));
        cache("mail.example.com" + kColon + "995/carol/Msg-x" + kSlash + "y.txt", "hello\r\n");
        ASSERT_EQ(FileSetAttr(cachePath("pop.example.org/alice/Hdr-a1.txt"), faArchive), 0);
        start();
        form->resize(1100, 650);
        form->show();
        cacheTree = form->VirtualTreeCache;
    }

    QByteArray cacheRoot() const { return QFile::encodeName(dir.filePath("Cache")); }
    QByteArray cachePath(const QByteArray& relative) const { return cacheRoot() + '/' + relative; }
    void cache(const QByteArray& relative, const QByteArray& bytes)
    {
        const QByteArray path = cachePath(relative);
        QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    bool exists(const QByteArray& relative) const { return FileAge(cachePath(relative)) >= 0; }

    // Every entry below the cache root: its kind, size, time, attributes and content.
    std::map<QByteArray, QByteArray> snapshot() const
    {
        std::map<QByteArray, QByteArray> out;
        QDirIterator it(dir.filePath("Cache"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QByteArray path = QFile::encodeName(it.next());
            struct stat st {};
            ::lstat(path.constData(), &st);
            QFile f(QFile::decodeName(path));
            const QByteArray content = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            out[path] = QByteArray::number(st.st_mode) + ' ' + QByteArray::number(qint64(st.st_size)) + ' '
                + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' + QByteArray::number(qint64(st.st_mtim.tv_nsec))
                + ' ' + QByteArray::number(FileGetAttr(path)) + ' '
                + QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();
        }
        return out;
    }

    // The rows of the view: indentation, column 0 and Subject, and for a
    // message its number, state, decision and likelihood.
    QString rows(VirtualStringTree* tree) const
    {
        QString out;
        for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n)) {
            QString first;
            form->VirtualTreeMessagesGetText(tree, n, 0, ttNormal, first);
            const VTMessageData* d = tree->GetNodeData<VTMessageData>(n);
            out += QString(2 * tree->GetNodeLevel(n), QLatin1Char(' ')) + first.trimmed() + QStringLiteral(" | ")
                + QString::fromLocal8Bit(d->Subject).trimmed();
            if (d->State != 0)
                out += QStringLiteral(" | %1 | %2 | %3").arg(d->State).arg(d->UserDecision).arg(double(d->Likelihood), 0, 'f', 2);
            out += QLatin1Char('\n');
        }
        return out;
    }
    VirtualNode* row(VirtualStringTree* tree, const QByteArray& subject) const
    {
        for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n))
            if (tree->GetNodeData<VTMessageData>(n)->Subject.trimmed() == subject)
                return n;
        ADD_FAILURE() << "no row " << subject.constData();
        return nullptr;
    }
    void showCache()
    {
        form->PageControl->setCurrentWidget(form->TabSheetCache);
        QApplication::processEvents();
    }
    QAction* action(const char* name) const { return form->findChild<QAction*>(QString::fromLatin1(name)); }
    QString panel(int i) const { return form->StatusPanels[i]->text(); }

    VirtualStringTree* cacheTree = nullptr;
};

TEST_F(CacheViewTest, TheTreeAndTheRuleEstimate)
{
    // The rule focused in the rules editor is the one estimated.
    tree()->SetFocusedNode(tree()->GetFirstChild(tree()->GetFirst()));
    showCache();
    EXPECT_EQ(rows(cacheTree).toStdString(),
              "Server: | mail.example.com:995\n"
              "  User: | carol\n"
              "    1 | Hello | 3 | 0 | 0.00\n"
              "Server: | pop.example.org\n"
              "  User: | alice\n"
              "    1 | Cheap pills | 7 | 1 | 0.82\n"
              "    2 | More pills | 1 | 1 | 0.82\n"
              "    3 | pills for the cat | 3 | 0 | 0.82\n"
              "    4 | pills again | 1 | -1 | 0.82\n"
              "    5 | Lottery | 1 | 1 | 0.00\n"
              "  User: | bob\n"
              "    1 | Pills deal | 1 | 1 | 0.82\n");
    EXPECT_EQ(panel(2).toStdString(), "75% (3/4) likelihood is estimated for the rule:Subject contains '*pills*'");
    EXPECT_TRUE(panel(1).endsWith(" seconds")) << panel(1).toStdString();
    EXPECT_EQ(form->RuleEstimateTarget, nullptr) << "the estimate holds no rule after the refresh";

    // A message row as the folder gives it: the id with its escape undone,
    // the message path escaped, the size from the header.
    const VTMessageData* carol = cacheTree->GetNodeData<VTMessageData>(row(cacheTree, "Hello"));
    EXPECT_EQ(carol->Uidl, "x/y");
    EXPECT_EQ(carol->MessagePath, cachePath("mail.example.com" + kColon + "995/carol/Msg-x" + kSlash + "y.txt"));
    EXPECT_EQ(carol->Size, 2048);
    EXPECT_EQ(carol->From, " Sender <s@example.net>");

    // Colours: servers light blue and bold, users grey, messages by band.
    QColor c;
    VTItemEraseAction erase = eaDefault;
    form->VirtualTreeCacheBeforeItemErase(cacheTree, nullptr, cacheTree->GetFirst(), QRect(), c, erase);
    EXPECT_EQ(c, QColor(192, 192, 255));
    form->VirtualTreeCacheBeforeItemErase(cacheTree, nullptr, row(cacheTree, "carol"), QRect(), c, erase);
    EXPECT_EQ(c, QColor(160, 160, 160));
    form->VirtualTreeCacheBeforeItemErase(cacheTree, nullptr, row(cacheTree, "Lottery"), QRect(), c, erase);
    EXPECT_EQ(c, QColor(255, 224, 224));
    QFont font;
    QColor ink;
    form->VirtualTreeCachePaintText(cacheTree, font, ink, row(cacheTree, "carol"), 1, ttNormal);
    EXPECT_TRUE(font.bold() && font.italic());
    // Confirmed mail the rules call spam: column 7 in red.
    form->VirtualTreeCachePaintText(cacheTree, font, ink, row(cacheTree, "pills for the cat"), 7, ttNormal);
    EXPECT_EQ(ink, QColor(255, 0, 0));

    // A second visit does not refresh; Shift does. No rule focused, or a
    // rule that fires on no confirmed message: the other text.
    form->PageControl->setCurrentWidget(form->TabSheetRules);
    tree()->SetFocusedNode(nullptr);
    form->PageControl->setCurrentWidget(form->TabSheetCache);
    EXPECT_EQ(panel(2).toStdString(), "75% (3/4) likelihood is estimated for the rule:Subject contains '*pills*'");
    form->PageControlChange(Qt::ShiftModifier);
    EXPECT_EQ(panel(2).toStdString(), "There are no confirmed messages matching the focused rule in the cache");
    tree()->SetFocusedNode(tree()->GetLastChild(tree()->GetFirst()));
    action("cmShowAccounts")->trigger();
    EXPECT_EQ(panel(2).toStdString(), "There are no confirmed messages matching the focused rule in the cache");
    // "Show cache" of the File menu: the page, and a refresh even so.
    form->PageControl->setCurrentWidget(form->TabSheetRules);
    tree()->SetFocusedNode(tree()->GetFirstChild(tree()->GetFirst()));
    action("cmShowCache")->trigger();
    EXPECT_EQ(form->PageControl->currentWidget(), form->TabSheetCache);
    EXPECT_EQ(panel(2).toStdString(), "75% (3/4) likelihood is estimated for the rule:Subject contains '*pills*'");

    // The fast view shows the stored values, classifies nothing.
    OptimizeCacheBySpeed = true;
    tree()->SetFocusedNode(tree()->GetFirstChild(tree()->GetFirst()));
    action("cmShowAccounts")->trigger();
    EXPECT_EQ(panel(2).toStdString(), "There are no confirmed messages matching the focused rule in the cache");
    const VTMessageData* fast = cacheTree->GetNodeData<VTMessageData>(row(cacheTree, "pills for the cat"));
    EXPECT_EQ(fast->From, "Sender <s@example.net>") << "a lower-case \"from:\" line fills From";
    EXPECT_FLOAT_EQ(fast->Likelihood, 0.0f);
    EXPECT_EQ(fast->UserDecision, 0);
    EXPECT_EQ(fast->Size, 2048);

    const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        OptimizeCacheBySpeed = false;
        tree()->SetFocusedNode(tree()->GetFirstChild(tree()->GetFirst()));
        action("cmShowAccounts")->trigger();
        cacheTree->SetFocusedNode(row(cacheTree, "More pills"));
        cacheTree->SetSelected(row(cacheTree, "More pills"), true);
        QApplication::processEvents();
        form->grab().save(shots + "/cache-view.png");
        // The File menu with "Show cache".
        for (QAction* a : form->menuBar()->actions())
            if (a->menu() && a->menu()->actions().contains(action("cmShowCache"))) {
                a->menu()->popup(form->mapToGlobal(QPoint(0, 0)));
                QApplication::processEvents();
                a->menu()->grab().save(shots + "/file-menu.png");
                a->menu()->hide();
            }
    }
}

// "Show cache" rebuilds the view once however it reaches the page: the
// turn to an empty view rebuilds it, and the command adds no second run.
TEST_F(CacheViewTest, ShowCacheRebuildsOnce)
{
    struct Case {
        const char* name;
        QWidget* startPage;
        bool emptyView;
    } cases[] = {
        {"from another page, empty view", form->TabSheetRules, true},
        {"from another page, filled view", form->TabSheetMessages, false},
        {"on the page already", form->TabSheetCache, false},
        {"on the page, empty view", form->TabSheetCache, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form->PageControl->setCurrentWidget(c.startPage);
        if (c.emptyView)
            cacheTree->Clear();
        else if (cacheTree->TotalCount() == 0)
            action("cmShowAccounts")->trigger();
        const int before = form->CacheViewRefreshCount;
        action("cmShowCache")->trigger();
        EXPECT_EQ(form->PageControl->currentWidget(), form->TabSheetCache);
        EXPECT_EQ(form->CacheViewRefreshCount - before, 1);
        EXPECT_GT(cacheTree->TotalCount(), 0);
    }
}

TEST_F(CacheViewTest, ARefreshChangesNoFile)
{
    const auto before = snapshot();
    ASSERT_EQ(before.size(), 15u);
    tree()->SetFocusedNode(tree()->GetFirstChild(tree()->GetFirst()));
    for (bool fast : {false, true}) {
        OptimizeCacheBySpeed = fast;
        showCache();
        action("cmShowAccounts")->trigger();
        EXPECT_EQ(snapshot(), before) << (fast ? "fast view" : "classified");
    }
    // The confirmed spam a1 keeps its message file and its attributes,
    // which a poll's intake would erase.
    EXPECT_TRUE(exists("pop.example.org/alice/Msg-a1.txt"));
    EXPECT_EQ(FileGetAttr(cachePath("pop.example.org/alice/Hdr-a1.txt")), faArchive);
    EXPECT_EQ(UnconfirmedCount, 0);
}

TEST_F(CacheViewTest, Removals)
{
    showCache();
    // The popup: a message row offers keeping the header when its message is cached.
    cacheTree->SetFocusedNode(row(cacheTree, "Cheap pills"));
    form->PopupCachePopup();
    EXPECT_TRUE(action("cmRemoveMessage2")->isEnabled());
    EXPECT_EQ(action("cmWipeOut2")->text().toStdString(), "Remove message(s) and header(s) from cache");
    EXPECT_FALSE(action("cmSpamAbuse2")->isEnabled()) << "no address to report to";
    // With an address, the cache view's template command writes the template
    // of the focused message beside it.
    form->FSpamAbuseAddress = "abuse@example.net";
    form->PopupCachePopup();
    ASSERT_TRUE(action("cmSpamAbuse2")->isEnabled());
    boxes.clear();
    action("cmSpamAbuse2")->trigger();
    const QByteArray abuse =
        SpamAbuseTemplatePath(cacheTree->GetNodeData<VTMessageData>(row(cacheTree, "Cheap pills"))->MessagePath);
    EXPECT_TRUE(FileAge(abuse) >= 0) << abuse.constData();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("The spam abuse template successfully created."));
    QFile::remove(QFile::decodeName(abuse));
    cacheTree->SetFocusedNode(row(cacheTree, "alice"));
    form->PopupCachePopup();
    EXPECT_FALSE(action("cmRemoveMessage2")->isEnabled());
    EXPECT_FALSE(action("cmSpamAbuse2")->isEnabled()) << "a folder has no header to report";
    EXPECT_EQ(action("cmWipeOut2")->text().toStdString(), "Remove all stuff from the cache folder");

    // Shift+Del on messages: their message files go, the headers are marked
    // erased, the rows stay.
    cacheTree->ClearSelection();
    for (const char* s : {"Cheap pills", "More pills", "pills for the cat"})
        cacheTree->SetSelected(row(cacheTree, s), true);
    cacheTree->SetFocusedNode(row(cacheTree, "Cheap pills"));
    form->PopupCachePopup();  // as the menu opens
    boxes.clear();
    action("cmRemoveMessage2")->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Are you sure you want delete selected items from cache?");
    EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_FALSE(exists("pop.example.org/alice/Msg-a1.txt"));
    EXPECT_FALSE(exists("pop.example.org/alice/Msg-a3.txt"));
    EXPECT_TRUE(exists("pop.example.org/alice/Hdr-a1.txt"));
    EXPECT_EQ(FileGetAttr(cachePath("pop.example.org/alice/Hdr-a1.txt")), faArchive | faReadOnly);
    EXPECT_EQ(FileGetAttr(cachePath("pop.example.org/alice/Hdr-a2.txt")), faReadOnly);
    EXPECT_TRUE(cacheTree->GetNodeData<VTMessageData>(row(cacheTree, "Cheap pills"))->State & ErasedLocally);

    // No: nothing happens.
    cacheTree->ClearSelection();
    cacheTree->SetSelected(row(cacheTree, "Lottery"), true);
    boxAnswer = IDNO;
    action("cmWipeOut2")->trigger();
    EXPECT_TRUE(exists("pop.example.org/alice/Hdr-a5.txt"));
    // Del: both files and the row go, and the view is refreshed.
    boxAnswer = IDYES;
    action("cmWipeOut2")->trigger();
    EXPECT_FALSE(exists("pop.example.org/alice/Hdr-a5.txt"));
    EXPECT_FALSE(rows(cacheTree).contains("Lottery"));

    // Shift+Del on a folder asks, then removes nothing.
    cacheTree->ClearSelection();
    cacheTree->SetFocusedNode(row(cacheTree, "bob"));
    boxes.clear();
    action("cmRemoveMessage2")->trigger();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(exists("pop.example.org/bob/Hdr-b1.txt"));
    // Del on a user folder: asked for that folder, then it is gone.
    boxes.clear();
    action("cmWipeOut2")->trigger();
    ASSERT_EQ(boxes.size(), 2u);
    char root[PATH_MAX];
    ASSERT_TRUE(::realpath(cacheRoot().constData(), root));
    EXPECT_EQ(boxes[1].text.toStdString(), "Are you sure you want delete the entire folder '" + std::string(root)
                                               + "/pop.example.org/bob'?");
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(cachePath("pop.example.org/bob"))));
    EXPECT_TRUE(exists("pop.example.org/alice/Hdr-a1.txt"));
    EXPECT_FALSE(rows(cacheTree).contains("bob"));

    // A folder row that names a folder outside the cache removes nothing.
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    VirtualNode* carol = row(cacheTree, "carol");
    cacheTree->GetNodeData<VTMessageData>(carol)->Folder = QFile::encodeName(outside.path());
    cacheTree->SetFocusedNode(carol);
    boxes.clear();
    action("cmWipeOut2")->trigger();
    EXPECT_EQ(boxes.size(), 1u) << "only the first question";
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep.txt")));

    // From the message list: an account row removes the account's own
    // folder, whatever its text says; one not in the table removes nothing.
    if (!AccountList)
        CreateAccountList();
    AccountSettings settings;
    settings.cacheRoot = form->FMsgPath;
    settings.delimiter = '#';
    ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "40001", "alice#pop.example.org", settings), S_OK);
    ClientCustomData* alice = AccountList->AccountAt(0);
    ASSERT_TRUE(alice);
    ClientCustomData stranger;
    stranger.Folder = cachePath("mail.example.com" + kColon + "995/carol/");
    VirtualStringTree* list = form->VirtualTreeMessages;
    auto accountRow = [&](ClientCustomData* account, const char* subject) {
        VirtualNode* r = list->AddChild(nullptr);
        VTMessageData* data = list->GetNodeData<VTMessageData>(r);
        data->Subject = subject;
        data->Account = account;
        return r;
    };
    VirtualNode* strangerRow = accountRow(&stranger, "carol @ mail.example.com:995");
    VirtualNode* aliceRow = accountRow(alice, "bob @ pop.example.org");
    form->PageControl->setCurrentWidget(form->TabSheetMessages);
    list->SetFocusedNode(strangerRow);
    boxes.clear();
    action("cmWipeOut")->trigger();
    EXPECT_EQ(boxes.size(), 1u) << "an account not in the table has no folder to remove";
    EXPECT_TRUE(exists("mail.example.com" + kColon + "995/carol/Msg-x" + kSlash + "y.txt"));
    list->SetFocusedNode(aliceRow);
    boxes.clear();
    action("cmWipeOut")->trigger();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text.toStdString(), "Are you sure you want delete the entire folder '" + std::string(root)
                                               + "/pop.example.org/alice'?");
    EXPECT_FALSE(exists("pop.example.org/alice/Hdr-a1.txt"));
    EXPECT_TRUE(exists("pop.example.org"));
    AccountList->Clear();
}

// A removal of a row whose files a poll has just received, while they still
// wait for their batch, holds once the batch lands: the files do not come
// back, an erased message is not served again.
TEST_F(CacheViewTest, ARemovalHoldsForFilesWaitingForTheirBatch)
{
    const struct {
        const char* name;
        const char* command;
        bool headerStays;
    } cases[] = {
        {"message removed, header marked erased", nullptr, true},
        {"message and header removed", "cmWipeOut2", false},
    };
    showCache();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pair is received again and queued under temporary names.
        for (const char* name : {"Hdr-a3.txt", "Msg-a3.txt"}) {
            const QByteArray path = cachePath(QByteArray("pop.example.org/alice/") + name);
            ::unlink(path.constData());
            std::unique_ptr<DownloadFile> f = DownloadFile::Create(path, nullptr);
            ASSERT_TRUE(f && f->WriteLine("Subject: pills for the cat") && f->Queue(nullptr));
        }
        form->DeleteCacheItems(c.command ? action(c.command) : nullptr, cacheTree,
                               row(cacheTree, "pills for the cat"));
        DownloadFile::LandBatch();
        EXPECT_FALSE(exists("pop.example.org/alice/Msg-a3.txt"));
        EXPECT_EQ(exists("pop.example.org/alice/Hdr-a3.txt"), c.headerStays);
        if (c.headerStays) {
            EXPECT_TRUE(AttrToMessageState(FileGetAttr(cachePath("pop.example.org/alice/Hdr-a3.txt")))
                        & ErasedLocally);
        }
    }
}

// Files a poll received in its last moments get their names at exit,
// rather than being left for the next poll to fetch again.
TEST_F(CacheViewTest, TheWaitingBatchLandsAtExit)
{
    const QByteArray path = cachePath("pop.example.org/alice/Msg-a2.txt");
    std::unique_ptr<DownloadFile> f = DownloadFile::Create(path, nullptr);
    ASSERT_TRUE(f && f->WriteLine("More pills") && f->Queue(nullptr));
    ASSERT_FALSE(exists("pop.example.org/alice/Msg-a2.txt"));
    close();
    EXPECT_TRUE(exists("pop.example.org/alice/Msg-a2.txt"));
    EXPECT_EQ(DownloadFile::RemoveLeftovers(cachePath("pop.example.org/alice/")), 0);
}

TEST_F(CacheViewTest, ReclassificationOfTheFocusedMailbox)
{
    showCache();
    const auto before = snapshot();
    // A server row or no row: the message list is only emptied.
    VirtualStringTree* list = form->VirtualTreeMessages;
    list->AddChild(nullptr);
    cacheTree->SetFocusedNode(cacheTree->GetFirst());
    form->cmDebugClick();
    EXPECT_EQ(list->TotalCount(), 0);

    // A changed rule judges alice's cached headers anew.
    record(tree()->GetFirstChild(tree()->GetFirst()))->Likelihood = 90;
    SetRuleText(record(tree()->GetFirstChild(tree()->GetFirst()))->Value, "*cheap*");
    cacheTree->SetFocusedNode(row(cacheTree, "alice"));
    form->cmDebugClick();
    EXPECT_EQ(cacheTree->FocusedNode(), nullptr);
    EXPECT_EQ(rows(list).toStdString(), "Account: | alice @ pop.example.org\n"
                                        "  1 | Cheap pills | 1 | 1 | 0.96\n"
                                        "  2 | More pills | 1 | 1 | 0.00\n"
                                        "  3 | pills for the cat | 1 | 0 | 0.00\n"
                                        "  4 | pills again | 1 | -1 | 0.00\n"
                                        "  5 | Lottery | 1 | 1 | 0.00\n");
    EXPECT_EQ(list->CheckState(row(list, "pills again")), csUncheckedNormal);
    EXPECT_EQ(form->FClientEMailAddress, "alice @ pop.example.org");
    EXPECT_EQ(snapshot(), before);
    // The commands about accounts follow the poll command: these rows have none.
    for (bool pollable : {false, true}) {
        form->cmPollServer->setEnabled(pollable);
        cacheTree->SetFocusedNode(row(cacheTree, "alice"));
        form->cmDebugClick();
        // (cmPurge is hidden, and Qt keeps a hidden action disabled.)
        for (QAction* a : {form->cmPoll, form->cmConfirm, form->cmPurgeSpam})
            EXPECT_EQ(a->isEnabled(), pollable) << a->objectName().toStdString();
    }

    // An escaped id comes back with its characters, its message path escaped.
    cacheTree->SetFocusedNode(row(cacheTree, "carol"));
    form->cmDebugClick();
    const VTMessageData* hello = list->GetNodeData<VTMessageData>(row(list, "Hello"));
    EXPECT_EQ(hello->Uidl, "x/y");
    EXPECT_EQ(hello->MessagePath, cachePath("mail.example.com" + kColon + "995/carol/Msg-x" + kSlash + "y.txt"));
    EXPECT_EQ(rows(list).count(QLatin1Char('\n')), 2);
}

} // namespace
