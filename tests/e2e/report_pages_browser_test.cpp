// The report pages as the user of a mailbox meets them in a real browser:
// the program TarnockS with its workgroup server, a private dovecot behind
// it and Python's poplib as the mail client, in interactive mode. The user
// opens a fresh report, retrieves a message (the mail client then receives
// it byte for byte), wipes one out (it goes on dovecot), confirms the rest
// (the next poll downloads the mail and deletes the spam), posts twice and
// is told the server is busy, lists, opens, makes and deletes reports; and a page
// of another site, which auto-posts every form while the browser holds the
// credentials, changes nothing. Screenshots go to build/screenshots/reports.
#include "browser_session.h"
#include "platform/file_attributes.h"
#include "proxy/message_state.h"
#include "real_program_fixture.h"
#include "reserved_port.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QUrl>

namespace {

QByteArray Mail(const QByteArray& from, const QByteArray& subject, const QByteArray& extra = "")
{
    return "From: " + from + "\nTo: alice@example.net\nSubject: " + subject + "\nMessage-ID: <" + subject.toHex()
           + "@example.org>\n" + extra + "\nHello.\n";
}

const QByteArray kPills = Mail("Deals <deals@pills.example>", "Cheap pills today");
const QByteArray kLunch = Mail("Bob <bob@example.org>", "Lunch on Friday");
const QByteArray kMeeting = Mail("Carol <carol@example.org>", "Meeting notes");
const QByteArray kWon = Mail("Lottery <win@lotto.example>", "You have won", "X-Spam-Flag: YES\n");
const QByteArray kOffer = Mail("Shop <shop@example.org>", "Special offer", "X-Offer: yes\n");
const QByteArray kHostile = Mail("\"<b>Evil</b>\" <evil@example.org>", "<img src=x onerror=\"document.title='owned'\">");

const char kRules[] = "White list | OR | any of the following | Mail | 0\n"
                      "Black list | OR | any of the following | Spam | 0\n"
                      "  From | contains | *@pills.example>* | Spam | 0\n"
                      "Spam signs | OR | any of the following | Spam | 0\n"
                      "  X-Spam-Flag | contains | *yes* | Spam | 70\n"
                      "  X-Offer | contains | *yes* | Spam | 40\n";

// The rows of the report page: subject, colour, Mail and Spam buttons
// (null without them), state word.
const QString kRows = QStringLiteral(
    "return Array.from(document.querySelectorAll('tr')).filter(r => r.querySelector('input[type=checkbox]'))"
    ".map(r => { const m = r.querySelector('input[value=Mail]'), s = r.querySelector('input[value=Spam]');"
    " return [r.cells[1].innerText, r.getAttribute('bgcolor'), m ? m.checked : null, s ? s.checked : null,"
    " r.cells[9].innerText]; })");

// JavaScript that finds the row whose subject holds a text.
QString RowOf(const QString& subject)
{
    return "Array.from(document.querySelectorAll('tr')).find(r => r.querySelector('input[type=checkbox]') && "
           "r.cells[1].innerText.includes("
           + QString::fromUtf8(QJsonDocument(QJsonArray{subject}).toJson(QJsonDocument::Compact).mid(1).chopped(1))
           + "))";
}

const QString kTitle = QStringLiteral("return document.title");
const QString kText = QStringLiteral("return document.body ? document.body.innerText.trim() : ''");

using namespace real_program;

class ReportPagesBrowserTest : public RealProgramTest {
protected:
    std::vector<QByteArray> mailbox() const override { return {kPills, kLunch, kMeeting, kWon, kOffer, kHostile}; }
    const char* rulesText() const override { return kRules; }

