// The local POP3 server component: the dialogue as transcripts (over a fake
// transport, whole and byte by byte, and over real loopback sockets), the
// line bound, the trace, the idle sign-off, session ends and re-entry.
#include "proxy/pop3_server.h"

#include "fake_transport.h"
#include "frozen_tick.h"
#include "platform/clock.h"
#include "pop3_server_test_mailbox.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

// Readable failures: byte strings print as text.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

using pop3test::TestMailbox;

namespace {

// Made before any member that needs the application object.
struct AppFirst {
    // Used as the first base class so the core application exists before the members that need it
    // are constructed.
    AppFirst() { EnsureCoreApplication(); }
};

// The server's replies with their CR LF ends; the transcripts below are built from them.
const QByteArray kGreeting = "+OK Tarnock POP3 server ready\r\n";
// A login with the mailbox's user and password; kLoggedIn holds its two replies.
const QByteArray kLogin = "USER alice\r\nPASS secret\r\n";
const QByteArray kLoggedIn = "+OK Hello, alice\r\n+OK Welcome to Tarnock POP3 server\r\n";
const QByteArray kBye = "+OK POP3 server signing off\r\n";
const QByteArray kInvalid = "-ERR Invalid command\r\n";

// Independent of the component's own framing: the message as a mail client
// must see it on the wire.
QByteArray Stuffed(const QByteArray& text)
{
    // Example: "a\n.b\r\n" gives "a\r\n..b\r\n.\r\n": bare LF and CR LF both end a line, a leading
    // dot is doubled, and a final line without LF still gets CR LF.
    QByteArray out;
    QList<QByteArray> lines = text.split('\n');
    // split leaves an empty last element after a final LF; dropping it keeps an extra empty line
    // out of the output.
    if (text.endsWith('\n'))
        lines.removeLast();
    for (QByteArray l : lines) {
        if (l.endsWith('\r'))
            l.chop(1);
        if (l.startsWith('.'))
            out += '.';
        out += l + "\r\n";
    }
    return out + ".\r\n";
}

// Objects released with deleteLater outside a running event loop are freed
// only on request; the program's own loop frees them as it goes.
template <class T>
bool WaitFreed(const QPointer<T>& p)
{
    // Deferred deletes are posted events; sending them on each poll runs them, and the QPointer
    // turns null once the object is destroyed.
    return WaitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !p;
    });
}

QByteArray Num(qsizetype n)
{
    // The cast picks one QByteArray::number overload for qsizetype on every platform.
    return QByteArray::number(static_cast<qlonglong>(n));
}

// One dialogue: the client's input, the replies expected after the greeting, whether the server
// must close afterwards, a change to the mailbox made before connecting, and a check of the
// mailbox afterwards.
struct TranscriptCase {
    const char* name;
    QByteArray input;
    // Built from the mailbox, so sizes follow its messages.
    std::function<QByteArray(const TestMailbox&)> expected;
    // When true the runners wait for the server to close; when false they check that the session
    // stays open.
    bool serverCloses = false;
    std::function<void(TestMailbox&)> setup = {};
    std::function<void(const TestMailbox&)> check = {};
};

qsizetype Total(const TestMailbox& mb)
{
    // Sum of the message sizes, the octet total that STAT and LIST report.
    qsizetype t = 0;
    for (const auto& m : mb.messages)
        t += m.size();
    return t;
}

