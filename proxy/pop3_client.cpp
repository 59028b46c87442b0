/*
 * Runs one POP3 client session over a pluggable transport, one request at a time. Each request
 * method checks the client's state, builds a command line, writes it and arms a single-shot
 * watchdog. Incoming bytes are split into lines and routed by the client state: the greeting goes
 * to banner handling, a status line to the single-line handler, and listings or messages to
 * multi-line collection. A request ends in TriggerRequestDone, which either passes the result to
 * the next step of a combined request (Open, run through HighLevelAsync and RunNextStep) or posts
 * OnRequestDone through the event loop. Owner events may free the client, so steps check a
 * QPointer and return false to unwind. When the server advertises PIPELINING, a TOP hinted by
 * SetNextTop is written behind a TOP or RETR, its answer is captured, and it is replayed when that
 * same command is requested.
 */
#include "proxy/pop3_client.h"

#include "platform/pop3_dot.h"
#include "platform/tcp_transport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>

#include <netdb.h>
#include <arpa/inet.h>

// The size comes from pop3Abort, so there is one name for each state value from 0 through
// pop3Abort, each at that value's position.
const std::array<const char*, pop3Abort + 1> ClientStateNames = {
    "Ready", "DnsLookup", "Connecting", "Connected",
    "InternalReady", "WaitingBanner", "WaitingResponse", "Abort",
};

// One name for each request value from 0 through pop3Capa, each at that value's position.
const std::array<const char*, pop3Capa + 1> RequestNames = {
    "Connect", "User", "Pass", "RPop", "Quit", "Stat", "List", "Retr", "Top",
    "Dele", "Noop", "Last", "RSet", "Uidl", "APop", "Open", "Custom", "Capa",
};

namespace {

// What the trace shows in place of a password: a fixed run, so that not even
// the length of the secret is told.
const QByteArray MaskedSecret = "********";

// Closed while a request was open.
constexpr quint16 ErrClosed = wsock::ClosedDuringRequest;
// Any answer other than "+".
constexpr quint16 ErrAnswer = wsock::BadReply;
// A combined request cut short by Abort.
constexpr quint16 ErrAborted = wsock::RequestAborted;

// Turns a transport or lookup error into a line shaped like a server refusal, "-ERR <description>
// (Winsock error #<code>)". That way lastResponse_ and errorMessage_ read the same whether the
// server or the network failed.
QByteArray WinsockErrorLine(int error)
{
    return "-ERR " + WSocketErrorDesc(error).toUtf8() + " (Winsock error #"
           + QByteArray::number(error) + ")";
}

// ASCII digits only; a locale-aware test could accept other characters as digits.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the decimal number at pos (saturating), leaving pos after its digits.
qint32 ReadNumber(const QByteArray& s, qsizetype& pos)
{
    // Builds the value in 64 bits, so multiplying a value below 2^31 by 10 never overflows. Once
    // the value passes 0x7FFFFFFF, further digits are still consumed but ignored.
    qint64 v = 0;
    while (pos < s.size() && IsDigit(s.at(pos))) {
        if (v < 0x7FFFFFFF)
            v = v * 10 + (s.at(pos) - '0');
        ++pos;
    }
    // Worked case: "99999999999" reaches 9999999999 at the tenth digit, the eleventh digit is
    // skipped, and the clamp returns 2147483647.
    return static_cast<qint32>(v > 0x7FFFFFFF ? 0x7FFFFFFF : v);
}

void SkipBlanks(const QByteArray& s, qsizetype& pos)
{
    // A CR or LF is skipped like any other blank, so a second number on the next line of the same
    // buffer would still be read.
    while (pos < s.size()
           && (s.at(pos) == ' ' || s.at(pos) == '\t' || s.at(pos) == '\r' || s.at(pos) == '\n'))
        ++pos;
}

// "+OK 3 1200": the first number, then after blanks a second (0 when none).
void ParseTwoNumbers(const QByteArray& s, qint32& first, qint32& second)
{
    // Anything before the first digit is skipped, including the "+OK". A line with no digit, such
    // as "-ERR no", gives 0 and 0. For "+OK 3 messages (1200 octets)" the second read stops at 'm'
    // without moving, so the result is 3 and 0.
    qsizetype pos = 0;
    while (pos < s.size() && !IsDigit(s.at(pos)))
        ++pos;
    if (pos >= s.size()) {
        first = 0;
        second = 0;
        return;
    }
    first = ReadNumber(s, pos);
    SkipBlanks(s, pos);
    // ReadNumber returns 0 and leaves pos where it is when no digit follows.
    second = ReadNumber(s, pos);
}

// "+OK 2 abc": the number, then after its blanks the id: the rest of the
// line as received, bytes of any value included (a file id is made from it
// later), without the blanks a server may pad the line with.
void ParseUidl(const QByteArray& s, qint32& num, QByteArray& uidl)
{
    // For "+OK 2 abc  \r" this yields num 2 and uidl "abc". A line with no digit gives num 0 and
    // an empty id. The same parser reads the bare "2 abc" lines of a full listing.
    qsizetype pos = 0;
    while (pos < s.size() && !IsDigit(s.at(pos)))
        ++pos;
    uidl.clear();
    if (pos >= s.size()) {
        num = 0;
        return;
    }
    num = ReadNumber(s, pos);
    // Only spaces are skipped before the id; a tab would stay at its start.
    while (pos < s.size() && s.at(pos) == ' ')
        ++pos;
    qsizetype end = s.size();
    // Trailing spaces, CR and LF are trimmed from the end. The end never moves below pos, so an id
    // made only of blanks comes out empty.
    while (end > pos && (s.at(end - 1) == ' ' || s.at(end - 1) == '\r' || s.at(end - 1) == '\n'))
        --end;
    uidl = s.mid(pos, end - pos);
}

// Raises an event of the client when it is bound. False when the handler
// freed the client: the caller then touches nothing of it.
template <class Event, class... Args>
bool RaiseEvent(TCustomPop3Cli* cli, const Event& event, const Args&... args)
{
    // With no handler bound nothing runs, and the client is certainly still alive.
    if (!event)
        return true;
    // QPointer is cleared when the QObject is destroyed, so a null pointer after the call means
    // the handler deleted the client.
    QPointer<TCustomPop3Cli> self(cli);
    event(cli, args...);
    return !self.isNull();
}

void AppendCapped(QByteArray& field, const QByteArray& piece)
{
    // room is zero or negative once the field is full, and then nothing is appended. A field
    // therefore never grows past MaxHeaderField bytes, however many continuation lines arrive.
    const qsizetype room = TCustomPop3Cli::MaxHeaderField - field.size();
    if (room > 0)
        field.append(piece.left(room));
}

} // namespace

