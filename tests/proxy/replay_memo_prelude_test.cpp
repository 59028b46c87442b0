// The first pass's reading of the memo, on a thread of its own: the memo
// it gives is the one a read on the window's thread gives, the looks it
// took are kept only while they hold, and a child forked while it runs
// reads the memo itself.
#include "proxy/replay_memo_prelude.h"

#include "platform/file_stamp.h"
#include "proxy/cache_store.h"
#include "written_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kProgram[] = "program 1";

class ReplayMemoPreludeTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = QFile::encodeName(dir_.path()) + '/';
        ASSERT_TRUE(stamps_.Watch(folder_)) << "the tests' folder must be on a local file system";
        // Three stored headers, the first two with their message files.
        HeaderReplayMemo memo;
        memo.BeginPass();
        for (int n = 1; n <= 3; ++n) {
            const QByteArray header = Write(QByteArray(kHeaderPrefix) + QByteArray::number(n) + ".txt", "header");
            if (n < 3)
                Write(QByteArray(kMessagePrefix) + QByteArray::number(n) + ".txt", "message");
            HeaderReplayOutcome outcome;
            outcome.subject = "Subject " + QByteArray::number(n);
            outcome.headerPath = header;
            memo.Keep(header, *StampHeaderFile(header), {"uid", 300, "me@example.org", "pop.example.org", 1}, outcome);
            headers_ << header;
        }
        memo.EndPass();
        QString error;
        ASSERT_TRUE(memo.Save(folder_, kProgram, &error)) << error.toStdString();
    }

    QByteArray Write(const QByteArray& name, const QByteArray& text) { return WriteWholeFile(folder_ + name, text); }

    void Start() { prelude_.Start(folder_, kProgram, stamps_.Changes(folder_)); }

    QTemporaryDir dir_;
    QByteArray folder_;
    QList<QByteArray> headers_;
    WatchedFolderStamps stamps_;
    ReplayMemoPrelude prelude_;
};

} // namespace

TEST_F(ReplayMemoPreludeTest, GivesTheMemoAndTheLooksOfItsFiles)
{
    HeaderReplayMemo memo;
    prelude_.Finish(memo, stamps_);
    EXPECT_FALSE(memo.Loaded()) << "nothing started, nothing given";
    Start();
    EXPECT_TRUE(prelude_.Started());
    prelude_.Finish(memo, stamps_);
    EXPECT_FALSE(prelude_.Started());
    EXPECT_TRUE(memo.Loaded());
    HeaderReplayMemo read;
    read.Load(folder_, kProgram);
    EXPECT_EQ(memo.Size(), read.Size());
    EXPECT_EQ(memo.HeaderPaths().size(), 3);
    // Three headers and their message files, the last one not there.
    EXPECT_EQ(stamps_.Kept(), 6);
    for (const QByteArray& header : headers_) {
        const QByteArray message = SiblingCacheFile(header, kMessagePrefix);
        EXPECT_EQ(stamps_.Stamp(header), StampHeaderFile(header));
        EXPECT_EQ(stamps_.Stamp(message), StampHeaderFile(message));
        const HeaderReplayOutcome* o =
            memo.Find(header, *StampHeaderFile(header), {"uid", 300, "me@example.org", "pop.example.org", 1});
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->headerPath, header);
    }
    EXPECT_EQ(stamps_.Kept(), 6);

    // A memo that read already takes nothing more (what its passes changed
    // stays); a second finish gives nothing.
    memo.Forget(headers_[0]);
    Start();
    prelude_.Finish(memo, stamps_);
    prelude_.Finish(memo, stamps_);
    EXPECT_EQ(memo.Size(), read.Size() - 1);
}

// A file changed after the start is seen by the look after the finish, as
// it is now: the thread's looks taken after the change hold it, those taken
// before are not kept (the watch's own test takes them before a change on
// purpose).
TEST_F(ReplayMemoPreludeTest, AFileChangedAfterTheStartIsSeen)
{
    struct Case {
        const char* what;
        std::function<void(ReplayMemoPreludeTest&)> change;
    };
    const std::vector<Case> cases = {
        {"a header rewritten", [](auto& t) { t.Write(QByteArray(kHeaderPrefix) + "1.txt", "another header"); }},
        {"a message file removed",
         [](auto& t) { ASSERT_EQ(::unlink((t.folder_ + kMessagePrefix + "2.txt").constData()), 0); }},
        {"a message file made", [](auto& t) { t.Write(QByteArray(kMessagePrefix) + "3.txt", "message"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderReplayMemo memo;
        stamps_.Apply(IN_Q_OVERFLOW, -1, {});  // nothing kept
        ASSERT_TRUE(stamps_.Watch(folder_));
        Start();
        c.change(*this);
        prelude_.Finish(memo, stamps_);
        EXPECT_TRUE(memo.Loaded());
        for (const QByteArray& header : headers_) {
            const QByteArray message = SiblingCacheFile(header, kMessagePrefix);
            EXPECT_EQ(stamps_.Stamp(header), StampHeaderFile(header));
            EXPECT_EQ(stamps_.Stamp(message), StampHeaderFile(message));
        }
    }
}

// A child forked while the thread runs has no such thread: it reads the
// memo itself, and the parent takes what the thread read.
TEST_F(ReplayMemoPreludeTest, AForkedChildReadsTheMemoItself)
{
    Start();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HeaderReplayMemo memo;
        WatchedFolderStamps stamps;
        prelude_.Finish(memo, stamps);
        const bool ok = memo.Loaded() && memo.HeaderPaths().size() == 3 && !prelude_.Started();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    HeaderReplayMemo memo;
    prelude_.Finish(memo, stamps_);
    EXPECT_EQ(memo.HeaderPaths().size(), 3);
    EXPECT_EQ(stamps_.Kept(), 6);
}
