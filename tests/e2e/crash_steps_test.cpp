// A crash at any step of a poll pass, a confirmation poll and a mail
// client's QUIT loses no mail and brings none back. The work runs in a child
// process of the test, killed with SIGKILL right before its first change to
// the cache, then its second, and so on until it runs to its end (the table
// of steps). After every kill each header file keeps at least the state it
// had, and holds no state the whole run would not have given it; a message
// file the user still had is still there unless its header says erased; and
// a message file is whole.
#include "kill_at_step.h"
#include "message_commands_support.h"

#include <QDir>
#include <QDirIterator>
#include <QTcpSocket>

#include <functional>
#include <iostream>
#include <map>

namespace {

struct CacheFile {
    int state = 0;  // a header's state bits
    QByteArray content;
};
using CacheFiles = std::map<QByteArray, CacheFile>;

// The header and message files of an account folder.
CacheFiles ReadCache(const QByteArray& folder)
{
    CacheFiles out;
    const QStringList names = QDir(QFile::decodeName(folder))
                                  .entryList({QStringLiteral("Hdr-*"), QStringLiteral("Msg-*")},
                                             QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& n : names) {
        const QByteArray path = folder + QFile::encodeName(n);
        QFile f(QFile::decodeName(path));
        out[QFile::encodeName(n)] = {AttrToMessageState(FileGetAttr(path)),
                                     f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()};
    }
    return out;
}

// A copy of a folder with the files' times and attributes.
bool CopyFolder(const QByteArray& from, const QByteArray& to)
{
    QDir(QFile::decodeName(to)).removeRecursively();
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), QFile::decodeName(from), QFile::decodeName(to)});
    return cp.waitForFinished(60000) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
}

QByteArray Without(const QByteArray& path, char c) { return path.endsWith(c) ? path.chopped(1) : path; }

class CrashStepsTest : public MessageCommandsTest {
protected:
    // The four messages of alice's mailbox, by subject.
    static inline const char* const kSubjects[] = {"Kept", "Erased", "Fresh", "Junk"};

