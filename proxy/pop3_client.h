#pragma once
// Asynchronous POP3 client towards the remote mail servers. Each request is
// started by one call, runs over the transport without blocking and ends with
// OnRequestDone, raised later from the event loop; multi-line answers arrive
// line by line through their events.
#include "platform/line_reader.h"
#include "platform/transport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

enum TPop3State {
    pop3Ready,
    pop3DnsLookup,
    pop3Connecting,
    pop3Connected,
    pop3InternalReady,
    pop3WaitingBanner,
    pop3WaitingResponse,
    pop3Abort,
};

enum TPop3ProtocolState {
    pop3Disconnected,
    pop3WaitingUser,
    pop3WaitingPass,
    pop3Transaction,
};

enum TPop3Request {
    pop3Connect,
    pop3User,
    pop3Pass,
    pop3RPop,
    pop3Quit,
    pop3Stat,
    pop3List,
    pop3Retr,
    pop3Top,
    pop3Dele,
    pop3Noop,
    pop3Last,
    pop3RSet,
    pop3Uidl,
    pop3APop,
    pop3Open,
    pop3Custom,
    pop3Capa,
};

// Steps of a combined request.
enum TPop3Fct {
    pop3FctNone,
    pop3FctConnect,
    pop3FctUser,
    pop3FctPass,
    pop3FctRPop,
    pop3FctQuit,
    pop3FctAPop,
    pop3FctStat,
    pop3FctList,
    pop3FctUidl,
    pop3FctRetr,
    pop3FctTop,
    pop3FctDele,
    pop3FctNoop,
    pop3FctRSet,
    pop3FctLast,
};
using TPop3FctSet = std::uint16_t;
constexpr TPop3FctSet Pop3FctBit(TPop3Fct f) { return static_cast<TPop3FctSet>(1u << f); }

// Names the logs show; the sizes tie them to the enumerations.
extern const std::array<const char*, pop3Abort + 1> ClientStateNames;
extern const std::array<const char*, pop3Capa + 1> RequestNames;

// Raised by a request called in the wrong state; nothing was started.
class Pop3Exception : public std::runtime_error {
public:
    explicit Pop3Exception(const QByteArray& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QByteArray& Message() const { return message_; }

private:
    QByteArray message_;
};

class TCustomPop3Cli : public QObject {
    Q_OBJECT
public:
    // One reply line at most; a longer one fails the request like a broken
    // connection. RFC 1939 replies are short, but message lines of odd
    // senders can be long: this keeps them while bounding memory.
    static constexpr std::size_t MaxReplyLine = 1024 * 1024;
    // One multi-line reply (RETR, TOP, a listing) in total, its lines with
    // their line ends, the closing "." not counted. Each line refreshes the
    // time-out, so only this stops a server that never ends its reply from
    // keeping the poll busy and filling the disk; no real mailbox holds a
    // message this big.
    static constexpr qint64 MaxMultiLineReplyBytes = qint64(256) * 1024 * 1024;
    // Lines of one LIST or UIDL listing; far above any real mailbox.
    static constexpr qint64 MaxListingLines = 1000000;
    // A captured header field (and each piece of it) keeps at most this much.
    static constexpr int MaxHeaderField = 10000;
    // The answer to a TOP sent ahead is kept up to this much until its TOP is
    // asked for; a longer one is read and dropped, and the TOP sent again.
    static constexpr qint64 MaxPrefetchBytes = 1024 * 1024;

    using TPop3Display = std::function<void(TCustomPop3Cli* Sender, const QByteArray& Msg)>;
    using TNotifyEvent = std::function<void(TCustomPop3Cli* Sender)>;
    using TPop3RequestDone =
        std::function<void(TCustomPop3Cli* Sender, TPop3Request RqType, quint16 Error)>;
    using TSessionConnected = std::function<void(TCustomPop3Cli* Sender, quint16 ErrCode)>;
    using TSessionClosed = std::function<void(TCustomPop3Cli* Sender, quint16 ErrCode)>;

    explicit TCustomPop3Cli(QObject* owner = nullptr, TransportFactory factory = {});
    ~TCustomPop3Cli() override;