std::vector<TranscriptCase> TranscriptCases()
{
    // Each case runs under every feed below: whole, byte by byte and with the command pause over a
    // fake transport, and in one or split segments over a socket.
    std::vector<TranscriptCase> cases;
    cases.push_back({"login, STAT and QUIT", kLogin + "STAT\r\nQUIT\r\n", [](const TestMailbox& mb) {
                         // The fixed mailbox holds five messages, so STAT answers "+OK 5" and the
                         // total size.
                         return kLoggedIn + "+OK 5 " + Num(Total(mb)) + "\r\n" + kBye;
                     }, true, {}, [](const TestMailbox& mb) {
                         // Only the first four events are compared, in order; later events such as
                         // the disconnect may come at other times under different feeds.
                         const std::vector<QByteArray> want = {"connect", "lock", "quit", "unlock"};
                         ASSERT_GE(mb.events.size(), want.size());
                         EXPECT_EQ(std::vector<QByteArray>(mb.events.begin(), mb.events.begin() + 4), want);
                     }});
    cases.push_back({"lower-case commands", "user alice\r\npass secret\r\nstat\r\nnoop\r\nquit\r\n",
                     [](const TestMailbox& mb) {
                         return kLoggedIn + "+OK 5 " + Num(Total(mb)) + "\r\n+OK Acknowledged\r\n" + kBye;
                     }, true});
    cases.push_back({"two blanks before the user name", "USER  alice\r\nPASS secret\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         // With two blanks the field after USER is empty, so the user name counts
                         // as missing, and the PASS that follows has no user to go with.
                         return "-ERR Syntax error (missing username)\r\n" + kInvalid + kBye;
                     }, true});
    cases.push_back({"PASS and TOP before USER", "PASS secret\r\nTOP 1 0\r\nQUIT\r\n",
                     [](const TestMailbox&) { return kInvalid + kInvalid + kBye; }, true});
    cases.push_back({"unknown user, then PASS", "USER mallory\r\nPASS secret\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         // The unknown user is refused, so the following PASS is an invalid
                         // command.
                         return "-ERR Unknown username or mailbox\r\n" + kInvalid + kBye;
                     }, true});
    cases.push_back({"wrong password, then a new login", "USER alice\r\nPASS wrong\r\n" + kLogin + "QUIT\r\n",
                     [](const TestMailbox&) {
                         // A wrong password keeps the session open and the accepted user name is
                         // not reused: a new USER and PASS still log in.
                         return "+OK Hello, alice\r\n-ERR Invalid password for user alice\r\n" + kLoggedIn
                                + kBye;
                     }, true});
    // RFC 1939: the server closes after QUIT in every state; what follows gets nothing.
    cases.push_back({"QUIT before login ends the session", "QUIT\r\n" + kLogin + "QUIT\r\n",
                     [](const TestMailbox&) { return kBye; }, true, {}, [](const TestMailbox& mb) {
                         // QUIT is the event right after the connect, and the mailbox is never
                         // locked.
                         ASSERT_GE(mb.events.size(), 2u);
                         EXPECT_EQ(mb.events[1], "quit");
                         EXPECT_EQ(std::count(mb.events.begin(), mb.events.end(), "lock"), 0);
                     }});
    cases.push_back({"QUIT after USER ends the session", "USER alice\r\nQUIT\r\nPASS secret\r\n",
                     [](const TestMailbox&) { return "+OK Hello, alice\r\n" + kBye; }, true});
    // LIST and LIST 0 both give the whole listing; 9 is past the last message and -1 is below the
    // first, and both are refused.
    cases.push_back({"LIST, LIST 0 and LIST n", kLogin + "LIST\r\nLIST 0\r\nLIST 2\r\nLIST 9\r\nLIST -1\r\nQUIT\r\n",
                     [](const TestMailbox& mb) {
                         // Example: a mailbox of five messages of 100 bytes each gives "+OK 5
                         // message[s] (500 octets)" and lines "1 100" to "5 100".
                         QByteArray listing = "+OK 5 message[s] (" + Num(Total(mb)) + " octets)\r\n";
                         for (int i = 1; i <= 5; ++i)
                             listing += Num(i) + " " + Num(mb.messages[i - 1].size()) + "\r\n";
                         listing += ".\r\n";
                         return kLoggedIn + listing + listing + "+OK 2 " + Num(mb.messages[1].size()) + "\r\n"
                                + "-ERR no such message\r\n-ERR no such message\r\n" + kBye;
                     }, true});
    // As with LIST, UIDL 0 gives the whole listing; the single reply for 3 carries the mailbox's
    // id for that message as text.
    cases.push_back({"UIDL, UIDL 0 and UIDL n", kLogin + "UIDL\r\nUIDL 0\r\nUIDL 3\r\nUIDL 9\r\nQUIT\r\n",
                     [](const TestMailbox& mb) {
                         QByteArray listing = "+OK Unique-id listing follows\r\n";
                         for (int i = 1; i <= 5; ++i)
                             listing += Num(i) + " " + mb.Uidl(i) + "\r\n";
                         listing += ".\r\n";
                         return kLoggedIn + listing + listing + "+OK 3 uid-3-x\r\n-ERR no such message\r\n" + kBye;
                     }, true});
    // TOP 1 with no count gives the header and the blank line only; TOP 1 2 adds two body lines,
    // the second a lone dot sent doubled; message 3 has no blank line after its header.
    cases.push_back({"TOP with and without a line count",
                     kLogin + "TOP 1\r\nTOP 1 2\r\nTOP 3 0\r\nTOP\r\nTOP 0 0\r\nTOP 9 1\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         const QByteArray status = "+OK The header will follow now\r\n";
                         const QByteArray header1 =
                             "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n";
                         // Bare TOP has the wrong format, while TOP 0 0 and TOP 9 1 name no
                         // message.
                         return kLoggedIn + status + header1 + ".\r\n" + status + header1 + "line one\r\n..\r\n.\r\n"
                                + status + "From: dave@example.org\r\nSubject: header only\r\n.\r\n"
                                + "-ERR invalid format for TOP\r\n-ERR no such message\r\n-ERR no such message\r\n"
                                + kBye;
                     }, true});
    // RETR 0 and RETR 9 are refused as no mail, while RETR without a number is an invalid command.
    cases.push_back({"RETR of every kind of message",
                     kLogin + "RETR 1\r\nRETR 2\r\nRETR 3\r\nRETR 4\r\nRETR 5\r\nRETR 0\r\nRETR\r\nRETR 9\r\nQUIT\r\n",
                     [](const TestMailbox& mb) {
                         QByteArray out = kLoggedIn;
                         for (int i = 0; i < 5; ++i)
                             out += "+OK " + Num(mb.messages[i].size()) + " octets\r\n" + Stuffed(mb.messages[i]);
                         return out + "-ERR Invalid mail\r\n" + kInvalid + "-ERR Invalid mail\r\n" + kBye;
                     }, true});
    // The wire form spelled out by hand, so the stuffing is checked without relying on Stuffed:
    // every line that starts with a dot gets one more.
    cases.push_back({"the dot lines of a message on the wire", kLogin + "RETR 1\r\nQUIT\r\n",
                     [](const TestMailbox& mb) {
                         return kLoggedIn + "+OK " + Num(mb.messages[0].size()) + " octets\r\n"
                                + "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n"
                                  "line one\r\n..\r\n...two dots\r\n..leading dot\r\nlast\r\n.\r\n"
                                + kBye;
                     }, true});
    // A second DELE 2 is answered as the first was; DELE 0 names no message; RSET answers "+OK "
    // with a trailing blank.
    cases.push_back({"DELE twice, RSET, DELE",
                     kLogin + "DELE 2\r\nDELE 2\r\nDELE 0\r\nRSET\r\nDELE 1\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         return kLoggedIn + "+OK message deleted\r\n+OK message deleted\r\n"
                                + "-ERR Wrong message number\r\n+OK \r\n+OK message deleted\r\n" + kBye;
                     }, true, {}, [](const TestMailbox& mb) {
                         // A repeat answers as the first did but is recorded once.
                         EXPECT_EQ(mb.deletedAtRset, (QList<std::int32_t>{2}));
                         EXPECT_EQ(mb.deletedAtQuit, (QList<std::int32_t>{1}));
                     }});
    // The list keeps the order of first deletion without repeats: {3, 1} before RSET, then {1, 3}
    // after it.
    cases.push_back({"repeated DELEs in any order, and again after RSET",
                     kLogin + "DELE 3\r\nDELE 1\r\nDELE 3\r\nDELE 1\r\nDELE 3\r\nRSET\r\nDELE 1\r\nDELE 3\r\n"
                              "DELE 1\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         QByteArray out = kLoggedIn;
                         for (int i = 0; i < 5; ++i)
                             out += "+OK message deleted\r\n";
                         out += "+OK \r\n";
                         for (int i = 0; i < 3; ++i)
                             out += "+OK message deleted\r\n";
                         return out + kBye;
                     }, true, {}, [](const TestMailbox& mb) {
                         EXPECT_EQ(mb.deletedAtRset, (QList<std::int32_t>{3, 1}));
                         EXPECT_EQ(mb.deletedAtQuit, (QList<std::int32_t>{1, 3}));
                     }});
    // The refused lock is the PASS reply; the expected bytes hold no reply to STAT or LIST before
    // the sign-off line.
    cases.push_back({"a refused lock, then STAT and QUIT", kLogin + "STAT\r\nLIST\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         return "+OK Hello, alice\r\n-ERR Try later on, mailbox is processing messages now\r\n"
                                + kBye;
                     }, true, [](TestMailbox& mb) { mb.refuseLock = true; }});
    // With the weak lock the login is answered as granted even though the mailbox refuses the
    // lock, and STAT is served.
    cases.push_back({"the weak lock answers before the lock", kLogin + "STAT\r\nQUIT\r\n",
                     [](const TestMailbox& mb) {
                         return kLoggedIn + "+OK 5 " + Num(Total(mb)) + "\r\n" + kBye;
                     }, true, [](TestMailbox& mb) {
                         mb.refuseLock = true;
                         mb.weakLock = true;
                     }});
    // An empty line, CAPA and APOP are all invalid commands here, and NOOP after them is still
    // served.
    cases.push_back({"empty and unknown lines", kLogin + "\r\nCAPA\r\nAPOP alice 0123\r\nNOOP\r\nQUIT\r\n",
                     [](const TestMailbox&) {
                         return kLoggedIn + kInvalid + kInvalid + kInvalid + "+OK Acknowledged\r\n" + kBye;
                     }, true});
    // Commands after QUIT get no reply.
    cases.push_back({"lines after QUIT get nothing", kLogin + "QUIT\r\nSTAT\r\nNOOP\r\n",
                     [](const TestMailbox&) { return kLoggedIn + kBye; }, true});
    return cases;
}

// What a session wrote, kept after the session (and its transport) is freed.
struct WireLog {
    // Held through a shared pointer, so the test can still read it after the server has freed the
    // transport.
    QByteArray written;
    bool closeRequested = false;
};

class RecordingTransport : public FakeTransport {
public:
    explicit RecordingTransport(std::shared_ptr<WireLog> log) : log_(std::move(log)) {}
    // Passes the bytes on to the fake first, then keeps a copy.
    void write(const QByteArray& bytes) override
    {
        FakeTransport::write(bytes);
        log_->written += bytes;
    }
    // The flag is set before the base close, so it is in the log whatever that close goes on to
    // do.
    void close() override
    {
        log_->closeRequested = true;
        FakeTransport::close();
    }

private:
    std::shared_ptr<WireLog> log_;
};

// A server with the fixed mailbox, on fake transports.
struct FakeServer : AppFirst {
    TestMailbox mb;
    TPop3Server server;

    // delay sets DelayAfterCmd, the command pause; the tests use 0 for none and 3 for a pause, and
    // the cast narrows it to the field's byte size.
    explicit FakeServer(int delay = 0)
    {
        EnsureCoreApplication();
        mb.Bind(server);
        server.HelloMessage = "Tarnock POP3 server ready";
        server.DelayAfterCmd = static_cast<std::uint8_t>(delay);
    }
    // With a log the transport records into it; the server takes the transport, and the returned
    // pointer turns null once the server frees it.
    QPointer<FakeTransport> Connect(std::shared_ptr<WireLog> log = nullptr)
    {
        auto* t = log ? new RecordingTransport(std::move(log)) : new FakeTransport;
        // The transport is marked connected before the server sees it.
        t->acceptConnect();
        server.AcceptTransport(t);
        return t;
    }
};

enum class Feed { Whole, Bytewise, Delayed };

// Runs one transcript over a fake transport and compares every byte the server wrote, greeting
// included.
void RunFake(const TranscriptCase& c, Feed feed)
{
    FakeServer fs(feed == Feed::Delayed ? 3 : 0);
    if (c.setup)
        c.setup(fs.mb);
    // Copied after setup, so a case can turn the weak lock on through its mailbox.
    fs.server.WeakMaildropLock = fs.mb.weakLock;
    auto log = std::make_shared<WireLog>();
    QPointer<FakeTransport> t = fs.Connect(log);
    ASSERT_TRUE(t);
    if (feed == Feed::Bytewise) {
        for (char ch : c.input) {
            // The server may free the transport mid-input, for example after QUIT, so each byte
            // checks it first.
            if (t)
                t->send(QByteArray(1, ch));
        }
    } else {
        t->send(c.input);
    }
    const QByteArray want = kGreeting + c.expected(fs.mb);
    // Waits until enough bytes arrived or the transport is gone; the exact comparison after it
    // also catches extra bytes.
    WaitUntil([&] { return log->written.size() >= want.size() || !t; }, 5000);
    EXPECT_EQ(log->written, want);
    if (c.serverCloses) {
        EXPECT_TRUE(WaitUntil([&] { return log->closeRequested; }, 5000));
    } else {
        // For a session that should stay open, pending events run once so a queued close would
        // show before the checks.
        QCoreApplication::processEvents();
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->closeRequested);
        EXPECT_EQ(fs.server.ClientCount(), 1);
    }
    if (c.check)
        c.check(fs.mb);
}

