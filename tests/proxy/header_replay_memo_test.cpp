// What the memo of stored headers keeps besides the intake's outcome: the
// header's attributes while the file is as it was, and which messages were
// already found due and never reviewed, so that a pass says so only once.
#include "proxy/header_replay_memo.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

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
        if (p.found) {
            EXPECT_EQ(memo.FirstFoundNeverReviewed("Hdr-1.txt"), p.first);
        }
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

namespace {

HeaderReplayOutcome OutcomeOf(const QByteArray& headerPath, int n)
{
    HeaderReplayOutcome o;
    o.subject = "Subject " + QByteArray::number(n);
    o.from = n % 2 ? QByteArray("a@example.org") : QByteArray();
    o.to = "to" + QByteArray::number(n) + "@example.org";
    o.date = "Mon, 14 Dec 2026 10:00:0" + QByteArray::number(n % 10) + " +0000";
    o.headerPath = headerPath;
    o.size = 1000 + n;
    o.messageSize = 2000 + n;
    o.likelihood = 0.125f * static_cast<float>(n % 8);
    o.decision = static_cast<std::uint8_t>(n % 3);
    o.userDecided = n % 2 == 0;
    o.storedUserDecision = n % 3 - 1;
    o.ruleEstimateHit = n % 4 == 1;
    o.charset = static_cast<std::uint16_t>(n % 5 ? n : 0xFFFF);
    o.headerDecoded = n % 3 == 2;
    return o;
}

void ExpectSameOutcome(const HeaderReplayOutcome& o, const HeaderReplayOutcome& want)
{
    EXPECT_EQ(o.subject, want.subject);
    EXPECT_EQ(o.from, want.from);
    EXPECT_EQ(o.to, want.to);
    EXPECT_EQ(o.date, want.date);
    EXPECT_EQ(o.headerPath, want.headerPath);
    EXPECT_EQ(o.size, want.size);
    EXPECT_EQ(o.messageSize, want.messageSize);
    EXPECT_EQ(o.likelihood, want.likelihood);
    EXPECT_EQ(o.decision, want.decision);
    EXPECT_EQ(o.userDecided, want.userDecided);
    EXPECT_EQ(o.storedUserDecision, want.storedUserDecision);
    EXPECT_EQ(o.ruleEstimateHit, want.ruleEstimateHit);
    EXPECT_EQ(o.charset, want.charset);
    EXPECT_EQ(o.headerDecoded, want.headerDecoded);
}

} // namespace