quint16 ResolvePort(const QString& port)
{
    // Gives 0 for anything unusable, and StartLookup turns 0 into AddressNotAvailable. For
    // example, "" gives 0, " 110 " gives 110, and "70000" gives 0 because it does not fit a port.
    const QString p = port.trimmed();
    if (p.isEmpty())
        return 0;
    bool numeric = false;
    const uint n = p.toUInt(&numeric);
    if (numeric)
        return n <= 65535 ? static_cast<quint16>(n) : 0;
    const QByteArray name = p.toLatin1();
    // getservbyname reports the port in network byte order, hence the ntohs.
    if (const servent* se = getservbyname(name.constData(), "tcp"))
        return ntohs(static_cast<uint16_t>(se->s_port));
    if (name.compare("pop3", Qt::CaseInsensitive) == 0)
        return 110;  // no services database on this machine
    return 0;
}

QHostAddress Pop3ConnectAddress(const QList<QHostAddress>& addresses)
{
    // Prefers the first IPv4 address, otherwise the first of any kind. An empty list gives a null
    // address, although StartLookup reports an empty result as HostNotFound before calling this.
    if (addresses.isEmpty())
        return QHostAddress();
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    }
    return addresses.first();
}

const char kSecretWithheld[] = "(text withheld: it holds the password)";

QByteArray WithoutSecret(const QByteArray& text, const QByteArray& secret)
{
    // An empty secret never triggers masking, since every text would contain it.
    if (secret.isEmpty() || !text.contains(secret))
        return text;
    QByteArray kept;
    // Keeps only the direction mark and the +OK/-ERR status word. "> PASS xyz" with the secret
    // "xyz" becomes "> (text withheld: it holds the password)".
    if (text.startsWith("< ") || text.startsWith("> "))
        kept = text.left(2);
    for (const char* status : {"+OK", "-ERR"}) {
        if (text.mid(kept.size()).startsWith(status)) {
            kept += QByteArray(status) + ' ';
            break;
        }
    }
    // When the secret itself appears in the kept prefix (a secret of "+OK" or ">"), even the
    // prefix goes.
    if (kept.contains(secret))
        kept.clear();
    return kept + kSecretWithheld;
}

QByteArray Pop3ApopDigest(const QByteArray& timeStamp, const QByteArray& password)
{
    // MD5 of the banner timestamp, angle brackets included as HandleBanner stored them, followed
    // by the password. The result is 32 lowercase hex characters.
    return QCryptographicHash::hash(timeStamp + password, QCryptographicHash::Md5).toHex();
}

TCustomPop3Cli::TCustomPop3Cli(QObject* owner, TransportFactory factory)
    : QObject(owner), factory_(factory ? std::move(factory) : TcpTransport::factory())
{
    // Single-shot, so the timer fires once per ArmWatchdog. Each re-arm restarts the full
    // interval.
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, &TCustomPop3Cli::OnWatchdog);
}

TCustomPop3Cli::~TCustomPop3Cli()
{
    // The lookup is cancelled first so its callback cannot reach a half-destroyed client. The
    // transport goes last, and its release is deferred when a transport signal is still on the
    // stack.
    CancelLookup();
    watchdog_.stop();
    ReleaseTransport();
}

// A lookup still running is stopped, and an answer already on its way is
// dropped when it comes (its sequence number no longer matches).
void TCustomPop3Cli::CancelLookup()
{
    // Bumping the sequence makes the deliver lambda in StartLookup drop any result already queued.
    // abortHostLookup needs a real id, so it is called only when one is held.
    lookupPending_ = false;
    ++lookupSeq_;
    if (lookupId_ >= 0)
        QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
}

void TCustomPop3Cli::ReleaseTransport()
{
    if (!transport_)
        return;
    // Cuts every signal link from the transport to this client first, so a deferred deletion
    // cannot still call back into it.
    transport_->disconnect(this);
    // Freed from inside one of its own signals, the transport goes later.
    if (transportEventDepth_ > 0)
        transport_.release()->deleteLater();
    else
        transport_.reset();
}

// ---- small helpers ----

bool TCustomPop3Cli::SetState(TPop3State s)
{
    // Setting the same state again raises nothing. A false return means the OnStateChange handler
    // freed the client.
    if (state_ == s)
        return true;
    state_ = s;
    return TriggerStateChange();
}

bool TCustomPop3Cli::Display(const QByteArray& msg)
{
    return RaiseEvent(this, OnDisplay, msg);
}

void TCustomPop3Cli::SetErrorIfEmpty(const QByteArray& msg)
{
    // The first error of a request wins. BeginRequest and HighLevelAsync are the places that clear
    // it.
    if (errorMessage_.isEmpty())
        errorMessage_ = msg;
}

void TCustomPop3Cli::ArmWatchdog()
{
    // A timeout of 0 or less disables the watchdog. Because incoming data re-arms it, it measures
    // silence rather than the total length of a request.
    if (timeout_ > 0)
        watchdog_.start(timeout_);
    else
        watchdog_.stop();
}

void TCustomPop3Cli::CheckReady() const
{
    // pop3InternalReady is the state between the steps of a combined request. Accepting it here
    // lets each step start without the client passing through pop3Ready.
    if (state_ != pop3Ready && state_ != pop3InternalReady)
        throw Pop3Exception("POP3 component not ready");
}

void TCustomPop3Cli::CheckConnected() const
{
    if (!connected_)
        throw Pop3Exception("POP3 component not connected");
}

void TCustomPop3Cli::RaiseError(const QByteArray& message)
{
    // Overwrites any earlier message and then throws. It is always called before BeginRequest, so
    // a rejected call leaves the open request's flags untouched. Inside a combined request,
    // RunNextStep catches the exception.
    errorMessage_ = message;
    Display(message);
    throw Pop3Exception(message);
}

void TCustomPop3Cli::BeginRequest(TPop3Request rq)
{
    // Within a combined request, the overall request type and the first error are kept, so the
    // final completion reports the Open and the message of the step that failed first. The
    // per-step flags below are reset for every step.
    if (!combined_) {
        requestType_ = rq;
        errorMessage_.clear();
    }
    currentRequest_ = rq;
    requestDone_ = false;
    requestResult_ = 0;
    waitingOnQuit_ = false;
    timedOut_ = false;
}

// ---- virtual triggers ----

bool TCustomPop3Cli::TriggerSessionConnected(quint16 errCode)
{
    return RaiseEvent(this, OnSessionConnected, errCode);
}

bool TCustomPop3Cli::TriggerResponse(const QByteArray& msg)
{
    return RaiseEvent(this, OnResponse, msg);
}

bool TCustomPop3Cli::TriggerStateChange()
{
    return RaiseEvent(this, OnStateChange);
}

