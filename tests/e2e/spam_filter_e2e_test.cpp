// Spam filtering as the user meets it: the program TarnockS runs in a
// program folder of its own with a rules file that catches spam; a private
// dovecot holds spam and mail; Python's poplib logs in through Tarnock. Its
// first QUIT starts the first poll; the next session receives the mail byte
// for byte and no spam, which stays on dovecot; the header files carry the
// trace and the decisions. In interactive mode nothing is downloaded before
// it is confirmed.
#include "real_program_fixture.h"

namespace {

const QByteArray kPills = "From: Deals <deals@pills.example>\nTo: alice@example.net\nSubject: Cheap pills today\n"
                          "Message-ID: <p1@pills.example>\n\nBuy now.\n";
const QByteArray kLottery = "From: Lottery <win@lotto.example>\nTo: alice@example.net\nSubject: You have won\n"
                            "X-Spam-Flag: YES\n\nClaim it.\n";

std::vector<QByteArray> Mailbox()
{
    return {kPills, DovecotFixture::peerMessage("plain.eml"), kLottery, DovecotFixture::peerMessage("dots.eml")};
}

const char kRules[] = "White list | OR | any of the following | Mail | 0\n"
                      "Black list | OR | any of the following | Spam | 0\n"
                      "  From | contains | *@pills.example>* | Spam | 0\n"
                      "Spam signs | OR | any of the following | Spam | 0\n"
                      "  X-Spam-Flag | contains | *yes* | Spam | 70\n";

using namespace real_program;

class SpamFilterE2eTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return Mailbox(); }
    const char* rulesText() const override { return kRules; }
};

TEST_F(SpamFilterE2eTest, AutomaticModeDeliversTheMailAndKeepsTheSpamOnTheServer)
{
    startProgram(false);
    fetchAll(fetched.filePath("first"));
    EXPECT_FALSE(QFile::exists(fetched.filePath("first/0001.eml")));
    ASSERT_TRUE(waitForFirstPoll(2)) << dc->log().toStdString();

    const QMap<QByteArray, QByteArray> v = verdicts();
    EXPECT_EQ(v.value("Cheap pills today"),
              "X-Tarnock-Rule:   Spam Rule 'From' 'contains' *@pills.example>* triggered [100.00] with "
              "' Deals <deals@pills.example>'\r\n"
              "X-Tarnock-Rule: Spam Group Rule [OR] 'Black list' triggered [100.00]\r\n"
              "X-Tarnock-Rule: Final binary logic decision is: spam\r\n"
              "X-Tarnock-Rule: Likelihood of spam: 100.00\r\n"
              "X-Tarnock-Rule: Combined result of probabilistic estimation and binary logic gives 100.00\r\n"
              "X-Tarnock-AutoDecision:  1.00\r\n"
              "X-Tarnock-SpamLikelihood:  1.00\r\n");
    EXPECT_TRUE(v.value("You have won").endsWith("X-Tarnock-AutoDecision:  1.00\r\n"
                                                 "X-Tarnock-SpamLikelihood:  0.88\r\n"));
    EXPECT_TRUE(v.value("plain message").endsWith("X-Tarnock-Rule: Final binary logic decision is: mail\r\n"
                                                  "X-Tarnock-Rule: Likelihood of spam:  0.00\r\n"
                                                  "X-Tarnock-Rule: Combined result of probabilistic estimation "
                                                  "and binary logic gives  0.00\r\n"
                                                  "X-Tarnock-AutoDecision:  0.00\r\n"
                                                  "X-Tarnock-SpamLikelihood:  0.00\r\n"))
        << v.value("plain message").constData();

    // The next session: the two mails byte for byte, in the server's order.
    const QString second = fetched.filePath("second");
    fetchAll(second);
    EXPECT_EQ(ReadFile(second + "/0001.eml"), AsServed(DovecotFixture::peerMessage("plain.eml")));
    EXPECT_EQ(ReadFile(second + "/0002.eml"), AsServed(DovecotFixture::peerMessage("dots.eml")));
    EXPECT_FALSE(QFile::exists(second + "/0003.eml"));
    // Spam stays on dovecot until its retention ends.
    EXPECT_EQ(dc->storedCount("alice"), 4);
}

TEST_F(SpamFilterE2eTest, InteractiveModeDownloadsNothingBeforeItIsConfirmed)
{
    startProgram(true);
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(0)) << dc->log().toStdString();
    const QMap<QByteArray, QByteArray> v = verdicts();
    EXPECT_TRUE(v.value("Cheap pills today").endsWith("X-Tarnock-AutoDecision:  1.00\r\n"
                                                      "X-Tarnock-SpamLikelihood:  1.00\r\n"));
    EXPECT_TRUE(v.value("plain message").endsWith("X-Tarnock-AutoDecision:  0.00\r\n"
                                                  "X-Tarnock-SpamLikelihood:  0.00\r\n"));

    const QString second = fetched.filePath("second");
    fetchAll(second);
    EXPECT_FALSE(QFile::exists(second + "/0001.eml"));
    EXPECT_TRUE(cacheFiles("Msg-").isEmpty());
    EXPECT_EQ(dc->storedCount("alice"), 4);
}

} // namespace
