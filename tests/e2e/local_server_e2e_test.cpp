// A mail client is served its mailbox from the cache, as the user meets it:
// the program TarnockS runs in a program folder of its own with its local
// server on a free port; its cache holds an account's header and message
// files; a private dovecot is the account's remote server, which judges the
// password; Python's poplib and fetchmail log in with the combined login
// "alice#127.0.0.1:PORT".
#include "client_process.h"
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "scripted_pop3_peer.h"
#include "served_text.h"
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "qt_app.h"
#include "tarnock_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

namespace {

const QString kScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts");
const QString kProxyScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts");

class LocalServerE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        TARNOCK_REQUIRE_DOVECOT();
        python = FindProgram("python3");
        if (python.isEmpty())
            GTEST_SKIP() << "python3 is not installed";
        const QString exe = QStringLiteral(TARNOCK_BIN_DIR "/TarnockS");
        ASSERT_TRUE(QFile::exists(exe)) << "build the program TarnockS first";

        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        ASSERT_TRUE(dc) << why.toStdString();
        remote = "127.0.0.1:" + QByteArray::number(dc->port());
        login = "alice#" + remote;

        // The account's cache folder, filled as earlier polls left it.
        const QByteArray root = QFile::encodeName(folder.path()) + "/Cache/";
        accountFolder = root + SafeFileId(remote) + "/alice/";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(accountFolder)));
        const char* files[] = {"plain.eml", "dots.eml", "no-final-newline.eml", "header-only.eml"};
        qint64 t = 1700000000;
        for (const char* name : files) {
            const QByteArray uidl = QByteArray("uidl-") + name;
            const QByteArray message = AsServed(DovecotFixture::peerMessage(QString::fromLatin1(name)));
            const qsizetype end = message.indexOf("\r\n\r\n");
            put(accountFolder + HeaderFileName(uidl), end < 0 ? message : message.left(end + 4), t);
            put(accountFolder + MessageFileName(uidl), message, t);
            uidls << uidl;
            messages << message;
            t += 60;
        }

        port = ReservedPort();
        ASSERT_NE(port, 0);
        QFile ini(folder.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=1\nServerPort=" + QByteArray::number(port)
                  + "\nUseCheckPeriod=0\nServerLogLevel=2\n");
        ini.close();

        QFile::copy(exe, folder.filePath("TarnockS"));
        ASSERT_TRUE(StartTarnockProcess(program, folder.path(), runtime.path()));
        ASSERT_TRUE(WaitUntil([&] { return greets(); }, 20000)) << program.readAll().toStdString();
    }
    void TearDown() override { StopTarnockProcess(program); }

    static void put(const QByteArray& path, const QByteArray& content, qint64 mtime)
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
    bool greets()
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(200))
            return false;
        return s.waitForReadyRead(2000) && s.readAll().startsWith("+OK Tarnock POP3 server ready");
    }
    // One poplib session; the replies, one per line.
    QList<QByteArray> session(const QStringList& commands, const QStringList& options = {})
    {
        return Pop3ClientReplies(python, port, options + commands);
    }
    QStringList loginCommands(const QByteArray& password) const
    {
        return {"user:" + QString::fromLatin1(login), "pass:" + QString::fromLatin1(password)};
    }
    int attributes(int n) const { return FileGetAttr(accountFolder + HeaderFileName(uidls[n])); }
    bool messageFileExists(int n) const { return FileAge(accountFolder + MessageFileName(uidls[n])) >= 0; }

    QString python;
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/tarnock-e2e-XXXXXX")};
    QTemporaryDir runtime;
    std::unique_ptr<DovecotFixture> dc;
    QByteArray remote, login, accountFolder;
    QList<QByteArray> uidls, messages;
    quint16 port = 0;
    QProcess program;
};

