// The two log panes of the "Activity Log" page through the real main window:
// the popup opened over a pane acts on that pane only (clear, save, find),
// the saved file holds the pane's lines with CR LF ends, the panes keep a
// bounded number of lines, and the focused pane is shown lighter.
#include "message_list_fixture.h"
#include "shortcut_input.h"

#include "platform/clock.h"
#include "proxy/log_shrink.h"
#include "ui/find_dialog.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>

namespace {

class LogPanesTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        QFile ini(dir.filePath(QStringLiteral("TarnockS.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nServerActive=0\r\nShowDebug=1\r\nLogLevel=2\r\nServerLogLevel=2\r\n");
        ini.close();
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        form = std::make_unique<TPOP3ServerFilterForm>();
        form->PageControl->setCurrentWidget(form->TabSheetLog);
        form->resize(900, 700);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return form->RichEditDebug->isVisible() && QApplication::activeWindow(); }));
        upper = form->RichEditDebug;
        lower = form->RichEditClientDebug;
        // Start-up lines go, as "Clear all" takes them.
        for (QPlainTextEdit* pane : {upper, lower}) {
            form->PopupLogTag = pane;
            form->cmClearClick();
        }
    }
    void TearDown() override
    {
        form.reset();
        SetMessageBoxAnswerer({});
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
    }

    // A right click on a pane: it takes the focus and its popup opens.
    void rightClick(QPlainTextEdit* pane)
    {
        const QPoint at(20, 20);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane->viewport(), &e);
        ASSERT_TRUE(form->PopupLog->isVisible());
    }
    // Chooses an item of the open popup.
    void choose(QAction* item)
    {
        form->PopupLog->hide();
        item->trigger();
    }
    QString status() const { return form->StatusPanels[2]->text(); }

    std::unique_ptr<TPOP3ServerFilterForm> form;
    QPlainTextEdit* upper = nullptr;
    QPlainTextEdit* lower = nullptr;
    std::vector<MessageBoxRequest> boxes;
};

TEST_F(LogPanesTest, PageHoldsBothPanesWithTheirTitlesAndLevels)
{
    EXPECT_EQ(form->PageControl->tabText(form->PageControl->indexOf(form->TabSheetLog)), "Activity Log");
    // The Setup page keeps its place before it.
    EXPECT_EQ(form->PageControl->indexOf(form->TabSheetSetup), 3);
    EXPECT_EQ(form->PageControl->indexOf(form->TabSheetLog), 4);
    auto* serverTitle = form->findChild<QLabel*>(QStringLiteral("LabelServerDebug"));
    auto* clientTitle = form->findChild<QLabel*>(QStringLiteral("LabelClientLog"));
    ASSERT_TRUE(serverTitle && clientTitle);
    EXPECT_EQ(serverTitle->text(), "Inbound connections (server):");
    EXPECT_EQ(serverTitle->toolTip(), "Requests to local POP3-server and its responces");
    EXPECT_EQ(clientTitle->text(), "Outbound connections (clients):");
    EXPECT_EQ(clientTitle->toolTip(), "Commands to remote POP3-servers and responces from them");
    // One above the other, each at least 100 pixels high.
    EXPECT_EQ(form->SplitterDebug->orientation(), Qt::Vertical);
    EXPECT_LT(upper->mapTo(form.get(), QPoint()).y(), lower->mapTo(form.get(), QPoint()).y());
    form->SplitterDebug->setSizes({2000, 1});
    EXPECT_GE(lower->height(), 100);
    // The level boxes set the panes' levels.
    form->ComboBoxLogLevel->setCurrentIndex(0);
    form->ComboBoxServerLogLevel->setCurrentIndex(1);
    EXPECT_EQ(form->FClientLogLevel, 0);
    EXPECT_EQ(form->FServerLogLevel, 1);
    EXPECT_EQ(form->ComboBoxLogLevel->itemText(2), "System");
    EXPECT_EQ(form->ComboBoxLogLevel->toolTip(), "Choose detail level for logging");
}

