/*
 * Runs the POP3 server side of the proxy. A listener accepts connections, refuses peers through an
 * owner check and the session bounds, and gives each accepted transport a TPop3Client session.
 * Each session feeds received bytes to a line reader and takes complete lines one at a time, after
 * an optional pause and only while its output is not backed up. It finds each line's handler in a
 * table of command words and allowed states; the handlers raise the server's events and build the
 * replies. Server timers log off idle sessions and close those that do not log in in time, and
 * QPointer guards around every event call let a handler free a session or the server.
 */
#include "proxy/pop3_server.h"

#include "platform/clock.h"
#include "platform/pop3_dot.h"
#include "platform/tcp_listen.h"
#include "platform/tcp_transport.h"
#include "platform/timer.h"
#include "proxy/header_intake.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace {

// Ends every reply line sent to the client.
const QByteArray kCrLf = "\r\n";
const QByteArray kDefaultHello = "POP3 server ready";
const QByteArray kInvalidCommand = "-ERR Invalid command";
const QByteArray kUserWelcome = "+OK User is welcome";
const QByteArray kPassOk = "+OK Pass OK";
const QByteArray kUnableToLock = "-ERR unable to lock mailbox";
const QByteArray kSigningOff = "+OK POP3 server signing off";
// Shown in traces in place of a password, whatever its length.
const QByteArray kMasked = "********";

// Turns one client state into a bit, so a command's allowed states fit in one unsigned mask; each
// TClientState value must stay below the bit width of unsigned.
constexpr unsigned StateBit(TClientState s) { return 1u << s; }

// Decimal integer as the command parser takes it; anything else raises, and
// the session is then aborted without a reply.
std::int32_t ToInt(const QByteArray& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    // Empty text, letters or a value outside the int range throw. The catch in HandleLine then
    // drops the session, so "DELE x" ends it without an answer.
    if (!ok)
        throw std::runtime_error("'" + text.toStdString() + "' is not a valid integer value");
    return v;
}

// A received line as the trace shows it: whatever follows a command word
// that carries a secret is replaced by asterisks. Only the first four
// characters are looked at, so "PASS<TAB>secret" (no command to us) is
// masked as well.
QByteArray MaskedLine(const QByteArray& line)
{
    // "pass secret" becomes "pass ********": the word keeps its case as received. "APOP bob abc"
    // becomes "APOP ********", which hides the user name too.
    const QByteArray word = line.left(4).toUpper();
    if (word != "PASS" && word != "RPOP" && word != "APOP")
        return line;
    // A bare "PASS" has nothing to hide and is traced as it came.
    if (line.size() <= word.size())
        return line;
    return line.left(word.size()) + ' ' + kMasked;
}

// Runs one event handler of the server for a session; an exception of the
// handler is reported as a trace and goes no further. False when the
// session was freed meanwhile.
bool RaiseGuarded(TPop3Server* server, TPop3Client* client, const std::function<void()>& call)
{
    // Notes whether the handler freed the session. The trace is written only for a live session,
    // and the result tells the caller whether it may still use client.
    QPointer<TPop3Client> guard(client);
    try {
        call();
    } catch (const std::exception& e) {
        if (guard)
            server->HandleDebug(client, dtException, QByteArray(e.what()));
    } catch (...) {
        if (guard)
            server->HandleDebug(client, dtException, QByteArray("Unknown exception"));
    }
    return !guard.isNull();
}

// An exception while a session was handled: reported as a trace, then the
// session is dropped without a reply.
void AbortAfterException(TPop3Server* server, const QPointer<TPop3Client>& client, const char* what)
{
    if (!client)
        return;
    server->HandleDebug(client, dtException, QByteArray(what));
    // Checked again because HandleDebug runs the owner's trace handler, which may free the
    // session.
    if (client)
        client->Abort();
}

} // namespace

// Skips n line ends and returns the upper-cased first word of the line reached, up to a blank or a
// line end. CRLF, a lone CR and a lone LF each count as one line end. With "user bob\r\nPASS x", n
// 0 gives "USER" and n 1 gives "PASS". The result is empty when the text has fewer lines, or when
// it ends right after the last line end skipped.
QByteArray GetLineCommandWord(const QByteArray& text, int n)
{
    qsizetype pos = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype lf = text.indexOf('\n', pos);
        const qsizetype cr = text.indexOf('\r', pos);
        if (lf < 0 && cr < 0)
            return QByteArray();
        // A CR comes first here. When an LF follows it directly, both are skipped as one line end,
        // so "\r\n" is not counted twice.
        if (cr >= 0 && (lf < 0 || cr < lf))
            pos = (cr + 1 < text.size() && text.at(cr + 1) == '\n') ? cr + 2 : cr + 1;
        else
            pos = lf + 1;
        if (pos >= text.size())
            return QByteArray();
    }
    qsizetype end = pos;
    while (end < text.size() && text.at(end) != ' ' && text.at(end) != '\r' && text.at(end) != '\n')
        ++end;
    return text.mid(pos, end - pos).toUpper();
}

