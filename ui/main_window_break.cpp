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

namespace {
// ToolBreak's "Tag": 1 when the press before the click released the button.
const char kTagProperty[] = "Tag";
} // namespace

void TPOP3ServerFilterForm::ToolBreakMouseDown()
{
    // Busy as it is now: a press on a pressed button while idle is a resume.
    FNetworkBusy = !CheckNetworkIdle(true);
    if (FNetworkBusy)
        return;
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
    bool broken = false;
    if (FNetworkBusy) {
        if (AdHocSessionActive()) {
            broken = true;
            try {
                DiscardAdHocFile();
                if (AccountInTable(FAdHocAccount))
                    FAdHocAccount->Aborted = true;
                Pop3Cli2->Abort();
                WriteLog(AdHocHostLine(": Ad hoc: Operation aborted"), LogClient, 0);
            } catch (const std::exception& e) {
                ShowStatus(QByteArray("Error (break):") + e.what(), nullptr, 2);
                WriteLog(QByteArray("Error (break): ") + e.what(), LogClient, 2);
            }
        }
        for (std::int32_t i = 0; AccountList && i < AccountList->AccountCount(); ++i) {
            ClientCustomData* a = AccountList->AccountAt(i);
            if (!a)
                continue;
            if (a->Session) {
                broken = true;
                try {
                    a->Aborted = true;
                    // At once: what is still queued for the client is not sent.
                    a->Session->Abort();
                } catch (const std::exception& e) {
                    ShowStatus(QByteArray("Error: bad inbound socket, ") + e.what(), nullptr, 2);
                    WriteLog(QByteArray("Error: bad inbound socket, ") + e.what(), LogClient, 2);
                }
            }
            if (a->PollClient) {
                broken = true;
                try {
                    a->Aborted = true;
                    a->PollClient->Abort();
                } catch (const std::exception& e) {
                    ShowStatus(QByteArray("Error: bad outbound socket, ") + e.what(), nullptr, 2);
                    WriteLog(QByteArray("Error: bad outbound socket, ") + e.what(), LogClient, 2);
                }
            }
            try {
                if (!a->PeerAddress.isEmpty())
                    AccountList->ReleaseAccount(a->PeerAddress, a->PeerPort, false);
                // A partly received file never reaches its final name.
                DiscardDownload(a);
                a->Busy = false;
            } catch (const std::exception& e) {
                ShowStatus(QByteArray("Error: break, ") + e.what(), nullptr, 2);
                WriteLog(QByteArray("Error: break, ") + e.what(), LogClient, 2);
            }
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
        ShowStatus("Aborted", nullptr, 0);
        if (ToolBreak->property(kTagProperty).toInt() == 0) {
            ToolBreak->setChecked(true);
            cmBreakOps->setChecked(true);
        } else {
            cmBreakOps->setChecked(false);
        }
        // The button shows a pause, and it is one: the countdown stops until
        // the user resumes it (or polls by command).
        if (ToolBreak->isChecked()) {
            TimerPollRemoteServers->SetEnabled(false);
            PollCountdownStart = 0;
        } else {
            TimerPollRemoteServers->SetEnabled(CheckBoxPollPeriod->isChecked());
            PollCountdownStart = TimerPollRemoteServers->Enabled() ? GetTickCount() : 0;
        }
        return;
    }

    // Nothing to break: pause or resume the countdown.
    if (Sender == cmBreakOps) {
        // The menu item's check mark has flipped already.
        ToolBreak->setChecked(cmBreakOps->isChecked());
    } else if (!ToolBreak->isChecked() && ToolBreak->property(kTagProperty).toInt() == 0) {
        ToolBreak->setChecked(true);
        cmBreakOps->setChecked(true);
    } else {
        cmBreakOps->setChecked(false);
    }
    if (!ToolBreak->isChecked()) {
        TimerPollRemoteServers->SetEnabled(CheckBoxPollPeriod->isChecked());
        if (TimerPollRemoteServers->Enabled()) {
            ShowStatus("Countdown to the pending poll is resumed", nullptr, 2);
            PollCountdownStart = GetTickCount();
        } else {
            PollCountdownStart = 0;
        }
    } else {
        TimerPollRemoteServers->SetEnabled(false);
        ShowStatus("Countdown to the next poll is paused", nullptr, 2);
        PollCountdownStart = 0;
    }
}
