// The notification area and the window's own handling through the real
// window: going to the tray and back, the tray menu's commands, the exit
// question, the forwarding commands, the percentage painted over the
// progress bar, the hints, and a desktop without a notification area.
#include "platform/ui/message_box.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "ui/main_window.h"
#include "ui/tray_icons.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextCursor>
#include <QToolButton>

namespace {

// Fixture: each test gets a fresh program folder and an empty account list, and every message box
// is recorded in boxes and answered with answer instead of being shown.
class TrayTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        CreateAccountList();
        // The answerer runs inside the code under test, so a test can set answer before triggering
        // a command and inspect boxes right after it.
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return answer;
        });
    }
    void TearDown() override
    {
        // The window is destroyed before the account list is cleared and the answerer removed, so
        // nothing it does while closing reaches a cleared list or a real message box.
        form.reset();
        AccountList->Clear();
        SetMessageBoxAnswerer({});
        FreshProgramFolderTest::TearDown();
    }
    // serverPort 0: the local server stays off.
    void start(bool hidden, bool tray, quint16 serverPort = 0)
    {
        // The settings file is written before the window is built because FormCreate reads it.
        // With a port, the server is switched on at that port; port 0 writes only ServerActive=0.
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(serverPort ? "[Data]\r\nServerActive=1\r\nServerPort=" + QByteArray::number(serverPort) + "\r\n"
                             : QByteArray("[Data]\r\nServerActive=0\r\n"));
        ini.close();
        form = std::make_unique<TPOP3ServerFilterForm>(hidden);
        // TrayAvailable is replaced before FormCreate so that the test, not the desktop, decides
        // whether a notification area exists.
        form->TrayAvailable = [tray] { return tray; };
        form->FormCreate();
    }
    QStringList trayMenu()
    {
        // Emitting aboutToShow lets the form rebuild the menu as it would when the user opens it,
        // so the texts follow the current server state, such as Pause versus Resume.
        emit form->TrayMenu->aboutToShow();
        QStringList items;
        // Separators become "-" so that the whole menu compares as one string list.
        for (QAction* a : form->TrayMenu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return items;
    }
    // Runs every tray menu action whose data equals id, after rebuilding the menu so the actions
    // exist and are current. An id that no action carries does nothing.
    void trayCommand(int id)
    {
        emit form->TrayMenu->aboutToShow();
        for (QAction* a : form->TrayMenu->actions())
            if (a->data().toInt() == id)
                a->trigger();
    }
    // Being in the tray needs both a hidden window and a visible icon; either one alone is not
    // enough.
    bool inTray() const { return form->isHidden() && form->TrayIcon->isVisible(); }

    std::unique_ptr<TPOP3ServerFilterForm> form;
    std::vector<MessageBoxRequest> boxes;
    int answer = IDYES;
};