    // Requests; each returns at once, the result comes with OnRequestDone.
    virtual void Connect();
    virtual void Open();
    virtual void User();
    virtual void Pass();
    virtual void RPop();
    virtual void APop();
    virtual void Quit();
    virtual void Stat();
    virtual void List();
    virtual void Retr();
    virtual void Top();
    virtual void Dele();
    virtual void Noop();
    virtual void Last();
    virtual void RSet();
    virtual void Uidl();
    // Asks what the server can do (RFC 2449). An -ERR is an answer too: the
    // server knows no more than RFC 1939.
    virtual void Capa();
    virtual void Abort();

    // What the last CAPA of this connection told.
    bool CapabilitiesKnown() const { return capaKnown_; }
    bool Pipelining() const { return pipelining_; }
    // The TOP the owner expects to ask for next, for the next command only
    // (0: none). A server that takes pipelined commands gets it behind that
    // command when it is a TOP or a RETR, one round trip early; its answer
    // is kept until the same TOP is asked for. Commands in between change
    // nothing (a TOP changes nothing on the server); a later hint for
    // another TOP drops it. A TOP answered from what came already passes
    // its hint on to the command after it.
    void SetNextTop(qint32 num, qint32 lines);

    // Properties.
    const QString& Host() const { return host_; }
    void SetHost(const QString& v) { host_ = v; }
    const QString& LocalAddr() const { return localAddr_; }
    void SetLocalAddr(const QString& v) { localAddr_ = v; }
    const QString& Port() const { return port_; }
    void SetPort(const QString& v) { port_ = v; }
    const QByteArray& UserName() const { return userName_; }
    void SetUserName(const QByteArray& v) { userName_ = v; }
    const QByteArray& PassWord() const { return passWord_; }
    void SetPassWord(const QByteArray& v) { passWord_ = v; }
    const QByteArray& ErrorMessage() const { return errorMessage_; }
    const QByteArray& LastResponse() const { return lastResponse_; }
    TPop3ProtocolState ProtocolState() const { return protocolState_; }
    TPop3State State() const { return state_; }
    qint32 MsgCount() const { return msgCount_; }
    qint32 MsgSize() const { return msgSize_; }
    qint32 MsgLines() const { return msgLines_; }
    void SetMsgLines(qint32 v) { msgLines_ = v; }
    qint32 MsgNum() const { return msgNum_; }
    void SetMsgNum(qint32 v) { msgNum_ = v; }
    const QByteArray& MsgUidl() const { return msgUidl_; }
    // The owner may take a message's id from a listing it holds.
    void SetMsgUidl(const QByteArray& v) { msgUidl_ = v; }
    // Free for the owner; wide enough for a pointer.
    qintptr Tag() const { return tag_; }
    void SetTag(qintptr v) { tag_ = v; }
    // Milliseconds a request may go without hearing from the server before
    // the connection is dropped and the request ends with 10060; 0 never.
    int Timeout() const { return timeout_; }
    void SetTimeout(int ms) { timeout_ = ms < 0 ? 0 : ms; }
    // The bounds above, lowered by tests; going past one fails the request
    // like a broken connection.
    qint64 MultiLineReplyBound() const { return maxReplyBytes_; }
    void SetMultiLineReplyBound(qint64 bytes) { maxReplyBytes_ = bytes < 0 ? 0 : bytes; }
    qint64 ListingLineBound() const { return maxListingLines_; }
    void SetListingLineBound(qint64 lines) { maxListingLines_ = lines < 0 ? 0 : lines; }

    // Working state the owner may read.
    bool Connected() const { return connected_; }
    TPop3Request RequestType() const { return requestType_; }
    bool RequestDone() const { return requestDone_; }
    qint32 RequestResult() const { return requestResult_; }
    qint32 StatusCode() const { return statusCode_; }
    const QByteArray& TimeStamp() const { return timeStamp_; }
    bool HeaderPart() const { return headerPart_; }
    const QByteArray& HeaderFrom() const { return headerFrom_; }
    const QByteArray& HeaderTo() const { return headerTo_; }
    const QByteArray& HeaderSubject() const { return headerSubject_; }
    const QByteArray& HeaderDate() const { return headerDate_; }
    const QByteArray& HeaderMessageId() const { return headerMessageId_; }
    const QByteArray& HeaderReplyTo() const { return headerReplyTo_; }
    const QByteArray& HeaderInReplyTo() const { return headerInReplyTo_; }
    const QByteArray& HeaderReturnPath() const { return headerReturnPath_; }