TEST_F(LocalServerE2eTest, PoplibIsServedTheCachedMailboxByteForByte)
{
    QTemporaryDir out;
    ClientProcess c(python, {kProxyScripts + "/pop3_fetch_all.py", QString::number(port),
                             QString::fromLatin1(login), "alicepw", out.path()});
    const QByteArray output = c.finish();
    ASSERT_EQ(c.p.exitCode(), 0) << output.toStdString();

    const QByteArray transcript = ReadFile(out.filePath("session.txt"));
    EXPECT_TRUE(transcript.startsWith("+OK Tarnock POP3 server ready\n+OK Hello, " + login
                                      + "\n+OK Welcome to Tarnock POP3 server\nSTAT 4 "))
        << transcript.toStdString();
    for (int n = 0; n < messages.size(); ++n) {
        SCOPED_TRACE(uidls[n].constData());
        const QString base = out.filePath(QStringLiteral("%1").arg(n + 1, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(ReadFile(base + ".eml"), messages[n]);
        EXPECT_TRUE(transcript.contains("\n" + QByteArray::number(n + 1) + " " + uidls[n] + "\n"));
        // RETR marked the header file delivered.
        EXPECT_EQ(attributes(n), faArchive);
        EXPECT_TRUE(messageFileExists(n));
    }
}

TEST_F(LocalServerE2eTest, AWrongPasswordSeesNothingAndTheRightOneStillWorks)
{
    // The right password, checked with dovecot.
    const QStringList stat{"stat", "quit"};
    const QList<QByteArray> granted = session(loginCommands("alicepw") + stat);
    ASSERT_EQ(granted.size(), 5);
    EXPECT_EQ(granted[2], QByteArray("+OK Welcome to Tarnock POP3 server"));
    EXPECT_TRUE(granted[3].startsWith("+OK 4 "));

    // A wrong one is refused by dovecot and sees nothing.
    const QList<QByteArray> refused = session(loginCommands("wrong") + stat);
    ASSERT_EQ(refused.size(), 5);
    EXPECT_EQ(refused[1], "+OK Hello, " + login);
    EXPECT_EQ(refused[2], "-ERR Invalid password for user " + login);
    EXPECT_TRUE(refused[3].startsWith("-ERR")) << refused[3].toStdString();
    for (int n = 0; n < messages.size(); ++n)
        EXPECT_EQ(attributes(n), 0);

    // The password accepted before still opens the mailbox.
    const QList<QByteArray> again = session(loginCommands("alicepw") + stat);
    ASSERT_EQ(again.size(), 5);
    EXPECT_EQ(again[2], QByteArray("+OK Welcome to Tarnock POP3 server"));
}

// A login the remote server could not judge is a temporary failure that
// names the server, its port and the reason, never a wrong password: a mail
// client asks for a new password after that one and may drop the saved one.
// A password the server did judge and refuse keeps its usual reply.
TEST_F(LocalServerE2eTest, AServerThatCannotBeAskedIsATemporaryFailureNotAWrongPassword)
{
    const QByteArray closedPort = QByteArray::number(ReservedPort());
    // Faults a real server won't produce on demand.
    ScriptedPop3Peer dropsAfterUser;
    dropsAfterUser.sendLine("+OK ready").expect("USER alice").drop();
    ASSERT_TRUE(dropsAfterUser.listen());
    ScriptedPop3Peer refusesToServe;
    refusesToServe.sendLine("-ERR [SYS/TEMP] Too many connections, try later");
    ASSERT_TRUE(refusesToServe.listen());
    ScriptedPop3Peer closesAtOnce;
    closesAtOnce.close();
    ASSERT_TRUE(closesAtOnce.listen());

    struct Case {
        const char* name;
        QByteArray server, port;
        const char* password;
        QByteArray reply;  // whole, or the start before the system's reason
        QByteArray reason;  // null: the reply is whole
    };
    const QByteArray temp = "-ERR [SYS/TEMP] Cannot check the password with ";
    const Case cases[] = {
        {"nothing listens on the port", "127.0.0.1", closedPort, "alicepw", temp + "127.0.0.1 port " + closedPort + ": ",
         "Connection refused"},
        {"no such host", "nosuch.invalid", "110", "alicepw", temp + "nosuch.invalid port 110: ", "Host not found"},
        {"the connection breaks before an answer to USER", "127.0.0.1",
         QByteArray::number(dropsAfterUser.port()), "alicepw",
         temp + "127.0.0.1 port " + QByteArray::number(dropsAfterUser.port()) + ": ", ""},
        {"the connection closes before the greeting", "127.0.0.1", QByteArray::number(closesAtOnce.port()),
         "alicepw", temp + "127.0.0.1 port " + QByteArray::number(closesAtOnce.port()) + ": ", ""},
        {"the server will not serve now", "127.0.0.1", QByteArray::number(refusesToServe.port()), "alicepw",
         temp + "127.0.0.1 port " + QByteArray::number(refusesToServe.port()) + ": ", "Too many connections"},
        {"dovecot refuses the password", "127.0.0.1", QByteArray::number(dc->port()), "wrong",
         "-ERR Invalid password for user " + login, QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray user = "alice#" + c.server + ":" + c.port;
        const QList<QByteArray> replies =
            session({"user:" + QString::fromLatin1(user), "pass:" + QString::fromLatin1(c.password), "stat", "quit"});
        ASSERT_EQ(replies.size(), 5) << replies.join('\n').toStdString();
        EXPECT_EQ(replies[1], "+OK Hello, " + user);
        if (c.reason.isNull()) {
            EXPECT_EQ(replies[2], c.reply);
        } else {
            EXPECT_TRUE(replies[2].startsWith(c.reply)) << replies[2].toStdString();
            // The system's own words for what went wrong follow.
            EXPECT_GT(replies[2].size(), c.reply.size()) << replies[2].toStdString();
            EXPECT_TRUE(replies[2].contains(c.reason)) << replies[2].toStdString();
        }
        EXPECT_FALSE(replies[2].contains(c.password)) << replies[2].toStdString();
        // Not logged in: nothing is served.
        EXPECT_TRUE(replies[3].startsWith("-ERR")) << replies[3].toStdString();
    }
    EXPECT_TRUE(dropsAfterUser.mismatches().isEmpty()) << dropsAfterUser.mismatches().join('\n').toStdString();
}

TEST_F(LocalServerE2eTest, OneMailClientPerMailboxAndLocalClientsOnly)
{
    ClientProcess first(python, {kScripts + "/pop3_client.py", QString::number(port), "user:" + QString::fromLatin1(login),
                                 "pass:alicepw", "wait", "quit"});
    const QList<QByteArray> firstLines = first.lines(3);
    ASSERT_GE(firstLines.size(), 3);
    ASSERT_EQ(firstLines[2], QByteArray("+OK Welcome to Tarnock POP3 server"));

    const QList<QByteArray> second = session({"user:" + QString::fromLatin1(login), "quit"});
    ASSERT_GE(second.size(), 2);
    EXPECT_EQ(second[1], QByteArray("-ERR The user is already logged in, multiple logon is denied"));

    first.p.write("\n");
    first.finish();

    // Another machine (an address of the loopback net that is not ours): the
    // connection is closed at once, before a greeting.
    QTcpSocket remoteClient;
    ASSERT_TRUE(remoteClient.bind(QHostAddress(QStringLiteral("127.0.0.2"))));
    remoteClient.connectToHost(QHostAddress::LocalHost, port);
    QByteArray heard;
    EXPECT_TRUE(WaitUntil([&] {
        heard += remoteClient.readAll();
        return remoteClient.state() == QAbstractSocket::UnconnectedState;
    }, 20000));
    heard += remoteClient.readAll();
    EXPECT_EQ(heard, QByteArray());
}

// Until its PASS is granted a session holds nothing: a USER alone neither
// claims the mailbox nor makes an account or a folder, and a login the
// remote server refuses leaves nothing behind.
TEST_F(LocalServerE2eTest, OnlyAGrantedLoginHoldsAnything)
{
    // A client stops after USER and stays connected; the real user gets in.
    ClientProcess squatter(python, {kScripts + "/pop3_client.py", QString::number(port),
                                    "user:" + QString::fromLatin1(login), "wait", "quit"});
    const QList<QByteArray> held = squatter.lines(2);
    ASSERT_GE(held.size(), 2);
    EXPECT_EQ(held[1], "+OK Hello, " + login);
    const QList<QByteArray> owner = session(loginCommands("alicepw") + QStringList{"stat", "quit"});
    ASSERT_EQ(owner.size(), 5);
    EXPECT_EQ(owner[2], QByteArray("+OK Welcome to Tarnock POP3 server"));
    EXPECT_TRUE(owner[3].startsWith("+OK 4 ")) << owner[3].toStdString();
    squatter.p.write("\n");
    squatter.finish();

    // Logins that never got in: many names, each in a connection that the
    // server closes at its QUIT, and one the remote server refuses.
    const int names = 40;
    QByteArray replies;
    for (int i = 0; i < names; ++i) {
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(raw.waitForConnected(5000));
        raw.write("USER junk" + QByteArray::number(i) + "#127.0.0.1:9\r\nQUIT\r\n");
        ASSERT_TRUE(WaitUntil([&] {
            replies += raw.readAll();
            return raw.state() == QAbstractSocket::UnconnectedState;
        }, 30000)) << replies.right(300).toStdString();
        replies += raw.readAll();
    }
    EXPECT_EQ(replies.count("+OK Hello, junk"), names);
    EXPECT_EQ(replies.count("signing off"), names);
    const QList<QByteArray> refused =
        session({"user:carol#" + QString::fromLatin1(remote), "pass:guess", "quit"});
    ASSERT_GE(refused.size(), 3);
    EXPECT_EQ(refused[2], "-ERR Invalid password for user carol#" + remote);

    // The cache holds the one account that got in, and nothing else.
    const QDir cache(folder.filePath("Cache"));
    EXPECT_EQ(cache.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QFile::decodeName(SafeFileId(remote))});
    EXPECT_EQ(QDir(cache.filePath(QFile::decodeName(SafeFileId(remote)))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("alice")});
}

TEST_F(LocalServerE2eTest, OnlyQuitErasesDeletedMessagesFromTheLocalMailbox)
{
    // DELE, RSET, QUIT and DELE, dropped connection: nothing goes.
    session(loginCommands("alicepw") + QStringList{"dele:1", "rset", "quit"});
    session(loginCommands("alicepw") + QStringList{"dele:1", "drop"});
    // The program has ended the dropped session once the mailbox is free again.
    ASSERT_TRUE(WaitUntil([&] {
        const QList<QByteArray> l = session(loginCommands("alicepw") + QStringList{"quit"});
        return l.size() > 2 && l[2].startsWith("+OK Welcome");
    }, 20000));
    EXPECT_TRUE(messageFileExists(0));
    EXPECT_EQ(attributes(0), 0);

    const QList<QByteArray> lines = session(loginCommands("alicepw") + QStringList{"dele:2", "quit"});
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], QByteArray("+OK message deleted"));
    EXPECT_EQ(lines[4], QByteArray("+OK POP3 server signing off"));
    EXPECT_FALSE(messageFileExists(1));
    EXPECT_EQ(attributes(1), faReadOnly);  // erased from the local mailbox
    for (int n : {0, 2, 3})
        EXPECT_TRUE(messageFileExists(n));

    // The next session no longer sees it.
    const QList<QByteArray> after = session(loginCommands("alicepw") + QStringList{"uidl", "quit"});
    ASSERT_GE(after.size(), 4);
    EXPECT_FALSE(after[3].contains(uidls[1])) << after[3].toStdString();
    EXPECT_TRUE(after[3].startsWith("+OK")) << after[3].toStdString();
}