void TCustomPop3Cli::TriggerRequestDone(quint16 error)
{
    // Here QUIT completes on the close rather than on its answer. When QUIT was not sent because
    // the client was unconnected, the request completes straight away.
    if (currentRequest_ == pop3Quit && !requestDone_) {
        // The answer to QUIT is not the end: the server closes next. What it
        // sends meanwhile answers nothing and is not read, so talk cannot
        // keep the session open (it would refresh the time-out) nor pile up.
        if (!waitingOnQuit_ && connected_) {
            waitingOnQuit_ = true;
            ignoreInput_ = true;
            return;
        }
        // The close that follows a QUIT is the expected outcome, so it counts as success even when
        // it was the ErrClosed or TimedOut passed in by the close.
        if (waitingOnQuit_)
            error = 0;
        waitingOnQuit_ = false;
    }
    // Makes completion happen once. A close, a watchdog firing or a late line after the end finds
    // requestDone_ set and stops here.
    if (requestDone_)
        return;
    requestDone_ = true;
    watchdog_.stop();
    // What comes next answers the TOP sent behind this request.
    if (prefetch_.phase == Prefetch::Sent)
        prefetch_.phase = Prefetch::Capturing;
    if (combined_) {
        // After an abort the state stays pop3Abort. Otherwise pop3InternalReady lets the next step
        // pass CheckReady. StepDone then picks and starts that step synchronously.
        if (state_ != pop3Abort && !SetState(pop3InternalReady))
            return;
        StepDone(error);
        return;
    }
    if (!SetState(pop3Ready))
        return;
    // requestType_ is used here, not currentRequest_, so the owner learns which request it asked
    // for.
    PostCompletion(requestType_, error);
}

void TCustomPop3Cli::PostCompletion(TPop3Request rq, quint16 error)
{
    // Never inside the call or the socket event that ended the request: the
    // owner gets it from the event loop, where it may start the next one.
    QPointer<TCustomPop3Cli> self(this);
    // The QPointer is captured because the client may be deleted before the queued call runs. A
    // deleted client then receives nothing.
    QMetaObject::invokeMethod(
        this, [self, rq, error] {
            if (self)
                self->WndProc(rq, error);
        },
        Qt::QueuedConnection);
}

void TCustomPop3Cli::WndProc(TPop3Request rqType, quint16 error)
{
    // Raises OnRequestDone on the event loop. Nothing in this client follows the call, so the
    // handler may start the next request or free the client.
    if (OnRequestDone)
        OnRequestDone(this, rqType, error);
}

// ---- sending ----

bool TCustomPop3Cli::SendCommand(const QByteArray& cmd, const QByteArray& ahead)
{
    // Returns false only when a Display handler or the processEvents call freed the client.
    QPointer<TCustomPop3Cli> self(this);
    QByteArray wire;
    // Each command is shown on its own, but both are joined into one buffer, each ending in CRLF,
    // so that a single write carries them.
    for (const QByteArray& c : {cmd, ahead}) {
        if (c.isEmpty())
            continue;
        QByteArray shown = c;
        // Only the five-character command word is shown, followed by the fixed mask, so neither
        // the secret nor its length reaches the trace.
        if (c.startsWith("PASS ") || c.startsWith("RPOP ") || c.startsWith("APOP "))
            shown = c.left(5) + MaskedSecret;
        if (!Display("> " + shown))
            return false;
        wire += c + "\r\n";
    }
    // Other sessions, timers and the user interface run before each command
    // (never between two written together).
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    if (!self)
        return false;
    // When the connection has gone by now, nothing is written. The request is then left to the
    // close or the watchdog.
    if (transport_ && connected_)
        transport_->write(wire);
    return true;
}

void TCustomPop3Cli::ExecAsync(TPop3Request rq, const QByteArray& cmd, TPop3ProtocolState next,
                               DoneHandler done)
{
    // Both checks throw before any request state changes.
    CheckReady();
    CheckConnected();
    // Arguments come from outside (a mail client's login): a line break in
    // one would smuggle a second command to the server.
    for (char ch : cmd) {
        // Also rejects NUL. When the command has no space, indexOf gives -1 and left(-1) keeps the
        // whole text, so "USER a\nb" reports "-ERR Invalid character in USER command".
        if (ch == '\r' || ch == '\n' || ch == '\0')
            RaiseError("-ERR Invalid character in " + cmd.left(cmd.indexOf(' ')) + " command");
    }
    // The hint holds for this command only.
    const qint32 aheadNum = std::exchange(nextTopNum_, 0);
    const QByteArray ahead = aheadNum > 0
        ? "TOP " + QByteArray::number(aheadNum) + ' ' + QByteArray::number(nextTopLines_)
        : QByteArray();
    BeginRequest(rq);
    nextLineHandler_ = LineHandler::SingleLine;
    nextProtocolState_ = next;
    doneHandler_ = done;
    if (!SetState(pop3WaitingResponse))
        return;
    ArmWatchdog();
    // The command was already answered by the captured prefetch, so nothing is written. The queued
    // replay feeds that stored answer through ProcessLines as if it had just arrived.
    if (ClaimPrefetched(cmd)) {
        // The next TOP goes with the next command, in the same write: one
        // written alone behind an unanswered one would wait for its
        // acknowledgement (the Nagle algorithm meeting a delayed ACK).
        nextTopNum_ = aheadNum;
        return;
    }
    // Forgets a capture or an in-flight TOP that differs from the one now hinted.
    if (!ahead.isEmpty() && prefetch_.phase != Prefetch::None && prefetch_.command != ahead)
        DropPrefetch();  // the owner no longer expects that one
    // RFC 2449: only to a server that said it takes pipelined commands, and
    // one at a time, so that each answer's place in the stream is known.
    const bool sendAhead = !ahead.isEmpty() && ahead != cmd && pipelining_
                           && prefetch_.phase == Prefetch::None && (rq == pop3Top || rq == pop3Retr);
    if (sendAhead) {
        prefetch_ = Prefetch{};
        prefetch_.phase = Prefetch::Sent;
        prefetch_.command = ahead;
    }
    SendCommand(cmd, sendAhead ? ahead : QByteArray());
}

void TCustomPop3Cli::SetNextTop(qint32 num, qint32 lines)
{
    // A number of 0 or less, or negative lines, disables the hint. lines is stored either way.
    nextTopNum_ = num > 0 && lines >= 0 ? num : 0;
    nextTopLines_ = lines;
}

bool TCustomPop3Cli::ClaimPrefetched(const QByteArray& cmd)
{
    // Only an undropped capture of exactly this text is claimed, and only once its status line is
    // being read or has been read. A capture still in the Sent phase has not begun.
    if (prefetch_.dropped || prefetch_.command != cmd
        || (prefetch_.phase != Prefetch::Capturing && prefetch_.phase != Prefetch::Complete))
        return false;
    // Read as if they came now; what is still on its way follows them.
    replay_ = replay_.mid(replayAt_) + prefetch_.lines;
    replayAt_ = 0;
    prefetch_ = Prefetch{};
    QPointer<TCustomPop3Cli> self(this);
    QMetaObject::invokeMethod(
        this, [self] {
            if (self)
                self->ReplayClaimed();
        },
        Qt::QueuedConnection);
    return true;
}