// Returns the field after n delimiters, up to the next delimiter or the end of the text, and empty
// when there are fewer delimiters. For "TOP 3 10" with a blank, n 1 gives "3" and n 2 gives "10".
// Two blanks in a row make an empty field, so for "TOP  3" n 1 gives "".
QByteArray ExtractDelimitedField(const QByteArray& text, char delimiter, int n, bool strip)
{
    qsizetype start = 0;
    for (int i = 0; i < n; ++i) {
        const qsizetype d = text.indexOf(delimiter, start);
        if (d < 0)
            return QByteArray();
        start = d + 1;
    }
    qsizetype end = text.indexOf(delimiter, start);
    if (end < 0)
        end = text.size();
    QByteArray field = text.mid(start, end - start);
    // With strip set, every CR and LF is removed from the field, wherever it stands.
    if (strip) {
        field.replace('\r', QByteArray());
        field.replace('\n', QByteArray());
    }
    return field;
}

EPop3ServerError::EPop3ServerError(int errorCode, const QString& message)
    : std::runtime_error(message.toStdString()), ErrorCode(errorCode)
{
}

// ---------------------------------------------------------------- session

struct TPop3Client::Command {
    // Compared with the upper-cased command word of the line.
    const char* name;
    // The StateBit mask of the states in which the command is accepted.
    unsigned states;
    // Called with the whole received line.
    void (TPop3Client::*handler)(const QByteArray& line);
};

// Searched in order by HandleLine. A known word in a state its mask lacks is handled as an unknown
// command, and QUIT is the only entry whose mask holds csNotLockedWait.
const TPop3Client::Command TPop3Client::kCommands[] = {
    {"USER", StateBit(csUserWait), &TPop3Client::CmdUser},
    {"PASS", StateBit(csPassWait), &TPop3Client::CmdPass},
    {"QUIT", StateBit(csUserWait) | StateBit(csPassWait) | StateBit(csReady) | StateBit(csNotLockedWait),
     &TPop3Client::CmdQuit},
    {"STAT", StateBit(csReady), &TPop3Client::CmdStat},
    {"LIST", StateBit(csReady), &TPop3Client::CmdList},
    {"UIDL", StateBit(csReady), &TPop3Client::CmdUidl},
    {"TOP", StateBit(csReady), &TPop3Client::CmdTop},
    {"RETR", StateBit(csReady), &TPop3Client::CmdRetr},
    {"DELE", StateBit(csReady), &TPop3Client::CmdDele},
    {"NOOP", StateBit(csReady), &TPop3Client::CmdNoop},
    {"RSET", StateBit(csReady), &TPop3Client::CmdRset},
};

TPop3Client::TPop3Client(TPop3Server* server, Transport* transport)
    : QObject(server), Pop3Server(server), transport_(transport)
{
    // The session owns its transport as a child, and the server owns the session.
    transport_->setParent(this);
    // The pause before each command. Its timeout marks the waiting line as due and resumes
    // ProcessLines.
    delayTimer_.setSingleShot(true);
    delayTimer_.setTimerType(Qt::PreciseTimer);
    connect(&delayTimer_, &QTimer::timeout, this, [this] {
        delayElapsed_ = true;
        ProcessLines();
    });
    // Bound first, so that a connection lost inside the connect event still
    // ends the session.
    connect(transport_, &Transport::disconnected, this, [this](int) { SessionEnded(); });
    // Lets OutputTaken resume reading once the peer has taken enough of what was sent.
    connect(transport_, &Transport::bytesWritten, this, &TPop3Client::OutputTaken);
}

TPop3Client::~TPop3Client()
{
    // Unbinds every connection from the transport to this session before its members go, so no
    // signal the transport raises while it is destroyed reaches a handler of this session.
    transport_->disconnect(this);
}

QString TPop3Client::GetPeerAddr() const
{
    return transport_->peerAddress();
}

quint16 TPop3Client::GetPeerPort() const
{
    return transport_->peerPort();
}

bool TPop3Client::Connected() const
{
    // False once SessionEnded has run, even while the transport still reports a connection.
    return !disconnected_ && transport_->isConnected();
}

void TPop3Client::HandleSend(const QByteArray& text)
{
    // Nothing is written after the session ended. The trace gets the text as written, and
    // HandleDebug drops its final CRLF.
    if (disconnected_)
        return;
    transport_->write(text);
    if (Pop3Server->DebugMode && Pop3Server->OnServerDebug)
        Pop3Server->HandleDebug(this, dtToUser, text);
}

void TPop3Client::Reply(const QByteArray& line)
{
    // A reply may echo what the client sent (a user name): it stays one line.
    HandleSend(SingleLineValue(line) + kCrLf);
}

// Marks the session closing, so ProcessLines and ClientDataAvailable take no more lines. The
// transport is closed from the event loop, after the current handler has returned. When the
// session is already closing or ended, only the flag is set, so no second close is queued.
void TPop3Client::CloseDelayed()
{
    if (closing_ || disconnected_) {
        closing_ = true;
        return;
    }
    closing_ = true;
    // A pending command pause must not resume line handling after the close was asked for.
    delayTimer_.stop();
    QMetaObject::invokeMethod(this, [this] {
        // The session may have ended before the queued call runs.
        if (!disconnected_)
            transport_->close();
    }, Qt::QueuedConnection);
}

// Unlike CloseDelayed, drops the transport at once, inside the current call.
void TPop3Client::Abort()
{
    closing_ = true;
    delayTimer_.stop();
    if (!disconnected_)
        transport_->abort();
}

