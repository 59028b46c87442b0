// Downloads that land whole or not at all, the retrieval decision, the
// remote retention and the activity colours.
#include "platform/clock.h"
#include "proxy/color_cycle.h"
#include "proxy/download_file.h"
#include "proxy/retention.h"
#include "frozen_tick.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace {

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readFile(const QByteArray& path)
{
    QFile f(QString::fromLocal8Bit(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses stat, so it is also true for a directory under that name.
bool exists(const QByteArray& path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0;
}

// Lists regular files, hidden ones included, so temporary files count too. A directory never
// appears, so a folder made under a final name is left out of these lists.
QStringList entries(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
}

// Each test gets a fresh temporary folder that is removed afterwards. folder() ends in '/', so a
// file name can be appended directly.
class PollDownloadTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QByteArray folder() const { return QFile::encodeName(dir.path()) + "/"; }
};

TEST_F(PollDownloadTest, CommitPutsTheWholeFileUnderItsNameInTextMode)
{
    // WriteLine ends every line with CRLF, so the committed file is "Subject: x\r\n\r\n" followed
    // by 1500 'a' and "\r\n". Until Commit, only the temporary file exists.
    const QByteArray final = folder() + "Msg-abc.txt";
    QByteArray why;
    auto f = DownloadFile::Create(final, &why);
    ASSERT_TRUE(f) << why.constData();
    EXPECT_FALSE(exists(final));
    const QString temp = QString::fromLocal8Bit(f->TempPath().mid(f->TempPath().lastIndexOf('/') + 1));
    // The temporary name matches none of the cache patterns.
    EXPECT_FALSE(QDir::match(QStringLiteral("Msg-*.txt"), temp));
    EXPECT_FALSE(QDir::match(QStringLiteral("Hdr-*.txt"), temp));
    EXPECT_TRUE(f->WriteLine("Subject: x"));
    EXPECT_TRUE(f->WriteLine(""));
    EXPECT_TRUE(f->WriteLine(QByteArray(1500, 'a')));
    EXPECT_FALSE(exists(final));
    ASSERT_TRUE(f->Commit(&why)) << why.constData();
    EXPECT_EQ(readFile(final), "Subject: x\r\n\r\n" + QByteArray(1500, 'a') + "\r\n");
    // Destroying the object after Commit must leave nothing behind but the final file.
    f.reset();
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("Msg-abc.txt")});
}