// All input in one piece: the server must split it into lines itself.
TEST(Pop3ServerTranscript, FakeTransportWholeInput)
{
    for (const auto& c : TranscriptCases()) {
        SCOPED_TRACE(c.name);
        RunFake(c, Feed::Whole);
    }
}

// One byte at a time: every line is put together from many reads.
TEST(Pop3ServerTranscript, FakeTransportOneByteAtATime)
{
    for (const auto& c : TranscriptCases()) {
        SCOPED_TRACE(c.name);
        RunFake(c, Feed::Bytewise);
    }
}

// With the command pause the replies come later from the event loop; the runner waits for them.
TEST(Pop3ServerTranscript, FakeTransportWithTheCommandPause)
{
    for (const auto& c : TranscriptCases()) {
        SCOPED_TRACE(c.name);
        RunFake(c, Feed::Delayed);
    }
}

// A server listening on 127.0.0.1 with the fixed mailbox.
struct LiveServer : AppFirst {
    // Like the fixture in the peers test: listens on a free loopback port with the fixed mailbox.
    TestMailbox mb;
    TPop3Server server;

    LiveServer()
    {
        EnsureCoreApplication();
        mb.Bind(server);
        server.HelloMessage = "Tarnock POP3 server ready";
        server.SrvAddr = "127.0.0.1";
        server.SrvPort = "0";
        server.SetActive(true);
    }
};