void TCustomPop3Cli::ReplayClaimed()
{
    // Does nothing when the connection has gone or an earlier read has already consumed the
    // replay.
    if (!transport_ || replayAt_ >= replay_.size())
        return;
    QPointer<TCustomPop3Cli> self(this);
    // Counted like a transport signal, so a ReleaseTransport triggered during the replay defers
    // the deletion.
    ++transportEventDepth_;
    ProcessLines();
    if (self)
        --transportEventDepth_;
}

void TCustomPop3Cli::DropPrefetch()
{
    // A complete capture is simply discarded, since nothing of it is still on the wire.
    if (prefetch_.phase == Prefetch::None || prefetch_.phase == Prefetch::Complete) {
        prefetch_ = Prefetch{};
        return;
    }
    // Still on its way: read to its end and forgotten.
    prefetch_.dropped = true;
    prefetch_.lines.clear();
}

bool TCustomPop3Cli::CapturePrefetched(const QByteArray& line)
{
    Prefetch& p = prefetch_;
    bool end = false;
    // The first line is the TOP's status. A line not starting with '+' is a one-line refusal and
    // ends the capture at once.
    if (!p.statusSeen) {
        p.statusSeen = true;
        end = !line.startsWith('+');
    } else {
        end = pop3dot::decodeLine(line).end;
        if (!end) {
            // The bound of any multi-line answer holds for this one too.
            p.bytes += line.size() + 2;
            // Counts bytes on the raw line plus CRLF, as GetALine does. Overrunning maxReplyBytes_
            // fails the session, while overrunning the smaller MaxPrefetchBytes only stops storing
            // the lines.
            if (p.bytes > maxReplyBytes_)
                return FailLikeBrokenConnection("-ERR Reply longer than "
                                                + QByteArray::number(maxReplyBytes_) + " bytes");
            if (p.bytes > MaxPrefetchBytes && !p.dropped)
                DropPrefetch();
        }
    }
    if (!p.dropped)
        p.lines += line + '\n';
    if (end) {
        if (p.dropped)
            prefetch_ = Prefetch{};
        else
            p.phase = Prefetch::Complete;
    }
    return true;
}

void TCustomPop3Cli::StartTransaction(const QByteArray& word, const QByteArray& arg,
                                      TPop3Request rq, DoneHandler done)
{
    CheckReady();
    CheckConnected();
    // The transaction state is checked before the header fields are cleared, so a rejected call
    // keeps the fields of the last message.
    if (protocolState_ != pop3Transaction)
        RaiseError("-ERR " + word + " command invalid now");
    // Every request started here arms header capture. GetALine then feeds each line of a
    // multi-line answer to CaptureHeader until the first empty line.
    headerPart_ = true;
    lastHeaderField_ = nullptr;
    headerFrom_.clear();
    headerTo_.clear();
    headerSubject_.clear();
    headerDate_.clear();
    headerMessageId_.clear();
    headerReplyTo_.clear();
    headerInReplyTo_.clear();
    headerReturnPath_.clear();
    ExecAsync(rq, arg.isEmpty() ? word : word + ' ' + arg, pop3Transaction, done);
}

// ---- requests ----

void TCustomPop3Cli::Connect()
{
    CheckReady();
    if (connected_)
        throw Pop3Exception("POP3 component already connected");
    // Resets the whole session: the banner timestamp, the capability knowledge, the prefetch and
    // replay buffers, and a fresh transport from the factory. The old transport is released before
    // its replacement is made.
    BeginRequest(pop3Connect);
    timeStamp_.clear();
    protocolState_ = pop3Disconnected;
    nextLineHandler_ = LineHandler::None;
    doneHandler_ = DoneHandler::None;
    ReleaseTransport();
    transport_ = factory_();
    reader_.clear();
    ignoreInput_ = false;
    capaKnown_ = false;
    pipelining_ = false;
    nextTopNum_ = 0;
    prefetch_ = Prefetch{};
    replay_.clear();
    replayAt_ = 0;
    connect(transport_.get(), &Transport::connected, this, &TCustomPop3Cli::OnTransportConnected);
    connect(transport_.get(), &Transport::readyRead, this, &TCustomPop3Cli::OnTransportReadyRead);
    connect(transport_.get(), &Transport::disconnected, this,
            &TCustomPop3Cli::OnTransportDisconnected);
    // Connect returns before any lookup result arrives, because every path in StartLookup delivers
    // through the event loop.
    StartLookup();
}

void TCustomPop3Cli::StartLookup()
{
    QPointer<TCustomPop3Cli> self(this);
    // A freed client stops here, before any lookup starts.
    if (!SetState(pop3DnsLookup))
        return;
    ArmWatchdog();
    lookupPending_ = true;
    const quint64 seq = ++lookupSeq_;
    connectPort_ = ResolvePort(port_);
    // Drops any result whose sequence number is stale (cancelled, or from a later Connect) or that
    // arrives after the lookup stopped waiting.
    auto deliver = [self, seq](int error, const QString& address) {
        if (self && self->lookupSeq_ == seq && self->lookupPending_)
            self->LookupDone(error, address);
    };
    // A port of 0 ends the connect request with AddressNotAvailable, without any lookup.
    if (connectPort_ == 0) {
        QMetaObject::invokeMethod(
            this, [deliver] { deliver(wsock::AddressNotAvailable, QString()); },
            Qt::QueuedConnection);
        return;
    }
    const QHostAddress literal(host_.trimmed());
    // A host given as a literal address skips DNS but is still delivered queued, so callers see
    // the same order of events.
    if (!literal.isNull()) {
        const QString address = literal.toString();
        QMetaObject::invokeMethod(
            this, [deliver, address] { deliver(0, address); }, Qt::QueuedConnection);
        return;
    }
    // With this client as the context object, the callback does not run once the client is
    // destroyed.
    lookupId_ = QHostInfo::lookupHost(host_.trimmed(), this, [deliver](const QHostInfo& info) {
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            deliver(wsock::HostNotFound, QString());
            return;
        }
        deliver(0, Pop3ConnectAddress(info.addresses()).toString());
    });
}