TEST_F(TrayTest, MinimisingHidesToTheTrayAndActivationRestores)
{
    struct Case {
        const char* name;
        bool maximised;
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    } cases[] = {
        {"click", false, QSystemTrayIcon::Trigger, true},
        {"double click, maximised before", true, QSystemTrayIcon::DoubleClick, true},
        {"middle click", false, QSystemTrayIcon::MiddleClick, false},
        {"menu", false, QSystemTrayIcon::Context, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh window and destroys it at the end of the loop, so no state
        // leaks between cases.
        start(false, true);
        if (c.maximised)
            form->showMaximized();
        // The user minimises the window: it goes to the tray.
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
        ASSERT_TRUE(WaitUntil([&] { return inTray(); }));
        EXPECT_EQ(SavedWindowState, c.maximised ? 2 : 0);
        EXPECT_EQ(form->TrayIcon->toolTip(), "Tarnock: stopped");
        EXPECT_FALSE(RaisedFromTray);
        // Only Trigger and DoubleClick restore the window; MiddleClick and Context leave it hidden
        // and the icon shown.
        emit form->TrayIcon->activated(c.reason);
        EXPECT_EQ(form->isVisible(), c.restores);
        EXPECT_EQ(form->TrayIcon->isVisible(), !c.restores);
        if (c.restores) {
            EXPECT_FALSE(form->isMinimized());
            EXPECT_EQ(form->isMaximized(), c.maximised);
        }
        form.reset();
    }
}

TEST_F(TrayTest, AutoStartGoesStraightToTheTray)
{
    const quint16 port = ReservedPort();
    start(true, true, port);
    EXPECT_TRUE(inTray());
    EXPECT_EQ(form->TrayIcon->toolTip(), "Tarnock: running");
    EXPECT_FALSE(form->TrayIcon->icon().isNull());
}

TEST_F(TrayTest, TrayMenuPausesResumesOpensAndExits)
{
    const quint16 port = ReservedPort();
    start(true, true, port);
    ASSERT_TRUE(form->ServerRunning());
    EXPECT_EQ(trayMenu(), (QStringList{"Open Tarnock window", "Pause Tarnock", "-", "Exit Tarnock"}));
    // 991 toggles the server. The first run pauses it, unchecks the run tool and turns the menu
    // entry into Resume; the second run resumes it and the window stays in the tray.
    trayCommand(991);
    EXPECT_FALSE(form->ServerRunning());
    EXPECT_FALSE(form->ToolRun->isChecked());
    EXPECT_EQ(trayMenu(), (QStringList{"Open Tarnock window", "Resume Tarnock", "-", "Exit Tarnock"}));
    trayCommand(991);
    EXPECT_TRUE(form->ServerRunning());
    EXPECT_TRUE(inTray());

    // 990 shows the window and removes the icon.
    trayCommand(990);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->TrayIcon->isVisible());

    // Exit from the tray asks nothing, even with the server running.
    form->ApplicationMinimize();
    // The settings file is removed so that its reappearance proves exit saved the settings.
    // Waiting for it makes the check independent of when exit finishes.
    QFile::remove(dir.filePath("TarnockS.ini"));
    trayCommand(993);
    EXPECT_FALSE(form->TrayIcon->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(dir.filePath("TarnockS.ini")); }));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TrayTest, ExitAsksOnlyWhileTheServerRuns)
{
    const quint16 port = ReservedPort();
    start(false, true, port);
    QAction* exit = form->findChild<QAction*>("cmExit");
    EXPECT_EQ(exit->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    auto* tool = form->findChild<QToolButton*>("ToolExit");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->text(), "Exit");
    EXPECT_EQ(tool->toolTip(), "Close the program (Alt+X)");

    // With the server running, exit asks first: answering no keeps the window. The toolbar button
    // then raises the same question, and yes closes the window.
    answer = IDNO;
    exit->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Tarnock server is still running. Are you sure you want exit?");
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(form->isVisible());

    answer = IDYES;
    tool->click();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(form->isVisible());

    form.reset();
    boxes.clear();
    // This second window has no server, so exit closes it without any message box.
    start(false, true);
    exit = form->findChild<QAction*>("cmExit");
    exit->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(TrayTest, ForwardingCommands)
{
    const quint16 port = ReservedPort();
    start(false, true, port);
    QAction* run = form->findChild<QAction*>("cmRun");
    EXPECT_EQ(run->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    run->trigger();
    EXPECT_FALSE(form->ServerRunning());
    EXPECT_FALSE(run->isChecked());
    run->trigger();
    EXPECT_TRUE(form->ServerRunning());
    EXPECT_TRUE(run->isChecked());

    QAction* poll = form->findChild<QAction*>("cmPoll");
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->text(), "Poll accounts");
    EXPECT_EQ(poll->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    // ImmediatePoll is reset so that the check proves the command set it. The action is enabled
    // because a disabled QAction ignores trigger.
    ImmediatePoll = false;
    poll->setEnabled(true);
    poll->trigger();
    EXPECT_TRUE(ImmediatePoll);
    EXPECT_EQ(form->ToolPoll->toolTip(), "Poll mail accounts and check new correspondence (Ctrl+P)");
}

TEST_F(TrayTest, StatusTimerKeepsTheIconOnlyWhileItIsShown)
{
    start(false, true);
    // No icon: nothing to change.
    form->ModifyTrayIcon("MAINICON2", "Tarnock: 1 new message(s), 0 unconfirmed");
    EXPECT_FALSE(form->TrayIcon->isVisible());
    EXPECT_FALSE(form->RemoveTrayIcon());
    form->ApplicationMinimize();
    // 9 + 200 = 209 characters; the tooltip keeps only the first 127 of them.
    const QByteArray longTip = "Tarnock: " + QByteArray(200, 'x');
    form->ModifyTrayIcon("MAINICON2", longTip);
    EXPECT_EQ(form->TrayIcon->toolTip(), QString::fromLatin1(longTip.left(127)));
    EXPECT_TRUE(form->RemoveTrayIcon());
    EXPECT_FALSE(form->TrayIcon->isVisible());
}

TEST_F(TrayTest, WithoutATrayTheWindowIsMinimisedAndSaysSoOnce)
{
    // Covers both a normal start and a hidden one. In each, minimising twice leaves a visible,
    // minimised window with no icon, and the notice appears in the log only once.
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "/auto" : "minimise");
        start(hidden, false);
        form->ApplicationMinimize();
        form->ApplicationMinimize();
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->isMinimized());
        EXPECT_FALSE(form->TrayIcon->isVisible());
        EXPECT_EQ(form->RichEditDebug->toPlainText().count("This desktop has no notification area"), 1);
        form.reset();
    }
}

