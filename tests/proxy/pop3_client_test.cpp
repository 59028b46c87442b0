// The POP3 client against a fake transport: requests, states, parsing,
// listings, header capture, completion rules and the trace. The peer's side
// is played by the test, so each case reads as the transcript it produces.
#include "pop3_client_harness.h"
#include "support/fake_transport.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

class Pop3ClientFake : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        rec = ClientRecorder{};
        cli = std::make_unique<TPop3Cli>(nullptr, [this] {
            auto t = std::make_unique<FakeTransport>();
            fake = t.get();
            ++transportsMade;
            return std::unique_ptr<Transport>(std::move(t));
        });
        rec.bind(*cli);
        cli->SetHost(QStringLiteral("127.0.0.1"));
        cli->SetPort(QStringLiteral("110"));
        cli->SetUserName("alice");
        cli->SetPassWord("s3cret");
    }

    void TearDown() override
    {
        cli.reset();
        // Nothing the client made outlives it.
        QCoreApplication::processEvents();
        EXPECT_TRUE(fake.isNull());
    }

    void connectWith(const QByteArray& greeting)
    {
        const std::size_t n = rec.done.size();
        cli->Connect();
        ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
        fake->acceptConnect();
        fake->send(greeting + "\r\n");
        ASSERT_EQ(rec.next(n), (Completion{pop3Connect, 0}));
    }

    Completion exchange(const std::function<void()>& call, const QByteArray& reply)
    {
        const std::size_t n = rec.done.size();
        call();
        if (!reply.isEmpty())
            fake->send(reply);
        return rec.next(n);
    }

    void login()
    {
        connectWith("+OK ready <1896.697170952@dbc.mtview.ca.us>");
        ASSERT_EQ(exchange([&] { cli->User(); }, "+OK\r\n"), (Completion{pop3User, 0}));
        ASSERT_EQ(exchange([&] { cli->Pass(); }, "+OK Logged in.\r\n"), (Completion{pop3Pass, 0}));
        fake->takeWritten();
    }

    QPointer<FakeTransport> fake;
    int transportsMade = 0;
    std::unique_ptr<TPop3Cli> cli;
    ClientRecorder rec;
};