    void SetUp() override
    {
        RealProgramTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TARNOCK_REQUIRE_BROWSER();
        httpPort = ReservedPort();
        ASSERT_NE(httpPort, 0);
        // Keeping mail on the server is off: what the poll may delete goes at once.
        retentionSettings = "UseRetentionPeriod=0\n";
        // The likelihoods as the rules give them, without the binary decision mixed in.
        moreSettings = "HttpServer=1\nHttpServerPort=" + QByteArray::number(httpPort)
                       + "\nServerLogLevel=2\nMixBinaryAndFuzzy=0\n";
        const QByteArray remote = "127.0.0.1:" + QByteArray::number(dc->port());
        mailboxPath = '/' + QUrl::toPercentEncoding(QString::fromUtf8(SafeFileId(remote))) + "/alice/";
    }
    void TearDown() override
    {
        if (site.state() != QProcess::NotRunning) {
            site.kill();
            site.waitForFinished(5000);
        }
        RealProgramTest::TearDown();
    }

    QString url(const QByteArray& pathAndQuery, bool credentials = true) const
    {
        return QStringLiteral("http://") + (credentials ? QStringLiteral("alice:alicepw@") : QString())
               + QStringLiteral("127.0.0.1:") + QString::number(httpPort) + QString::fromUtf8(mailboxPath + pathAndQuery);
    }
    QList<QJsonValue> browse(const QStringList& steps) { return RunBrowser(QStringLiteral("reports"), steps); }

    // The cache file of a message by its subject ("Hdr-" or "Msg-").
    QString cacheFile(const char* prefix, const QByteArray& subject) const
    {
        for (const QString& name : cacheFiles("Hdr-")) {
            const QByteArray h = ReadFile(accountFolder + name);
            if (h.contains("\nSubject: " + subject + "\r\n"))
                return accountFolder + QString::fromLatin1(prefix) + name.mid(4);
        }
        return QString();
    }
    QByteArray header(const QByteArray& subject) const { return ReadFile(cacheFile("Hdr-", subject)); }
    // Every file of the account folder with its bytes and attributes.
    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> files;
        for (const QString& name : QDir(accountFolder).entryList(QDir::Files | QDir::Hidden))
            files.insert(name, ReadFile(accountFolder + name) + '|'
                                   + QByteArray::number(FileGetAttr(QFile::encodeName(accountFolder + name))));
        return files;
    }

    quint16 httpPort = 0;
    QByteArray mailboxPath;
    QProcess site;
};

