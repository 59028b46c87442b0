// Spam filtering against a real dovecot through the main window: the rules
// tree judges every fetched header, spam is skipped and stays on the server
// until its retention ends, mail is downloaded byte for byte, the header
// files carry the trace and the decision lines, and the message list shows
// the rows in their colour bands. In interactive mode nothing is downloaded
// before it is confirmed.
#include "dovecot_fixture.h"
#include "poll_support.h"
#include "proxy/row_colour.h"

namespace {

const QByteArray kPills = "From: Deals <deals@pills.example>\nTo: alice@example.net\nSubject: Cheap pills today\n"
                          "Message-ID: <p1@pills.example>\n\nBuy now.\n";
const QByteArray kLottery = "From: Lottery <win@lotto.example>\nTo: alice@example.net\nSubject: You have won\n"
                            "X-Spam-Flag: YES\n\nClaim it.\n";
const QByteArray kFriend = "From: Bob <bob@friends.example>\nTo: alice@example.net\nSubject: pills for the cat\n\n"
                           "See you.\n";

std::vector<QByteArray> Mailbox()
{
    return {kPills, DovecotFixture::peerMessage("plain.eml"), kLottery, kFriend};
}

const char kRules[] = "White list | OR | any of the following | Mail | 0\n"
                      "  From | contains | *@friends.example>* | Mail | 0\n"
                      "Black list | OR | any of the following | Spam | 0\n"
                      "  From | contains | *@pills.example>* | Spam | 0\n"
                      "Spam signs | OR | any of the following | Spam | 0\n"
                      "  X-Spam-Flag | contains | *yes* | Spam | 70\n"
                      "  Subject | contains | *pills* | Spam | 60\n";

// The own lines of a header file from its first trace line on.
QByteArray Verdict(const QByteArray& header)
{
    const qsizetype at = header.indexOf("X-Tarnock-Rule:");
    return at < 0 ? QByteArray() : header.mid(at);
}

class SpamFilterDovecotTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        loadRules(kRules);
    }
    bool startDovecot(const std::vector<QByteArray>& messages = Mailbox())
    {
        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
        if (!dc || !dc->seed("alice", messages, &why)) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        return true;
    }
    QByteArray header(const ClientCustomData* a, VirtualNode* n) const
    {
        return readFile(a->Folder + HeaderFileName(data(n)->Uidl));
    }
    bool downloaded(const ClientCustomData* a, VirtualNode* n) const
    {
        return exists(a->Folder + MessageFileName(data(n)->Uidl));
    }
    QColor background(VirtualNode* n) const
    {
        QColor colour;
        VTItemEraseAction action = eaDefault;
        form->VirtualTreeMessagesBeforeItemErase(form->VirtualTreeMessages, nullptr, n, QRect(), colour, action);
        return colour;
    }
    static QColor rgb(const RowRgb& c) { return QColor(c.red, c.green, c.blue); }

    std::unique_ptr<DovecotFixture> dc;
};