void TCustomPop3Cli::LookupDone(int error, const QString& address)
{
    lookupPending_ = false;
    lookupId_ = -1;
    // A failed lookup ends the connect request with the lookup's error as both its result and its
    // completion code.
    if (error != 0) {
        lastResponse_ = WinsockErrorLine(error);
        statusCode_ = ErrAnswer;
        requestResult_ = error;
        SetErrorIfEmpty(lastResponse_);
        TriggerRequestDone(static_cast<quint16>(error));
        return;
    }
    if (!SetState(pop3Connecting))
        return;
    // connectPending_ lets OnTransportDisconnected tell a connection that never opened from a
    // session that dropped.
    connectPending_ = true;
    transport_->connectToHost(address, connectPort_);
}

void TCustomPop3Cli::Open()
{
    CheckReady();
    if (connected_)
        throw Pop3Exception("pop3 component already connected");
    // Runs connect, USER and PASS as one combined request, and the owner is told only once, at the
    // end.
    HighLevelAsync(pop3Open,
                   Pop3FctBit(pop3FctConnect) | Pop3FctBit(pop3FctUser) | Pop3FctBit(pop3FctPass));
}

void TCustomPop3Cli::StartLogin(const QByteArray& word, const QByteArray& arg, TPop3Request rq,
                                TPop3ProtocolState next)
{
    CheckReady();
    CheckConnected();
    // Valid only before the state the command leads to.
    if (protocolState_ >= next)
        RaiseError("-ERR " + word + " command invalid now");
    ExecAsync(rq, word + ' ' + arg.trimmed(), next, DoneHandler::None);
}

void TCustomPop3Cli::User()
{
    StartLogin("USER", userName_, pop3User, pop3WaitingPass);
}

void TCustomPop3Cli::Pass()
{
    StartLogin("PASS", passWord_, pop3Pass, pop3Transaction);
}

void TCustomPop3Cli::RPop()
{
    StartLogin("RPOP", passWord_, pop3RPop, pop3Transaction);
}

void TCustomPop3Cli::APop()
{
    CheckReady();
    CheckConnected();
    // Valid only right after the banner, and only when the banner carried a timestamp for the
    // digest.
    if (protocolState_ != pop3WaitingUser)
        RaiseError("-ERR APOP command invalid now");
    if (timeStamp_.isEmpty())
        RaiseError("-ERR Server do not support APOP (no timestamp)");
    ExecAsync(pop3APop,
              "APOP " + userName_.trimmed() + ' ' + Pop3ApopDigest(timeStamp_, passWord_),
              pop3Transaction, DoneHandler::None);
}

void TCustomPop3Cli::Quit()
{
    CheckReady();
    // With no connection there is nothing to send. The request completes at once with 0 and marks
    // the session disconnected.
    if (!connected_) {
        BeginRequest(pop3Quit);
        protocolState_ = pop3Disconnected;
        TriggerRequestDone(0);
        return;
    }
    ExecAsync(pop3Quit, "QUIT", pop3Disconnected, DoneHandler::None);
}

void TCustomPop3Cli::Stat()
{
    StartTransaction("STAT", {}, pop3Stat, DoneHandler::Stat);
}

void TCustomPop3Cli::List()
{
    // A positive msgNum_ selects the single-line form of LIST and UIDL, and 0 or less selects the
    // full multi-line listing.
    if (msgNum_ > 0)
        StartTransaction("LIST", QByteArray::number(msgNum_), pop3List, DoneHandler::ListOne);
    else
        StartTransaction("LIST", {}, pop3List, DoneHandler::ListAll);
}

void TCustomPop3Cli::Uidl()
{
    if (msgNum_ > 0) {
        // Recorded so RunDoneHandler can check that the answer names this same message.
        askedMsgNum_ = msgNum_;
        StartTransaction("UIDL", QByteArray::number(msgNum_), pop3Uidl, DoneHandler::UidlOne);
    }
    else
        StartTransaction("UIDL", {}, pop3Uidl, DoneHandler::UidlAll);
}

void TCustomPop3Cli::Retr()
{
    StartTransaction("RETR", QByteArray::number(msgNum_), pop3Retr, DoneHandler::Message);
}

void TCustomPop3Cli::Top()
{
    CheckReady();
    CheckConnected();
    if (protocolState_ != pop3Transaction)
        RaiseError("-ERR TOP command invalid now");
    // Throws without setting errorMessage_, unlike RaiseError.
    if (msgLines_ < 0)
        throw Pop3Exception("Invalid MsgLines for TOP command");
    StartTransaction("TOP", QByteArray::number(msgNum_) + ' ' + QByteArray::number(msgLines_),
                     pop3Top, DoneHandler::Message);
}

void TCustomPop3Cli::Capa()
{
    CheckReady();
    CheckConnected();
    // The old capability knowledge is forgotten before asking, so a failed CAPA never leaves
    // pipelining on.
    capaKnown_ = false;
    pipelining_ = false;
    // Off, so capability lines are not read as header fields.
    headerPart_ = false;
    // Passing protocolState_ keeps the protocol state unchanged, so CAPA can be sent in any state.
    ExecAsync(pop3Capa, "CAPA", protocolState_, DoneHandler::Capa);
}

void TCustomPop3Cli::Dele()
{
    StartTransaction("DELE", QByteArray::number(msgNum_), pop3Dele, DoneHandler::None);
}

void TCustomPop3Cli::Noop()
{
    StartTransaction("NOOP", {}, pop3Noop, DoneHandler::None);
}

void TCustomPop3Cli::Last()
{
    StartTransaction("LAST", {}, pop3Last, DoneHandler::Last);
}

void TCustomPop3Cli::RSet()
{
    StartTransaction("RSET", {}, pop3RSet, DoneHandler::None);
}

void TCustomPop3Cli::Abort()
{
    QPointer<TCustomPop3Cli> self(this);
    // Tells StepDone to stop the combined request once the current step ends.
    if (combined_)
        combinedAborted_ = true;
    if (!SetState(pop3Abort))
        return;
    if (lookupPending_) {
        // No connection exists yet, so no close will end the request.
        CancelLookup();
        if (!requestDone_)
            TriggerRequestDone(ErrClosed);
        if (!self)
            return;
    } else if (transport_ && (connected_ || connectPending_)) {
        // Stops reading any bytes still buffered on the transport before the abort takes effect.
        ignoreInput_ = true;
        transport_->abort();
        if (!self)
            return;
    }
    // The client ends in pop3Ready whichever path was taken, unless a handler freed it.
    SetState(pop3Ready);
}

// ---- receiving ----

void TCustomPop3Cli::OnTransportConnected()
{
    connected_ = true;
    connectPending_ = false;
    // The watchdog is restarted to wait for the banner.
    ArmWatchdog();
    SetState(pop3WaitingBanner);
}

