// The commands on messages take their menu items and tool buttons: confirm,
// retrieve, preview, delete on the server, forget, the spam abuse template,
// break and pause; and the ad hoc client they use is made here.
#include "ui/main_window.h"

#include "platform/tcp_transport.h"
#include "proxy/program_globals.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>

void TPOP3ServerFilterForm::SetupMessageCommands()
{
    // The ad hoc client; its transport is kept for the address it reached.
    FAdHocTransport = std::make_shared<QPointer<Transport>>();
    auto probe = FAdHocTransport;
    Pop3Cli2 = new TPop3Cli(this, [probe]() -> std::unique_ptr<Transport> {
        auto t = std::make_unique<TcpTransport>();
        *probe = t.get();
        return t;
    });
    Pop3Cli2->setObjectName(QStringLiteral("Pop3Cli2"));
    // A server that falls silent ends the job like a broken connection,
    // after the silence the poll's watchdog allows a session.
    Pop3Cli2->SetTimeout(static_cast<int>(kSessionSilenceLimitMs));
    Pop3Cli2->OnRequestDone = [this](TCustomPop3Cli* s, TPop3Request rq, quint16 e) { Pop3Cli2RequestDone(s, rq, e); };
    Pop3Cli2->OnSessionConnected = [this](TCustomPop3Cli* s, quint16 e) { Pop3Cli2SessionConnected(s, e); };
    Pop3Cli2->OnSessionClosed = [this](TCustomPop3Cli* s, quint16 e) { Pop3Cli2SessionClosed(s, e); };
    Pop3Cli2->OnDisplay = [this](TCustomPop3Cli* s, const QByteArray& m) { Pop3Cli2Display(s, m); };
    Pop3Cli2->OnResponse = [this](TCustomPop3Cli* s, const QByteArray& m) { Pop3Cli2Response(s, m); };
    Pop3Cli2->OnListBegin = [this](TCustomPop3Cli*) { WriteLog("Ad hoc: ListBegin", LogClient, 1); };
    Pop3Cli2->OnListEnd = [this](TCustomPop3Cli*) { WriteLog("Ad hoc: ListEnd", LogClient, 1); };
    Pop3Cli2->OnUidlLine = [this](TCustomPop3Cli* s) { Pop3Cli2UidlLine(s); };
    Pop3Cli2->OnListLine = [this](TCustomPop3Cli* s) { FAdHocListSizes.append({s->MsgNum(), s->MsgSize()}); };
    Pop3Cli2->OnMessageLine = [this](TCustomPop3Cli* s) { Pop3Cli2MessageLine(s); };

    // Confirm: the popup item, its main menu twin and the tool button.
    cmConfirm = new QAction(tr("Confirm spam/mail identification"), this);
    cmConfirm->setObjectName(QStringLiteral("cmConfirm"));
    cmConfirm->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Y));
    cmConfirm->setEnabled(false);
    for (QAction* a : menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(cmBreakOps))
            a->menu()->insertAction(cmBreakOps, cmConfirm);
    ToolConfirm->setToolTip(tr("Confirm marked messages as spam and the others as true mail (Ctrl+Y)"));
    connect(cmConfirmSpam, &QAction::triggered, this, [this] { cmConfirmSpamClick(cmConfirmSpam); });
    connect(cmConfirm, &QAction::triggered, this, [this] { cmConfirmSpamClick(cmConfirmSpam); });
    connect(ToolConfirm, &QToolButton::clicked, this, [this] { cmConfirmSpamClick(cmConfirmSpam); });

    // Ad hoc jobs, preview, forget and the template.
    connect(cmRetrieve, &QAction::triggered, this, [this] { cmRetrieveClick(cmRetrieve); });
    connect(cmPreview, &QAction::triggered, this, [this] { cmPreviewClick(); });
    connect(cmDelete, &QAction::triggered, this, [this] { cmDeleteClick(cmDelete); });
    connect(cmForget, &QAction::triggered, this, [this] { cmForgetClick(); });
    connect(cmForgetAccount, &QAction::triggered, this, [this] { cmForgetAccountClick(); });
    connect(cmSpamAbuse, &QAction::triggered, this, [this] { cmSpamAbuseClick(); });

    // Break and pause: the pressed button and the checked item show the pause.
    cmBreakOps->setText(tr("Break/Pause"));
    cmBreakOps->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    cmBreakOps->setCheckable(true);
    connect(ToolBreak, &QToolButton::pressed, this, [this] { ToolBreakMouseDown(); });
    connect(ToolBreak, &QToolButton::clicked, this, [this] { ToolBreakClick(ToolBreak); });
    connect(cmBreakOps, &QAction::triggered, this, [this] { ToolBreakClick(cmBreakOps); });
}
