// The user's side of the two log panes: the popup with clear, auto-shrink,
// save and find, the right click that picks the pane, the focus colours.
#include "ui/main_window.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "ui/pane_focus_colours.h"
#include "ui/menu_item.h"
#include "ui/pane_keys.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {

// "Server 13-12-2026 18=50=02.log": '=' stands between the time's parts,
// which a file name may hold everywhere.
QString SavedLogName(const QString& prefix, const QDateTime& at)
{
    // Day, month and year come first, so a folder sorted by name orders saved logs by day of the
    // month and not by date. Two saves of one pane within the same second get the same name.
    return prefix + at.toString(QStringLiteral("dd-MM-yyyy HH=mm=ss")) + QStringLiteral(".log");
}

} // namespace

// One popup serves both panes. Which pane a command acts on is decided only when the popup or a
// key is used, through PopupLogTag, so every path into a command must run PopupLogPopup first.
void TPOP3ServerFilterForm::SetupLogPanes()
{
    PopupLog = new QMenu(this);
    PopupLog->setObjectName(QStringLiteral("PopupLog"));
    cmClear = AddMenuItem(PopupLog, "cmClear", tr("Clear all"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    PopupLog->addSeparator();
    // The auto-shrink action is only added here, not created, so it must already be set when this
    // runs.
    PopupLog->addAction(cmAutoShrinkLog);
    PopupLog->addSeparator();
    cmSaveLog = AddMenuItem(PopupLog, "cmSaveLog", tr("Save"), QKeySequence(Qt::CTRL | Qt::Key_V));
    cmFind = AddMenuItem(PopupLog, "cmFind", tr("Find..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    // The three handlers read PopupLogTag and do not set it.
    connect(cmClear, &QAction::triggered, this, [this] { cmClearClick(); });
    connect(cmSaveLog, &QAction::triggered, this, [this] { cmSaveLogClick(); });
    connect(cmFind, &QAction::triggered, this, [this] { cmFindClick(); });

    for (QPlainTextEdit* pane : {RichEditDebug, RichEditClientDebug}) {
        // The text edit's own menu is replaced: a right click now only emits
        // customContextMenuRequested.
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(pane, &QWidget::customContextMenuRequested, this,
                [this, pane](const QPoint& pos) { RichEditDebugContextPopup(pane, pos); });
        PaneFocusColours::Attach(pane);
        // The popup's keys work in the focused pane as its items do.
        for (QAction* a : {cmClear, cmSaveLog, cmFind})
            PaneKeys::Add(pane, a->shortcut(), [this, a] {
                // The key path mirrors the right-click path. PopupLogPopup takes the pane from the
                // focus, then trigger runs the same handler a menu click would.
                PopupLogPopup();
                a->trigger();
            });
    }
}

void TPOP3ServerFilterForm::RichEditDebugContextPopup(QPlainTextEdit* pane, const QPoint& pos)
{
    // The focus must move before PopupLogPopup, which picks the pane from the focused widget.
    // Without this, a right click on the unfocused pane would act on the other pane, or on none.
    pane->setFocus(Qt::MouseFocusReason);
    PopupLogPopup();
    // For a scroll area the requested position is in viewport coordinates, so it is mapped from
    // the viewport.
    PopupLog->popup(pane->viewport()->mapToGlobal(pos));
}

void TPOP3ServerFilterForm::PopupLogPopup()
{
    ShowStatus(QByteArray(), nullptr, 2);
    QWidget* focused = QApplication::focusWidget();
    // Focus on any other widget leaves the tag null. Then clear does nothing, save returns an
    // empty path, and find gets null.
    PopupLogTag = focused == RichEditDebug || focused == RichEditClientDebug ? static_cast<QPlainTextEdit*>(focused)
                                                                             : nullptr;
}

void TPOP3ServerFilterForm::cmClearClick()
{
    ShowWaitingLogLines();
    if (PopupLogTag)
        PopupLogTag->clear();
}

// Returns the written path, or an empty string when no pane is picked or the write fails.
QString TPOP3ServerFilterForm::cmSaveLogClick()
{
    ShowWaitingLogLines();
    if (!PopupLogTag)
        return {};
    const QString prefix = PopupLogTag == RichEditDebug ? QStringLiteral("Server ") : QStringLiteral("Client ");
    const QString path = ProgramPaths::ProgramFolder() + SavedLogName(prefix, Clock::now());
    // Each line ends in CR LF, as a text file of the desktop.
    QByteArray text;
    for (QTextBlock b = PopupLogTag->document()->begin(); b.isValid(); b = b.next())
        if (!(b == PopupLogTag->document()->begin() && PopupLogTag->document()->isEmpty()))
            text += b.text().toLocal8Bit() + "\r\n";
    QString why;
    // On failure the reason from the write is appended to the warning, and no status is shown.
    if (!WriteFileAtomically(path, text, &why)) {
        ShowMessageBox(this, tr("Cannot create file \"%1\". %2").arg(path, why), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
        return {};
    }
    ShowStatus("Log file saved", nullptr, 2);
    return path;
}

void TPOP3ServerFilterForm::cmFindClick()
{
    ShowWaitingLogLines();
    OpenFindDialog(PopupLogTag);
}