TEST_F(LocalServerE2eTest, ALoginPurgesOldHeadersDeletedOnTheServer)
{
    // Two messages of 2020: one deleted on the server since, one not.
    const qint64 old = 1580000000;
    put(accountFolder + HeaderFileName("old-gone"), "Subject: gone\r\n\r\n", old);
    put(accountFolder + MessageFileName("old-gone"), "Subject: gone\r\n\r\nbody\r\n", old);
    ASSERT_EQ(FileSetAttr(accountFolder + HeaderFileName("old-gone"), faHidden), 0);
    put(accountFolder + HeaderFileName("old-kept"), "Subject: kept\r\n\r\n", old);
    put(accountFolder + MessageFileName("old-kept"), "Subject: kept\r\n\r\nbody\r\n", old);

    const QList<QByteArray> lines = session(loginCommands("alicepw") + QStringList{"uidl", "quit"});
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(FileAge(accountFolder + HeaderFileName("old-gone")), -1);
    EXPECT_EQ(FileAge(accountFolder + MessageFileName("old-gone")), -1);
    EXPECT_GE(FileAge(accountFolder + HeaderFileName("old-kept")), 0);
    EXPECT_FALSE(lines[3].contains("old-gone")) << lines[3].toStdString();
    // The oldest message comes first.
    EXPECT_TRUE(lines[3].startsWith("+OK Unique-id listing follows | 1 old-kept | 2 " + uidls[0]))
        << lines[3].toStdString();
}

