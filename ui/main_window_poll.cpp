// Poll scheduler: the poll timer, the poll and purge commands, the network
// activity check with its watchdogs and gauge, and the clean-up of a
// finished poll client.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/tcp_transport.h"
#include "proxy/download_file.h"
#include "proxy/file_identity.h"
#include "proxy/pop3_server.h"
#include "proxy/program_globals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <cmath>


void TPOP3ServerFilterForm::SetupPollHandlers()
{
    // Commands of the poll.
    QMenu* file = nullptr;
    for (QAction* a : menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(cmRun))
            file = a->menu();
    if (file) {
        QAction* before = cmBreakOps;
        cmPollServer = new QAction(tr("&Poll"), this);
        cmPurgeSpam = new QAction(tr("P&urge spam"), this);
        cmPurge = new QAction(tr("Purge"), this);
        file->insertAction(before, cmPollServer);
        file->insertAction(before, cmPurgeSpam);
        cmPurge->setVisible(false);  // the list's popup menu shows it
        file->addAction(cmPurge);
    } else {
        cmPollServer = new QAction(tr("&Poll"), this);
        cmPurgeSpam = new QAction(tr("P&urge spam"), this);
        cmPurge = new QAction(tr("Purge"), this);
    }
    cmPollServer->setObjectName(QStringLiteral("cmPollServer"));
    cmPurgeSpam->setObjectName(QStringLiteral("cmPurgeSpam"));
    cmPurge->setObjectName(QStringLiteral("cmPurge"));
    connect(cmPollServer, &QAction::triggered, this, [this] { cmPollServerClick(); });
    connect(cmPurgeSpam, &QAction::triggered, this, [this] { cmPurgeSpamClick(); });
    connect(cmPurge, &QAction::triggered, this, [this] { cmPurgeClick(); });
    connect(ToolPoll, &QToolButton::clicked, this, [this] { cmPollServerClick(); });
    for (QAction* a : {cmPollServer, cmPurgeSpam, cmPurge})
        a->setEnabled(false);

    // The countdown to the next pass, beside the tool buttons.
    if (auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar"))) {
        LabelTimer = new QLabel(bar);
        bar->addWidget(LabelTimer);
    } else {
        LabelTimer = new QLabel(this);
    }
    LabelTimer->setObjectName(QStringLiteral("LabelTimer"));

    TimerPollRemoteServers->OnTimer = [this] { TimerPollRemoteServersTimer(); };

    // Panel 0 is drawn by the status timer's painter.
    InstallStatusPanelPainter();
}

