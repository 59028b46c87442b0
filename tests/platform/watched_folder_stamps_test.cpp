#include "platform/watched_folder_stamps.h"

#include "written_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <functional>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class WatchedFolderStampsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = QFile::encodeName(dir_.path()) + '/';
        ASSERT_TRUE(stamps_.Watch(folder_)) << "the tests' folder must be on a local file system";
    }

    QByteArray Write(const QByteArray& name, const QByteArray& text, int flags = O_TRUNC)
    {
        return WriteWholeFile(folder_ + name, text, flags);
    }

    // First looks at these files of the folder, kept as they were taken.
    void LookAhead(const QList<QByteArray>& names)
    {
        const std::optional<std::uint64_t> changes = stamps_.Changes(folder_);
        ASSERT_TRUE(changes);
        stamps_.Keep(folder_, *changes, WatchedFolderStamps::LookAt(folder_, names));
    }

    QTemporaryDir dir_;
    QByteArray folder_;
    WatchedFolderStamps stamps_;
};

// Every change made after a look, or after a look ahead, shows in the next
// look, as a stat shows it.
TEST_F(WatchedFolderStampsTest, EveryChangeShowsInTheNextLook)
{
    struct Case {
        const char* what;
        std::function<void(WatchedFolderStampsTest&, const QByteArray& path)> change;
    };
    const Case cases[] = {
        {"appended to", [](auto& t, const QByteArray&) { t.Write("f", "more", O_APPEND); }},
        {"rewritten, same size", [](auto& t, const QByteArray&) { t.Write("f", "ABCD"); }},
        {"cut short", [](auto&, const QByteArray& p) { ASSERT_EQ(::truncate(p.constData(), 1), 0); }},
        {"permissions changed", [](auto&, const QByteArray& p) { ASSERT_EQ(::chmod(p.constData(), 0400), 0); }},
        {"extended attribute set",
         [](auto&, const QByteArray& p) { ASSERT_EQ(::setxattr(p.constData(), "user.t", "1", 1, 0), 0); }},
        {"times set",
         [](auto&, const QByteArray& p) {
             const struct timespec times[2] = {{1000, 0}, {2000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, p.constData(), times, 0), 0);
         }},
        {"replaced by a rename",
         [](auto& t, const QByteArray& p) {
             const QByteArray other = t.Write("g", "other text");
             ASSERT_EQ(::rename(other.constData(), p.constData()), 0);
         }},
        {"removed", [](auto&, const QByteArray& p) { ASSERT_EQ(::unlink(p.constData()), 0); }},
        {"renamed away",
         [](auto& t, const QByteArray& p) { ASSERT_EQ(::rename(p.constData(), (t.folder_ + "h").constData()), 0); }},
    };
    for (const bool ahead : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(ahead ? "looked at ahead" : "looked at");
            stamps_.Apply(IN_Q_OVERFLOW, -1, {});  // nothing kept
            ASSERT_TRUE(stamps_.Watch(folder_));
            for (const char* name : {"f", "g", "h"})
                ::unlink((folder_ + name).constData());
            const QByteArray path = Write("f", "text");
            if (ahead)
                LookAhead({"f"});
            else
                ASSERT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
            EXPECT_EQ(stamps_.Kept(), 1);
            ASSERT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
            c.change(*this, path);
            EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
        }
}

// A look ahead over many files (taken by several threads) keeps what a look
// at each would keep: the files there, the names not there; not a link, not
// a name that is no file of the folder. A file made, changed or removed
// after it shows in the next look.
TEST_F(WatchedFolderStampsTest, ALookAheadKeepsWhatLooksWouldKeep)
{
    QList<QByteArray> names;
    for (int i = 0; i < 3000; ++i) {
        names << "Hdr-" + QByteArray::number(i);
        Write(names.back(), QByteArray(i % 7, 'x'));
    }
    QTemporaryDir elsewhere;
    const QByteArray target = QFile::encodeName(elsewhere.path()) + "/t";
    ASSERT_TRUE(QFile(QString::fromLocal8Bit(target)).open(QIODevice::WriteOnly));
    ASSERT_EQ(::symlink(target.constData(), (folder_ + "link").constData()), 0);
    ASSERT_TRUE(QDir().mkpath(QString::fromLocal8Bit(folder_ + "sub")));
    Write("sub/x", "in a folder of the folder");
    names << "missing" << "later" << "link" << "sub/x" << "." << ".." << "" << QByteArray("a\0b", 3);
    LookAhead(names);
    EXPECT_EQ(stamps_.Kept(), 3000 + 2);
    for (const QByteArray& name : names)
        ASSERT_EQ(stamps_.Stamp(folder_ + name), StampHeaderFile(folder_ + name)) << name.constData();
    EXPECT_EQ(stamps_.Kept(), 3000 + 2);

    Write("later", "made after the look ahead");
    Write("Hdr-5", "changed");
    ASSERT_EQ(::unlink((folder_ + "Hdr-6").constData()), 0);
    for (const QByteArray name : {"later", "Hdr-5", "Hdr-6"})
        EXPECT_EQ(stamps_.Stamp(folder_ + name), StampHeaderFile(folder_ + name)) << name.constData();
}

