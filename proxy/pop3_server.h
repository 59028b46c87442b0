#pragma once
// The local POP3 server the user's mail client talks to. The component owns
// the wire format (replies, multi-line framing, session states) and leaves
// every decision about accounts and mailbox contents to its events.
#include "platform/line_reader.h"
#include "platform/transport.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <stdexcept>

class QTcpServer;
class Timer;
class TPop3Server;
class TPop3Client;

enum TClientState { csUserWait, csPassWait, csReady, csData, csQuit, csNotLockedWait };
enum TDebugType { dtFromUser, dtToUser, dtException };

// A command line longer than this (without its CR LF) is refused and ends
// the session: POP3 commands are short (RFC 2449 allows 255 octets), so a
// longer line is a broken or hostile peer.
constexpr std::size_t kPop3MaxCommandLine = 1024;
// Received bytes not yet handled (commands sent ahead of their replies) are
// kept up to this much; a peer that sends more is dropped.
constexpr std::size_t kPop3MaxUnhandledInput = 64 * 1024;
// Replies not yet taken by the network. Above this much no further command
// is handled and no more input is read until the client has read enough:
// a client that sends RETR after RETR without reading would otherwise make
// the program hold every reply.
constexpr qint64 kPop3MaxUnsentOutput = 1024 * 1024;

// Sessions at once. Each holds a socket and a session object; the mail
// clients of a desktop or a small office need a handful. Beyond this a new
// connection is closed at once, so a flood of idle connections cannot use up
// the process's open files (the event loop needs some of its own).
constexpr int kPop3MaxSessions = 256;
// Sessions from one peer address: a mail client holds one per account it
// fetches at the same time, so one address cannot take every session.
constexpr int kPop3MaxSessionsPerAddress = 32;
// When either bound is full, the oldest session that has not logged in
// gives way to a new connection: connections that never log in would
// otherwise lock the mail client out. A mail client logs in right after the
// greeting, so a session that has not logged in within this time is idle or
// hostile and is closed; not while its PASS waits for the check of the
// password (which waits its turn behind the account's other checks), as it
// gets that check's answer.
constexpr std::uint32_t kPop3LoginTimeoutMs = 60000;
// How often sessions are checked for that: one is closed between the time
// limit and the limit plus this.
constexpr int kPop3LoginCheckMs = 5000;
// Refused connections are reported at most this often (a flood would
// otherwise fill the log); those refused after a report are reported
// together when this time has passed.
constexpr std::uint32_t kPop3RefusalReportMs = 1000;

// Raised by SetActive when the server cannot listen; ErrorCode is the
// Winsock-style number (wsock::AddressInUse, wsock::AccessDenied, ...).
class EPop3ServerError : public std::runtime_error {
public:
    EPop3ServerError(int errorCode, const QString& message);
    int ErrorCode;
};

// Event types. Every event gets the server and the session; the reference
// parameters are in-out.
using TPop3ClientConnect = std::function<void(TPop3Server* Sender, TPop3Client* Client)>;
using TPop3ClientDisconnect = std::function<void(TPop3Server* Sender, TPop3Client* Client)>;
using TPop3ServerDebug = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                            TDebugType DebugType, const QByteArray& OptInformation)>;
using TPop3ClientUserEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                const QByteArray& Username, QByteArray& Answer,
                                                bool& ShouldClose)>;
using TPop3ClientPassEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                const QByteArray& Password, QByteArray& Answer,
                                                bool& ShouldClose)>;
using TPop3ClientStatEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                std::int32_t& MsgCount, std::int32_t& MsgBytes)>;
using TPop3ClientListEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                std::int32_t MsgNo, std::int32_t& MsgCount,
                                                std::int32_t& MsgBytes)>;
using TPop3ClientListDetailEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                      std::int32_t MsgNo, std::int32_t& MsgBytes)>;
using TPop3ClientUIDLEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                std::int32_t MsgNo, QByteArray& UIDL)>;
using TPop3ClientUIDLEventDetail = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                      std::int32_t MsgNo, QByteArray& UIDL)>;
using TPop3ClientTopEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                               std::int32_t MsgNo, std::int32_t ToLine,
                                               QByteArray& Head)>;
// Msg: the whole message text, sent as a message whatever it begins with.
// Answer: starts empty; a handler that sets it refuses the RETR and Answer
// is sent as the single-line reply instead of the message.
using TPop3ClientRetrEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                std::int32_t MsgNo, QByteArray& Msg,
                                                QByteArray& Answer)>;
