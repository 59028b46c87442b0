// The notification area and the window's own event handling: going to the
// tray and back, the tray menu, the percentage painted over the progress
// bar, the hints, the exit question and the commands that only forward.
#include "ui/main_window.h"

#include "platform/ui/message_box.h"
#include "proxy/header_decoding.h"
#include "proxy/program_globals.h"
#include "ui/tray_icons.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QMenuBar>
#include <QToolButton>
#include <QToolTip>
#include <QWindowStateChangeEvent>

namespace {

// A tip holds at most this many characters.
constexpr int kTrayTipChars = 127;
// Hints stay this long.
constexpr int kHintShowMs = 7000;

QString tipText(const QByteArray& tip)
{
    QString text = QString::fromLocal8Bit(tip);
    if (text.size() > kTrayTipChars) {
        text.truncate(kTrayTipChars);
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

// Draws the percentage over the progress bar after the bar painted itself.
class GaugePainter : public QObject {
public:
    GaugePainter(TPOP3ServerFilterForm* form, QObject* parent) : QObject(parent), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint)
            return false;
        auto* bar = static_cast<QWidget*>(watched);
        bar->removeEventFilter(this);
        QCoreApplication::sendEvent(bar, event);
        bar->installEventFilter(this);
        QPainter p(bar);
        p.setFont(QApplication::font());
        p.setPen(QColor(0, 0, 255));
        p.drawText(bar->rect(), Qt::AlignCenter | Qt::TextSingleLine, form_->GaugeText());
        return true;
    }

private:
    TPOP3ServerFilterForm* form_;
};

// The application's hints: off with "Show hints", shown for 7 s, and over a
// text pane with a selection, the selection decoded.
class HintFilter : public QObject {
public:
    HintFilter(TPOP3ServerFilterForm* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        if (!form_->cmShowHints->isChecked())
            return true;
        auto* widget = static_cast<QWidget*>(watched);
        const auto* help = static_cast<QHelpEvent*>(event);
        QString text = form_->ApplicationShowHint(widget);
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QToolTip::showText(help->globalPos(), text, widget, {}, kHintShowMs);
        return true;
    }

private:
    TPOP3ServerFilterForm* form_;
};

} // namespace

void TPOP3ServerFilterForm::SetupTray()
{
    if (!TrayAvailable) {
        // The offscreen platform has no desktop at all: the program behaves
        // as with a notification area nobody sees.
        TrayAvailable = [] {
            return QSystemTrayIcon::isSystemTrayAvailable()
                || QGuiApplication::platformName() == QLatin1String("offscreen");
        };
    }
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    TrayIcon->setContextMenu(TrayMenu);
    connect(TrayMenu, &QMenu::aboutToShow, this, [this] { BuildTrayMenu(); });
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { TrayIconActivated(reason); });

    ProgressBar1->setTextVisible(false);
    ProgressBar1->installEventFilter(new GaugePainter(this, ProgressBar1));

    // Exit: the item asks while the server runs; the tool button with it.
    cmExit->disconnect(this);
    cmExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    connect(cmExit, &QAction::triggered, this, [this] { cmExitClick(); });
    if (auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar"))) {
        ToolExit = new QToolButton(bar);
        ToolExit->setObjectName(QStringLiteral("ToolExit"));
        ToolExit->setText(tr("Exit"));
        ToolExit->setToolTip(tr("Close the program (Alt+X)"));
        bar->addWidget(ToolExit);
        connect(ToolExit, &QToolButton::clicked, this, [this] { cmExitClick(); });
    }
    connect(cmRun, &QAction::triggered, this, [this] { cmRunClick(); });
    cmRun->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(cmShowHints, &QAction::triggered, this, [this] { cmShowHintsClick(); });

    // Poll accounts: a main menu twin of the poll tool button.
    cmPoll = new QAction(tr("Poll accounts"), this);
    cmPoll->setObjectName(QStringLiteral("cmPoll"));
    cmPoll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    cmPoll->setEnabled(false);
    for (QAction* a : menuBar()->actions()) {
        if (a->menu() && a->menu()->actions().contains(cmBreakOps))
            a->menu()->insertAction(cmBreakOps, cmPoll);
    }
    connect(cmPoll, &QAction::triggered, this, [this] { cmPollClick(); });
    ToolPoll->setToolTip(tr("Poll mail accounts and check new correspondence (Ctrl+P)"));
}

void TPOP3ServerFilterForm::InstallApplicationHandlers()
{
    qApp->installEventFilter(new HintFilter(this));
}