TEST_F(ReportPagesBrowserTest, TheUserActsOnTheMailboxFromItsReportPages)
{
    startProgram(true);
    fetchAll(fetched.filePath("first"));
    ASSERT_TRUE(waitForFirstPoll(0)) << dc->log().toStdString();

    // 1. A fresh report: bands and buttons from each message's likelihood;
    // the hostile texts show as text; ticking a row clears its pair.
    QList<QJsonValue> r = browse({
        "goto:" + url("?CreateReport"), "eval:" + kTitle, "eval:" + kRows,
        QStringLiteral("eval:return [document.images.length, document.title, ") + RowOf("img src") + ".cells[1].innerText, "
            + RowOf("img src") + ".cells[2].innerText]",
        "shot:report-page",
        "eval:const r = " + RowOf("Meeting notes") + "; r.querySelector('input[type=checkbox]').click(); "
            "return [r.querySelector('input[value=Mail]').checked, r.querySelector('input[value=Spam]').checked]",
        "shot:report-page-ticked",
        "click:input[value='Retrieve selected']", "eval:" + kTitle, "eval:" + kText, "shot:retrieve-accepted",
    });
    EXPECT_EQ(r[1].toString(), "Tarnock mailbox: alice@127.0.0.1:" + QString::number(dc->port()));
    QMap<QString, QJsonArray> rows;
    for (const QJsonValue& row : r[2].toArray())
        rows.insert(row.toArray().at(0).toString(), row.toArray());
    ASSERT_EQ(rows.size(), 6) << QJsonDocument(r[2].toArray()).toJson().toStdString();
    const auto expectRow = [&](const QString& subject, const char* colour, bool mail, bool spam) {
        SCOPED_TRACE(subject.toStdString());
        const QJsonArray row = rows.value(subject);
        EXPECT_EQ(row.at(1).toString(), colour);
        EXPECT_EQ(row.at(2).toBool(), mail);
        EXPECT_EQ(row.at(3).toBool(), spam);
        EXPECT_EQ(row.at(4).toString(), "header");
    };
    expectRow("Cheap pills today", "#FFC0C0", false, true);
    expectRow("Lunch on Friday", "#C0FFC0", true, false);
    expectRow("Meeting notes", "#C0FFC0", true, false);
    // Between the bands: yellow, the button by the threshold.
    expectRow("You have won", "#FFFFC0", false, true);
    expectRow("Special offer", "#FFFFC0", true, false);
    const QJsonArray hostile = r[3].toArray();
    EXPECT_EQ(hostile.at(0).toInt(-1), 0);
    EXPECT_EQ(hostile.at(1).toString(), r[1].toString());
    EXPECT_EQ(hostile.at(2).toString(), QString::fromUtf8("\u00abimg src=x onerror=\"document.title='owned'\"\u00bb"));
    EXPECT_EQ(hostile.at(3).toString(), QString::fromUtf8("\"\u00abb\u00bbEvil\u00ab/b\u00bb\" \u00abevil@example.org\u00bb"));
    EXPECT_EQ(r[5].toArray(), (QJsonArray{false, false}));
    EXPECT_EQ(r[8].toString(), "Your request accepted");
    EXPECT_TRUE(r[9].toString().startsWith("Retrieval of message(s) has been accepted.")) << r[9].toString().toStdString();

    // 2. The retrieval: the mail client receives the message at its next
    // login, byte for byte, and nothing else.
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(cacheFile("Msg-", "Meeting notes")); }, 20000));
    fetchAll(fetched.filePath("second"));
    EXPECT_EQ(ReadFile(fetched.filePath("second/0001.eml")), AsServed(kMeeting));
    EXPECT_FALSE(QFile::exists(fetched.filePath("second/0002.eml")));

    // 3. Wipe out: the message goes on dovecot and from the cache.
    ASSERT_EQ(dc->storedCount("alice"), 6);
    r = browse({
        "goto:" + url("?CreateReport"), "eval:return " + RowOf("Meeting notes") + ".cells[9].innerText",
        "eval:" + RowOf("Special offer") + ".querySelector('input[type=checkbox]').click()",
        "click:input[value='Wipe out selected']", "eval:" + kText, "shot:wipe-out-accepted",
    });
    EXPECT_EQ(r[1].toString(), "delivered");
    EXPECT_TRUE(r[4].toString().startsWith("Deletion of message(s) has been accepted.")) << r[4].toString().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 5 && cacheFile("Hdr-", "Special offer").isEmpty(); },
                          20000));

    // 4. Update with the buttons as they stand (the hostile message ticked,
    // so it carries no verdict): the header files get the decisions; the
    // confirmation poll downloads the mail and deletes the spam on dovecot
    // (and the delivered mail, nothing being kept on the server).
    r = browse({
        "goto:" + url("?CreateReport"),
        "eval:" + RowOf("img src") + ".querySelector('input[type=checkbox]').click()",
        "click:input[value='Update']", "eval:" + kTitle, "eval:" + kText, "shot:update-confirmed",
    });
    EXPECT_EQ(r[3].toString(), "Updating...");
    EXPECT_TRUE(r[4].toString().startsWith("Your confirmation has been accepted.")) << r[4].toString().toStdString();
    EXPECT_TRUE(header("Cheap pills today").contains("\r\nX-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(header("You have won").contains("\r\nX-Tarnock-UserDecision: Spam\r\n"));
    EXPECT_TRUE(header("Lunch on Friday").contains("\r\nX-Tarnock-UserDecision: Mail\r\n"));
    EXPECT_TRUE(header("Meeting notes").contains("\r\nX-Tarnock-UserDecision: Mail\r\n"));
    EXPECT_FALSE(header("<img src=x onerror=\"document.title='owned'\">").contains("UserDecision"));
    // Over once dovecot answered its QUIT (the program's pass ends with the
    // session's work).
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2 && QFile::exists(cacheFile("Msg-", "Lunch on Friday"))
                                       && dovecotSessionsOver(); },
                          30000))
        << dc->log().toStdString();
    EXPECT_TRUE(AttrToMessageState(FileGetAttr(QFile::encodeName(cacheFile("Hdr-", "Cheap pills today")))) & DeletedOnServer);

    // 5. Two posts in a row: the second finds the first under way. Dovecot
    // stands still meanwhile, so the confirmation poll the first one starts
    // is still under way when the second arrives, however slowly it comes.
    const qsizetype logins = dc->log().count(": Login: user=<");
    ASSERT_GT(dc->holdAll(), 0);
    r = browse({
        "goto:" + url("?CreateReport"), "eval:return " + RowOf("Cheap pills today") + ".getAttribute('bgcolor')",
        "eval:return " + RowOf("Lunch on Friday") + ".getAttribute('bgcolor')",
        "eval:const f = document.forms[0]; const body = new URLSearchParams(new FormData(f)); "
        "body.append('Action', 'Update'); "
        "return fetch(f.action, {method: 'POST', body}).then(a => a.text()).then(first => "
        "fetch(f.action, {method: 'POST', body}).then(b => b.text()).then(second => { "
        "document.documentElement.innerHTML = second; return [first, second]; }))",
        "shot:second-post-busy",
    });
    dc->resume();
    EXPECT_EQ(r[1].toString(), "#FFE0E0");  // confirmed spam
    EXPECT_EQ(r[2].toString(), "#E0FFE0");  // confirmed mail
    const QJsonArray posts = r[3].toArray();
    EXPECT_TRUE(posts.at(0).toString().contains("<TITLE>Updating...</TITLE>")) << posts.at(0).toString().toStdString();
    EXPECT_TRUE(posts.at(1).toString().contains("<TITLE>Please wait...</TITLE>")) << posts.at(1).toString().toStdString();
    EXPECT_TRUE(posts.at(1).toString().contains("Server is currently busy. Please try later again."));
    EXPECT_TRUE(header("<img src=x onerror=\"document.title='owned'\">").contains("UserDecision"));
    // Its confirmation poll logs in once dovecot goes on, and ends.
    EXPECT_TRUE(WaitUntil([&] { return dc->log().count(": Login: user=<") > logins && dovecotSessionsOver(); }, 30000))
        << dc->log().toStdString();

    // 6. The reports list: newest first, the older ones ticked; a new report
    // from its link; the ticked ones deleted.
    const QString kListRows = QStringLiteral(
        "return Array.from(document.querySelectorAll('input[type=checkbox]')).map(c => [c.name, c.checked, "
        "c.closest('tr').cells[2].innerText])");
    r = browse({
        "goto:" + url("?AutoReportsList"), "eval:" + kTitle, "eval:" + kListRows, "shot:reports-list",
        "click:td a[href$='.htm']", "eval:return [document.title, decodeURIComponent(location.pathname)]",
        "goto:" + url("?AutoReportsList"), "click:a[href$='?CreateReport']", "eval:" + kTitle,
        "goto:" + url("?AutoReportsList"), "eval:" + kListRows,
        "click:input[value='Delete selected']", "eval:" + kTitle, "shot:deleting-reports",
        // The page sends the browser back to the list by itself.
        "wait:return document.readyState == 'complete' && document.title.startsWith('Tarnock mailbox reports listing') "
        "&& document.title",
        "eval:" + kListRows,
        "shot:reports-list-after-deletion",
    });
    EXPECT_TRUE(r[1].toString().startsWith("Tarnock mailbox reports listing: /127.0.0.1:"));
    const QJsonArray before = r[2].toArray();
    ASSERT_GE(before.size(), 2);
    EXPECT_EQ(before.at(0).toArray(), (QJsonArray{before.at(0).toArray().at(0), false, "no"}));
    for (qsizetype i = 1; i < before.size(); ++i)
        EXPECT_EQ((QJsonArray{before.at(i).toArray().at(1), before.at(i).toArray().at(2)}), (QJsonArray{true, "yes"}));
    // The newest report opens from its link.
    EXPECT_TRUE(r[5].toArray().at(0).toString().startsWith("Tarnock mailbox: alice@"));
    EXPECT_TRUE(r[5].toArray().at(1).toString().endsWith("/alice/" + before.at(0).toArray().at(0).toString()))
        << r[5].toArray().at(1).toString().toStdString();
    EXPECT_TRUE(r[8].toString().startsWith("Tarnock mailbox: alice@"));
    EXPECT_EQ(r[10].toArray().size(), before.size() + 1);
    EXPECT_EQ(r[12].toString(), "Deleting...");
    EXPECT_TRUE(r[14].toString().startsWith("Tarnock mailbox reports listing:"));
    EXPECT_EQ(r[15].toArray().size(), 1);
    EXPECT_EQ(cacheFiles("AutoReport-").size(), 1);

    // 7. Another site's page posts every form while the browser holds the
    // credentials: each post is refused and nothing changes.
    const QString page = cacheFiles("AutoReport-").value(0);
    const QMap<QString, QByteArray> filesBefore = snapshot();
    const int storedBefore = dc->storedCount("alice");
    const QByteArray meeting = QFileInfo(cacheFile("Hdr-", "Meeting notes")).fileName().mid(4).chopped(4).toUtf8();
    const QByteArray target = "http://127.0.0.1:" + QByteArray::number(httpPort) + mailboxPath;
    const QByteArray pageQuery = "?" + QUrl::toPercentEncoding(page);
    QTemporaryDir siteDir;
    QFile evil(siteDir.filePath("evil.html"));
    ASSERT_TRUE(evil.open(QIODevice::WriteOnly));
    const auto form = [&](const QByteArray& action, const QByteArray& fields, const QByteArray& frame) {
        return "<FORM method=\"POST\" target=\"" + frame + "\" action=\"" + action + "\">" + fields + "</FORM>";
    };
    const auto field = [](const QByteArray& name, const QByteArray& value) {
        return "<INPUT type=\"hidden\" name=\"" + name + "\" value=\"" + value + "\">";
    };
    // The frames start on a page of the site; once both have the program's
    // answers to their posts, the page posts its last form in its own place.
    evil.write("<HTML><BODY><IFRAME name=\"f1\" src=\"blank.html\"></IFRAME><IFRAME name=\"f2\" src=\"blank.html\"></IFRAME>"
               + form(target + pageQuery, field(meeting, "This") + field("Action", "Wipe out selected") + field("DUMMY", "1"), "f1")
               + form(target + pageQuery, field(meeting, "Spam") + field("Action", "Update") + field("DUMMY", "1"), "f2")
               + form(target + "?DeleteReport", field(page.toUtf8(), "on") + field("DUMMY", "1"), "_self")
               + "<SCRIPT>window.onload = () => { let answered = 0; for (const f of document.querySelectorAll('iframe')) "
                 "f.onload = () => { if (++answered == 2) document.forms[2].submit(); }; "
                 "document.forms[0].submit(); document.forms[1].submit(); };</SCRIPT></BODY></HTML>");
    evil.close();
    QFile blank(siteDir.filePath("blank.html"));
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    blank.write("<HTML><BODY></BODY></HTML>");
    blank.close();
    const quint16 sitePort = ReservedPort();
    site.start(python, {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(sitePort),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                        siteDir.path()});
    ASSERT_TRUE(WaitUntil([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, sitePort);
        return s.waitForConnected(200);
    }, 10000));
    r = browse({
        "goto:" + url(""), "eval:" + kTitle,
        "goto:http://127.0.0.1:" + QString::number(sitePort) + "/evil.html",
        "wait:return location.href.endsWith('?DeleteReport') && document.readyState == 'complete' "
        "&& [location.href, document.title, document.body.innerText.trim()]",
        "shot:foreign-site-refused",
    });
    const QJsonArray refused = r[3].toArray();
    EXPECT_TRUE(refused.at(0).toString().endsWith("?DeleteReport")) << refused.at(0).toString().toStdString();
    EXPECT_TRUE(refused.at(2).toString().startsWith("Request refused")) << refused.at(2).toString().toStdString();
    EXPECT_EQ(snapshot(), filesBefore);
    EXPECT_EQ(dc->storedCount("alice"), storedBefore);
    for (const QJsonValue& v : r)
        EXPECT_FALSE(v.isObject() && v.toObject().contains("error")) << QJsonDocument(v.toObject()).toJson().toStdString();
}

} // namespace