void TPop3Client::ClientDataAvailable()
{
    // While reading is paused, data stays in the transport; OutputTaken calls this again once
    // reading resumes.
    if (disconnected_ || readingPaused_)
        return;
    const QByteArray data = transport_->readAll();
    if (data.isEmpty())
        return;
    // Any bytes count as activity for the idle log-off, even an incomplete line.
    LastActivity = Clock::tickCount();
    // After a close was asked for, data is still read out of the transport, but it is dropped.
    if (closing_)
        return; // nothing more is handled
    reader_.feed(data);
    QPointer<TPop3Client> self(this);
    ProcessLines();
    // ProcessLines may free the session through an event handler. After that nothing of it may be
    // used, so the size check is skipped.
    if (!self || closing_ || disconnected_)
        return;
    // Lines wait while a handler runs or the command pause lasts; a peer
    // that sends far more than it lets us answer is dropped.
    if (reader_.buffered() > static_cast<qsizetype>(kPop3MaxUnhandledInput)) {
        Pop3Server->HandleDebug(this, dtException,
                                "More than " + QByteArray::number(quint64(kPop3MaxUnhandledInput))
                                    + " bytes of commands waiting, session dropped");
        if (self)
            Abort();
    }
}

// Takes complete lines one at a time, in order, each after the configured
// pause. A line waits while the one before it is still being handled (its
// handler may pump events), so replies never overtake each other.
void TPop3Client::ProcessLines()
{
    // Guards against reentry. A handler that pumps events and comes back here returns at once, and
    // the outer loop takes the next line. passDeferred_ holds every line until the owner answers
    // the PASS through ResumePassword.
    if (handling_ || closing_ || disconnected_ || passDeferred_)
        return;
    QPointer<TPop3Client> self(this);
    handling_ = true;
    for (;;) {
        // OutputBackedUp also pauses reading. Lines stay in the reader until OutputTaken resumes
        // them.
        if (passDeferred_ || OutputBackedUp())
            break;
        // hasPending_ keeps the line already taken while its pause runs, so new data cannot take a
        // second line ahead of it.
        if (!hasPending_) {
            QByteArray line;
            const LineReader::Result r = reader_.next(line);
            if (r == LineReader::NeedMore)
                break;
            // An over-long line gets the invalid-command reply and the session is closed; nothing
            // after it is handled.
            if (r == LineReader::TooLong) {
                Reply(kInvalidCommand);
                if (!self)
                    return;
                CloseDelayed();
                break;
            }
            pendingLine_ = line;
            hasPending_ = true;
            delayElapsed_ = false;
            // With a DelayAfterCmd of 200, each command waits 200 ms. The loop stops here, and the
            // timer's timeout sets delayElapsed_ and calls ProcessLines again.
            if (Pop3Server->DelayAfterCmd > 0) {
                delayTimer_.start(Pop3Server->DelayAfterCmd);
                break;
            }
            delayElapsed_ = true;
        }
        if (!delayElapsed_)
            break;
        hasPending_ = false;
        delayElapsed_ = false;
        // The line is moved out and cleared before its handler runs. A reentering call must find
        // no pending line.
        const QByteArray line = std::move(pendingLine_);
        pendingLine_.clear();
        HandleLine(line);
        // HandleLine may free the session. Returning at once touches no freed member, not even
        // handling_.
        if (!self)
            return;
        if (closing_ || disconnected_)
            break;
    }
    handling_ = false;
}

// Pauses reading while the client has not taken enough of what was sent.
bool TPop3Client::OutputBackedUp()
{
    // Reading is paused only the first time output goes over the bound, and readingPaused_ keeps
    // setReadPaused from being called again.
    if (transport_->bytesToWrite() <= kPop3MaxUnsentOutput)
        return false;
    if (!readingPaused_) {
        readingPaused_ = true;
        transport_->setReadPaused(true);
    }
    return true;
}

void TPop3Client::OutputTaken()
{
    // Resumes only once the queued output is back at or under the bound, the same test
    // OutputBackedUp uses.
    if (!readingPaused_ || disconnected_ || transport_->bytesToWrite() > kPop3MaxUnsentOutput)
        return;
    readingPaused_ = false;
    transport_->setReadPaused(false);
    // The lines read before, then what waited meanwhile.
    QPointer<TPop3Client> self(this);
    // Lines already in the reader are handled first, then what the transport held meanwhile. A
    // handler may pause reading again, and then the second step waits.
    ProcessLines();
    if (self && !readingPaused_)
        ClientDataAvailable();
}

void TPop3Client::HandleLine(const QByteArray& line)
{
    QPointer<TPop3Client> self(this);
    try {
        // Holds the line for event handlers while its command runs, and is cleared afterwards.
        ReceivedText = line;
        // Set again only by a successful RETR. The idle log-off sends its timeout answer only
        // while it is false.
        RetrSent = false;
        // The trace sees the masked line, so no password reaches it.
        Pop3Server->HandleDebug(this, dtFromUser, MaskedLine(line));
        if (!self || disconnected_)
            return;
        CommandWord = GetLineCommandWord(line, 0);
        // Lines in csQuit or csData are dropped without any answer.
        if (ClientState == csQuit || ClientState == csData)
            return;
        // A session in csReady without Authenticated gets none of its commands handled; it is told
        // so and closed.
        if (ClientState == csReady && !Authenticated) {
            Reply("-ERR Authentication required");
            CloseDelayed();
            return;
        }
        for (const Command& c : kCommands) {
            // Both the word and the current state must match. STAT in csUserWait fails the mask
            // and falls through to the invalid-command reply.
            if (CommandWord == c.name && (c.states & StateBit(ClientState))) {
                (this->*c.handler)(line);
                if (self)
                    ReceivedText.clear();
                return;
            }
        }
        switch (ClientState) {
        case csUserWait:
        case csPassWait:
            if (Connected())
                Reply(kInvalidCommand);
            break;
        case csReady:
            CmdUnknown(line);
            break;
        default:
            // A session whose lock was refused answers QUIT only.
            break;
        }
        if (self)
            ReceivedText.clear();
    } catch (const std::exception& e) {
        AbortAfterException(Pop3Server, self, e.what());
    } catch (...) {
        AbortAfterException(Pop3Server, self, "Unknown exception");
    }
}

