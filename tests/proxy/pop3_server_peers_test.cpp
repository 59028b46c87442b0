// The local POP3 server component against real mail clients: Python's
// poplib and fetchmail fetch the fixed mailbox and must receive every
// message byte for byte.
#include "proxy/pop3_server.h"

#include "client_process.h"
#include "pop3_server_test_mailbox.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

// Lets gtest print failing byte strings as text: each CR shows as \r and each LF as \n plus a real
// line break, so a multi-line reply reads line by line.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

using pop3test::TestMailbox;
using pop3test::WithFinalLineEnd;

namespace {

// Directory of the Python client scripts, fixed at build time from the source directory the build
// passes in.
const QString kScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts");

// Used as the first base class: bases are built before members, so the core application exists
// before the mailbox and server members are constructed.
struct AppFirst {
    AppFirst() { EnsureCoreApplication(); }
};

// One listening server per test, with the fixed mailbox and a fresh temporary directory for the
// client's output that is removed with the fixture.
struct PeerServer : AppFirst {
    TestMailbox mb;
    TPop3Server server;
    QTemporaryDir dir;

    PeerServer()
    {
        // The mailbox handlers are bound before the server starts listening, so no client can
        // reach a server without them.
        mb.Bind(server);
        server.HelloMessage = "Tarnock POP3 server ready";
        server.SrvAddr = "127.0.0.1";
        // Port "0" lets the system pick a free port; Port() reads back the one actually chosen.
        server.SrvPort = "0";
        server.SetActive(true);
    }
    // The port as text, ready for a command line or a run-control file.
    QString Port() const { return QString::number(server.ListeningPort()); }
};

// A missing client program skips the test outside CI and fails it in CI.
QString FindProgram(const char* name)
{
    // Searches PATH; an empty result means the program was not found.
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
    // Only the exact value "true" counts as CI; elsewhere the caller skips the test on the empty
    // path.
    if (path.isEmpty() && qEnvironmentVariable("CI") == QLatin1String("true"))
        ADD_FAILURE() << name << " is not installed";
    return path;
}


// A missing file yields a marker naming the path instead of empty bytes, so it cannot compare
// equal to an empty expected message and the failure shows which file is absent.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing " + path.toUtf8() + ">");
}

// TOP n 0 as the client returns it: the data lines of the reply.
QByteArray TopData(const TestMailbox& mb, int n)
{
    // The client stores only the data lines, so everything up to and including the first LF (the
    // status line) is dropped; with no LF, indexOf gives -1 and mid(0) keeps the whole text.
    const QByteArray head = mb.Top(n, 0);
    return head.mid(head.indexOf('\n') + 1);
}

