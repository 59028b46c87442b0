// The main road: a real mail client logs in to Tarnock's local server with
// the combined login of a dovecot mailbox that was never polled; its QUIT
// starts the first poll; the next session receives the real mail byte for
// byte. Clients: Python's poplib and fetchmail.
#include "bound_text_library.h"
#include "client_process.h"
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "local_server_poll_fixture.h"

#include <QProcess>
#include <QStandardPaths>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

namespace {

const QString kScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts");

QByteArray LongLineMessage()
{
    return "From: Long <long@example.org>\nTo: alice@example.net\nSubject: long line\n\n"
        + QByteArray(1500, 'L') + "\nend\n";
}

std::vector<QByteArray> Mailbox()
{
    return {DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml"),
            DovecotFixture::peerMessage("header-only.eml"), DovecotFixture::peerMessage("no-final-newline.eml"),
            LongLineMessage()};
}

class PollMainRoadTest : public LocalServerPollTest {
protected:
    bool startDovecot(const std::vector<QByteArray>& messages = Mailbox())
    {
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        if (!dc || !dc->seed("alice", messages, &why)) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        return true;
    }
    QByteArray login() const { return "alice#127.0.0.1:" + QByteArray::number(dc->port()); }

    // A poplib session through Tarnock that saves every message it gets
    // into a folder of the test's.
    ClientRun fetchWithPoplib(const QString& python, const QString& folder)
    {
        return RunClient(python, {kScripts + "/pop3_fetch_all.py", QString::number(localPort),
                                  QString::fromLatin1(login()), QStringLiteral("alicepw"), folder});
    }
    // The messages a session saved are the server's, byte for byte, and no more.
    void expectReceived(const QString& folder, const std::vector<QByteArray>& messages)
    {
        QList<QByteArray> want, got;
        for (const QByteArray& m : messages)
            want << AsServed(m);
        const int n = static_cast<int>(messages.size());
        for (int i = 1; i <= n; ++i)
            got << readFile(QFile::encodeName(folder + QStringLiteral("/%1.eml").arg(i, 4, 10, QLatin1Char('0'))));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want);
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/%1.eml").arg(n + 1, 4, 10, QLatin1Char('0'))));
    }

    std::unique_ptr<DovecotFixture> dc;
};

TEST_F(PollMainRoadTest, PoplibReceivesTheRealMailAfterTheFirstQuit)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QString python = FindProgram("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(startDovecot());
    ASSERT_NE(localPort, 0);
    const int n = static_cast<int>(Mailbox().size());

    // First session: the account is new, its mailbox empty.
    const QString first = dir.filePath(QStringLiteral("first"));
    ClientRun run = fetchWithPoplib(python, first);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_FALSE(QFile::exists(first + "/0001.eml"));

    ASSERT_TRUE(waitForFirstPoll(n)) << clientLog().constData();
    ClientCustomData* a = account();
    EXPECT_EQ(a->AcceptedPassword, QByteArray("alicepw"));
    for (const QByteArray& h : files(a, "Hdr-"))
        EXPECT_TRUE(readFile(h).contains("\r\nX-Tarnock-MessageUidl: ")) << h.constData();

    // Next session: every message, byte for byte, in the server's order.
    const QString second = dir.filePath(QStringLiteral("second"));
    run = fetchWithPoplib(python, second);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    expectReceived(second, Mailbox());
    // One TOP and one RETR per message on the remote side.
    EXPECT_EQ(logCount("> TOP "), n);
    EXPECT_EQ(logCount("> RETR "), n);

    // Delivered to the mail client: with no retention the next pass deletes
    // every message on dovecot, each after a look at its header (TOP n 0),
    // and nothing is fetched again.
    ClientCustomData* a2 = account();
    ASSERT_TRUE(WaitUntil([&] { return a2->NoMailClient; }));
    for (const QByteArray& h : files(a2, "Hdr-"))
        EXPECT_TRUE(AttrToMessageState(FileGetAttr(h)) & Delivered) << h.constData();
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount("> DELE "), n);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 0; }));
    EXPECT_EQ(logCount("> TOP "), 2 * n);
    EXPECT_EQ(logCount("> RETR "), n);
}

