// The POP3 client fed a remote server's bytes (fuzz_targets.h).
//
// The settings line names the requests in order, a number after a letter
// being its message number: C Connect, O Open (connect, USER and PASS), U
// User, P Pass, A APop, S Stat, L List (0 or none: all), I Uidl (likewise),
// T Top, R Retr, D Dele, N Noop, E RSet, Z Last, Q Quit, K Capa; M sets the
// lines of a TOP, H n names TOP n as the next one (sent ahead where the CAPA
// answer listed PIPELINING). Besides: "/n" pieces of n bytes; "xn" the
// stream repeated n times (up to a little past the bound of one line); "<n"
// the bound of a multi-line reply in bytes; "#n" of a listing in lines; "r"
// the connect is refused; how the server ends once its bytes are out while a
// request waits: "!" it resets the connection, "~" it stalls until the
// client's time-out, "^" the owner aborts, otherwise it closes.
#include "fuzz_input.h"
#include "fuzz_targets.h"

#include "fake_transport.h"
#include "qt_app.h"

#include "platform/pop3_dot.h"
#include "proxy/pop3_client.h"
#include "proxy/session_deletions.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A bound on the wait for a request that the input left stalled: only there
// to report a request that never ends.
constexpr int kStallWaitMs = 20000;
// The stream repeated is kept a little past the bound on one reply line.
constexpr qsizetype kMaxRepeated = TCustomPop3Cli::MaxReplyLine + 64 * 1024;

struct Step {
    char letter;
    qint64 number;
};

QList<Step> Steps(const QByteArray& settings)
{
    QList<Step> steps;
    for (qsizetype i = 0; i < settings.size();) {
        const char letter = settings[i++];
        qint64 n = -1;
        const qsizetype digits = i;
        while (i < settings.size() && i < digits + 9 && settings[i] >= '0' && settings[i] <= '9')
            n = (n < 0 ? 0 : n * 10) + (settings[i++] - '0');
        if (QByteArrayView("COUPASLITRDNEZQMKH").contains(letter))
            steps.append({letter, n});
    }
    return steps;
}

// One thing the client did, in order.
struct Event {
    enum Kind { Taken, Begin, Data, End, HeaderEnd, Done } kind;
    QByteArray line;  // Taken: the line read; Data: LastResponse
    quint16 error = 0;
};

// The bytes given to one connection and the lines the client read from them.
struct Connection {
    QPointer<FakeTransport> transport;
    QByteArray fed;
    QList<QByteArray> taken;
    QList<qsizetype> takenAfter;  // commands written when each line was read
    QByteArray wrote;       // the commands written, as last seen
    bool answered = false;  // the connect was accepted or refused
};

// A multi-line reply given as data to a request that succeeded.
struct Given {
    QByteArray command;  // the request's command line
    QList<QByteArray> data;
};

struct Run {
    std::vector<Event> events;
    std::vector<Connection> connections;
    int started = 0;
    int done = 0;
    bool quitAnsweredOk = false;  // as the last QUIT's owner tells it at its end
    // A TOP may have gone ahead: its reply's lines were read (and told) when
    // they came, and given as data later, when the TOP was asked for.
    bool ahead = false;
    QByteArray asking;  // the command line of the request running
    std::vector<Given> given;
    Given giving;
    // Each QUIT sent with a TOP gone ahead: its connection, and whether its
    // owner counts it answered +OK.
    std::vector<std::pair<std::size_t, bool>> quits;
};

void Bind(TCustomPop3Cli& c, Run& run)
{
    const auto add = [&run](Event::Kind kind, const QByteArray& line = {}, quint16 error = 0) {
        run.events.push_back({kind, line, error});
    };
    c.OnResponse = [&run, add](TCustomPop3Cli*, const QByteArray& line) {
        if (!run.connections.empty()) {
            Connection& c = run.connections.back();
            c.taken.append(line);
            c.takenAfter.append(c.transport ? c.transport->written.count('\n') : 0);
        }
        add(Event::Taken, line);
    };
    // A Begin names its kind: a message's lines are not counted as a listing's.
    const auto begin = [&run, add](const char* kind) {
        return [&run, add, kind](TCustomPop3Cli*) {
            run.giving = {run.asking, {}};
            add(Event::Begin, kind);
        };
    };
    c.OnMessageBegin = begin("message");
    c.OnListBegin = begin("listing");
    c.OnUidlBegin = begin("listing");
    for (auto* end : {&c.OnMessageEnd, &c.OnListEnd, &c.OnUidlEnd})
        *end = [&run, add](TCustomPop3Cli*) {
            run.given.push_back(run.giving);
            add(Event::End);
        };
    for (auto* line : {&c.OnMessageLine, &c.OnListLine, &c.OnUidlLine})
        *line = [&run, add](TCustomPop3Cli* s) {
            run.giving.data.append(s->LastResponse());
            add(Event::Data, s->LastResponse());
        };
    c.OnHeaderEnd = [add](TCustomPop3Cli*) { add(Event::HeaderEnd); };
    // Bound as the poll binds it; the end itself shows as the request's.
    c.OnSessionClosed = [](TCustomPop3Cli*, quint16) {};
    c.OnRequestDone = [&run, add](TCustomPop3Cli* s, TPop3Request rq, quint16 error) {
        if (rq == pop3Quit)
            run.quitAnsweredOk = QuitAnsweredOk(*s, error);
        ++run.done;
        add(Event::Done, {}, error);
    };
}

