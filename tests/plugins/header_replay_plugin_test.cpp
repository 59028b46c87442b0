// A plug-in rule answers from the plug-in's own state (its settings, what it
// learnt), which no stored header shows: a pass asks it again for every
// cached header, and a changed answer reaches the row, the download and the
// retention as in a pass that reads every header.
#include "fake_mailbox_peer.h"
#include "plugin_poll_window.h"
#include "scoped_environment.h"

namespace {

const QList<FakeMailboxPeer::Message> kMailbox = {
    {"uid-1", "Subject: Lunch on Friday\r\nFrom: ann@example.org\r\n\r\nbody\r\n"},
    {"uid-2", "Subject: Minutes\r\nFrom: bob@example.org\r\n\r\nbody\r\n"},
};

class HeaderReplayPluginTest : public PluginPollWindowTest {
protected:
    void SetUp() override
    {
        PluginPollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        installPlugins({{TestPluginPath("rules"), "rules"}});
        if (HasFatalFailure())
            return;
        ASSERT_EQ(PluginTableNames(), QList<QByteArray>{"RuleTest"});
        loadRules("[Plugin] | validates | RuleTest|r=@env | Spam | 0\n");
        form->FClientLogLevel = 0;
        peer.setMailbox(kMailbox);
        ASSERT_TRUE(peer.listen());
        account = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(account);
    }

    FakeMailboxPeer peer;
    ClientCustomData* account = nullptr;
};

TEST_F(HeaderReplayPluginTest, APassAsksThePluginAgainAndFollowsItsNewAnswer)
{
    ScopedEnvironmentVariable answer("TARNOCK_TEST_PLUGIN_ISSPAM", "1");
    // The first pass fetches the headers, the second reads them: spam.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    for (const VTMessageData* d : rows(account))
        EXPECT_EQ(d->AutoDecision, 1) << d->Uidl.constData();
    EXPECT_TRUE(peer.deleted().isEmpty());
    // Read again, with the same answers.
    ASSERT_TRUE(runPass()) << clientLog().constData();

    // A pass where the plug-in, asked again for every message, calls both
    // mail: both stay.
    const auto passCallsBothMail = [this] {
        qputenv("TARNOCK_TEST_PLUGIN_ISSPAM", "0");
        journal.clear();
        ASSERT_TRUE(runPass()) << clientLog().constData();
        EXPECT_EQ(journal.methodsOf("RuleTest").count("ProcessMailMessage"), kMailbox.size());
        for (const VTMessageData* d : rows(account)) {
            EXPECT_EQ(d->AutoDecision, 0) << d->Uidl.constData();
            EXPECT_TRUE(exists(account->Folder + MessageFileName(d->Uidl))) << d->Uidl.constData();
        }
    };
    // The plug-in's settings changed, nothing else.
    passCallsBothMail();

    // Back to spam; then the change comes with their retention due, which
    // deletes spam only.
    qputenv("TARNOCK_TEST_PLUGIN_ISSPAM", "1");
    ASSERT_TRUE(runPass()) << clientLog().constData();
    RetentionPeriod = 0;
    passCallsBothMail();
    EXPECT_TRUE(peer.deleted().isEmpty()) << clientLog().constData();
}

// The shipped plug-ins judge the Subject alone: a pass where nothing changed
// settles their rows without reading the headers, as a full read would.
class ShippedPluginReplayTest : public PluginPollWindowTest {
protected:
    void SetUp() override
    {
        PluginPollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        installPlugins({{ShippedPluginPath("Quenzel"), "Quenzel"}, {ShippedPluginPath("Brassik"), "Brassik"}});
        if (HasFatalFailure())
            return;
        loadRules("Padded Subject | OR | any of the following | Spam | 0\n"
                  "  [Plugin] | validates | BlankPeriodSignature | Spam | 90\n"
                  "  [Plugin] | validates | RegularityInCertainCharOccurrences | Spam | 70\n");
        form->FClientLogLevel = 0;
        peer.setMailbox({
            {"uid-1", "Subject: Lunch on Friday\r\nFrom: ann@example.org\r\n\r\nbody\r\n"},
            {"uid-2", "Subject: zzzzzzz cheap\r\nFrom: bob@example.org\r\n\r\nbody\r\n"},
            {"uid-3", "Subject: Buy.now.               .xq\r\nFrom: eve@example.org\r\n\r\nbody\r\n"},
        });
        ASSERT_TRUE(peer.listen());
        account = addAccount("alice", "pw", peer.port());
        ASSERT_TRUE(account);
    }

    QList<QByteArray> verdicts() const
    {
        QList<QByteArray> out;
        for (const VTMessageData* d : rows(account))
            out << d->Uidl + " " + QByteArray::number(d->Likelihood) + " " + QByteArray::number(d->AutoDecision);
        return out;
    }

    FakeMailboxPeer peer;
    ClientCustomData* account = nullptr;
};

TEST_F(ShippedPluginReplayTest, APassWhereNothingChangedReadsNoHeader)
{
    ASSERT_TRUE(PluginIsShippedSubjectCheck("BlankPeriodSignature"));
    ASSERT_TRUE(PluginIsShippedSubjectCheck("RegularityInCertainCharOccurrences|"));
    EXPECT_FALSE(PluginIsShippedSubjectCheck("NoSuchPlugin"));
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    const QList<QByteArray> read = verdicts();
    EXPECT_TRUE(read[1].endsWith(" 1")) << read[1].constData();

    const std::uint64_t before = account->ReplayMemo.Reused();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(account->ReplayMemo.Reused() - before, static_cast<std::uint64_t>(peer.mailbox().size()));
    EXPECT_EQ(verdicts(), read);
}

} // namespace