using TPop3ClientDeleEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                std::int32_t MsgNo, QByteArray& answer)>;
using TPop3ClientRsetEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                QByteArray& answer)>;
using TPop3ClientQuitEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                QByteArray& answer)>;
using TPop3ClientUnknownEvent = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                   const QByteArray& CmdLine, QByteArray& answer)>;
using TPop3NeedLockMailbox = std::function<void(TPop3Server* Sender, TPop3Client* Client,
                                                bool Lock, QByteArray& Answer, bool& ShouldClose)>;
// Whether a connection from that peer address may become a session.
using TPop3AcceptPeer = std::function<bool(TPop3Server* Sender, const QString& PeerAddress)>;
// A connection was closed at once: Why says why (of the last one refused);
// Count is how many were refused since the last report. At most one report
// per kPop3RefusalReportMs; refusals inside that time are reported when it
// ends.
using TPop3ConnectionRefused = std::function<void(TPop3Server* Sender, const QString& PeerAddress,
                                                  const QByteArray& Why, int Count)>;

// Text routines of the command parser.
// Line n (0-based) of a text up to the first blank, CR or LF, upper-cased;
// empty when there is no line n.
QByteArray GetLineCommandWord(const QByteArray& text, int n);
// The n-th (0-based) field of the text split at each delimiter; with strip
// set, every CR and LF is removed from the result.
QByteArray ExtractDelimitedField(const QByteArray& text, char delimiter, int n, bool strip);

// One mail-client session.
class TPop3Client : public QObject {
    Q_OBJECT
public:
    ~TPop3Client() override;

    TPop3Server* Pop3Server;
    bool Authenticated = false;
    std::uint32_t LastActivity = 0;
    QByteArray Username;
    QByteArray Password;
    QByteArray CommandWord;
    QByteArray ReceivedText;
    TClientState ClientState = csUserWait;
    // Numbers accepted by DELE, in order, each once.
    QList<std::int32_t> DeletedMessages;
    bool RetrSent = false;
    // Free for the owner (the main window keeps the session's account here).
    void* Tag = nullptr;

    QString GetPeerAddr() const;
    quint16 GetPeerPort() const;
    // True while the connection is open.
    bool Connected() const;
    // True once the session has ended (the disconnect events have been
    // raised); an owner that pumps events re-checks this afterwards.
    bool Disconnected() const { return disconnected_; }
    // True while commands wait for the client to read the replies sent.
    bool ReadingPaused() const { return readingPaused_; }

    // Called by an OnPassword handler that decides later (it asks the
    // account's remote server): the PASS is answered by ResumePassword, and
    // the session handles nothing else meanwhile.
    void DeferPassword() { passDeferred_ = true; }
    bool PasswordDeferred() const { return passDeferred_; }
    // Answers a deferred PASS as the handler would have (Answer and
    // ShouldClose as OnPassword gives them), then goes on with the lines that
    // waited. Runs from the event loop; nothing happens for a session that
    // has signed off meanwhile.
    void ResumePassword(const QByteArray& answer, bool shouldClose);

    // Sends the text unchanged (callers add CR LF) and traces it.
    void HandleSend(const QByteArray& text);
    // Closes once the current event has returned and the replies are out;
    // no further command is handled.
    void CloseDelayed();
    // Drops the connection at once; the disconnect events follow.
    void Abort();

    Transport* transport() const { return transport_; }

private:
    friend class TPop3Server;
    struct Command;
    static const Command kCommands[];

    TPop3Client(TPop3Server* server, Transport* transport);

    void ClientDataAvailable();
    void ProcessLines();
    bool OutputBackedUp();
    void OutputTaken();
    void HandleLine(const QByteArray& line);
    void Reply(const QByteArray& line);
    void SessionEnded();
    void ForgetDeleted();

    void CmdUser(const QByteArray& line);
    void CmdPass(const QByteArray& line);
    void FinishPass(QByteArray answer, bool shouldClose);
    void CmdStat(const QByteArray& line);
    void CmdList(const QByteArray& line);
    void CmdUidl(const QByteArray& line);
    void CmdTop(const QByteArray& line);
    void CmdRetr(const QByteArray& line);
    void CmdDele(const QByteArray& line);
    void CmdNoop(const QByteArray& line);
    void CmdRset(const QByteArray& line);
    void CmdQuit(const QByteArray& line);
    void CmdUnknown(const QByteArray& line);

    Transport* transport_;
    LineReader reader_{kPop3MaxCommandLine};
    QTimer delayTimer_;
    QByteArray pendingLine_;
    bool hasPending_ = false;
    bool delayElapsed_ = false;
    bool handling_ = false;
    bool closing_ = false;
    bool disconnected_ = false;
    bool readingPaused_ = false;
    bool passDeferred_ = false;
    std::uint32_t connectTick_ = 0;
    // The numbers of DeletedMessages, so a repeated DELE is found at once.
    QSet<std::int32_t> deletedSet_;
};