// Runs what is posted, and answers a connect the client asked for.
void Settle(Run& run, bool refuse)
{
    // Twice: a reply read from what came already ends its request from a
    // posted event, whose end is posted in turn.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    if (run.connections.empty())
        return;
    Connection& c = run.connections.back();
    if (c.transport)
        c.wrote = c.transport->written;
    // A connect the client gave up (its time-out aborted it) never completes.
    if (c.transport && c.transport->connectRequested && !c.answered && !c.transport->abortRequested
        && !c.transport->closeRequested) {
        c.answered = true;
        if (refuse)
            c.transport->drop(wsock::ConnectionRefused);
        else
            c.transport->acceptConnect();
        QCoreApplication::processEvents();
    }
}

// The command line of a multi-line request as the client writes it.
QByteArray Asking(const TCustomPop3Cli& c, char letter)
{
    const QByteArray n = QByteArray::number(c.MsgNum());
    switch (letter) {
    case 'T': return "TOP " + n + ' ' + QByteArray::number(c.MsgLines());
    case 'R': return "RETR " + n;
    case 'L': return c.MsgNum() > 0 ? "LIST " + n : "LIST";
    case 'I': return c.MsgNum() > 0 ? "UIDL " + n : "UIDL";
    default: return {};
    }
}

void Call(TCustomPop3Cli& c, const Step& s, Run& run)
{
    const auto number = [&s](qint32 fallback) { return s.number < 0 ? fallback : static_cast<qint32>(s.number); };
    const auto ask = [&c, &s, &run] { run.asking = Asking(c, s.letter); };
    switch (s.letter) {
    case 'C': c.Connect(); break;
    case 'O': c.Open(); break;
    case 'U': c.User(); break;
    case 'P': c.Pass(); break;
    case 'A': c.APop(); break;
    case 'S': c.Stat(); break;
    case 'L': c.SetMsgNum(number(0)); ask(); c.List(); break;
    case 'I': c.SetMsgNum(number(0)); ask(); c.Uidl(); break;
    case 'T': c.SetMsgNum(number(1)); ask(); c.Top(); break;
    case 'R': c.SetMsgNum(number(1)); ask(); c.Retr(); break;
    case 'D': c.SetMsgNum(number(1)); c.Dele(); break;
    case 'N': c.Noop(); break;
    case 'E': c.RSet(); break;
    case 'Z': c.Last(); break;
    case 'Q': c.Quit(); break;
    case 'K': c.Capa(); break;
    }
}

// The lines read on each connection are the lines its bytes hold, in order.
std::string CheckLines(const Run& run)
{
    for (const Connection& c : run.connections) {
        const QList<QByteArray> sent = CompleteLines(c.fed);
        if (c.taken.size() > sent.size() || sent.mid(0, c.taken.size()) != c.taken)
            return "the client read lines that the server's bytes do not hold";
    }
    return {};
}