TEST_F(Pop3ClientFake, LoginReadsAsTranscriptAndMasksThePassword)
{
    connectWith("+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(cli->TimeStamp(), "<1896.697170952@dbc.mtview.ca.us>");
    EXPECT_EQ(cli->ProtocolState(), pop3WaitingUser);
    EXPECT_EQ(fake->port_, 110);
    EXPECT_EQ(fake->host_, QStringLiteral("127.0.0.1"));

    EXPECT_EQ(exchange([&] { cli->User(); }, "+OK\r\n"), (Completion{pop3User, 0}));
    EXPECT_EQ(cli->ProtocolState(), pop3WaitingPass);
    EXPECT_EQ(exchange([&] { cli->Pass(); }, "+OK Logged in.\r\n"), (Completion{pop3Pass, 0}));
    EXPECT_EQ(cli->ProtocolState(), pop3Transaction);

    EXPECT_EQ(rec.transcript(),
              "< +OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\n"
              "> USER alice\n"
              "< +OK\n"
              "> PASS ********\n"
              "< +OK Logged in.\n");
    // The wire carries the password, the trace never does.
    EXPECT_EQ(fake->written, "USER alice\r\nPASS s3cret\r\n");
    for (const auto& l : rec.trace)
        EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;

    EXPECT_EQ(rec.eventsOf("State"),
              (std::vector<std::string>{"State DnsLookup", "State Connecting", "State WaitingBanner",
                                        "State Connected", "State Ready", "State WaitingResponse",
                                        "State Ready", "State WaitingResponse", "State Ready"}));
}

TEST_F(Pop3ClientFake, SecretArgumentsAreMaskedAndTrimmedOnTheWire)
{
    struct Case {
        const char* name;
        std::function<void(TPop3Cli&)> call;
        QByteArray wire;
        std::string shown;
    };
    cli->SetUserName("  alice ");
    cli->SetPassWord(" tanstaaf ");
    const std::vector<Case> cases = {
        {"PASS", [](TPop3Cli& c) { c.Pass(); }, "PASS tanstaaf\r\n", "> PASS ********"},
        {"RPOP", [](TPop3Cli& c) { c.RPop(); }, "RPOP tanstaaf\r\n", "> RPOP ********"},
        // The digest key is the password as set.
        {"APOP", [](TPop3Cli& c) { c.APop(); },
         "APOP alice " + Pop3ApopDigest("<1896.697170952@dbc.mtview.ca.us>", " tanstaaf ") + "\r\n",
         "> APOP ********"},
    };
    connectWith("+OK ready <1896.697170952@dbc.mtview.ca.us>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->takeWritten();
        const std::size_t t = rec.trace.size();
        EXPECT_EQ(exchange([&] { c.call(*cli); }, "-ERR no\r\n").error, 500);
        EXPECT_EQ(fake->takeWritten(), c.wire);
        EXPECT_EQ(rec.trace.at(t), c.shown);
    }
}

TEST(Pop3ApopDigest, MatchesTheKnownExample)
{
    EXPECT_EQ(Pop3ApopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
              "c4c9334bac560ecc979e58001b3e22fb");
}

TEST_F(Pop3ClientFake, APopLogsInFromWaitingUser)
{
    connectWith("+OK ready <1896.697170952@dbc.mtview.ca.us>");
    cli->SetPassWord("tanstaaf");
    EXPECT_EQ(exchange([&] { cli->APop(); }, "+OK maildrop ready\r\n"), (Completion{pop3APop, 0}));
    EXPECT_EQ(fake->written, "APOP alice c4c9334bac560ecc979e58001b3e22fb\r\n");
    EXPECT_EQ(cli->ProtocolState(), pop3Transaction);
}

// A request in the wrong state raises its text and starts nothing.
TEST_F(Pop3ClientFake, RequestsInTheWrongStateRaiseAndStartNothing)
{
    enum Setup { Fresh, Greeted, UserSent, Transaction, NoTimestamp, Busy };
    struct Case {
        const char* name;
        Setup setup;
        std::function<void(TPop3Cli&)> call;
        QByteArray message;
        bool storedAsError;  // "-ERR ..." texts also go to ErrorMessage and the trace
    };
    const std::vector<Case> cases = {
        {"USER unconnected", Fresh, [](TPop3Cli& c) { c.User(); }, "POP3 component not connected", false},
        {"STAT unconnected", Fresh, [](TPop3Cli& c) { c.Stat(); }, "POP3 component not connected", false},
        {"Connect twice", Greeted, [](TPop3Cli& c) { c.Connect(); }, "POP3 component already connected", false},
        {"Open connected", Greeted, [](TPop3Cli& c) { c.Open(); }, "pop3 component already connected", false},
        {"busy", Busy, [](TPop3Cli& c) { c.Noop(); }, "POP3 component not ready", false},
        {"Quit busy", Busy, [](TPop3Cli& c) { c.Quit(); }, "POP3 component not ready", false},
        {"USER again", UserSent, [](TPop3Cli& c) { c.User(); }, "-ERR USER command invalid now", true},
        {"PASS logged in", Transaction, [](TPop3Cli& c) { c.Pass(); }, "-ERR PASS command invalid now", true},
        {"RPOP logged in", Transaction, [](TPop3Cli& c) { c.RPop(); }, "-ERR RPOP command invalid now", true},
        {"APOP after USER", UserSent, [](TPop3Cli& c) { c.APop(); }, "-ERR APOP command invalid now", true},
        {"APOP no stamp", NoTimestamp, [](TPop3Cli& c) { c.APop(); },
         "-ERR Server do not support APOP (no timestamp)", true},
        {"STAT", Greeted, [](TPop3Cli& c) { c.Stat(); }, "-ERR STAT command invalid now", true},
        {"LIST", Greeted, [](TPop3Cli& c) { c.List(); }, "-ERR LIST command invalid now", true},
        {"UIDL", UserSent, [](TPop3Cli& c) { c.Uidl(); }, "-ERR UIDL command invalid now", true},
        {"RETR", Greeted, [](TPop3Cli& c) { c.Retr(); }, "-ERR RETR command invalid now", true},
        {"TOP", Greeted, [](TPop3Cli& c) { c.Top(); }, "-ERR TOP command invalid now", true},
        {"DELE", Greeted, [](TPop3Cli& c) { c.Dele(); }, "-ERR DELE command invalid now", true},
        {"NOOP", Greeted, [](TPop3Cli& c) { c.Noop(); }, "-ERR NOOP command invalid now", true},
        {"RSET", Greeted, [](TPop3Cli& c) { c.RSet(); }, "-ERR RSET command invalid now", true},
        {"LAST", Greeted, [](TPop3Cli& c) { c.Last(); }, "-ERR LAST command invalid now", true},
        {"TOP negative lines", Transaction,
         [](TPop3Cli& c) { c.SetMsgLines(-1); c.Top(); }, "Invalid MsgLines for TOP command", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        switch (c.setup) {
        case Fresh: break;
        case Greeted: connectWith("+OK hi <a@b>"); break;
        case NoTimestamp: connectWith("+OK hi"); break;
        case UserSent:
            connectWith("+OK hi <a@b>");
            ASSERT_EQ(exchange([&] { cli->User(); }, "+OK\r\n").error, 0);
            break;
        case Transaction: login(); break;
        case Busy:
            login();
            cli->Noop();
            break;
        }
        if (fake)
            fake->takeWritten();
        const std::size_t doneBefore = rec.done.size();
        const std::size_t traceBefore = rec.trace.size();
        const TPop3State stateBefore = cli->State();
        try {
            c.call(*cli);
            ADD_FAILURE() << "no exception";
        } catch (const Pop3Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(cli->State(), stateBefore);
        if (fake) {
            EXPECT_EQ(fake->written, QByteArray());
        }
        if (c.storedAsError) {
            EXPECT_EQ(cli->ErrorMessage(), c.message);
            ASSERT_EQ(rec.trace.size(), traceBefore + 1);
            EXPECT_EQ(rec.trace.back(), c.message.toStdString());
        } else {
            EXPECT_EQ(rec.trace.size(), traceBefore);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(rec.done.size(), doneBefore);
    }
}

// A user name or password comes from a mail client's login: a line break
// inside must not reach the server as a second command.
TEST_F(Pop3ClientFake, LineBreaksInArgumentsAreRefused)
{
    struct Case {
        const char* name;
        QByteArray user, password;
        std::function<void(TPop3Cli&)> call;
        QByteArray message;
    };
    const std::vector<Case> cases = {
        {"CR LF in the user name", "alice\r\nDELE 1", "pw", [](TPop3Cli& c) { c.User(); },
         "-ERR Invalid character in USER command"},
        {"LF in the password", "alice", "pw\nDELE 1", [](TPop3Cli& c) { c.Pass(); },
         "-ERR Invalid character in PASS command"},
        {"CR in the password", "alice", "pw\rDELE 1", [](TPop3Cli& c) { c.RPop(); },
         "-ERR Invalid character in RPOP command"},
        {"NUL in the user name", QByteArray("al\0ice", 6), "pw", [](TPop3Cli& c) { c.User(); },
         "-ERR Invalid character in USER command"},
    };
    connectWith("+OK hi <a@b>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli->SetUserName(c.user);
        cli->SetPassWord(c.password);
        fake->takeWritten();
        try {
            c.call(*cli);
            ADD_FAILURE() << "no exception";
        } catch (const Pop3Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(fake->written, QByteArray());
        EXPECT_EQ(cli->State(), pop3Ready);
        EXPECT_EQ(cli->ErrorMessage(), c.message);
        // The refused argument is not shown either.
        EXPECT_EQ(rec.trace.back(), c.message.toStdString());
    }
    cli->SetUserName("alice");
    EXPECT_EQ(exchange([&] { cli->User(); }, "+OK\r\n"), (Completion{pop3User, 0}));
}

TEST_F(Pop3ClientFake, CompletionComesFromTheEventLoopNeverInsideTheCall)
{
    login();
    const std::size_t n = rec.done.size();
    cli->Noop();
    fake->send("+OK\r\n");  // the socket event that ends the request
    EXPECT_EQ(rec.done.size(), n) << "raised inside the socket event";
    EXPECT_EQ(cli->State(), pop3Ready);
    EXPECT_EQ(rec.next(n), (Completion{pop3Noop, 0}));

    // Started from inside the completion, the next request runs as well.
    rec.done.clear();
    cli->OnRequestDone = [&](TCustomPop3Cli* s, TPop3Request rq, quint16 e) {
        rec.done.push_back({rq, e});
        if (rq == pop3Noop)
            s->RSet();
    };
    cli->Noop();
    fake->send("+OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return fake->written.endsWith("RSET\r\n"); }));
    fake->send("+OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return rec.done.size() == 2; }));
    EXPECT_EQ(rec.done[1], (Completion{pop3RSet, 0}));
}

TEST_F(Pop3ClientFake, SingleLineAnswersFillTheirProperties)
{
    struct Case {
        const char* name;
        std::function<void(TPop3Cli&)> call;
        QByteArray wire;
        QByteArray reply;
        qint32 count, num, size;
        QByteArray uidl;
    };
    std::vector<Case> cases = {
        {"STAT", [](TPop3Cli& c) { c.Stat(); }, "STAT", "+OK 3 6315", 3, -1, 6315, ""},
        {"STAT without numbers", [](TPop3Cli& c) { c.Stat(); }, "STAT", "+OK", 0, -1, 0, ""},
        {"STAT one number", [](TPop3Cli& c) { c.Stat(); }, "STAT", "+OK 5 messages", 5, -1, 0, ""},
        {"STAT huge", [](TPop3Cli& c) { c.Stat(); }, "STAT", "+OK 99999999999 1", 0x7FFFFFFF, -1, 1, ""},
        {"LIST n", [](TPop3Cli& c) { c.SetMsgNum(3); c.List(); }, "LIST 3", "+OK 3 1200", -1, 3, 1200, ""},
        {"LAST", [](TPop3Cli& c) { c.Last(); }, "LAST", "+OK 7", -1, 7, 0, ""},
        {"UIDL n", [](TPop3Cli& c) { c.SetMsgNum(2); c.Uidl(); }, "UIDL 2", "+OK 2 0000000a5f00aa01",
         -1, 2, -1, "0000000a5f00aa01"},
    };
    // A UIDL is the rest of the line whatever its bytes (the file id is made
    // from all of them); only the blanks around it are not part of it.
    const struct {
        const char* name;
        QByteArray reply, uidl;
    } ids[] = {
        {"NUL inside", QByteArray("+OK 2 a\0b", 9), QByteArray("a\0b", 3)},
        {"tab inside", "+OK 2 a\tb", "a\tb"},
        {"control bytes", "+OK 2 ab~!\x01rest\x7f", "ab~!\x01rest\x7f"},
        {"8-bit first", "+OK 2 \xe9t\xe9", "\xe9t\xe9"},
        {"blanks around", "+OK 2   id 2  ", "id 2"},
        {"a leading tab is the id's", "+OK 2 \tab", "\tab"},
    };
    for (const auto& id : ids)
        cases.push_back({id.name, [](TPop3Cli& c) { c.SetMsgNum(2); c.Uidl(); }, "UIDL 2", id.reply, -1, 2, -1,
                         id.uidl});
    login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake->takeWritten();
        EXPECT_EQ(exchange([&] { c.call(*cli); }, c.reply + "\r\n").error, 0);
        EXPECT_EQ(fake->takeWritten(), c.wire + "\r\n");
        EXPECT_EQ(cli->LastResponse(), c.reply);
        if (c.count >= 0) {
            EXPECT_EQ(cli->MsgCount(), c.count);
        }
        if (c.num >= 0) {
            EXPECT_EQ(cli->MsgNum(), c.num);
        }
        if (c.size >= 0) {
            EXPECT_EQ(cli->MsgSize(), c.size);
        }
        EXPECT_EQ(cli->MsgUidl(), c.uidl);
    }
}

// The poll walks the mailbox by the number UIDL n gives back: an answer
// about another message must not move it.
TEST_F(Pop3ClientFake, UidlAnswerMustNameTheAskedMessage)
{
    struct Case {
        const char* name;
        QByteArray reply;
        QByteArray error;  // empty: the answer is taken
        QByteArray uidl;
    };
    const std::vector<Case> cases = {
        {"the asked number", "+OK 2 abc", "", "abc"},
        {"the asked number with a leading zero", "+OK 02 abc", "", "abc"},
        {"an earlier message", "+OK 1 abc", "-ERR UIDL answer names message 1 instead of 2", ""},
        {"a later message", "+OK 3 abc", "-ERR UIDL answer names message 3 instead of 2", ""},
        {"no number at all", "+OK none", "-ERR UIDL answer names message 0 instead of 2", ""},
    };
    login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t traced = rec.trace.size();
        cli->SetMsgNum(2);
        const Completion got = exchange([&] { cli->Uidl(); }, c.reply + "\r\n");
        EXPECT_EQ(fake->takeWritten(), "UIDL 2\r\n");
        EXPECT_EQ(got, (Completion{pop3Uidl, quint16(c.error.isEmpty() ? 0 : 500)}));
        EXPECT_EQ(cli->ErrorMessage(), c.error);
        EXPECT_EQ(cli->MsgNum(), 2);
        EXPECT_EQ(cli->MsgUidl(), c.uidl);
        std::string shown = "> UIDL 2\n< " + c.reply.toStdString() + "\n";
        if (!c.error.isEmpty())
            shown += c.error.toStdString() + "\n";
        EXPECT_EQ(rec.transcript(traced), shown);
        // The session goes on: the owner decides what follows.
        EXPECT_EQ(cli->ProtocolState(), pop3Transaction);
        EXPECT_FALSE(fake->abortRequested);
    }
    EXPECT_EQ(exchange([&] { cli->Noop(); }, "+OK\r\n"), (Completion{pop3Noop, 0}));
}

TEST_F(Pop3ClientFake, ListingsDeliverEachLineThroughTheirEvents)
{
    login();
    cli->SetMsgNum(0);
    EXPECT_EQ(exchange([&] { cli->List(); }, "+OK 2 messages:\r\n1 2105\r\n2 900\r\n.\r\n"),
              (Completion{pop3List, 0}));
    cli->SetMsgNum(0);
    EXPECT_EQ(exchange([&] { cli->Uidl(); },
                       "+OK\r\n1 000000036b1fa93d\r\n2 x.y:z\r\n3 a" + QByteArray(1, '\0') + "b\tc\r\n.\r\n"),
              (Completion{pop3Uidl, 0}));
    EXPECT_EQ(fake->written, "LIST\r\nUIDL\r\n");
    std::vector<std::string> listing;
    for (const auto& e : rec.events)
        if (e.find("List") == 0 || e.find("Uidl") == 0)
            listing.push_back(e);
    EXPECT_EQ(listing, (std::vector<std::string>{"ListBegin", "ListLine 1 2105", "ListLine 2 900",
                                                 "ListEnd", "UidlBegin", "UidlLine 1 000000036b1fa93d",
                                                 "UidlLine 2 x.y:z", "UidlLine 3 a" + std::string(1, '\0') + "b\tc",
                                                 "UidlEnd"}));
    EXPECT_EQ(cli->LastResponse(), "");
    // Listing lines are not traced; status lines are.
    EXPECT_EQ(rec.transcript(rec.trace.size() - 4), "> LIST\n< +OK 2 messages:\n> UIDL\n< +OK\n");
}

// A message read whole and one byte at a time gives the same lines, events
// and captured header fields.
TEST_F(Pop3ClientFake, MessageLinesHeaderCaptureAndDotStuffing)
{
    const QByteArray reply = "+OK 300 octets\r\n"
                             "Return-Path: <bounce@example.org>\r\n"
                             "From: Sender <s@example.org>\r\n"
                             "SUBJECT :  Hello\r\n"
                             "\tworld\r\n"
                             "X-Other: ignored\r\n"
                             " continuation of X-Other\r\n"
                             "To:x@example.net\r\n"
                             "Message-ID: <m1@example.org>\r\n"
                             "\r\n"
                             "..\r\n"
                             "...two\r\n"
                             "From: not a header any more\r\n"
                             "\r\n"
                             "last\r\n"
                             ".\r\n";
    const std::vector<QByteArray> expectedLines = {
        "Return-Path: <bounce@example.org>", "From: Sender <s@example.org>", "SUBJECT :  Hello",
        "\tworld", "X-Other: ignored", " continuation of X-Other", "To:x@example.net",
        "Message-ID: <m1@example.org>", "", ".", "..two", "From: not a header any more", "", "last"};
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte at a time" : "whole");
        TearDown();
        SetUp();
        login();
        cli->SetMsgNum(4);
        const std::size_t n = rec.done.size();
        cli->Retr();
        if (bytewise) {
            for (char ch : reply)
                fake->send(QByteArray(1, ch));
        } else {
            fake->send(reply);
        }
        EXPECT_EQ(rec.next(n), (Completion{pop3Retr, 0}));
        EXPECT_EQ(fake->written, "RETR 4\r\n");
        EXPECT_EQ(rec.lines, expectedLines);
        EXPECT_EQ(cli->HeaderReturnPath(), "<bounce@example.org>");
        EXPECT_EQ(cli->HeaderFrom(), "Sender <s@example.org>");
        EXPECT_EQ(cli->HeaderSubject(), " Helloworld");
        EXPECT_EQ(cli->HeaderTo(), "x@example.net");
        EXPECT_EQ(cli->HeaderMessageId(), "<m1@example.org>");
        EXPECT_FALSE(cli->HeaderPart());
        // One header end, before the first body line.
        std::vector<std::string> ev;
        for (const auto& e : rec.events)
            if (e.rfind("Message", 0) == 0 || e == "HeaderEnd")
                ev.push_back(e);
        ASSERT_EQ(ev.size(), expectedLines.size() + 3);
        EXPECT_EQ(ev.front(), "MessageBegin");
        EXPECT_EQ(ev.at(9), "HeaderEnd");
        EXPECT_EQ(ev.back(), "MessageEnd");
    }
}

TEST_F(Pop3ClientFake, TopAsksForTheBodyLinesAndCapsHeaderFields)
{
    login();
    cli->SetMsgNum(2);
    cli->SetMsgLines(20);
    QByteArray reply = "+OK\r\nSubject: " + QByteArray(12000, 's') + "\r\n";
    for (int i = 0; i < 3; ++i)
        reply += " " + QByteArray(6000, 'c') + "\r\n";
    reply += ".\r\n";
    EXPECT_EQ(exchange([&] { cli->Top(); }, reply), (Completion{pop3Top, 0}));
    EXPECT_EQ(fake->written, "TOP 2 20\r\n");
    EXPECT_EQ(cli->HeaderSubject(), QByteArray(TCustomPop3Cli::MaxHeaderField, 's'));
    // A header-only answer never ends the header part.
    EXPECT_TRUE(cli->HeaderPart());
}

TEST_F(Pop3ClientFake, ErrAnswerEndsWith500AndKeepsTheFirstFailure)
{
    login();
    cli->SetMsgNum(9);
    EXPECT_EQ(exchange([&] { cli->Retr(); }, "-ERR There's no message 9.\r\nstray\r\n"),
              (Completion{pop3Retr, 500}));
    EXPECT_EQ(cli->ErrorMessage(), "-ERR There's no message 9.");
    EXPECT_EQ(cli->StatusCode(), 500);
    EXPECT_EQ(cli->ProtocolState(), pop3Transaction);
    EXPECT_TRUE(rec.eventsOf("Message").empty());
    // An empty line is not a good answer either.
    EXPECT_EQ(exchange([&] { cli->Noop(); }, "\r\n"), (Completion{pop3Noop, 500}));
    // A new request clears the failure.
    EXPECT_EQ(exchange([&] { cli->Noop(); }, "+OK\r\n"), (Completion{pop3Noop, 0}));
    EXPECT_EQ(cli->ErrorMessage(), "");
    EXPECT_EQ(cli->StatusCode(), 0);
    EXPECT_EQ(rec.transcript(rec.trace.size() - 7),
              "> RETR 9\n< -ERR There's no message 9.\n< stray\n> NOOP\n< \n> NOOP\n< +OK\n");
}

TEST_F(Pop3ClientFake, QuitCompletesOnlyWhenTheConnectionCloses)
{
    login();
    const std::size_t n = rec.done.size();
    cli->Quit();
    fake->send("+OK Logging out.\r\n");
    // The server keeps the line open: no completion yet.
    EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > n; }, 100));
    EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
    fake->drop(0);
    EXPECT_EQ(rec.next(n), (Completion{pop3Quit, 0}));
    EXPECT_EQ(rec.done.size(), n + 1);
    EXPECT_FALSE(cli->Connected());
    EXPECT_EQ(cli->State(), pop3Ready);

    // Not connected: done at once, but still from the event loop.
    cli->Quit();
    EXPECT_EQ(rec.done.size(), n + 1);
    EXPECT_EQ(rec.next(n + 1), (Completion{pop3Quit, 0}));
}

// Without its answer the QUIT is not confirmed (deletions may not have
// happened): the close ends it like any open request.
TEST_F(Pop3ClientFake, QuitAnsweredByACloseAloneEndsWithTheCloseError)
{
    login();
    const std::size_t n = rec.done.size();
    cli->Quit();
    fake->drop(0);
    EXPECT_EQ(rec.next(n), (Completion{pop3Quit, 10004}));
    EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > n + 1; }, 30));
}

