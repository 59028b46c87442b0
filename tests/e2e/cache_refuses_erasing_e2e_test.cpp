// A mail client takes and deletes its mail, and the cache folder refuses the
// change at its QUIT: the real TarnockS answers "-ERR" unless every deleted
// message left the mailbox, takes back the marks it gave when one cannot be
// given, and its next session serves exactly what was not erased. The
// program runs in a mount namespace of its own where the cache folder is a
// bind mount, so the test can turn it read-only for the program alone (as a
// disk error makes ext4 do); the namespace goes with the program. A single
// file refuses through its immutable flag. Needs root, as CI runs.
#include "client_process.h"
#include "real_program_fixture.h"

#include "platform/file_attributes.h"
#include "proxy/message_state.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

using namespace real_program;

const QString kPop3Client = QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts/pop3_client.py");

QByteArray Message(const char* subject)
{
    QByteArray m = DovecotFixture::peerMessage("plain.eml");
    return m.replace("Subject: plain message", QByteArray("Subject: ") + subject)
        .replace("<plain-1@", QByteArray("<") + subject + "@");
}

// Sets or clears the immutable flag of a file; false when the file system
// has no such flag.
bool SetImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

enum class Fault { FolderReadOnly, HeaderImmutable, MessageImmutable };

struct RefusalCase {
    const char* name;
    Fault fault;
    const char* quitReply;  // its beginning
    bool erased;            // every deleted message left the mailbox
};

class CacheRefusesErasingE2eTest : public RealProgramTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    std::vector<QByteArray> mailbox() const override { return {Message("One"), Message("Two"), Message("Three")}; }
    const char* rulesText() const override { return "Subject | contains | *lottery* | Spam | 0\n"; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (::geteuid() != 0) {
            if (DovecotFixture::inCi())
                FAIL() << "CI runs as root: a mount namespace needs it";
            GTEST_SKIP() << "needs root for a mount namespace";
        }
        for (const char* tool : {"unshare", "nsenter"})
            if (FindProgram(tool).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        cache = folder.filePath("Cache");
        ASSERT_TRUE(QDir().mkpath(cache));
        launcher = {FindProgram("unshare"), "-m", "--propagation", "private", "--", "sh", "-c",
                    "mount --bind \"$0\" \"$0\" && exec \"$@\"", cache};
    }
    void TearDown() override
    {
        for (const QString& path : immutable)
            SetImmutable(path, false);
        RealProgramTest::TearDown();
    }

    // The cache folder as the program sees it; false when the mount refused
    // (it does while a file there is open for writing).
    bool remountCache(const char* mode)
    {
        QProcess m;
        m.setProcessChannelMode(QProcess::MergedChannels);
        m.start(FindProgram("nsenter"), {"-t", QString::number(program.processId()), "-m", "mount", "-o",
                                         QStringLiteral("remount,bind,%1").arg(QString::fromLatin1(mode)), cache});
        return m.waitForFinished(10000) && m.exitStatus() == QProcess::NormalExit && m.exitCode() == 0;
    }

    // A poplib session that takes and deletes every message; its QUIT goes
    // once beforeQuit has run. The UIDLs it listed go to uidls; the QUIT's
    // reply as it came.
    QByteArray takeAndDelete(const std::function<void()>& beforeQuit, QList<QByteArray>* uidls = nullptr)
    {
        QStringList commands = {"user:" + QString::fromLatin1(login), "pass:alicepw", "uidl"};
        for (int n = 1; n <= static_cast<int>(mailbox().size()); ++n)
            commands << QStringLiteral("retr:%1").arg(n) << QStringLiteral("dele:%1").arg(n);
        QTemporaryDir taken;
        ClientProcess c(python, QStringList{kPop3Client, QString::number(port), "--out", taken.path()} + commands
                                    + QStringList{"wait", "quit"});
        // The greeting, then a reply per command.
        const int deleted = 1 + static_cast<int>(commands.size());
        QList<QByteArray> lines = c.lines(deleted, 60000);
        EXPECT_TRUE(lines.size() >= deleted
                    && std::all_of(lines.cbegin(), lines.cbegin() + deleted,
                                   [](const QByteArray& line) { return line.startsWith("+OK"); }))
            << c.out.toStdString();
        if (uidls && lines.size() > 3)
            for (const QByteArray& entry : lines[3].split('|').mid(1))
                uidls->append(entry.trimmed().split(' ').value(1));
        if (beforeQuit)
            beforeQuit();
        c.p.write("\n");
        lines = c.lines(deleted + 2, 60000);
        c.finish();
        EXPECT_EQ(c.p.exitCode(), 0) << c.out.toStdString();
        return lines.value(deleted + 1);
    }

    // The UIDLs a new session lists.
    QList<QByteArray> served(const QString& name)
    {
        fetchAll(fetched.filePath(name));
        QList<QByteArray> out;
        bool listing = false;
        for (const QByteArray& line : ReadFile(fetched.filePath(name) + "/session.txt").split('\n')) {
            if (line.startsWith("+OK Unique-id listing"))
                listing = true;
            else if (listing && line.contains(' ') && !line.startsWith("+OK"))
                out.append(line.trimmed().split(' ').value(1));
            else if (listing)
                break;
        }
        return out;
    }
    QString cachePath(const char* prefix, const QByteArray& uidl) const
    {
        return accountFolder + prefix + QString::fromLatin1(SafeFileId(uidl)) + ".txt";
    }
    bool erasedMark(const QByteArray& uidl) const
    {
        const int attributes = FileGetAttr(QFile::encodeName(cachePath("Hdr-", uidl)));
        return attributes >= 0 && (AttrToMessageState(attributes) & ErasedLocally);
    }

    QString cache;
    QStringList immutable;
};

