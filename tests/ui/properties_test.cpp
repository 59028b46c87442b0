// Message properties and statistics through the real main window: the
// cached header shown as it is, the trace of its classification under the
// current rules in order (and nowhere else), "Add rule..." from a selected
// piece of a header line ending in a new rule of the rules tree, the counts
// of a mailbox, a cache folder and a whole tree, and the dialogs' places
// remembered for the run. Showing changes no file and no row state.
#include "dovecot_fixture.h"
#include "poll_support.h"
#include "rules_window_fixture.h"
#include "qt_app.h"
#include "shortcut_input.h"
#include "widget_input.h"

#include "platform/file_attributes.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/message_state.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/find_dialog.h"
#include "ui/properties_form.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

const char kRules[] = "Junk | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *offer* | Spam | 60\n"
                      "  Subject | contains | *sale* | Spam | 40\n"
                      "To | exists | - | Mail | 0\n";

const QByteArray kHeader = "From: Sender <sender@example.org>\r\n"
                           "To: alice@example.net\r\n"
                           "Subject: Great Spam offer, this week\r\n"
                           "X-Long: first part\r\n"
                           "\tand a folded part\r\n"
                           "\r\n"
                           "body line\r\n"
                           "X-Tarnock-SpamLikelihood: 0.1\r\n";

struct Row {
    const char* uidl;
    float likelihood;
    int decision;
    QByteArray header;  // null: no header file
};

// The statistics a command opens, as "caption | count validated spam %
// mail % wrong-spam % wrong-mail %", or "none" when no dialog opened.
QString StatisticsShown(const std::function<void()>& command)
{
    QString shown = QStringLiteral("none");
    WithModalDialog<TGroupPropertiesForm>(command, [&](TGroupPropertiesForm* d) {
        QStringList v;
        for (QLineEdit* e : {d->EditCount, d->EditValidated, d->EditSpamCount, d->EditSpam, d->EditMailCount,
                             d->EditMail, d->EditWrongSpamCount, d->EditWrongSpam, d->EditWrongMailCount,
                             d->EditWrongMail}) {
            EXPECT_TRUE(e->isReadOnly() && !e->isEnabled());
            // Readable: in the normal text colour, and never cut by its field.
            EXPECT_EQ(e->palette().color(QPalette::Disabled, QPalette::Text),
                      e->palette().color(QPalette::Active, QPalette::Text));
            QStyleOptionFrame frame;
            frame.initFrom(e);
            frame.lineWidth = e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, e);
            const QRect room = e->style()->subElementRect(QStyle::SE_LineEditContents, &frame, e);
            EXPECT_LE(e->fontMetrics().horizontalAdvance(e->text()), room.width() - 4)
                << e->objectName().toStdString() << " " << e->text().toStdString();
            v << e->text();
        }
        shown = d->windowTitle() + " | " + v.join(' ');
    });
    return shown;
}