TEST_F(Pop3ClientFake, ConnectionLostEndsTheOpenRequest)
{
    struct Case {
        const char* name;
        std::function<void(TPop3Cli&)> call;
        QByteArray partial;
        quint16 error;
        QByteArray errorMessage;
    };
    const std::vector<Case> cases = {
        {"single-line", [](TPop3Cli& c) { c.Noop(); }, "", 10004, ""},
        {"inside a listing", [](TPop3Cli& c) { c.SetMsgNum(0); c.List(); }, "+OK\r\n1 20\r\n", 500,
         "-ERR Disconneced unexpectedly"},
        {"inside a message", [](TPop3Cli& c) { c.SetMsgNum(1); c.Retr(); }, "+OK\r\nSubject: x\r\n",
         500, "-ERR Disconneced unexpectedly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        login();
        const std::size_t n = rec.done.size();
        c.call(*cli);
        if (!c.partial.isEmpty())
            fake->send(c.partial);
        fake->drop(wsock::ConnectionReset);
        EXPECT_EQ(rec.next(n).error, c.error);
        EXPECT_EQ(cli->ErrorMessage(), c.errorMessage);
        EXPECT_EQ(rec.eventsOf("SessionClosed"), std::vector<std::string>{"SessionClosed 10054"});
        EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
        EXPECT_EQ(cli->State(), pop3Ready);
        EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > n + 1; }, 30)) << "two completions";
    }
}