class TPop3Server : public QObject {
    Q_OBJECT
public:
    explicit TPop3Server(QObject* parent = nullptr);
    ~TPop3Server() override;

    // Properties.
    bool Active() const { return active_; }
    // Starts listening on SrvAddr:SrvPort or closes the listening socket;
    // raises EPop3ServerError when listening fails.
    void SetActive(bool value);
    bool DebugMode = false;
    QString SrvAddr = QStringLiteral("0.0.0.0");
    // A port number or a service name ("pop3").
    QString SrvPort = QStringLiteral("pop3");
    QByteArray HelloMessage = "+OK POP3 server ready";
    std::int32_t MaxUser = 0;
    std::uint8_t DelayAfterCmd = 3;
    bool WeakMaildropLock = false;

    // Events.
    TPop3ClientConnect OnClientConnect;
    TPop3ClientDisconnect OnClientDisconnect;
    TPop3ServerDebug OnServerDebug;
    TPop3ClientUserEvent OnUsername;
    TPop3ClientPassEvent OnPassword;
    TPop3ClientStatEvent OnCmdStat;
    TPop3ClientListEvent OnCmdList;
    TPop3ClientListDetailEvent OnCmdListDetail;
    TPop3ClientUIDLEvent OnCmdUIDL;
    TPop3ClientUIDLEventDetail OnCmdUIDLDetail;
    TPop3ClientTopEvent OnTop;
    TPop3ClientRetrEvent OnCmdRetr;
    TPop3ClientDeleEvent OnCmdDele;
    TPop3ClientRsetEvent OnCmdRset;
    TPop3ClientQuitEvent OnCmdQuit;
    TPop3ClientUnknownEvent OnUnknownCmd;
    TPop3NeedLockMailbox OnLockMailbox;
    // Asked before a connection costs anything: unbound, every peer may.
    TPop3AcceptPeer OnAcceptPeer;
    TPop3ConnectionRefused OnConnectionRefused;

    // The bounds on sessions (settable for tests).
    int MaxSessions = kPop3MaxSessions;
    int MaxSessionsPerAddress = kPop3MaxSessionsPerAddress;

    // Idle sign-off: every AutoLogoffInterval ms, sessions silent for more
    // than IdleTimeout ms are signed off. Settable for tests.
    int AutoLogoffInterval() const;
    void SetAutoLogoffInterval(int ms);
    std::uint32_t IdleTimeout = 600000;
    void AutoLogoffTimerTimer();
    // Closes the sessions that have not logged in within kPop3LoginTimeoutMs
    // of their connect, but for one whose PASS waits for its check; runs
    // every kPop3LoginCheckMs (settable for tests).
    void LoginTimeoutTimer();
    void SetLoginCheckInterval(int ms);
    // Reports the refusals counted since the last report once
    // kPop3RefusalReportMs has passed since it; a timer calls it then.
    void ReportPendingRefusals();

    // True while the listening socket listens; the port it listens on.
    bool Listening() const;
    quint16 ListeningPort() const;

    // Live sessions (those whose disconnect has not been raised yet).
    int ClientCount() const;
    TPop3Client* Client(int index) const;

    // Starts a session on an accepted connection (the listening socket calls
    // it; tests hand in a fake transport). The session owns the transport.
    // A connection that the peer check or the bounds refuse is closed at
    // once and null is returned.
    TPop3Client* AcceptTransport(Transport* transport);

    // Raises OnServerDebug when DebugMode is set; one trailing CR LF is
    // removed and an exception of the handler goes no further.
    void HandleDebug(TPop3Client* client, TDebugType type, const QByteArray& text);

private:
    friend class TPop3Client;
    void WSocketServer1ClientConnect();
    void WSocketServer1ClientDisconnect(TPop3Client* client);
    // Empty when a connection from the address may become a session, else
    // why not (the refusal is then reported).
    QByteArray RefusalOf(const QString& peer);
    // The oldest session not logged in, of the peer when it is given.
    TPop3Client* OldestNotLoggedIn(const QString& peer) const;
    void ReportRefusal(const QString& peer, const QByteArray& why);
    TPop3Client* StartSession(Transport* transport);

    QTcpServer* listener_;
    Timer* autoLogoffTimer_;
    Timer* loginTimer_;
    QTimer refusalReportTimer_;
    QList<QPointer<TPop3Client>> clients_;
    bool active_ = false;
    int refusedUnreported_ = 0;
    QString refusedPeer_;
    QByteArray refusedWhy_;
    std::uint32_t lastRefusalReport_ = 0;
    bool refusalReported_ = false;
};
