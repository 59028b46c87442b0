// The status timer: busy state, the activity panel, the enabling of the
// commands, the day line of the logs, the end of a poll pass with its summary
// and alarm, the raise on a second start, the poll countdown and the trigger
// of the automatic reports.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/single_instance.h"
#include "proxy/program_globals.h"
#include "ui/startup.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>

#include "platform/ui/virtual_string_tree.h"

namespace {

// Paints status panel 0 through the form's handler instead of the label.
class StatusPanelPainter : public QObject {
public:
    // The form pointer is not owned. The filter is parented to the panel it watches, so it is
    // deleted together with that panel.
    StatusPanelPainter(TPOP3ServerFilterForm* form, QObject* parent) : QObject(parent), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Only paint events are taken over. All other events reach the label as usual.
        if (event->type() != QEvent::Paint)
            return false;
        auto* w = static_cast<QWidget*>(watched);
        QPainter p(w);
        form_->StatusBarDrawPanel(&p, w->rect());
        // Returning true consumes the paint event, so the label never paints itself and its text
        // comes only from StatusBarDrawPanel.
        return true;
    }

private:
    TPOP3ServerFilterForm* form_;
};

QColor ToQColor(std::uint32_t c)
{
    // The colour is built from the three channels only and is always opaque.
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

void SetEnabledByName(QObject* root, const char* name, bool on)
{
    const QString n = QString::fromLatin1(name);
    // Child objects are searched recursively, widgets first, then actions. If neither has the
    // name, nothing happens.
    if (auto* w = root->findChild<QWidget*>(n))
        w->setEnabled(on);
    else if (auto* a = root->findChild<QAction*>(n))
        a->setEnabled(on);
}

} // namespace

void TPOP3ServerFilterForm::InstallStatusPanelPainter()
{
    StatusPanels[0]->installEventFilter(new StatusPanelPainter(this, StatusPanels[0]));
}

// There are three cases. With ActiveColor below 0, the panel is red while busy and button face
// while idle. With ActiveColor 0 or above and idle, it is button face. With ActiveColor 0 or above
// and busy, it shows 30 colour bands.
void TPOP3ServerFilterForm::StatusBarDrawPanel(QPainter* painter, const QRect& rect)
{
    FStatusPanelRect = rect;
    const QColor face = palette().color(QPalette::Button);
    if (ActiveColor < 0) {
        painter->fillRect(rect, FNetworkBusy ? QColor(255, 0, 0) : face);
    } else if (!FNetworkBusy) {
        painter->fillRect(rect, face);
    } else {
        constexpr int kBands = 30;
        const double w = rect.width() / double(kBands);
        for (int i = 0; i < kBands; ++i) {
            const int x0 = rect.left() + static_cast<int>(i * w);
            // The last band runs to right()+1 so rounding never leaves a gap. For a width of 95, w
            // is about 3.17, and band 29 spans left+91 to left+95.
            const int x1 = i == kBands - 1 ? rect.right() + 1 : rect.left() + static_cast<int>((i + 1) * w);
            painter->fillRect(QRect(x0, rect.top(), x1 - x0, rect.height()),
                              ToQColor(ActivityBandColor(ActiveColors, i, kBands, ActiveColor == 0)));
        }
    }
    const QString text = StatusPanels[0]->text();
    if (!text.isEmpty()) {
        painter->setPen(palette().color(QPalette::ButtonText));
        // The text is drawn at the top left, over whatever fill was just painted.
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop, text);
    }
}

