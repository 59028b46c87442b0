// The POP3 client over real sockets against faults a real server won't
// produce, played by a scripted peer on 127.0.0.1: each ends the request with
// an error code, and the client, its socket and the connection are gone
// afterwards.
#include "pop3_client_harness.h"
#include "reserved_port.h"
#include "support/scripted_pop3_peer.h"

#include "platform/tcp_transport.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

using Call = std::function<void(TPop3Cli&)>;

struct Step {
    TPop3Request rq;
    Call call;
};

const Step ConnectStep{pop3Connect, [](TPop3Cli& c) { c.Connect(); }};
const Step UserStep{pop3User, [](TPop3Cli& c) { c.User(); }};
const Step PassStep{pop3Pass, [](TPop3Cli& c) { c.Pass(); }};
const Step StatStep{pop3Stat, [](TPop3Cli& c) { c.Stat(); }};
const Step NoopStep{pop3Noop, [](TPop3Cli& c) { c.Noop(); }};
const Step QuitStep{pop3Quit, [](TPop3Cli& c) { c.Quit(); }};
const Step ListStep{pop3List, [](TPop3Cli& c) { c.SetMsgNum(0); c.List(); }};
const Step RetrStep{pop3Retr, [](TPop3Cli& c) { c.SetMsgNum(1); c.Retr(); }};

// The peer's side of a login as alice.
void ScriptLogin(ScriptedPop3Peer& p)
{
    p.sendLine("+OK scripted ready").expect("USER alice").sendLine("+OK").expect("PASS pw").sendLine(
        "+OK in");
}

const char* const LoginTranscript = "< +OK scripted ready\n"
                                    "> USER alice\n"
                                    "< +OK\n"
                                    "> PASS ********\n"
                                    "< +OK in\n";

struct FaultCase {
    const char* name;
    std::function<void(ScriptedPop3Peer&)> script;
    std::vector<Step> steps;  // all but the last succeed
    quint16 error;            // of the last
    QByteArray errorMessage;
    std::string transcript;
    int timeoutMs = 0;
};

class Pop3ClientFaults : public ::testing::Test {
protected:
    void SetUp() override { EnsureCoreApplication(); }

    // A client of the peer's port whose transport the test can watch, its
    // events going to the recorder.
    TPop3Cli* makeClient(QPointer<Transport>* made, ClientRecorder& rec, quint16 port)
    {
        auto* c = new TPop3Cli(nullptr, [made] {
            auto t = TcpTransport::factory()();
            *made = t.get();
            return t;
        });
        c->SetHost(QStringLiteral("127.0.0.1"));
        c->SetUserName("alice");
        c->SetPassWord("pw");
        rec.bind(*c);
        c->SetPort(QString::number(port));
        return c;
    }

    // Frees the client as the program does (from the event loop) and checks
    // that nothing of it stays behind.
    void freeAndCheck(TPop3Cli* c, const QPointer<Transport>& transport)
    {
        QPointer<TPop3Cli> watch(c);
        c->deleteLater();
        EXPECT_TRUE(WaitUntil([&] { return watch.isNull() && transport.isNull(); }, 2000))
            << "client or its transport left behind";
    }
};