// A plain socket client; received gathers every byte read so far across calls.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;

    bool Connect(quint16 port)
    {
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        return WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Reads into received on each poll until at least n bytes have arrived or the wait ends.
    bool ReadAtLeast(qsizetype n)
    {
        return WaitUntil([&] {
            received += socket.readAll();
            return received.size() >= n;
        });
    }
    // Keeps reading until the socket is unconnected, so the bytes sent just before the close are
    // not lost.
    bool WaitClosed()
    {
        return WaitUntil([&] {
            received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
};

// Runs one transcript over a real socket, the commands in one segment or each line split in two.
void RunRaw(const TranscriptCase& c, bool splitSegments)
{
    LiveServer ls;
    if (c.setup)
        c.setup(ls.mb);
    ls.server.WeakMaildropLock = ls.mb.weakLock;
    RawClient client;
    // The greeting and the session count are awaited before Client(0) is read, so that session
    // exists.
    ASSERT_TRUE(client.Connect(ls.server.ListeningPort()));
    ASSERT_TRUE(client.ReadAtLeast(kGreeting.size()));
    ASSERT_TRUE(WaitUntil([&] { return ls.server.ClientCount() == 1; }));
    QPointer<TPop3Client> session = ls.server.Client(0);
    if (!splitSegments) {
        // Every command in one segment.
        client.Send(c.input);
    } else {
        // Each line in two segments; the next goes only once the server has
        // taken the one before (its receive time moves on).
        for (const QByteArray& line : c.input.split('\n')) {
            // split('\n') drops the LF and keeps the CR; a trailing empty element after the last
            // LF is skipped.
            if (line.isEmpty())
                continue;
            // Example: "STAT\r" becomes "STAT\r\n", sent as "ST" and then "AT\r\n"; an empty
            // command line "\r" becomes "\r\n", whose second part is empty and skipped.
            const QByteArray whole = line + '\n';
            for (const QByteArray& part : {whole.left(2), whole.mid(2)}) {
                // Once the session has ended, for example after QUIT, the rest of the input is not
                // sent.
                if (part.isEmpty() || !session)
                    continue;
                // The tick moves on before each part, so LastActivity changes when the server
                // reads it; waiting for that change keeps TCP from merging the two parts.
                Clock::advanceTickForTest(1000);
                const std::uint32_t before = session->LastActivity;
                client.Send(part);
                WaitUntil([&] { return !session || session->LastActivity != before; });
            }
        }
    }
    const QByteArray want = kGreeting + c.expected(ls.mb);
    // The received bytes are shown on failure; the exact comparison also catches extra bytes.
    ASSERT_TRUE(client.ReadAtLeast(want.size())) << client.received.toStdString();
    EXPECT_EQ(client.received, want);
    if (c.serverCloses) {
        // WaitClosed reads until the server has closed the socket.
        EXPECT_TRUE(client.WaitClosed());
    }
    if (c.check)
        c.check(ls.mb);
}

TEST(Pop3ServerTranscript, RawSocketSeveralCommandsInOneSegment)
{
    for (const auto& c : TranscriptCases()) {
        SCOPED_TRACE(c.name);
        RunRaw(c, false);
    }
}

TEST(Pop3ServerTranscript, RawSocketCommandsSplitAcrossSegments)
{
    for (const auto& c : TranscriptCases()) {
        SCOPED_TRACE(c.name);
        RunRaw(c, true);
    }
}

// The component's own texts and how it picks between them and a handler's
// answer; only the events a row names are bound.
TEST(Pop3Server, DefaultAndHandlerAnswers)
{
    struct Case {
        const char* name;
        std::function<void(TPop3Server&)> bind;
        QByteArray input;
        QByteArray expected;
    };
    // A bound USER handler that leaves the answer empty and the close flag false, so the default
    // reply is used.
    const auto accept = [](TPop3Server& s) {
        s.OnUsername = [](TPop3Server*, TPop3Client*, const QByteArray&, QByteArray&, bool&) {};
    };
    // With no handler every step takes the component's own answer: an empty maildrop, DELE
    // accepted for any number, XTND unknown.
    const Case cases[] = {
        {"no handler bound", [](TPop3Server&) {},
         "USER x\r\nPASS y\r\nSTAT\r\nLIST\r\nUIDL\r\nUIDL 1\r\nLIST 1\r\nTOP 1\r\nRETR 1\r\nDELE 1\r\n"
         "RSET\r\nNOOP\r\nXTND\r\nQUIT\r\n",
         "+OK User is welcome\r\n+OK Pass OK\r\n+OK 0 0\r\n+OK 0 message[s] (0 octets)\r\n.\r\n"
         "+OK Unique-id listing follows\r\n.\r\n-ERR no such message\r\n-ERR no such message\r\n"
         "-ERR no such message\r\n-ERR Invalid mail\r\n+OK message deleted\r\n+OK \r\n+OK Acknowledged\r\n"
         "-ERR Invalid command\r\n+OK POP3 server signing off\r\n"},
        {"USER refused with an answer of its own",
         [](TPop3Server& s) {
             // The handler's text replaces the default, and the set close flag refuses the user,
             // so the PASS that follows is an invalid command.
             s.OnUsername = [](TPop3Server*, TPop3Client*, const QByteArray&, QByteArray& a, bool& close) {
                 a = "-ERR Only local connections are allowed";
                 close = true;
             };
         },
         "USER x\r\nPASS y\r\n", "-ERR Only local connections are allowed\r\n-ERR Invalid command\r\n"},
        {"PASS refused with an answer of its own",
         [&](TPop3Server& s) {
             accept(s);
             s.OnPassword = [](TPop3Server*, TPop3Client*, const QByteArray&, QByteArray& a, bool& close) {
                 a = "-ERR Account is busy";
                 close = true;
             };
         },
         "USER x\r\nPASS y\r\n", "+OK User is welcome\r\n-ERR Account is busy\r\n"},
        {"PASS refused with the default answer",
         [&](TPop3Server& s) {
             // An empty answer with the close flag set gives the default refusal naming the user;
             // "USER x y" takes field 1, "x", as the name.
             s.OnPassword = [](TPop3Server*, TPop3Client*, const QByteArray&, QByteArray&, bool& close) {
                 close = true;
             };
         },
         "USER x y\r\nPASS y\r\n", "+OK User is welcome\r\n-ERR Invalid password for user x\r\n"},
        {"lock refused with a text that is no error reply",
         [](TPop3Server& s) {
             // A lock refusal that does not read as an error reply is replaced by the default
             // error; in this case the lock is first asked for after PASS, and STAT gets no reply.
             s.OnLockMailbox = [](TPop3Server*, TPop3Client*, bool lock, QByteArray& a, bool& close) {
                 if (lock) {
                     a = "busy";
                     close = true;
                 }
             };
         },
         "USER x\r\nPASS y\r\nSTAT\r\n", "+OK User is welcome\r\n-ERR unable to lock mailbox\r\n"},
        {"lock refused with an empty text",
         [](TPop3Server& s) {
             s.OnLockMailbox = [](TPop3Server*, TPop3Client*, bool lock, QByteArray& a, bool& close) {
                 if (lock) {
                     a.clear();
                     close = true;
                 }
             };
         },
         "USER x\r\nPASS y\r\n", "+OK User is welcome\r\n-ERR unable to lock mailbox\r\n"},
        {"QUIT answer emptied by the handlers",
         [](TPop3Server& s) {
             // An emptied QUIT answer falls back to the default sign-off.
             s.OnCmdQuit = [](TPop3Server*, TPop3Client*, QByteArray& a) { a.clear(); };
         },
         "USER x\r\nPASS y\r\nQUIT\r\n", "+OK User is welcome\r\n+OK Pass OK\r\n+OK POP3 server signing off\r\n"},
        {"unknown command answered by its handler",
         [](TPop3Server& s) {
             // The handler sees the whole line; an empty answer falls back to the invalid-command
             // reply, as the bare XTND shows.
             s.OnUnknownCmd = [](TPop3Server*, TPop3Client*, const QByteArray& line, QByteArray& a) {
                 a = line == "XTND list all" ? QByteArray("-ERR not here") : QByteArray();
             };
         },
         "USER x\r\nPASS y\r\nXTND list all\r\nXTND\r\n",
         "+OK User is welcome\r\n+OK Pass OK\r\n-ERR not here\r\n-ERR Invalid command\r\n"},
        {"a refused DELE is not recorded, a repeated one once",
         [](TPop3Server& s) {
             // Only DELE 1 is accepted; the QUIT answer lists DeletedMessages, showing that the
             // refused 2 was not recorded and the repeated 1 only once.
             s.OnCmdDele = [](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& a) {
                 if (n > 1)
                     a = "-ERR Wrong message number";
             };
             s.OnCmdQuit = [](TPop3Server*, TPop3Client* c, QByteArray& a) {
                 a = "+OK deleted:";
                 for (auto n : c->DeletedMessages)
                     a += " " + QByteArray::number(n);
             };
         },
         "USER x\r\nPASS y\r\nDELE 2\r\nDELE 1\r\nDELE 1\r\nQUIT\r\n",
         "+OK User is welcome\r\n+OK Pass OK\r\n-ERR Wrong message number\r\n+OK message deleted\r\n"
         "+OK message deleted\r\n+OK deleted: 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own for each case, with no mailbox: only the row's handlers are bound,
        // and the greeting is the default text.
        EnsureCoreApplication();
        TPop3Server server;
        server.DelayAfterCmd = 0;
        c.bind(server);
        auto* t = new FakeTransport;
        t->acceptConnect();
        server.AcceptTransport(t);
        // takeWritten hands back the bytes written so far and empties the buffer, so each
        // comparison sees only the new replies.
        EXPECT_EQ(t->takeWritten(), "+OK POP3 server ready\r\n");
        t->send(c.input);
        EXPECT_EQ(t->takeWritten(), c.expected);
    }
}

TEST(Pop3Server, NonNumericMessageNumberAbortsWithoutReply)
{
    // Message numbers that are not integers, or that do not fit in std::int32_t, such as the last
    // one here.
    for (const char* line : {"RETR abc\r\n", "LIST x1\r\n", "TOP 1 many\r\n", "DELE 99999999999\r\n"}) {
        SCOPED_TRACE(line);
        FakeServer fs;
        QPointer<FakeTransport> t = fs.Connect();
        t->send(kLogin);
        t->takeWritten();
        // The NOOP after the bad line must not be answered either: the session is aborted at once.
        t->send(QByteArray(line) + "NOOP\r\n");
        // The transport may already be freed, hence the "!t ||".
        EXPECT_TRUE(!t || t->written.isEmpty());
        EXPECT_TRUE(!t || t->abortRequested);
        // The session end reaches the mailbox, disconnect and unlock each exactly once.
        EXPECT_EQ(fs.mb.disconnects, 1);
        EXPECT_EQ(fs.mb.unlocks, 1);
        bool reported = false;
        // The reason is reported in the trace as an exception entry.
        for (const auto& tr : fs.mb.trace)
            reported |= tr.first == dtException && tr.second.contains("not a valid integer");
        EXPECT_TRUE(reported);
    }
}

TEST(Pop3Server, HandlerExceptionAbortsOnlyThatSession)
{
    FakeServer fs;
    // The handler throws on every RETR; only the session that sends one is affected.
    fs.server.OnCmdRetr = [](TPop3Server*, TPop3Client*, std::int32_t, QByteArray&, QByteArray&) {
        throw std::runtime_error("cannot read the message file");
    };
    QPointer<FakeTransport> bad = fs.Connect();
    QPointer<FakeTransport> good = fs.Connect();
    bad->send(kLogin);
    bad->takeWritten();
    bad->send("RETR 1\r\n");
    EXPECT_TRUE(!bad || bad->written.isEmpty());
    // The exception's text reaches the trace, and the locked mailbox is unlocked once.
    EXPECT_TRUE(fs.mb.TraceContains("cannot read the message file"));
    EXPECT_EQ(fs.mb.unlocks, 1);
    // Only the session that did not log in remains.
    EXPECT_EQ(fs.server.ClientCount(), 1);
    good->takeWritten();
    good->send("NOOP\r\n");
    // The other session is still served: NOOP before login gets the invalid-command reply.
    EXPECT_EQ(good->takeWritten(), kInvalid);
}

TEST(Pop3Server, RetrRefusedThroughTheEventNotThroughTheText)
{
    FakeServer fs;
    // Message 1 gets a body that starts like an error reply; message 2 is refused through the
    // answer.
    fs.server.OnCmdRetr = [](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& msg, QByteArray& answer) {
        if (n == 1)
            msg = "-ERR not a reply\r\n\r\nbody\r\n";
        else
            answer = "-ERR message file is gone";
    };
    QPointer<FakeTransport> t = fs.Connect();
    t->send(kLogin);
    t->takeWritten();
    t->send("RETR 1\r\nRETR 2\r\n");
    const QByteArray text = "-ERR not a reply\r\n\r\nbody\r\n";
    // The body is sent as message text with its octet count and closing dot; only the answer field
    // refuses a RETR.
    EXPECT_EQ(t->takeWritten(), "+OK " + Num(text.size()) + " octets\r\n" + text + ".\r\n"
                                "-ERR message file is gone\r\n");
}

TEST(Pop3Server, CommandLineBound)
{
    struct Case {
        const char* name;
        // The bound excludes the CR LF: at the bound the line itself is exactly
        // kPop3MaxCommandLine bytes long.
        qsizetype length;  // without CR LF
        bool refused;
    };
    const Case cases[] = {
        {"one below the bound", static_cast<qsizetype>(kPop3MaxCommandLine) - 1, false},
        {"at the bound", static_cast<qsizetype>(kPop3MaxCommandLine), false},
        {"one above the bound", static_cast<qsizetype>(kPop3MaxCommandLine) + 1, true},
    };
    for (const Case& c : cases) {
        for (bool loggedIn : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (loggedIn ? ", logged in" : ", before login"));
            FakeServer fs;
            QPointer<FakeTransport> t = fs.Connect();
            if (loggedIn)
                t->send(kLogin);
            t->takeWritten();
            // "NOOP " takes five of the bytes; the rest is filled with x.
            const QByteArray line = "NOOP " + QByteArray(c.length - 5, 'x');
            ASSERT_EQ(line.size(), c.length);
            t->send(line + "\r\nNOOP\r\n");
            // A line over the bound gets one invalid-command reply and the session closes, so the
            // NOOP after it is not answered.
            if (c.refused) {
                EXPECT_EQ(t->takeWritten(), kInvalid);
                EXPECT_TRUE(WaitUntil([&] { return !t || t->closeRequested; }));
                EXPECT_EQ(fs.mb.disconnects, 1);
            } else {
                // Within the bound, NOOP with its long argument is handled like NOOP: acknowledged
                // when logged in, invalid before login.
                const QByteArray reply = loggedIn ? "+OK Acknowledged\r\n" : kInvalid;
                EXPECT_EQ(t->takeWritten(), reply + reply);
                QCoreApplication::processEvents();
                EXPECT_TRUE(t && !t->closeRequested);
            }
        }
    }
}

TEST(Pop3Server, EndlessLineWithoutLineEndIsRefused)
{
    FakeServer fs;
    QPointer<FakeTransport> t = fs.Connect();
    t->takeWritten();
    // The first NOOP is answered as invalid (no login yet); then "USER " grows by 200 bytes at a
    // time, up to 2000, without a line end.
    t->send("NOOP\r\nUSER ");
    for (int i = 0; i < 10 && t && !t->closeRequested; ++i)
        t->send(QByteArray(200, 'a'));
    // Two replies: one for the NOOP and one for the refused endless line.
    EXPECT_EQ(t ? t->takeWritten() : QByteArray(), kInvalid + kInvalid);
    EXPECT_TRUE(WaitUntil([&] { return !t || t->closeRequested; }));
}

TEST(Pop3Server, CommandsSentAheadOfTheirRepliesAreBounded)
{
    // 70 KiB of commands in one segment: handled at once they are only
    // answered; waiting behind the command pause they are too many.
    const int lines = 70 * 1024 / 6;
    QByteArray flood;
    for (int i = 0; i < lines; ++i)
        flood += "NOOP\r\n";
    ASSERT_GT(flood.size(), static_cast<qsizetype>(kPop3MaxUnhandledInput));
    for (int delay : {0, 3}) {
        SCOPED_TRACE(delay ? "with the command pause" : "without a pause");
        FakeServer fs(delay);
        QPointer<FakeTransport> t = fs.Connect();
        t->takeWritten();
        t->send(flood);
        // Without a pause each line is answered as it is read, so the flood is served in full.
        if (delay == 0) {
            EXPECT_EQ(t->takeWritten(), kInvalid.repeated(lines));
            EXPECT_FALSE(t->abortRequested);
            EXPECT_EQ(fs.mb.disconnects, 0);
        } else {
            // With the pause the lines pile up unhandled past kPop3MaxUnhandledInput, and the
            // session is aborted.
            EXPECT_TRUE(!t || t->abortRequested);
            EXPECT_EQ(fs.mb.disconnects, 1);
            EXPECT_EQ(fs.server.ClientCount(), 0);
        }
    }
}

// Replies the client has not read hold back its further commands: none is
// handled while more than the bound waits to go out, and no more input is
// read; once the client has read enough, the commands go on in order.
TEST(Pop3Server, CommandsWaitWhileTheRepliesAreNotRead)
{
    struct Case {
        const char* name;
        // Bytes the fake transport reports as written but not yet read by the client.
        qint64 unsent;
        bool answered;
    };
    const Case cases[] = {
        {"below the bound", kPop3MaxUnsentOutput - 1, true},
        {"at the bound", kPop3MaxUnsentOutput, true},
        {"above the bound", kPop3MaxUnsentOutput + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        QPointer<FakeTransport> t = fs.Connect();
        t->send(kLogin);
        ASSERT_EQ(t->takeWritten(), kGreeting + kLoggedIn);
        t->unsent = c.unsent;
        t->send("NOOP\r\nSTAT\r\n");
        QPointer<TPop3Client> session = fs.server.Client(0);
        ASSERT_TRUE(session);
        const QByteArray both = "+OK Acknowledged\r\n+OK 5 " + Num(Total(fs.mb)) + "\r\n";
        // At or below the bound both commands are answered at once and reading goes on.
        if (c.answered) {
            EXPECT_EQ(t->takeWritten(), both);
            EXPECT_FALSE(t->readPaused);
            continue;
        }
        // Above the bound nothing is handled, and the session pauses reading on the transport.
        EXPECT_EQ(t->takeWritten(), QByteArray());
        EXPECT_TRUE(t->readPaused);
        EXPECT_TRUE(session->ReadingPaused());
        t->send("NOOP\r\n");  // taken before the pause reached the network
        // The extra NOOP is held with the others, not answered.
        EXPECT_EQ(t->takeWritten(), QByteArray());
        // The client reads, but not yet enough.
        t->drain(kPop3MaxUnsentOutput + 1);
        EXPECT_EQ(t->takeWritten(), QByteArray());
        t->drain(kPop3MaxUnsentOutput);
        EXPECT_EQ(t->takeWritten(), both + "+OK Acknowledged\r\n");
        EXPECT_FALSE(t->readPaused);
        EXPECT_FALSE(session->ReadingPaused());
        EXPECT_FALSE(t->abortRequested);
    }
}

// A real client that sends RETR after RETR without reading: what the server
// holds for it stays within the bound and one reply, and once it reads, every
// reply arrives whole and in order.
TEST(Pop3Server, AClientThatDoesNotReadIsNotBufferedWithoutBound)
{
    LiveServer ls;
    ls.server.DelayAfterCmd = 0;
    // Trace is off for this test, so the many large replies are not traced.
    ls.server.DebugMode = false;
    // Example: 16 header bytes, 262144 m bytes and a CR LF give a 262162-byte message.
    const QByteArray message = "Subject: big\r\n\r\n" + QByteArray(256 * 1024, 'm') + "\r\n";
    ls.mb.messages = {message};
    qint64 mostUnsent = 0;
    int handled = 0;
    ls.server.OnCmdRetr = [&](TPop3Server*, TPop3Client* c, std::int32_t, QByteArray& msg, QByteArray&) {
        // Measured as each RETR is handled: the bytes still queued on the transport at that point.
        mostUnsent = std::max(mostUnsent, c->transport()->bytesToWrite());
        ++handled;
        msg = message;
    };
    RawClient client;
    // The client's socket takes in only what it is asked for.
    client.socket.setReadBufferSize(4096);
    ASSERT_TRUE(client.Connect(ls.server.ListeningPort()));
    ASSERT_TRUE(client.ReadAtLeast(kGreeting.size()));
    client.Send(kLogin);
    ASSERT_TRUE(client.ReadAtLeast(kGreeting.size() + kLoggedIn.size()));
    client.received.clear();
    ASSERT_TRUE(WaitUntil([&] { return ls.server.ClientCount() == 1; }));
    QPointer<TPop3Client> session = ls.server.Client(0);

    // 64 replies of 256 KiB: far more than the connection itself holds.
    const int count = 64;
    client.Send(QByteArray("RETR 1\r\n").repeated(count));
    // Waits until the session has paused its reading, has handled every RETR, or has gone.
    ASSERT_TRUE(WaitUntil([&] { return !session || session->ReadingPaused() || handled == count; }, 10000));
    ASSERT_TRUE(session);
    // No RETR was handled while more than the bound waited to go out, and not all of them were
    // handled.
    EXPECT_LE(mostUnsent, kPop3MaxUnsentOutput);
    EXPECT_LT(handled, count);
    // At most the bound plus one reply is queued: the reply adds 19 bytes for "+OK 262162
    // octets\r\n" and 3 for ".\r\n", within the 64 allowed.
    EXPECT_LE(session->transport()->bytesToWrite(), kPop3MaxUnsentOutput + message.size() + 64);

    const QByteArray reply = "+OK " + Num(message.size()) + " octets\r\n" + message + ".\r\n";
    // A read buffer size of zero lifts the limit, so the client now reads everything.
    client.socket.setReadBufferSize(0);
    ASSERT_TRUE(client.ReadAtLeast(reply.size() * count)) << client.received.size();
    // All 64 replies arrive whole and in order, and the session is no longer paused.
    EXPECT_TRUE(client.received == reply.repeated(count));
    EXPECT_LE(mostUnsent, kPop3MaxUnsentOutput);
    EXPECT_TRUE(session && !session->ReadingPaused());
}

// A password the owner answers later (after asking the remote server): the
// session's further lines wait, then get their replies in order.
TEST(Pop3Server, APasswordAnsweredLaterKeepsTheLinesInOrder)
{
    struct Case {
        const char* name;
        // Called after the PASS has been deferred; it decides the password, or ends the session
        // first.
        std::function<void(FakeTransport&, TPop3Client&)> answer;
        QByteArray replies;  // after "+OK Hello, alice"
    };
    const std::vector<Case> cases = {
        {"granted", [](FakeTransport&, TPop3Client& c) { c.ResumePassword("+OK Welcome to Tarnock POP3 server", false); },
         "+OK Welcome to Tarnock POP3 server\r\n+OK 5 " + Num(Total(TestMailbox())) + "\r\n+OK Acknowledged\r\n"},
        {"refused", [](FakeTransport&, TPop3Client& c) { c.ResumePassword({}, true); },
         "-ERR Invalid password for user alice\r\n" + kInvalid + kInvalid},
        {"the session gone first",
         [](FakeTransport& t, TPop3Client& c) {
             // The drop may free the session, so it is resumed only while the pointer still holds
             // it.
             QPointer<TPop3Client> session(&c);
             t.drop();
             if (session)
                 session->ResumePassword("+OK Welcome to Tarnock POP3 server", false);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        // Every PASS is deferred: the session waits for ResumePassword before it answers.
        fs.server.OnPassword = [](TPop3Server*, TPop3Client* client, const QByteArray&, QByteArray&, bool&) {
            client->DeferPassword();
        };
        QPointer<FakeTransport> t = fs.Connect();
        t->takeWritten();
        t->send(kLogin + "STAT\r\nNOOP\r\n");
        // Only USER is answered; the PASS and the commands after it wait.
        EXPECT_EQ(t->takeWritten(), QByteArray("+OK Hello, alice\r\n"));
        QPointer<TPop3Client> session = fs.server.Client(0);
        ASSERT_TRUE(session);
        EXPECT_TRUE(session->PasswordDeferred());
        // The mailbox is not locked while the password waits.
        EXPECT_EQ(fs.mb.locks, 0);
        c.answer(*t, *session);
        EXPECT_EQ(t ? t->takeWritten() : QByteArray(), c.replies);
        EXPECT_TRUE(!session || !session->PasswordDeferred());
    }
}

TEST(Pop3Server, TraceMasksEverySecret)
{
    FakeServer fs;
    QPointer<FakeTransport> t = fs.Connect();
    // A password with blanks; only this text is accepted by the mailbox.
    fs.mb.password = "my secret pw";
    // Secrets arrive together with other commands in one segment.
    t->send("APOP alice 4f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e\r\nRPOP hidden1\r\nUSER alice\r\n"
            "PASS wrong pass\r\nUSER alice\r\nPASS my secret pw\r\npass\thidden2\r\nSTAT\r\n");
    // The whole argument after PASS, blanks included, reaches the handler.
    EXPECT_EQ(fs.mb.lastPassword, "my secret pw");  // the password may hold blanks
    EXPECT_TRUE(fs.mb.TraceContains("+OK Welcome to Tarnock POP3 server"));
    // No traced line holds any part of the APOP, RPOP or PASS arguments, whether the PASS was
    // right or wrong.
    for (const auto& tr : fs.mb.trace) {
        SCOPED_TRACE(tr.second.toStdString());
        EXPECT_FALSE(tr.second.contains("secret"));
        EXPECT_FALSE(tr.second.contains("wrong"));
        EXPECT_FALSE(tr.second.contains("hidden1"));
        EXPECT_FALSE(tr.second.contains("hidden2"));
        EXPECT_FALSE(tr.second.contains("4f1c2d3e"));
    }
    std::vector<QByteArray> fromUser;
    for (const auto& tr : fs.mb.trace)
        if (tr.first == dtFromUser)
            fromUser.push_back(tr.second);
    // The masked lines keep the command word as sent, "pass" in lower case too, with a single
    // blank in place of the tab.
    const std::vector<QByteArray> want = {"APOP ********", "RPOP ********", "USER alice", "PASS ********",
                                          "USER alice",    "PASS ********", "pass ********", "STAT"};
    EXPECT_EQ(fromUser, want);
}

TEST(Pop3Server, TraceOnlyInDebugModeAndSentTextWithoutItsLineEnd)
{
    FakeServer fs;
    // With DebugMode off nothing is traced, not even the login.
    fs.server.DebugMode = false;
    QPointer<FakeTransport> t = fs.Connect();
    t->send(kLogin);
    EXPECT_TRUE(fs.mb.trace.empty());
    fs.server.DebugMode = true;
    t->send("NOOP\r\n");
    // One line received and one sent, each without its CR LF.
    ASSERT_EQ(fs.mb.trace.size(), 2u);
    EXPECT_EQ(fs.mb.trace[0], std::make_pair(dtFromUser, QByteArray("NOOP")));
    EXPECT_EQ(fs.mb.trace[1], std::make_pair(dtToUser, QByteArray("+OK Acknowledged")));
}

TEST(Pop3Server, CommandPauseDoesNotBlockTheEventLoop)
{
    FakeServer fs(3);
    QPointer<FakeTransport> t = fs.Connect();
    t->takeWritten();
    // Both lines are taken at once; with the pause their replies are not written before send
    // returns.
    t->send("NOOP\r\nNOOP\r\n");
    // Handed back at once: the replies come from the event loop later.
    EXPECT_TRUE(t->written.isEmpty());
    // The replies come later from the event loop; the wait pumps it.
    EXPECT_TRUE(WaitUntil([&] { return t->written.size() >= 2 * kInvalid.size(); }));
    EXPECT_EQ(t->takeWritten(), kInvalid + kInvalid);
}

TEST(Pop3Server, IdleSignOff)
{
    // The tick moves only when the test advances it, so idle time is exact.
    FrozenTick frozen;  // moved by the test alone
    struct Case {
        const char* name;
        QByteArray input;
        QByteArray signOffText;
        int rsets;
    };
    // Logged in: an error reply, the sign-off and one RSET; after a RETR or before login the
    // session closes without a word.
    const Case cases[] = {
        {"logged in", kLogin, "-ERR POP timeout\r\n" + kBye, 1},
        {"after a RETR", kLogin + "RETR 1\r\n", "", 0},
        {"before login", "USER alice\r\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        QPointer<FakeTransport> t = fs.Connect();
        t->send(c.input);
        t->takeWritten();
        const int unlocksBefore = fs.mb.unlocks;

        // Not yet idle long enough: nothing happens.
        Clock::advanceTickForTest(fs.server.IdleTimeout - 1000);
        fs.server.AutoLogoffTimerTimer();
        QCoreApplication::processEvents();
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->written.isEmpty());
        EXPECT_FALSE(t->closeRequested);

        // Now 1000 ms past IdleTimeout: this check signs off.
        Clock::advanceTickForTest(2000);
        fs.server.AutoLogoffTimerTimer();
        EXPECT_EQ(t->takeWritten(), c.signOffText);
        EXPECT_EQ(fs.mb.rsets, c.rsets);
        EXPECT_TRUE(WaitUntil([&] { return !t || t->closeRequested; }));
        // Unlocked at the sign-off and again when the session ends.
        EXPECT_EQ(fs.mb.unlocks, unlocksBefore + 2);
    }
}

TEST(Pop3Server, IdleTimerRunsOnItsOwn)
{
    FakeServer fs;
    // With a 50 ms idle time checked every 20 ms, the timer alone closes the session on the
    // running clock.
    fs.server.IdleTimeout = 50;
    fs.server.SetAutoLogoffInterval(20);
    QPointer<FakeTransport> t = fs.Connect();
    t->send(kLogin);
    EXPECT_TRUE(WaitUntil([&] { return !t || t->closeRequested; }));
    EXPECT_EQ(fs.mb.disconnects, 1);
}

TEST(Pop3Server, EverySessionEndUnlocks)
{
    struct Case {
        const char* name;
        QByteArray input;
        int unlocks;
    };
    // The mailbox is unlocked once at every end, and once more when QUIT came first.
    const Case cases[] = {
        {"never logged in", "USER alice\r\n", 1},
        {"dropped while locked", kLogin, 1},
        {"after QUIT", kLogin + "QUIT\r\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        QPointer<FakeTransport> t = fs.Connect();
        t->send(c.input);
        // The transport may already be gone after QUIT, so it is dropped only if it still exists.
        if (t)
            t->drop();
        EXPECT_EQ(fs.mb.disconnects, 1);
        EXPECT_EQ(fs.mb.unlocks, c.unlocks);
        EXPECT_EQ(fs.mb.events.back(), "unlock");
        EXPECT_EQ(fs.server.ClientCount(), 0);
        // The session is freed from the event loop, its transport with it.
        EXPECT_TRUE(WaitFreed(t));
    }
}

TEST(Pop3Server, MaxUserRefusesTheSessionAboveTheLimit)
{
    FakeServer fs;
    fs.server.MaxUser = 1;
    QPointer<FakeTransport> first = fs.Connect();
    QPointer<FakeTransport> second = fs.Connect();
    // The session past MaxUser gets the greeting, then the overload line and an empty line, and is
    // closed.
    EXPECT_EQ(second->takeWritten(), kGreeting + "-ERR Server overload, too many users.\r\n\r\n");
    EXPECT_TRUE(WaitFreed(second));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->takeWritten(), kGreeting);
    EXPECT_FALSE(first->closeRequested);
    // Both connects reach the mailbox, but only the refused session has ended.
    EXPECT_EQ(fs.mb.connects, 2);
    EXPECT_EQ(fs.mb.disconnects, 1);
}

// A connection from the address; null when the server refused it (its
// transport is then aborted without a word and freed).
TPop3Client* ConnectFrom(TPop3Server& server, const QString& peer, QPointer<FakeTransport>* transport = nullptr)
{
    // The server takes ownership; the guard turns null once the transport is freed.
    auto* t = new FakeTransport;
    t->peer = peer;
    t->acceptConnect();
    QPointer<FakeTransport> guard(t);
    TPop3Client* c = server.AcceptTransport(t);
    // A refused transport must be aborted with nothing written, then freed.
    if (!c) {
        EXPECT_TRUE(guard && guard->abortRequested && guard->written.isEmpty());
        EXPECT_TRUE(WaitFreed(guard));
    }
    if (transport)
        *transport = guard;
    return c;
}

struct Refusal {
    QString peer;
    QByteArray why;
    int count;
};

// Keeps each refusal the server reports in refusals.
void RecordRefusals(TPop3Server& server, std::vector<Refusal>& refusals)
{
    // Keeps a reference to the caller's vector, so it must still exist whenever the server
    // reports.
    server.OnConnectionRefused = [&refusals](TPop3Server*, const QString& peer, const QByteArray& why, int count) {
        refusals.push_back({peer, why, count});
    };
}

// The bounds at the limit minus one, at it and one past it: the sessions of
// one address, then all sessions. One past a bound, the oldest session that
// has not logged in gives way to the new connection; only a bound full of
// logged-in sessions refuses it.
TEST(Pop3Server, SessionsAreBoundedInAllAndPerAddress)
{
    const int all = kPop3MaxSessions;
    const int per = kPop3MaxSessionsPerAddress;
    struct Case {
        const char* name;
        int others;          // sessions open from other addresses (one each)
        int othersLoggedIn;  // how many of them, the oldest first, have logged in
        int fromPeer;        // sessions open from 10.0.0.1
        int peerLoggedIn;    // the same for those
        int gone;            // -1 none, else which session gave way (others first, then the peer's)
        const char* why;     // refused: the reason
    };
    const Case cases[] = {
        {"per address: one below the limit", 0, 0, per - 2, 0, -1, ""},
        {"per address: at the limit", 0, 0, per - 1, 0, -1, ""},
        {"per address: one past, none logged in", 0, 0, per, 0, 0, ""},
        {"per address: one past, the oldest logged in", 0, 0, per, 1, 1, ""},
        {"per address: one past, all logged in", 0, 0, per, per, -1, "too many sessions from this address (32)"},
        {"all: one below the limit", all - per - 1, 0, per - 1, per - 1, -1, ""},
        {"all: at the limit", all - per, 0, per - 1, per - 1, -1, ""},
        {"all: one past, the oldest other logged in", all - per + 1, 1, per - 1, per - 1, 1, ""},
        {"all: one past, all logged in", all - per + 1, all - per + 1, per - 1, per - 1, -1,
         "too many sessions (256)"},
    };
    FrozenTick frozen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        std::vector<Refusal> refusals;
        RecordRefusals(fs.server, refusals);
        QList<QPointer<FakeTransport>> open;
        const auto connect = [&](const QString& peer, bool logIn) {
            QPointer<FakeTransport> t;
            ASSERT_TRUE(ConnectFrom(fs.server, peer, &t));
            if (logIn)
                t->send(kLogin);
            ASSERT_TRUE(t && !t->abortRequested);
            open.append(t);
        };
        for (int i = 0; i < c.others; ++i)
            ASSERT_NO_FATAL_FAILURE(
                connect(QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1), i < c.othersLoggedIn));
        for (int i = 0; i < c.fromPeer; ++i)
            ASSERT_NO_FATAL_FAILURE(connect(QStringLiteral("10.0.0.1"), i < c.peerLoggedIn));
        ASSERT_EQ(fs.server.ClientCount(), c.others + c.fromPeer);

        QPointer<FakeTransport> t;
        TPop3Client* next = ConnectFrom(fs.server, QStringLiteral("10.0.0.1"), &t);
        for (int i = 0; i < open.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(open[i]);
            // Only the session at index gone is aborted; with gone = -1 none is.
            EXPECT_EQ(open[i]->abortRequested, i == c.gone);
        }
        // An accepted session has no reason, is greeted, reports no refusal, and adds to the count
        // only when no one gave way.
        if (next) {
            EXPECT_EQ(*c.why, '\0');
            EXPECT_EQ(t->takeWritten(), "+OK Tarnock POP3 server ready\r\n");
            EXPECT_TRUE(refusals.empty());
            EXPECT_EQ(fs.server.ClientCount(), c.others + c.fromPeer + (c.gone < 0 ? 1 : 0));
            continue;
        }
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].peer, QStringLiteral("10.0.0.1"));
        EXPECT_EQ(refusals[0].why, QByteArray(c.why));
        // The first refusal is reported at once with a count of one.
        EXPECT_EQ(refusals[0].count, 1);
        EXPECT_EQ(fs.server.ClientCount(), c.others + c.fromPeer);
        // A session that ends makes room again.
        open.back()->drop();
        EXPECT_TRUE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1")));
    }
}

// A connection that has not logged in a minute after its connect is closed,
// whatever it sent meanwhile; a logged-in one stays, and so does one whose
// password waits for its check (the check answers it).
TEST(Pop3Server, SessionsThatDoNotLogInWithinAMinuteAreClosed)
{
    FrozenTick frozen;
    struct Case {
        const char* name;
        QByteArray input;  // right after the greeting
        // Sent a second before the minute ends: activity does not delay the close of a session
        // that has not logged in.
        QByteArray late;   // a second before the minute ends
        bool closed;
        bool checkWaits = false;  // PASS waits for its check
    };
    const Case cases[] = {
        {"greeted only", "", "", true},
        {"user name only", "USER alice\r\n", "", true},
        {"wrong password, still talking", "USER alice\r\nPASS wrong\r\n", "USER alice\r\n", true},
        {"logged in, then silent", kLogin, "", false},
        {"password waiting for its check", kLogin, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer fs;
        if (c.checkWaits)
            fs.server.OnPassword = [](TPop3Server*, TPop3Client* client, const QByteArray&, QByteArray&, bool&) {
                client->DeferPassword();
            };
        QPointer<FakeTransport> t = fs.Connect();
        t->send(c.input);
        // Moved to a second short of the timeout, and then to exactly kPop3LoginTimeoutMs: at that
        // point the session is still open.
        Clock::advanceTickForTest(kPop3LoginTimeoutMs - 1000);
        t->send(c.late);
        t->takeWritten();
        Clock::advanceTickForTest(1000);
        fs.server.LoginTimeoutTimer();
        QCoreApplication::processEvents();
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->closeRequested);  // not past the minute yet
        // One millisecond past the timeout the check closes sessions that have not logged in.
        Clock::advanceTickForTest(1);
        fs.server.LoginTimeoutTimer();
        if (c.closed) {
            EXPECT_TRUE(WaitUntil([&] { return !t || t->closeRequested; }));
        } else {
            // A close is queued: it would have happened by now.
            QCoreApplication::sendPostedEvents();
            ASSERT_TRUE(t);
            EXPECT_FALSE(t->closeRequested);
        }
        if (t) {
            // The close comes without any reply text.
            EXPECT_EQ(t->takeWritten(), "");
        }
    }
}

TEST(Pop3Server, LoginTimerRunsOnItsOwn)
{
    FrozenTick frozen;
    FakeServer fs;
    QPointer<FakeTransport> idle = fs.Connect();
    QPointer<FakeTransport> in = fs.Connect();
    in->send(kLogin);
    // The check runs every 20 ms on its own; the frozen tick is already past the timeout, so the
    // first run closes the idle session.
    fs.server.SetLoginCheckInterval(20);
    Clock::advanceTickForTest(kPop3LoginTimeoutMs + 1);
    EXPECT_TRUE(WaitUntil([&] { return !idle || idle->closeRequested; }));
    ASSERT_TRUE(in);
    EXPECT_FALSE(in->closeRequested);
}

// A flood is reported once a second with the number refused meanwhile, when
// the second ends, not when a later refusal comes.
TEST(Pop3Server, RefusalsAreReportedAtMostOnceASecond)
{
    FrozenTick frozen;
    FakeServer fs;
    fs.server.MaxSessionsPerAddress = 1;  // the seam: one session per address
    std::vector<Refusal> refusals;
    RecordRefusals(fs.server, refusals);
    QPointer<FakeTransport> in;
    ASSERT_TRUE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1"), &in));
    // A logged-in session never gives way, so the refusals that follow are real.
    in->send(kLogin);  // so it does not give way
    for (int i = 0; i < 50; ++i)
        EXPECT_FALSE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1")));
    // Of the 50 refusals only the first is reported at once; the other 49 are held.
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].count, 1);
    // One millisecond short of the report period nothing is reported; at the period the 49 held
    // refusals come as one report.
    Clock::advanceTickForTest(kPop3RefusalReportMs - 1);
    fs.server.ReportPendingRefusals();
    EXPECT_EQ(refusals.size(), 1u);
    Clock::advanceTickForTest(1);
    fs.server.ReportPendingRefusals();
    ASSERT_EQ(refusals.size(), 2u);
    EXPECT_EQ(refusals[1].count, 49);
    EXPECT_EQ(refusals[1].why, QByteArray("too many sessions from this address (1)"));
    // Nothing more to report: nothing more is written.
    Clock::advanceTickForTest(kPop3RefusalReportMs);
    fs.server.ReportPendingRefusals();
    EXPECT_EQ(refusals.size(), 2u);
    // A second after the last report a refusal is written at once.
    EXPECT_FALSE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1")));
    ASSERT_EQ(refusals.size(), 3u);
    EXPECT_EQ(refusals[2].count, 1);
}