// The folder is synced when asked, once for the downloads committed into it
// since its last sync, and not for a folder nothing was committed into.
TEST_F(PollDownloadTest, RenamesWaitForOneFolderSync)
{
    QList<QByteArray> synced;
    // The hook records each folder that gets synced. Each step below is checked against the whole
    // list so far, so a sync that should not happen shows up as an extra entry.
    DownloadFile::WatchFolderSyncsForTest([&](const QByteArray& f) { synced << f; });
    QTemporaryDir other;
    const QByteArray otherFolder = QFile::encodeName(other.path()) + "/";
    const auto commit = [&](const QByteArray& name) {
        auto f = DownloadFile::Create(folder() + name, nullptr);
        return f && f->WriteLine("x") && f->Commit(nullptr);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        QList<QByteArray> syncedSoFar;
    };
    const Step steps[] = {
        {"two commits", [&] { ASSERT_TRUE(commit("Hdr-a.txt")); ASSERT_TRUE(commit("Msg-a.txt")); }, {}},
        {"another folder", [&] { DownloadFile::SyncFolder(otherFolder); }, {}},
        {"the folder", [&] { DownloadFile::SyncFolder(folder()); }, {folder()}},
        {"again, with nothing new", [&] { DownloadFile::SyncFolder(folder()); }, {folder()}},
        {"a failed commit", [&] {
             auto f = DownloadFile::Create(folder() + "Msg-b.txt", nullptr);
             // A discarded download does not mark the folder as needing a sync, so the next
             // SyncFolder adds nothing.
             f->Discard();
             DownloadFile::SyncFolder(folder());
         }, {folder()}},
        {"one more commit", [&] { ASSERT_TRUE(commit("Hdr-b.txt")); DownloadFile::SyncFolder(folder()); },
         {folder(), folder()}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        EXPECT_EQ(synced, s.syncedSoFar);
    }
    EXPECT_TRUE(exists(folder() + "Hdr-b.txt"));
    // The hook captures the local list by reference, so it has to be removed before that list goes
    // out of scope.
    DownloadFile::WatchFolderSyncsForTest(nullptr);
}

// A queued file keeps its temporary name, and is read there, until its
// batch is synced with one sync and renamed: at the folder's sync, or by
// itself at its 100th file.
TEST_F(PollDownloadTest, QueuedFilesLandInBatches)
{
    FrozenTick frozen;  // however slowly the files come, only their count lands a batch
    QList<int> batches;
    // The hook records how many files each batch sync landed.
    DownloadFile::WatchBatchSyncsForTest([&](int files) { batches << files; });
    const auto queue = [&](const QByteArray& name) {
        auto f = DownloadFile::Create(folder() + name, nullptr);
        return f && f->WriteLine("Subject: " + name) && f->Queue(nullptr);
    };
    ASSERT_TRUE(queue("Hdr-a.txt"));
    ASSERT_TRUE(queue("Msg-a.txt"));
    const QByteArray header = folder() + "Hdr-a.txt";
    EXPECT_FALSE(exists(header));
    // While a file is queued, PathOnDisk maps its final name to the temporary file. For a name
    // that was never queued (Hdr-b.txt), it returns the name itself.
    EXPECT_NE(DownloadFile::PathOnDisk(header), header);
    EXPECT_EQ(readFile(DownloadFile::PathOnDisk(header)), "Subject: Hdr-a.txt\r\n");
    EXPECT_EQ(DownloadFile::PathOnDisk(folder() + "Hdr-b.txt"), folder() + "Hdr-b.txt");
    EXPECT_TRUE(batches.isEmpty());
    EXPECT_TRUE(DownloadFile::SyncFolder(folder()));
    EXPECT_EQ(batches, QList<int>{2});
    EXPECT_EQ(DownloadFile::PathOnDisk(header), header);
    EXPECT_EQ(readFile(header), "Subject: Hdr-a.txt\r\n");
    EXPECT_EQ(readFile(folder() + "Msg-a.txt"), "Subject: Msg-a.txt\r\n");

    batches.clear();
    // The 100th queued file (Msg-99) lands a batch of 100 by itself, and the other 50 wait for the
    // folder sync. That is why Msg-99 exists and Msg-100 does not yet.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(queue("Msg-" + QByteArray::number(i) + ".txt"));
    EXPECT_EQ(batches, QList<int>{100});
    EXPECT_TRUE(exists(folder() + "Msg-99.txt"));
    EXPECT_FALSE(exists(folder() + "Msg-100.txt"));
    EXPECT_TRUE(DownloadFile::SyncFolder(folder()));
    EXPECT_EQ(batches, (QList<int>{100, 50}));
    // 2 files from the first batch plus 150 from these two gives 152.
    EXPECT_EQ(entries(dir).size(), 152);

    // A batch is not kept from its names longer than 250 ms: the file that
    // comes after that lands it.
    batches.clear();
    // Msg-late-1 starts the batch. At 249 ms Msg-late-2 joins it without landing it, and at 250 ms
    // Msg-late-3 lands all three.
    ASSERT_TRUE(queue("Msg-late-1.txt"));
    Clock::advanceTickForTest(249);
    ASSERT_TRUE(queue("Msg-late-2.txt"));
    EXPECT_TRUE(batches.isEmpty());
    Clock::advanceTickForTest(1);
    ASSERT_TRUE(queue("Msg-late-3.txt"));
    EXPECT_EQ(batches, QList<int>{3});
    EXPECT_TRUE(exists(folder() + "Msg-late-3.txt"));
    DownloadFile::WatchBatchSyncsForTest(nullptr);
}

// One syncfs stands for the batch only where it writes back the files'
// data; on a stacked or FUSE file system (an encrypted home) it reaches
// nothing below, and each file is synced alone.
TEST(DownloadBatchSync, OneFileSystemSyncOnlyWhereItCoversTheFiles)
{
    // Only the local types listed as true give true; the stacked, FUSE and network types, and an
    // unknown type 0, give false.
    const struct {
        const char* name;
        unsigned long type;
        bool covers;
    } cases[] = {
        {"ext4", 0xEF53, true},      {"xfs", 0x58465342, true},   {"btrfs", 0x9123683E, true},
        {"f2fs", 0xF2F52010, true},  {"tmpfs", 0x01021994, true}, {"fuse", 0x65735546, false},
        {"ecryptfs", 0xF15F, false}, {"overlay", 0x794C7630, false}, {"nfs", 0x6969, false},
        {"unknown", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncfsCoversFileData(static_cast<long>(c.type)), c.covers);
    }
}

// A queued file that cannot get its name is gone, and the folder's next
// sync says so once (its message must stay on the server).
TEST_F(PollDownloadTest, AFailedLandingIsToldByTheFolderSync)
{
    // A directory under the final name makes the rename fail. The first folder sync reports the
    // failure with false, and the second returns true because the failure is reported only once.
    // The temporary file is gone, and the directory is not listed.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hdr-x.txt")));
    auto f = DownloadFile::Create(folder() + "Hdr-x.txt", nullptr);
    ASSERT_TRUE(f);
    f->WriteLine("x");
    ASSERT_TRUE(f->Queue(nullptr));
    EXPECT_FALSE(DownloadFile::SyncFolder(folder()));
    EXPECT_TRUE(DownloadFile::SyncFolder(folder()));
    EXPECT_EQ(entries(dir), QStringList{});
}

// A kill at any moment of a batch: each file under a final name is whole,
// the rest are temporary files the next session removes.
TEST_F(PollDownloadTest, AKillAtAnyMomentOfABatchLeavesOnlyWholeFilesUnderFinalNames)
{
    // Each case forks, so SIGKILL ends only the child and the parent inspects what the child left
    // on disk. AfterTheBatchSync kills from inside the batch-sync hook, that is, after the sync
    // and before any rename. AfterTheRenames kills once LandBatch has returned.
    enum Moment { AfterQueueing, AfterTheBatchSync, AfterTheRenames };
    const struct {
        const char* what;
        Moment moment;
        bool renamed;
    } cases[] = {
        {"queued, not synced", AfterQueueing, false},
        {"between the batch's sync and its renames", AfterTheBatchSync, false},
        {"after the renames", AfterTheRenames, true},
    };
    const QByteArray body = QByteArray(4000, 'm');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir here;
        const QByteArray where = QFile::encodeName(here.path()) + "/";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The hook is set in the child only, and it kills only in the case that waits for the
            // batch sync.
            DownloadFile::WatchBatchSyncsForTest([&](int) {
                if (c.moment == AfterTheBatchSync)
                    ::raise(SIGKILL);
            });
            for (const char* name : {"Hdr-a.txt", "Msg-a.txt", "Hdr-b.txt"}) {
                auto f = DownloadFile::Create(where + name, nullptr);
                // The child exits normally here, so the parent's check for SIGKILL fails and
                // reports the setup problem.
                if (!f || !f->WriteLine(name) || !f->WriteLine(body) || !f->Queue(nullptr))
                    ::_exit(1);
            }
            if (c.moment == AfterQueueing)
                ::raise(SIGKILL);
            // Three files are far below the 100 that land a batch by themselves, so the batch is
            // landed explicitly.
            DownloadFile::LandBatch();
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const QStringList left = QDir(here.path()).entryList(QDir::Files);
        // All three files are present at every moment: either all under temporary names or all
        // under final ones.
        EXPECT_EQ(left.size(), 3);
        for (const QString& name : left) {
            const bool final = QDir::match(QStringLiteral("Hdr-*.txt"), name)
                || QDir::match(QStringLiteral("Msg-*.txt"), name);
            EXPECT_EQ(final, c.renamed) << name.toStdString();
            if (final) {
                // A file under a final name must hold both lines whole: its name and the 4000-byte
                // body, each ended by CRLF.
                EXPECT_EQ(readFile(where + QFile::encodeName(name)), name.toLatin1() + "\r\n" + body + "\r\n");
            }
        }
        // The sweep removes the three temporary files when the kill came before the renames, and
        // nothing after them.
        EXPECT_EQ(DownloadFile::RemoveLeftovers(where), c.renamed ? 0 : 3);
    }
}