// Runs once per session, from the transport's disconnected signal. disconnected_ then makes later
// sends and closes do nothing, and the server's disconnect handling deletes the session later.
void TPop3Client::SessionEnded()
{
    if (disconnected_)
        return;
    disconnected_ = true;
    closing_ = true;
    delayTimer_.stop();
    Pop3Server->WSocketServer1ClientDisconnect(this);
}

// A handler may pump events; afterwards the session may be gone or closed.
// The handler is called through a copy, so that one that frees the server or
// rebinds the event while it runs does not free itself.
#define POP3_RAISE(event, ...)                                  \
    do {                                                        \
        if (Pop3Server->event) {                                \
            QPointer<TPop3Client> guard_(this);                 \
            const auto handler_ = Pop3Server->event;            \
            handler_(Pop3Server, this, __VA_ARGS__);            \
            if (!guard_ || disconnected_)                       \
                return;                                         \
        }                                                       \
    } while (0)

void TPop3Client::CmdUser(const QByteArray& line)
{
    // Only the first blank-separated word is taken, so "USER bob smith" gives "bob".
    Username = ExtractDelimitedField(line, ' ', 1, true);
    if (Username.trimmed().isEmpty()) {
        Reply("-ERR Syntax error (missing username)");
        ReceivedText.clear();
        return;
    }
    // The state moves on before the event is raised, so the handler sees csPassWait; a refusal
    // sets it back.
    ClientState = csPassWait;
    QByteArray answer = kUserWelcome;
    bool shouldClose = false;
    POP3_RAISE(OnUsername, Username, answer, shouldClose);
    if (shouldClose) {
        // A refused login keeps the connection: the client may try again.
        ClientState = csUserWait;
        // A refusal that leaves the answer empty or at the default welcome gets a fixed -ERR, so a
        // refused user never sees +OK.
        Reply(answer.isEmpty() || answer == kUserWelcome ? QByteArray("-ERR Unknown username or mailbox")
                                                          : answer);
        ReceivedText.clear();
        return;
    }
    Reply(answer);
}

void TPop3Client::CmdPass(const QByteArray& line)
{
    // The password is the rest of the line: it may hold blanks.
    const qsizetype blank = line.indexOf(' ');
    // "PASS my secret" gives "my secret", and a bare "PASS" gives an empty password.
    Password = blank < 0 ? QByteArray() : line.mid(blank + 1);
    Password.replace('\r', QByteArray());
    Password.replace('\n', QByteArray());
    QByteArray answer = kPassOk;
    bool shouldClose = false;
    // Cleared before the event is raised. If it is set when the event returns, ResumePassword
    // sends the answer, and ProcessLines holds every later line until then.
    passDeferred_ = false;
    POP3_RAISE(OnPassword, Password, answer, shouldClose);
    if (passDeferred_)
        return;  // answered through ResumePassword
    FinishPass(answer, shouldClose);
}

void TPop3Client::ResumePassword(const QByteArray& answer, bool shouldClose)
{
    if (!passDeferred_)
        return;
    // A call made while a handler of this session runs is queued, so its answer follows that
    // handler's replies in order.
    if (handling_) {
        // Called from inside a handler of this session: once it returns.
        QMetaObject::invokeMethod(this, [this, answer, shouldClose] { ResumePassword(answer, shouldClose); },
                                  Qt::QueuedConnection);
        return;
    }
    passDeferred_ = false;
    // A session that was closed or ended while the password was being checked gets no answer.
    if (closing_ || disconnected_)
        return;
    QPointer<TPop3Client> self(this);
    // Lines that arrive while FinishPass's events pump the event loop wait. Once it returns,
    // ProcessLines takes the lines held back during the check.
    handling_ = true;
    try {
        FinishPass(answer, shouldClose);
    } catch (const std::exception& e) {
        AbortAfterException(Pop3Server, self, e.what());
    } catch (...) {
        AbortAfterException(Pop3Server, self, "Unknown exception");
    }
    if (!self)
        return;
    handling_ = false;
    ReceivedText.clear();
    ProcessLines();
}

void TPop3Client::FinishPass(QByteArray answer, bool shouldClose)
{
    // The client returns to csUserWait and may start over with USER. An answer left empty or at
    // the default becomes an -ERR naming the user.
    if (shouldClose) {
        ClientState = csUserWait;
        Reply(answer.isEmpty() || answer == kPassOk ? "-ERR Invalid password for user " + Username : answer);
        ReceivedText.clear();
        return;
    }
    // With WeakMaildropLock, the +OK goes out and the state becomes csReady before the lock event,
    // whose result is then ignored. Otherwise the lock decides the answer.
    const bool weak = Pop3Server->WeakMaildropLock;
    if (weak) {
        Reply(answer);
        ClientState = csReady;
    }
    // Set before the lock event and kept even when the lock is refused. The login time-out and the
    // making of room for new connections then pass this session over.
    Authenticated = true;
    QByteArray lockAnswer = kUnableToLock;
    bool lockRefused = false;
    POP3_RAISE(OnLockMailbox, true, lockAnswer, lockRefused);
    if (weak)
        return;
    if (closing_)
        return; // signed off while the lock was pending
    if (lockRefused) {
        // A refusal text is sent as it is only when it starts with "-ERR "; any other text becomes
        // kUnableToLock, so a refused lock never reads as success.
        Reply(!lockAnswer.isEmpty() && lockAnswer.startsWith("-ERR ") ? lockAnswer : kUnableToLock);
        // This state accepts QUIT only.
        ClientState = csNotLockedWait;
        return;
    }
    Reply(answer);
    ClientState = csReady;
}

