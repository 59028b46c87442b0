// A pass over a cached mailbox settles each row from what the last read of
// its header gave while neither the header file nor what judges it changed,
// and reads the header again when anything did: whatever changed, the rows
// and counts are those a full read of every header gives.
#include "bound_text_library.h"
#include "fake_mailbox_peer.h"
#include "poll_support.h"
#include "reserved_port.h"
#include "scoped_environment.h"

#include "proxy/header_replay_memo.h"

#include <QProcess>
#include <QTimer>

#include <ctime>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

FakeMailboxPeer::Message Mail(const QByteArray& uidl, const QByteArray& head)
{
    return {uidl, head + "\r\nbody\r\n"};
}

// Plain mail, a spam the rules catch, a Subject in encoded words and one in
// unlabelled KOI8-R (converted at intake), a message without a Date.
const QList<FakeMailboxPeer::Message> kMailbox = {
    Mail("uid-1", "Subject: Lunch on Friday\r\nFrom: Ann <ann@example.org>\r\nTo: me@example.org\r\n"
                  "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n"),
    Mail("uid-2", "Subject: Cheap pills here\r\nFrom: x@pills.example\r\nDate: Mon, 7 Dec 2026 11:00:00 +0000\r\n"),
    Mail("uid-3", "Subject: =?koi8-r?B?8NLJ18XU?=\r\nFrom: ivan@example.ru\r\n"
                  "Date: Mon, 7 Dec 2026 12:00:00 +0000\r\n"),
    Mail("uid-4", "Subject: \xf0\xd2\xc9\xd7\xc5\xd4 \xc4\xd2\xd5\xda\xd8\xd1\r\nFrom: olga@example.ru\r\n"),
    Mail("uid-5", "Subject: Minutes of the meeting\r\nFrom: bob@example.org\r\n"),
};

const char kRules[] = "Spam signs | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *pills* | Spam | 90\n";
// One rule more: the minutes read as spam.
const char kMoreRules[] = "Spam signs | OR | any of the following | Spam | 0\n"
                          "  Subject | contains | *pills* | Spam | 90\n"
                          "  Subject | contains | *minutes* | Spam | 80\n";

class HeaderReplayMemoTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(text.bound());
        // A trace in the log needs the read; the user's level does not.
        form->FClientLogLevel = 0;
        loadRules(kRules);
        peer.setMailbox(kMailbox);
        ASSERT_TRUE(peer.listen());
        account = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(account);
    }

    // Every field of every row of the account and the pass's counts.
    QByteArray rowsAsShown() const
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        QByteArray out = "unconfirmed " + QByteArray::number(UnconfirmedCount) + ", downloaded earlier "
            + QByteArray::number(DownloadedEarlierCount) + "\n";
        for (VirtualNode* n = t->GetFirstChild(account->AccountNode); n; n = t->GetNextSibling(n)) {
            const VTMessageData* d = t->GetNodeData<VTMessageData>(n);
            out += d->Uidl + " | " + d->Subject + " | " + d->From + " | " + d->To + " | " + d->Date + " | "
                + QByteArray::number(d->Size) + " | " + d->HeaderPath + " | " + d->MessagePath + " | "
                + QByteArray::number(d->Arrival, 'f', 9) + " | " + QByteArray::number(d->Likelihood) + " | "
                + QByteArray::number(d->AutoDecision) + " | " + QByteArray::number(d->UserDecision) + " | state "
                + QByteArray::number(d->State) + " | check " + QByteArray::number(t->CheckState(n)) + "/"
                + QByteArray::number(t->CheckType(n)) + (n->IsVisible() ? " shown" : " hidden") + "\n";
        }
        return out;
    }

    VTMessageData* rowOf(const QByteArray& uidl) const
    {
        for (VTMessageData* d : rows(account))
            if (d->Uidl == uidl)
                return d;
        return nullptr;
    }

    QByteArray header(const char* uidl) const { return account->Folder + HeaderFileName(uidl); }

    // The account's folder copied aside as it is now, and put back as it
    // was (the copy then goes).
    QString folderPath() const { return QFile::decodeName(account->Folder).chopped(1); }
    void saveFolder() const
    {
        const QString saved = folderPath() + QStringLiteral(".saved");
        ASSERT_TRUE(QDir(saved).removeRecursively());
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), folderPath(), saved}), 0);
    }
    void restoreFolder() const
    {
        const QString saved = folderPath() + QStringLiteral(".saved");
        ASSERT_TRUE(QDir(folderPath()).removeRecursively());
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), saved, folderPath()}), 0);
        ASSERT_TRUE(QDir(saved).removeRecursively());
    }

    // The program started anew over the same cache: a window and an account
    // of their own, with these rules.
    void startAnew(const QByteArray& rules)
    {
        form.reset();
        AccountList->Clear();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->TimerNetworkActivity->SetInterval(20);
        form->FClientLogLevel = 0;
        loadRules(rules);
        account = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(account);
    }

    BoundTextLibrary text;
    FakeMailboxPeer peer;
    ClientCustomData* account = nullptr;
};