    // The mailbox in the cache as a first pass in automatic mode leaves it
    // (every message downloaded, none deleted on the server), after the
    // mail client took "Kept" and took and deleted "Erased".
    ClientCustomData* firstPass()
    {
        std::vector<QByteArray> mails;
        for (const char* s : kSubjects)
            mails.push_back(TestMail(s));
        if (!startDovecot({{"alice", mails}}))
            return nullptr;
        ClientCustomData* a = account("alice");
        automaticMode();
        RetentionPeriod = 30;
        if (!a || !runPass()) {
            ADD_FAILURE() << clientLog().constData();
            return nullptr;
        }
        EXPECT_EQ(files(a, "Msg-").size(), 4) << clientLog().constData();
        for (const char* s : kSubjects)
            uidls[s] = row(a, s) ? data(row(a, s))->Uidl : QByteArray();
        EXPECT_EQ(FileSetAttr(header(a, "Kept"), faArchive), 0);
        EXPECT_EQ(FileSetAttr(header(a, "Erased"), faArchive | faReadOnly), 0);
        EXPECT_TRUE(QFile::remove(QFile::decodeName(message(a, "Erased"))));
        return a;
    }
    QByteArray header(const ClientCustomData* a, const char* subject) { return a->Folder + HeaderFileName(uidls[subject]); }
    QByteArray message(const ClientCustomData* a, const char* subject)
    {
        return a->Folder + MessageFileName(uidls[subject]);
    }
    // Runs work in a child killed before step 1, 2, ... of its changes to
    // the account's folder until it runs to its end, the folder and alice's
    // mailbox on the server as they are now at each start (a kill after a
    // QUIT finds the server's deletions done), and checks what every kill
    // left.
    void killAtEveryStep(const ClientCustomData* a, const std::function<int()>& work)
    {
        const QByteArray folder = a->Folder;
        const QByteArray kept = QFile::encodeName(scratch.filePath(QStringLiteral("before")));
        ASSERT_TRUE(CopyFolder(Without(folder, '/'), kept));
        const QByteArray mailbox = QFile::encodeName(dc->dir() + QStringLiteral("/mail/alice"));
        const QByteArray keptMailbox = QFile::encodeName(scratch.filePath(QStringLiteral("mailbox")));
        ASSERT_TRUE(CopyFolder(mailbox, keptMailbox));
        const CacheFiles before = ReadCache(folder);
        std::vector<std::pair<QByteArray, CacheFiles>> killed;  // the step, what it left
        CacheFiles after;
        for (int n = 1;; ++n) {
            ASSERT_LT(n, 100) << "the work never ended";
            ASSERT_TRUE(CopyFolder(kept, Without(folder, '/')));
            ASSERT_TRUE(CopyFolder(keptMailbox, mailbox));
            ASSERT_EQ(kill_at_step::ThreadCount(), 1) << "a fork copies one thread only";
            const QByteArray log = QFile::encodeName(scratch.filePath(QStringLiteral("steps-%1").arg(n)));
            const kill_at_step::ChildRun run = kill_at_step::RunInChild(folder, log, n, work);
            if (!run.killed) {
                ASSERT_EQ(run.exitCode, 0) << "the work went wrong in the child";
                ASSERT_EQ(kill_at_step::ReadSteps(log).size(), n - 1);
                after = ReadCache(folder);
                break;
            }
            const QList<QByteArray> steps = kill_at_step::ReadSteps(log);
            ASSERT_EQ(steps.size(), n);
            std::cout << "killed before step " << steps.last().constData() << '\n';
            killed.emplace_back(steps.last(), ReadCache(folder));
        }
        ASSERT_FALSE(killed.empty());
        for (const auto& [step, left] : killed) {
            SCOPED_TRACE("killed before step " + step.toStdString());
            for (const auto& [name, was] : before) {
                SCOPED_TRACE(name.constData());
                const auto now = left.find(name);
                const auto end = after.find(name);
                if (name.startsWith("Hdr-")) {
                    if (now == left.end()) {
                        EXPECT_TRUE(end == after.end()) << "a header went that stays";
                        continue;
                    }
                    EXPECT_EQ(was.state & ~now->second.state, 0) << "a state bit was lost";
                    if (end != after.end()) {
                        EXPECT_EQ(now->second.state & ~end->second.state, 0) << "a state bit came from nowhere";
                    }
                } else if (now == left.end()) {
                    EXPECT_TRUE(end == after.end()) << "a message was lost";
                    const auto h = left.find("Hdr-" + name.mid(4));
                    EXPECT_TRUE(h == left.end() || (h->second.state & ErasedLocally))
                        << "a message went before its header said erased";
                }
            }
            for (const auto& [name, file] : left) {
                if (!name.startsWith("Msg-"))
                    continue;
                const auto end = after.find(name);
                const auto was = before.find(name);
                EXPECT_TRUE((end != after.end() && end->second.content == file.content)
                            || (was != before.end() && was->second.content == file.content))
                    << name.constData() << " is not whole";
            }
        }
        steps = killed.size();
    }

    // Until the poll session's clean-up, which puts the last downloads
    // under their names.
    bool sessionGone(const ClientCustomData* a)
    {
        return WaitUntil([a] { return a->PollClient.isNull(); });
    }

    // One command of a mail client and the server's whole reply.
    static QByteArray command(QTcpSocket& s, const QByteArray& line, bool multiLine = false)
    {
        s.write(line + "\r\n");
        QByteArray reply;
        WaitUntil([&] {
            reply += s.readAll();
            return reply.startsWith("-ERR") ? reply.endsWith("\r\n")
                                            : (multiLine ? reply.endsWith("\r\n.\r\n") : reply.endsWith("\r\n"));
        });
        return reply;
    }

    QTemporaryDir scratch;
    std::map<QByteArray, QByteArray> uidls;
    std::size_t steps = 0;
};

