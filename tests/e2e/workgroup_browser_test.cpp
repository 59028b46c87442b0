// The workgroup server as a user meets it in a real browser: the program
// TarnockS runs in a program folder of its own with its local POP3 server
// and its HTTP server on free ports; a private dovecot is the remote server
// that judges passwords; Python's poplib logs in through the local server
// (so the password is verified there); then Debian's chromium, headless,
// opens the welcome page, meets the challenge (whose page says that the
// mailbox needs its login), is refused a wrong password
// without keeping it, reaches the mailbox with the right one, and no other
// mailbox. Screenshots of each page go to build/screenshots/web.
#include "browser_session.h"
#include "dovecot_fixture.h"
#include "proxy/cache_store.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "tarnock_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>

namespace {

// A server folder as someone could make it by hand: it must show as text.
const QByteArray kHostileFolder = "<img src=x onerror=\"document.title='owned'\">&amp;";

class WorkgroupBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        TARNOCK_REQUIRE_DOVECOT();
        TARNOCK_REQUIRE_BROWSER();
        const QString bin = QStringLiteral(TARNOCK_BIN_DIR);
        ASSERT_TRUE(QFile::exists(bin + "/TarnockS")) << "build the program TarnockS first";

        QString why;
        dc = DovecotFixture::start({{"alice", "alicepw"}, {"bob", "bobpw"}}, &why);
        ASSERT_TRUE(dc) << why.toStdString();
        remote = "127.0.0.1:" + QByteArray::number(dc->port());
        serverFolder = SafeFileId(remote);

        // The cache as earlier polls left it, and a hand-made hostile folder.
        const QByteArray root = QFile::encodeName(folder.path()) + "/Cache/";
        aliceFolder = root + serverFolder + "/alice/";
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(aliceFolder)));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + serverFolder + "/bob/")));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + kHostileFolder)));
        put(aliceFolder + "Hdr-1.txt", "From: <carol@example.com>\r\nSubject: Lunch\r\n\r\n");
        put(aliceFolder + "Msg-1.txt", "From: <carol@example.com>\r\nSubject: Lunch\r\n\r\nAt noon?\r\n");
        put(aliceFolder + "AutoReport-14 12 2026 10 00 00.htm",
            "<HTML><HEAD><TITLE>Report of alice</TITLE></HEAD><BODY><H1>Report of alice</H1>"
            "One message awaits you.</BODY></HTML>\r\n");
        put(root + serverFolder + "/bob/Msg-1.txt", "Subject: for bob only\r\n\r\nsecret of bob\r\n");
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(root + serverFolder + "/carol/")));
        put(root + serverFolder + "/carol/Msg-1.txt", "Subject: for carol only\r\n\r\nsecret of carol\r\n");

        popPort = ReservedPort();
        httpPort = ReservedPort();
        ASSERT_TRUE(popPort && httpPort);
        QFile ini(folder.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=1\nServerPort=" + QByteArray::number(popPort) + "\nHttpServer=1\nHttpServerPort="
                  + QByteArray::number(httpPort) + "\nUseCheckPeriod=0\nServerLogLevel=2\n");
        ini.close();
        QFile::copy(bin + "/TarnockS", folder.filePath("TarnockS"));
        QDir().mkpath(folder.filePath("Html"));
        for (const QString& picture : QDir(bin + "/Html").entryList(QDir::Files))
            QFile::copy(bin + "/Html/" + picture, folder.filePath("Html/" + picture));

        ASSERT_TRUE(StartTarnockProcess(program, folder.path(), runtime.path()));
        ASSERT_TRUE(WaitUntil([&] { return answers(popPort) && answers(httpPort); }, 20000))
            << program.readAll().toStdString();
    }
    void TearDown() override { StopTarnockProcess(program); }

    static void put(const QByteArray& path, const QByteArray& content)
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    static bool answers(quint16 port)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        return s.waitForConnected(200);
    }
    // One poplib login through the local server; the replies, one per line.
    QList<QByteArray> login(const QByteArray& user, const QByteArray& password)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("python3"),
                {kE2eScripts + "/pop3_client.py", QString::number(popPort),
                 "user:" + QString::fromLatin1(user + "#" + remote), "pass:" + QString::fromLatin1(password),
                 QStringLiteral("quit")});
        EXPECT_TRUE(WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000));
        return p.readAll().trimmed().split('\n');
    }
    // Runs the browser steps; the result of each, parsed.
    QList<QJsonValue> browse(const QStringList& steps) { return RunBrowser(QStringLiteral("web"), steps); }
    QString url(const QByteArray& path, const QByteArray& credentials = "") const
    {
        return QStringLiteral("http://") + QString::fromLatin1(credentials.isEmpty() ? "" : credentials + "@")
               + QStringLiteral("127.0.0.1:") + QString::number(httpPort) + QString::fromUtf8(path);
    }
    QByteArray mailbox(const QByteArray& user) const
    {
        return "/" + QUrl::toPercentEncoding(QString::fromUtf8(serverFolder)) + "/" + user + "/";
    }

    QTemporaryDir folder;
    QTemporaryDir runtime;
    std::unique_ptr<DovecotFixture> dc;
    QByteArray remote;
    QByteArray serverFolder;
    QByteArray aliceFolder;
    quint16 popPort = 0;
    quint16 httpPort = 0;
    QProcess program;
};