TEST_F(HeaderReplayMemoTest, APassReadsAgainOnlyWhatChangedAndSettlesEveryRowAsAFullReadDoes)
{
    const struct {
        const char* name;
        std::function<void()> change;
        int reused;        // rows settled without reading their header
        bool moves;        // the rows show the change
        bool kept = true;  // every header's outcome kept for the next pass
        bool steady = false;  // the pass takes the last walk's rows without walking
    } cases[] = {
        {"nothing", [] {}, 5, false, true, true},
        {"a rule added", [this] { loadRules(kMoreRules); }, 0, true},
        {"a rule switched off",
         [this] {
             VirtualStringTree* rules = form->VirtualTree;
             VirtualNode* group = rules->GetFirstChild(nullptr);
             rules->SetCheckState(rules->GetFirstChild(group), csUncheckedNormal);
         },
         0, true},
        {"the threshold (the verdict alone)", [] { Threshold = 1.0f; }, 5, true},
        {"case-sensitive rules", [this] { form->CheckBoxCase->setChecked(true); }, 0, false},
        {"stored decisions used", [] { OptimizeCacheBySpeed = true; }, 0, true},
        {"deep decoding", [] { DeepDecode = true; }, 0, false},
        {"a trace in the log", [this] { form->FClientLogLevel = 1; }, 0, false, false},
        {"the account's address", [this] { account->EMail = "alice@example.net"; }, 0, false},
        {"one header confirmed as mail",
         [this] { ASSERT_TRUE(confirm(header("uid-2"), "Mail")); }, 4, true},
        {"one header confirmed as spam",
         [this] { ASSERT_TRUE(confirm(header("uid-1"), "Spam")); }, 4, true},
        {"one header's state",
         [this] {
             const QByteArray h = header("uid-5");
             ASSERT_EQ(FileSetAttr(h, MessageStateToAttr(FileGetAttr(h), ErasedLocally)), 0);
         },
         4, true},
        {"one header rewritten to the same size and time",
         [this] {
             const QByteArray h = header("uid-1");
             struct stat before;
             ASSERT_EQ(::stat(h.constData(), &before), 0);
             QByteArray text = readFile(h);
             text.replace("Lunch", "Pills");
             QFile f(QFile::decodeName(h));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
             f.write(text);
             f.close();
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, h.constData(), times, 0), 0);
         },
         4, true},
        {"a message gone from the server",
         [this] { peer.setMailbox(kMailbox.mid(1)); }, 4, true},
        // The arrival is the header's time in the zone of now.
        {"the time zone",
         [] {
             qputenv("TZ", "<+0530>-5:30");
             ::tzset();
         },
         5, true},
    };
    // The zone each case starts from, and the test's own back at its end.
    struct ZoneBack {
        ~ZoneBack() { ::tzset(); }
    } zoneBack;
    const ScopedEnvironmentVariable zone("TZ", "UTC0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("TZ", "UTC0");
        ::tzset();
        // A fresh cache and settings for each case: the first pass fetches,
        // the second reads every stored header once.
        ASSERT_TRUE(QDir(QFile::decodeName(account->Folder)).removeRecursively());
        account->ReplayMemo.Clear();
        peer.setMailbox(kMailbox);
        loadRules(kRules);
        Threshold = 0.5f;
        OptimizeCacheBySpeed = false;
        DeepDecode = false;
        form->CheckBoxCase->setChecked(false);
        form->FClientLogLevel = 0;
        account->EMail.clear();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        const QByteArray before = rowsAsShown();
        ASSERT_EQ(account->ReplayMemo.Size(), kMailbox.size());
        // A walk that read nothing anew, then a pass that takes its rows.
        ASSERT_TRUE(runPass()) << clientLog().constData();
        const std::uint64_t taken = form->FSteadyWalksTaken;
        const qsizetype commands = peer.received().size();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(form->FSteadyWalksTaken, taken + 1);
        EXPECT_EQ(peer.received().mid(commands),
                  QList<QByteArray>({"USER alice", "PASS pw", "STAT", "LIST", "UIDL", "QUIT"}));
        ASSERT_EQ(rowsAsShown(), before);

        c.change();
        if (HasFatalFailure())
            return;
        // The cache as the pass finds it, for the same pass with every
        // header read.
        saveFolder();
        if (HasFatalFailure())
            return;
        const std::uint64_t reusedBefore = account->ReplayMemo.Reused();
        const std::uint64_t takenBefore = form->FSteadyWalksTaken;
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(account->ReplayMemo.Reused() - reusedBefore, static_cast<std::uint64_t>(c.reused));
        EXPECT_EQ(form->FSteadyWalksTaken - takenBefore, c.steady ? 1u : 0u);
        const QByteArray settled = rowsAsShown();
        EXPECT_EQ(account->ReplayMemo.Size(), c.kept ? peer.mailbox().size() : 0);
        EXPECT_EQ(settled != before, c.moves);

        restoreFolder();
        if (HasFatalFailure())
            return;
        account->ReplayMemo.Clear();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(settled, rowsAsShown());
    }
}

