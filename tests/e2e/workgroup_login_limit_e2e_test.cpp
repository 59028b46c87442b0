// The workgroup server's limit on failed logins as the office meets it
// during a flood: the program TarnockS runs with its local POP3 server and
// its HTTP server; a private dovecot judges alice's password when Python's
// poplib fetches her mail through the local server; then Python's
// http.client sends wrong passwords from more loopback addresses than the
// limit tracks, and the office's addresses log in. The program's clock is
// set from outside by libfaketime, whose setting file the test rewrites.
#include "browser_session.h"
#include "real_program_fixture.h"
#include "reserved_port.h"
#include "web/basic_auth.h"

#include <QDateTime>
#include <QSaveFile>

namespace {

using namespace real_program;

// The preloaded library that fakes the clock for a threaded program; empty
// when it is not installed.
QString FakeTimeLibrary()
{
    for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = QStringLiteral("/usr/lib/") + arch + QStringLiteral("/faketime/libfaketimeMT.so.1");
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

class WorkgroupLoginLimitTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {DovecotFixture::peerMessage("plain.eml")}; }
    const char* rulesText() const override { return "Subject | contains | *lottery* | Spam | 0\n"; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const QString fakeTime = FakeTimeLibrary();
        if (fakeTime.isEmpty()) {
            if (DovecotFixture::inCi())
                FAIL() << "libfaketime is required in CI";
            GTEST_SKIP() << "libfaketime is not installed";
        }
        httpPort = ReservedPort();
        ASSERT_NE(httpPort, 0);
        moreSettings = "HttpServer=1\nHttpServerPort=" + QByteArray::number(httpPort) + "\n";
        clockFile = folder.filePath("clock-setting");
        setClock("+0");
        launcher = {QStringLiteral("/usr/bin/env"), "LD_PRELOAD=" + fakeTime, "FAKETIME_TIMESTAMP_FILE=" + clockFile,
                    QStringLiteral("FAKETIME_NO_CACHE=1")};
#ifdef TARNOCK_ASAN_RUNTIME
        // The sanitizer build's program needs its runtime loaded first, and
        // its allocator must not read the clock while freeing: libfaketime
        // frees memory while it holds the lock its clock takes (a deadlock).
        launcher[1] = QStringLiteral("LD_PRELOAD=" TARNOCK_ASAN_RUNTIME ":") + fakeTime;
        launcher << QStringLiteral("ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1");
#endif
    }

    // The program's clock from its next reading on: "+0" runs it as the
    // real one; a date and time stands it still there (the file is
    // replaced whole).
    void setClock(const QByteArray& setting)
    {
        QSaveFile f(clockFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(setting + "\n");
        ASSERT_TRUE(f.commit());
    }
    void standClockStill(const QDateTime& at) { setClock(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1()); }

    // Logins, each "SOURCE USER:PASSWORD", asking for the path; the answer
    // of each ("200 page", "401 challenge", ...).
    QList<QByteArray> logins(const QByteArray& path, const QList<QByteArray>& tries)
    {
        QProcess p;
        p.start(QStringLiteral("python3"), {kE2eScripts + "/http_logins.py", QString::number(httpPort)});
        for (const QByteArray& t : tries) {
            const QList<QByteArray> parts = t.split(' ');
            p.write(parts.at(0) + ' ' + path + ' ' + parts.at(1) + '\n');
        }
        p.closeWriteChannel();
        EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 300000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput().trimmed().split('\n');
    }

    QString clockFile;
    quint16 httpPort = 0;
};

// Wrong passwords from more addresses than the limit tracks, one each, and
// ten more than that: every address not tracked is refused for a while. An
// office address that logged in before is not, nor the machine's own; a new
// address gets in two minutes after the flood.
TEST_F(WorkgroupLoginLimitTest, AFloodFromRotatingAddressesLocksNoOfficeOut)
{
    startProgram(false);
    ASSERT_TRUE(WaitUntil([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, httpPort);
        return s.waitForConnected(200);
    }, 20000));
    // The mail client's login tells the program the password the remote
    // server accepts; the first poll brings the message the office reads.
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(1)) << dc->log().toStdString();
    const QByteArray message = "/" + SafeFileId("127.0.0.1:" + QByteArray::number(dc->port())).toPercentEncoding()
                               + "/alice/" + cacheFiles("Msg-").value(0).toLatin1();
    ASSERT_EQ(logins(message, {"127.0.0.20 alice:alicepw"}), QList<QByteArray>{"200 page"});

    // From the flood on the program's clock stands still, a little ahead
    // of the real one, and moves only when the test moves it.
    const QDateTime floodTime = QDateTime::currentDateTime().addSecs(2);
    standClockStill(floodTime);
    QList<QByteArray> flood;
    for (int n = 0; n < AuthFailureLimit::kMaxAddresses + AuthFailureLimit::kMaxFailures; ++n)
        flood << "127.1." + QByteArray::number(n / 250) + '.' + QByteArray::number(n % 250 + 1) + " alice:wrong";
    const QList<QByteArray> refused = logins(message, flood);
    ASSERT_EQ(refused.size(), flood.size());
    for (const QByteArray& answer : refused)
        ASSERT_TRUE(answer.startsWith("401 ")) << answer.toStdString();

    const struct {
        const char* name;
        QByteArray source;
        int secondsAfterTheFlood;
        QByteArray answer;
    } cases[] = {
        {"logged in before the flood", "127.0.0.20", 0, "200 page"},
        {"the machine's own address", "127.0.0.1", 0, "200 page"},
        {"a new address at once", "127.0.0.30", 0, "401 challenge"},
        {"a new address two minutes after", "127.0.0.30", 120, "200 page"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standClockStill(floodTime.addSecs(c.secondsAfterTheFlood));
        EXPECT_EQ(logins(message, {c.source + " alice:alicepw"}), QList<QByteArray>{c.answer});
    }
}

} // namespace