class PropertiesTest : public RulesWindowTest {
protected:
    void SetUp() override
    {
        RulesWindowTest::SetUp();
        startWithRules(kRules);
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form.get(); }));
        list = form->VirtualTreeMessages;
        QDir(dir.path()).mkpath(QStringLiteral("Cache/pop.example.org/alice"));
        folder = QFile::encodeName(dir.filePath(QStringLiteral("Cache/pop.example.org/alice/")));
    }

    // An account row with its message rows, as a poll leaves them.
    VirtualNode* account(const QByteArray& name, const std::vector<Row>& rows, VirtualStringTree* tree = nullptr,
                         VirtualNode* parent = nullptr)
    {
        tree = tree ? tree : list;
        VirtualNode* a = tree->AddChild(parent);
        tree->GetNodeData<VTMessageData>(a)->Subject = name;
        tree->GetNodeData<VTMessageData>(a)->UserDecision = -1;
        for (const Row& r : rows) {
            VirtualNode* m = tree->AddChild(a);
            tree->SetCheckType(m, ctCheckBox);
            VTMessageData* d = tree->GetNodeData<VTMessageData>(m);
            d->Uidl = r.uidl;
            d->Subject = r.uidl;
            d->Likelihood = r.likelihood;
            d->UserDecision = r.decision;
            d->State = HeaderCached;
            d->HeaderPath = folder + "Hdr-" + r.uidl + ".txt";
            if (!r.header.isNull()) {
                QFile f(QFile::decodeName(d->HeaderPath));
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(r.header);
            }
        }
        tree->SetExpanded(a, true);
        return a;
    }
    // The row the command acts on: focused, in the tree that has the focus.
    void focus(VirtualStringTree* tree, VirtualNode* row)
    {
        form->PageControl->setCurrentWidget(tree == list ? form->TabSheetMessages : form->TabSheetCache);
        // A closed modal dialog may leave no window active here.
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form.get(); }));
        static_cast<QWidget*>(tree)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == tree; }));
        tree->SetFocusedNode(row);
    }
    // The properties of the focused row, with act run while they show.
    bool properties(const std::function<void(TPropertiesForm*)>& act)
    {
        return WithModalDialog<TPropertiesForm>(form->cmProperties, act);
    }
    // The statistics as "caption | count validated spam % mail % wrong-spam % wrong-mail %".
    QString statistics(QAction* command)
    {
        return StatisticsShown([command] { command->trigger(); });
    }
    QString statistics(const std::function<void()>& command) { return StatisticsShown(command); }
    static void select(QPlainTextEdit* pane, const QString& text, int occurrence = 0)
    {
        int at = -1;
        for (int i = 0; i <= occurrence; ++i)
            at = static_cast<int>(pane->toPlainText().indexOf(text, at + 1));
        ASSERT_GE(at, 0) << text.toStdString();
        QTextCursor c(pane->document());
        c.setPosition(at);
        c.setPosition(at + static_cast<int>(text.size()), QTextCursor::KeepAnchor);
        pane->setTextCursor(c);
    }
    QString fileState(const QByteArray& path) const
    {
        const QFileInfo info(QFile::decodeName(path));
        return QString::fromLatin1(readFile(info.filePath().mid(dir.path().size() + 1))) + "|"
            + QString::number(FileGetAttr(path)) + "|" + info.lastModified().toString(Qt::ISODateWithMs);
    }

    VirtualStringTree* list = nullptr;
    QByteArray folder;
};