void TPop3Client::CmdStat(const QByteArray&)
{
    std::int32_t count = 0;
    std::int32_t bytes = 0;
    // With no handler bound, the reply is "+OK 0 0".
    POP3_RAISE(OnCmdStat, count, bytes);
    Reply("+OK " + QByteArray::number(count) + ' ' + QByteArray::number(bytes));
}

void TPop3Client::CmdList(const QByteArray& line)
{
    const QByteArray arg = ExtractDelimitedField(line, ' ', 1, true);
    // No argument, or "0", lists every message. The event is raised with 0 for the totals, then
    // once for each message 1 to count for its size. With count 2 the lines are the "+OK 2
    // message[s] (...)" status, "1 s1", "2 s2" and ".", all sent in one write.
    if (arg.isEmpty() || arg == "0") {
        std::int32_t count = 0;
        std::int32_t bytes = 0;
        POP3_RAISE(OnCmdList, 0, count, bytes);
        QByteArray reply = "+OK " + QByteArray::number(count) + " message[s] (" + QByteArray::number(bytes)
                           + " octets)" + kCrLf;
        for (std::int32_t i = 1; i <= count; ++i) {
            std::int32_t size = 0;
            POP3_RAISE(OnCmdListDetail, i, size);
            reply += QByteArray::number(i) + ' ' + QByteArray::number(size) + kCrLf;
        }
        reply += "." + kCrLf;
        HandleSend(reply);
        return;
    }
    const std::int32_t n = ToInt(arg);
    std::int32_t count = 0;
    std::int32_t bytes = 0;
    POP3_RAISE(OnCmdList, n, count, bytes);
    // A message counts as known when its reported size is not zero.
    if (bytes == 0)
        Reply("-ERR no such message");
    else
        Reply("+OK " + QByteArray::number(n) + ' ' + QByteArray::number(bytes));
}

void TPop3Client::CmdUidl(const QByteArray& line)
{
    const QByteArray arg = ExtractDelimitedField(line, ' ', 1, true);
    if (arg.isEmpty() || arg == "0") {
        QByteArray reply = "+OK Unique-id listing follows" + kCrLf;
        // Without a detail handler the listing is empty. Otherwise ids are asked for 1, 2, ...
        // until the handler leaves one empty, so the numbers run without gaps.
        if (Pop3Server->OnCmdUIDLDetail) {
            for (std::int32_t i = 1;; ++i) {
                QByteArray uidl;
                POP3_RAISE(OnCmdUIDLDetail, i, uidl);
                if (uidl.isEmpty())
                    break;
                reply += QByteArray::number(i) + ' ' + uidl + kCrLf;
            }
        }
        reply += "." + kCrLf;
        HandleSend(reply);
        return;
    }
    const std::int32_t n = ToInt(arg);
    // "-" means unknown: a handler that leaves it gets -ERR.
    QByteArray uidl = "-";
    POP3_RAISE(OnCmdUIDL, n, uidl);
    if (uidl == "-")
        Reply("-ERR no such message");
    else
        Reply("+OK " + QByteArray::number(n) + ' ' + uidl);
}

void TPop3Client::CmdTop(const QByteArray& line)
{
    const QByteArray msgArg = ExtractDelimitedField(line, ' ', 1, true).trimmed();
    if (msgArg.isEmpty()) {
        Reply("-ERR invalid format for TOP");
        return;
    }
    const QByteArray linesArg = ExtractDelimitedField(line, ' ', 2, true).trimmed();
    const std::int32_t n = ToInt(msgArg);
    // A missing line count is passed to the event as 0.
    const std::int32_t m = linesArg.isEmpty() ? 0 : ToInt(linesArg);
    QByteArray head;
    POP3_RAISE(OnTop, n, m, head);
    if (head.isEmpty()) {
        Reply("-ERR no such message");
        return;
    }
    // The first line is the status line the event built; the rest is data.
    const qsizetype lf = head.indexOf('\n');
    QByteArray reply = lf < 0 ? head + kCrLf : head.left(lf + 1);
    reply += pop3dot::encode(lf < 0 ? QByteArray() : head.mid(lf + 1));
    HandleSend(reply);
}

void TPop3Client::CmdRetr(const QByteArray& line)
{
    const QByteArray arg = ExtractDelimitedField(line, ' ', 1, true).trimmed();
    if (arg.isEmpty()) {
        Reply(kInvalidCommand);
        return;
    }
    const std::int32_t n = ToInt(arg);
    QByteArray msg;
    QByteArray refusal;
    POP3_RAISE(OnCmdRetr, n, msg, refusal);
    // A refusal text from the handler is sent in place of the message.
    if (!refusal.isEmpty()) {
        Reply(refusal);
        return;
    }
    if (msg.isEmpty()) {
        Reply("-ERR Invalid mail");
        return;
    }
    // Whatever the text begins with, it goes out as a message.
    HandleSend("+OK " + QByteArray::number(msg.size()) + " octets" + kCrLf + pop3dot::encode(msg));
    // Marks that a message went out, which the idle log-off checks before its timeout answer.
    RetrSent = true;
    CommandWord.clear();
    ReceivedText.clear();
}

