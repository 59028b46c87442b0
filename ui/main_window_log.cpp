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
#include <QTimer>

#include "platform/clock.h"
#include "platform/date_time_text.h"

#include <algorithm>
#include <climits>
#include <memory>

QByteArray TPOP3ServerFilterForm::DateTimeText()
{
    // The zone read once: a local date-time of Qt asks the system at each line.
    return LocalDateTimeText(Clock::wallClockOfDays(Clock::nowDays()));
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
    ++FLogLinesWritten;
    // Plain text only: a log line never becomes markup.
    const QString line = text.size() > kLogLineMaxBytes
        ? QString::fromLocal8Bit(text.left(kLogLineMaxBytes))
              + QStringLiteral(" [%1 more bytes]").arg(text.size() - kLogLineMaxBytes)
        : QString::fromLocal8Bit(text);
    WaitingLogLines& waiting = FLogWaiting[pane];
    const bool polling = VirtualTreeMessages && VirtualTreeMessages->DeferredRefresh() > 0;
    if (polling && !FLogFlushTimer) {
        FLogFlushTimer = new QTimer(this);
        FLogFlushTimer->setSingleShot(true);
        FLogFlushTimer->setInterval(kLogFlushMs);
        // A part at a time, so that no single event holds the window long.
        connect(FLogFlushTimer, &QTimer::timeout, this, [this] {
            bool more = false;
            for (int pane : {LogServer, LogClient}) {
                if (FLogWaiting[pane].written > 0)
                    ShowWaitingLogLines(pane, kLogLinesPerFlush);
                more |= FLogWaiting[pane].written > 0;
            }
            if (more)
                FLogFlushTimer->start(0);
            else
                FLogFlushTimer->setInterval(kLogFlushMs);
        });
    }
    // Lines wait only in a burst (more than kLogBurstLines while the timer
    // runs), and behind others.
    if (polling && !FLogFlushTimer->isActive()) {
        FLogBurstLines = 0;
        FLogFlushTimer->start(kLogFlushMs);
    }
    const bool burst = polling && ++FLogBurstLines > kLogBurstLines;
    if (!burst && waiting.written == 0) {
        AppendLogLines(edit, {line}, 1);
        return;
    }
    waiting.lines.append(line);
    ++waiting.written;
    if (waiting.lines.size() >= 2 * kLogPaneMaxLines)
        waiting.lines.remove(0, waiting.lines.size() - kLogPaneMaxLines);
    if (!FLogFlushTimer->isActive())
        FLogFlushTimer->start(kLogFlushMs);
}

void TPOP3ServerFilterForm::ShowWaitingLogLines()
{
    for (int pane : {LogServer, LogClient})
        while (FLogWaiting[pane].written > 0)
            ShowWaitingLogLines(pane, kLogPaneMaxLines);
}

void TPOP3ServerFilterForm::ShowWaitingLogLines(int pane, int most)
{
    // The oldest first; lines not kept came before all kept ones.
    WaitingLogLines& waiting = FLogWaiting[pane];
    const qsizetype n = std::min<qsizetype>(most, waiting.lines.size());
    const qint64 written = waiting.written - waiting.lines.size() + n;
    if (QPlainTextEdit* edit = LogPane(pane))
        AppendLogLines(edit, waiting.lines.first(n), written);
    waiting.lines.remove(0, n);
    waiting.written -= written;
}

void TPOP3ServerFilterForm::AppendLogLines(QPlainTextEdit* edit, const QStringList& lines, qint64 written)
{
    // The pane ends as if the lines had come one by one: before each, auto-
    // shrink may drop the older half.
    QTextDocument* doc = edit->document();
    const int held = doc->isEmpty() ? 0 : doc->blockCount();
    const bool shrink = cmAutoShrinkLog->isChecked();
    qint64 old = held;
    qint64 added = 0;
    for (qint64 i = 0; i < written; ++i) {
        const qint64 drop = LogLinesToDrop(static_cast<int>(std::min<qint64>(old + added, INT_MAX)), shrink);
        const qint64 fromOld = std::min(drop, old);
        old -= fromOld;
        added -= drop - fromOld;
        ++added;
    }
    // Beyond its largest number of lines the pane drops the oldest itself.
    added = std::min<qint64>(added, kLogPaneMaxLines);
    if (old < held) {
        QTextCursor c(doc);
        c.movePosition(QTextCursor::Start);
        if (old == 0)
            c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        else
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(held - old));
        c.removeSelectedText();
    }
    if (added > 0)
        edit->appendPlainText(lines.sliced(lines.size() - std::min<qint64>(added, lines.size())).join(QLatin1Char('\n')));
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