TEST_F(PropertiesTest, ShowTheHeaderAndTheTraceOfItsClassificationInOrder)
{
    VirtualNode* a = account("alice @ pop.example.org", {{"m1", 0.1f, -1, kHeader}});
    VirtualNode* m = list->GetFirstChild(a);
    FileSetAttr(folder + "Hdr-m1.txt", MessageStateToAttr(0, HeaderCached | Delivered));
    // The user's unconfirmed choice and a hidden row stay as they are.
    list->SetCheckStateSilently(m, csCheckedNormal);
    const QString before = fileState(folder + "Hdr-m1.txt");
    const QString logBefore = form->RichEditClientDebug->toPlainText();
    OptimizeCacheBySpeed = true;  // the stored likelihood would skip the rules; properties never do

    focus(list, m);
    ASSERT_TRUE(properties([&](TPropertiesForm* d) {
        EXPECT_EQ(PropertiesForm, d);
        EXPECT_EQ(d->windowTitle(), "Message Properties : m1");
        EXPECT_EQ(d->RichEditHeader->toPlainText(), QString::fromLatin1(kHeader).replace("\r\n", "\n"));
        EXPECT_EQ(d->RichEditConclusion->toPlainText(),
                  "  Spam Rule 'Subject' 'contains' *offer* triggered [60.00] with ' Great Spam offer, this week'\n"
                  "Spam Group Rule [OR] 'Junk' triggered [60.00]\n"
                  "Mail Rule 'To' 'exists' triggered [ 0.00]\n"
                  "Final binary logic decision is: mail\n"
                  "Likelihood of spam:  0.00\n"
                  "Combined result of probabilistic estimation and binary logic gives  0.00");
        EXPECT_TRUE(d->RichEditHeader->isReadOnly() && d->RichEditConclusion->isReadOnly());
        EXPECT_EQ(d->RichEditHeader->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(d->RichEditHeader->font(), form->FontDialogFont);
        EXPECT_GE(d->minimumWidth(), 426);
        EXPECT_GE(d->minimumHeight(), 280);
        EXPECT_TRUE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(d->windowFlags() & Qt::WindowMinimizeButtonHint);
    }));
    EXPECT_EQ(PropertiesForm, nullptr);
    EXPECT_FALSE(TraceToProperties);
    // The trace went nowhere else; the file and the row's check box are as they were.
    EXPECT_EQ(form->RichEditClientDebug->toPlainText().count("triggered"), logBefore.count("triggered"));
    EXPECT_EQ(fileState(folder + "Hdr-m1.txt"), before);
    EXPECT_EQ(list->CheckState(m), csCheckedNormal);
    // The row's values follow the current rules.
    EXPECT_FLOAT_EQ(list->GetNodeData<VTMessageData>(m)->Likelihood, 0.0f);
    OptimizeCacheBySpeed = false;
}

TEST_F(PropertiesTest, RichTextAndMarkupShowAsTheirCharacters)
{
    const QByteArray rich = "{\\rtf1\\ansi {\\b Subject: bold}\\par}\r\nSubject: <b>not bold</b> <html><body>x</body></html>\r\n";
    VirtualNode* a = account("alice", {{"rtf", 0.5f, -1, rich}});
    focus(list, list->GetFirstChild(a));
    ASSERT_TRUE(properties([&](TPropertiesForm* d) {
        EXPECT_EQ(d->RichEditHeader->toPlainText(), QString::fromLatin1(rich).replace("\r\n", "\n"));
        EXPECT_EQ(d->RichEditHeader->document()->blockCount(), 3);
    }));
}

TEST_F(PropertiesTest, AHeaderFileThatCannotBeReadShowsTheErrorAndNoDialog)
{
    VirtualNode* a = account("alice", {{"gone", 0.5f, -1, QByteArray()}});
    focus(list, list->GetFirstChild(a));
    EXPECT_FALSE(properties([](TPropertiesForm*) {}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].text.isEmpty());
    EXPECT_EQ(PropertiesForm, nullptr);
    EXPECT_FALSE(TraceToProperties);
}

struct AddRuleCase {
    const char* name;
    const char* selection;  // empty: nothing selected
    int occurrence;
    int answer;
    const char* asked;    // the last message box, or empty for none
    const char* newRule;  // the new top-level rule as the tree shows it, or empty for none
};

TEST_F(PropertiesTest, AddRuleFromASelectedPieceOfAHeaderLine)
{
    const QByteArray header = kHeader + "Comment: a, b\r\n";
    const AddRuleCase cases[] = {
        {"a word of the Subject line", "Spam", 0, IDYES,
         "Do you want to add the following spam rule:\n'Subject' contains '*Spam*' ?",
         "Subject | contains | *Spam* | Spam"},
        {"a folded line belongs to the field above", "folded", 0, IDYES,
         "Do you want to add the following spam rule:\n'X-Long' contains '*folded*' ?",
         "X-Long | contains | *folded* | Spam"},
        {"a comma becomes the one-character wildcard", "a, b", 0, IDYES,
         "Do you want to add the following spam rule:\n'Comment' contains '*a~ b*' ?",
         "Comment | contains | *a~ b* | Spam"},
        {"the user says no", "Spam", 0, IDNO, "Do you want to add the following spam rule:\n'Subject' contains '*Spam*' ?",
         ""},
        {"nothing selected", "", 0, IDYES, "Please select a string to add as new rule argument.", ""},
    };
    for (const AddRuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (VirtualNode* n = list->GetFirstChild(nullptr); n; n = list->GetFirstChild(nullptr))
            list->DeleteNode(n);
        VirtualNode* a = account("alice", {{"m1", 0.1f, -1, header}});
        const QByteArray rulesBefore = rulesText();
        // A focused rule, and the editor's other settings used as they stand.
        form->VirtualTree->SetFocusedNode(form->VirtualTree->GetFirst());
        form->EditLikelihood->setText(QStringLiteral("70"));
        form->RadioButtonMail->setChecked(true);
        boxes.clear();
        boxAnswer = c.answer;
        focus(list, list->GetFirstChild(a));
        ASSERT_TRUE(properties([&](TPropertiesForm* d) {
            if (*c.selection)
                select(d->RichEditHeader, QString::fromLatin1(c.selection), c.occurrence);
            d->ButtonAddRule->click();
        }));
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().text, QString::fromLatin1(c.asked));
        EXPECT_EQ(boxes.back().caption, "Tarnock 2.3");
        EXPECT_EQ(boxes.back().flags, *c.selection && c.answer != IDOK ? (MB_YESNO | MB_ICONQUESTION) : MB_OK);
        if (!*c.newRule) {
            EXPECT_EQ(rulesText(), rulesBefore);
            continue;
        }
        // A new spam rule at the top level, at the end.
        VirtualNode* last = form->VirtualTree->GetLastChild(nullptr);
        const RuleNodeData* rule = record(last);
        EXPECT_EQ(QString::fromLatin1(RuleText(rule->Object)) + " | contains | " + RuleText(rule->Value) + " | "
                      + (rule->Kind == 0 ? "Spam" : "Mail"),
                  QString::fromLatin1(c.newRule));
        EXPECT_EQ(rule->CheckType, 0);
        EXPECT_EQ(rule->Likelihood, 70);
        EXPECT_EQ(form->VirtualTree->GetNodeLevel(last), 0);
        EXPECT_TRUE(form->FRulesModified);
        // Stored, the rule comes back the same.
        EXPECT_TRUE(rulesText().contains(c.newRule)) << rulesText().constData();
    }
}