void TPOP3ServerFilterForm::TimerNetworkActivityTimer()
{
    // With colour cycling on, each tick steps the colours, and the 10th tick resets
    // StatusTickCount and goes on to the later steps. With cycling off, every tick runs
    // everything.
    ShowWaitingActivityText();
    // 1. Colour cycling steps every tick; the rest runs every 10th.
    if (ActiveColor >= 0) {
        ++StatusTickCount;
        if (FNetworkBusy) {
            CycleActiveColors(ActiveColors);
            StatusPanels[0]->update();
        }
        if (StatusTickCount < 10)
            return;
        StatusTickCount = 0;
    }

    // 2. Day change of the logs.
    const QDateTime now = Clock::now();
    // Only the day of the month is compared. A change from the 31st to the 1st still triggers, and
    // so does the first tick, if LogDay starts at a value other than today's day.
    if (now.date().day() != LogDay) {
        LogDay = static_cast<std::uint16_t>(now.date().day());
        // The same date and time as every other line, then the long date.
        const QByteArray line = DateTimeText() + ": Day log starts for "
            + QLocale::system().toString(now.date(), QLocale::LongFormat).toLocal8Bit();
        WriteLog(line, LogServer, 0);
        WriteLog(line, LogClient, 0);
    }

    // 3.-7. Busy state and what follows from it.
    const bool busy = ShowNetworkState();

    // 8. End of a poll pass, once the network is idle.
    if (!busy && PollPassEnded)
        ReportPollPass();

    // 9. A second start asked us to show ourselves.
    if (ShowWindowEvent && ShowWindowEvent->TakeSignal()) {
        // A hidden or minimized window is brought back from the tray; a visible one is raised and
        // activated.
        if (isMinimized() || isHidden()) {
            RemoveTrayIcon();
            RestoreFromTray();
        } else {
            show();
            raise();
            activateWindow();
        }
    }

    // 10. Countdown to the next pass.
    if (!AccountList || AccountList->AccountCount() == 0)
        PollCountdownStart = 0;
    if (PollCountdownStart != 0) {
        const std::uint32_t elapsed = Clock::TickDiff(GetTickCount(), PollCountdownStart) / 1000;
        const std::int64_t left = std::int64_t(PollPeriodSeconds) - elapsed;
        // The time left is clamped at 0. With PollPeriodSeconds 300 and 125 seconds elapsed, the
        // label shows "02:05" above "02:55".
        const std::uint32_t remaining = left > 0 ? static_cast<std::uint32_t>(left) : 0;
        LabelTimer->setText(QString::asprintf("%02u:%02u\n%02u:%02u", elapsed / 60, elapsed % 60, remaining / 60,
                                              remaining % 60));
    } else {
        LabelTimer->clear();
    }

    // A web action that neither ended nor started a job lets others go after a while.
    if (RemoteOpBusy && Clock::TickDiff(GetTickCount(), FRemoteOpBusyTick) >= kRemoteOpBusyLimitMs)
        RemoteOpBusy = false;

    // 11. Automatic reports.
    if (AutoReports && AutoReportPeriod > 0) {
        const std::uint32_t nowTick = GetTickCount();
        // A LastReportTick of 0 triggers a report on the first eligible tick. After that, whole
        // hours are counted by integer division: 7,199,999 ms gives 1 hour, so a period of 2 still
        // waits.
        if (LastReportTick == 0
            || Clock::TickDiff(nowTick, LastReportTick) / 1000 / 60 / 60 >= std::uint32_t(AutoReportPeriod)) {
            CreateMailboxReports(false, QByteArray(), nullptr);
            LastReportTick = nowTick;
        }
    }
}