void TCustomPop3Cli::OnTransportReadyRead()
{
    if (!transport_)
        return;
    QPointer<TCustomPop3Cli> self(this);
    // While the depth is above zero, ReleaseTransport defers deleting the transport.
    ++transportEventDepth_;
    // A handler that pumps events inside this one lets more bytes arrive
    // without a new signal: read until nothing is left.
    for (;;) {
        const QByteArray bytes = transport_->readAll();
        // After an abort, a refusal or a QUIT answer, ignoreInput_ leaves any remaining bytes
        // unread.
        if (bytes.isEmpty() || ignoreInput_)
            break;
        reader_.feed(bytes);
        // Incoming data refreshes the watchdog only while a request is open, or while the client
        // waits for the close after a QUIT.
        if (!requestDone_ || waitingOnQuit_)
            ArmWatchdog();
        if (!ProcessLines() || !self || !transport_)
            break;
    }
    if (self)
        --transportEventDepth_;
}

bool TCustomPop3Cli::ProcessLines()
{
    QPointer<TCustomPop3Cli> self(this);
    // Returns false only when the client was freed. It returns true when it needs more data or
    // when input is being ignored.
    while (connected_ && transport_ && !ignoreInput_) {
        QByteArray line;
        // Told to the owner when it came, as the connection brought it.
        const bool replayed = replayAt_ < replay_.size();
        if (replayed) {
            // Replay lines always end in '\n', because CapturePrefetched appends one, so lf is
            // always found.
            const qsizetype lf = replay_.indexOf('\n', replayAt_);
            line = replay_.mid(replayAt_, lf - replayAt_);
            replayAt_ = lf + 1;
            if (replayAt_ >= replay_.size()) {
                replay_.clear();
                replayAt_ = 0;
            }
        } else {
            const LineReader::Result r = reader_.next(line);
            if (r == LineReader::NeedMore)
                return true;
            if (r == LineReader::TooLong)
                return FailLikeBrokenConnection("-ERR Reply line longer than "
                                                + QByteArray::number(quint64(MaxReplyLine)) + " bytes");
            // The pipelined TOP's lines are shown to OnResponse but do not reach the handlers of
            // the current request.
            if (prefetch_.phase == Prefetch::Capturing) {
                if (!TriggerResponse(line) || !CapturePrefetched(line))
                    return false;
                continue;
            }
        }
        lastResponse_ = line;
        if (!replayed && !TriggerResponse(line))
            return false;
        bool alive = true;
        // Routes the line by state: the banner, a status line, a multi-line body, or otherwise
        // display only (for example, talk after a QUIT).
        if (state_ == pop3WaitingBanner)
            alive = HandleBanner(line);
        else if (state_ == pop3WaitingResponse && !waitingOnQuit_
                 && nextLineHandler_ == LineHandler::SingleLine)
            alive = NextExecAsync(line);
        else if (state_ == pop3WaitingResponse && !waitingOnQuit_
                 && nextLineHandler_ == LineHandler::MultiLine)
            alive = GetALine(line);
        else
            alive = Display("< " + line);
        if (!alive)
            return false;
    }
    return true;
}

// One outcome for a reply past a bound: the request fails as if the
// connection broke, and nothing more of the reply is read.
bool TCustomPop3Cli::FailLikeBrokenConnection(const QByteArray& message)
{
    // The request itself ends when the close comes. By then errorMessage_ holds this message, and
    // MultiLineClosed keeps it.
    QPointer<TCustomPop3Cli> self(this);
    SetErrorIfEmpty(message);
    if (!Display(errorMessage_))
        return false;
    ignoreInput_ = true;
    transport_->abort();
    return !self.isNull();
}

bool TCustomPop3Cli::HandleBanner(const QByteArray& line)
{
    if (!Display("< " + line))
        return false;
    // A refused banner ends the connect request when the close comes, with ErrClosed as its code
    // and the banner as its error.
    if (!line.startsWith('+')) {
        // Refused: the connect request ends when the close comes.
        SetErrorIfEmpty(line);
        requestResult_ = ErrAnswer;
        ignoreInput_ = true;
        transport_->close();
        return true;
    }
    // The timestamp is the text from the first '<' through the next '>'. For "+OK ready
    // <12.34@host>" it is "<12.34@host>". A '<' with no '>' after it leaves none, and APop then
    // refuses.
    const qsizetype lt = line.indexOf('<');
    if (lt >= 0) {
        const qsizetype gt = line.indexOf('>', lt + 1);
        if (gt > lt)
            timeStamp_ = line.mid(lt, gt - lt + 1);
    }
    // The session is marked connected before the events are raised, so an OnSessionConnected
    // handler may send USER straight away.
    protocolState_ = pop3WaitingUser;
    QPointer<TCustomPop3Cli> self(this);
    if (!SetState(pop3Connected))
        return false;
    if (!TriggerSessionConnected(0))
        return false;
    TriggerRequestDone(0);
    return !self.isNull();
}

bool TCustomPop3Cli::NextExecAsync(const QByteArray& line)
{
    if (!Display("< " + line))
        return false;
    QPointer<TCustomPop3Cli> self(this);
    // Only a reply whose first byte is '+' counts as success. An empty line counts as failure.
    const bool good = !lastResponse_.isEmpty() && lastResponse_.at(0) == '+';
    statusCode_ = good ? 0 : ErrAnswer;
    // A refused CAPA completes with 0, leaves capaKnown_ set and leaves pipelining_ off.
    if (!good && currentRequest_ == pop3Capa) {
        // No CAPA: a server of RFC 1939 alone, which is an answer.
        capaKnown_ = true;
        nextLineHandler_ = LineHandler::None;
        TriggerRequestDone(0);
        return !self.isNull();
    }
    if (!good) {
        requestResult_ = ErrAnswer;
        SetErrorIfEmpty(lastResponse_);
        nextLineHandler_ = LineHandler::None;
        TriggerRequestDone(ErrAnswer);
        return !self.isNull();
    }
    requestResult_ = 0;
    // The protocol state moves on only after a +OK.
    protocolState_ = nextProtocolState_;
    if (doneHandler_ != DoneHandler::None)
        return RunDoneHandler();
    nextLineHandler_ = LineHandler::None;
    TriggerRequestDone(0);
    return !self.isNull();
}