TEST_F(PollDownloadTest, BrokenDownloadLeavesNothing)
{
    const QByteArray final = folder() + "Msg-abc.txt";
    {
        auto f = DownloadFile::Create(final, nullptr);
        ASSERT_TRUE(f);
        f->WriteLine("half");
        f->Discard();
        // Once the download is discarded, Commit fails and the temporary file is already gone.
        EXPECT_FALSE(f->Commit(nullptr));
    }
    {
        auto f = DownloadFile::Create(final, nullptr);
        ASSERT_TRUE(f);
        // Destroying the object without Commit removes its temporary file, so the folder ends up
        // empty.
        f->WriteLine("dropped with the owner");
    }
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST_F(PollDownloadTest, FailedRenameRemovesTheTemporaryFile)
{
    // The final name is a folder: the rename fails and nothing is left but it.
    const QByteArray final = folder() + "Hdr-x.txt";
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Hdr-x.txt")));
    auto f = DownloadFile::Create(final, nullptr);
    ASSERT_TRUE(f);
    f->WriteLine("x");
    QByteArray why;
    // Commit reports a failed rename with false and a reason in why, and it removes its temporary
    // file too.
    EXPECT_FALSE(f->Commit(&why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST_F(PollDownloadTest, CreateFailsInAMissingFolder)
{
    QByteArray why;
    // Create fails when the folder does not exist, and it says why.
    EXPECT_FALSE(DownloadFile::Create(folder() + "no/Msg-a.txt", &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST_F(PollDownloadTest, LeftoversAreRemovedAndNothingElse)
{
    auto left = DownloadFile::Create(folder() + "Msg-a.txt", nullptr);
    ASSERT_TRUE(left);
    left->WriteLine("crash");
    left->close();
    const QByteArray leftPath = left->TempPath();
    // Pretend the process died: the object never cleans up.
    for (const char* name : {"Msg-a.txt", "Hdr-a.txt", "Tmp-notes.txt", "Tmp-.part"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Tmp-dir.part")));
    // Only one file is removed: the abandoned download's temporary file. Files under final names,
    // "Tmp-notes.txt", "Tmp-.part" and the "Tmp-dir.part" directory all stay.
    EXPECT_EQ(DownloadFile::RemoveLeftovers(folder()), 1);
    EXPECT_FALSE(exists(leftPath));
    EXPECT_TRUE(exists(folder() + "Msg-a.txt"));
    EXPECT_TRUE(exists(folder() + "Hdr-a.txt"));
    EXPECT_TRUE(exists(folder() + "Tmp-notes.txt"));
    EXPECT_TRUE(exists(folder() + "Tmp-dir.part"));
    EXPECT_TRUE(exists(folder() + "Tmp-.part"));
    // Its file is gone already; the object is not ours to run, as after a crash.
    [[maybe_unused]] DownloadFile* abandoned = left.release();
#ifdef __SANITIZE_ADDRESS__
    __lsan_ignore_object(abandoned);
#endif
}

// What a crash left is the first session's of a run to remove: later ones
// do not list the folder again, until a new run.
TEST_F(PollDownloadTest, LeftoversAreSweptOncePerRun)
{
    // Clearing the record of sweeps makes this test start as a new run. The first sweep removes
    // one file, and the second lists nothing, so "Tmp-two.part" is left in place.
    DownloadFile::ForgetSweepsForTest();
    const auto plant = [this](const char* name) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(plant("Tmp-one.part"));
    EXPECT_EQ(DownloadFile::RemoveLeftovers(folder()), 1);
    ASSERT_TRUE(plant("Tmp-two.part"));
    EXPECT_EQ(DownloadFile::RemoveLeftovers(folder()), 0);
    EXPECT_TRUE(exists(folder() + "Tmp-two.part"));
    // A download of this run that ends leaves nothing for a sweep.
    auto ended = DownloadFile::Create(folder() + "Msg-b.txt", nullptr);
    ASSERT_TRUE(ended);
    const QByteArray endedPath = ended->TempPath();
    // Destroying a download that ends in this run removes its own temporary file, so no later
    // sweep is needed for it.
    ended.reset();
    EXPECT_FALSE(exists(endedPath));
    DownloadFile::ForgetSweepsForTest();
    // After the record is cleared again, the folder is swept once more and "Tmp-two.part" is
    // removed.
    EXPECT_EQ(DownloadFile::RemoveLeftovers(folder()), 1);
    EXPECT_FALSE(exists(folder() + "Tmp-two.part"));
}

// A user value of -1 means no user decision, and then a likelihood below the threshold is
// retrieved while one equal to it is treated as spam. A user decision of 0 forces retrieval and 1
// forbids it, whatever the likelihood, including the out-of-range markers -2 and 2.
TEST(PollRetrieval, DownloadsMailAndConfirmedMail)
{
    struct Case {
        const char* name;
        float likelihood;
        int user;
        bool retrieve;
    } cases[] = {
        {"below threshold", 0.3f, -1, true},  {"at threshold is spam", 0.5f, -1, false},
        {"above", 0.7f, -1, false},            {"confirmed mail above", 0.9f, 0, true},
        {"confirmed spam below", 0.1f, 1, false}, {"interactive mail marker", -2.0f, 0, true},
        {"interactive spam marker", 2.0f, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShouldRetrieve(c.likelihood, 0.5f, c.user), c.retrieve);
    }
}

TEST(PollRetention, SpamNeedsALikelihoodAboveTheThreshold)
{
    // Spam needs a likelihood strictly above the threshold, so 0.5 is not spam and 0.51 is. A user
    // decision overrides the likelihood either way, and the last argument set to true gives false
    // even at 0.9.
    EXPECT_FALSE(IsSpamForRetention(0.5f, 0.5f, -1, false));
    EXPECT_TRUE(IsSpamForRetention(0.51f, 0.5f, -1, false));
    EXPECT_FALSE(IsSpamForRetention(0.9f, 0.5f, 0, false));
    EXPECT_TRUE(IsSpamForRetention(0.1f, 0.5f, 1, false));
    EXPECT_FALSE(IsSpamForRetention(0.9f, 0.5f, -1, true));
}

TEST(PollRetention, Verdicts)
{
    // Times are in days as doubles: headerDays is now minus the case's age, so an age of 1.5 with
    // period 1 is past due.
    const double now = 46000.5;
    struct Case {
        const char* name;
        bool spam;
        bool purge;
        double ageDays;
        int period;
        MessageState state;
        RetentionVerdict verdict;
        bool flagStill;
        // The default of false lets the rows that do not concern a kept deletion leave this field
        // out.
        bool keptByServer = false;
    } cases[] = {
        {"delivered, not yet due", false, false, 0.5, 1, Delivered, RetentionVerdict::NotDue, false},
        {"delivered, due", false, false, 1.5, 1, Delivered, RetentionVerdict::Delete, false},
        {"period 0, delivered a moment ago", false, false, 0.00001, 0, Delivered, RetentionVerdict::Delete, false},
        {"never reviewed", false, false, 3, 1, 0, RetentionVerdict::NeverReviewed, false},
        {"spam due", true, false, 2, 1, 0, RetentionVerdict::Delete, false},
        {"purge of old enough spam", true, true, 0.001, 5, 0, RetentionVerdict::Delete, false},
        {"purge spares a fresh header", true, true, 0.0001, 5, 0, RetentionVerdict::NotDue, false},
        {"purge spares mail", false, true, 0.5, 5, Delivered, RetentionVerdict::NotDue, false},
        {"deleted flag still there", true, false, 2, 1, DeletedOnServer, RetentionVerdict::Delete, true},
        {"deleted flag, never reviewed", false, false, 2, 1, DeletedOnServer, RetentionVerdict::NeverReviewed, true},
        // A server that keeps what it acknowledged deleting is not asked again.
        {"kept by the server", false, false, 2, 1, DeletedOnServer | Delivered | ErasedLocally,
         RetentionVerdict::KeptByServer, true, true},
        {"kept by the server, spam in a purge", true, true, 2, 5, DeletedOnServer, RetentionVerdict::KeptByServer,
         true, true},
        {"kept by the server, not yet due", false, false, 0.5, 1, DeletedOnServer | Delivered,
         RetentionVerdict::NotDue, false, true},
        // A header file of the name without the flag is another message's.
        {"kept once, the header without the flag", false, false, 2, 1, Delivered, RetentionVerdict::Delete, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetentionInput in;
        in.spam = c.spam;
        in.purgeRun = c.purge;
        in.headerDays = now - c.ageDays;
        in.nowDays = now;
        in.retentionPeriod = c.period;
        in.state = c.state;
        in.keptByServer = c.keptByServer;
        const RetentionResult r = DecideRetention(in);
        EXPECT_EQ(r.verdict, c.verdict);
        // For a NotDue verdict, the flag is not checked at all.
        if (c.verdict != RetentionVerdict::NotDue) {
            EXPECT_EQ(r.deletedFlagStillOnServer, c.flagStill);
        }
    }
}

// The user is told once per account and run that the server keeps what it
// acknowledged deleting, however many messages it keeps.
TEST(PollRetention, KeptDeletionsAreToldOnce)
{
    // Names are recorded as acknowledged. FoundKept returns true only for the first kept name
    // found, so the user is told once: finding it again, or finding another name, returns false.
    // Once that first name is found, IsKept holds for every acknowledged name and for no other.
    ServerKeptDeletions kept;
    EXPECT_FALSE(kept.WasAcknowledged("Hdr-a.txt"));
    kept.Acknowledged("Hdr-a.txt");
    kept.Acknowledged("Hdr-b.txt");
    EXPECT_TRUE(kept.WasAcknowledged("Hdr-a.txt"));
    EXPECT_FALSE(kept.IsKept("Hdr-a.txt"));
    EXPECT_TRUE(kept.FoundKept("Hdr-a.txt"));
    EXPECT_FALSE(kept.FoundKept("Hdr-b.txt"));
    EXPECT_FALSE(kept.FoundKept("Hdr-a.txt"));
    EXPECT_TRUE(kept.IsKept("Hdr-a.txt"));
    EXPECT_TRUE(kept.IsKept("Hdr-b.txt"));
    EXPECT_FALSE(kept.IsKept("Hdr-c.txt"));
}

// Hue is in degrees and 360 maps like 0, while 400 gives black. With saturation 0 the result is
// grey at v×255 truncated, so 0.5 gives 127. RgbToHsv gives pure blue as 240, 1, 1 and gives black
// a saturation of 0.
TEST(PollActivityColours, HsvToRgbSectors)
{
    struct Case {
        double h, s, v;
        int r, g, b;
    } cases[] = {
        {0, 1, 1, 255, 0, 0},     {120, 1, 1, 0, 255, 0},   {240, 1, 1, 0, 0, 255},
        {360, 1, 1, 255, 0, 0},   {60, 1, 1, 255, 255, 0},  {300, 1, 1, 255, 0, 255},
        {30, 0, 0.5, 127, 127, 127}, {400, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.h);
        int r, g, b;
        HsvToRgb(c.h, c.s, c.v, r, g, b);
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
    }
    double h, s, v;
    RgbToHsv(0, 0, 255, h, s, v);
    EXPECT_DOUBLE_EQ(h, 240);
    EXPECT_DOUBLE_EQ(s, 1);
    EXPECT_DOUBLE_EQ(v, 1);
    RgbToHsv(255, 0, 128, h, s, v);
    EXPECT_GT(h, 300);
    RgbToHsv(0, 0, 0, h, s, v);
    EXPECT_DOUBLE_EQ(s, 0);
}

TEST(PollActivityColours, CyclingStepsTenDegrees)
{
    // Each call adds 10 degrees to every hue, so the starting 0 and 180 become 10 and 190. After
    // 36 calls, the first hue reaches 360 and wraps to 0, which is pure red.
    ActiveColorState st;
    CycleActiveColors(st);
    EXPECT_EQ(st.hues[0], 10);
    EXPECT_EQ(st.hues[1], 190);
    for (int i = 0; i < 35; ++i)
        CycleActiveColors(st);
    EXPECT_EQ(st.hues[0], 0);  // wrapped at 360
    EXPECT_EQ(st.colors[0], PackRgb(255, 0, 0));
    ActiveColorState plain;
    // At band position 0 of 30 the colour is colors[0], and at the last position (29) it is
    // colors[1].
    EXPECT_EQ(ActivityBandColor(plain, 0, 30, true), plain.colors[0]);
    EXPECT_EQ(ActivityBandColor(plain, 29, 30, true), plain.colors[1]);
}

} // namespace