// Data comes only inside a multi-line reply opened by a +OK status line,
// one item per line read, with the stuffing undone, until ".", within the
// bounds; a request that succeeded saw its terminator.
std::string CheckEvents(const Run& run, qint64 byteBound, qint64 lineBound)
{
    bool inReply = false;
    bool ended = false;  // the last multi-line reply saw its "."
    bool sawReply = false;
    QByteArray lastTaken;
    bool takenUnanswered = false;  // a data line read, its item not yet given
    QByteArray expected;
    bool listing = false;
    qint64 bytes = 0;
    qint64 lines = 0;
    for (const Event& e : run.events) {
        switch (e.kind) {
        case Event::Taken:
            if (inReply && takenUnanswered)
                return "a data line of a multi-line reply was read but not given";
            lastTaken = e.line;
            // RFC 1939: "." alone ends the reply; a dot before others is stuffing.
            if (inReply && e.line != ".") {
                takenUnanswered = true;
                expected = e.line.startsWith('.') ? e.line.mid(1) : e.line;
                bytes += e.line.size() + 2;
                ++lines;
            }
            break;
        case Event::Begin:
            if (inReply)
                return "a multi-line reply began inside another";
            if (!lastTaken.startsWith('+'))
                return "a multi-line reply began after a status line that is no +OK";
            inReply = true;
            listing = e.line == "listing";
            sawReply = true;
            ended = false;
            takenUnanswered = false;
            bytes = 0;
            lines = 0;
            break;
        case Event::Data:
            if (!inReply || !takenUnanswered)
                return "data given outside a multi-line reply or without a line read";
            if (e.line != expected)
                return "a data line given other than it was sent";
            if (bytes > byteBound || (listing && lines > lineBound))
                return "data given past the reply's bound";
            takenUnanswered = false;
            break;
        case Event::HeaderEnd:
            if (!inReply)
                return "a header ended outside a multi-line reply";
            break;
        case Event::End:
            if (!inReply || takenUnanswered || lastTaken != ".")
                return "a multi-line reply ended without its terminator";
            inReply = false;
            ended = true;
            break;
        case Event::Done:
            if (inReply && e.error == 0)
                return "a request succeeded inside its unfinished multi-line reply";
            inReply = false;
            takenUnanswered = false;
            if (sawReply && !ended && e.error == 0)
                return "a multi-line request succeeded without its terminator";
            sawReply = false;
            break;
        }
    }
    return {};
}

// The replies of a connection told apart as a server pipelining them
// sends them: one per command written, in order, after the greeting; a +OK
// to a command of a multi-line reply runs to ".". A line read while every
// command written had its reply answers nothing. A reply the lines end in
// is cut short.
struct ModelReply {
    QByteArray command;
    QByteArray status;
    QList<QByteArray> data;  // stuffing undone
    bool whole = false;
};

std::vector<ModelReply> ModelReplies(const Connection& c)
{
    std::vector<ModelReply> out;
    qsizetype next = 1;  // past the greeting
    for (const QByteArray& command : c.wrote.split('\n')) {
        const QByteArray cmd = command.trimmed();
        if (cmd.isEmpty())
            continue;
        while (next < c.taken.size() && c.takenAfter[next] <= qsizetype(out.size()))
            ++next;
        if (next >= c.taken.size())
            break;
        ModelReply r{cmd, c.taken[next++], {}, false};
        const QList<QByteArray> words = cmd.split(' ');
        const bool multi = words[0] == "TOP" || words[0] == "RETR" || words[0] == "CAPA"
                           || ((words[0] == "LIST" || words[0] == "UIDL") && words.size() == 1);
        if (!multi || !r.status.startsWith('+')) {
            r.whole = true;
        } else {
            for (; next < c.taken.size(); ++next) {
                const pop3dot::Decoded d = pop3dot::decodeLine(c.taken[next]);
                if (d.end) {
                    r.whole = true;
                    ++next;
                    break;
                }
                r.data.append(d.line);
            }
        }
        out.push_back(r);
    }
    return out;
}

// With a TOP gone ahead: the data each request got is the reply to a
// command of its own text, and a QUIT counts as answered +OK exactly when
// its own reply, past the ones ahead of it, is a +OK.
std::string CheckAhead(const Run& run)
{
    std::vector<ModelReply> replies;
    for (const Connection& c : run.connections) {
        const std::vector<ModelReply> r = ModelReplies(c);
        replies.insert(replies.end(), r.begin(), r.end());
    }
    for (const Given& g : run.given) {
        const bool found = std::any_of(replies.begin(), replies.end(), [&g](const ModelReply& r) {
            return r.command == g.command && r.whole && r.status.startsWith('+') && r.data == g.data;
        });
        if (!found)
            return "a request was given data of another command's reply";
    }
    for (const auto& [connection, answeredOk] : run.quits) {
        const std::vector<ModelReply> own = ModelReplies(run.connections.at(connection));
        const auto quit =
            std::find_if(own.rbegin(), own.rend(), [](const ModelReply& r) { return r.command == "QUIT"; });
        if (answeredOk != (quit != own.rend() && quit->status.startsWith('+')))
            return answeredOk ? "a QUIT counts as answered +OK without its +OK"
                              : "a QUIT answered +OK does not count as answered";
    }
    return {};
}

std::string CheckHeaderFields(const TCustomPop3Cli& c)
{
    for (const QByteArray* f : {&c.HeaderFrom(), &c.HeaderTo(), &c.HeaderSubject(), &c.HeaderDate(),
                                &c.HeaderMessageId(), &c.HeaderReplyTo(), &c.HeaderInReplyTo(),
                                &c.HeaderReturnPath()})
        if (f->size() > TCustomPop3Cli::MaxHeaderField)
            return "a captured header field past its bound";
    return {};
}

} // namespace