TEST_F(SpamFilterDovecotTest, AutomaticModeSkipsSpamUntilItsRetentionEnds)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot());
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    RetentionPeriod = 1;
    ASSERT_TRUE(runPass()) << clientLog().constData();

    VirtualNode* pills = row(a, "Cheap pills");
    VirtualNode* plain = row(a, "plain message");
    VirtualNode* lottery = row(a, "You have won");
    VirtualNode* friendly = row(a, "for the cat");
    ASSERT_TRUE(pills && plain && lottery && friendly);

    // The verdicts as the header files keep them, trace first.
    EXPECT_EQ(Verdict(header(a, pills)),
              "X-Tarnock-Rule:   Spam Rule 'From' 'contains' *@pills.example>* triggered [100.00] with "
              "' Deals <deals@pills.example>'\r\n"
              "X-Tarnock-Rule: Spam Group Rule [OR] 'Black list' triggered [100.00]\r\n"
              "X-Tarnock-Rule:   Spam Rule 'Subject' 'contains' *pills* triggered [60.00] with ' Cheap pills today'\r\n"
              "X-Tarnock-Rule: Spam Group Rule [OR] 'Spam signs' triggered [60.00]\r\n"
              "X-Tarnock-Rule: Final binary logic decision is: spam\r\n"
              "X-Tarnock-Rule: Likelihood of spam: 100.00\r\n"
              "X-Tarnock-Rule: Combined result of probabilistic estimation and binary logic gives 100.00\r\n"
              "X-Tarnock-AutoDecision:  1.00\r\n"
              "X-Tarnock-SpamLikelihood:  1.00\r\n");
    EXPECT_EQ(Verdict(header(a, lottery)),
              "X-Tarnock-Rule:   Spam Rule 'X-Spam-Flag' 'contains' *yes* triggered [70.00] with ' YES'\r\n"
              "X-Tarnock-Rule: Spam Group Rule [OR] 'Spam signs' triggered [70.00]\r\n"
              "X-Tarnock-Rule: Final binary logic decision is: spam\r\n"
              "X-Tarnock-Rule: Likelihood of spam: 70.00\r\n"
              "X-Tarnock-Rule: Combined result of probabilistic estimation and binary logic gives 87.50\r\n"
              "X-Tarnock-AutoDecision:  1.00\r\n"
              "X-Tarnock-SpamLikelihood:  0.88\r\n");
    // The white list wins over the spam sign of the friend's subject: the
    // mail rule's weight 0 absorbs the combination.
    EXPECT_TRUE(Verdict(header(a, friendly)).endsWith("X-Tarnock-Rule: Final binary logic decision is: spam\r\n"
                                                      "X-Tarnock-Rule: Likelihood of spam:  0.00\r\n"
                                                      "X-Tarnock-Rule: Combined result of probabilistic "
                                                      "estimation and binary logic gives  0.00\r\n"
                                                      "X-Tarnock-AutoDecision:  1.00\r\n"
                                                      "X-Tarnock-SpamLikelihood:  0.00\r\n"))
        << Verdict(header(a, friendly)).constData();
    EXPECT_EQ(Verdict(header(a, plain)),
              "X-Tarnock-Rule: Final binary logic decision is: mail\r\n"
              "X-Tarnock-Rule: Likelihood of spam:  0.00\r\n"
              "X-Tarnock-Rule: Combined result of probabilistic estimation and binary logic gives  0.00\r\n"
              "X-Tarnock-AutoDecision:  0.00\r\n"
              "X-Tarnock-SpamLikelihood:  0.00\r\n");
    // The client log shows the same trace.
    EXPECT_EQ(logCount("Spam Group Rule [OR] 'Black list' triggered [100.00]"), 1);

    // Mail is downloaded byte for byte; spam is skipped and stays on the server.
    EXPECT_TRUE(downloaded(a, plain));
    EXPECT_TRUE(downloaded(a, friendly));
    EXPECT_FALSE(downloaded(a, pills));
    EXPECT_FALSE(downloaded(a, lottery));
    EXPECT_EQ(readFile(a->Folder + MessageFileName(data(plain)->Uidl)),
              AsServed(DovecotFixture::peerMessage("plain.eml")));
    EXPECT_EQ(logCount(" seems to be spam and will be skipped"), 2);
    EXPECT_EQ(logCount("> RETR "), 2);
    EXPECT_EQ(dc->storedCount("alice"), 4);

    // The rows: spam checked and light red, mail unchecked and light green.
    VirtualStringTree* t = form->VirtualTreeMessages;
    for (VirtualNode* n : {pills, lottery}) {
        EXPECT_EQ(t->CheckState(n), csCheckedNormal);
        EXPECT_EQ(background(n), rgb(kSpamRowRgb));
    }
    for (VirtualNode* n : {plain, friendly}) {
        EXPECT_EQ(t->CheckState(n), csUncheckedNormal);
        EXPECT_EQ(background(n), rgb(kMailRowRgb));
    }
    EXPECT_FLOAT_EQ(data(lottery)->Likelihood, 0.875f);
    EXPECT_EQ(data(lottery)->AutoDecision, 1);

    // A second pass reads the stored headers again: no new TOP, no download.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> TOP "), 4);
    EXPECT_EQ(logCount("> RETR "), 2);
    EXPECT_EQ(dc->storedCount("alice"), 4);

    // Two days on, the retention deletes the spam on the server; the mail
    // nobody took is kept for review.
    Clock::setNowForTest(QDateTime::currentDateTime().addDays(2));
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> DELE "), 2);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2; }));
    EXPECT_EQ(logCount("but never reviewed by the user"), 2);
}