// The report of the second's refusals comes by itself.
TEST(Pop3Server, RefusalReportComesWhenTheSecondEnds)
{
    FakeServer fs;
    fs.server.MaxSessionsPerAddress = 1;
    std::vector<Refusal> refusals;
    RecordRefusals(fs.server, refusals);
    QPointer<FakeTransport> in;
    ASSERT_TRUE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1"), &in));
    in->send(kLogin);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ConnectFrom(fs.server, QStringLiteral("10.0.0.1")));
    // The first refusal is reported at once; the other two come together when the period ends on
    // the running clock.
    ASSERT_TRUE(WaitUntil([&] { return refusals.size() == 2; }));
    EXPECT_EQ(refusals[1].count, 2);
    EXPECT_EQ(refusals[1].peer, QStringLiteral("10.0.0.1"));
}

// Addresses that may not log in are refused before they count: they never
// take a session from the ones that may.
TEST(Pop3Server, PeersRefusedByTheCheckCostNoSession)
{
    FakeServer fs;
    fs.server.OnAcceptPeer = [](TPop3Server*, const QString& peer) { return peer == QStringLiteral("127.0.0.1"); };
    std::vector<Refusal> refusals;
    RecordRefusals(fs.server, refusals);
    // More connections than kPop3MaxSessions, all refused by the check: none counts towards the
    // limit.
    for (int i = 0; i < kPop3MaxSessions + 10; ++i)
        ASSERT_FALSE(ConnectFrom(fs.server, QStringLiteral("192.168.7.%1").arg(i % 250 + 1)));
    EXPECT_EQ(fs.server.ClientCount(), 0);
    // Refused peers never reach the mailbox's connect handler.
    EXPECT_EQ(fs.mb.connects, 0);
    ASSERT_FALSE(refusals.empty());
    EXPECT_EQ(refusals[0].why, QByteArray("only local connections are allowed"));
    // After all of them, the allowed address still gets a session.
    EXPECT_TRUE(ConnectFrom(fs.server, QStringLiteral("127.0.0.1")));
}

