// Confirmation against a private dovecot: the user checks what is spam in the
// message list and confirms; the confirmation poll downloads what was
// confirmed as mail, which the mail client then receives byte for byte, and
// deletes on the server what was confirmed as spam.
#include "message_commands_support.h"
#include "report_form_post.h"
#include "reserved_port.h"

#include "web/http_server.h"

namespace {

const QByteArray kMeeting = TestMail("Meeting on Monday", "See you at ten.\nBring the notes.\n");
const QByteArray kPills = TestMail("Cheap pills");
const QByteArray kOffer = TestMail("Special offer");
const QByteArray kLater = TestMail("Decide later");

class ConfirmE2eTest : public MessageCommandsTest {};

TEST_F(ConfirmE2eTest, ConfirmedMailReachesTheMailClientAndConfirmedSpamLeavesTheServer)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kMeeting, kPills, kOffer, kLater}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    // Keeping mail on the server is off: confirmed spam goes at once.
    RetentionPeriod = 0;
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(files(a, "Msg-").isEmpty());

    VirtualNode* meeting = row(a, "Meeting");
    VirtualNode* pills = row(a, "pills");
    VirtualNode* offer = row(a, "offer");
    VirtualNode* later = row(a, "later");
    ASSERT_TRUE(meeting && pills && offer && later);
    const QByteArray laterHeader = readFile(headerFile(a, later));

    // The user checks the spam and leaves one message undecided (Ctrl-click).
    VirtualStringTree* tree = form->VirtualTreeMessages;
    tree->SetCheckState(pills, csCheckedNormal);
    tree->SetCheckState(offer, csCheckedNormal);
    tree->SetCheckState(later, csUncheckedPressed);
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    form->ToolConfirm->click();

    EXPECT_TRUE(readFile(headerFile(a, meeting)).endsWith("\r\nX-Tarnock-UserDecision: Mail\r\n"));
    EXPECT_TRUE(readFile(headerFile(a, pills)).endsWith("\r\nX-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(readFile(headerFile(a, offer)).endsWith("\r\nX-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_EQ(readFile(headerFile(a, later)), laterHeader);
    EXPECT_TRUE(ConfirmationPoll);

    // A second confirm before the poll: nothing is left to confirm.
    form->cmConfirm->trigger();
    EXPECT_EQ(status(2), QStringLiteral("Nothing to confirm"));

    // The confirmation poll: it starts by itself and is reported once over.
    ASSERT_TRUE(WaitUntil([&] { return !ConfirmationPoll && !PollPassEnded && form->CheckNetworkIdle(true); }, 20000))
        << clientLog().constData();
    meeting = row(a, "Meeting");
    pills = row(a, "pills");
    ASSERT_TRUE(meeting && pills);
    EXPECT_EQ(readFile(messageFile(a, meeting)), AsServed(kMeeting));
    EXPECT_EQ(files(a, "Msg-").size(), 1);
    EXPECT_EQ(logCount("> RETR "), 1);
    EXPECT_EQ(logCount("> DELE "), 2);
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2; }));
    EXPECT_TRUE(AttrToMessageState(FileGetAttr(headerFile(a, pills))) & DeletedOnServer);
    // Every header of the visited account went through the intake again.
    for (const QByteArray& h : files(a, "Hdr-"))
        EXPECT_TRUE(readFile(h).endsWith("X-Tarnock-Post-Processed: Yes\r\n")) << h.constData();
    // The rows show the decisions.
    EXPECT_EQ(data(meeting)->UserDecision, 0);
    EXPECT_EQ(data(pills)->UserDecision, 1);
    EXPECT_EQ(data(row(a, "later"))->UserDecision, -1);

    // The mail client receives the confirmed mail, byte for byte, and only it.
    EXPECT_EQ(fetchWithPoplib("alice"), QList<QByteArray>{AsServed(kMeeting)});

    // The next confirm (the undecided message made mail) is a poll of its own.
    VirtualNode* undecided = row(a, "later");
    ASSERT_TRUE(undecided && tree->IsVisible(undecided));
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    form->ToolConfirm->click();
    ASSERT_TRUE(WaitUntil([&] { return !ConfirmationPoll && !PollPassEnded && form->CheckNetworkIdle(true); }, 20000));
    EXPECT_EQ(files(a, "Msg-").size(), 2);
    ASSERT_TRUE(WaitUntil([&] { return form->ToolConfirm->isEnabled(); }));
    form->ToolConfirm->click();
    EXPECT_EQ(status(2), QStringLiteral("Nothing to confirm"));
}

TEST_F(ConfirmE2eTest, AReportFormPostedAsThePollEndsIsTakenNotToldBusy)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kMeeting, kPills}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    // The status timer at its own pace: nothing waits for its next tick.
    form->TimerNetworkActivity->SetInterval(1000);
    HttpServerEnabled = true;
    HttpServerPort = ReservedPort();
    form->StartHttpServerWhenEnabled();
    ASSERT_TRUE(form->HttpServer->Listening());
    const ReportFormPost post{form.get(), static_cast<quint16>(HttpServerPort), "127.0.0.1:" + QByteArray::number(dc->port()),
                              "alice", "alicepw"};

    // The poll's work ends with the clean-up of its session: a post at that
    // moment finds nothing busy.
    form->cmPollServerClick();
    ASSERT_FALSE(a->PollClient.isNull());
    ASSERT_TRUE(WaitUntil([&] { return a->PollClient.isNull(); }, 20000)) << clientLog().constData();
    VirtualNode* pills = row(a, "pills");
    ASSERT_TRUE(pills);
    const QByteArray answer = post(SafeFileId(data(pills)->Uidl) + "=Spam&Action=Update", "AutoReport-x.htm");
    EXPECT_TRUE(answer.contains("Your confirmation has been accepted")) << answer.constData();
    EXPECT_TRUE(readFile(headerFile(a, pills)).endsWith("\r\nX-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(ConfirmationPoll);
    EXPECT_TRUE(WaitUntil([&] { return !ConfirmationPoll && form->CheckNetworkIdle(true); }, 20000));
}

} // namespace