// A folder that is not there, or is no folder, gives no looks at all:
// nothing is said of its files, so a look stats them. Whatever a look
// finds, it leaves no file open (it runs once per start, on any thread).
TEST_F(WatchedFolderStampsTest, ALookInAFolderNotThereFindsNothing)
{
    const auto openFiles = [] {
        const QDir fds(QStringLiteral("/proc/self/fd"));
        return fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    };
    QList<QByteArray> many;
    for (int i = 0; i < 3000; ++i)
        many << "m" + QByteArray::number(i);
    Write("f", "text");
    const qsizetype open = openFiles();
    for (const QByteArray& folder : {folder_ + "gone/", folder_ + "f/", folder_.chopped(1)})
        EXPECT_TRUE(WatchedFolderStamps::LookAt(folder, {"f", "g"}).isEmpty()) << folder.constData();
    EXPECT_EQ(WatchedFolderStamps::LookAt(folder_, {"f", "g"}).size(), 2);
    EXPECT_EQ(WatchedFolderStamps::LookAt(folder_, many).size(), many.size()) << "on several threads";
    EXPECT_TRUE(WatchedFolderStamps::LookAt(folder_, {"", "..", "a/b"}).isEmpty());
    EXPECT_EQ(openFiles(), open);
}

// Looks taken while the window goes on are kept only if the folder reported
// no change since their change number was taken: a file changed, made or
// removed after its look (another's as well as its own) leaves them all
// out, so the next look sees it; so does a folder no longer watched.
TEST_F(WatchedFolderStampsTest, LooksTakenBeforeAChangeAreNotKept)
{
    struct Case {
        const char* what;
        std::function<void(WatchedFolderStampsTest&)> change;
    };
    const std::vector<Case> cases = {
        {"the file written", [](auto& t) { t.Write("f", "written after its look"); }},
        {"the file removed", [](auto& t) { ASSERT_EQ(::unlink((t.folder_ + "f").constData()), 0); }},
        {"another file made", [](auto& t) { t.Write("g", "another"); }},
        {"the folder's permissions",
         [](auto& t) {
             ASSERT_EQ(::chmod(t.folder_.constData(), 0750), 0);
             ASSERT_EQ(::chmod(t.folder_.constData(), 0700), 0);
         }},
        {"nothing", [](auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        stamps_.Apply(IN_Q_OVERFLOW, -1, {});  // nothing kept
        ASSERT_TRUE(stamps_.Watch(folder_));
        ::unlink((folder_ + "g").constData());
        const QByteArray path = Write("f", "text");
        const std::optional<std::uint64_t> changes = stamps_.Changes(folder_);
        ASSERT_TRUE(changes);
        WatchedFolderStamps::FolderLooks looks = WatchedFolderStamps::LookAt(folder_, {"f", "g"});
        ASSERT_EQ(looks.size(), 2);
        c.change(*this);
        stamps_.Keep(folder_, *changes, std::move(looks));
        EXPECT_EQ(stamps_.Kept(), std::string(c.what) == "nothing" ? 2 : 0);
        EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
        EXPECT_EQ(stamps_.Exists(folder_ + "g"), QFile::exists(QString::fromLocal8Bit(folder_ + "g")));
    }
    // Not watched any more: nothing is kept, now or when it is watched again.
    const std::optional<std::uint64_t> changes = stamps_.Changes(folder_);
    ASSERT_TRUE(changes);
    WatchedFolderStamps::FolderLooks looks = WatchedFolderStamps::LookAt(folder_, {"f"});
    stamps_.Apply(IN_Q_OVERFLOW, -1, {});
    stamps_.Keep(folder_, *changes, looks);
    EXPECT_EQ(stamps_.Kept(), 0);
    ASSERT_TRUE(stamps_.Watch(folder_));
    stamps_.Keep(folder_, *changes, looks);
    EXPECT_EQ(stamps_.Kept(), 0);
}

TEST_F(WatchedFolderStampsTest, AFileMadeAfterALookIsSeen)
{
    for (const bool byRename : {false, true}) {
        SCOPED_TRACE(byRename ? "renamed into place" : "created");
        const QByteArray path = folder_ + (byRename ? "r" : "c");
        EXPECT_FALSE(stamps_.Exists(path));
        EXPECT_FALSE(stamps_.Exists(path));  // kept as not there
        if (byRename)
            ASSERT_EQ(::rename(Write("tmp", "x").constData(), path.constData()), 0);
        else
            Write("c", "x");
        EXPECT_TRUE(stamps_.Exists(path));
        EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
    }
}

TEST_F(WatchedFolderStampsTest, ALinkIsLookedAtThroughItsTarget)
{
    QTemporaryDir elsewhere;
    const QByteArray target = QFile::encodeName(elsewhere.path()) + "/t";
    ASSERT_TRUE(QFile(QString::fromLocal8Bit(target)).open(QIODevice::WriteOnly));
    const QByteArray link = folder_ + "link";
    ASSERT_EQ(::symlink(target.constData(), link.constData()), 0);
    EXPECT_EQ(stamps_.Stamp(link), StampHeaderFile(link));
    QFile t(QString::fromLocal8Bit(target));
    ASSERT_TRUE(t.open(QIODevice::Append));
    t.write("changed where no watch sees it");
    t.close();
    EXPECT_EQ(stamps_.Stamp(link), StampHeaderFile(link));
    EXPECT_EQ(stamps_.Kept(), 0);
    // Nor does the folder's change number stand for it.
    EXPECT_FALSE(stamps_.Changes(folder_));
}

TEST_F(WatchedFolderStampsTest, AFolderPutInPlaceOfTheWatchedOneIsLookedAtAgain)
{
    const QByteArray path = Write("f", "old folder's file");
    const QByteArray unseen = Write("u", "old folder's file, never looked at");
    ASSERT_TRUE(stamps_.Stamp(path));
    QTemporaryDir parking;
    const QByteArray moved = QFile::encodeName(parking.path()) + "/moved";
    ASSERT_EQ(::rename(folder_.chopped(1).constData(), moved.constData()), 0);
    ASSERT_EQ(::mkdir(folder_.chopped(1).constData(), 0700), 0);
    // The move is reported: the old folder's stamps are gone at the next look,
    // and a first look finds what the path names now.
    EXPECT_FALSE(stamps_.Stamp(unseen));
    EXPECT_FALSE(stamps_.Stamp(path));
    const QByteArray fresh = Write("n", "new folder's file, before the watch");
    EXPECT_EQ(stamps_.Stamp(fresh), StampHeaderFile(fresh));
    Write("f", "new folder's file, longer");
    EXPECT_TRUE(stamps_.Watch(folder_));
    EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
    Write("f", "changed");
    EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
}

// The watched folder removed and another made under its path: looks find
// what the path names now, whether looked at before or not.
TEST_F(WatchedFolderStampsTest, AFolderRemovedAndMadeAgainIsLookedAtAgain)
{
    const QByteArray path = Write("f", "old folder's file");
    const QByteArray unseen = Write("u", "old folder's file, never looked at");
    ASSERT_TRUE(stamps_.Stamp(path));
    ASSERT_TRUE(QDir(QFile::decodeName(folder_)).removeRecursively());
    ASSERT_EQ(::mkdir(folder_.chopped(1).constData(), 0700), 0);
    Write("u", "new folder's file");
    EXPECT_EQ(stamps_.Stamp(unseen), StampHeaderFile(unseen));
    EXPECT_FALSE(stamps_.Stamp(path));
    EXPECT_FALSE(stamps_.Changes(folder_)) << "no longer watched";
    Write("f", "new folder's, under the old name");
    EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
}

// The change number holds while nothing changes and moves with any change
// reported, lost reports included; a folder not watched has none.
TEST_F(WatchedFolderStampsTest, TheChangeNumberMovesWithEveryReport)
{
    const QByteArray path = Write("f", "text");
    const std::optional<std::uint64_t> first = stamps_.Changes(folder_);
    ASSERT_TRUE(first);
    ASSERT_TRUE(stamps_.Stamp(path));
    EXPECT_EQ(stamps_.Changes(folder_), first);
    std::optional<std::uint64_t> last = first;
    const std::function<void()> changes[] = {
        [&] { Write("f", "more", O_APPEND); },
        [&] { ASSERT_EQ(::setxattr(path.constData(), "user.t", "1", 1, 0), 0); },
        [&] { Write("new", "x"); },
        [&] { ASSERT_EQ(::unlink((folder_ + "new").constData()), 0); },
    };
    for (const auto& change : changes) {
        change();
        const std::optional<std::uint64_t> now = stamps_.Changes(folder_);
        ASSERT_TRUE(now);
        EXPECT_NE(now, last);
        EXPECT_EQ(stamps_.Changes(folder_), now);
        last = now;
    }
    // Lost reports may have told of the watch's end: the folder is watched
    // anew, under a number of its own.
    stamps_.Apply(IN_Q_OVERFLOW, -1, {});
    EXPECT_FALSE(stamps_.Changes(folder_));
    ASSERT_TRUE(stamps_.Watch(folder_));
    const std::optional<std::uint64_t> anew = stamps_.Changes(folder_);
    ASSERT_TRUE(anew);
    EXPECT_NE(anew, last);
    EXPECT_NE(anew, first);
    EXPECT_FALSE(stamps_.Changes(folder_ + "missing/"));
    QTemporaryDir parking;
    ASSERT_EQ(::rename(folder_.chopped(1).constData(), (QFile::encodeName(parking.path()) + "/f").constData()), 0);
    EXPECT_FALSE(stamps_.Changes(folder_));
}

// A forked child shares the parent's change queue, so neither can trust
// what the other reads: the child keeps and watches nothing of the parent's.
TEST_F(WatchedFolderStampsTest, AForkedChildStartsAnew)
{
    const QByteArray path = Write("f", "text");
    ASSERT_TRUE(stamps_.Stamp(path));
    ASSERT_EQ(stamps_.Kept(), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No test macros here: the child only says what it found.
        const bool fresh = !stamps_.Changes(folder_) && stamps_.Kept() == 0
            && stamps_.Stamp(path) == StampHeaderFile(path) && stamps_.Kept() == 0 && stamps_.Watch(folder_)
            && stamps_.Stamp(path) && stamps_.Kept() == 1;
        ::_exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent goes on as it was.
    EXPECT_TRUE(stamps_.Changes(folder_));
    Write("f", "changed");
    EXPECT_EQ(stamps_.Stamp(path), StampHeaderFile(path));
}

TEST_F(WatchedFolderStampsTest, LostReportsAndUnwatchedPathsKeepNothing)
{
    const QByteArray path = Write("f", "text");
    ASSERT_TRUE(stamps_.Stamp(path));
    EXPECT_EQ(stamps_.Kept(), 1);
    stamps_.Apply(IN_Q_OVERFLOW, -1, {});
    EXPECT_EQ(stamps_.Kept(), 0);

    // Another folder, or this one under another spelling, is stat'ed.
    QTemporaryDir other;
    const QByteArray outside = QFile::encodeName(other.path()) + "/f";
    ASSERT_TRUE(QFile(QString::fromLocal8Bit(outside)).open(QIODevice::WriteOnly));
    EXPECT_EQ(stamps_.Stamp(outside), StampHeaderFile(outside));
    const QByteArray respelled = folder_ + "./f";
    EXPECT_EQ(stamps_.Stamp(respelled), StampHeaderFile(respelled));
    EXPECT_EQ(stamps_.Kept(), 0);

    // A file system that may change behind this kernel is not watched.
    EXPECT_FALSE(stamps_.Watch("/proc/self/"));
    EXPECT_FALSE(stamps_.Watch(folder_ + "missing/"));
    EXPECT_FALSE(stamps_.Watch(folder_.chopped(1)));
}

} // namespace