    // Events.
    TPop3Display OnDisplay;
    TNotifyEvent OnMessageBegin;
    TNotifyEvent OnMessageEnd;
    TNotifyEvent OnMessageLine;
    TNotifyEvent OnListBegin;
    TNotifyEvent OnListEnd;
    TNotifyEvent OnListLine;
    TNotifyEvent OnUidlBegin;
    TNotifyEvent OnUidlEnd;
    TNotifyEvent OnUidlLine;
    TNotifyEvent OnHeaderEnd;
    TNotifyEvent OnStateChange;
    TPop3RequestDone OnRequestDone;
    TPop3Display OnResponse;
    TSessionConnected OnSessionConnected;
    TSessionClosed OnSessionClosed;

protected:
    // Receives the deferred completion from the event loop.
    virtual void WndProc(TPop3Request rqType, quint16 error);
    virtual bool TriggerSessionConnected(quint16 errCode);
    virtual bool TriggerResponse(const QByteArray& msg);
    virtual bool TriggerStateChange();
    virtual void TriggerRequestDone(quint16 error);

private:
    enum class LineHandler { None, SingleLine, MultiLine };
    enum class DoneHandler { None, Stat, ListOne, UidlOne, Last, ListAll, UidlAll, Message, Capa };
    enum class MultiKind { Message, List, Uidl, Capa };
    // A TOP sent ahead of its turn. Its answer comes right after the answer
    // of the command it went behind: from there on the lines are kept here
    // until the TOP is asked for (or read to their end and dropped).
    struct Prefetch {
        enum Phase { None, Sent, Capturing, Complete };
        Phase phase = None;
        QByteArray command;
        // The lines as received, the status line first, each ended by LF
        // (which no line holds): one buffer, whatever the line count.
        QByteArray lines;
        qint64 bytes = 0;
        bool statusSeen = false;
        bool dropped = false;
    };

    void CheckReady() const;
    void CheckConnected() const;
    [[noreturn]] void RaiseError(const QByteArray& message);
    void BeginRequest(TPop3Request rq);
    void ExecAsync(TPop3Request rq, const QByteArray& cmd, TPop3ProtocolState next,
                   DoneHandler done);
    void StartTransaction(const QByteArray& word, const QByteArray& arg, TPop3Request rq,
                          DoneHandler done);
    void StartLogin(const QByteArray& word, const QByteArray& arg, TPop3Request rq,
                    TPop3ProtocolState next);
    // Writes cmd and the TOP sent ahead behind it in one piece.
    bool SendCommand(const QByteArray& cmd, const QByteArray& ahead = {});
    bool SetState(TPop3State s);
    bool Display(const QByteArray& msg);
    void SetErrorIfEmpty(const QByteArray& msg);
    void ArmWatchdog();
    void PostCompletion(TPop3Request rq, quint16 error);

    // Transport and lookup events.
    void StartLookup();
    void CancelLookup();
    void LookupDone(int error, const QString& address);
    void OnTransportConnected();
    void OnTransportReadyRead();
    void OnTransportDisconnected(int error);
    void OnWatchdog();
    bool ProcessLines();
    bool HandleBanner(const QByteArray& line);
    bool NextExecAsync(const QByteArray& line);
    bool RunDoneHandler();
    bool StartMultiLine(MultiKind kind);
    bool GetALine(const QByteArray& line);
    bool MultiLineClosed();
    bool CaptureHeader(const QByteArray& line);
    bool CapturePrefetched(const QByteArray& line);
    bool ClaimPrefetched(const QByteArray& cmd);
    void DropPrefetch();
    void ReplayClaimed();
    bool FailLikeBrokenConnection(const QByteArray& message);
    void ConnectFailed(int error);
    void ReleaseTransport();