void TPop3Client::CmdDele(const QByteArray& line)
{
    const QByteArray arg = ExtractDelimitedField(line, ' ', 1, true).trimmed();
    if (arg.isEmpty()) {
        Reply(kInvalidCommand);
        return;
    }
    const std::int32_t n = ToInt(arg);
    QByteArray answer = "+OK message deleted";
    POP3_RAISE(OnCmdDele, n, answer);
    Reply(answer);
    // A repeat answers as the first did but is recorded once: the list stays
    // as long as the mailbox however often a client repeats itself.
    if (!answer.startsWith("-ERR ") && !deletedSet_.contains(n)) {
        deletedSet_.insert(n);
        DeletedMessages.append(n);
    }
}

void TPop3Client::ForgetDeleted()
{
    // The list and the set are cleared together, which keeps them in step.
    DeletedMessages.clear();
    deletedSet_.clear();
}

void TPop3Client::CmdNoop(const QByteArray&)
{
    Reply("+OK Acknowledged");
}

void TPop3Client::CmdRset(const QByteArray&)
{
    QByteArray answer = "+OK ";
    POP3_RAISE(OnCmdRset, answer);
    Reply(answer);
    // The deletions are forgotten whatever the handler answered.
    ForgetDeleted();
}

void TPop3Client::CmdQuit(const QByteArray&)
{
    QByteArray answer = kSigningOff;
    POP3_RAISE(OnCmdQuit, answer);
    // Outside csReady no unlock event is raised.
    if (ClientState != csReady) {
        // Before the transaction state nothing is locked, but the session
        // ends all the same: a client that quits need not close first.
        Reply(answer.isEmpty() ? kSigningOff : answer);
        ClientState = csQuit;
        if (Connected())
            CloseDelayed();
        return;
    }
    bool flag = false;
    // In csReady, the lock event is raised with false and the quit answer. What it leaves, or
    // kSigningOff when it is empty, is the reply.
    POP3_RAISE(OnLockMailbox, false, answer, flag);
    Reply(answer.isEmpty() ? kSigningOff : answer);
    ClientState = csQuit;
    // Nothing more is sent: close once the reply is out.
    if (Connected())
        CloseDelayed();
}

void TPop3Client::CmdUnknown(const QByteArray& line)
{
    QByteArray answer = kInvalidCommand;
    POP3_RAISE(OnUnknownCmd, line, answer);
    // An answer emptied by the handler falls back to the invalid-command reply.
    if (Connected())
        Reply(answer.isEmpty() ? kInvalidCommand : answer);
}

#undef POP3_RAISE

// ----------------------------------------------------------------- server

TPop3Server::TPop3Server(QObject* parent)
    : QObject(parent), listener_(new QTcpServer(this)), autoLogoffTimer_(new Timer(this)),
      loginTimer_(new Timer(this))
{
    connect(listener_, &QTcpServer::newConnection, this, &TPop3Server::WSocketServer1ClientConnect);
    // Idle sessions are checked at this interval, which SetAutoLogoffInterval can change.
    autoLogoffTimer_->SetInterval(120000);
    autoLogoffTimer_->OnTimer = [this] { AutoLogoffTimerTimer(); };
    autoLogoffTimer_->SetEnabled(true);
    // Login time-outs are checked on their own timer, kPop3LoginCheckMs apart.
    loginTimer_->SetInterval(kPop3LoginCheckMs);
    loginTimer_->OnTimer = [this] { LoginTimeoutTimer(); };
    loginTimer_->SetEnabled(true);
    // Fires once, to write the refusals held back by the report rate limit.
    refusalReportTimer_.setSingleShot(true);
    refusalReportTimer_.setTimerType(Qt::PreciseTimer);
    connect(&refusalReportTimer_, &QTimer::timeout, this, &TPop3Server::ReportPendingRefusals);
    HelloMessage = kDefaultHello;
}

TPop3Server::~TPop3Server()
{
    // The owner is going away: sessions end without raising events.
    const auto clients = clients_;
    // The list is emptied before the deletes, and each session unbinds its transport as it goes,
    // so no disconnect handling runs against this list.
    clients_.clear();
    for (const QPointer<TPop3Client>& c : clients)
        delete c.data();
}

void TPop3Server::SetActive(bool value)
{
    if (value == active_)
        return;
    // Listens on SrvAddr and SrvPort. On failure it throws EPop3ServerError with the code and
    // text, and active_ stays unchanged.
    if (value) {
        QString message;
        const int code = ListenTcp(listener_, SrvAddr, SrvPort, &message);
        if (code != 0)
            throw EPop3ServerError(code, message);
    } else {
        // Stops taking connections; sessions already running go on.
        listener_->close();
    }
    active_ = value;
}

bool TPop3Server::Listening() const
{
    return listener_->isListening();
}

quint16 TPop3Server::ListeningPort() const
{
    // 0 while nothing is listened on.
    return listener_->isListening() ? listener_->serverPort() : 0;
}

int TPop3Server::AutoLogoffInterval() const
{
    return autoLogoffTimer_->Interval();
}