TEST_F(PollMainRoadTest, FetchmailReceivesTheRealMailAfterTheFirstQuit)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QString fetchmail = FindProgram("fetchmail");
    const QString python = FindProgram("python3");
    if (fetchmail.isEmpty() || python.isEmpty())
        GTEST_SKIP() << "fetchmail or python3 is not installed";
    ASSERT_TRUE(startDovecot());
    const int n = static_cast<int>(Mailbox().size());

    const QString home = dir.filePath(QStringLiteral("home"));
    const QString out = dir.filePath(QStringLiteral("fetched"));
    ASSERT_TRUE(QDir().mkpath(home));
    const QByteArray poll = "poll 127.0.0.1 with proto POP3 and port " + QByteArray::number(localPort)
                            + " and timeout 20\n  auth password bad-header accept\n"
                              "  user \"" + login() + "\" there with password \"alicepw\" is \"tester\" here\n"
                            "  options keep fetchall no rewrite no stripcr no forcecr\n  sslproto ''\n"
                            "  mda \"" + python.toLatin1() + " " + kScripts.toLatin1() + "/save_message.py "
                            + out.toLatin1() + "\"\n";

    // First run: an empty mailbox (fetchmail says so with exit status 1).
    ClientRun run = RunFetchmail(home, poll);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 1) << run.output.toStdString();
    ASSERT_TRUE(waitForFirstPoll(n)) << clientLog().constData();

    run = RunFetchmail(home, poll);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    QList<QByteArray> want, got;
    for (const QByteArray& m : Mailbox()) {
        QByteArray w = AsServed(m);
        // fetchmail ends a header that has no empty line with one itself.
        if (!w.contains("\r\n\r\n"))
            w += "\r\n";
        want << w;
    }
    for (int i = 1; i <= n; ++i)
        got << readFile(QFile::encodeName(out + QStringLiteral("/%1.eml").arg(i, 4, 10, QLatin1Char('0'))));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << run.output.toStdString();
}

// A mail client through Tarnock with mail whose Subjects need the text
// library: the message list shows them in UTF-8, and the client receives
// every message as the server holds it.
TEST_F(PollMainRoadTest, PoplibThroughTarnockWithSubjectsMadeReadable)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QString python = FindProgram("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    BoundTextLibrary lib;
    ASSERT_TRUE(lib.bound());
    const std::vector<QByteArray> messages = {
        "From: a@example.org\nTo: alice@example.net\nSubject: =?koi8-r?B?8NLJ18XU?=\n\nfirst\n",
        "From: b@example.org\nTo: alice@example.net\nSubject: \xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0\n\nsecond\n",
    };
    ASSERT_TRUE(startDovecot(messages));
    ClientRun run = fetchWithPoplib(python, dir.filePath(QStringLiteral("first")));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    ASSERT_TRUE(waitForFirstPoll(2)) << clientLog().constData();

    const QByteArray privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    QList<VTMessageData*> rs = rows(account());
    ASSERT_EQ(rs.size(), 2);
    std::sort(rs.begin(), rs.end(), [](auto* x, auto* y) { return x->Number < y->Number; });
    EXPECT_EQ(rs[0]->Subject, " " + privet);
    EXPECT_EQ(rs[1]->Subject, " " + privet + " \xD0\xBC\xD0\xB8\xD1\x80");
    EXPECT_TRUE(clientLog().contains("subject: " + privet + "\n")) << clientLog().constData();

    const QString second = dir.filePath(QStringLiteral("second"));
    run = fetchWithPoplib(python, second);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    expectReceived(second, messages);
}

} // namespace