TEST_F(Pop3ClientFake, GreetingCases)
{
    // Refused greeting: the connect ends with the close that follows.
    cli->Connect();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
    fake->acceptConnect();
    fake->send("-ERR too busy\r\n+OK late\r\n");
    EXPECT_TRUE(fake->closeRequested);
    EXPECT_EQ(rec.next(0), (Completion{pop3Connect, 10004}));
    EXPECT_EQ(cli->ErrorMessage(), "-ERR too busy");
    EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
    EXPECT_TRUE(rec.eventsOf("SessionConnected").empty());

    // Two lines at once: the first is the greeting, the second only shown.
    rec.trace.clear();
    cli->Connect();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested && !fake->isConnected(); }));
    fake->acceptConnect();
    fake->send("+OK hello\r\n+OK extra\r\n");
    EXPECT_EQ(rec.next(1), (Completion{pop3Connect, 0}));
    EXPECT_EQ(rec.transcript(), "< +OK hello\n< +OK extra\n");
    EXPECT_EQ(cli->TimeStamp(), "");
    EXPECT_EQ(transportsMade, 2);
}

TEST_F(Pop3ClientFake, ConnectFailureGivesThePlatformError)
{
    cli->Connect();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
    fake->drop(wsock::ConnectionRefused);
    EXPECT_EQ(rec.next(0), (Completion{pop3Connect, 10061}));
    EXPECT_EQ(cli->LastResponse(), "-ERR Connection refused (Winsock error #10061)");
    EXPECT_EQ(cli->ErrorMessage(), cli->LastResponse());
    EXPECT_EQ(cli->State(), pop3Ready);
    EXPECT_FALSE(cli->Connected());
}