void TPOP3ServerFilterForm::TimerPollRemoteServersTimer()
{
    if (!AccountList || AccountList->AccountCount() == 0)
        return;
    if (AccountList->CurrentAccountIndex() == 0) {
        NewMessageCount = 0;
        UnconfirmedCount = 0;
        JustDownloadedCount = 0;
        DownloadedEarlierCount = 0;
    }
    PollCountdownStart = 0;

    ClientCustomData* account = nullptr;
    for (;;) {
        ClientCustomData* a = AccountList->NextAccount();
        if (!a) {
            EndPollPass();  // the walk ran out
            return;
        }
        const QByteArray who = a->UserName + " @ " + a->ServerAsTyped;
        if (a->Busy) {
            WriteLog(DateTimeText() + ": Scheduled action on account " + who
                         + " is skipped - account is already in process",
                     LogClient, 0);
            continue;
        }
        if (a->Locked) {
            WriteLog(DateTimeText() + ": Scheduled action on local mailbox for account " + who
                         + " is skipped - the mailbox is locked now",
                     LogClient, 0);
            continue;
        }
        if (!a->NoMailClient) {
            WriteLog(DateTimeText() + ": Mail client is logged in, the mailbox for account " + who
                         + " is skipped",
                     LogClient, 0);
            continue;
        }
        if (!a->AccountNode) {
            // Its row went with the message list (re-classification shows
            // the cache there): the pass makes a new one.
            AddAccountRow(a);
            account = a;
            break;
        }
        if ((ConfirmationPoll || ImmediatePoll) && VirtualTreeMessages->CheckType(a->AccountNode) != 4)
            continue;
        VirtualTreeMessages->DeleteChildren(a->AccountNode);
        VirtualTreeMessages->SetCheckType(a->AccountNode, 1);
        VirtualTreeMessages->SetCheckStateSilently(a->AccountNode, csUncheckedNormal);
        VirtualTreeMessages->InvalidateChildren(a->AccountNode, true);
        account = a;
        break;
    }

    // Every tick of a pass leaves the timer ticking fast for the next account.
    const auto keepPassTicking = [this] {
        if (TimerPollRemoteServers->Interval() > 100) {
            // First session of a pass: a paused countdown stays paused after it.
            PollPausedSaved = ToolBreak->isChecked();
            ToolBreak->setChecked(false);
        }
        TimerPollRemoteServers->SetEnabled(false);
        TimerPollRemoteServers->SetInterval(100);
        TimerPollRemoteServers->SetEnabled(true);
        RemoteOpBusy = false;
    };

    // The account's folder may have been removed from the cache since the
    // last poll (the account stays): the session needs it for its files.
    if (!RecreateAccountFolder(FMsgPath, account->Folder)) {
        const QByteArray msg = "Can't create folder " + account->Folder;
        ShowStatus("Error (Connect):" + msg, account->AccountNode, 2);
        WriteLog("Error (Connect): " + msg, LogClient, 0);
        keepPassTicking();
        return;
    }

    // Start the account's session.
    VirtualTreeMessages->Invalidate();
    account->Busy = true;
    FollowPollSessionsInList();
    account->ErrorLines.clear();
    account->ProcessedBytes = 0;
    account->RemainingBytes = 0;
    account->TotalBytes = 0;
    account->RemainingCount = 0;
    account->TotalCount = 0;
    SetAppCursor(Qt::BusyCursor);
    account->Aborted = false;
    // Unfinished downloads of a session that never ended (a crash).
    DownloadFile::RemoveLeftovers(account->Folder);
    // After a start, what the last run's passes read, and a first look at
    // the files it names: read while the session logs in and lists, taken
    // when its walk begins. What a session that ended sooner left is taken
    // now.
    account->MemoPrelude.Finish(account->ReplayMemo, FCacheStamps);
    if (!account->ReplayMemo.Loaded()) {
        FCacheStamps.Watch(account->Folder);  // not watched: no change number, no looks
        account->MemoPrelude.Start(account->Folder, ProgramFileIdentity(), FCacheStamps.Changes(account->Folder));
    }
    try {
        auto probe = std::make_shared<QPointer<Transport>>();
        auto* client = new TPop3Cli(this, [probe]() -> std::unique_ptr<Transport> {
            auto t = std::make_unique<TcpTransport>();
            *probe = t.get();
            return t;
        });
        FPollTransports.insert(client, probe);
        client->SetTag(reinterpret_cast<qintptr>(account));
        account->Replaying = false;
        account->PollClient = client;
        account->PollTick = GetTickCount();
        client->SetHost(QString::fromLocal8Bit(account->ResolvedAddress.isEmpty() ? account->Server
                                                                                  : account->ResolvedAddress));
        client->SetPort(QString::fromLocal8Bit(account->Port));
        client->SetUserName(account->UserName);
        client->SetPassWord(account->Password);
        client->SetMsgNum(0);
        client->SetMsgLines(0);

        client->OnRequestDone = [this](TCustomPop3Cli* s, TPop3Request rq, quint16 e) {
            Pop3Cli1RequestDone(s, rq, e);
        };
        client->OnSessionClosed = [this](TCustomPop3Cli* s, quint16 e) { Pop3Cli1SessionClosed(s, e); };
        client->OnSessionConnected = [this](TCustomPop3Cli* s, quint16 e) { Pop3Cli1SessionConnected(s, e); };
        client->OnDisplay = [this](TCustomPop3Cli* s, const QByteArray& m) { Pop3Cli1Display(s, m); };
        client->OnResponse = [this](TCustomPop3Cli* s, const QByteArray& m) { Pop3Cli1Response(s, m); };
        client->OnListBegin = [this](TCustomPop3Cli* s) { Pop3Cli1ListBegin(s); };
        client->OnListEnd = [this](TCustomPop3Cli* s) { Pop3Cli1ListEnd(s); };
        // The component must not see our errors: they are logged here.
        const auto logged = [this](void (TPOP3ServerFilterForm::*handler)(TCustomPop3Cli*)) {
            return [this, handler](TCustomPop3Cli* s) {
                try {
                    (this->*handler)(s);
                } catch (const PollError& e) {
                    WriteLog(e.Message, LogClient, 2);
                }
            };
        };
        client->OnListLine = logged(&TPOP3ServerFilterForm::Pop3Cli1ListLine);
        client->OnMessageBegin = [this](TCustomPop3Cli* s) { Pop3Cli1MessageBegin(s); };
        client->OnMessageEnd = logged(&TPOP3ServerFilterForm::Pop3Cli1MessageEnd);
        client->OnMessageLine = [this](TCustomPop3Cli* s) { Pop3Cli1MessageLine(s); };
        client->OnStateChange = [this](TCustomPop3Cli* s) { Pop3Cli1StateChange(s); };
        client->OnUidlBegin = [this](TCustomPop3Cli* s) { Pop3Cli1UidlBegin(s); };
        client->OnUidlEnd = [this](TCustomPop3Cli* s) { Pop3Cli1UidlEnd(s); };
        client->OnUidlLine = [this](TCustomPop3Cli* s) { Pop3Cli1UidlLine(s); };

        WriteLog(DateTimeText() + ", " + PollHost(client) + ": Connecting " + account->Server + " ("
                     + (account->ResolvedAddress.isEmpty() ? QByteArray("?.?.?.?") : account->ResolvedAddress)
                     + ")",
                 LogClient, 0);
        ShowStatus("Connecting...", account->AccountNode, 0);
        if (VirtualTreeCache->TotalCount() > 0) {
            VirtualTreeCache->BeginUpdate();
            VirtualTreeCache->Clear();
            VirtualTreeCache->EndUpdate();
        }
        client->Connect();
    } catch (const std::exception& e) {
        const QByteArray msg(e.what());
        ShowStatus("Error (Connect):" + msg, account->AccountNode, 2);
        WriteLog("Error (Connect): " + msg, LogClient, 0);
    }
    keepPassTicking();
}