TEST_P(CacheRefusesErasingE2eTest, QuitSaysWhetherTheDeletedMessagesLeftAndTheNextSessionAgrees)
{
    const RefusalCase& c = GetParam();
    startProgram(false);
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(3)) << dc->log().toStdString();

    QList<QByteArray> uidls;
    const QByteArray reply = takeAndDelete([&] {
        // The last one deleted refuses, so marks given before it must be
        // taken back.
        const QByteArray last = uidls.value(2);
        switch (c.fault) {
        case Fault::FolderReadOnly:
            ASSERT_TRUE(WaitUntil([&] { return remountCache("ro"); }, 20000));
            break;
        case Fault::HeaderImmutable:
        case Fault::MessageImmutable: {
            const QString path = cachePath(c.fault == Fault::HeaderImmutable ? "Hdr-" : "Msg-", last);
            if (!SetImmutable(path, true))
                GTEST_SKIP() << "the file system of " << path.toStdString() << " has no immutable flag";
            immutable.append(path);
            break;
        }
        }
    }, &uidls);
    if (IsSkipped())
        return;
    ASSERT_EQ(uidls.size(), 3);
    EXPECT_TRUE(reply.startsWith(c.quitReply)) << reply.toStdString();

    // All or nothing: the marks and the files say the same.
    for (const QByteArray& u : uidls) {
        SCOPED_TRACE(u.toStdString());
        EXPECT_EQ(erasedMark(u), c.erased);
        const bool fileRefused = c.fault == Fault::MessageImmutable && u == uidls.value(2);
        EXPECT_EQ(QFile::exists(cachePath("Msg-", u)), !c.erased || fileRefused);
    }
    // While the fault lasts, the next session serves what was not erased.
    EXPECT_EQ(served("during"), c.erased ? QList<QByteArray>() : uidls);

    // Once the folder takes changes again, the mail leaves for good.
    if (c.fault == Fault::FolderReadOnly) {
        ASSERT_TRUE(WaitUntil([&] { return remountCache("rw"); }, 20000));
    }
    for (const QString& path : immutable)
        ASSERT_TRUE(SetImmutable(path, false));
    immutable.clear();
    if (!c.erased) {
        EXPECT_TRUE(takeAndDelete({}).startsWith("+OK")) << "the second try";
    }
    EXPECT_EQ(served("after"), QList<QByteArray>());
    EXPECT_TRUE(cacheFiles("Msg-").isEmpty()) << cacheFiles("Msg-").join(' ').toStdString();
}

const RefusalCase kCases[] = {
    {"cache_folder_read_only", Fault::FolderReadOnly, "-ERR", false},
    {"last_header_refuses_its_mark", Fault::HeaderImmutable, "-ERR", false},
    {"last_message_file_refuses_to_go", Fault::MessageImmutable, "+OK", true},
};

INSTANTIATE_TEST_SUITE_P(Faults, CacheRefusesErasingE2eTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

} // namespace
