// Report mails reach the mail client: after a poll of dovecot in
// interactive mode, "Generate reports" drops the report mail into the
// mailbox and the access-URL command the mail with the link; poplib then
// receives both through Tarnock like fetched mail. A later run with rows
// leaves only its own mail. The mails hold their text in the charset they
// declare, as Python's email package reads them.
#include "bound_text_library.h"
#include "message_commands_support.h"
#include "web/escaping.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>

namespace {

class ReportMailsE2eTest : public MessageCommandsTest {
protected:
    // A mail as Python's email package reads it: the charset it declares
    // and its body decoded from that charset.
    QJsonArray readAsMailClient(const QByteArray& mail)
    {
        QTemporaryFile file;
        EXPECT_TRUE(file.open());
        file.write(mail);
        file.close();
        const ClientRun run = RunClient(FindProgram("python3"), {QStringLiteral(TARNOCK_SOURCE_DIR
                                                                                "/tests/e2e/scripts/mail_text.py"),
                                                                 file.fileName()});
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.output.constData();
        return QJsonDocument::fromJson("[" + run.output + "]").array().at(0).toArray();
    }

    // The mails are converted by the text library, as in the program.
    BoundTextLibrary library;
};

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
    // KOI8-R has no guillemets.
    EXPECT_TRUE(got[0].contains("<TR><TD> ?Also? waiting</TD>")) << got[0].constData();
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

namespace {

TEST_F(ReportMailsE2eTest, AMailClientReadsTheReportInTheCharsetItDeclares)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(library.bound());
    const QString subject = QString::fromUtf8("M\u00fcller \u041f\u0440\u0438\u0432\u0435\u0442");
    ASSERT_TRUE(startDovecot({{"alice", {TestMail("=?utf-8?B?" + subject.toUtf8().toBase64() + "?=")}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    tree()->SetFocusedNode(a->AccountNode);
    HttpServerEnabled = true;
    HttpServerPort = 8080;
    form->FLocalAddress = "127.0.0.1";

    const struct {
        const char* setting;
        const char* declared;
        const char* subject;  // as the mail client shows it
    } cases[] = {
        {"iso-8859-2", "iso-8859-2", "M\u00fcller ??????"},
        {"windows-1250", "windows-1250", "M\u00fcller ??????"},
        {"koi8-r", "koi8-r", "M?ller \u041f\u0440\u0438\u0432\u0435\u0442"},
        {"utf-8", "utf-8", "M\u00fcller \u041f\u0440\u0438\u0432\u0435\u0442"},
        // Not to be converted into: the text stays UTF-8 and says so.
        {"x-no-such-charset", "utf-8", "M\u00fcller \u041f\u0440\u0438\u0432\u0435\u0442"},
    };
    int minute = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        form->FDefReportCharset = c.setting;
        Clock::setNowForTest(QDateTime(QDate(2024, 5, 6), QTime(7, ++minute, 9)));
        form->cmGenerateReports->trigger();
        form->cmGenerateHttpUrl->trigger();
        const QList<QByteArray> got = fetchWithPoplib("alice");
        ASSERT_EQ(got.size(), 2);
        const QJsonArray report = readAsMailClient(got[0]);
        EXPECT_EQ(report.at(0).toString(), QString::fromLatin1(c.declared));
        EXPECT_TRUE(report.at(1).toString().contains("<TR><TD> " + QString::fromUtf8(c.subject) + "</TD>"))
            << report.at(1).toString().toStdString();
        const QJsonArray link = readAsMailClient(got[1]);
        EXPECT_EQ(link.at(0).toString(), QString::fromLatin1(c.declared));
        EXPECT_TRUE(link.at(1).toString().contains("Here is the URL to access your mail account:"));
    }
}

} // namespace