QString TPOP3ServerFilterForm::ApplicationShowHint(QWidget* widget) const
{
    // A text pane (its viewport gets the event) with a selection shows it.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        QString selection;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
            selection = plain->textCursor().selectedText();
        else if (auto* rich = qobject_cast<QTextEdit*>(w))
            selection = rich->textCursor().selectedText();
        else
            continue;
        if (!selection.isEmpty())
            return QString::fromLocal8Bit(DecodeHeaderText(selection.toLocal8Bit())).trimmed();
        break;
    }
    return widget->toolTip();
}

QString TPOP3ServerFilterForm::GaugeText() const
{
    return QString::asprintf("%6.2f%%", double(ProgressBar1->property("Tag").toFloat()));
}

void TPOP3ServerFilterForm::AddTrayIcon(const char* icon, const QByteArray& tip)
{
    TrayIconShown = true;
    TrayIcon->setIcon(ProgramIcon(icon));
    TrayIcon->setToolTip(tipText(tip));
    TrayIcon->show();
}

void TPOP3ServerFilterForm::ModifyTrayIcon(const char* icon, const QByteArray& tip)
{
    if (!TrayIconShown)
        return;
    TrayIcon->setIcon(ProgramIcon(icon));
    TrayIcon->setToolTip(tipText(tip));
}

bool TPOP3ServerFilterForm::RemoveTrayIcon()
{
    if (!TrayIconShown)
        return false;
    TrayIconShown = false;
    TrayIcon->hide();
    return true;
}

void TPOP3ServerFilterForm::ApplicationMinimize()
{
    if (!TrayAvailable()) {
        // Nowhere to hide to: a normal minimised window.
        if (!FNoTrayLogged) {
            FNoTrayLogged = true;
            WriteLog(DateTimeText() + ": This desktop has no notification area; the window is minimised instead",
                     LogServer, 0);
        }
        if (!isMinimized())
            SavedWindowState = isMaximized() ? 2 : 0;
        showMinimized();
        RaisedFromTray = false;
        return;
    }
    AddTrayIcon("MAINICON1", Pop3Server1->Active() ? "Tarnock: running" : "Tarnock: stopped");
    if (!isMinimized())
        SavedWindowState = isMaximized() ? 2 : 0;
    FGoingToTray = true;
    setWindowState(windowState() | Qt::WindowMinimized);
    hide();
    FGoingToTray = false;
    RaisedFromTray = false;
}

void TPOP3ServerFilterForm::RestoreFromTray()
{
    Qt::WindowStates state = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (SavedWindowState == 2)
        state |= Qt::WindowMaximized;
    setWindowState(state);
    show();
    raise();
    activateWindow();
}

void TPOP3ServerFilterForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || FGoingToTray || !isVisible())
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(event);
    if (!isMinimized() || (change->oldState() & Qt::WindowMinimized))
        return;
    // The user minimised the window: it goes to the notification area.
    SavedWindowState = (change->oldState() & Qt::WindowMaximized) ? 2 : 0;
    QMetaObject::invokeMethod(
        this, [this] {
            if (isMinimized() && isVisible())
                ApplicationMinimize();
        },
        Qt::QueuedConnection);
}

void TPOP3ServerFilterForm::TrayIconActivated(int reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
        RestoreFromTray();
        RemoveTrayIcon();
    }
}

void TPOP3ServerFilterForm::BuildTrayMenu()
{
    TrayMenu->clear();
    const auto item = [this](int id, const QString& text) {
        QAction* a = TrayMenu->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { TrayMenuCommand(id); });
    };
    item(990, tr("Open Tarnock window"));
    item(991, Pop3Server1->Active() ? tr("Pause Tarnock") : tr("Resume Tarnock"));
    TrayMenu->addSeparator()->setData(992);
    item(993, tr("Exit Tarnock"));
}

void TPOP3ServerFilterForm::TrayMenuCommand(int id)
{
    switch (id) {
    case 990:
        RemoveTrayIcon();
        RestoreFromTray();
        break;
    case 991:
        ToolRun->setChecked(!ToolRun->isChecked());
        ToolRunClick();
        break;
    case 993:
        // No question: the exit question belongs to the window's command.
        RemoveTrayIcon();
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void TPOP3ServerFilterForm::cmExitClick()
{
    if (Pop3Server1->Active()
        && ShowMessageBox(this, QStringLiteral("Tarnock server is still running. Are you sure you want exit?"),
                          QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
               != IDYES)
        return;
    close();
}

void TPOP3ServerFilterForm::cmRunClick()
{
    // The item has toggled itself; the tool button says what to do.
    ToolRun->setChecked(!ToolRun->isChecked());
    ToolRunClick();
}

void TPOP3ServerFilterForm::cmPollClick()
{
    cmPollServerClick();
}

void TPOP3ServerFilterForm::cmShowHintsClick()
{
    // The item has toggled itself; the hint filter reads it.
}