void TPOP3ServerFilterForm::EndPollPass()
{
    TimerPollRemoteServers->SetEnabled(false);
    TimerPollRemoteServers->SetInterval(PollPeriodSeconds * 1000);
    TimerPollRemoteServers->SetEnabled(CheckBoxPollPeriod->isChecked() && !ToolBreak->isChecked()
                                       && !PollPausedSaved);
    PollCountdownStart = TimerPollRemoteServers->Enabled() ? GetTickCount() : 0;
    if (AccountList)
        AccountList->ResetAccountIterator();
    PollPassEnded = true;
    ResetViewFilterControls(true);
    SetAppCursor(Qt::ArrowCursor);
    VirtualTreeMessages->Invalidate();
}

void TPOP3ServerFilterForm::cmPollServerClick()
{
    if (!CheckNetworkIdle(false))
        return;
    if (AccountList)
        AccountList->ResetAccountIterator();
    PollPassEnded = false;
    ResetViewFilterControls(false);

    int selected = 0;
    for (VirtualNode* row = VirtualTreeMessages->GetFirstChild(nullptr); row;
         row = VirtualTreeMessages->GetNextSibling(row))
        if (VirtualTreeMessages->Selected(row))
            ++selected;
    for (VirtualNode* row = VirtualTreeMessages->GetFirstChild(nullptr); row;
         row = VirtualTreeMessages->GetNextSibling(row)) {
        if (selected != 0 && !VirtualTreeMessages->Selected(row))
            continue;
        VirtualTreeMessages->DeleteChildren(row);
        VirtualTreeMessages->SetCheckType(row, 4);
        VirtualTreeMessages->InvalidateChildren(row, true);
    }
    VirtualTreeMessages->Invalidate();
    ImmediatePoll = true;
    TimerPollRemoteServersTimer();
}

void TPOP3ServerFilterForm::cmPurgeSpamClick()
{
    // Stays set when the network is busy: the rest of a running pass, or
    // the next pass, purges.
    PurgeRun = true;
    cmPollServerClick();
}