TEST_F(PropertiesTest, AddRuleWithoutAFieldAboveSaysSo)
{
    VirtualNode* a = account("alice", {{"m1", 0.1f, -1, " continued without a field\r\n1st: no letter first\r\n"}});
    focus(list, list->GetFirstChild(a));
    ASSERT_TRUE(properties([&](TPropertiesForm* d) {
        select(d->RichEditHeader, QStringLiteral("no letter"));
        d->ButtonAddRule->click();
    }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Fieldname can not be found in precedence of the text fragment you selected.");
    EXPECT_EQ(boxes[0].caption, "Tarnock 2.3");
}

TEST_F(PropertiesTest, FindInTheDialogAndItsPlaceRememberedForTheRun)
{
    VirtualNode* a = account("alice", {{"m1", 0.1f, -1, kHeader}});
    TPropertiesForm::PropertiesPlacement.clear();
    TPropertiesForm::ConclusionPaneHeight = 0;
    QRect placed;
    int conclusion = 0;
    focus(list, list->GetFirstChild(a));
    ASSERT_TRUE(properties([&](TPropertiesForm* d) {
        ASSERT_TRUE(WaitUntil([&] { return d->RichEditConclusion->height() == 97; })) << d->RichEditConclusion->height();
        // Ctrl+F searches the header pane when no pane has the focus.
        d->ButtonClose->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return d->ButtonClose->hasFocus(); }));
        EXPECT_TRUE(input::PressKeyWithShortcuts(Qt::Key_F, Qt::ControlModifier));
        TFindDialog* find = form->FindDialog;
        ASSERT_TRUE(find->isVisible());
        EXPECT_EQ(find->Tag.pane, d->RichEditHeader);
        EXPECT_EQ(find->parentWidget(), d) << "usable while the dialog is modal";
        find->EditFindText->setText(QStringLiteral("folded"));
        find->ButtonFindNext->click();
        EXPECT_EQ(d->RichEditHeader->textCursor().selectedText(), "folded");
        // The user drags the splitter and moves the dialog.
        QSplitterHandle* handle = d->Splitter1->handle(1);
        const QPoint mid = handle->rect().center();
        input::SendMouse(handle, QEvent::MouseButtonPress, mid, Qt::LeftButton, Qt::NoModifier);
        input::SendMouse(handle, QEvent::MouseMove, mid - QPoint(0, 40), Qt::LeftButton, Qt::NoModifier);
        input::SendMouse(handle, QEvent::MouseButtonRelease, mid - QPoint(0, 40), Qt::LeftButton, Qt::NoModifier);
        conclusion = d->RichEditConclusion->height();
        EXPECT_GT(conclusion, 97);
        d->setGeometry(d->geometry().translated(30, 20).adjusted(0, 0, 40, 30));
        placed = d->geometry();
    }));
    // Closing the dialog closed the find dialog, which stays the main window's.
    EXPECT_FALSE(form->FindDialog->isVisible());
    EXPECT_EQ(form->FindDialog->parentWidget(), form.get());
    EXPECT_EQ(TPropertiesForm::ConclusionPaneHeight, conclusion);
    EXPECT_FALSE(TPropertiesForm::PropertiesPlacement.isEmpty());

    focus(list, list->GetFirstChild(a));
    ASSERT_TRUE(properties([&](TPropertiesForm* d) {
        EXPECT_EQ(d->geometry().size(), placed.size());
        EXPECT_TRUE(WaitUntil([&] { return d->RichEditConclusion->height() == conclusion; }))
            << d->RichEditConclusion->height() << " for " << conclusion;
    }));
}