void TPop3Server::SetAutoLogoffInterval(int ms)
{
    autoLogoffTimer_->SetInterval(ms);
}

void TPop3Server::SetLoginCheckInterval(int ms)
{
    loginTimer_->SetInterval(ms);
}

int TPop3Server::ClientCount() const
{
    // Counts live sessions only, skipping null entries and ended sessions still waiting for
    // deleteLater. Client uses the same order and the same skips, so indexes 0 to ClientCount()-1
    // match.
    int n = 0;
    for (const QPointer<TPop3Client>& c : clients_)
        if (c && !c->disconnected_)
            ++n;
    return n;
}

TPop3Client* TPop3Server::Client(int index) const
{
    int n = 0;
    for (const QPointer<TPop3Client>& c : clients_) {
        if (!c || c->disconnected_)
            continue;
        if (n++ == index)
            return c.data();
    }
    return nullptr;
}

void TPop3Server::WSocketServer1ClientConnect()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        // Refused before a session or a transport is made for it.
        if (!RefusalOf(PlainAddressText(socket->peerAddress().toString())).isEmpty()) {
            socket->abort();
            delete socket;
            continue;
        }
        StartSession(new TcpTransport(socket));
    }
}

// Returns the reason to refuse a peer, or empty to accept it. The owner's OnAcceptPeer comes
// first, and a handler that throws counts as a refusal. Then the live sessions are counted, in
// total and from this peer.
QByteArray TPop3Server::RefusalOf(const QString& peer)
{
    QByteArray why;
    if (OnAcceptPeer) {
        const auto handler = OnAcceptPeer;
        bool accepted = false;
        try {
            accepted = handler(this, peer);
        } catch (...) {
            accepted = false;
        }
        if (!accepted)
            why = "only local connections are allowed";
    }
    if (why.isEmpty()) {
        int all = 0;
        int fromPeer = 0;
        for (const QPointer<TPop3Client>& c : clients_) {
            if (!c || c->disconnected_)
                continue;
            ++all;
            if (c->GetPeerAddr() == peer)
                ++fromPeer;
        }
        // With MaxSessionsPerAddress 3 and three sessions from the peer, one of them not logged
        // in, that one is aborted and the new peer accepted. With all three logged in, the peer is
        // refused with "too many sessions from this address (3)".
        const bool peerFull = fromPeer >= MaxSessionsPerAddress;
        if (peerFull || all >= MaxSessions) {
            // A session of the peer frees both bounds.
            if (TPop3Client* oldest = OldestNotLoggedIn(peerFull ? peer : QString())) {
                HandleDebug(oldest, dtException, "Not logged in; closed to make room for a new connection");
                oldest->Abort();
            } else if (peerFull) {
                why = "too many sessions from this address (" + QByteArray::number(MaxSessionsPerAddress) + ")";
            } else {
                why = "too many sessions (" + QByteArray::number(MaxSessions) + ")";
            }
        }
    }
    if (!why.isEmpty())
        ReportRefusal(peer, why);
    return why;
}

TPop3Client* TPop3Server::OldestNotLoggedIn(const QString& peer) const
{
    // Sessions are kept in the order they came.
    for (const QPointer<TPop3Client>& c : clients_) {
        if (c && !c->disconnected_ && !c->Authenticated && (peer.isEmpty() || c->GetPeerAddr() == peer))
            return c.data();
    }
    return nullptr;
}

void TPop3Server::ReportRefusal(const QString& peer, const QByteArray& why)
{
    // Counts the refusal and keeps only the latest peer and reason; the report tells them with the
    // number of refusals since the previous one.
    ++refusedUnreported_;
    refusedPeer_ = peer;
    refusedWhy_ = why;
    ReportPendingRefusals();
}

void TPop3Server::ReportPendingRefusals()
{
    if (refusedUnreported_ == 0)
        return;
    const std::uint32_t now = Clock::tickCount();
    const std::uint32_t since = Clock::TickDiff(now, lastRefusalReport_);
    // The first refusal is reported at once. A later one within kPop3RefusalReportMs of the last
    // report waits for the timer, and the refusals in between go out in one call with their count.
    if (refusalReported_ && since < kPop3RefusalReportMs) {
        // Written when the time is up, not when a later refusal comes.
        if (!refusalReportTimer_.isActive())
            refusalReportTimer_.start(static_cast<int>(kPop3RefusalReportMs - since));
        return;
    }
    refusalReportTimer_.stop();
    refusalReported_ = true;
    lastRefusalReport_ = now;
    const int count = refusedUnreported_;
    // Reset before the handler runs, so a refusal raised inside it starts a new count.
    refusedUnreported_ = 0;
    if (!OnConnectionRefused)
        return;
    const auto handler = OnConnectionRefused;
    try {
        handler(this, refusedPeer_, refusedWhy_, count);
    } catch (...) {
        // A failing report must not keep the listener from going on.
    }
}

TPop3Client* TPop3Server::AcceptTransport(Transport* transport)
{
    // A refused transport is taken over by the server, aborted and deleted later, and null is
    // returned.
    if (!RefusalOf(transport->peerAddress()).isEmpty()) {
        transport->setParent(this);
        transport->abort();
        transport->deleteLater();
        return nullptr;
    }
    return StartSession(transport);
}

