// What the memo of stored headers keeps besides the intake's outcome: the
// header's attributes while the file is as it was, and which messages were
// already found due and never reviewed, so that a pass says so only once.
#include "proxy/header_replay_memo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

HeaderFileStamp Stamp(std::int64_t changedNs)
{
    HeaderFileStamp s;
    s.device = 1;
    s.inode = 2;
    s.size = 300;
    s.modifiedNs = 1000;
    s.changedNs = changedNs;
    return s;
}

} // namespace

TEST(HeaderReplayMemo, AttributesHoldWhileTheFileIsAsItWas)
{
    HeaderReplayMemo memo;
    memo.BeginPass();
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
    memo.KeepAttributes("Hdr-1.txt", Stamp(5), 32);
    EXPECT_EQ(memo.Attributes("Hdr-1.txt", Stamp(5)), 32);
    // Writing an attribute moves the change time.
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(6)));
    EXPECT_FALSE(memo.Attributes("Hdr-2.txt", Stamp(5)));
    memo.EndPass();

    // Kept while passes reach the file; gone after one that did not, or
    // once the file is forgotten.
    memo.BeginPass();
    EXPECT_EQ(memo.Attributes("Hdr-1.txt", Stamp(5)), 32);
    memo.EndPass();
    memo.BeginPass();
    memo.EndPass();
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
    memo.KeepAttributes("Hdr-1.txt", Stamp(5), 32);
    memo.Forget("Hdr-1.txt");
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
}

// The questions about one file come in a row and the table grows between
// them: every answer is the file's own.
TEST(HeaderReplayMemo, AnswersHoldWhileTheTableGrowsBetweenQuestions)
{
    HeaderReplayMemo memo;
    memo.BeginPass();
    memo.KeepAttributes("Hdr-a.txt", Stamp(5), 7);
    for (int i = 0; i < 2000; ++i) {
        const QByteArray other = "Hdr-" + QByteArray::number(i) + ".txt";
        ASSERT_EQ(memo.Attributes("Hdr-a.txt", Stamp(5)), 7);
        memo.KeepAttributes(other, Stamp(i), i);
        memo.ConfirmListSize(other, Stamp(i), i);
        ASSERT_TRUE(memo.KnowsListSize(other, Stamp(i), i));
        ASSERT_EQ(memo.Attributes(other, Stamp(i)), i);
        if (i % 3 == 0)
            memo.Forget(other);
        ASSERT_EQ(memo.Attributes(other, Stamp(i)), i % 3 == 0 ? std::nullopt : std::optional<int>(i));
    }
    memo.KeepAttributes("Hdr-a.txt", Stamp(6), 8);
    EXPECT_EQ(memo.Attributes("Hdr-a.txt", Stamp(6)), 8);
    memo.EndPass();
    memo.BeginPass();
    EXPECT_EQ(memo.Attributes("Hdr-a.txt", Stamp(6)), 8);
    memo.Clear();
    EXPECT_FALSE(memo.Attributes("Hdr-a.txt", Stamp(6)));
}

TEST(HeaderReplayMemo, AMessageFoundNeverReviewedIsSaidSoOnce)
{
    HeaderReplayMemo memo;
    const struct {
        const char* name;
        bool found;  // the pass finds the message due and never reviewed
        bool first;  // and says so
    } passes[] = {
        {"first found", true, true},
        {"found again", true, false},
        {"and again", true, false},
        {"reviewed, or gone from the server", false, false},
        {"found so once more", true, true},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        memo.BeginPass();
        if (p.found)
            EXPECT_EQ(memo.FirstFoundNeverReviewed("Hdr-1.txt"), p.first);
        memo.EndPass();
    }

    // A pass cut before its end forgets nothing; a new header at the path
    // is another message.
    memo.BeginPass();
    memo.BeginPass();
    EXPECT_FALSE(memo.FirstFoundNeverReviewed("Hdr-1.txt"));
    memo.Forget("Hdr-1.txt");
    EXPECT_TRUE(memo.FirstFoundNeverReviewed("Hdr-1.txt"));
}

