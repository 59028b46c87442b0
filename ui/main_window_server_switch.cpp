// The local POP3 server's switch (start, stop, the run button), the
// operating mode, and the creation of the server component with its events.
#include "ui/main_window.h"

#include "platform/ui/message_box.h"
#include "proxy/program_globals.h"
#include "ui/main_window_local_server.h"
#include "ui/server_not_listening.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>

using namespace std::placeholders;

void TPOP3ServerFilterForm::SetupLocalServer()
{
    Pop3Server1 = new TPop3Server(this);
    Pop3Server1->setObjectName(QStringLiteral("Pop3Server1"));
    FPasswordChecks = new PasswordCheckQueue(this);
    Pop3Server1->DebugMode = true;
    // Every interface, as designed; the tests keep it on loopback.
    const QByteArray bindAddress = qgetenv("TARNOCK_BIND_ADDRESS");
    Pop3Server1->SrvAddr = bindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : QString::fromLatin1(bindAddress);
    Pop3Server1->HelloMessage = "Tarnock POP3 server ready";
    Pop3Server1->MaxUser = 0;
    Pop3Server1->DelayAfterCmd = 3;

    // Other machines' connections, with remote clients off, go before they
    // cost a session.
    Pop3Server1->OnAcceptPeer = [this](TPop3Server*, const QString& peer) {
        // The accept hook returns PeerMayLogIn's verdict for the peer address, passed as Latin-1
        // bytes.
        return localserver::PeerMayLogIn(this, peer.toLatin1());
    };
    // Refusals go to the server log. A count above 1 adds how many refusals this one line stands
    // for: count 4 appends " (4 refused since the last report)", and count 1 appends nothing.
    Pop3Server1->OnConnectionRefused = [this](TPop3Server*, const QString& peer, const QByteArray& why, int count) {
        WriteLog(DateTimeText() + ": Connection from " + peer.toLatin1() + " refused: " + why
                     + (count > 1 ? " (" + QByteArray::number(count) + " refused since the last report)"
                                  : QByteArray()),
                 LogServer, 0);
    };
    // Connect and disconnect go through lambdas. The other hooks use std::bind, where the number
    // of placeholders must match each callback's arguments: four for OnServerDebug, five for
    // OnUsername, three for OnCmdQuit.
    Pop3Server1->OnClientConnect = [this](TPop3Server* s, TPop3Client* c) { Pop3Server1ClientConnect(s, c); };
    Pop3Server1->OnClientDisconnect = [this](TPop3Server* s, TPop3Client* c) {
        Pop3Server1ClientDisconnect(s, c);
    };
    Pop3Server1->OnServerDebug = std::bind(&TPOP3ServerFilterForm::Pop3Server1ServerDebug, this, _1, _2, _3, _4);
    Pop3Server1->OnUsername = std::bind(&TPOP3ServerFilterForm::Pop3Server1Username, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnPassword = std::bind(&TPOP3ServerFilterForm::Pop3Server1Password, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnLockMailbox =
        std::bind(&TPOP3ServerFilterForm::Pop3Server1LockMailbox, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnCmdStat = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdStat, this, _1, _2, _3, _4);
    Pop3Server1->OnCmdList = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdList, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnCmdListDetail =
        std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdListDetail, this, _1, _2, _3, _4);
    Pop3Server1->OnCmdUIDL = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdUIDL, this, _1, _2, _3, _4);
    Pop3Server1->OnCmdUIDLDetail =
        std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdUIDLDetail, this, _1, _2, _3, _4);
    Pop3Server1->OnTop = std::bind(&TPOP3ServerFilterForm::Pop3Server1Top, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnCmdRetr = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdRetr, this, _1, _2, _3, _4, _5);
    Pop3Server1->OnCmdDele = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdDele, this, _1, _2, _3, _4);
    Pop3Server1->OnCmdQuit = std::bind(&TPOP3ServerFilterForm::Pop3Server1CmdQuit, this, _1, _2, _3);
    // RSET and unknown commands keep the component's own answers.

    // Beside the activity panel, out of the way of the texts the status
    // timer and the commands put into the panels.
    StatusServerState = new QLabel(statusBar());
    StatusServerState->setObjectName(QStringLiteral("StatusServerState"));
    StatusServerState->setTextFormat(Qt::PlainText);
    StatusServerState->setVisible(false);
    // Index 1 puts the label right after the status bar's first widget. It stays hidden until
    // ShowServerState has some text to show.
    statusBar()->insertWidget(1, StatusServerState);

    connect(ButtonStart, &QPushButton::clicked, this, [this] { ButtonStartClick(); });
    connect(ButtonStop, &QPushButton::clicked, this, [this] { ButtonStopClick(); });
    connect(ToolRun, &QToolButton::clicked, this, [this] { ToolRunClick(); });
    // Both radios share one handler, which reads RadioInteractive to learn the chosen mode.
    connect(RadioInteractive, &QRadioButton::clicked, this, [this] { CheckBoxInteractiveClick(); });
    connect(RadioAutomatic, &QRadioButton::clicked, this, [this] { CheckBoxInteractiveClick(); });
}