// Every kind of record comes back with all it holds: records in the folder
// and outside it, header paths of their own, accounts that change from
// record to record and ones that repeat, sizes and attributes of the
// entry's stamp and of another, and records without an entry.
TEST(HeaderReplayMemo, EveryKindOfRecordComesBackWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    struct Kept {
        QByteArray path;
        bool entry;
        QByteArray headerPath;  // the outcome's
        QByteArray email, server;
        std::optional<HeaderFileStamp> sizesStamp;
        QList<std::int32_t> sizes;
        std::optional<HeaderFileStamp> attributesStamp;
        bool neverReviewed;
    };
    QList<Kept> kept = {
        {folder + "Hdr-1.txt", true, folder + "Hdr-1.txt", "me@example.org", "pop.example.org", Stamp(0), {301, 302},
         Stamp(0), true},
        {folder + "Hdr-2.txt", true, folder + "Hdr-2.txt", "me@example.org", "pop.example.org", Stamp(9), {7},
         Stamp(8), false},
        {folder + "Hdr-3.txt", true, folder + "Other-3.txt", "you@example.org", "pop.example.org", {}, {}, {}, false},
        {folder + "Hdr-4.txt", true, QByteArray(), "you@example.org", "", {}, {}, Stamp(4), true},
        {folder + "Hdr-5.txt", true, folder + "Hdr-5.txt", "me@example.org", "pop.example.org", {}, {}, {}, false},
        {"/elsewhere/Hdr-6.txt", true, "/elsewhere/Hdr-6.txt", "me@example.org", "pop.example.org", Stamp(6),
         {1, 2, 3, 4}, {}, false},
        {folder + "Hdr-7.txt", false, {}, {}, {}, Stamp(7), {70}, Stamp(7), true},
        {"Hdr-8.txt", false, {}, {}, {}, {}, {}, Stamp(8), false},
        {folder + "Hdr-9.txt", false, {}, {}, {}, {}, {}, {}, true},
        {folder + QByteArray("Hdr-\xc3\xa9\x01.txt"), true, folder + QByteArray("Hdr-\xc3\xa9\x01.txt"), "", "", {},
         {}, {}, false},
    };
    // Most records of a folder name one account: some follow another of it
    // in any order the table keeps.
    for (int n = 0; n < 20; ++n) {
        const QByteArray path = folder + "Hdr-plain-" + QByteArray::number(n) + ".txt";
        kept.append({path, true, path, "me@example.org", "pop.example.org", {}, {}, {}, false});
    }
    const auto inputsOf = [](const Kept& k, int n) {
        return HeaderReplayInputs{"uid-" + QByteArray::number(n), 300 + n, k.email, k.server,
                                  0x0123456789ABCDEFull + static_cast<std::uint64_t>(n)};
    };
    HeaderReplayMemo memo;
    memo.BeginPass();
    for (int n = 0; n < kept.size(); ++n) {
        const Kept& k = kept[n];
        if (k.entry)
            memo.Keep(k.path, Stamp(n), inputsOf(k, n), OutcomeOf(k.headerPath, n));
        for (const std::int32_t size : k.sizes)
            memo.ConfirmListSize(k.path, *k.sizesStamp, size);
        if (k.attributesStamp)
            memo.KeepAttributes(k.path, *k.attributesStamp, 100 + n);
        if (k.neverReviewed) {
            EXPECT_TRUE(memo.FirstFoundNeverReviewed(k.path));
        }
    }
    memo.EndPass();
    QString error;
    ASSERT_TRUE(memo.Save(folder, "program 1", &error)) << error.toStdString();

    HeaderReplayMemo back;
    EXPECT_TRUE(back.Load(folder, "program 1"));
    EXPECT_FALSE(back.Load(folder, "program 1")) << "read once";
    EXPECT_EQ(back.Size(), std::count_if(kept.cbegin(), kept.cend(), [](const Kept& k) { return k.entry; }));
    QList<QByteArray> headers = back.HeaderPaths();
    std::sort(headers.begin(), headers.end());
    QList<QByteArray> withEntries;
    for (const Kept& k : kept)
        if (k.entry)
            withEntries << k.path;
    std::sort(withEntries.begin(), withEntries.end());
    EXPECT_EQ(headers, withEntries);
    back.BeginPass();
    for (int n = 0; n < kept.size(); ++n) {
        const Kept& k = kept[n];
        SCOPED_TRACE(k.path.toStdString());
        const HeaderReplayOutcome* o = back.Find(k.path, Stamp(n), inputsOf(k, n));
        ASSERT_EQ(o != nullptr, k.entry);
        if (o)
            ExpectSameOutcome(*o, OutcomeOf(k.headerPath, n));
        for (const std::int32_t size : k.sizes)
            EXPECT_TRUE(back.KnowsListSize(k.path, *k.sizesStamp, size));
        if (k.sizesStamp) {
            EXPECT_FALSE(back.KnowsListSize(k.path, *k.sizesStamp, 5000));
        }
        EXPECT_EQ(back.Attributes(k.path, k.attributesStamp.value_or(Stamp(1000))),
                  k.attributesStamp ? std::optional<int>(100 + n) : std::nullopt);
        EXPECT_EQ(back.FirstFoundNeverReviewed(k.path), !k.neverReviewed);
    }
    // Another account's inputs are not the kept ones.
    HeaderReplayInputs other = inputsOf(kept[1], 1);
    other.email = "you@example.org";
    EXPECT_FALSE(back.Find(kept[1].path, Stamp(1), other));
}

// A file whose digest holds but whose records do not (written by a faulty
// build, or cut and sealed again) is not read, and reading it does no harm.
TEST(HeaderReplayMemo, RecordsThatDoNotHoldAreNotRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QString file = QFile::decodeName(folder + kReplayMemoFileName);
    HeaderReplayMemo memo;
    memo.BeginPass();
    for (int n = 0; n < 3; ++n) {
        const QByteArray path = folder + "Hdr-" + QByteArray::number(n) + ".txt";
        memo.Keep(path, Stamp(n), {"uid", 300, "me@example.org", "pop.example.org", 1}, OutcomeOf(path, n));
        memo.ConfirmListSize(path, Stamp(n), 9);
    }
    memo.EndPass();
    ASSERT_TRUE(memo.Save(folder, "program 1"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray body = f.readAll().chopped(32);
    f.close();

    const auto sealed = [](QByteArray b) {
        return b + QCryptographicHash::hash(b, QCryptographicHash::Blake2b_256);
    };
    QList<std::pair<const char*, QByteArray>> cases;
    for (const qsizetype cut : {body.size() - 1, body.size() / 2, qsizetype(30)})
        cases.append({"cut and sealed", sealed(body.left(cut))});
    cases.append({"a byte more", sealed(body + 'x')});
    // Every byte turned to all ones in turn: lengths and counts past the end.
    for (qsizetype at = 0; at < body.size(); ++at) {
        QByteArray b = body;
        b[at] = '\xff';
        cases.append({"a byte set", sealed(b)});
    }
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        QFile w(file);
        ASSERT_TRUE(w.open(QIODevice::WriteOnly | QIODevice::Truncate));
        w.write(bytes);
        w.close();
        HeaderReplayMemo back;
        back.Load(folder, "program 1");
        // Whole or not at all.
        EXPECT_TRUE(back.Size() == 0 || back.Size() == 3) << back.Size();
    }
}