bool TCustomPop3Cli::RunDoneHandler()
{
    QPointer<TCustomPop3Cli> self(this);
    // Cleared before use, so each handler runs once per request.
    const DoneHandler done = doneHandler_;
    doneHandler_ = DoneHandler::None;
    switch (done) {
    case DoneHandler::Stat:
        ParseTwoNumbers(lastResponse_, msgCount_, msgSize_);
        break;
    case DoneHandler::ListOne:
    case DoneHandler::Last:
        // "+OK 2 200" gives msgNum_ 2 and msgSize_ 200. For LAST, "+OK 5" gives msgNum_ 5 and
        // msgSize_ 0.
        ParseTwoNumbers(lastResponse_, msgNum_, msgSize_);
        break;
    case DoneHandler::UidlOne: {
        // The owner walks the mailbox by this number: an answer about another
        // message (or none) would send it back over the same ones for ever.
        qint32 num = 0;
        ParseUidl(lastResponse_, num, msgUidl_);
        // Example: UIDL 3 answered by "+OK 4 x" fails with ErrAnswer and leaves msgUidl_ empty.
        if (num != askedMsgNum_) {
            msgUidl_.clear();
            requestResult_ = ErrAnswer;
            SetErrorIfEmpty("-ERR UIDL answer names message " + QByteArray::number(num)
                            + " instead of " + QByteArray::number(askedMsgNum_));
            if (!Display(errorMessage_))
                return false;
            nextLineHandler_ = LineHandler::None;
            TriggerRequestDone(ErrAnswer);
            return !self.isNull();
        }
        break;
    }
    case DoneHandler::ListAll:
        return StartMultiLine(MultiKind::List);
    case DoneHandler::UidlAll:
        return StartMultiLine(MultiKind::Uidl);
    case DoneHandler::Message:
        return StartMultiLine(MultiKind::Message);
    case DoneHandler::Capa:
        return StartMultiLine(MultiKind::Capa);
    case DoneHandler::None:
        break;
    }
    nextLineHandler_ = LineHandler::None;
    TriggerRequestDone(0);
    return !self.isNull();
}

bool TCustomPop3Cli::StartMultiLine(MultiKind kind)
{
    // The byte and line bounds start from zero for each multi-line answer.
    multiKind_ = kind;
    nextLineHandler_ = LineHandler::MultiLine;
    multiLineBytes_ = 0;
    multiLineLines_ = 0;
    // CAPA raises no begin, line or end events. Its lines only update pipelining_.
    if (kind == MultiKind::Capa)
        return true;
    return RaiseEvent(this, kind == MultiKind::Message ? OnMessageBegin
                            : kind == MultiKind::List  ? OnListBegin
                                                       : OnUidlBegin);
}

bool TCustomPop3Cli::GetALine(const QByteArray& line)
{
    QPointer<TCustomPop3Cli> self(this);
    const pop3dot::Decoded d = pop3dot::decodeLine(line);
    // The terminating line raises the kind's end event, except for CAPA. It also clears
    // lastResponse_, so no body line is taken for the status.
    if (d.end) {
        if (multiKind_ == MultiKind::Capa)
            capaKnown_ = true;
        else if (!RaiseEvent(this, multiKind_ == MultiKind::Message ? OnMessageEnd
                                   : multiKind_ == MultiKind::List  ? OnListEnd
                                                                    : OnUidlEnd))
            return false;
        lastResponse_.clear();
        nextLineHandler_ = LineHandler::None;
        TriggerRequestDone(0);
        return !self.isNull();
    }
    // Counted as sent, with a two-byte line end, so that empty lines count.
    multiLineBytes_ += line.size() + 2;
    if (multiLineBytes_ > maxReplyBytes_)
        return FailLikeBrokenConnection("-ERR Reply longer than "
                                        + QByteArray::number(maxReplyBytes_) + " bytes");
    // The line bound applies to listings and CAPA only. Message bodies are bounded by bytes alone.
    if (multiKind_ != MultiKind::Message && ++multiLineLines_ > maxListingLines_)
        return FailLikeBrokenConnection("-ERR Listing longer than "
                                        + QByteArray::number(maxListingLines_) + " lines");
    // The Line events read the decoded line from lastResponse_.
    lastResponse_ = d.line;
    if (multiKind_ == MultiKind::Capa) {
        // The capability's name is the line's first word.
        const QByteArray name = d.line.trimmed().split(' ').constFirst();
        if (name.compare("PIPELINING", Qt::CaseInsensitive) == 0)
            pipelining_ = true;
        return true;
    }
    // Header capture runs before OnMessageLine, so the handler sees the fields already updated.
    if (headerPart_ && !CaptureHeader(d.line))
        return false;
    const TNotifyEvent* event = &OnMessageLine;
    if (multiKind_ == MultiKind::List) {
        ParseTwoNumbers(lastResponse_, msgNum_, msgSize_);
        event = &OnListLine;
    } else if (multiKind_ == MultiKind::Uidl) {
        ParseUidl(lastResponse_, msgNum_, msgUidl_);
        event = &OnUidlLine;
    }
    return RaiseEvent(this, *event);
}