// The memo a run kept comes back whole in the next run of the same
// program, or not at all.
TEST(HeaderReplayMemo, ARunReadsBackWhatTheLastOneKept)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QByteArray file = folder + kReplayMemoFileName;
    const HeaderReplayInputs inputs{"uid-1", 300, "me@example.org", "pop.example.org", 77};
    HeaderReplayOutcome outcome;
    outcome.subject = " Cheap pills";
    outcome.from = "x@pills.example";
    outcome.headerPath = folder + "Hdr-1.txt";
    outcome.size = 300;
    outcome.messageSize = 310;
    outcome.likelihood = 0.9f;
    outcome.decision = 1;
    outcome.userDecided = true;
    outcome.storedUserDecision = 0;
    outcome.charset = 12;
    outcome.headerDecoded = true;

    HeaderReplayMemo kept;
    EXPECT_TRUE(kept.Save(folder, "program 1"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(file))) << "nothing to keep, nothing written";
    kept.BeginPass();
    kept.Keep("Hdr-1.txt", Stamp(5), inputs, outcome);
    kept.ConfirmListSize("Hdr-1.txt", Stamp(5), 307);
    kept.KeepAttributes("Hdr-1.txt", Stamp(5), 32);
    EXPECT_TRUE(kept.FirstFoundNeverReviewed("Hdr-1.txt"));
    kept.EndPass();
    ASSERT_TRUE(kept.Changed());
    QString error;
    ASSERT_TRUE(kept.Save(folder, "program 1", &error)) << error.toStdString();
    EXPECT_FALSE(kept.Changed());
    struct stat st {};
    ASSERT_EQ(::stat(file.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(QFile::decodeName(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();

    const struct {
        const char* name;
        QByteArray program;
        QByteArray bytes;
        bool back;
    } cases[] = {
        {"the same program", "program 1", bytes, true},
        {"another program", "program 2", bytes, false},
        {"a program that does not know itself", "", bytes, false},
        {"cut short", "program 1", bytes.chopped(1), false},
        {"cut in its middle", "program 1", bytes.left(bytes.size() / 2), false},
        {"a byte altered", "program 1",
         [&] {
             QByteArray b = bytes;
             b[b.size() / 3] = static_cast<char>(b[b.size() / 3] ^ 1);
             return b;
         }(),
         false},
        {"empty", "program 1", QByteArray(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile w(QFile::decodeName(file));
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(c.bytes);
        w.close();
        HeaderReplayMemo memo;
        memo.Load(folder, c.program);
        EXPECT_FALSE(memo.Changed());
        EXPECT_EQ(memo.Size(), c.back ? 1 : 0);
        memo.BeginPass();
        const HeaderReplayOutcome* o = memo.Find("Hdr-1.txt", Stamp(5), inputs);
        ASSERT_EQ(o != nullptr, c.back);
        EXPECT_EQ(memo.KnowsListSize("Hdr-1.txt", Stamp(5), 307), c.back);
        EXPECT_EQ(memo.Attributes("Hdr-1.txt", Stamp(5)).has_value(), c.back);
        // Said in the last run, not again.
        EXPECT_EQ(memo.FirstFoundNeverReviewed("Hdr-1.txt"), !c.back);
        if (o) {
            EXPECT_EQ(o->subject, outcome.subject);
            EXPECT_EQ(o->from, outcome.from);
            EXPECT_EQ(o->headerPath, outcome.headerPath);
            EXPECT_EQ(o->size, outcome.size);
            EXPECT_EQ(o->messageSize, outcome.messageSize);
            EXPECT_EQ(o->likelihood, outcome.likelihood);
            EXPECT_EQ(o->decision, outcome.decision);
            EXPECT_EQ(o->userDecided, outcome.userDecided);
            EXPECT_EQ(o->storedUserDecision, outcome.storedUserDecision);
            EXPECT_EQ(o->charset, outcome.charset);
            EXPECT_EQ(o->headerDecoded, outcome.headerDecoded);
            // Read once: a file written meanwhile is not read again.
            memo.Load(folder, c.program);
            EXPECT_EQ(memo.Size(), 1);
        }
        // A file of another stamp or other inputs is not the one kept.
        HeaderReplayMemo again;
        again.Load(folder, c.program);
        again.BeginPass();
        EXPECT_FALSE(again.Find("Hdr-1.txt", Stamp(6), inputs));
        HeaderReplayInputs otherRules = inputs;
        otherRules.verdictInputs = 78;
        EXPECT_FALSE(again.Find("Hdr-1.txt", Stamp(5), otherRules));
    }

    // Nothing changed since it was read: not written again.
    HeaderReplayMemo memo;
    memo.Load(folder, "program 1");
    ASSERT_TRUE(QFile::remove(QFile::decodeName(file)));
    EXPECT_TRUE(memo.Save(folder, "program 1"));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(file)));
}