TPop3Client* TPop3Server::StartSession(Transport* transport)
{
    auto* client = new TPop3Client(this, transport);
    client->connectTick_ = Clock::tickCount();
    // Null entries left by freed sessions are removed before each append; the list stays in
    // connect order, which OldestNotLoggedIn relies on.
    clients_.removeAll(QPointer<TPop3Client>());
    clients_.append(client);
    QPointer<TPop3Client> guard(client);

    if (OnClientConnect) {
        const auto handler = OnClientConnect;
        RaiseGuarded(this, client, [&] { handler(this, client); });
    }
    // The connect handler may end or free the session, and then no greeting is sent.
    if (!guard || client->disconnected_)
        return guard.data();

    client->LastActivity = Clock::tickCount();
    // The session state is set after the connect event, overwriting whatever the handler set. The
    // receive signal is bound only after this, so no command is handled before the greeting.
    client->ClientState = csUserWait;
    client->Authenticated = false;
    client->ForgetDeleted();
    client->RetrSent = false;
    connect(transport, &Transport::readyRead, client, &TPop3Client::ClientDataAvailable);

    client->Reply("+OK " + (HelloMessage.isEmpty() ? kDefaultHello : HelloMessage));
    if (!guard)
        return nullptr;
    // The count includes this session. With MaxUser 5, a sixth session gets the greeting, then the
    // overload answer, and is closed.
    if (MaxUser > 0 && ClientCount() > MaxUser) {
        client->HandleSend("-ERR Server overload, too many users." + kCrLf + kCrLf);
        client->CloseDelayed();
        return client;
    }
    // Bytes that came before the receive event was bound.
    QMetaObject::invokeMethod(client, &TPop3Client::ClientDataAvailable, Qt::QueuedConnection);
    return client;
}

void TPop3Server::WSocketServer1ClientDisconnect(TPop3Client* client)
{
    // Raises the disconnect event, then the unlock event with false. Either may free the session,
    // and the work ends there.
    QPointer<TPop3Client> guard(client);
    if (OnClientDisconnect) {
        const auto handler = OnClientDisconnect;
        if (!RaiseGuarded(this, client, [&] { handler(this, client); }))
            return;
    }
    client->ForgetDeleted();
    // Every session end unlocks, also one that never locked.
    if (OnLockMailbox) {
        QByteArray answer;
        bool flag = true;
        const auto handler = OnLockMailbox;
        if (!RaiseGuarded(this, client, [&] { handler(this, client, false, answer, flag); }))
            return;
    }
    clients_.removeAll(guard);
    // Deleted later, since this runs inside the transport's disconnected signal.
    client->deleteLater();
}

void TPop3Server::AutoLogoffTimerTimer()
{
    const std::uint32_t now = Clock::tickCount();
    // Goes over a copy, since handlers may add or remove sessions; self stops the loop when a
    // handler freed the server.
    const auto clients = clients_;
    QPointer<TPop3Server> self(this);
    for (const QPointer<TPop3Client>& c : clients) {
        if (!self)
            return;
        if (!c || c->disconnected_ || c->closing_)
            continue;
        // Idle means more than IdleTimeout ticks since LastActivity.
        if (Clock::TickDiff(now, c->LastActivity) <= IdleTimeout)
            continue;
        try {
            // A logged-in session that was not just sent a message gets "-ERR POP timeout". The
            // RSET event follows, with its answer unused, then the sign-off and the loss of
            // Authenticated. Every idle session then gets the unlock event and is closed.
            if (c->Authenticated && !c->RetrSent) {
                c->Reply("-ERR POP timeout");
                if (OnCmdRset) {
                    QByteArray answer = "+OK ";
                    const auto handler = OnCmdRset;
                    handler(this, c, answer);
                    if (!c || c->disconnected_)
                        continue;
                }
                c->Reply(kSigningOff);
                c->Authenticated = false;
            }
            if (OnLockMailbox) {
                QByteArray answer;
                bool flag = false;
                const auto handler = OnLockMailbox;
                handler(this, c, false, answer, flag);
                if (!c || c->disconnected_)
                    continue;
            }
            c->CloseDelayed();
        } catch (const std::exception& e) {
            AbortAfterException(this, c, e.what());
        } catch (...) {
            AbortAfterException(this, c, "Unknown exception");
        }
    }
}

void TPop3Server::LoginTimeoutTimer()
{
    const std::uint32_t now = Clock::tickCount();
    const auto clients = clients_;
    for (const QPointer<TPop3Client>& c : clients) {
        // A PASS that waits for its check is answered by the check.
        if (!c || c->disconnected_ || c->closing_ || c->Authenticated || c->passDeferred_)
            continue;
        // Checked at each tick of loginTimer_, so a close can come up to one check interval after
        // the time-out.
        if (Clock::TickDiff(now, c->connectTick_) <= kPop3LoginTimeoutMs)
            continue;
        HandleDebug(c, dtException, "No login within " + QByteArray::number(kPop3LoginTimeoutMs / 1000)
                                        + " s of the connect; session closed");
        // HandleDebug runs the owner's trace handler, which may free the session.
        if (c)
            c->CloseDelayed();
    }
}

void TPop3Server::HandleDebug(TPop3Client* client, TDebugType type, const QByteArray& text)
{
    if (!DebugMode || !OnServerDebug)
        return;
    QByteArray shown = text;
    // One final CRLF is dropped, so a trace shows a reply line without its line end.
    if (shown.endsWith(kCrLf))
        shown.chop(2);
    try {
        const auto handler = OnServerDebug;
        handler(this, client, type, shown);
    } catch (...) {
        // A failing trace must not end the session.
    }
}