TEST_F(LocalServerE2eTest, FetchmailIsServedTheCachedMailboxByteForByte)
{
    const QString fetchmail = FindProgram("fetchmail");
    if (fetchmail.isEmpty())
        GTEST_SKIP() << "fetchmail is not installed";
    QTemporaryDir home;
    const QString out = home.filePath("fetched");
    const ClientRun run = RunFetchmail(
        home.path(),
        "poll 127.0.0.1 with proto POP3 and port " + QByteArray::number(port) + " and timeout 20\n"
        "  auth password bad-header accept\n"
        "  user \"" + login + "\" there with password \"alicepw\" is \"tester\" here\n"
        "  options keep fetchall no rewrite no stripcr no forcecr\n"
        "  sslproto ''\n"
        "  mda \"" + python.toLatin1() + " " + kProxyScripts.toLatin1() + "/save_message.py "
        + out.toLatin1() + "\"\n");
    const QByteArray& output = run.output;
    ASSERT_EQ(run.exitCode, 0) << output.toStdString();
    for (int n = 0; n < messages.size(); ++n) {
        SCOPED_TRACE(uidls[n].constData());
        QByteArray want = messages[n];
        // fetchmail ends a header that has no empty line with one itself.
        if (!want.contains("\r\n\r\n"))
            want += "\r\n";
        EXPECT_EQ(ReadFile(out + QStringLiteral("/%1.eml").arg(n + 1, 4, 10, QLatin1Char('0'))), want)
            << output.toStdString();
        EXPECT_EQ(attributes(n), faArchive);
    }
}

} // namespace