TEST_F(Pop3ClientFake, PortByServiceNameOrRefused)
{
    cli->SetPort(QStringLiteral("pop3"));
    cli->Connect();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
    EXPECT_EQ(fake->port_, 110);
    cli->Abort();
    EXPECT_EQ(rec.next(0).rq, pop3Connect);

    cli->SetPort(QStringLiteral("no-such-service"));
    cli->Connect();
    EXPECT_EQ(rec.next(1), (Completion{pop3Connect, wsock::AddressNotAvailable}));
    EXPECT_FALSE(fake->connectRequested);
}

TEST_F(Pop3ClientFake, ReplyLineBound)
{
    struct Case {
        const char* name;
        qsizetype length;
        bool fits;
    };
    const qsizetype bound = TCustomPop3Cli::MaxReplyLine;
    const std::vector<Case> cases = {
        {"bound minus one", bound - 1, true},
        {"at the bound", bound, true},
        {"bound plus one", bound + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        login();
        cli->SetMsgNum(1);
        const std::size_t n = rec.done.size();
        cli->Retr();
        fake->send("+OK\r\n" + QByteArray(c.length, 'a') + "\r\n.\r\n");
        const Completion got = rec.next(n);
        if (c.fits) {
            EXPECT_EQ(got, (Completion{pop3Retr, 0}));
            ASSERT_EQ(rec.lines.size(), 1u);
            EXPECT_EQ(rec.lines[0].size(), c.length);
        } else {
            // Like a broken connection inside a multi-line answer.
            EXPECT_EQ(got, (Completion{pop3Retr, 500}));
            EXPECT_TRUE(fake->abortRequested);
            EXPECT_EQ(cli->ErrorMessage(), "-ERR Reply line longer than 1048576 bytes");
            EXPECT_TRUE(rec.lines.empty());
        }
    }
    // In a single-line answer the close ends the request as usual.
    TearDown();
    SetUp();
    login();
    EXPECT_EQ(exchange([&] { cli->Noop(); }, "+OK " + QByteArray(bound, 'x') + "\r\n"),
              (Completion{pop3Noop, 10004}));
}

// A reply that never ends: each line refreshes the time-out, so only the
// bound on the whole reply stops it.
TEST_F(Pop3ClientFake, MultiLineReplyBound)
{
    EXPECT_EQ(cli->MultiLineReplyBound(), qint64(256) * 1024 * 1024);
    struct Case {
        const char* name;
        qint64 extra;  // bytes past the bound
        bool fits;
    };
    const std::vector<Case> cases = {
        {"bound minus one", -1, true},
        {"at the bound", 0, true},
        {"bound plus one", 1, false},
    };
    // Two lines of 30 bytes each with its line end (a stuffed dot counts as
    // sent), the third makes up the rest; the closing "." is not counted.
    const qint64 bound = 100;
    for (bool top : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(top ? "TOP, " : "RETR, ") + c.name);
            TearDown();
            SetUp();
            login();
            cli->SetMultiLineReplyBound(bound);
            cli->SetMsgNum(1);
            cli->SetMsgLines(5);
            const QByteArray last(bound - 60 - 2 + c.extra, 'c');
            const QByteArray reply = "+OK\r\n" + QByteArray(28, 'a') + "\r\n.." + QByteArray(26, 'b')
                                     + "\r\n" + last + "\r\n.\r\n";
            const TPop3Request rq = top ? pop3Top : pop3Retr;
            auto call = [&] { top ? cli->Top() : cli->Retr(); };
            Completion got = exchange(call, reply);
            if (c.fits) {
                EXPECT_EQ(got, (Completion{rq, 0}));
                ASSERT_EQ(rec.lines.size(), 3u);
                EXPECT_EQ(rec.lines[2], last);
                // Counted per reply: the next one starts from nothing.
                EXPECT_EQ(exchange(call, reply), (Completion{rq, 0}));
                EXPECT_EQ(rec.lines.size(), 6u);
            } else {
                EXPECT_EQ(got, (Completion{rq, 500}));
                EXPECT_TRUE(fake->abortRequested);
                EXPECT_EQ(cli->ErrorMessage(), "-ERR Reply longer than 100 bytes");
                EXPECT_EQ(rec.lines.size(), 2u);
                EXPECT_EQ(rec.eventsOf("MessageEnd").size(), 0u);
                EXPECT_EQ(cli->State(), pop3Ready);
                EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
            }
        }
    }
    // Empty lines count by their line ends.
    TearDown();
    SetUp();
    login();
    cli->SetMultiLineReplyBound(10);
    cli->SetMsgNum(1);
    QByteArray empties = "+OK\r\n";
    for (int i = 0; i < 6; ++i)
        empties += "\r\n";
    EXPECT_EQ(exchange([&] { cli->Retr(); }, empties), (Completion{pop3Retr, 500}));
    EXPECT_EQ(rec.lines.size(), 5u);
}

TEST_F(Pop3ClientFake, ListingLineBound)
{
    EXPECT_EQ(cli->ListingLineBound(), 1000000);
    struct Case {
        const char* name;
        int lines;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"bound minus one", 2, true},
        {"at the bound", 3, true},
        {"bound plus one", 4, false},
    };
    for (bool uidl : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(uidl ? "UIDL, " : "LIST, ") + c.name);
            TearDown();
            SetUp();
            login();
            cli->SetListingLineBound(3);
            cli->SetMsgNum(0);
            QByteArray reply = "+OK\r\n";
            for (int i = 1; i <= c.lines; ++i)
                reply += QByteArray::number(i) + (uidl ? " id" : " 100") + QByteArray::number(i) + "\r\n";
            reply += ".\r\n";
            const TPop3Request rq = uidl ? pop3Uidl : pop3List;
            const Completion got = exchange([&] { uidl ? cli->Uidl() : cli->List(); }, reply);
            const std::string prefix = uidl ? "UidlLine" : "ListLine";
            if (c.fits) {
                EXPECT_EQ(got, (Completion{rq, 0}));
                EXPECT_EQ(rec.eventsOf(prefix).size(), std::size_t(c.lines));
            } else {
                EXPECT_EQ(got, (Completion{rq, 500}));
                EXPECT_TRUE(fake->abortRequested);
                EXPECT_EQ(cli->ErrorMessage(), "-ERR Listing longer than 3 lines");
                EXPECT_EQ(rec.eventsOf(prefix).size(), 3u);
                EXPECT_EQ(rec.eventsOf(uidl ? "UidlEnd" : "ListEnd").size(), 0u);
            }
        }
    }
    // A message has no line bound, only the byte bound.
    TearDown();
    SetUp();
    login();
    cli->SetListingLineBound(3);
    cli->SetMsgNum(1);
    EXPECT_EQ(exchange([&] { cli->Retr(); }, "+OK\r\na\r\nb\r\nc\r\nd\r\ne\r\n.\r\n"),
              (Completion{pop3Retr, 0}));
    EXPECT_EQ(rec.lines.size(), 5u);
}