TEST_F(CrashStepsTest, PollPass)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = firstPass();
    ASSERT_TRUE(a);
    // One to fetch again; "Junk" not yet delivered. The pass deletes on the
    // server what was delivered.
    ASSERT_TRUE(QFile::remove(QFile::decodeName(header(a, "Fresh"))));
    ASSERT_TRUE(QFile::remove(QFile::decodeName(message(a, "Fresh"))));
    RetentionPeriod = 0;
    ASSERT_NO_FATAL_FAILURE(killAtEveryStep(a, [this, a] { return runPass() && sessionGone(a) ? 0 : 2; }));
    EXPECT_GE(steps, 4u);
    EXPECT_EQ(AttrToMessageState(FileGetAttr(header(a, "Erased"))), Delivered | ErasedLocally | DeletedOnServer);
    EXPECT_TRUE(exists(message(a, "Fresh")));
}

TEST_F(CrashStepsTest, ConfirmationPoll)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = firstPass();
    ASSERT_TRUE(a);
    ASSERT_TRUE(QFile::remove(QFile::decodeName(message(a, "Fresh"))));
    // The user reviews: the rows wait for a decision.
    form->RadioInteractive->setChecked(true);
    InteractiveMode = true;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    for (const char* s : {"Erased", "Junk"})
        tree()->SetCheckState(row(a, s), csCheckedNormal);
    for (const char* s : {"Kept", "Fresh"})
        tree()->SetCheckState(row(a, s), csUncheckedNormal);
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    RetentionPeriod = 0;
    ASSERT_NO_FATAL_FAILURE(killAtEveryStep(a, [this, a] {
        form->ToolConfirm->click();
        return WaitUntil([&] { return !ConfirmationPoll && !PollPassEnded && form->CheckNetworkIdle(true); }, 30000)
                && sessionGone(a)
            ? 0
            : 2;
    }));
    EXPECT_GE(steps, 5u);
    // Confirmed mail came, confirmed spam left.
    EXPECT_TRUE(exists(message(a, "Fresh")));
    EXPECT_FALSE(exists(message(a, "Junk")));
    EXPECT_EQ(AttrToMessageState(FileGetAttr(header(a, "Junk"))), ErasedLocally | DeletedOnServer);
}

TEST_F(CrashStepsTest, MailClientQuit)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = firstPass();
    ASSERT_TRUE(a);
    // Erased long ago and deleted on the server since (a pass saw it no
    // more): the login drops its header from the cache.
    const QString mailbox = dc->dir() + QStringLiteral("/mail/alice");
    int removed = 0;
    for (QDirIterator it(mailbox, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains("\nSubject: Erased\n")) {
            f.close();
            removed += f.remove() ? 1 : 0;
        }
    }
    ASSERT_EQ(removed, 1);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    const QByteArray gone = header(a, "Erased");
    ASSERT_EQ(FileSetAttr(gone, faArchive | faReadOnly | faHidden), 0);
    QFile old(QFile::decodeName(gone));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addDays(-(RetentionPeriodCache + 1)),
                                QFileDevice::FileModificationTime));
    old.close();
    ASSERT_TRUE(startLocalServer());
    const QByteArray user = login("alice");
    const quint16 port = localPort;
    ASSERT_NO_FATAL_FAILURE(killAtEveryStep(a, [user, port] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!WaitUntil([&] { return s.canReadLine(); }))
            return 2;
        s.readAll();
        const bool ok = command(s, "USER " + user).startsWith("+OK") && command(s, "PASS alicepw").startsWith("+OK")
            && command(s, "RETR 1", true).startsWith("+OK") && command(s, "DELE 1").startsWith("+OK")
            && command(s, "DELE 2").startsWith("+OK") && command(s, "QUIT").startsWith("+OK");
        return ok && WaitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }) ? 0 : 3;
    }));
    EXPECT_GE(steps, 5u);
    EXPECT_EQ(files(a, "Msg-").size(), 1);
    EXPECT_FALSE(exists(gone));
}

} // namespace