// A lock handler that pumps events, as the "wait until not busy" policy does.
TEST(Pop3Server, LockWaitLetsOtherSessionsRunAndKeepsReplyOrder)
{
    FakeServer fs;
    QPointer<FakeTransport> waiting = fs.Connect();
    QPointer<FakeTransport> other = fs.Connect();
    bool release = false;
    int depth = 0;
    // Only the first lock waits; depth keeps a nested lock call from waiting again.
    fs.mb.onLock = [&](TPop3Client*) {
        if (++depth == 1)
            WaitUntil([&] { return release; }, 5000);
        --depth;
    };
    waiting->takeWritten();
    other->takeWritten();
    // Runs inside the wait.
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(waiting->written, "+OK Hello, alice\r\n");
        // A command sent meanwhile waits for the PASS reply.
        waiting->send("NOOP\r\n");
        EXPECT_EQ(waiting->written, "+OK Hello, alice\r\n");
        // Another session is served inside the wait.
        other->send("USER alice\r\nNOOP\r\n");
        EXPECT_EQ(other->written, "+OK Hello, alice\r\n" + kInvalid);
        release = true;
    });
    waiting->send(kLogin);
    // The PASS reply comes before the held NOOP's reply.
    EXPECT_EQ(waiting->takeWritten(),
              "+OK Hello, alice\r\n+OK Welcome to Tarnock POP3 server\r\n+OK Acknowledged\r\n");
    EXPECT_EQ(other->takeWritten(), "+OK Hello, alice\r\n" + kInvalid);
}

