// One message, one delivery: a real mail client takes its mail through
// Tarnock's local server from a real POP3 server, pass after pass, and gets
// every message exactly once; each is deleted on the server once its
// retention is due, and the cache does not grow. The servers: dovecot with
// a maildir and with an mbox (it writes its own lines into the file and
// hides them), and GNU pop3d with an mbox (it writes X-UIDL, X-UID, Status
// and X-IMAPbase into what it serves, so sizes and headers move between
// sessions). The clients: poplib deleting what it took, and fetchmail
// keeping its mail on the server and telling new mail by UIDL, which takes
// each message with TOP n 99999999 instead of RETR.
#include "client_process.h"
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "gnu_pop3d_fixture.h"
#include "local_server_poll_fixture.h"

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

namespace {

const QString kScripts = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts");

enum class Peer { DovecotMaildir, DovecotMbox, GnuPop3d };
enum class Client { PoplibDeleting, FetchmailKeeping };

struct Road {
    const char* name;
    Peer peer;
    Client client;
    int retentionDays;
};

void PrintTo(const Road& road, std::ostream* os)
{
    *os << road.name;
}

std::vector<QByteArray> Mailbox()
{
    std::vector<QByteArray> box = {DovecotFixture::peerMessage("plain.eml"), DovecotFixture::peerMessage("dots.eml"),
                                   DovecotFixture::peerMessage("header-only.eml"),
                                   DovecotFixture::peerMessage("no-final-newline.eml")};
    for (const char* subject : {"first of two alike", "second of two alike"})
        box.push_back(QByteArray("From: Same Sender <same@example.org>\nTo: alice@example.net\nSubject: ") + subject
                      + "\nDate: Tue, 02 Jan 2024 08:00:00 +0000\n\nThe same body.\n");
    return box;
}

QByteArray SubjectOf(const QByteArray& message)
{
    for (const QByteArray& line : message.split('\n'))
        if (line.startsWith("Subject: "))
            return line.mid(9).trimmed();
    return "<no subject>";
}

class DeliveredOnceTest : public LocalServerPollTest, public ::testing::WithParamInterface<Road> {
protected:
    // The server of the road with alice's mailbox; false (a failure, or a
    // skip where a program is missing outside CI) when it cannot run.
    bool startPeer()
    {
        QString why;
        if (GetParam().peer == Peer::GnuPop3d) {
            gp = GnuPop3dFixture::start({{"alice", "alicepw"}}, &why);
            if (gp && gp->seed("alice", Mailbox(), &why))
                return true;
        } else {
            const DovecotStorage storage =
                GetParam().peer == Peer::DovecotMbox ? DovecotStorage::Mbox : DovecotStorage::Maildir;
            dc = DovecotFixture::start({{"alice", "alicepw"}}, &why, storage);
            if (dc && dc->seed("alice", Mailbox(), &why))
                return true;
        }
        ADD_FAILURE() << why.toStdString();
        return false;
    }
    QByteArray login() const
    {
        return gp ? GnuPop3dFixture::loginName("alice") + "#127.0.0.1:" + QByteArray::number(gp->port())
                  : "alice#127.0.0.1:" + QByteArray::number(dc->port());
    }
    int stored() const { return gp ? gp->storedCount("alice") : dc->storedCount("alice"); }
    QByteArray peerLog() const { return gp ? gp->log() : dc->log(); }

    // One session of the road's mail client through Tarnock: the subjects
    // of the messages it received.
    QList<QByteArray> clientSession()
    {
        const QString out = dir.filePath(QStringLiteral("received/%1").arg(++sessions));
        if (GetParam().client == Client::PoplibDeleting) {
            const ClientRun run = RunClient(python, {kScripts + "/pop3_fetch_all.py", QString::number(localPort),
                                                     QString::fromLatin1(login()), QStringLiteral("alicepw"), out,
                                                     QStringLiteral("dele")});
            EXPECT_TRUE(run.finished && run.exitCode == 0) << run.output.constData();
        } else {
            const QString home = dir.filePath(QStringLiteral("fetchmail"));
            QDir().mkpath(home);
            // Keeping its mail, it tells new mail by UIDL.
            const QByteArray poll = "poll 127.0.0.1 with proto POP3 and port " + QByteArray::number(localPort)
                                    + " and uidl and timeout 20\n  auth password bad-header accept\n"
                                      "  user \"" + login() + "\" there with password \"alicepw\" is \"tester\" here\n"
                                    "  options keep no rewrite no stripcr no forcecr\n  sslproto ''\n"
                                    "  mda \"" + python.toLatin1() + " " + kScripts.toLatin1() + "/save_message.py "
                                    + QFile::encodeName(out) + "\"\n";
            const ClientRun run = RunFetchmail(home, poll);
            // 0: mail came, 1: none.
            EXPECT_TRUE(run.finished && (run.exitCode == 0 || run.exitCode == 1)) << run.output.constData();
            // It takes its mail with TOP, not RETR.
            EXPECT_FALSE(run.output.contains("POP3> RETR")) << run.output.constData();
            fetchmailOutput += run.output;
        }
        QList<QByteArray> subjects;
        for (int i = 1;; ++i) {
            const QString f = out + QStringLiteral("/%1.eml").arg(i, 4, 10, QLatin1Char('0'));
            if (!QFile::exists(f))
                break;
            subjects << SubjectOf(readFile(QFile::encodeName(f)));
        }
        return subjects;
    }