TEST_F(SpamFilterDovecotTest, InteractiveModeDownloadsOnlyWhatIsConfirmed)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot());
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    form->RadioInteractive->setChecked(true);
    InteractiveMode = true;
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass());
    EXPECT_EQ(files(a, "Hdr-").size(), 4);
    EXPECT_TRUE(files(a, "Msg-").isEmpty());
    EXPECT_EQ(logCount("> RETR "), 0);
    EXPECT_EQ(logCount("> DELE "), 0);

    // Every row waits for the user, marked as the rules judged it.
    VirtualNode* pills = row(a, "Cheap pills");
    VirtualNode* plain = row(a, "plain message");
    ASSERT_TRUE(pills && plain);
    VirtualStringTree* t = form->VirtualTreeMessages;
    EXPECT_TRUE(t->IsVisible(pills));
    EXPECT_EQ(t->CheckState(pills), csCheckedNormal);
    EXPECT_EQ(t->CheckState(plain), csUncheckedNormal);
    EXPECT_EQ(data(plain)->UserDecision, -1);
    EXPECT_EQ(background(pills), rgb(kSpamRowRgb));

    // The user confirms the plain message as mail; the next pass downloads
    // that one alone.
    ASSERT_TRUE(confirm(a->Folder + HeaderFileName(data(plain)->Uidl), "Mail"));
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("> RETR "), 1);
    EXPECT_EQ(files(a, "Msg-").size(), 1);
    // A pass makes the rows anew.
    plain = row(a, "plain message");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(downloaded(a, plain));
    EXPECT_EQ(dc->storedCount("alice"), 4);
}

// A sender's header lines named like the rules' special objects are renamed
// on the way in: the messages are judged by their own body and size, and
// the header files show the lines renamed.
TEST_F(SpamFilterDovecotTest, HeaderLinesNamedLikeSpecialObjectsAreNotTaken)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QByteArray head = "From: Sender <s@example.org>\nTo: alice@example.net\n";
    QByteArray longBody;
    for (int i = 0; i < 40; ++i)
        longBody += QByteArray(70, 'x') + "\n";
    ASSERT_TRUE(startDovecot({
        head + "Subject: big with a small size line\n[Size]: 1\n\n" + longBody,
        head + "Subject: harmless under a pills line\n[Body]: cheap pills\n\nSee you at noon.\n",
        head + "Subject: pills under a harmless line\n[BODY]: nothing to see\n\ncheap pills inside\n",
    }));
    loadRules("Forged lines | OR | any of the following | Spam | 0\n"
              "  [Size] | larger than | 2000 | Spam | 0\n"
              "  [Body] | contains | *cheap pills* | Spam | 0\n");
    TopBodyLinesProcess = 2;
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();

    VirtualNode* big = row(a, "big with a small size line");
    VirtualNode* harmless = row(a, "harmless under a pills line");
    VirtualNode* pills = row(a, "pills under a harmless line");
    ASSERT_TRUE(big && harmless && pills);
    EXPECT_GT(data(big)->Size, 2000);
    const struct {
        const char* name;
        VirtualNode* node;
        QByteArray renamed;
        QByteArray verdict;
    } cases[] = {
        {"the true size", big, "\r\nX-Foreign-[Size]: 1\r\n",
         "X-Tarnock-Rule:   Spam Rule '[Size]' 'larger than' 2000 triggered [100.00]\r\n"},
        {"the true body, harmless", harmless, "\r\nX-Foreign-[Body]: cheap pills\r\n",
         "X-Tarnock-Rule: Final binary logic decision is: mail\r\n"},
        {"the true body, with pills", pills, "\r\nX-Foreign-[BODY]: nothing to see\r\n",
         "X-Tarnock-Rule:   Spam Rule '[Body]' 'contains' *cheap pills* triggered [100.00] with "
         "'cheap pills inside'\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray h = header(a, c.node);
        EXPECT_TRUE(h.contains(c.renamed)) << h.constData();
        EXPECT_TRUE(Verdict(h).startsWith(c.verdict)) << h.constData();
    }
    EXPECT_EQ(data(big)->AutoDecision, 1);
    EXPECT_EQ(data(harmless)->AutoDecision, 0);
    EXPECT_EQ(data(pills)->AutoDecision, 1);
}

} // namespace