TEST_F(PropertiesTest, StatisticsOfAMailboxAFolderAndAWholeTree)
{
    EXPECT_EQ(form->cmProperties->toolTip(), "Show message header or mailbox statistics");
    EXPECT_EQ(form->cmStatistics->text(), "Statistics");
    VirtualNode* ann = account("ann @ pop.example.org",
                               {{"a1", 0.9f, 0, kHeader}, {"a2", 0.8f, 1, kHeader}, {"a3", 0.1f, -1, kHeader},
                                {"a4", 0.7f, -1, kHeader}});
    VirtualNode* bob = account("bob @ pop.example.org", {{"b1", 0.2f, -1, kHeader}, {"b2", 0.6f, -1, kHeader}});
    Threshold = 0.5f;
    focus(list, ann);
    EXPECT_EQ(statistics(form->cmProperties), "Statistics for ann @ pop.example.org | 4 2 2 50.00 2 50.00 1 50.00 0 0.00");
    focus(list, bob);
    EXPECT_EQ(statistics(form->cmProperties), "Statistics for bob @ pop.example.org | 2 0 1 50.00 1 50.00 0 n/a 0 n/a");
    // "Statistics" of the View menu: the whole tree that has the focus.
    focus(list, bob);
    EXPECT_EQ(statistics(form->cmStatistics), "Total statistics | 6 2 3 50.00 3 50.00 1 50.00 0 0.00");
    EXPECT_EQ(list->FocusedNode(), nullptr);

    // The cache view: a server row does nothing, a user row counts its folder.
    VirtualStringTree* cache = form->VirtualTreeCache;
    VirtualNode* server = cache->AddChild(nullptr);
    cache->GetNodeData<VTMessageData>(server)->Subject = "pop.example.org";
    account("ann", {{"c1", 0.9f, -1, kHeader}, {"c2", 0.2f, 1, kHeader}}, cache, server);
    VirtualNode* carl = account("carl", {{"c3", 0.1f, -1, kHeader}}, cache, server);
    focus(cache, server);
    EXPECT_EQ(statistics(form->cmProperties2), "none");
    focus(cache, carl);
    EXPECT_EQ(statistics(form->cmProperties2), "Statistics for carl | 1 0 0 0.00 1 100.00 0 n/a 0 n/a");
    focus(cache, carl);
    EXPECT_EQ(statistics(form->cmStatistics), "Total statistics | 3 1 2 66.67 1 33.33 0 0.00 1 100.00");

    // With the network busy, or the focus outside both trees, a row's
    // properties do not open.
    // (Set after the focus: the status timer sets it from the network's
    // real state whenever the event loop runs.)
    focus(list, ann);
    form->FNetworkBusy = true;
    EXPECT_EQ(statistics(form->cmProperties), "none");
    form->FNetworkBusy = false;
    form->PageControl->setCurrentWidget(form->TabSheetLog);
    form->activateWindow();
    static_cast<QWidget*>(form->RichEditDebug)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return form->RichEditDebug->hasFocus(); }));
    EXPECT_EQ(statistics(form->cmProperties), "none");
}