// The blue ink of the gauge text over the bar: its horizontal extent.
std::pair<int, int> BlueInk(const QImage& image)
{
    // The range starts empty, with left past the right edge and right at -1. An image with no blue
    // ink therefore yields right < left, which the caller asserts against.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only strongly blue pixels with little red or green count as ink.
            if (c.blue() > 200 && c.red() < 80 && c.green() < 80) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return {left, right};
}

TEST_F(TrayTest, ProgressBarShowsThePercentageInBlue)
{
    start(false, true);
    QProgressBar* bar = form->ProgressBar1;
    bar->setVisible(true);
    bar->resize(200, 20);
    // Qt's own text is off, so the only percentage on the bar is the one the form paints, which
    // the pixel scan below measures.
    EXPECT_FALSE(bar->isTextVisible());  // only the painted text shows
    struct Case {
        float value;
        const char* text;
    } cases[] = {{0.0f, "  0.00%"}, {50.0f, " 50.00%"}, {100.0f, "100.00%"}, {33.333f, " 33.33%"}};
    const QFontMetrics metrics(QApplication::font());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bar->setProperty("Tag", c.value);
        bar->setValue(static_cast<int>(c.value));
        EXPECT_EQ(form->GaugeText(), c.text);
        const auto [left, right] = BlueInk(bar->grab().toImage());
        ASSERT_GE(right, left);
        // The whole text, blanks included, is centred: its ink ends at the
        // centre plus half the text's advance.
        const int advance = metrics.horizontalAdvance(QString::fromLatin1(c.text));
        // Leading blanks count in the centring. On the 200-pixel bar the ink must end within 3
        // pixels of 100 plus half the advance of the padded string.
        const int end = bar->width() / 2 + advance / 2;
        EXPECT_NEAR(right, end, 3);
        // Ink wider than a third of the advance shows that the whole text was painted, not a stray
        // blue pixel.
        EXPECT_GT(right - left, advance / 3);
    }
}

TEST_F(TrayTest, HintsFollowTheItemAndShowASelectionDecoded)
{
    start(false, true);
    EXPECT_EQ(form->ApplicationShowHint(form->ToolPoll), form->ToolPoll->toolTip());
    form->RichEditDebug->setPlainText("line  with a selected text  ");
    QTextCursor cursor(form->RichEditDebug->document());
    cursor.setPosition(5);
    // Positions 5 to 28 select " with a selected text  ", and the hint comes back with the blanks
    // at both ends removed.
    cursor.setPosition(28, QTextCursor::KeepAnchor);
    form->RichEditDebug->setTextCursor(cursor);
    EXPECT_EQ(form->ApplicationShowHint(form->RichEditDebug->viewport()), "with a selected text");

    // "Show hints" off: tool tips are not shown at all.
    QAction* hints = form->findChild<QAction*>("cmShowHints");
    ASSERT_TRUE(hints->isChecked());
    // Turning the setting off unchecks the action, and a ToolTip help event sent to the poll
    // button is still reported as handled.
    hints->trigger();
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), form->ToolPoll->mapToGlobal(QPoint(1, 1)));
    EXPECT_TRUE(QApplication::sendEvent(form->ToolPoll, &help));
    EXPECT_FALSE(hints->isChecked());
}

} // namespace
