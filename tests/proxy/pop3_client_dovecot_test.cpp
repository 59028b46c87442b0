// The POP3 client against a real dovecot on 127.0.0.1: the request chain the
// poll runs, message bytes, the edge-case messages, a wrong password, UIDL
// stability and deletion only on QUIT.
#include "pop3_client_harness.h"
#include "support/dovecot_fixture.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The seeded mailbox of alice, in order.
const char* const SeededFiles[] = {"plain.eml", "dots.eml", "no-final-newline.eml",
                                   "header-only.eml"};

// What the server sends for a stored message: CR LF line ends, and a last
// line without an end gets one.
QByteArray OnTheWire(QByteArray stored)
{
    stored.replace("\n", "\r\n");
    if (!stored.endsWith("\r\n"))
        stored += "\r\n";
    return stored;
}

// A client session with every event recorded; requests run one at a time.
struct Session {
    TPop3Cli cli;
    ClientRecorder rec;

    Session(const DovecotFixture& dc, const QByteArray& user, const QByteArray& password)
    {
        rec.bind(cli);
        cli.SetHost(dc.host());
        cli.SetPort(QString::number(dc.port()));
        cli.SetUserName(user);
        cli.SetPassWord(password);
        cli.SetTimeout(10000);
    }

    // Runs one request to its completion; returns its error code.
    int run(TPop3Request rq, const std::function<void(TPop3Cli&)>& call)
    {
        const std::size_t n = rec.done.size();
        rec.lines.clear();
        call(cli);
        const Completion c = rec.next(n, 15000);
        EXPECT_EQ(c.rq, rq);
        return c.rq == rq ? c.error : -1;
    }

    // The last RETR or TOP answer, put back together.
    QByteArray message() const
    {
        QByteArray m;
        for (const QByteArray& l : rec.lines)
            m += l + "\r\n";
        return m;
    }

    bool login()
    {
        return run(pop3Connect, [](TPop3Cli& c) { c.Connect(); }) == 0
               && run(pop3User, [](TPop3Cli& c) { c.User(); }) == 0
               && run(pop3Pass, [](TPop3Cli& c) { c.Pass(); }) == 0;
    }

    std::vector<std::pair<int, QByteArray>> uidls()
    {
        std::vector<std::pair<int, QByteArray>> out;
        cli.OnUidlLine = [&](TCustomPop3Cli* s) { out.emplace_back(s->MsgNum(), s->MsgUidl()); };
        cli.SetMsgNum(0);
        EXPECT_EQ(run(pop3Uidl, [](TPop3Cli& c) { c.Uidl(); }), 0);
        rec.bind(cli);
        return out;
    }
};

class Pop3ClientDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        TARNOCK_REQUIRE_DOVECOT();
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}, {"bob", "bobpw"}}, &why);
        ASSERT_TRUE(dc) << why.toStdString();
        for (const char* f : SeededFiles) {
            const QByteArray m = DovecotFixture::peerMessage(QString::fromLatin1(f));
            ASSERT_FALSE(m.isEmpty()) << f;
            stored.push_back(m);
        }
        ASSERT_TRUE(dc->seed("alice", stored, &why)) << why.toStdString();
    }

    void TearDown() override
    {
        if (HasFailure() && dc)
            std::cerr << "dovecot log:\n" << dc->log().toStdString();
    }

    std::unique_ptr<DovecotFixture> dc;
    std::vector<QByteArray> stored;
};

TEST_F(Pop3ClientDovecot, PollChainReadsAsTranscript)
{
    Session s(*dc, "alice", "alicepw");
    ASSERT_TRUE(s.login());

    ASSERT_EQ(s.run(pop3Stat, [](TPop3Cli& c) { c.Stat(); }), 0);
    qint32 total = 0;
    for (const QByteArray& m : stored)
        total += m.count('\n') + m.size();  // sizes count CR LF
    EXPECT_EQ(s.cli.MsgCount(), 4);
    EXPECT_EQ(s.cli.MsgSize(), total);

    s.cli.SetMsgNum(0);
    ASSERT_EQ(s.run(pop3List, [](TPop3Cli& c) { c.List(); }), 0);
    std::vector<std::string> expectedList = {"ListBegin"};
    for (std::size_t i = 0; i < stored.size(); ++i)
        expectedList.push_back("ListLine " + std::to_string(i + 1) + " "
                               + std::to_string(stored[i].count('\n') + stored[i].size()));
    expectedList.push_back("ListEnd");
    EXPECT_EQ(s.rec.eventsOf("List"), expectedList);

    s.cli.SetMsgNum(2);
    ASSERT_EQ(s.run(pop3Uidl, [](TPop3Cli& c) { c.Uidl(); }), 0);
    EXPECT_EQ(s.cli.MsgNum(), 2);
    const QByteArray uidl2 = s.cli.MsgUidl();
    EXPECT_EQ(uidl2.size(), 16);

    s.cli.SetMsgNum(2);
    s.cli.SetMsgLines(1);
    ASSERT_EQ(s.run(pop3Top, [](TPop3Cli& c) { c.Top(); }), 0);
    EXPECT_EQ(s.cli.HeaderSubject(), "lines that begin with dots");
    EXPECT_EQ(s.rec.lines.back(), "before");

    s.cli.SetMsgNum(2);
    ASSERT_EQ(s.run(pop3Retr, [](TPop3Cli& c) { c.Retr(); }), 0);
    EXPECT_EQ(s.message(), OnTheWire(stored[1]));

    s.cli.SetMsgNum(1);
    ASSERT_EQ(s.run(pop3Dele, [](TPop3Cli& c) { c.Dele(); }), 0);
    ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
    EXPECT_FALSE(s.cli.Connected());
    EXPECT_EQ(s.cli.ProtocolState(), pop3Disconnected);

    EXPECT_EQ(s.rec.transcript(),
              "< +OK Dovecot (Debian) ready.\n"
              "> USER alice\n"
              "< +OK\n"
              "> PASS ********\n"
              "< +OK Logged in.\n"
              "> STAT\n"
              "< +OK 4 " + std::to_string(total) + "\n"
              "> LIST\n"
              "< +OK 4 messages:\n"
              "> UIDL 2\n"
              "< +OK 2 " + uidl2.toStdString() + "\n"
              "> TOP 2 1\n"
              "< +OK\n"
              "> RETR 2\n"
              "< +OK " + std::to_string(stored[1].count('\n') + stored[1].size()) + " octets\n"
              "> DELE 1\n"
              "< +OK Marked to be deleted.\n"
              "> QUIT\n"
              "< +OK Logging out, messages deleted.\n");
    EXPECT_EQ(s.rec.eventsOf("SessionClosed").size(), 1u);
}