TEST_F(Pop3ClientFake, AbortEndsTheRequestOnceAndLeavesReady)
{
    login();
    const std::size_t n = rec.done.size();
    cli->SetMsgNum(0);
    cli->Uidl();
    fake->send("+OK\r\n1 a\r\n");
    cli->Abort();
    EXPECT_EQ(cli->State(), pop3Ready);
    EXPECT_TRUE(fake->abortRequested);
    const Completion c = rec.next(n);
    EXPECT_EQ(c.rq, pop3Uidl);
    EXPECT_NE(c.error, 0);
    EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > n + 1; }, 30));
    EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);

    // Aborted before any connection exists (name lookup pending).
    cli->Connect();
    EXPECT_EQ(cli->State(), pop3DnsLookup);
    cli->Abort();
    EXPECT_EQ(rec.next(n + 1), (Completion{pop3Connect, 10004}));
    EXPECT_FALSE(fake->connectRequested);
}

TEST_F(Pop3ClientFake, SilentServerTimesOut)
{
    cli->SetTimeout(50);
    login();
    const std::size_t n = rec.done.size();
    cli->Stat();
    EXPECT_EQ(rec.next(n), (Completion{pop3Stat, wsock::TimedOut}));
    EXPECT_TRUE(fake->abortRequested);
    EXPECT_EQ(cli->ErrorMessage(), "-ERR Connection timed out (Winsock error #10060)");
    EXPECT_FALSE(cli->Connected());
}

TEST_F(Pop3ClientFake, OpenRunsConnectUserPassAsOneRequest)
{
    cli->Open();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
    fake->acceptConnect();
    fake->send("+OK hi\r\n");
    ASSERT_TRUE(WaitUntil([&] { return fake->written == "USER alice\r\n"; }));
    fake->send("+OK\r\n");
    ASSERT_TRUE(WaitUntil([&] { return fake->written.endsWith("PASS s3cret\r\n"); }));
    EXPECT_TRUE(rec.done.empty());
    fake->send("+OK\r\n");
    EXPECT_EQ(rec.next(0), (Completion{pop3Open, 0}));
    EXPECT_EQ(cli->ProtocolState(), pop3Transaction);
    EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > 1; }, 30));
}

TEST_F(Pop3ClientFake, OpenStopsAtTheFailedStep)
{
    cli->Open();
    ASSERT_TRUE(WaitUntil([&] { return fake && fake->connectRequested; }));
    fake->acceptConnect();
    fake->send("+OK hi\r\n");
    ASSERT_TRUE(WaitUntil([&] { return fake->written == "USER alice\r\n"; }));
    fake->send("-ERR no such user\r\n");
    EXPECT_EQ(rec.next(0), (Completion{pop3Open, 500}));
    EXPECT_EQ(fake->written, "USER alice\r\n");
    EXPECT_EQ(cli->ErrorMessage(), "-ERR no such user");
    EXPECT_EQ(cli->RequestType(), pop3Open);
}

// A client freed while a handler of it pumps events is not touched again.
TEST_F(Pop3ClientFake, ClientFreedInsideItsOwnHandler)
{
    struct Case {
        const char* name;
        bool inDisplay;  // freed during the trace of a command (before it is sent)
    };
    for (const Case& c : {Case{"during a message line", false}, Case{"while a command is sent", true}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        login();
        QPointer<TPop3Cli> watch(cli.get());
        TPop3Cli* raw = cli.release();
        auto freeAndPump = [&](TCustomPop3Cli* s) {
            s->deleteLater();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        };
        if (c.inDisplay) {
            raw->OnDisplay = [&](TCustomPop3Cli* s, const QByteArray&) { freeAndPump(s); };
            raw->Noop();
        } else {
            rec.onMessageLine = freeAndPump;
            raw->SetMsgNum(1);
            raw->Retr();
            fake->send("+OK\r\nline 1\r\nline 2\r\n.\r\n");
        }
        EXPECT_TRUE(watch.isNull());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(fake.isNull()) << "transport left behind";
        EXPECT_LE(rec.lines.size(), 1u);
    }
}

// ---- pipelining: a TOP sent ahead of its turn ----

class Pop3ClientAhead : public Pop3ClientFake {
protected:
    // Logged in to a server that takes pipelined commands.
    void loginPipelining()
    {
        login();
        ASSERT_EQ(exchange([&] { cli->Capa(); }, "+OK\r\nTOP\r\nPIPELINING\r\nUIDL\r\n.\r\n"),
                  (Completion{pop3Capa, 0}));
        ASSERT_TRUE(cli->Pipelining());
        fake->takeWritten();
    }

    // TOP num 0, with the TOP of `ahead` hinted (0: none); the completion
    // once `reply` came, and the lines the answer gave.
    Completion top(qint32 num, qint32 ahead, const QByteArray& reply)
    {
        rec.lines.clear();
        cli->SetMsgNum(num);
        cli->SetMsgLines(0);
        cli->SetNextTop(ahead, 0);
        return exchange([&] { cli->Top(); }, reply);
    }

    static QByteArray header(const QByteArray& subject) { return "Subject: " + subject + "\r\n\r\n"; }
    static QByteArray topAnswer(const QByteArray& subject) { return "+OK\r\n" + header(subject) + ".\r\n"; }
    static std::vector<QByteArray> headerLines(const QByteArray& subject) { return {"Subject: " + subject, ""}; }
};

TEST_F(Pop3ClientAhead, CapaTellsWhetherCommandsMayBePipelined)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool pipelining;
    };
    const Case cases[] = {
        {"listed", "+OK Capability list follows\r\nTOP\r\nUSER\r\nPIPELINING\r\nUIDL\r\n.\r\n", true},
        {"in small letters", "+OK\r\npipelining\r\n.\r\n", true},
        {"not listed", "+OK\r\nTOP\r\nUIDL\r\nSASL PIPELINING\r\n.\r\n", false},
        {"only like it", "+OK\r\nPIPELINING-X\r\nX-PIPELINING\r\n.\r\n", false},
        // A server of RFC 1939 alone: an answer, not a failure.
        {"no CAPA", "-ERR Unknown command\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        login();
        EXPECT_FALSE(cli->CapabilitiesKnown());
        EXPECT_EQ(exchange([&] { cli->Capa(); }, c.reply), (Completion{pop3Capa, 0}));
        EXPECT_EQ(fake->takeWritten(), "CAPA\r\n");
        EXPECT_TRUE(cli->CapabilitiesKnown());
        EXPECT_EQ(cli->Pipelining(), c.pipelining);
        EXPECT_TRUE(cli->ErrorMessage().isEmpty());
        EXPECT_TRUE(rec.lines.empty());
        // Without pipelining the hinted TOP waits for its turn.
        EXPECT_EQ(top(1, 2, topAnswer("one")), (Completion{pop3Top, 0}));
        EXPECT_EQ(fake->takeWritten(), c.pipelining ? "TOP 1 0\r\nTOP 2 0\r\n" : "TOP 1 0\r\n");
        EXPECT_EQ(rec.lines, headerLines("one"));
    }
}