// The script gets the port, user name, password and output directory, and writes each message, its
// TOP data and the server's replies there.
TEST(Pop3ServerPeers, PoplibFetchesEveryMessageByteForByte)
{
    const QString python = FindProgram("python3");
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    PeerServer ps;
    const QString out = ps.dir.filePath("poplib");
    const ClientRun run = RunClient(python,
                                    {kScripts + "/pop3_fetch_all.py", ps.Port(), "alice", "secret", out},
                                    QProcessEnvironment::systemEnvironment());
    // A client that hangs or fails stops the test here; the exit code check prints the client's
    // output.
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();

    for (int n = 1; n <= ps.mb.Count(); ++n) {
        SCOPED_TRACE(n);
        // Output files carry four-digit, zero-padded numbers: message 7 is read from "0007.eml"
        // and "0007.top".
        const QString base = out + QStringLiteral("/%1").arg(n, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(ReadFile(base + ".eml"), WithFinalLineEnd(ps.mb.messages[n - 1]));
        EXPECT_EQ(ReadFile(base + ".top"), TopData(ps.mb, n));
    }
    const QByteArray session = ReadFile(out + "/session.txt");
    // The script writes the replies with plain LF line ends; the session must open with the
    // greeting and both login replies, and end with the sign-off.
    EXPECT_TRUE(session.startsWith("+OK Tarnock POP3 server ready\n+OK Hello, alice\n"
                                   "+OK Welcome to Tarnock POP3 server\n"))
        << session.toStdString();
    EXPECT_TRUE(session.endsWith("+OK POP3 server signing off\n")) << session.toStdString();
    // The mailbox is locked once for the whole session.
    EXPECT_EQ(ps.mb.locks, 1);
    // The disconnect may reach the mailbox after the client has already exited, so it is awaited
    // rather than read at once.
    EXPECT_TRUE(WaitUntil([&] { return ps.mb.disconnects == 1; }));
    // The trace shows PASS with its argument masked, and the password text appears nowhere in it.
    EXPECT_TRUE(ps.mb.TraceContains("PASS ********"));
    EXPECT_FALSE(ps.mb.TraceContains("secret"));
}

// fetchmail needs python3 too: it hands each fetched message to save_message.py, which writes it
// to the output directory.
TEST(Pop3ServerPeers, FetchmailFetchesEveryMessageByteForByte)
{
    const QString fetchmail = FindProgram("fetchmail");
    const QString python = FindProgram("python3");
    if (fetchmail.isEmpty() || python.isEmpty())
        GTEST_SKIP() << "fetchmail or python3 is not installed";
    // serverOptions and userOptions are spliced into the run-control text below; command is looked
    // up in the trace to prove which path fetched the messages.
    struct Case {
        const char* name;
        const char* serverOptions;
        const char* userOptions;
        const char* command;  // the command that fetched the messages
    };
    // Without uidl fetchmail lists and fetches every message with RETR; with uidl it fetches
    // through TOP with the large line count shown; "RETR 5" or "TOP 5 ..." shows the last message
    // was fetched that way.
    const Case cases[] = {
        {"every message (LIST, RETR)", "", "keep fetchall", "RETR 5"},
        {"new messages only (UIDL, TOP n 99999999)", " uidl", "keep", "TOP 5 99999999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, so its lock, disconnect and trace counts start from zero.
        PeerServer ps;
        // A private home: fetchmail keeps its lock and id files there, and
        // takes the password only from its run-control file.
        const QString home = ps.dir.filePath("home");
        const QString out = ps.dir.filePath("fetched");
        ASSERT_TRUE(QDir().mkpath(home));
        // The options keep the messages on the server and leave their bytes unchanged (no header
        // rewrite, no CR stripped or added), so the saved files can be compared byte for byte.
        const ClientRun run = RunFetchmail(
            home,
            "poll 127.0.0.1 with proto POP3 and port " + ps.Port().toLatin1() + " and timeout 20\n"
            "  auth password bad-header accept" + QByteArray(c.serverOptions) + "\n"
            "  user \"alice\" there with password \"secret\" is \"tester\" here\n"
            "  options " + QByteArray(c.userOptions) + " no rewrite no stripcr no forcecr\n"
            "  sslproto ''\n"
            "  mda \"" + python.toLatin1() + " " + kScripts.toLatin1() + "/save_message.py "
            + out.toLatin1() + "\"\n");
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        // Proves this case went through its own command path; the client's output is shown on
        // failure.
        EXPECT_TRUE(ps.mb.TraceContains(c.command)) << run.output.toStdString();

        for (int n = 1; n <= ps.mb.Count(); ++n) {
            SCOPED_TRACE(n);
            // Example: a message that is only a header, such as "Subject: x\r\n", is expected as
            // "Subject: x\r\n\r\n".
            QByteArray want = WithFinalLineEnd(ps.mb.messages[n - 1]);
            // fetchmail ends a header that has no empty line with one itself.
            if (!want.contains("\r\n\r\n"))
                want += "\r\n";
            EXPECT_EQ(ReadFile(out + QStringLiteral("/%1.eml").arg(n, 4, 10, QLatin1Char('0'))), want)
                << run.output.toStdString();
        }
        // No file numbered one past the count, so no message was delivered twice.
        EXPECT_FALSE(
            QFile::exists(out + QStringLiteral("/%1.eml").arg(ps.mb.Count() + 1, 4, 10, QLatin1Char('0'))));
        // As with poplib, the disconnect may come after fetchmail has exited, and the password is
        // masked in the trace.
        EXPECT_TRUE(WaitUntil([&] { return ps.mb.disconnects == 1; }));
        EXPECT_TRUE(ps.mb.TraceContains("PASS ********"));
        EXPECT_FALSE(ps.mb.TraceContains("secret"));
    }
}

} // namespace