void TPOP3ServerFilterForm::ReportPollPass()
{
    // The poll flags are reset before the summary is built. D and E are empty when their count is
    // zero, while N and U are always included.
    FollowPollSessionsInList();
    ConfirmationPoll = false;
    ImmediatePoll = false;
    PurgeRun = false;
    const QByteArray D = JustDownloadedCount ? Num(JustDownloadedCount) + " just downloaded, " : QByteArray();
    const QByteArray E =
        DownloadedEarlierCount ? Num(DownloadedEarlierCount) + " downloaded earlier, " : QByteArray();
    const QByteArray U = Num(UnconfirmedCount) + " unconfirmed";
    const QByteArray N = Num(NewMessageCount) + " new message(s), ";
    if (NewMessageCount != 0) {
        // Checked counts as sounded, also without a file to play.
        const bool alarm = CheckBoxAlarmSound->isChecked();
        if (alarm)
            PlayAlarmSound(EditAlarmSound->text());
        if (InteractiveMode && !alarm) {
            // RaisedFromTray is set only when RemoveTrayIcon succeeds, and only once.
            if (!RaisedFromTray && RemoveTrayIcon())
                RaisedFromTray = true;
            if (isHidden())
                RestoreFromTray();
            PageControl->setCurrentWidget(TabSheetMessages);
        } else {
            QByteArray tip;
            if (!D.isEmpty() || !E.isEmpty())
                tip = "Tarnock: " + N + D + E + U;
            else
                tip = "Tarnock: " + N + U
                    + (InteractiveMode ? ", revision is required" : ", all seem to be spam");
            ModifyTrayIcon("MAINICON2", tip);
        }
        WriteLog(DateTimeText() + ": " + N + D + E + U, LogClient, 0);
        ShowStatus(N + D + E + U, nullptr, 2);
        NewMessageCount = 0;
    } else {
        WriteLog(DateTimeText() + ": There are no new messages", LogClient, 0);
        ShowStatus("There are no new messages", nullptr, 2);
        // With no new messages, the tray tip is updated only while the window is hidden and some
        // earlier or unconfirmed messages remain.
        if (isHidden() && (DownloadedEarlierCount != 0 || UnconfirmedCount != 0))
            ModifyTrayIcon("MAINICON2", "Tarnock: " + N + D + E + U);
    }
    PollPassEnded = false;
    JustDownloadedCount = 0;
    DownloadedEarlierCount = 0;
    // The break toggles go back to the paused state that was saved, and then the poll timer is
    // re-armed to match.
    ToolBreak->setChecked(PollPausedSaved);
    cmBreakOps->setChecked(PollPausedSaved);
    ArmPollTimerAsShown();
    const int column = VirtualTreeMessages->Header()->SortColumn();
    // The current sort is re-applied by simulating a click on the sorted column's header, so rows
    // added during the pass take their sorted place.
    if (column != NoColumn && VirtualTreeMessages->OnHeaderClick)
        VirtualTreeMessages->OnHeaderClick(VirtualTreeMessages, column, Qt::LeftButton, Qt::NoModifier, -1, -1);
}

bool TPOP3ServerFilterForm::ShowNetworkState()
{
    // 3. Busy state (also the watchdogs and the gauge).
    const bool busy = !CheckNetworkIdle(true);
    FNetworkBusy = busy;

    // 4. Notification-area icon while the window is hidden.
    if (isHidden()) {
        if (busy) {
            // The icon alternates on each busy tick, and TrayIconAnimated counts those ticks. The
            // first idle tick afterwards restores MAINICON1 once and resets the count.
            TrayIconPhase = TrayIconPhase ? 0 : 1;
            ModifyTrayIcon(TrayIconPhase ? "MAINICON1" : "MAINICON2", "Tarnock: active");
            ++TrayIconAnimated;
        } else if (TrayIconAnimated != 0) {
            ModifyTrayIcon("MAINICON1", "Tarnock: running");
            TrayIconAnimated = 0;
        }
    }

    // 5. Rule editing only while idle.
    for (const char* name : {"VirtualTree", "ButtonRuleAdd", "ButtonRuleDelete", "ButtonRuleUp",
                             "ButtonRuleChange", "ButtonRuleDown", "cmLoadRules", "cmSaveRules"})
        SetEnabledByName(this, name, !busy);

    // 6. Activity panel.
    if (busy) {
        VirtualTreeMessages->Invalidate();
    } else {
        FActivityTextWaits = false;  // older than this
        StatusPanels[0]->setText(QStringLiteral("Ready"));
        StatusPanels[0]->update();
    }

    // 7. Commands.
    const bool hasRows = VirtualTreeMessages->TotalCount() > 0;
    // The other commands copy ToolPoll's state or build on it, so ToolPoll must be set first in
    // this chain.
    ToolPoll->setEnabled(hasRows && !busy);
    ToolConfirm->setEnabled(ToolPoll->isEnabled());
    ToolCache->setEnabled(ToolPoll->isEnabled() || (VirtualTreeCache->TotalCount() > 0 && !busy));
    MenuView->setEnabled(ToolCache->isEnabled());
    cmPollServer->setEnabled(ToolPoll->isEnabled());
    cmPoll->setEnabled(ToolPoll->isEnabled());
    SetEnabledByName(this, "cmConfirm", ToolConfirm->isEnabled());
    cmPurgeSpam->setEnabled(cmPollServer->isEnabled());
    cmPurge->setEnabled(cmPollServer->isEnabled());
    // Break stays enabled while busy, while the poll timer runs, or while a pause is active or
    // saved, so a pause can always be undone.
    ToolBreak->setEnabled(busy || TimerPollRemoteServers->Enabled() || ToolBreak->isChecked() || PollPausedSaved);
    cmBreakOps->setEnabled(ToolBreak->isEnabled());
    return busy;
}
