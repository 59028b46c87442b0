// The confirmation poll hands the user's decisions to the plug-ins: against a
// private dovecot, a plug-in rule is called in after-call mode for every
// message confirmed and not yet post-processed, and reads the decision from
// the message's header.
#include "dovecot_fixture.h"
#include "plugin_poll_window.h"

#include <QToolButton>

namespace {

class ConfirmationPollTest : public PluginPollWindowTest {
protected:
    void SetUp() override
    {
        PluginPollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        // The test plug-in in the program's Plugins folder, loaded as at start.
        installPlugins({{TestPluginPath("rules"), "rules"}});
        if (HasFatalFailure())
            return;
        ASSERT_EQ(PluginTableNames(), QList<QByteArray>{"RuleTest"});

        loadRules("[Plugin] | validates | RuleTest|r=0.4 | Spam | 50\n");
        form->RadioInteractive->setChecked(true);
        InteractiveMode = true;
    }
};

TEST_F(ConfirmationPollTest, PluginsLearnTheUserDecisionsInAfterCalls)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    auto dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice",
                         {"From: a@example.org\nSubject: wanted\n\nHello.\n",
                          "From: b@spam.example\nSubject: unwanted\n\nBuy.\n"},
                         &why));
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    // An ordinary pass asks the plug-in the ordinary way.
    EXPECT_EQ(journal.methodsOf("RuleTest").count("ProcessMailMessage"), 2);
    EXPECT_EQ(journal.methodsOf("RuleTest").count("AfterProcessMailMessage"), 0);

    journal.clear();
    VirtualNode* wanted = row(a, "wanted");
    VirtualNode* unwanted = row(a, "unwanted");
    ASSERT_TRUE(wanted && unwanted);
    form->VirtualTreeMessages->SetCheckState(wanted, csUncheckedNormal);
    form->VirtualTreeMessages->SetCheckState(unwanted, csCheckedNormal);
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    form->ToolConfirm->click();
    ASSERT_TRUE(WaitUntil([&] { return !ConfirmationPoll && !PollPassEnded && form->CheckNetworkIdle(true); }, 20000))
        << clientLog().constData();

    // Each message: the after-call with WasSPAM 0 and the decision, then the
    // rule's own call.
    QList<QByteArray> events;
    for (const QByteArray& e : journal.of("RuleTest"))
        if (e.startsWith("AfterProcessMailMessage") || e.startsWith("ProcessMailMessage"))
            events << e.left(e.indexOf(" hr=") < 0 ? e.size() : e.indexOf(" hr="));
    EXPECT_EQ(events, (QList<QByteArray>{"AfterProcessMailMessage was=0 decision= Mail", "ProcessMailMessage",
                                         "AfterProcessMailMessage was=0 decision= Spam", "ProcessMailMessage"}));
    for (const QByteArray& h : files(a, "Hdr-"))
        EXPECT_TRUE(readFile(h).endsWith("X-Tarnock-Post-Processed: Yes\r\n"));
}

} // namespace