void TPOP3ServerFilterForm::cmPurgeClick() { cmPurgeSpamClick(); }

bool TPOP3ServerFilterForm::CheckNetworkIdle(bool quiet)
{
    if (AdHocSessionActive()) {
        if (!quiet) {
            ShowStatus("Previously started operation is not finished yet", nullptr, 2);
            WriteLog("Previously started operation is not finished yet", LogClient, 2);
        }
        SetAppCursor(Qt::BusyCursor);
        return false;
    }
    bool busy = false;
    bool warned = false;
    double sum = 0.0;
    const std::int32_t n = AccountList ? AccountList->AccountCount() : 0;
    const std::uint32_t now = GetTickCount();
    for (std::int32_t i = 0; i < n; ++i) {
        ClientCustomData* a = AccountList->AccountAt(i);
        if (!a)
            continue;
        // A poll session's work ends with its clean-up (the folder synced,
        // the client freed), not with its close.
        if (a->Busy || a->Session || a->PollClient) {
            if (!quiet && !warned) {
                ShowStatus(kNetworkBusyText, nullptr, 2);
                WriteLog("One or more scheduled actions are taking place at the moment and must be "
                         "finished before your command can execute",
                         LogClient, 2);
                warned = true;
            }
            busy = true;
        }
        if (busy) {
            if (a->Busy && a->PollClient) {
                if (a->TotalBytes != 0)
                    sum += double(std::uint32_t(a->ProcessedBytes)) * 100.0
                        / double(std::uint32_t(a->TotalBytes)) / n;
            } else if (PollPassEnded) {
                sum += 100.0 / n;
            }
        }
        // Polling watchdog: a session silent for too long is aborted; its
        // completion then ends it through the chain's error path.
        if (a->Busy && a->PollTick != 0 && Clock::TickDiff(now, a->PollTick) > kSessionSilenceLimitMs) {
            a->PollTick = 0;
            if (a->PollClient) {
                try {
                    a->PollClient->Abort();
                } catch (const std::exception& e) {
                    ShowStatus(QByteArray("Error: bad socket, ") + e.what(), nullptr, 2);
                    WriteLog(QByteArray("Error: bad socket, ") + e.what(), LogClient, 2);
                }
            }
        }
        // Mail-client watchdog.
        if (!a->NoMailClient && a->SessionTick != 0
            && Clock::TickDiff(now, a->SessionTick) > kSessionSilenceLimitMs) {
            const QByteArray address = a->PeerAddress;
            const QByteArray port = a->PeerPort;
            if (a->Session) {
                try {
                    a->Session->Abort();
                } catch (const std::exception& e) {
                    ShowStatus(QByteArray("Error: bad socket, ") + e.what(), nullptr, 2);
                    WriteLog(QByteArray("Error: bad socket, ") + e.what(), LogClient, 2);
                }
            }
            AccountList->ReleaseAccount(address, port, false);
        }
    }

    if (busy && sum != 0.0) {
        ProgressBar1->setVisible(true);
        LabelGauge->setVisible(true);
        // Shown now, so hidden again once the pass is over, even when its
        // position never moved from 0.
        LabelGauge->setProperty("Tag", 1);
        const float shown = static_cast<float>(sum);
        ProgressBar1->setProperty("Tag", shown);
        ProgressBar1->setFormat(QString::number(shown, 'f', 1) + QLatin1Char('%'));
        if (ProgressBar1->value() < static_cast<int>(std::trunc(sum))) {
            LabelGauge->setProperty("Tag", 1);
            ProgressBar1->setValue(static_cast<int>(std::trunc(sum)));
            ProgressBar1->update();
        }
    } else if (LabelGauge->property("Tag").toInt() != 0) {
        LabelGauge->setProperty("Tag", 0);
        ProgressBar1->setVisible(false);
        LabelGauge->setVisible(false);
        ProgressBar1->setValue(0);
    }

    if (busy) {
        SetAppCursor(Qt::BusyCursor);
        return false;
    }
    SetAppCursor(Qt::ArrowCursor);
    return true;
}