TEST(Pop3Server, SessionFreedDuringTheLockWaitIsNotUsedAfterwards)
{
    FakeServer fs;
    QPointer<FakeTransport> t = fs.Connect();
    QPointer<TPop3Client> session = fs.server.Client(0);
    // The transport is dropped inside the lock handler, and deferred deletes are run until the
    // session is really gone.
    fs.mb.onLock = [&](TPop3Client*) {
        t->drop();
        // Pump until the ended session has really been freed.
        WaitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !session;
        }, 5000);
    };
    t->send(kLogin + "STAT\r\n");
    // Both the session and its transport are freed, and the session end is reported once.
    EXPECT_FALSE(session);
    EXPECT_FALSE(t);
    EXPECT_EQ(fs.mb.disconnects, 1);
    // The server goes on.
    QPointer<FakeTransport> next = fs.Connect();
    fs.mb.onLock = nullptr;
    next->takeWritten();
    next->send(kLogin);
    // A new session on the same server logs in normally.
    EXPECT_EQ(next->takeWritten(), kLoggedIn);
}

TEST(Pop3Server, ServerFreedDuringAHandlerIsNotUsedAfterwards)
{
    EnsureCoreApplication();
    auto* server = new TPop3Server;
    TestMailbox mb;
    mb.Bind(*server);
    server->DelayAfterCmd = 0;
    auto* t = new FakeTransport;
    t->acceptConnect();
    server->AcceptTransport(t);
    QPointer<FakeTransport> guard(t);
    // The server is deleted inside the lock handler; the transport is freed with it.
    mb.onLock = [&](TPop3Client*) { delete server; };
    t->send(kLogin + "STAT\r\n");
    EXPECT_FALSE(guard);
}