    // Combined request.
    void HighLevelAsync(TPop3Request rq, TPop3FctSet fcts);
    void StepDone(quint16 error);
    void RunNextStep();

    TransportFactory factory_;
    std::unique_ptr<Transport> transport_;
    LineReader reader_{MaxReplyLine};
    QTimer watchdog_;
    int transportEventDepth_ = 0;
    int lookupId_ = -1;
    quint64 lookupSeq_ = 0;
    bool lookupPending_ = false;
    bool connectPending_ = false;
    bool timedOut_ = false;
    // Set once we close or abort ourselves: what still arrives is not read.
    bool ignoreInput_ = false;
    quint16 connectPort_ = 0;

    QString host_;
    QString localAddr_ = QStringLiteral("0.0.0.0");
    QString port_ = QStringLiteral("pop3");
    QByteArray userName_;
    QByteArray passWord_;
    QByteArray errorMessage_;
    QByteArray lastResponse_;
    TPop3ProtocolState protocolState_ = pop3Disconnected;
    TPop3State state_ = pop3Ready;
    qint32 msgCount_ = 0;
    qint32 msgSize_ = 0;
    qint32 msgLines_ = 0;
    qint32 msgNum_ = 0;
    // The number a UIDL n asked about, which its answer must repeat.
    qint32 askedMsgNum_ = 0;
    QByteArray msgUidl_;
    qintptr tag_ = 0;
    int timeout_ = 0;
    qint64 maxReplyBytes_ = MaxMultiLineReplyBytes;
    qint64 maxListingLines_ = MaxListingLines;
    // Taken so far by the multi-line reply being read.
    qint64 multiLineBytes_ = 0;
    qint64 multiLineLines_ = 0;

    TPop3ProtocolState nextProtocolState_ = pop3Disconnected;
    bool connected_ = false;
    TPop3Request requestType_ = pop3Connect;
    TPop3Request currentRequest_ = pop3Connect;
    bool requestDone_ = true;
    qint32 requestResult_ = 0;
    qint32 statusCode_ = 0;
    LineHandler nextLineHandler_ = LineHandler::None;
    DoneHandler doneHandler_ = DoneHandler::None;
    MultiKind multiKind_ = MultiKind::Message;
    bool waitingOnQuit_ = false;
    bool headerPart_ = false;
    QByteArray* lastHeaderField_ = nullptr;
    QByteArray headerFrom_, headerTo_, headerSubject_, headerDate_, headerMessageId_,
        headerReplyTo_, headerInReplyTo_, headerReturnPath_;
    QByteArray timeStamp_;

    bool capaKnown_ = false;
    bool pipelining_ = false;
    qint32 nextTopNum_ = 0;
    qint32 nextTopLines_ = 0;
    Prefetch prefetch_;
    // Lines of a claimed answer (as kept), read before what the connection
    // brings.
    QByteArray replay_;
    qsizetype replayAt_ = 0;

    bool combined_ = false;
    bool combinedAborted_ = false;
    TPop3FctSet fctSet_ = 0;
    TPop3Fct lastStep_ = pop3FctNone;
    bool stepFailed_ = false;
    quint16 combinedResult_ = 0;
};

class TPop3Cli : public TCustomPop3Cli {
    Q_OBJECT
public:
    using TCustomPop3Cli::TCustomPop3Cli;
};

// The port a server's port text names: a number, or a service name; 0 when
// it names nothing.
quint16 ResolvePort(const QString& port);
// The one address of a looked-up host that the client connects to: its
// first IPv4 address, else its first; null for none.
QHostAddress Pop3ConnectAddress(const QList<QHostAddress>& addresses);

// Lower-case hexadecimal MD5 of the greeting's timestamp and the password.
QByteArray Pop3ApopDigest(const QByteArray& timeStamp, const QByteArray& password);

// What a server's reply may show in a log or an error list: the text as it
// came when it does not hold the password, otherwise a fixed note in place
// of the whole text (masking each occurrence would show where a short
// password stands, and what it is). A trace's "< " or "> " and the status
// word "+OK" or "-ERR" are kept unless the password is part of them.
QByteArray WithoutSecret(const QByteArray& text, const QByteArray& secret);
extern const char kSecretWithheld[];
