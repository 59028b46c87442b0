// The two log panes and the status bar.
#include "ui/main_window.h"

#include "platform/ui/virtual_string_tree.h"
#include "proxy/log_shrink.h"
#include "proxy/vt_message_data.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "platform/clock.h"
#include "platform/date_time_text.h"

#include <memory>

QByteArray TPOP3ServerFilterForm::DateTimeText()
{
    return LocalDateTimeText(Clock::now());
}

void FollowNewLinesAtTheEnd(QPlainTextEdit* pane)
{
    // The pane's own scrolling follows only while it is visible, so a pane on
    // a hidden page (or a window in the notification area) stopped at its
    // first new line. The view's place decides instead: at the end it stays
    // at the end, scrolled back it stays where the user put it.
    QScrollBar* bar = pane->verticalScrollBar();
    auto following = std::make_shared<bool>(true);
    QObject::connect(bar, &QScrollBar::valueChanged, pane,
                     [bar, following](int value) { *following = value >= bar->maximum(); });
    QObject::connect(bar, &QScrollBar::rangeChanged, pane, [bar, following](int, int maximum) {
        if (*following)
            bar->setValue(maximum);
    });
}

void TPOP3ServerFilterForm::ShowWaitingActivityText()
{
    if (!FActivityTextWaits)
        return;
    FActivityTextWaits = false;
    StatusPanels[0]->setText(QString::fromLocal8Bit(FActivityText));
    StatusPanels[0]->update();
}

QPlainTextEdit* TPOP3ServerFilterForm::LogPane(int pane) const
{
    switch (pane) {
    case LogServer: return RichEditDebug;
    case LogClient: return RichEditClientDebug;
    default: return nullptr;
    }
}

bool TPOP3ServerFilterForm::LogShows(int pane, int level) const
{
    if (pane != LogServer && pane != LogClient)
        return false;
    return LogLevelShows(level, pane == LogClient ? FClientLogLevel : FServerLogLevel);
}

void TPOP3ServerFilterForm::WriteLog(const QByteArray& text, int pane, int level)
{
    QPlainTextEdit* edit = LogPane(pane);
    if (!edit || !LogShows(pane, level))
        return;
    QTextDocument* doc = edit->document();
    const int held = doc->isEmpty() ? 0 : doc->blockCount();
    const int drop = LogLinesToDrop(held, cmAutoShrinkLog->isChecked());
    if (drop > 0) {
        QTextCursor c(doc);
        c.movePosition(QTextCursor::Start);
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
        c.removeSelectedText();
    }
    // Plain text only: a log line never becomes markup.
    if (text.size() > kLogLineMaxBytes)
        edit->appendPlainText(QString::fromLocal8Bit(text.left(kLogLineMaxBytes)) + QStringLiteral(" [%1 more bytes]")
                                                                                         .arg(text.size() - kLogLineMaxBytes));
    else
        edit->appendPlainText(QString::fromLocal8Bit(text));
}

void TPOP3ServerFilterForm::ShowStatus(const QByteArray& text, VirtualNode* row, int panel)
{
    if (panel < 0 || panel > 2)
        panel = 1;
    if (panel == 0 && row && VirtualTreeMessages && VirtualTreeMessages->DeferredRefresh() > 0) {
        // While polls run, a poll shows two states of its account per
        // message here: the status timer, which repaints this panel ten
        // times a second while the network is busy, shows the latest. (A
        // text of no account, such as a command's, shows at once.)
        FActivityText = text;
        FActivityTextWaits = true;
    } else {
        if (panel == 0)
            FActivityTextWaits = false;
        // Painted with the next paint of the window, never at once.
        StatusPanels[panel]->setText(QString::fromLocal8Bit(text));
        StatusPanels[panel]->update();
    }
    // An account row shows the status in its To column.
    if (row && VirtualTreeMessages) {
        if (VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(row)) {
            data->To = text;
            VirtualTreeMessages->InvalidateNode(row);
        }
    }
}