void TPOP3ServerFilterForm::ArmPollTimerAsShown()
{
    // Between passes the countdown runs the period as it is now (a pass, or
    // a poll due in a moment, keeps its short interval).
    if (TimerPollRemoteServers->Interval() > kLongestPassTickMs)
        TimerPollRemoteServers->SetInterval(PollPeriodSeconds * 1000);
    if (ToolBreak->isChecked()) {
        TimerPollRemoteServers->SetEnabled(false);
        PollCountdownStart = 0;
    } else {
        TimerPollRemoteServers->SetEnabled(CheckBoxPollPeriod->isChecked());
        PollCountdownStart = TimerPollRemoteServers->Enabled() ? GetTickCount() : 0;
    }
    // A pass the stopped timer would leave part-way ends here: its sessions
    // finish on their own and the pass is reported as usual, instead of
    // counting as under way (and refusing commands) for ever.
    if (!TimerPollRemoteServers->Enabled() && PollWalkUnderWay())
        EndPollPass();
}

bool TPOP3ServerFilterForm::PollWalkUnderWay() const
{
    // Past the last account the iterator reads -1 until the tick that ends
    // the walk; an empty table reads -1 too, and has no walk.
    return AccountList && AccountList->AccountCount() > 0 && AccountList->CurrentAccountIndex() != 0;
}

void TPOP3ServerFilterForm::PostPollClientDone(TCustomPop3Cli* client)
{
    QPointer<TCustomPop3Cli> ref(client);
    QMetaObject::invokeMethod(
        this, [this, ref] { PollClientDone(ref.data()); }, Qt::QueuedConnection);
}

void TPOP3ServerFilterForm::PollClientDone(TCustomPop3Cli* client)
{
    if (!client)
        return;
    if (ClientCustomData* a = PollAccount(client)) {
        a->MemoPrelude.Finish(a->ReplayMemo, FCacheStamps);
        if (LogShows(LogClient, 1))
            WriteLog(DateTimeText() + ", Clean up of " + PollHost(client) + ":" + client->Port().toLocal8Bit()
                         + " for " + client->UserName(),
                     LogClient, 1);
        if (!DownloadFile::SyncFolder(a->Folder))
            WriteLog(DateTimeText() + ", " + PollHost(client) + ": " + kDownloadsLostText, LogClient, 0);
        // A newer session of the account may already run (this one's close
        // freed the account): its state is not ours to clear.
        if (a->PollClient.isNull() || a->PollClient.object() == client) {
            a->Busy = false;
            a->PollTick = 0;
            a->PollClient = nullptr;
        }
        client->SetTag(0);
    }
    if (const auto it = FPollListings.constFind(client); it != FPollListings.cend() && !it->deletions.IsEmpty())
        WriteLog(DateTimeText() + ", " + PollHost(client)
                     + ": The server did not answer QUIT with +OK: the messages deleted in this session stay on it",
                 LogClient, 0);
    FollowPollSessionsInList();
    FPollTransports.remove(client);
    FPollFileIds.remove(client);
    FPollListings.remove(client);
    // Not deleted here: a handler of this client may still be on the stack
    // below a nested event loop.
    client->deleteLater();
    SettlePollPass();
}

void TPOP3ServerFilterForm::SettlePollPass()
{
    if (!AccountList || !CheckNetworkIdle(true))
        return;
    // The walk stands between two sessions: its next tick now.
    if (!PollPassEnded && PollWalkUnderWay() && TimerPollRemoteServers->Enabled())
        TimerPollRemoteServersTimer();
    if (!ShowNetworkState() && PollPassEnded)
        ReportPollPass();
}

void TPOP3ServerFilterForm::FollowPollSessionsInList()
{
    bool polling = false;
    const std::int32_t n = AccountList ? AccountList->AccountCount() : 0;
    for (std::int32_t i = 0; i < n && !polling; ++i)
        if (const ClientCustomData* a = AccountList->AccountAt(i))
            polling = a->Busy || a->PollClient;
    VirtualTreeMessages->SetDeferredRefresh(polling ? kPollListRefreshMs : 0);
    if (!polling) {
        ShowWaitingActivityText();
        ShowWaitingLogLines();
    }
}