    std::unique_ptr<DovecotFixture> dc;
    std::unique_ptr<GnuPop3dFixture> gp;
    QString python;
    int sessions = 0;
    QByteArray fetchmailOutput;
};

TEST_P(DeliveredOnceTest, EveryMessageOnceAndDeletedOnTheServerOnceDue)
{
    const Road& road = GetParam();
    if (road.peer == Peer::GnuPop3d)
        TARNOCK_REQUIRE_GNU_POP3D();
    else
        TARNOCK_REQUIRE_DOVECOT();
    python = FindProgram("python3");
    if (python.isEmpty() || (road.client == Client::FetchmailKeeping && FindProgram("fetchmail").isEmpty()))
        GTEST_SKIP() << "python3 or fetchmail is not installed";
    ASSERT_NE(localPort, 0);
    ASSERT_TRUE(startPeer());
    RetentionPeriod = road.retentionDays;
    const int n = static_cast<int>(Mailbox().size());
    QList<QByteArray> want;
    for (const QByteArray& m : Mailbox())
        want << SubjectOf(m);
    std::sort(want.begin(), want.end());

    // The first session meets a never-polled account: nothing yet; its QUIT
    // starts the first poll.
    QList<QByteArray> received = clientSession();
    EXPECT_TRUE(received.isEmpty());
    ASSERT_TRUE(waitForFirstPoll(n)) << clientLog().constData() << peerLog().constData();
    if (gp) {
        // The server has written into the mailbox what it now serves.
        EXPECT_TRUE(WaitUntil([&] { return gp->mbox("alice").count("\nX-UIDL: ") == n; })) << gp->mbox("alice").constData();
    }

    // The client takes every message.
    received += clientSession();
    EXPECT_EQ(received.size(), n) << clientLog().constData();

    if (road.retentionDays > 0) {
        // Before the retention is due a pass deletes nothing and brings
        // nothing new.
        ASSERT_TRUE(runPass()) << clientLog().constData();
        received += clientSession();
        EXPECT_EQ(stored(), n);
        Clock::setNowForTest(QDateTime::currentDateTime().addDays(road.retentionDays).addSecs(3600));
    }

    // Delivered and due: the next pass deletes every message on the server.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return stored() == 0; }, 15000)) << clientLog().constData() << peerLog().constData();

    // Nothing comes again.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    received += clientSession();
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, want) << clientLog().constData() << fetchmailOutput.constData();
    EXPECT_LE(files(account(), "Hdr-").size(), n);  // the cache has not grown
    EXPECT_FALSE(clientLog().contains("never reviewed")) << clientLog().constData();
}

const Road kRoads[] = {
    {"DovecotMaildirPoplibRetentionNone", Peer::DovecotMaildir, Client::PoplibDeleting, 0},
    {"DovecotMaildirPoplibRetentionDay", Peer::DovecotMaildir, Client::PoplibDeleting, 1},
    {"DovecotMaildirFetchmailKeepingRetentionNone", Peer::DovecotMaildir, Client::FetchmailKeeping, 0},
    {"DovecotMaildirFetchmailKeepingRetentionDay", Peer::DovecotMaildir, Client::FetchmailKeeping, 1},
    {"DovecotMboxPoplibRetentionNone", Peer::DovecotMbox, Client::PoplibDeleting, 0},
    {"DovecotMboxPoplibRetentionDay", Peer::DovecotMbox, Client::PoplibDeleting, 1},
    {"DovecotMboxFetchmailKeepingRetentionNone", Peer::DovecotMbox, Client::FetchmailKeeping, 0},
    {"DovecotMboxFetchmailKeepingRetentionDay", Peer::DovecotMbox, Client::FetchmailKeeping, 1},
    {"GnuPop3dPoplibRetentionNone", Peer::GnuPop3d, Client::PoplibDeleting, 0},
    {"GnuPop3dPoplibRetentionDay", Peer::GnuPop3d, Client::PoplibDeleting, 1},
    {"GnuPop3dFetchmailKeepingRetentionNone", Peer::GnuPop3d, Client::FetchmailKeeping, 0},
    {"GnuPop3dFetchmailKeepingRetentionDay", Peer::GnuPop3d, Client::FetchmailKeeping, 1},
};

INSTANTIATE_TEST_SUITE_P(Roads, DeliveredOnceTest, ::testing::ValuesIn(kRoads),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

} // namespace
