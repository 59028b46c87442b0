// Break and pause: one command that, while anything runs on the network,
// breaks every operation at once (the ad hoc job, every poll session and
// every mail-client session), and otherwise pauses or resumes the countdown
// to the next poll.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "proxy/program_globals.h"

#include <QAction>
#include <QCheckBox>
#include <QToolButton>

#include <functional>

namespace {
// ToolBreak's "Tag": 1 when the press before the click released the button.
const char kTagProperty[] = "Tag";
} // namespace

void TPOP3ServerFilterForm::ToolBreakMouseDown()
{
    // Busy as it is now: a press on a pressed button while idle is a resume.
    FNetworkBusy = !CheckNetworkIdle(true);
    if (FNetworkBusy) {
        // This press released nothing, whatever an earlier one did.
        ToolBreak->setProperty(kTagProperty, 0);
        return;
    }
    if (ToolBreak->isChecked()) {
        ToolBreak->setChecked(false);
        ToolBreak->setProperty(kTagProperty, 1);
        cmBreakOps->setChecked(false);
    } else {
        ToolBreak->setProperty(kTagProperty, 0);
    }
}

void TPOP3ServerFilterForm::ToolBreakClick(QObject* Sender)
{
    // A pass runs (or is due within a moment) while the poll timer ticks fast.
    const bool passRunning = TimerPollRemoteServers->Enabled() && TimerPollRemoteServers->Interval() <= 200;
    FNetworkBusy = !CheckNetworkIdle(true);
    // The mark is this click's own, left by the press just before it; the
    // menu item (Ctrl+B) has no such press. Taken and cleared here, so no
    // later click reads a mark of an earlier one.
    const bool pressReleasedButton = Sender == ToolBreak && ToolBreak->property(kTagProperty).toInt() != 0;
    ToolBreak->setProperty(kTagProperty, 0);
    bool broken = false;
    // Each step under its own guard: a failure is reported with its text and
    // the break goes on with the next step and the next account.
    const auto guarded = [this](const char* shown, const char* logged, const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            ShowStatus(QByteArray(shown) + e.what(), nullptr, 2);
            WriteLog(QByteArray(logged) + e.what(), LogClient, 2);
        }
    };
    if (FNetworkBusy) {
        if (AdHocSessionActive()) {
            broken = true;
            guarded("Error (break):", "Error (break): ", [this] {
                DiscardAdHocFile();
                if (AccountInTable(FAdHocAccount))
                    FAdHocAccount->Aborted = true;
                Pop3Cli2->Abort();
                WriteLog(AdHocHostLine(": Ad hoc: Operation aborted"), LogClient, 0);
            });
        }
        for (std::int32_t i = 0; AccountList && i < AccountList->AccountCount(); ++i) {
            ClientCustomData* a = AccountList->AccountAt(i);
            if (!a)
                continue;
            if (a->Session) {
                broken = true;
                // At once: what is still queued for the mail client is not sent.
                guarded("Error: bad inbound socket, ", "Error: bad inbound socket, ", [a] {
                    a->Aborted = true;
                    a->Session->Abort();
                });
            }
            if (a->PollClient) {
                broken = true;
                guarded("Error: bad outbound socket, ", "Error: bad outbound socket, ", [a] {
                    a->Aborted = true;
                    a->PollClient->Abort();
                });
            }
            guarded("Error: break, ", "Error: break, ", [a] {
                if (!a->PeerAddress.isEmpty())
                    AccountList->ReleaseAccount(a->PeerAddress, a->PeerPort, false);
                // A partly received file never reaches its final name.
                DiscardDownload(a);
                a->Busy = false;
            });
        }
    }

    if (broken || passRunning) {
        // The pass is over: the next one starts from the first account and
        // is an ordinary one.
        TimerPollRemoteServers->SetInterval(PollPeriodSeconds * 1000);
        if (AccountList)
            AccountList->ResetAccountIterator();
        ConfirmationPoll = false;
        ImmediatePoll = false;
        PurgeRun = false;
        PollPassEnded = false;
        PollPausedSaved = false;
        WriteLog(DateTimeText() + ": All operation aborted", LogServer, 0);
        // The user's command shows its outcome at once, behind what waits.
        ShowWaitingLogLines();
        ShowStatus("Aborted", nullptr, 0);
        if (!pressReleasedButton) {
            ToolBreak->setChecked(true);
            cmBreakOps->setChecked(true);
        } else {
            cmBreakOps->setChecked(false);
        }
        // The button shows a pause, and it is one: the countdown stops until
        // the user resumes it (or polls by command).
        ArmPollTimerAsShown();
        return;
    }

    // Nothing to break: pause or resume the countdown.
    if (Sender == cmBreakOps) {
        // The menu item's check mark has flipped already.
        ToolBreak->setChecked(cmBreakOps->isChecked());
    } else if (!ToolBreak->isChecked() && !pressReleasedButton) {
        ToolBreak->setChecked(true);
        cmBreakOps->setChecked(true);
    } else {
        cmBreakOps->setChecked(false);
    }
    ArmPollTimerAsShown();
    if (ToolBreak->isChecked())
        ShowStatus("Countdown to the next poll is paused", nullptr, 2);
    else if (TimerPollRemoteServers->Enabled())
        ShowStatus("Countdown to the pending poll is resumed", nullptr, 2);
}