TEST(Pop3ServerListen, ListensOnAFreePortAndStops)
{
    LiveServer ls;
    EXPECT_TRUE(ls.server.Active());
    EXPECT_TRUE(ls.server.Listening());
    const quint16 port = ls.server.ListeningPort();
    // Port "0" asked for any free port; ListeningPort reports the one chosen.
    EXPECT_NE(port, 0);
    RawClient c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(c.ReadAtLeast(kGreeting.size()));
    EXPECT_EQ(c.received, kGreeting);
    // Stopping closes the listening socket; the running session goes on.
    ls.server.SetActive(false);
    EXPECT_FALSE(ls.server.Active());
    EXPECT_FALSE(ls.server.Listening());
    c.received.clear();
    c.Send("NOOP\r\n");
    ASSERT_TRUE(c.ReadAtLeast(kInvalid.size()));
    EXPECT_EQ(c.received, kInvalid);
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    // A new connect to the stopped port ends unconnected.
    EXPECT_TRUE(WaitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(Pop3ServerListen, FailuresRaiseWithWinsockNumbers)
{
    EnsureCoreApplication();
    QTcpServer holder;
    // Holds a loopback port so the first case finds it taken.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    struct Case {
        const char* name;
        QString address;
        QString port;
        int code;
    };
    const Case cases[] = {
        {"port in use", "127.0.0.1", QString::number(holder.serverPort()), wsock::AddressInUse},
        {"port text that names no service", "127.0.0.1", "no-such-service", 10022},
        {"port number out of range", "127.0.0.1", "70000", 10022},
        {"address that is not one", "localhost.invalid", "0", wsock::AddressNotAvailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPop3Server server;
        server.SrvAddr = c.address;
        server.SrvPort = c.port;
        // Each failure must raise EPop3ServerError with the expected code and a message, and leave
        // the server inactive and not listening.
        try {
            server.SetActive(true);
            ADD_FAILURE() << "no exception";
        } catch (const EPop3ServerError& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_FALSE(QByteArray(e.what()).isEmpty());
        }
        EXPECT_FALSE(server.Active());
        EXPECT_FALSE(server.Listening());
    }
}

TEST(Pop3ServerText, CommandWordAndFields)
{
    // GetLineCommandWord takes the first word of the given line, upper-cased; a line past the end,
    // or empty text, gives an empty word.
    EXPECT_EQ(GetLineCommandWord("user alice\r\npass x\r\n", 0), "USER");
    EXPECT_EQ(GetLineCommandWord("user alice\r\npass x\r\n", 1), "PASS");
    EXPECT_EQ(GetLineCommandWord("user alice\r\npass x\r\n", 2), "");
    EXPECT_EQ(GetLineCommandWord("stat\r\n", 0), "STAT");
    EXPECT_EQ(GetLineCommandWord("", 0), "");
    // ExtractDelimitedField counts fields from zero; the flag decides whether the line end is cut
    // off.
    EXPECT_EQ(ExtractDelimitedField("TOP 1 2\r\n", ' ', 2, true), "2");
    EXPECT_EQ(ExtractDelimitedField("TOP 1 2\r\n", ' ', 2, false), "2\r\n");
    // Two blanks in a row make an empty field 1, so the name is field 2; a missing field gives an
    // empty result.
    EXPECT_EQ(ExtractDelimitedField("USER  alice", ' ', 1, true), "");
    EXPECT_EQ(ExtractDelimitedField("USER  alice", ' ', 2, true), "alice");
    EXPECT_EQ(ExtractDelimitedField("STAT", ' ', 1, true), "");
}

} // namespace