// The walk's own order: TOP 1 with TOP 2 behind it, RETR 1, then TOP 2
// answered from what came already, its hint for TOP 3 going with RETR 2.
// Each answer is read as the answer of its own command, whole or in pieces,
// and the owner hears of each line as the connection brings it.
TEST_F(Pop3ClientAhead, AnswersAheadAreReadAsTheirOwnCommandsAnswers)
{
    for (bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise ? "byte at a time" : "whole");
        TearDown();
        SetUp();
        loginPipelining();
        const std::size_t traced = rec.trace.size();
        std::vector<QByteArray> heard;
        cli->OnResponse = [&heard](TCustomPop3Cli*, const QByteArray& line) { heard.push_back(line); };
        const auto send = [&](const QByteArray& bytes) {
            if (!bytewise)
                return fake->send(bytes);
            for (char ch : bytes)
                fake->send(QByteArray(1, ch));
        };
        const auto retr = [&](qint32 num, const QByteArray& reply) {
            rec.lines.clear();
            cli->SetMsgNum(num);
            const std::size_t n = rec.done.size();
            cli->Retr();
            send(reply);
            return rec.next(n);
        };
        cli->SetMsgNum(1);
        cli->SetMsgLines(0);
        cli->SetNextTop(2, 0);
        const std::size_t n = rec.done.size();
        cli->Top();
        send(topAnswer("one") + topAnswer("two"));
        EXPECT_EQ(rec.next(n), (Completion{pop3Top, 0}));
        EXPECT_EQ(rec.lines, headerLines("one"));
        EXPECT_EQ(cli->HeaderSubject(), "one");

        EXPECT_EQ(retr(1, "+OK\r\n" + header("one") + "body one\r\n.\r\n"), (Completion{pop3Retr, 0}));
        EXPECT_EQ(rec.lines, (std::vector<QByteArray>{"Subject: one", "", "body one"}));

        // Nothing goes out for TOP 2.
        EXPECT_EQ(top(2, 3, {}), (Completion{pop3Top, 0}));
        EXPECT_EQ(rec.lines, headerLines("two"));
        EXPECT_EQ(cli->HeaderSubject(), "two");
        EXPECT_FALSE(cli->HeaderPart());
        EXPECT_EQ(fake->written, "TOP 1 0\r\nTOP 2 0\r\nRETR 1\r\n");

        // TOP 3 goes with RETR 2; its answer comes in two pieces, around
        // the asking.
        EXPECT_EQ(retr(2, "+OK\r\n" + header("two") + "body two\r\n.\r\n+OK\r\nSubject: th"),
                  (Completion{pop3Retr, 0}));
        EXPECT_EQ(rec.lines, (std::vector<QByteArray>{"Subject: two", "", "body two"}));
        EXPECT_EQ(top(3, 0, "ree\r\n\r\n.\r\n"), (Completion{pop3Top, 0}));
        EXPECT_EQ(rec.lines, headerLines("three"));
        EXPECT_EQ(fake->takeWritten(), "TOP 1 0\r\nTOP 2 0\r\nRETR 1\r\nRETR 2\r\nTOP 3 0\r\n");

        EXPECT_EQ(rec.transcript(traced), "> TOP 1 0\n> TOP 2 0\n< +OK\n> RETR 1\n< +OK\n< +OK\n"
                                          "> RETR 2\n> TOP 3 0\n< +OK\n< +OK\n");
        EXPECT_EQ(rec.eventsOf("MessageBegin").size(), 5u);
        EXPECT_EQ(rec.eventsOf("MessageEnd").size(), 5u);
        EXPECT_EQ(heard, (std::vector<QByteArray>{"+OK", "Subject: one", "", ".", "+OK", "Subject: two", "", ".",
                                                  "+OK", "Subject: one", "", "body one", ".", "+OK", "Subject: two",
                                                  "", "body two", ".", "+OK", "Subject: three", "", "."}));
    }
}

// A hint goes only with a TOP or a RETR: never behind a QUIT or a DELE.
TEST_F(Pop3ClientAhead, AHintGoesOnlyWithATopOrARetr)
{
    loginPipelining();
    EXPECT_EQ(top(1, 2, topAnswer("one") + topAnswer("two")), (Completion{pop3Top, 0}));
    EXPECT_EQ(top(2, 3, {}), (Completion{pop3Top, 0}));
    fake->takeWritten();
    cli->SetMsgNum(2);
    EXPECT_EQ(exchange([&] { cli->Dele(); }, "+OK\r\n"), (Completion{pop3Dele, 0}));
    EXPECT_EQ(fake->takeWritten(), "DELE 2\r\n");
    cli->SetNextTop(3, 0);
    const std::size_t n = rec.done.size();
    cli->Quit();
    EXPECT_EQ(fake->takeWritten(), "QUIT\r\n");
    fake->send("+OK bye\r\n");
    fake->drop(0);
    EXPECT_EQ(rec.next(n), (Completion{pop3Quit, 0}));
}

