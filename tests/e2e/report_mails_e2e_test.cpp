// Report mails reach the mail client: after a poll of dovecot in
// interactive mode, "Generate reports" drops the report mail into the
// mailbox and the access-URL command the mail with the link; poplib then
// receives both through Tarnock like fetched mail. A later run with rows
// leaves only its own mail.
#include "message_commands_support.h"
#include "web/escaping.h"

namespace {

class ReportMailsE2eTest : public MessageCommandsTest {};

TEST_F(ReportMailsE2eTest, TheMailClientReceivesTheReportMailAndTheAccessUrlMail)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {TestMail("Waiting for you"), TestMail("<Also> waiting")}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(files(a, "Msg-").isEmpty());

    HttpServerEnabled = true;
    HttpServerPort = 8080;
    form->FDefReportCharset = "koi8-r";
    form->FLocalAddress = "127.0.0.1";
    Clock::setNowForTest(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    form->cmGenerateReports->trigger();
    tree()->SetFocusedNode(a->AccountNode);
    form->cmGenerateHttpUrl->trigger();
    EXPECT_EQ(files(a, "Msg-").size(), 2);

    const QList<QByteArray> got = fetchWithPoplib("alice");
    ASSERT_EQ(got.size(), 2);
    const QByteArray server = "127.0.0.1:" + QByteArray::number(dc->port());
    // Oldest first: the report, then the link.
    EXPECT_TRUE(got[0].startsWith("From: <Tarnock>\r\nTo: <alice>\r\nSubject: Tarnock mailbox report (alice@" + server
                                  + "; 06 05 2024 07 08 09)\r\n"))
        << got[0].constData();
    EXPECT_TRUE(got[0].contains("Content-Type: text/html; charset=\"koi8-r\"\r\n\r\n<HTML>"));
    EXPECT_TRUE(got[0].contains("<TR><TD> \xC2\xAB" "Also\xC2\xBB waiting</TD>")) << got[0].constData();
    EXPECT_TRUE(got[0].contains("/AutoReport-06%2005%202024%2007%2008%2009.htm\">open mailbox</A>"));
    EXPECT_TRUE(got[1].startsWith("From: <Tarnock>\r\nTo: <" + a->EMail
                                  + ">\r\nSubject: URL for accessing your mail account on Tarnock (" + a->EMail + ")"))
        << got[1].constData();
    EXPECT_TRUE(got[1].contains("<A HREF=\"http://127.0.0.1:8080/" + UrlEncode(SafeFileId(server), true)
                                + "/alice/?AutoReportsList\">Click here</A>"));

    // The next run with rows: only its own report mail stays, the link goes.
    Clock::setNowForTest(QDateTime(QDate(2024, 5, 6), QTime(8, 8, 9)));
    form->cmGenerateReports->trigger();
    EXPECT_EQ(files(a, "Msg-AutoReport-").size(), 1);
    const QList<QByteArray> again = fetchWithPoplib("alice");
    ASSERT_EQ(again.size(), 1);
    EXPECT_TRUE(again[0].contains("; 06 05 2024 08 08 09)\r\n"));
}

} // namespace