TEST_F(LogPanesTest, PopupItemsAndClearActsOnTheClickedPaneOnly)
{
    QStringList items;
    for (QAction* a : form->PopupLog->actions())
        items << (a->isSeparator() ? QStringLiteral("-") : a->text() + "|" + a->shortcut().toString());
    EXPECT_EQ(items.join(", "), "Clear all|Ctrl+Del, -, " + form->cmAutoShrinkLog->text() + "|, -, Save|Ctrl+V, Find...|Ctrl+F");
    EXPECT_TRUE(form->cmAutoShrinkLog->isCheckable());

    form->WriteLog("server line", LogServer, 0);
    form->WriteLog("client line", LogClient, 0);
    form->ShowStatus("old status", nullptr, 2);
    rightClick(lower);
    EXPECT_EQ(QApplication::focusWidget(), lower);
    EXPECT_EQ(form->PopupLogTag, lower);
    EXPECT_EQ(status(), "") << "the popup empties status panel 2";
    choose(form->cmClear);
    EXPECT_TRUE(lower->toPlainText().isEmpty());
    EXPECT_EQ(upper->toPlainText(), "server line");

    // The key of the item works in the focused pane too.
    upper->setFocus();
    input::PressKeyWithShortcuts(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(upper->toPlainText().isEmpty());
    // Ctrl+F here searches the pane, ahead of the window's font command.
    input::PressKeyWithShortcuts(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(form->FindDialog->isVisible());
    EXPECT_EQ(form->FindDialog->Tag.pane, upper);
    form->FindDialog->CloseDialog();

    // Opened elsewhere, the commands do nothing.
    form->WriteLog("kept", LogServer, 0);
    form->TabSheetLog->setFocus();
    form->PopupLogPopup();
    EXPECT_EQ(form->PopupLogTag, nullptr);
    form->cmClear->trigger();
    EXPECT_EQ(form->cmSaveLogClick(), QString());
    EXPECT_EQ(upper->toPlainText(), "kept");
}

TEST_F(LogPanesTest, SaveWritesThePaneWithCrLfUnderItsTimeStampedName)
{
    Clock::setNowForTest(QDateTime(QDate(2026, 12, 13), QTime(18, 50, 2)));
    form->WriteLog("first", LogServer, 0);
    form->WriteLog("second ä", LogServer, 0);
    rightClick(upper);
    choose(form->cmSaveLog);
    const QString name = dir.filePath(QStringLiteral("Server 13-12-2026 18=50=02.log"));
    QFile saved(name);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << QDir(dir.path()).entryList().join(", ").toStdString();
    EXPECT_EQ(saved.readAll(), "first\r\nsecond \xc3\xa4\r\n");
    saved.close();
    EXPECT_EQ(status(), "Log file saved");

    // A second save within the same second replaces the file.
    form->WriteLog("third", LogServer, 0);
    rightClick(upper);
    choose(form->cmSaveLog);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "first\r\nsecond \xc3\xa4\r\nthird\r\n");
    saved.close();

    // The lower pane is saved as the client log; an empty pane as an empty file.
    rightClick(lower);
    choose(form->cmSaveLog);
    QFile client(dir.filePath(QStringLiteral("Client 13-12-2026 18=50=02.log")));
    ASSERT_TRUE(client.open(QIODevice::ReadOnly));
    EXPECT_EQ(client.readAll(), "");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LogPanesTest, SaveThatCannotWriteSaysWhyAndNotSaved)
{
    form->WriteLog("line", LogClient, 0);
    ProgramPaths::SetProgramFolderForTest(dir.filePath(QStringLiteral("no/such/folder")));
    rightClick(lower);
    form->ShowStatus("", nullptr, 2);
    choose(form->cmSaveLog);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_TRUE(boxes[0].text.contains("no/such/folder")) << boxes[0].text.toStdString();
    EXPECT_NE(status(), "Log file saved");
}

TEST_F(LogPanesTest, FindFromThePopupSearchesThatPaneOnly)
{
    form->WriteLog("only the client pane has the needle", LogClient, 0);
    form->WriteLog("the server pane has hay", LogServer, 0);
    // The user clicks at the top of the upper pane (new lines leave the caret at the end).
    upper->moveCursor(QTextCursor::Start);
    lower->moveCursor(QTextCursor::Start);
    rightClick(upper);
    choose(form->cmFind);
    TFindDialog* find = form->FindDialog;
    ASSERT_TRUE(find->isVisible());
    EXPECT_EQ(find->Tag.pane, upper);
    find->EditFindText->setText(QStringLiteral("needle"));
    find->ButtonFindNext->click();
    EXPECT_EQ(status(), "No more");
    EXPECT_FALSE(upper->textCursor().hasSelection());
    find->EditFindText->setText(QStringLiteral("hay"));
    find->ButtonFindNext->click();
    EXPECT_EQ(status(), "Found");
    EXPECT_EQ(upper->textCursor().selectedText(), "hay");
    EXPECT_TRUE(lower->textCursor().selectedText().isEmpty());
    find->ButtonCancel->click();
    EXPECT_FALSE(find->isVisible());
}

TEST_F(LogPanesTest, PanesKeepABoundedNumberOfLines)
{
    for (int i = 0; i < kLogPaneMaxLines + 25; ++i)
        form->WriteLog("line " + QByteArray::number(i), LogClient, 0);
    EXPECT_EQ(lower->document()->blockCount(), kLogPaneMaxLines);
    EXPECT_EQ(lower->document()->firstBlock().text(), "line 25");
    EXPECT_EQ(lower->document()->lastBlock().text(), QStringLiteral("line %1").arg(kLogPaneMaxLines + 24));
}

TEST_F(LogPanesTest, FocusedPaneIsLighter)
{
    const QColor face = form->palette().color(QPalette::Button);
    const QColor light = form->palette().color(QPalette::Light);
    ASSERT_NE(face, light);
    upper->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return upper->hasFocus(); }));
    EXPECT_EQ(upper->palette().color(QPalette::Base), light);
    EXPECT_EQ(lower->palette().color(QPalette::Base), face);
    lower->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return lower->hasFocus(); }));
    EXPECT_EQ(upper->palette().color(QPalette::Base), face);
    EXPECT_EQ(lower->palette().color(QPalette::Base), light);
}

} // namespace