TEST_F(Pop3ClientDovecot, EveryMessageArrivesByteForByte)
{
    Session s(*dc, "alice", "alicepw");
    ASSERT_TRUE(s.login());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(SeededFiles[i]);
        s.cli.SetMsgNum(int(i + 1));
        ASSERT_EQ(s.run(pop3Retr, [](TPop3Cli& c) { c.Retr(); }), 0);
        EXPECT_EQ(s.message(), OnTheWire(stored[i]));
    }
    ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
}

TEST_F(Pop3ClientDovecot, TopGivesTheHeaderAndTheAskedBodyLines)
{
    struct Case {
        const char* name;
        int msg;
        int lines;
        QByteArray expected;
        bool headerEnded;
    };
    const std::vector<Case> cases = {
        {"one body line", 1, 1,
         OnTheWire(stored[0].left(stored[0].indexOf("\n\n") + 2) + "First body line.\n"), true},
        {"no body lines", 1, 0, OnTheWire(stored[0].left(stored[0].indexOf("\n\n") + 2)), true},
        {"more lines than the body", 3, 50, OnTheWire(stored[2]), true},
        // A header-only message has no empty line, so the header never ends.
        {"header only", 4, 5, OnTheWire(stored[3]), false},
    };
    Session s(*dc, "alice", "alicepw");
    ASSERT_TRUE(s.login());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.cli.SetMsgNum(c.msg);
        s.cli.SetMsgLines(c.lines);
        ASSERT_EQ(s.run(pop3Top, [](TPop3Cli& cl) { cl.Top(); }), 0);
        EXPECT_EQ(s.message(), c.expected);
        EXPECT_EQ(s.cli.HeaderPart(), !c.headerEnded);
        EXPECT_FALSE(s.cli.HeaderSubject().isEmpty());
    }
}

TEST_F(Pop3ClientDovecot, WrongPasswordEndsPassWith500)
{
    Session s(*dc, "alice", "not-the-password");
    ASSERT_EQ(s.run(pop3Connect, [](TPop3Cli& c) { c.Connect(); }), 0);
    ASSERT_EQ(s.run(pop3User, [](TPop3Cli& c) { c.User(); }), 0);
    EXPECT_EQ(s.run(pop3Pass, [](TPop3Cli& c) { c.Pass(); }), 500);
    EXPECT_EQ(s.cli.ErrorMessage(), "-ERR [AUTH] Authentication failed.");
    EXPECT_EQ(s.cli.ProtocolState(), pop3WaitingPass);
    EXPECT_EQ(s.rec.transcript(3), "> PASS ********\n< -ERR [AUTH] Authentication failed.\n");
    EXPECT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
}

TEST_F(Pop3ClientDovecot, UidlsStayTheSameAcrossSessionsAndDeletions)
{
    std::vector<std::pair<int, QByteArray>> first;
    {
        Session s(*dc, "alice", "alicepw");
        ASSERT_TRUE(s.login());
        first = s.uidls();
        ASSERT_EQ(first.size(), 4u);
        for (const auto& [num, id] : first) {
            s.cli.SetMsgNum(num);
            ASSERT_EQ(s.run(pop3Uidl, [](TPop3Cli& c) { c.Uidl(); }), 0);
            EXPECT_EQ(s.cli.MsgUidl(), id) << num;
        }
        s.cli.SetMsgNum(1);
        ASSERT_EQ(s.run(pop3Dele, [](TPop3Cli& c) { c.Dele(); }), 0);
        ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
    }
    Session s(*dc, "alice", "alicepw");
    ASSERT_TRUE(s.login());
    const auto second = s.uidls();
    ASSERT_EQ(second.size(), 3u);
    for (std::size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(second[i].first, int(i + 1));
        EXPECT_EQ(second[i].second, first[i + 1].second);
    }
    ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
}