// The owner may ask for something else than the hinted TOP: the answer
// ahead is then dropped (read to its end when still on its way) and the TOP
// asked again when its turn comes. Every answer still goes to its command.
TEST_F(Pop3ClientAhead, AnAnswerAheadNotAskedForIsDroppedAndTheTopAskedAgain)
{
    struct Case {
        const char* name;
        QByteArray aheadComes;  // of TOP 2's answer, before TOP 5 is asked
        QByteArray written;     // by TOP 5 with TOP 6 hinted
        QByteArray rest;        // the rest of the answers, with TOP 5's
    };
    const Case cases[] = {
        // Slot free again: TOP 6 goes behind TOP 5.
        {"arrived whole", topAnswer("two"), "TOP 5 0\r\nTOP 6 0\r\n", topAnswer("five") + topAnswer("six")},
        // Still coming: no second TOP on its way meanwhile.
        {"still coming", "+OK\r\nSubject: two\r\n", "TOP 5 0\r\n", "\r\n.\r\n" + topAnswer("five")},
        {"refused", "-ERR no such message\r\n", "TOP 5 0\r\nTOP 6 0\r\n", topAnswer("five") + topAnswer("six")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        loginPipelining();
        EXPECT_EQ(top(1, 2, topAnswer("one") + c.aheadComes), (Completion{pop3Top, 0}));
        fake->takeWritten();
        EXPECT_EQ(top(5, 6, c.rest), (Completion{pop3Top, 0}));
        EXPECT_EQ(fake->takeWritten(), c.written);
        EXPECT_EQ(rec.lines, headerLines("five"));
        EXPECT_EQ(cli->HeaderSubject(), "five");
        EXPECT_EQ(top(2, 0, topAnswer("two")), (Completion{pop3Top, 0}));
        EXPECT_EQ(fake->takeWritten(), "TOP 2 0\r\n");
        EXPECT_EQ(rec.lines, headerLines("two"));
    }
}

// What an answer ahead says is what its TOP gets: a refusal fails the TOP
// when asked; an answer past the bound kept ahead is read and dropped, and
// the TOP asked again; one past the bound of any answer ends the session.
TEST_F(Pop3ClientAhead, AnAnswerAheadHoldsItsFailuresAndBounds)
{
    loginPipelining();
    EXPECT_EQ(top(1, 2, topAnswer("one") + "-ERR no such message\r\n"), (Completion{pop3Top, 0}));
    EXPECT_EQ(top(2, 0, {}), (Completion{pop3Top, 500}));
    EXPECT_EQ(cli->ErrorMessage(), "-ERR no such message");
    EXPECT_EQ(fake->takeWritten(), "TOP 1 0\r\nTOP 2 0\r\n");

    const QByteArray line(999, 'b');
    QByteArray big = "+OK\r\n" + header("big");
    qsizetype bodyLines = 0;
    for (; big.size() <= TCustomPop3Cli::MaxPrefetchBytes + 1000; ++bodyLines)
        big += line + "\r\n";
    big += ".\r\n";
    EXPECT_EQ(top(3, 4, topAnswer("three") + big), (Completion{pop3Top, 0}));
    EXPECT_EQ(fake->takeWritten(), "TOP 3 0\r\nTOP 4 0\r\n");
    EXPECT_EQ(top(4, 0, big), (Completion{pop3Top, 0}));
    EXPECT_EQ(fake->takeWritten(), "TOP 4 0\r\n");
    ASSERT_EQ(qsizetype(rec.lines.size()), 2 + bodyLines);
    EXPECT_EQ(rec.lines.back(), line);

    // Nothing waits for that answer, so nothing else would stop it.
    cli->SetMultiLineReplyBound(TCustomPop3Cli::MaxPrefetchBytes);
    EXPECT_EQ(top(5, 6, topAnswer("five") + big), (Completion{pop3Top, 0}));
    EXPECT_TRUE(WaitUntil([&] { return !cli->Connected(); }));
    EXPECT_TRUE(fake->abortRequested);
    EXPECT_EQ(rec.eventsOf("SessionClosed").size(), 1u);
    EXPECT_EQ(cli->ErrorMessage(), "-ERR Reply longer than " + QByteArray::number(TCustomPop3Cli::MaxPrefetchBytes)
                                       + " bytes");
}

// Commands the walk sends between (a DELE, the QUIT, a header check) go
// behind an answer ahead still coming: each gets its own answer, and the
// answer ahead stays for its TOP.
TEST_F(Pop3ClientAhead, CommandsBehindAnAnswerAheadGetTheirOwnAnswers)
{
    struct Case {
        const char* name;
        std::function<void(TPop3Cli&)> call;
        QByteArray written;
        QByteArray answer;  // after the rest of TOP 2's answer
        Completion done;
    };
    const Case cases[] = {
        {"DELE", [](TPop3Cli& c) { c.SetMsgNum(1); c.Dele(); }, "DELE 1\r\n", "+OK deleted\r\n", {pop3Dele, 0}},
        {"DELE refused", [](TPop3Cli& c) { c.SetMsgNum(1); c.Dele(); }, "DELE 1\r\n", "-ERR locked\r\n",
         {pop3Dele, 500}},
        {"a header check", [](TPop3Cli& c) { c.SetMsgNum(1); c.SetMsgLines(0); c.Top(); }, "TOP 1 0\r\n",
         "+OK\r\nSubject: one again\r\n\r\n.\r\n", {pop3Top, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        loginPipelining();
        EXPECT_EQ(top(1, 2, topAnswer("one") + "+OK\r\nSubject: tw"), (Completion{pop3Top, 0}));
        fake->takeWritten();
        rec.lines.clear();
        EXPECT_EQ(exchange([&] { c.call(*cli); }, "o\r\n\r\n.\r\n" + c.answer), c.done);
        EXPECT_EQ(fake->takeWritten(), c.written);
        if (c.done.rq == pop3Top)
            EXPECT_EQ(rec.lines, headerLines("one again"));
        EXPECT_EQ(top(2, 0, {}), (Completion{pop3Top, 0}));
        EXPECT_EQ(rec.lines, headerLines("two"));
        EXPECT_TRUE(fake->takeWritten().isEmpty());
    }
    // QUIT: answered after the answer ahead, which is then of no use.
    TearDown();
    SetUp();
    loginPipelining();
    EXPECT_EQ(top(1, 2, topAnswer("one") + "+OK\r\nSubject: tw"), (Completion{pop3Top, 0}));
    const std::size_t n = rec.done.size();
    cli->Quit();
    fake->send("o\r\n\r\n.\r\n+OK bye\r\n");
    EXPECT_FALSE(WaitUntil([&] { return rec.done.size() > n; }, 50));
    EXPECT_EQ(cli->ProtocolState(), pop3Disconnected);
    EXPECT_EQ(cli->LastResponse(), "+OK bye");
    fake->drop(0);
    EXPECT_EQ(rec.next(n), (Completion{pop3Quit, 0}));
}

// A connection lost while an answer ahead comes ends the open request; the
// next connection knows nothing of the last one's server.
TEST_F(Pop3ClientAhead, ALostConnectionForgetsTheAnswerAhead)
{
    loginPipelining();
    EXPECT_EQ(top(1, 2, topAnswer("one") + "+OK\r\nSubject: tw"), (Completion{pop3Top, 0}));
    cli->SetMsgNum(1);
    const std::size_t n = rec.done.size();
    cli->Retr();
    fake->drop(wsock::ConnectionReset);
    EXPECT_EQ(rec.next(n).error, 10004);
    EXPECT_EQ(cli->State(), pop3Ready);
    EXPECT_EQ(transportsMade, 1);
    connectWith("+OK again");
    EXPECT_FALSE(cli->CapabilitiesKnown());
    EXPECT_FALSE(cli->Pipelining());
}

// A reply that repeats the password is replaced whole, never masked where
// the password stands: with a short password that would show it.
TEST(Pop3ReplyText, WithoutSecret)
{
    const QByteArray note = kSecretWithheld;
    struct Case {
        const char* name;
        QByteArray text, secret, shown;
    };
    const Case cases[] = {
        {"no password in it", "+OK 12 x y", "pw", "+OK 12 x y"},
        {"no password known", "+OK 12 x y", "", "+OK 12 x y"},
        {"a one-letter password", "+OK 12 x y", "x", "+OK " + note},
        {"a traced error", "< -ERR s3cr3t-pw is wrong", "s3cr3t-pw", "< -ERR " + note},
        {"a traced reply without status", "< s3cr3t", "s3cr3t", "< " + note},
        {"the password in the status word", "< +OK fine", "OK", note},
        {"plain text", "was s3cr3t", "s3cr3t", note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithoutSecret(c.text, c.secret), c.shown);
    }
}

TEST(Pop3ClientNames, TablesFollowTheEnumerations)
{
    EXPECT_STREQ(ClientStateNames[pop3WaitingResponse], "WaitingResponse");
    EXPECT_STREQ(ClientStateNames[pop3Abort], "Abort");
    EXPECT_STREQ(RequestNames[pop3RSet], "RSet");
    EXPECT_STREQ(RequestNames[pop3Custom], "Custom");
    EXPECT_STREQ(RequestNames[pop3Capa], "Capa");
}

} // namespace