bool TCustomPop3Cli::CaptureHeader(const QByteArray& line)
{
    // The first empty line ends the header. headerPart_ goes false, so OnHeaderEnd is raised once
    // per message.
    if (line.isEmpty()) {
        headerPart_ = false;
        lastHeaderField_ = nullptr;
        return RaiseEvent(this, OnHeaderEnd);
    }
    // A continuation line adds its text after the first blank to the last known field. When the
    // preceding field was unknown, lastHeaderField_ is null and the line is skipped.
    if (line.at(0) == '\t' || line.at(0) == ' ') {
        if (lastHeaderField_)
            AppendCapped(*lastHeaderField_, line.mid(1, MaxHeaderField));
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    // A line with no colon and no leading blank is neither a field nor a continuation, and it is
    // ignored.
    if (colon < 0)
        return true;
    // Matched in lower case, so "Subject:" and "SUBJECT:" both fill headerSubject_. Only one space
    // after the colon is removed: "Subject:  Hi" stores " Hi".
    const QByteArray keyword = line.left(colon).trimmed().toLower();
    QByteArray value = line.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    struct Known {
        const char* name;
        QByteArray TCustomPop3Cli::*field;
    };
    static const Known known[] = {
        {"from", &TCustomPop3Cli::headerFrom_},
        {"to", &TCustomPop3Cli::headerTo_},
        {"subject", &TCustomPop3Cli::headerSubject_},
        {"date", &TCustomPop3Cli::headerDate_},
        {"message-id", &TCustomPop3Cli::headerMessageId_},
        {"reply-to", &TCustomPop3Cli::headerReplyTo_},
        {"in-reply-to", &TCustomPop3Cli::headerInReplyTo_},
        {"return-path", &TCustomPop3Cli::headerReturnPath_},
    };
    lastHeaderField_ = nullptr;
    for (const Known& k : known) {
        if (keyword == k.name) {
            // A repeated field replaces the earlier value rather than adding to it, and the value
            // is cut to MaxHeaderField bytes.
            lastHeaderField_ = &(this->*k.field);
            *lastHeaderField_ = value.left(MaxHeaderField);
            break;
        }
    }
    return true;
}

bool TCustomPop3Cli::MultiLineClosed()
{
    // A failure that caused the close (time-out, overlong line) was shown
    // already and stays the request's error.
    const bool first = errorMessage_.isEmpty();
    SetErrorIfEmpty("-ERR Disconneced unexpectedly");
    requestResult_ = ErrAnswer;
    if (first && !Display(errorMessage_))
        return false;
    nextLineHandler_ = LineHandler::None;
    QPointer<TCustomPop3Cli> self(this);
    // After this, requestDone_ is set, so the call OnTransportDisconnected makes after it does
    // nothing.
    TriggerRequestDone(timedOut_ ? wsock::TimedOut : ErrAnswer);
    return !self.isNull();
}

void TCustomPop3Cli::ConnectFailed(int error)
{
    lastResponse_ = WinsockErrorLine(error);
    statusCode_ = ErrAnswer;
    requestResult_ = error;
    SetErrorIfEmpty(lastResponse_);
    // Ends the connect request with the transport's code as its result.
    TriggerRequestDone(static_cast<quint16>(error));
}

void TCustomPop3Cli::OnTransportDisconnected(int error)
{
    QPointer<TCustomPop3Cli> self(this);
    ++transportEventDepth_;
    const bool wasConnected = connected_;
    connected_ = false;
    ignoreInput_ = true;
    // A close before the connection ever opened is a failed connect. An error of 0 becomes
    // NotConnected, so a failure is never reported as success.
    if (connectPending_ && !wasConnected) {
        connectPending_ = false;
        int code = timedOut_ ? wsock::TimedOut : error;
        if (code == 0)
            code = wsock::NotConnected;
        ConnectFailed(code);
    } else {
        bool alive = true;
        if (state_ == pop3WaitingResponse && nextLineHandler_ == LineHandler::MultiLine
            && !requestDone_)
            alive = MultiLineClosed();
        // OnSessionClosed comes after any broken multi-line answer is ended, and before the
        // request completes.
        if (alive && OnSessionClosed) {
            OnSessionClosed(this, static_cast<quint16>(error));
            alive = !self.isNull();
        }
        if (alive) {
            // Has no effect when the request already completed. After a QUIT it completes with 0.
            TriggerRequestDone(timedOut_ ? wsock::TimedOut : ErrClosed);
            // When the handler reconnected, connected_ is true again and the new session's state
            // is left alone.
            if (self && !connected_)
                protocolState_ = pop3Disconnected;
        }
    }
    // The buffers are cleared only when the client still exists, so a freed client's members are
    // not touched.
    if (self) {
        --transportEventDepth_;
        reader_.clear();
        prefetch_ = Prefetch{};
        replay_.clear();
        replayAt_ = 0;
    }
}

void TCustomPop3Cli::OnWatchdog()
{
    // A firing left over after completion is ignored. The one exception is waiting for the close
    // after a QUIT, which does time out.
    if (requestDone_ && !waitingOnQuit_)
        return;
    QPointer<TCustomPop3Cli> self(this);
    timedOut_ = true;
    SetErrorIfEmpty(WinsockErrorLine(wsock::TimedOut));
    if (!Display(errorMessage_))
        return;
    // No connection exists yet, so the request is completed here with TimedOut.
    if (lookupPending_) {
        CancelLookup();
        lastResponse_ = WinsockErrorLine(wsock::TimedOut);
        requestResult_ = wsock::TimedOut;
        TriggerRequestDone(wsock::TimedOut);
        return;
    }
    if (transport_) {
        // The close that follows completes the request. timedOut_ turns its code into TimedOut.
        ignoreInput_ = true;
        transport_->abort();
    }
}

// ---- combined request ----

void TCustomPop3Cli::HighLevelAsync(TPop3Request rq, TPop3FctSet fcts)
{
    requestType_ = rq;
    errorMessage_.clear();
    combined_ = true;
    combinedAborted_ = false;
    // A bit set of steps. RunNextStep picks from it in a fixed order, not in the order of the
    // bits.
    fctSet_ = fcts;
    stepFailed_ = false;
    combinedResult_ = 0;
    lastStep_ = pop3FctNone;
    RunNextStep();
}

void TCustomPop3Cli::StepDone(quint16 error)
{
    // combinedResult_ keeps the most recent nonzero step error.
    if (error != 0) {
        combinedResult_ = error;
        stepFailed_ = true;
    }
    if (combinedAborted_) {
        fctSet_ = 0;
        if (combinedResult_ == 0)
            combinedResult_ = ErrAborted;
        SetErrorIfEmpty("426 Operation aborted.");
    } else if (stepFailed_) {
        // After a failure, only a pending QUIT still runs, unless QUIT is the step that failed.
        // For Open (connect, USER, PASS), a failed USER empties the set, and the request ends with
        // ErrAnswer.
        const bool quitLeft = (fctSet_ & Pop3FctBit(pop3FctQuit)) && lastStep_ != pop3FctQuit;
        fctSet_ = quitLeft ? Pop3FctBit(pop3FctQuit) : 0;
    }
    RunNextStep();
}

void TCustomPop3Cli::RunNextStep()
{
    static constexpr TPop3Fct order[] = {
        pop3FctConnect, pop3FctUser, pop3FctPass, pop3FctRPop, pop3FctDele,
        pop3FctNoop,    pop3FctList, pop3FctRSet, pop3FctAPop, pop3FctRetr,
        pop3FctTop,     pop3FctStat, pop3FctUidl, pop3FctLast, pop3FctQuit,
    };
    for (TPop3Fct f : order) {
        if (!(fctSet_ & Pop3FctBit(f)))
            continue;
        // Each step is removed from the set before it starts, so it cannot run twice.
        fctSet_ &= static_cast<TPop3FctSet>(~Pop3FctBit(f));
        lastStep_ = f;
        try {
            // A step that starts asynchronously returns here, and the chain resumes from
            // TriggerRequestDone.
            switch (f) {
            case pop3FctConnect: Connect(); break;
            case pop3FctUser: User(); break;
            case pop3FctPass: Pass(); break;
            case pop3FctRPop: RPop(); break;
            case pop3FctDele: Dele(); break;
            case pop3FctNoop: Noop(); break;
            case pop3FctList: List(); break;
            case pop3FctRSet: RSet(); break;
            case pop3FctAPop: APop(); break;
            case pop3FctRetr: Retr(); break;
            case pop3FctTop: Top(); break;
            case pop3FctStat: Stat(); break;
            case pop3FctUidl: Uidl(); break;
            case pop3FctLast: Last(); break;
            case pop3FctQuit: Quit(); break;
            default: break;
            }
        } catch (const Pop3Exception& e) {
            // A step refused by its checks fails synchronously, and StepDone moves on at once.
            SetErrorIfEmpty(e.Message());
            StepDone(ErrAnswer);
        }
        return;
    }
    combined_ = false;
    // Marked done so that a late close or watchdog firing cannot complete the combined request a
    // second time.
    requestDone_ = true;
    if (!SetState(pop3Ready))
        return;
    PostCompletion(requestType_, combinedResult_);
}
