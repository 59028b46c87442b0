// Plug-in rules as the user meets them: the program TarnockS runs in a
// program folder of its own with the two shipped plug-ins in its Plugins
// folder and a rules tree that calls each of them; a private dovecot holds a
// message each plug-in catches and messages both let pass; Python's poplib
// logs in through Tarnock. The header files carry the plug-in rules' trace
// lines and the verdicts, the mail arrives and the spam stays on dovecot.
#include "real_program_fixture.h"

#include "classify/likelihood.h"
#include "classify/rule_trace.h"

#include <sys/stat.h>

namespace {

using namespace real_program;

const QByteArray kPeriodic = "From: Spacer <x@spaced.example>\nTo: alice@example.net\n"
                             "Subject: F-R-E-E-G-I-F-T-S\n\nSpaced out.\n";
const QByteArray kDots = "From: Dots <d@dots.example>\nTo: alice@example.net\n"
                         "Subject: Hello...... you\n\nRead on.\n";
const QByteArray kFriendly = "From: Bob <bob@example.org>\nTo: alice@example.net\n"
                             "Subject: Lunch at noon...\n\nSee you.\n";

const char kRules[] = "Plug-ins | OR | any of the following | Spam | 0\n"
                      "  [Plugin] | validates | RegularityInCertainCharOccurrences | Spam | 0\n"
                      "  [Plugin] | validates | BlankPeriodSignature|any parameters | Spam | 80\n";

class PluginRulesE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override
    {
        return {kPeriodic, DovecotFixture::peerMessage("plain.eml"), kDots, kFriendly};
    }
    const char* rulesText() const override { return kRules; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The shipped plug-ins, as an installed copy has them.
        const QString plugins = folder.filePath(QStringLiteral("Plugins"));
        ASSERT_TRUE(QDir().mkdir(plugins));
        ::chmod(QFile::encodeName(plugins).constData(), 0755);
        for (const char* name : {"Quenzel.so", "Brassik.so"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Plugins/") + QLatin1String(name),
                                    plugins + QLatin1Char('/') + QLatin1String(name)));
    }
};

QByteArray Line(const QByteArray& text)
{
    return "X-Tarnock-Rule: " + text + "\r\n";
}

QByteArray Percent(double likelihood)
{
    return TraceNumber(likelihood * 100.0);
}

TEST_F(PluginRulesE2eTest, EachShippedPluginCatchesItsSubjectThroughTheRealProgram)
{
    startProgram(false);
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(2)) << dc->log().toStdString() << program.readAll().toStdString();

    const QMap<QByteArray, QByteArray> v = verdicts();
    // Quenzel: a rule without likelihood weighs 100; Brassik did not fire.
    EXPECT_EQ(v.value("F-R-E-E-G-I-F-T-S"),
              Line("  Spam Rule of the plugin 'RegularityInCertainCharOccurrences' 'validates' triggered [100.00]")
                  + Line("Spam Group Rule [OR] 'Plug-ins' triggered [100.00]")
                  + Line("Final binary logic decision is: spam") + Line("Likelihood of spam: 100.00")
                  + Line("Combined result of probabilistic estimation and binary logic gives 100.00")
                  + "X-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  1.00\r\n");
    // Brassik: its rule's likelihood of 80, mixed with the binary decision.
    const double mixed = CombineLikelihoods(0.8f, 0.75);
    EXPECT_EQ(v.value("Hello...... you"),
              Line("  Spam Rule of the plugin 'BlankPeriodSignature|any parameters' 'validates' triggered [80.00]")
                  + Line("Spam Group Rule [OR] 'Plug-ins' triggered [80.00]")
                  + Line("Final binary logic decision is: spam") + Line("Likelihood of spam: 80.00")
                  + Line("Combined result of probabilistic estimation and binary logic gives " + Percent(mixed))
                  + "X-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood: " + TraceNumber(mixed) + "\r\n");
    // Neither catches the others.
    const QByteArray mail = Line("Final binary logic decision is: mail") + Line("Likelihood of spam:  0.00")
        + Line("Combined result of probabilistic estimation and binary logic gives  0.00")
        + "X-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
    EXPECT_EQ(v.value("Lunch at noon..."), mail);
    EXPECT_EQ(v.value("plain message"), mail);

    // The next session: the two mails, byte for byte, in the server's order.
    const QString second = fetched.filePath("second");
    fetchAll(second);
    EXPECT_EQ(ReadFile(second + "/0001.eml"), AsServed(DovecotFixture::peerMessage("plain.eml")));
    EXPECT_EQ(ReadFile(second + "/0002.eml"), AsServed(kFriendly));
    EXPECT_FALSE(QFile::exists(second + "/0003.eml"));
    EXPECT_EQ(dc->storedCount("alice"), 4);  // the spam stays until its retention ends
}

} // namespace