TEST_F(Pop3ClientFaults, EachFaultEndsTheRequestWithAnErrorCode)
{
    const QByteArray tooLong(qsizetype(TCustomPop3Cli::MaxReplyLine) + 1, 'x');
    const std::vector<FaultCase> cases = {
        {"refused greeting",
         [](ScriptedPop3Peer& p) { p.sendLine("-ERR server busy"); },
         {ConnectStep}, 10004, "-ERR server busy", "< -ERR server busy\n"},
        {"-ERR to USER",
         [](ScriptedPop3Peer& p) {
             p.sendLine("+OK scripted ready").expect("USER alice").sendLine("-ERR no such user");
         },
         {ConnectStep, UserStep}, 500, "-ERR no such user",
         "< +OK scripted ready\n> USER alice\n< -ERR no such user\n"},
        {"-ERR to STAT",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("STAT").sendLine("-ERR mailbox locked"); },
         {ConnectStep, UserStep, PassStep, StatStep}, 500, "-ERR mailbox locked",
         std::string(LoginTranscript) + "> STAT\n< -ERR mailbox locked\n"},
        {"-ERR to RETR",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("RETR 1").sendLine("-ERR no such message"); },
         {ConnectStep, UserStep, PassStep, RetrStep}, 500, "-ERR no such message",
         std::string(LoginTranscript) + "> RETR 1\n< -ERR no such message\n"},
        {"drop before the answer",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("NOOP").drop(); },
         {ConnectStep, UserStep, PassStep, NoopStep}, 10004, "",
         std::string(LoginTranscript) + "> NOOP\n"},
        {"drop inside a message",
         [](ScriptedPop3Peer& p) {
             ScriptLogin(p);
             p.expect("RETR 1").send("+OK 100 octets\r\nSubject: half\r\n\r\nfirst line\r\nsecond li").drop();
         },
         {ConnectStep, UserStep, PassStep, RetrStep}, 500, "-ERR Disconneced unexpectedly",
         std::string(LoginTranscript) + "> RETR 1\n< +OK 100 octets\n-ERR Disconneced unexpectedly\n"},
        {"drop inside a listing",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("LIST").send("+OK 3 messages\r\n1 10\r\n2 20\r\n").drop(); },
         {ConnectStep, UserStep, PassStep, ListStep}, 500, "-ERR Disconneced unexpectedly",
         std::string(LoginTranscript) + "> LIST\n< +OK 3 messages\n-ERR Disconneced unexpectedly\n"},
        {"line over the bound inside a message",
         [tooLong](ScriptedPop3Peer& p) {
             ScriptLogin(p);
             p.expect("RETR 1").send("+OK\r\n" + tooLong + "\r\n.\r\n");
         },
         {ConnectStep, UserStep, PassStep, RetrStep}, 500, "-ERR Reply line longer than 1048576 bytes",
         std::string(LoginTranscript)
             + "> RETR 1\n< +OK\n-ERR Reply line longer than 1048576 bytes\n"},
        {"greeting over the bound, no line end",
         [tooLong](ScriptedPop3Peer& p) { p.send(tooLong); },
         {ConnectStep}, 10004, "-ERR Reply line longer than 1048576 bytes",
         "-ERR Reply line longer than 1048576 bytes\n"},
        {"silent after login",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("STAT"); },
         {ConnectStep, UserStep, PassStep, StatStep}, 10060,
         "-ERR Connection timed out (Winsock error #10060)",
         std::string(LoginTranscript) + "> STAT\n-ERR Connection timed out (Winsock error #10060)\n", 300},
        {"silent, no greeting",
         [](ScriptedPop3Peer&) {},
         {ConnectStep}, 10060, "-ERR Connection timed out (Winsock error #10060)",
         "-ERR Connection timed out (Winsock error #10060)\n", 300},
        {"silent inside a message",
         [](ScriptedPop3Peer& p) { ScriptLogin(p); p.expect("RETR 1").send("+OK\r\nSubject: s\r\n"); },
         {ConnectStep, UserStep, PassStep, RetrStep}, 10060,
         "-ERR Connection timed out (Winsock error #10060)",
         std::string(LoginTranscript) + "> RETR 1\n< +OK\n-ERR Connection timed out (Winsock error #10060)\n",
         300},
    };

    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        c.script(peer);
        ASSERT_TRUE(peer.listen());

        QPointer<Transport> transport;
        ClientRecorder rec;
        TPop3Cli* cli = makeClient(&transport, rec, peer.port());
        cli->SetTimeout(c.timeoutMs);

        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const std::size_t n = rec.done.size();
            c.steps[i].call(*cli);
            const Completion got = rec.next(n);
            ASSERT_EQ(got.rq, c.steps[i].rq);
            if (i + 1 < c.steps.size())
                ASSERT_EQ(got.error, 0) << RequestNames[got.rq];
            else
                EXPECT_EQ(got.error, c.error);
        }
        EXPECT_EQ(cli->ErrorMessage(), c.errorMessage);
        EXPECT_EQ(rec.transcript(), c.transcript);
        EXPECT_EQ(cli->State(), pop3Ready);
        EXPECT_TRUE(peer.mismatches().isEmpty()) << peer.mismatches().join(u'\n').toStdString();
        // Exactly one completion per request.
        EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > c.steps.size(); }, 30));

        freeAndCheck(cli, transport);
        EXPECT_TRUE(WaitUntil([&] { return peer.connectionGone(); }, 2000)) << "connection still open";
    }
}

TEST_F(Pop3ClientFaults, ConnectionRefused)
{
    const quint16 port = ReservedPort();
    ASSERT_NE(port, 0);
    QPointer<Transport> transport;
    ClientRecorder rec;
    TPop3Cli* cli = makeClient(&transport, rec, port);
    cli->Connect();
    EXPECT_EQ(rec.next(0), (Completion{pop3Connect, 10061}));
    EXPECT_EQ(cli->ErrorMessage(), "-ERR Connection refused (Winsock error #10061)");
    EXPECT_EQ(cli->LastResponse(), cli->ErrorMessage());
    EXPECT_FALSE(cli->Connected());
    EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
    EXPECT_TRUE(rec.eventsOf("SessionClosed").empty());
    // A QUIT afterwards is done at once.
    cli->Quit();
    EXPECT_EQ(rec.next(1), (Completion{pop3Quit, 0}));
    freeAndCheck(cli, transport);
}

// The server answers QUIT but keeps the line open, silent or talking: the
// completion waits for the close, which the time-out brings about, and
// nothing sent after the answer is read (talk would otherwise keep the
// session open for ever and pile up).
TEST_F(Pop3ClientFaults, QuitAnsweredButLeftOpen)
{
    const struct {
        const char* name;
        bool talking;
    } cases[] = {{"silent", false}, {"talking", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Peer peer;
        ScriptLogin(peer);
        peer.expect("QUIT").sendLine("+OK bye");
        if (c.talking)
            peer.talk("-ERR still here", 20);
        ASSERT_TRUE(peer.listen());
        QPointer<Transport> transport;
        ClientRecorder rec;
        TPop3Cli* cli = makeClient(&transport, rec, peer.port());
        for (const Step& s : {ConnectStep, UserStep, PassStep}) {
            const std::size_t n = rec.done.size();
            s.call(*cli);
            ASSERT_EQ(rec.next(n).error, 0);
        }
        cli->SetTimeout(300);
        cli->Quit();
        EXPECT_EQ(rec.next(3), (Completion{pop3Quit, 0}));
        EXPECT_TRUE(peer.scriptDone());
        if (c.talking) {
            EXPECT_GT(peer.talked(), 0);
        }
        EXPECT_EQ(rec.transcript(5),
                  "> QUIT\n< +OK bye\n-ERR Connection timed out (Winsock error #10060)\n");
        freeAndCheck(cli, transport);
        EXPECT_TRUE(WaitUntil([&] { return peer.connectionGone(); }, 2000));
    }
}

} // namespace
