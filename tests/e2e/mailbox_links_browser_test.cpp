// Logins whose user name a file name cannot hold as it is (a domain login
// with a backslash, a name with an 8-bit byte or longer than 70 characters)
// reach their mailbox from a real
// browser by every link the program gives them: the report mail's link to
// the report page and its link to the reports list, the report page's own
// links, and the access-URL mail's link. The main window runs offscreen
// with its local server and its workgroup server on loopback, a private
// dovecot holds the mailboxes, Python's poplib is the mail client and
// Debian's chromium, headless, the browser. Screenshots go to
// build/screenshots/links.
#include "browser_session.h"
#include "message_commands_support.h"
#include "reserved_port.h"
#include "web/http_server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kTitle = QStringLiteral("return document.title");

class MailboxLinksBrowserTest : public MessageCommandsTest {
protected:
    void SetUp() override
    {
        MessageCommandsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        TARNOCK_REQUIRE_BROWSER();
    }
    void startWorkgroupServer()
    {
        HttpServerEnabled = true;
        HttpServerPort = ReservedPort();
        ASSERT_NE(HttpServerPort, 0);
        form->FLocalAddress = "127.0.0.1";
        form->HttpServer->Addr = QStringLiteral("127.0.0.1");
        form->HttpServer->Port = QString::number(HttpServerPort);
        form->StartHttpServer();
        ASSERT_TRUE(form->HttpServer->Listening());
    }
    // The links of a mail, in order.
    static QStringList Links(const QByteArray& mail)
    {
        QStringList links;
        const QString text = QString::fromUtf8(mail);
        auto it = QRegularExpression(QStringLiteral("HREF=\"(http://[^\"]+)\"")).globalMatch(text);
        while (it.hasNext())
            links << it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        return links;
    }
    // A link with the user's credentials in it, as a user may paste it.
    static QString WithCredentials(const QString& link, const QByteArray& user)
    {
        QUrl url(link, QUrl::StrictMode);
        url.setUserName(QString::fromUtf8(user));
        url.setPassword(QString::fromUtf8(user + "pw"));
        return url.toString(QUrl::FullyEncoded);
    }
};

TEST_F(MailboxLinksBrowserTest, EveryLinkLeadsTheUserToTheMailbox)
{
    TARNOCK_REQUIRE_DOVECOT();
    // A domain login, one with an 8-bit byte, one longer than 70
    // characters: the cache names the first folder escaped, the others
    // hashed.
    const QList<QByteArray> users = {"corp\\carol", "j\xC3\xB6rg", "d" + QByteArray(70, 'e')};
    std::map<QByteArray, std::vector<QByteArray>> boxes;
    for (int i = 0; i < users.size(); ++i)
        boxes[users[i]] = {TestMail("Waiting in mailbox " + QByteArray::number(i))};
    ASSERT_TRUE(startDovecot(boxes));
    ASSERT_TRUE(startLocalServer());
    startWorkgroupServer();
    QList<ClientCustomData*> accounts;
    for (const QByteArray& user : users) {
        accounts << account(user);
        ASSERT_TRUE(accounts.last());
    }
    ASSERT_TRUE(runPass()) << clientLog().constData();
    form->cmGenerateReports->trigger();

    for (int i = 0; i < users.size(); ++i) {
        const QByteArray& user = users[i];
        SCOPED_TRACE(user.toStdString());
        tree()->SetFocusedNode(accounts[i]->AccountNode);
        form->cmGenerateHttpUrl->trigger();
        // The mail client logs in (its password is then the mailbox's) and
        // receives the report mail and the access-URL mail.
        const QList<QByteArray> got = fetchWithPoplib(user);
        ASSERT_EQ(got.size(), 2);
        const QStringList reportLinks = Links(got[0]);
        const QStringList urlLinks = Links(got[1]);
        ASSERT_EQ(reportLinks.size(), 2) << got[0].constData();
        ASSERT_EQ(urlLinks.size(), 1) << got[1].constData();

        const QString shot = "shot:" + QString::fromUtf8(user).replace(QRegularExpression(QStringLiteral("\\W")), "-");
        const QList<QJsonValue> r = RunBrowser(QStringLiteral("links"), {
            // 0-2: the report mail's "open mailbox": the report page.
            "goto:" + WithCredentials(reportLinks[0], user), "eval:" + kTitle, shot + "-report-page",
            // 3-5: its subject link opens the cached header; its list link the list.
            "click:td a[href*='/Hdr-']", "eval:return document.body.innerText",
            "goto:" + WithCredentials(reportLinks[0], user),
            // 6-7: the page's link to the reports list.
            "click:a[href$='?AutoReportsList']", "eval:" + kTitle,
            // 8-9: the report mail's own link to the list.
            "goto:" + WithCredentials(reportLinks[1], user), "eval:" + kTitle,
            // 10-12: the access-URL mail's link.
            "goto:" + WithCredentials(urlLinks[0], user), "eval:" + kTitle, shot + "-reports-list",
        });
        EXPECT_TRUE(r[1].toString().startsWith("Tarnock mailbox: ")) << r[1].toString().toStdString();
        EXPECT_TRUE(r[4].toString().contains("Subject: Waiting in mailbox " + QString::number(i)))
            << r[4].toString().toStdString();
        for (int list : {7, 9, 11})
            EXPECT_TRUE(r[list].toString().startsWith("Tarnock mailbox reports listing:"))
                << list << ": " << r[list].toString().toStdString();
        for (const QJsonValue& v : r)
            EXPECT_FALSE(v.isObject() && v.toObject().contains("error"))
                << QJsonDocument(v.toObject()).toJson().toStdString();
    }
}

} // namespace
