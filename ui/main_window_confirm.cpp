// Confirmation: the user's verdict on the visible message rows (checked ones
// spam, the others mail) goes into their header files, the rows and their
// accounts are marked, and a confirmation poll is started for them.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "proxy/program_globals.h"
#include "proxy/stored_header.h"

namespace {

bool IsChecked(const VirtualStringTree* tree, const VirtualNode* node)
{
    return tree->CheckState(node) == csCheckedNormal || tree->CheckState(node) == csCheckedPressed;
}

} // namespace

bool TPOP3ServerFilterForm::NetworkBusyNow()
{
    FNetworkBusy = !CheckNetworkIdle(true) || PollPassEnded || PollWalkUnderWay();
    return FNetworkBusy;
}

void TPOP3ServerFilterForm::cmConfirmSpamClick(QObject* Sender)
{
    // Busy as it is now, not as the status timer last saw it: a header file
    // is appended to only while no poll, download or mail client can hold
    // it. A pass between two of its sessions counts as busy too. The user
    // learns why nothing happened; the web form answers with its own page.
    if (NetworkBusyNow()) {
        if (Sender)
            ShowStatus(kNetworkBusyText, nullptr, 2);
        return;
    }

    VirtualStringTree* tree = VirtualTreeMessages;
    int selectedAccounts = 0;
    for (VirtualNode* n = tree->GetFirstChild(nullptr); n; n = tree->GetNextSibling(n))
        if (tree->Selected(n))
            ++selectedAccounts;

    int confirmed = 0;
    for (VirtualNode* accountRow = tree->GetFirstChild(nullptr); accountRow;
         accountRow = tree->GetNextSibling(accountRow)) {
        // With account rows selected, only those are confirmed.
        if (selectedAccounts != 0 && !tree->Selected(accountRow))
            continue;
        // The web form confirms its own mailbox; the rows of the others are
        // hidden and stay so.
        if (!Sender && accountRow != FWebConfirmNode) {
            for (VirtualNode* n = tree->GetFirstChild(accountRow); n; n = tree->GetNextSibling(n))
                tree->SetVisible(n, false);
            continue;
        }
        for (VirtualNode* n = tree->GetFirstChild(accountRow); n; n = tree->GetNextSibling(n)) {
            VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
            // Undecided rows (Ctrl-click) are never confirmed.
            if (!tree->IsVisible(n) || !data || tree->CheckState(n) == csUncheckedPressed)
                continue;
            const bool spam = IsChecked(tree, n);
            switch (AppendUserDecision(data->HeaderPath, spam)) {
            case UserDecisionAppend::CannotOpen: {
                const QByteArray message = "Message file can't be open:" + data->HeaderPath;
                ShowStatus("Error:" + message, nullptr, 2);
                WriteLog("Error:\t" + message, LogClient, 0);
                break;
            }
            case UserDecisionAppend::AlreadyConfirmed:
                break;
            case UserDecisionAppend::Appended:
                data->UserDecision = spam ? 1 : 0;
                // The poll visits the account for mail to download, and for
                // every decision when plug-ins learn from them.
                if (PluginAfterCalls || !spam)
                    tree->SetCheckType(accountRow, 4);
                tree->SetCheckType(n, 4);
                tree->InvalidateNode(n);
                ++confirmed;
                break;
            }
        }
    }

    if (confirmed > 0) {
        TimerPollRemoteServers->SetEnabled(false);
        TimerPollRemoteServers->SetInterval(200);
        TimerPollRemoteServers->SetEnabled(true);
        ConfirmationPoll = true;
    } else {
        ShowStatus("Nothing to confirm", nullptr, 2);
    }
    if (RaisedFromTray) {
        // Raised for new mail: back where it came from once the user decided.
        showMinimized();
        RaisedFromTray = false;
    }
}