// The first pass after a start reads only the headers that changed since
// the last run's passes read them, and its rows are those a read of every
// header gives.
TEST_F(HeaderReplayMemoTest, AStartReadsOnlyTheHeadersThatChangedSinceTheLastRun)
{
    const QByteArray memo = account->Folder + kReplayMemoFileName;
    const auto rewriteMemo = [&](const std::function<void(QByteArray&)>& edit) {
        QByteArray bytes = readFile(memo);
        ASSERT_FALSE(bytes.isEmpty());
        edit(bytes);
        QFile f(QFile::decodeName(memo));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    const struct {
        const char* name;
        std::function<void()> change;  // between the two runs
        const char* rules;             // of the second run
        int reused;                    // rows settled without reading their header
        const char* fetchedAgain;      // a message whose file the pass must fetch again
    } cases[] = {
        {"nothing", [] {}, kRules, 5, nullptr},
        {"a rule added", [] {}, kMoreRules, 0, nullptr},
        {"one header confirmed as mail", [this] { ASSERT_TRUE(confirm(header("uid-2"), "Mail")); }, kRules, 4,
         nullptr},
        {"a message gone from the server", [this] { peer.setMailbox(kMailbox.mid(1)); }, kRules, 4, nullptr},
        {"a message file removed by hand",
         [this] { ASSERT_TRUE(QFile::remove(QFile::decodeName(account->Folder + MessageFileName("uid-1")))); },
         kRules, 5, "uid-1"},
        {"no memo", [&] { ASSERT_TRUE(QFile::remove(QFile::decodeName(memo))); }, kRules, 0, nullptr},
        {"the memo cut short", [&] { rewriteMemo([](QByteArray& b) { b.chop(1); }); }, kRules, 0, nullptr},
        {"a byte of the memo altered", [&] { rewriteMemo([](QByteArray& b) { b[b.size() / 2] ^= 1; }); }, kRules,
         0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAnew(kRules);
        ASSERT_TRUE(QDir(QFile::decodeName(account->Folder)).removeRecursively());
        peer.setMailbox(kMailbox);
        ASSERT_TRUE(runPass()) << clientLog().constData();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        ASSERT_TRUE(exists(memo));

        c.change();
        if (HasFatalFailure())
            return;
        saveFolder();
        if (HasFatalFailure())
            return;

        startAnew(c.rules);
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(account->ReplayMemo.Reused(), static_cast<std::uint64_t>(c.reused));
        EXPECT_EQ(account->ReplayMemo.Size(), peer.mailbox().size());
        if (c.fetchedAgain) {
            EXPECT_TRUE(exists(account->Folder + MessageFileName(c.fetchedAgain)));
        }
        const QByteArray settled = rowsAsShown();

        // The same start over the same cache without a memo reads every header.
        restoreFolder();
        if (HasFatalFailure())
            return;
        QFile::remove(QFile::decodeName(memo));
        startAnew(c.rules);
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(account->ReplayMemo.Reused(), 0u);
        EXPECT_EQ(settled, rowsAsShown());
    }
}

// After a start the memo is read, and the files it names looked at, beside
// the session (which holds the server's mailbox): a pass whose server
// cannot be reached has done both.
TEST_F(HeaderReplayMemoTest, AStartReadsTheMemoAndLooksAtItsFilesBesideTheSession)
{
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    startAnew(kRules);
    const quint16 closed = ReservedPort();
    ASSERT_NE(closed, 0);
    account->Port = QByteArray::number(closed);
    EXPECT_EQ(form->FCacheStamps.Kept(), 0);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(logCount("POP3 session opened"), 0) << clientLog().constData();
    EXPECT_EQ(account->ReplayMemo.Size(), kMailbox.size());
    // Each message's header and message file (the spam's is not there).
    EXPECT_EQ(form->FCacheStamps.Kept(), 2 * kMailbox.size());

    // The next pass reaches the server and reads no header again.
    account->Port = QByteArray::number(peer.port());
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(account->ReplayMemo.Reused(), static_cast<std::uint64_t>(kMailbox.size()));
}

// A header rewritten while the session logs in and lists, after the memo
// and its files were read beside it, is read again by the walk: the rows
// show it as it is now.
TEST_F(HeaderReplayMemoTest, AHeaderRewrittenWhileTheSessionListsIsReadAgain)
{
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    startAnew(kRules);
    const QByteArray path = header("uid-5");
    bool armed = true;
    peer.setOnCommand([&](const QByteArray& line) {
        if (line != "UIDL" || !std::exchange(armed, false))
            return;
        QByteArray bytes = readFile(path);
        bytes.replace("Minutes of the meeting", "Agenda of the meeting!");
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    });
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_FALSE(armed);
    EXPECT_EQ(account->ReplayMemo.Reused(), static_cast<std::uint64_t>(kMailbox.size() - 1));
    ASSERT_TRUE(rowOf("uid-5"));
    EXPECT_EQ(rowOf("uid-5")->Subject, " Agenda of the meeting!");
}

// What each change does to the verdicts, so that the cases above compare
// rows that a change really moved.
// Passes that take the last walk's rows stop where a message falls due: the
// pass then walks and deletes it.
TEST_F(HeaderReplayMemoTest, AMessageFallingDueEndsThePassesThatDoNotWalk)
{
    RetentionPeriod = 1;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(runPass()) << clientLog().constData();
    const std::uint64_t taken = form->FSteadyWalksTaken;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_EQ(form->FSteadyWalksTaken, taken + 1);
    EXPECT_TRUE(peer.deleted().isEmpty());

    Clock::setNowForTest(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(form->FSteadyWalksTaken, taken + 1);
    ASSERT_EQ(peer.deleted().size(), 1);
    EXPECT_TRUE(peer.deleted().constFirst().contains("Cheap pills"));
}

// A walk is kept only as it ended: a file changed while its QUIT was being
// answered, or a setting changed between two parts of the walk, makes the
// next pass walk.
TEST_F(HeaderReplayMemoTest, AWalkChangedUnderItIsNotKept)
{
    const QByteArray message = account->Folder + MessageFileName("uid-3");
    bool armed = false;
    peer.setOnCommand([&](const QByteArray& line) {
        if (line == "QUIT" && std::exchange(armed, false))
            QFile::remove(QFile::decodeName(message));
    });
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    armed = true;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_FALSE(armed);
    ASSERT_FALSE(exists(message));
    const std::uint64_t taken = form->FSteadyWalksTaken;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(form->FSteadyWalksTaken, taken);
    EXPECT_TRUE(exists(message));

    // More messages than one part of a walk takes; the threshold moves once
    // the walk has begun.
    QList<FakeMailboxPeer::Message> many;
    for (int i = 0; i < 600; ++i)
        many.append(Mail("many-" + QByteArray::number(i),
                         "Subject: " + QByteArray(i % 2 ? "Cheap pills " : "Note ") + QByteArray::number(i)
                             + "\r\nFrom: x@example.org\r\n"));
    peer.setMailbox(many);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(runPass()) << clientLog().constData();
    const std::uint64_t steady = form->FSteadyWalksTaken;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_EQ(form->FSteadyWalksTaken, steady + 1);
    // Walks again (the threshold is a setting), and is moved back midway.
    Threshold = 0.95f;
    QTimer midway;
    midway.setInterval(0);
    QObject::connect(&midway, &QTimer::timeout, [&] {
        if (account->MessageNode) {
            Threshold = 0.5f;
            midway.stop();
        }
    });
    midway.start();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_FALSE(midway.isActive());
    // Back as the walk began: its rows are of both thresholds.
    Threshold = 0.95f;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(form->FSteadyWalksTaken, steady + 1);
}

TEST_F(HeaderReplayMemoTest, ChangesBetweenPassesReachTheRows)
{
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(rowOf("uid-2") && rowOf("uid-5"));
    EXPECT_EQ(rowOf("uid-2")->AutoDecision, 1);
    EXPECT_EQ(rowOf("uid-5")->AutoDecision, 0);
    EXPECT_EQ(rowOf("uid-3")->Subject, rowOf("uid-4")->Subject.left(rowOf("uid-3")->Subject.size()));

    // A message file gone from the cache, not erased by the user, is
    // fetched again, once.
    const auto retrieved = [this] {
        for (const FakeMailboxPeer::Message& m : peer.mailbox())
            if (m.uidl == "uid-3")
                return m.retrieved;
        return -1;
    };
    const int fetched = retrieved();
    EXPECT_EQ(fetched, 1);
    const QByteArray message = account->Folder + MessageFileName("uid-3");
    const QByteArray kept = readFile(message);
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_TRUE(QFile::remove(QFile::decodeName(message)));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(readFile(message), kept);
    EXPECT_TRUE(rowOf("uid-3")->State & MessageCached);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(retrieved(), fetched + 1);

    loadRules(kMoreRules);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(rowOf("uid-5")->AutoDecision, 1);

    ASSERT_TRUE(confirm(header("uid-2"), "Mail"));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(rowOf("uid-2")->UserDecision, 0);
    EXPECT_TRUE(exists(account->Folder + MessageFileName("uid-2")));

    ASSERT_TRUE(confirm(header("uid-1"), "Spam"));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(rowOf("uid-1")->UserDecision, 1);
    EXPECT_FALSE(exists(account->Folder + MessageFileName("uid-1")));
}

} // namespace