void TPOP3ServerFilterForm::MessageBeep()
{
    // Every call is counted, whether or not the platform actually makes a sound.
    ++FBeepCount;
    QApplication::beep();
}

std::int32_t TPOP3ServerFilterForm::ConfiguredServerPort() const
{
    bool ok = false;
    const int port = EditServerPort->text().toInt(&ok);
    // Text that does not parse as an integer falls back to 110, e.g. "" or "11a". A parsed value
    // is not range-checked, so "0" or "70000" come back unchanged.
    return ok ? port : 110;
}

void TPOP3ServerFilterForm::SetServerActive(bool active)
{
    try {
        // The widget updates below run only if SetActive did not throw. After a failure, Start
        // stays enabled and the port stays editable.
        Pop3Server1->SetActive(active);
        ButtonStart->setEnabled(!active);
        cmRun->setChecked(active);
        ToolRun->setChecked(active);
        ButtonStop->setEnabled(active);
        EditServerPort->setEnabled(!active);
        LabelServerPort->setEnabled(!active);
    } catch (const std::exception& e) {
        // A failure is logged with the port and the exception text, then beeped. Its reason is
        // also put into the status bar label.
        WriteLog(DateTimeText() + ": POP3 server failed, port:" + Pop3Server1->SrvPort.toLocal8Bit(),
                 LogServer, 0);
        WriteLog(DateTimeText() + ": Error:" + QByteArray(e.what()), LogServer, 0);
        MessageBeep();
        // The log is on a page the user may never open.
        const auto* listenError = dynamic_cast<const EPop3ServerError*>(&e);
        // Only an EPop3ServerError carries an error code; any other std::exception is reported
        // with code 0.
        const int errorCode = listenError ? listenError->ErrorCode : 0;
        ServerNotListeningWhy = ListenFailureReason(Pop3Server1->SrvPort, errorCode, e.what());
        LocalServerStateText =
            QString::fromLocal8Bit(LocalServerNotListeningText(Pop3Server1->SrvPort, errorCode, e.what()));
        ShowServerState();
    }
    // This is re-read from the component instead of trusting `active`, so a failed start leaves
    // the toggle unchecked.
    ToolRun->setChecked(Pop3Server1->Listening());
    FServerRunning = Pop3Server1->Active();
    // Only a listening server clears the stored failure reason. After a stop, an earlier failure
    // text stays shown.
    if (Pop3Server1->Listening()) {
        ServerNotListeningWhy.clear();
        LocalServerStateText.clear();
        ShowServerState();
    }
}

// Empty texts are skipped, so with only the HTTP text set the label shows just that one line. With
// both texts empty, the label is hidden.
void TPOP3ServerFilterForm::ShowServerState()
{
    // One under the other: side by side, two servers' words do not fit.
    QStringList texts;
    for (const QString& text : {LocalServerStateText, HttpServerStateText})
        if (!text.isEmpty())
            texts << text;
    StatusServerState->setText(texts.join(QLatin1Char('\n')));
    StatusServerState->setVisible(!texts.isEmpty());
}

void TPOP3ServerFilterForm::ButtonStartClick()
{
    // The port text is copied exactly as typed, without the integer parse that
    // ConfiguredServerPort applies.
    Pop3Server1->SrvPort = EditServerPort->text();
    WriteLog(DateTimeText() + ": Server starting, port:" + Pop3Server1->SrvPort.toLocal8Bit(), LogServer, 0);
    SetServerActive(true);
    // The HTTP server start is attempted whatever the outcome of the POP3 start.
    StartHttpServerWhenEnabled();
}

void TPOP3ServerFilterForm::ButtonStopClick()
{
    SetServerActive(false);
    WriteLog(DateTimeText() + ": Server stopped", LogServer, 0);
    // The workgroup server stops with the local one; the line is written
    // whether it ran or not.
    StopHttpServer();
    WriteLog(DateTimeText() + ": HTTP server stopped", LogServer, 0);
}

void TPOP3ServerFilterForm::ToolRunClick()
{
    // A checkable button has already flipped its state when clicked is emitted, so checked here
    // means the user asked to start.
    if (ToolRun->isChecked())
        ButtonStartClick();
    else
        ButtonStopClick();
}

void TPOP3ServerFilterForm::CheckBoxInteractiveClick()
{
    // The mode changes only while CheckNetworkIdle(true) reports idle. Otherwise a warning is
    // shown and the click is undone.
    if (CheckNetworkIdle(true)) {
        InteractiveMode = RadioInteractive->isChecked();
        return;
    }
    ShowNetworkBusyWarning(this);
    // Show the mode in force again.
    (InteractiveMode ? RadioInteractive : RadioAutomatic)->setChecked(true);
}

// This returns true at the first byte outside '0'..'9', so a sign or a space counts as a
// non-digit. An empty array gives false.
bool TPOP3ServerFilterForm::HasNonDigit(const QByteArray& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return true;
    return false;
}

void TPOP3ServerFilterForm::KeepDigitsOnly(QByteArray& text)
{
    // Every non-digit byte is dropped in place, e.g. "1 10a" becomes "110". A text with no digits
    // becomes empty.
    QByteArray digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    text = digits;
}