// View -> Statistics with the focus in neither tree: after a poll on a
// display without a window manager (the window never had a click), and on
// the pages without a tree. It counts the tree of the page in view, or the
// message list.
class StatisticsWithoutFocusTest : public PollWindowTest {};

TEST_F(StatisticsWithoutFocusTest, CountTheTreeOfThePageInViewOrTheMessageList)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    const auto dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice", {DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml")},
                         &why))
        << why.toStdString();
    // A folder an earlier run cached: the cache view counts it, the message
    // list does not.
    const QByteArray bob = form->FMsgPath + "other.example.org/bob/";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(bob)));
    QFile earlier(QFile::decodeName(bob + HeaderFileName("b1")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("Subject: earlier\r\nFrom: b@example.org\r\n\r\n");
    earlier.close();
    ClientCustomData* alice = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(alice);
    form->show();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_EQ(form->VirtualTreeMessages->ChildCount(alice->AccountNode), 2u);

    const QString listTotal = QStringLiteral("Total statistics | 2 0 0 0.00 2 100.00 0 n/a 0 n/a");
    const QString cacheTotal = QStringLiteral("Total statistics | 3 0 0 0.00 3 100.00 0 n/a 0 n/a");
    const struct {
        const char* name;
        QWidget* page;
        QWidget* focus;  // null: nowhere
        QString shown;
    } cases[] = {
        {"after the poll, the focus nowhere", form->TabSheetMessages, nullptr, listTotal},
        {"the Activity Log page, the focus in a log pane", form->TabSheetLog, form->RichEditDebug, listTotal},
        {"the Filtering Rules page, the focus in the rules tree", form->TabSheetRules, form->VirtualTree, listTotal},
        {"the Message Cache page, the focus nowhere", form->TabSheetCache, nullptr, cacheTotal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->PageControl->setCurrentWidget(c.page);
        if (c.focus)
            ASSERT_TRUE(WaitUntil([&] {
                c.focus->setFocus();
                return form->focusWidget() == c.focus;
            }));
        else if (QWidget* w = form->focusWidget())
            w->clearFocus();
        ASSERT_EQ(form->focusWidget(), c.focus);
        EXPECT_EQ(StatisticsShown([&] { form->cmStatistics->trigger(); }), c.shown);
    }
}

// "Statistics" of the View menu chosen as a person chooses it, by mouse (the
// title on the menu bar, then the item) or by keyboard (Alt+V, arrow keys,
// Return): the whole tree that had the focus before the menu opened.
TEST_F(PropertiesTest, StatisticsThroughTheViewMenuByMouseAndByKeyboard)
{
    VirtualNode* ann = account("ann @ pop.example.org", {{"a1", 0.9f, 0, kHeader}, {"a2", 0.8f, 1, kHeader}});
    account("bob @ pop.example.org", {{"b1", 0.2f, -1, kHeader}});
    VirtualStringTree* cache = form->VirtualTreeCache;
    VirtualNode* server = cache->AddChild(nullptr);
    cache->GetNodeData<VTMessageData>(server)->Subject = "pop.example.org";
    VirtualNode* carl = account("carl", {{"c1", 0.1f, -1, kHeader}, {"c2", 0.7f, 1, kHeader}}, cache, server);
    Threshold = 0.5f;
    QMenu* view = form->MenuView;
    QMenuBar* bar = form->menuBar();

    // Opens the View menu; the step that chooses the item is returned.
    const auto openView = [&](bool keyboard) -> std::function<void()> {
        // The status timer enables the menu once it has seen the rows.
        EXPECT_TRUE(WaitUntil([&] { return view->isEnabled(); }));
        if (keyboard) {
            EXPECT_TRUE(input::PressKeyWithShortcuts(Qt::Key_V, Qt::AltModifier));
            EXPECT_TRUE(WaitUntil([&] { return view->isVisible(); }));
            for (int i = 0; i < view->actions().size() && view->activeAction() != form->cmStatistics; ++i)
                input::TypeKey(view, Qt::Key_Down);
            EXPECT_EQ(view->activeAction(), form->cmStatistics);
            return [view] { input::TypeKey(view, Qt::Key_Return); };
        }
        const QPoint title = bar->actionGeometry(view->menuAction()).center();
        input::ClickAt(bar, title);
        EXPECT_TRUE(WaitUntil([&] { return view->isVisible(); }));
        const QPoint item = view->actionGeometry(form->cmStatistics).center();
        input::SendMouse(view, QEvent::MouseMove, item, Qt::NoButton, Qt::NoModifier);
        return [view, item] { input::ClickAt(view, item); };
    };

    const QString listTotal = QStringLiteral("Total statistics | 3 2 1 33.33 2 66.67 1 50.00 0 0.00");
    const QString cacheTotal = QStringLiteral("Total statistics | 2 1 1 50.00 1 50.00 0 0.00 0 0.00");
    const struct {
        const char* name;
        VirtualStringTree* tree;
        VirtualNode* row;
        QString shown;
    } cases[] = {
        {"message list, an account row", list, ann, listTotal},
        {"message list, a message row", list, list->GetFirstChild(ann), listTotal},
        {"message list, no row", list, nullptr, listTotal},
        {"cache view, a folder row", cache, carl, cacheTotal},
        {"cache view, a server row", cache, server, cacheTotal},
        {"cache view, no row", cache, nullptr, cacheTotal},
    };
    // Another program's window in front: a person's click still reaches the
    // menu of this window (a display without a window manager, or focus
    // given by the pointer, leaves it inactive), keys do not.
    QWidget elsewhere;
    elsewhere.setWindowTitle(QStringLiteral("another program"));
    const auto putInFront = [&] {
        elsewhere.show();
        elsewhere.activateWindow();
        EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));
    };
    const struct {
        const char* name;
        bool keyboard;
        bool inactive;  // another program's window in front
    } ways[] = {
        {"by mouse", false, false},
        {"by keyboard", true, false},
        {"by mouse, the window not active", false, true},
    };
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ", " + c.name);
            focus(c.tree, c.row);
            if (way.inactive)
                putInFront();
            const std::function<void()> choose = openView(way.keyboard);
            EXPECT_EQ(statistics(choose), c.shown);
            EXPECT_FALSE(view->isVisible());
            EXPECT_EQ(c.tree->FocusedNode(), nullptr);
            elsewhere.hide();
        }
    }

    // While a poll runs the command is refused, and says so.
    CreateAccountList();
    AccountSettings settings;
    settings.cacheRoot = form->FMsgPath;
    settings.delimiter = '#';
    ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "40000", "ann#pop.example.org", settings), S_OK);
    ClientCustomData* polled = nullptr;
    ASSERT_EQ(AccountList->SetAccountPassword("127.0.0.1", "40000", "pw", &polled), S_OK);
    AccountList->ReleaseAccount("127.0.0.1", "40000", false);
    // The poll began after the status timer last looked, so the menu is
    // still enabled: the timer is held until the poll is over.
    ASSERT_TRUE(WaitUntil([&] { return view->isEnabled(); }));
    form->TimerNetworkActivity->SetEnabled(false);
    polled->Busy = true;
    for (bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "busy, by keyboard" : "busy, by mouse");
        form->StatusPanels[2]->clear();
        focus(list, ann);
        const std::function<void()> choose = openView(keyboard);
        EXPECT_EQ(statistics(choose), "none");
        EXPECT_EQ(form->StatusPanels[2]->text(),
                  "Server or client is busy, please wait until current operation ends");
    }
    polled->Busy = false;
    form->TimerNetworkActivity->SetEnabled(true);
    focus(list, ann);
    EXPECT_EQ(statistics(openView(false)), listTotal);
    AccountList->Clear();
}

TEST_F(PropertiesTest, DoubleClickOpensTheProperties)
{
    VirtualNode* a = account("alice", {{"m1", 0.1f, -1, kHeader}});
    VirtualNode* m = list->GetFirstChild(a);
    focus(list, m);
    bool shown = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<TPropertiesForm*>(QApplication::activeModalWidget())) {
            shown = true;
            d->reject();
        }
    });
    timer.start(0);
    input::DoubleClickAt(list->viewport(), list->GetDisplayRect(m, 1).center());
    EXPECT_TRUE(shown);
}

} // namespace