std::string FuzzPop3Client(const std::uint8_t* data, std::size_t size)
{
    EnsureCoreApplication();
    FuzzInput in(data, size);
    in.Repeat(kMaxRepeated);
    const QList<QByteArray> pieces = in.pieces();
    qsizetype nextPiece = 0;
    const bool refuse = in.has('r');
    const bool stall = in.has('~');
    Run run;

    auto client = std::make_unique<TPop3Cli>(nullptr, [&run] {
        auto t = std::make_unique<FakeTransport>();
        run.connections.emplace_back().transport = t.get();
        return t;
    });
    client->SetHost(QStringLiteral("127.0.0.1"));
    client->SetPort(QStringLiteral("110"));
    client->SetUserName("alice");
    client->SetPassWord("secret");
    // A stalled reply ends by the time-out; it may strike earlier too, which
    // must leave everything as consistent as a reply cut anywhere.
    client->SetTimeout(stall ? 1 : 0);
    const qint64 byteBound = in.number('<', TCustomPop3Cli::MaxMultiLineReplyBytes);
    const qint64 lineBound = in.number('#', TCustomPop3Cli::MaxListingLines);
    client->SetMultiLineReplyBound(byteBound);
    client->SetListingLineBound(lineBound);
    Bind(*client, run);

    const auto feedOrEnd = [&] {
        Connection* c = run.connections.empty() ? nullptr : &run.connections.back();
        FakeTransport* t = c ? c->transport.data() : nullptr;
        if (t && t->isConnected() && nextPiece < pieces.size()) {
            c->fed += pieces[nextPiece];
            t->send(pieces[nextPiece++]);
            return;
        }
        // The server's bytes are out (or its connection is gone).
        if (stall && t && t->isConnected()) {
            WaitUntil([&] { return !t || !t->isConnected() || run.done == run.started; }, kStallWaitMs);
        } else if (in.has('^')) {
            client->Abort();
        } else if (t) {
            t->drop(in.has('!') ? wsock::ConnectionReset : 0);
        }
    };

    for (const Step& s : Steps(in.settings)) {
        if (s.letter == 'M') {
            client->SetMsgLines(static_cast<qint32>(qMin<qint64>(s.number < 0 ? 0 : s.number, 1000000)));
            continue;
        }
        if (s.letter == 'H') {
            client->SetNextTop(static_cast<qint32>(qMin<qint64>(s.number < 0 ? 1 : s.number, 1000000)),
                               client->MsgLines());
            run.ahead = run.ahead || client->Pipelining();
            continue;
        }
        // A QUIT sent on a connection: the session's deletions count only
        // when the first line read after it is a +OK.
        const bool quitSent = s.letter == 'Q' && client->Connected();
        const qsizetype readBefore = run.connections.empty() ? 0 : run.connections.back().taken.size();
        try {
            Call(*client, s, run);
        } catch (const Pop3Exception&) {
            continue;  // not valid now: nothing started
        }
        ++run.started;
        for (int idle = 0; run.done < run.started;) {
            Settle(run, refuse);
            if (run.done == run.started)
                break;
            const int before = run.done;
            feedOrEnd();
            Settle(run, refuse);
            // Without bytes left, each round ends something; a request
            // still open after a few is one that never ends.
            if (nextPiece >= pieces.size() && run.done == before && ++idle > 8)
                return "a request never ended";
        }
        if (run.done != run.started)
            return "a request ended more than once";
        if (client->State() != pop3Ready)
            return "the client is not ready after its request ended";
        if (quitSent && run.ahead)
            run.quits.push_back({run.connections.size() - 1, run.quitAnsweredOk});
        if (quitSent && !run.ahead) {
            const QList<QByteArray>& taken = run.connections.back().taken;
            if (run.quitAnsweredOk != (taken.size() > readBefore && taken[readBefore].startsWith('+')))
                return run.quitAnsweredOk ? "a QUIT counts as answered +OK without its +OK"
                                          : "a QUIT answered +OK does not count as answered";
        }
    }
    if (!run.connections.empty() && run.connections.back().transport)
        run.connections.back().transport->drop(0);
    Settle(run, refuse);
    if (run.done != run.started)
        return "a request ended more than once";

    std::string wrong = CheckLines(run);
    if (wrong.empty())
        wrong = run.ahead ? CheckAhead(run) : CheckEvents(run, byteBound, lineBound);
    if (wrong.empty())
        wrong = CheckHeaderFields(*client);
    client.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return wrong;
}
