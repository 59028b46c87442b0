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
    void SetUp() override
    {
        MessageCommandsTest::SetUp();
        // Only the passes a test starts: a periodic one would empty the
        // message list between two reports of a slow run.
        form->CheckBoxPollPeriod->setChecked(false);
        form->CheckBoxPollPeriodClick();
        ASSERT_FALSE(form->TimerPollRemoteServers->Enabled());
    }

    // The mail rows of the account's report mail, taken away as a mail
    // client would, so that the next run's mail is the only one.
    QByteArray takeReportRows(const ClientCustomData* a)
    {
        const QList<QByteArray> mails = files(a, "Msg-AutoReport-");
        EXPECT_EQ(mails.size(), 1);
        if (mails.size() != 1)
            return QByteArray();
        const QByteArray mail = readFile(mails.first());
        EXPECT_TRUE(QFile::remove(QFile::decodeName(mails.first())));
        const qsizetype begin = mail.indexOf("\n<TR><TD>");
        return begin < 0 ? QByteArray() : mail.mid(begin + 1, mail.indexOf("</TABLE>") - begin - 1);
    }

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
    EXPECT_TRUE(got[0].contains("<TR><TD>?Also? waiting</TD>")) << got[0].constData();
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
        EXPECT_TRUE(report.at(1).toString().contains("<TR><TD>" + QString::fromUtf8(c.subject) + "</TD>"))
            << report.at(1).toString().toStdString();
        const QJsonArray link = readAsMailClient(got[1]);
        EXPECT_EQ(link.at(0).toString(), QString::fromLatin1(c.declared));
        EXPECT_TRUE(link.at(1).toString().contains("Here is the URL to access your mail account:"));
    }
}

} // namespace

namespace {

// A periodic pass empties the account's rows and fills them again as the
// headers come in; a report made meanwhile reads the header files and
// lists the messages as one made with the rows does.
TEST_F(ReportMailsE2eTest, AReportMadeWhileAPassRefillsTheListReadsTheSame)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(library.bound());
    const QByteArray subject = QByteArray("M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    ASSERT_TRUE(startDovecot({{"alice", {TestMail("=?utf-8?B?" + subject.toBase64() + "?="), TestMail("Plain")}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    ASSERT_EQ(tree()->ChildCount(a->AccountNode), 2);
    form->FDefReportCharset = "utf-8";

    Clock::setNowForTest(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    form->cmGenerateReports->trigger();
    const QByteArray withRows = takeReportRows(a);
    EXPECT_TRUE(withRows.contains("<TR><TD>" + subject + "</TD>")) << withRows.constData();
    EXPECT_TRUE(withRows.contains("<TR><TD>Plain</TD>")) << withRows.constData();

    // The poll timer's tick, as the period ends between two reports.
    form->TimerPollRemoteServersTimer();
    ASSERT_EQ(tree()->ChildCount(a->AccountNode), 0);
    Clock::setNowForTest(QDateTime(QDate(2024, 5, 6), QTime(7, 9, 9)));
    form->cmGenerateReports->trigger();
    EXPECT_EQ(takeReportRows(a), withRows);

    ASSERT_TRUE(WaitUntil([this] {
        return form->TimerPollRemoteServers->Interval() > 1000 && form->CheckNetworkIdle(true);
    }, 15000)) << clientLog().constData();
    EXPECT_EQ(tree()->ChildCount(a->AccountNode), 2);
}

} // namespace