TEST_F(Pop3ClientDovecot, DeleTakesEffectOnlyAfterQuit)
{
    auto statOf = [&]() -> int {
        Session s(*dc, "alice", "alicepw");
        if (!s.login())
            return -1;
        EXPECT_EQ(s.run(pop3Stat, [](TPop3Cli& c) { c.Stat(); }), 0);
        EXPECT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
        return s.cli.MsgCount();
    };
    {
        // Marked, then the session is dropped without QUIT.
        Session s(*dc, "alice", "alicepw");
        ASSERT_TRUE(s.login());
        s.cli.SetMsgNum(1);
        ASSERT_EQ(s.run(pop3Dele, [](TPop3Cli& c) { c.Dele(); }), 0);
        s.cli.SetMsgNum(1);
        EXPECT_EQ(s.run(pop3Retr, [](TPop3Cli& c) { c.Retr(); }), 500);
        EXPECT_EQ(s.cli.ErrorMessage(), "-ERR Message is deleted.");
        const std::size_t n = s.rec.done.size();
        s.cli.Abort();
        // The request had ended already: the close completes nothing.
        EXPECT_FALSE(WaitUntil([&] { return s.rec.done.size() > n; }, 50));
        EXPECT_EQ(s.rec.eventsOf("SessionClosed").size(), 1u);
    }
    EXPECT_EQ(statOf(), 4);
    EXPECT_EQ(dc->storedCount("alice"), 4);
    {
        Session s(*dc, "alice", "alicepw");
        ASSERT_TRUE(s.login());
        s.cli.SetMsgNum(1);
        ASSERT_EQ(s.run(pop3Dele, [](TPop3Cli& c) { c.Dele(); }), 0);
        ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
    }
    EXPECT_EQ(statOf(), 3);
    EXPECT_EQ(dc->storedCount("alice"), 3);
}

TEST_F(Pop3ClientDovecot, ConnectByHostNameAndOpen)
{
    Session s(*dc, "bob", "bobpw");
    s.cli.SetHost(QStringLiteral("localhost"));
    EXPECT_EQ(s.run(pop3Open, [](TPop3Cli& c) { c.Open(); }), 0);
    EXPECT_EQ(s.cli.ProtocolState(), pop3Transaction);
    ASSERT_EQ(s.run(pop3Stat, [](TPop3Cli& c) { c.Stat(); }), 0);
    EXPECT_EQ(s.cli.MsgCount(), 0);
    EXPECT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);
}

} // namespace

namespace {

// The fixture itself: what other tests rely on when they reuse it.
TEST(DovecotFixtureSelf, SeedsInOrderAndStopsByPid)
{
    EnsureCoreApplication();
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    EXPECT_FALSE(DovecotFixture::start({{"bad:name", "pw"}}, &why));
    EXPECT_FALSE(why.isEmpty());

    auto dc = DovecotFixture::start({{"carol", "carolpw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    std::vector<QByteArray> msgs;
    for (int i = 1; i <= 12; ++i)
        msgs.push_back("Subject: number " + QByteArray::number(i) + "\r\n\r\nbody\r\n");
    ASSERT_TRUE(dc->seed("carol", {msgs.begin(), msgs.begin() + 5}, &why)) << why.toStdString();
    ASSERT_TRUE(dc->seed("carol", {msgs.begin() + 5, msgs.end()}, &why)) << why.toStdString();
    EXPECT_FALSE(dc->seed("nobody-here", msgs));
    EXPECT_EQ(dc->storedCount("carol"), 12);

    Session s(*dc, "carol", "carolpw");
    ASSERT_TRUE(s.login());
    std::vector<QByteArray> subjects;
    for (int i = 1; i <= 12; ++i) {
        s.cli.SetMsgNum(i);
        s.cli.SetMsgLines(0);
        ASSERT_EQ(s.run(pop3Top, [](TPop3Cli& c) { c.Top(); }), 0);
        subjects.push_back(s.cli.HeaderSubject());
    }
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(subjects[i - 1], "number " + QByteArray::number(i));
    ASSERT_EQ(s.run(pop3Quit, [](TPop3Cli& c) { c.Quit(); }), 0);

    const qint64 pid = dc->pid();
    const quint16 port = dc->port();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(dc->stop());
    EXPECT_EQ(::kill(pid_t(pid), 0), -1) << "server still running";
    // Nothing answers on its port any more.
    TPop3Cli probe;
    ClientRecorder rec;
    rec.bind(probe);
    probe.SetHost(QStringLiteral("127.0.0.1"));
    probe.SetPort(QString::number(port));
    probe.Connect();
    EXPECT_EQ(rec.next(0), (Completion{pop3Connect, 10061}));
}

} // namespace