const QString kTitle = QStringLiteral("return document.title");
const QString kText = QStringLiteral("return document.body ? document.body.innerText.trim() : ''");
// Fetches a path without credentials, so that the browser cannot ask for
// them, and shows the answer's page: its status, reason, title and text.
const QString kShowRefusal = QStringLiteral(
    "return fetch('%1', {credentials: 'omit'}).then(a => a.text().then(t => { "
    "document.documentElement.innerHTML = t; return [a.status, a.statusText, document.title, "
    "document.body.innerText]; }))");

TEST_F(WorkgroupBrowserTest, AMailClientsLoginOpensItsMailboxAndNoOther)
{
    // The mail client logs in; the remote server judges the password.
    EXPECT_EQ(login("alice", "alicepw").value(2), "+OK Welcome to Tarnock POP3 server");
    EXPECT_EQ(login("bob", "bobpw").value(2), "+OK Welcome to Tarnock POP3 server");
    EXPECT_TRUE(login("carol", "guess").value(2).startsWith("-ERR Invalid password for user carol"));

    const QByteArray report = mailbox("alice") + "AutoReport-14%2012%202026%2010%2000%2000.htm";
    const QList<QJsonValue> r = browse({
        // 0-4: the welcome page lists the server folders, the hostile one as text.
        "goto:" + url("/"), "eval:" + kTitle,
        QStringLiteral("eval:return Array.from(document.querySelectorAll('select[name=account] option'))"
                       ".map(o => o.text + ' = ' + o.value)"),
        QStringLiteral("eval:return [document.images.length, document.scripts.length, "
                       "performance.getEntriesByType('resource').filter(e => e.name.includes('/html/'))"
                       ".map(e => e.name.split('/').pop() + ' ' + e.responseStatus).sort().join(', ')]"),
        "shot:welcome",
        // 5-7: a mailbox without credentials: the challenge.
        "goto:" + url(report), "eval:" + kText, "shot:challenge",
        // 8-12: a wrong password: "Access denied", and the browser keeps nothing.
        "goto:" + url(report, "alice:wrong"), "eval:" + kTitle, "shot:access-denied",
        "goto:" + url(report), "eval:" + kText,
        // 13-17: the right password: the mailbox's page, and its other files.
        "goto:" + url(report, "alice:alicepw"), "eval:" + kTitle, "shot:mailbox-page",
        "goto:" + url(mailbox("alice") + "Msg-1.txt"), "eval:" + kText,
        // 18-21: alice's password opens no other mailbox.
        "goto:" + url(mailbox("bob") + "Msg-1.txt"), "eval:" + kText,
        "goto:" + url(mailbox("bob") + "Msg-1.txt", "alice:alicepw"), "eval:" + kText,
        // 22-24: a mailbox the program does not know, and one refused by the remote.
        "goto:" + url(mailbox("nobody") + "Msg-1.txt"), "eval:" + kTitle, "shot:unknown-user",
        "goto:" + url(mailbox("carol") + "Msg-1.txt", "carol:guess"), "eval:" + kText,
        // 27-31: the welcome form leads to the chosen mailbox's reports list.
        "goto:" + url("/"),
        "eval:document.querySelector('select[name=account]').value = " + QString::fromUtf8(
            QJsonDocument(QJsonArray{QString::fromUtf8(serverFolder)}).toJson(QJsonDocument::Compact).mid(1).chopped(1)),
        "type:input[name=login]|alice", "click:input[type=submit]", "eval:return location.href",
        // 32-37: the hostile folder chosen in the list, and the not-found page.
        "goto:" + url("/"),
        "eval:var s = document.querySelector('select[name=account]'); s.selectedIndex = s.options.length - 1; "
        "return s.options[s.selectedIndex].text",
        "shot:welcome-hostile-folder",
        "goto:" + url(mailbox("alice") + "Prv-1.txt"), "eval:" + kTitle, "shot:not-found",
        // 38-41: the pages a cancelled login and an unknown mailbox leave
        // (headless, the browser holds a challenged page back while it would
        // ask; a request that may not ask gets the answer as it is).
        "goto:" + url("/"), "eval:" + kShowRefusal.arg(QString::fromUtf8(mailbox("alice"))), "shot:login-cancelled",
        "eval:" + kShowRefusal.arg(QString::fromUtf8(mailbox("nobody"))),
    });

    EXPECT_EQ(r[1].toString(), "Welcome to Tarnock server");
    const QStringList options = r[2].toVariant().toStringList();
    EXPECT_TRUE(options.contains(QString::fromUtf8(remote + " = " + serverFolder))) << options.join(" | ").toStdString();
    EXPECT_TRUE(options.contains(QString::fromUtf8(kHostileFolder + " = " + kHostileFolder)))
        << options.join(" | ").toStdString();
    const QJsonArray counts = r[3].toArray();
    EXPECT_EQ(counts.at(0).toInt(-1), 0);  // no picture the folder name could have made
    EXPECT_EQ(counts.at(1).toInt(-1), 0);
    EXPECT_EQ(counts.at(2).toString(), "bg.jpg 200, corner11w.jpg 200, corner22w.jpg 200");

    EXPECT_EQ(r[6].toString(), "");                // the challenge has no body
    EXPECT_EQ(r[9].toString(), "Access denied");
    EXPECT_EQ(r[12].toString(), "");               // wrong credentials were not kept
    EXPECT_EQ(r[14].toString(), "Report of alice");
    EXPECT_EQ(r[17].toString(), "From: <carol@example.com>\nSubject: Lunch\n\nAt noon?");  // right ones were
    EXPECT_EQ(r[19].toString(), "");
    EXPECT_EQ(r[21].toString(), "");
    EXPECT_EQ(r[23].toString(), "Unknown user");
    EXPECT_FALSE(r[26].toString().contains("secret of carol"));
    EXPECT_EQ(r[31].toString().toStdString(), (url(mailbox("alice")) + "?AutoReportsList").toStdString());
    EXPECT_EQ(r[33].toString(), QString::fromUtf8(kHostileFolder));
    EXPECT_EQ(r[36].toString(), "Page was not found (error 404)");
    const QJsonArray cancelled = r[39].toArray();
    EXPECT_EQ(cancelled.at(0).toInt(), 401);
    EXPECT_EQ(cancelled.at(1).toString(), "Access Denied");
    EXPECT_EQ(cancelled.at(2).toString(), "Authorization required");
    EXPECT_TRUE(cancelled.at(3).toString().contains("To access the given URL authorization is required.")
                && cancelled.at(3).toString().contains("This mailbox needs its login"))
        << cancelled.at(3).toString().toStdString();
    const QJsonArray unknown = r[41].toArray();
    EXPECT_EQ(unknown.at(0).toInt(), 401);
    EXPECT_EQ(unknown.at(1).toString(), "Unauthorized");
    EXPECT_EQ(unknown.at(2).toString(), "Unknown user");
    for (const QJsonValue& v : r)
        EXPECT_FALSE(v.isObject() && v.toObject().contains("error")) << QJsonDocument(v.toObject()).toJson().toStdString();
}

} // namespace
