// Report runs over a cache on disk: the report page and the report mail
// byte for byte against files written by hand, which files a run leaves in
// which setting, the pruning of older mails and pages, the skip rule for
// mailboxes whose mail client runs on this computer, and how a header file
// becomes a report entry.
#include "bound_text_library.h"
#include "platform/clock.h"
#include "platform/date_time_text.h"
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "web/mailbox_files.h"
#include "web/mailbox_reports.h"
#include "web/report_entry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Runs MailboxReports against a scratch cache folder and checks the files each run leaves behind.
// The fixture builds one mailbox folder in a temporary directory and writes header files with a
// fixed arrival time. It also fixes the clock, so an unmoved run always names its files with
// kStamp. Runs go through a recording host that hands out accounts by name, keeps each log line
// and returns a fixed form token. Tests that need several distinct runs move the clock at least a
// second between them. The two ReportEntryTest cases call ReadReportEntry directly on single
// files.
const QByteArray kTokenField =
    "<INPUT TYPE=\"HIDDEN\" NAME=\"Tarnock:Token\" VALUE=\"0123456789abcdef0123456789abcdef\">";
// The stamp ReportStamp gives for kRunTime: day, month, year, hour, minute and second, separated
// by blanks. The run at kRunTime plus 5 s below returns "07 11 2003 09 05 05". Run returns this
// stamp, and it names both report files.
const QByteArray kStamp = "07 11 2003 09 05 00";
// SetUp sets this as the current time, so every run that does not move the clock is stamped
// kStamp.
const QDateTime kRunTime(QDate(2003, 11, 7), QTime(9, 5, 0));
// Every header file of the fixture was written then.
const QDateTime kArrival(QDate(2003, 11, 6), QTime(18, 30, 15));

// A file that cannot be opened reads as "<missing>", so an absent report never equals an expected
// file. A contains("") check still passes on it, which the table test relies on for cases with no
// mail.
QByteArray ReadFile(const QByteArray& path)
{
    QFile f(QFile::decodeName(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// lstat counts any directory entry with this name, including a directory, so a name blocked by a
// folder also reads as existing.
bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Sets both access and modification time to the epoch seconds of a local QDateTime. A failing
// ASSERT here returns only from this helper.
void SetFileTime(const QByteArray& path, const QDateTime& when)
{
    struct utimbuf t {};
    t.actime = t.modtime = when.toSecsSinceEpoch();
    ASSERT_EQ(::utime(path.constData(), &t), 0);
}

// Test double for MailboxReportsHost: it records log lines, looks accounts up in a map and returns
// a fixed hidden token field.
class RecordingReportsHost : public MailboxReportsHost {
public:
    // Stores the level number with the text appended directly, which is why expected log lines
    // read "0: Error ...".
    void WriteServerLog(const QByteArray& text, int level) override { log.append(QByteArray::number(level) + text); }
    bool FindReportAccount(const MailboxOfPath& mailbox, ReportAccount* account) override
    {
        // The key is whatever MailboxAccountName gives for the mailbox. The tests register alice
        // as "alice @ pop.example.com:110".
        const auto it = accounts.find(MailboxAccountName(mailbox));
        // With no entry, *account is left as the caller passed it and the run sees no account.
        if (it == accounts.end())
            return false;
        *account = it->second;
        return true;
    }
    // Ignores both arguments, so every page carries the same token and can match report_page.htm
    // byte for byte.
    QByteArray FormTokenField(const QByteArray&, const QByteArray&) override { return kTokenField; }

    // Every WriteServerLog call in order. Successful runs are expected to leave it empty.
    QList<QByteArray> log;
    // An absent key makes FindReportAccount answer false. Tests clear or replace entries between
    // cases.
    std::map<QByteArray, ReportAccount> accounts;
};

class MailboxReportsTest : public ::testing::Test {
protected:
    // Builds the layout root/Cache/<server folder>/alice/ with byte-array paths, then fixes the
    // clock.
    void SetUp() override
    {
        // The trailing slash matters because every path below is joined by plain concatenation.
        root = QFile::encodeName(dir.path()) + "/Cache/";
        // The same folder name is part of the on-request argument serverFolder + "/alice" and of
        // the account paths.
        serverFolder = SafeFileId("pop.example.com:110");
        mailbox = root + serverFolder + "/alice/";
        // mkpath also creates Cache and the server folder.
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(mailbox)));
        settings.cacheRoot = root;
        settings.localAddress = "127.0.0.1";
        settings.localAddresses = {"192.168.1.5", "127.0.0.1"};
        settings.reportCharset = "windows-1250";
        settings.httpServerEnabled = true;
        settings.httpServerPort = 8080;
        // On by default; only the skip test turns it off.
        settings.reportsForLocalAccounts = true;
        settings.threshold = 0.5f;
        Clock::setNowForTest(kRunTime);
    }
    // Resets the test clock with a null QDateTime, so a time set or moved by one test is not left
    // for the next.
    void TearDown() override { Clock::setNowForTest(QDateTime()); }

    // A header file as the intake leaves it: the header, a body line and
    // the program's own lines after it.
    void Header(const QByteArray& id, const QByteArray& fields, const QByteArray& own, int attributes = 0,
                bool withMessage = false)
    {
        // HeaderFileName maps the id to a file name, so ids holding ':' or & = % + are escaped
        // there, not here.
        const QByteArray path = mailbox + HeaderFileName(id);
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The first blank line ends the header. The entry test shows fields after it, such as this
        // Subject, are not read, while the program's own lines after the body still are.
        f.write(fields + "X-Tarnock-MessageUidl: " + id + "\r\n\r\nSubject: a body line, not the header\r\n" + own);
        // Closing before SetFileTime keeps a flush on close from moving the modification time
        // again.
        f.close();
        // Every header gets the same arrival time, so the {arrival} placeholder in the expected
        // files has one value.
        SetFileTime(path, kArrival);
        if (attributes) {
            // The entry test shows that a header with both faArchive and faHidden reads as
            // Delivered and DeletedOnServer.
            ASSERT_EQ(FileSetAttr(path, attributes), 0);
        }
        // A message file next to the header is what ReadReportEntry reports as MessageCached.
        if (withMessage) {
            QFile m(QFile::decodeName(mailbox + MessageFileName(id)));
            ASSERT_TRUE(m.open(QIODevice::WriteOnly));
            m.write(fields + "\r\nthe body\r\n");
        }
    }

    // The fixture: every colour band, a confirmed, a delivered and a "gone"
    // message, one with the texts of its row in the message list, and a
    // hostile Subject and From under a file id holding & = % +.
    void WriteFixture()
    {
        const QByteArray to = "To: alice@example.com\r\n";
        // Automatic spam with a high likelihood, and with a cached message file.
        Header("a-red", "From: spam@example.com\r\n" + to + "Subject: Cheap pills\r\n",
               "X-Tarnock-MessageSize: 2048\r\nX-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  0.85\r\n", 0,
               true);
        Header("b-green", "From: bob@example.com\r\n" + to + "Subject: lunch\r\n",
               "X-Tarnock-MessageSize: 512\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.10\r\n");
        // Lower-case field names: the entry test shows these still fill subject and from.
        Header("c-yellow-mail", "from: carol@example.com\r\n" + to + "subject: Minutes\r\n",
               "X-Tarnock-MessageSize: 700\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.50\r\n");
        Header("d-yellow-spam", "From: dave@example.com\r\n" + to + "Subject: Offer\r\n",
               "X-Tarnock-MessageSize: 900\r\nX-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  0.60\r\n");
        // Low likelihood but a user decision of Spam, so the entry counts as confirmed.
        Header("e-confirmed-spam", "From: news@example.com\r\n" + to + "Subject: Newsletter\r\n",
               "X-Tarnock-MessageSize: 4000\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.20\r\n"
               "X-Tarnock-UserDecision: Spam\r\n");
        Header("f-delivered", "From: shop@example.com\r\n" + to + "Subject: Invoice\r\n",
               "X-Tarnock-MessageSize: 1234\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.90\r\n"
               "X-Tarnock-UserDecision: Mail\r\n",
               faArchive, true);
        // No MessageSize line, so its size reads as 0.
        Header("g-gone", "From: old@example.com\r\n" + to + "Subject: Old spam\r\n",
               "X-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  0.95\r\n", faHidden);
        // Markup, quotes and percent signs in Subject, From and To, under an id with URL-special
        // characters. The hand-written files fix how these are written into HTML and links.
        Header("h&i=j%2B+",
               "From: \"Evil\" <evil@example.com>\r\nTo: %s%n\r\nSubject: <script>alert(\"x\")</script> 100% & more\r\n",
               "X-Tarnock-MessageSize: 300\r\nX-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.30\r\n");
        ReportAccount account;
        // hasRecord plus a row for b-green whose texts differ from its header ("Lunch on Friday"
        // against "lunch"). The expected files therefore show which source the report used.
        account.hasRecord = true;
        account.rows.insert("b-green", ReportRowTexts{"Lunch on Friday", "Bob Builder", "Alice"});
        // Must equal the name FindReportAccount looks up for the alice folder, or the row is never
        // found.
        host.accounts["alice @ pop.example.com:110"] = account;
    }

    static QByteArray Expected(const char* name)
    {
        // The arrival text depends on the local time zone and format, so the expected files carry
        // a placeholder that is filled in at run time.
        return ReadFile(QByteArray(TARNOCK_SOURCE_DIR "/tests/web/data/") + name)
            .replace("{arrival}", LocalDateTimeText(kArrival));
    }
    QByteArray MailPath(const QByteArray& stamp = kStamp) const { return mailbox + "Msg-AutoReport-" + stamp + ".txt"; }
    QByteArray PagePath(const QByteArray& stamp = kStamp) const { return mailbox + "AutoReport-" + stamp + ".htm"; }
    // Returns bare file names, newest first; an empty prefix and suffix list every file in the
    // mailbox.
    QList<QByteArray> Files(const char* prefix, const char* suffix) const
    {
        return FilesNewestFirst(mailbox, prefix, suffix);
    }

    // Declared first, so it exists before SetUp builds paths in it; the whole tree is removed when
    // the test ends.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tarnock-reports-XXXXXX")};
    QByteArray root;
    QByteArray serverFolder;
    QByteArray mailbox;
    ReportSettings settings;
    RecordingReportsHost host;
    // Declared after host, so host is constructed before reports keeps its address.
    MailboxReports reports{&host};
};

TEST_F(MailboxReportsTest, PageAndMailAreTheHandWrittenFiles)
{
    WriteFixture();
    // The timer's run writes the mail (and a page without pending requests).
    // Without the text library the mail cannot be converted into the
    // charset of the settings: it keeps its UTF-8 and says so.
    EXPECT_EQ(reports.Run(settings, false, QByteArray(), nullptr), kStamp);
    EXPECT_EQ(ReadFile(MailPath()), Expected("report_mail.txt"));
    const QByteArray timerPage = ReadFile(PagePath());
    // A timer run's page has no refresh header and no pending marker.
    EXPECT_FALSE(timerPage.contains("REFRESH"));
    EXPECT_FALSE(timerPage.contains("pending"));
    // The first row after the headings is d-yellow-spam, so page rows do not follow the order the
    // fixture wrote them in.
    EXPECT_TRUE(timerPage.contains("<TD>header</TD></TR>\r\n<TR BGCOLOR=\"#FFFFC0\"><TD align=center><INPUT TYPE=CHECKBOX "
                                   "NAME=\"d-yellow-spam\""));

    // A posted form's run: only the page, with the pending request marked
    // (ids compared without case).
    const QList<QByteArray> pending{"C-YELLOW-MAIL"};
    // The clock has not moved, so this request run reuses kStamp and overwrites the page file in
    // place.
    EXPECT_EQ(reports.Run(settings, true, serverFolder + "/alice", &pending), kStamp);
    EXPECT_EQ(ReadFile(PagePath()), Expected("report_page.htm"));
    // Still one mail: a request run writes only the page.
    EXPECT_EQ(Files("Msg-AutoReport-", ".txt"), QList<QByteArray>{"Msg-AutoReport-" + kStamp + ".txt"});
    EXPECT_TRUE(host.log.isEmpty()) << host.log.join('\n').toStdString();
}

TEST_F(MailboxReportsTest, ReportTextsAreInTheCharsetTheyDeclare)
{
    // Conversion needs the bound text library. Without it every case would fall back to UTF-8.
    BoundTextLibrary library;
    ASSERT_TRUE(library.bound());
    // The header has no From or To, so all three cells come from the row.
    Header("u", "Subject: x\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
    ReportAccount account;
    account.rows.insert("u", ReportRowTexts{"M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                                            "\xC5\x81ukasz", "Z\xC3\xA9"});
    host.accounts["alice @ pop.example.com:110"] = account;
    // With the server off, an unconfirmed message gives a mail and no page, so only the mail's
    // charset is tested.
    settings.httpServerEnabled = false;
    const struct {
        const char* charset;
        QByteArray declared;
        QByteArray row;  // subject, from and to in the declared charset
    } cases[] = {
        {"iso-8859-2", "iso-8859-2", "M\xFCller ??????" "</TD><TD>\xA3ukasz</TD><TD>Z\xE9"},
        {"windows-1250", "windows-1250", "M\xFCller ??????" "</TD><TD>\xA3ukasz</TD><TD>Z\xE9"},
        {"KOI8-R", "KOI8-R", "M?ller \xF0\xD2\xC9\xD7\xC5\xD4</TD><TD>?ukasz</TD><TD>Z?"},
        {"utf-8", "utf-8", "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</TD><TD>\xC5\x81ukasz</TD><TD>Z\xC3\xA9"},
        // Names the library does not convert to keep the UTF-8 and say so:
        // an unknown name, and charsets that would change the ASCII of the
        // header and the markup.
        {"x-no-such-charset", "utf-8", "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</TD><TD>\xC5\x81ukasz</TD><TD>Z\xC3\xA9"},
        {"utf-16", "utf-8", "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</TD><TD>\xC5\x81ukasz</TD><TD>Z\xC3\xA9"},
        {"utf-7", "utf-8", "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</TD><TD>\xC5\x81ukasz</TD><TD>Z\xC3\xA9"},
        {"", "utf-8", "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</TD><TD>\xC5\x81ukasz</TD><TD>Z\xC3\xA9"},
    };
    // Each case moves the clock one more second, so each run writes a new mail. MailPath of the
    // returned stamp reads that run's file.
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        settings.reportCharset = c.charset;
        Clock::setNowForTest(kRunTime.addSecs(++second));
        const QByteArray mail = ReadFile(MailPath(reports.Run(settings, false, QByteArray(), nullptr)));
        // The declared charset is checked right before the HTML body, where the mail's
        // Content-Type header ends.
        EXPECT_TRUE(mail.contains("\r\nContent-Type: text/html; charset=\"" + c.declared + "\"\r\n\r\n<HTML>"))
            << mail.toStdString();
        EXPECT_TRUE(mail.contains("<TR><TD>" + c.row + "</TD>")) << mail.toStdString();
    }

    // The page holds its text in the charset the server sends it with, also
    // where the system code page is another.
    BoundTextLibrary::setCodePage(1252);
    account.rows.insert("u", ReportRowTexts{"M\xFCller", "Zo\xEB", "\x80 5"});
    host.accounts["alice @ pop.example.com:110"] = account;
    settings.httpServerEnabled = true;
    settings.pageCharset = "utf-8";
    Clock::setNowForTest(kRunTime.addSecs(++second));
    // A request run writes the page only; its returned stamp names that page.
    const QByteArray page = ReadFile(PagePath(reports.Run(settings, true, serverFolder + "/alice", nullptr)));
    EXPECT_TRUE(page.contains(">M\xC3\xBCller</A></TD><TD width=\"150\">Zo\xC3\xAB</TD><TD width=\"150\">\xE2\x82\xAC 5<"))
        << page.toStdString();
}

// A poll pass empties the account's rows and fills them again as the
// headers come in: a report run in between reads the header files instead
// and must give the same texts as one that finds the rows.
TEST_F(MailboxReportsTest, AnEntryReadsTheSameFromItsRowAsFromItsHeader)
{
    BoundTextLibrary library;
    ASSERT_TRUE(library.bound());
    settings.httpServerEnabled = false;
    settings.reportCharset = "utf-8";
    // UTF-8 bytes. The encoded-word case sends them base64-encoded and expects them decoded in the
    // mail.
    const QByteArray mueller = "M\xC3\xBCller \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    const struct {
        const char* name;
        QByteArray fields;  // as the header file holds them
        ReportRowTexts row; // as the intake leaves them on the message row
        QByteArray cells;   // subject, from and to in the mail
    } cases[] = {
        {"blank after the colon", "Subject: Hello\r\nFrom: bob@example.com\r\nTo: alice@example.com\r\n",
         {" Hello", " bob@example.com", " alice@example.com"}, "Hello</TD><TD>bob@example.com</TD><TD>alice@example.com"},
        {"encoded word", "Subject: =?utf-8?B?" + mueller.toBase64() + "?=\r\nFrom: bob\r\nTo: alice\r\n",
         {" " + mueller, " bob", " alice"}, mueller + "</TD><TD>bob</TD><TD>alice"},
        {"tabs and trailing blanks", "Subject:\tHi  \r\nFrom:\tbob \r\nTo:alice\r\n", {"\tHi  ", "\tbob ", "alice"},
         "Hi</TD><TD>bob</TD><TD>alice"},
        {"empty fields", "Subject:\r\nFrom: \r\nTo:\r\n", {"", " ", ""}, "</TD><TD></TD><TD>"},
    };
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the same file "u" for each case, since opening WriteOnly truncates it.
        Header("u", c.fields, "X-Tarnock-SpamLikelihood:  0.90\r\n");
        const QByteArray expected = "<TR><TD>" + c.cells + "</TD>";
        // Each case runs once with the row and once without it. Without the row, the entry's texts
        // come from the header file alone.
        for (const bool withRow : {true, false}) {
            SCOPED_TRACE(withRow ? "from the row" : "from the header");
            ReportAccount account;
            account.hasRecord = true;
            if (withRow)
                account.rows.insert("u", c.row);
            host.accounts["alice @ pop.example.com:110"] = account;
            // A new second for every run, so each mail has its own file name.
            Clock::setNowForTest(kRunTime.addSecs(++second));
            const QByteArray mail = ReadFile(MailPath(reports.Run(settings, false, QByteArray(), nullptr)));
            EXPECT_TRUE(mail.contains(expected)) << mail.toStdString();
        }
    }
}

TEST_F(MailboxReportsTest, WhichFilesARunLeaves)
{
    // None writes no header file, Unconfirmed one awaiting decision, ConfirmedOnly one with a user
    // decision.
    enum Messages { None, Unconfirmed, ConfirmedOnly };
    struct Case {
        const char* name;
        bool enabled;
        int port;
        bool onRequest;
        Messages messages;
        bool mail;
        bool page;
        const char* answer;         // the stamp when null
        const char* mailHolds;      // text the mail holds
        const char* mailLacks;      // text it does not
    };
    // With the server off or on port 0, a timer run leaves only a mail saying the server is down,
    // and a request run leaves nothing and returns kHttpServerIsDown. No unconfirmed messages
    // means no mail. With no header files, a timer run writes nothing, but a request still gets an
    // empty page.
    const Case cases[] = {
        {"server off", false, 8080, false, Unconfirmed, true, false, nullptr, "HTTP-server is currently down.",
         "Here is the URL"},
        {"server off, nothing unconfirmed", false, 8080, false, ConfirmedOnly, false, false, nullptr, "", ""},
        {"port 0", true, 0, false, Unconfirmed, true, false, nullptr,
         "currently down.</font><P>Here is the URL to access your mail account:<P>\r\n<A "
         "HREF=\"http://127.0.0.1:0/pop.example.com%C3%82110/alice/?AutoReportsList\">",
         "open mailbox"},
        {"port 0 on request", true, 0, true, Unconfirmed, false, false, kHttpServerIsDown, "", ""},
        {"server off on request", false, 8080, true, Unconfirmed, false, false, kHttpServerIsDown, "", ""},
        {"server on, only confirmed", true, 8080, false, ConfirmedOnly, false, true, nullptr, "", ""},
        {"server on, no header files", true, 8080, false, None, false, false, nullptr, "", ""},
        {"server on, no header files, on request", true, 8080, true, None, false, true, nullptr, "", ""},
        {"server on", true, 8080, false, Unconfirmed, true, true, nullptr, "open mailbox</A>", "currently down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so files from an earlier case cannot satisfy the checks.
        QDir(QFile::decodeName(mailbox)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(mailbox)));
        if (c.messages == Unconfirmed)
            Header("u", "Subject: waiting\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
        if (c.messages == ConfirmedOnly)
            Header("c", "Subject: decided\r\n", "X-Tarnock-UserDecision: Mail\r\n");
        settings.httpServerEnabled = c.enabled;
        settings.httpServerPort = c.port;
        // A fresh instance per case keeps request runs from being held back by an earlier run's
        // spacing, as RequestsWithinASecondShareOneRun shows one instance does.
        MailboxReports run(&host);
        const QByteArray answer = run.Run(settings, c.onRequest, c.onRequest ? serverFolder + "/alice" : "", nullptr);
        EXPECT_EQ(answer, c.answer ? QByteArray(c.answer) : kStamp);
        EXPECT_EQ(Exists(MailPath()), c.mail);
        EXPECT_EQ(Exists(PagePath()), c.page);
        // Where no mail is expected this reads "<missing>", which is why those cases use "" for
        // mailHolds.
        const QByteArray mail = ReadFile(MailPath());
        EXPECT_TRUE(mail.contains(c.mailHolds)) << mail.toStdString();
        // An empty mailLacks skips the check, since every text contains "".
        if (*c.mailLacks) {
            EXPECT_FALSE(mail.contains(c.mailLacks)) << mail.toStdString();
        }
        if (c.page && c.messages == None) {
            EXPECT_TRUE(ReadFile(PagePath()).contains("In total 0 message(s) are listed.<P>\r\n"));
        }
    }
    EXPECT_TRUE(host.log.isEmpty()) << host.log.join('\n').toStdString();
}

TEST_F(MailboxReportsTest, OnlyTheNewestMailStaysAndPagesAreBounded)
{
    // An access-URL mail from before, then runs a few seconds apart.
    const QByteArray urlMail = mailbox + "Msg-AutoReport-URL.txt";
    // An empty mail with the access-URL name and an older time. After the run it is gone, along
    // with any other older mail.
    QFile(QFile::decodeName(urlMail)).open(QIODevice::WriteOnly);
    SetFileTime(urlMail, kRunTime.addSecs(-60));
    Header("u", "Subject: waiting\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
    EXPECT_EQ(reports.Run(settings, false, QByteArray(), nullptr), kStamp);
    EXPECT_EQ(Files("Msg-AutoReport-", ".txt"), QList<QByteArray>{"Msg-AutoReport-" + kStamp + ".txt"});

    // A run whose mail has no row deletes only its own mail.
    ASSERT_EQ(::unlink((mailbox + HeaderFileName("u")).constData()), 0);
    Header("c", "Subject: decided\r\n", "X-Tarnock-UserDecision: Spam\r\n");
    Clock::setNowForTest(kRunTime.addSecs(5));
    // The run still returns its own stamp; only its mail is deleted, and the first run's mail
    // stays.
    const QByteArray second = reports.Run(settings, false, QByteArray(), nullptr);
    EXPECT_EQ(second, "07 11 2003 09 05 05");
    EXPECT_EQ(Files("Msg-AutoReport-", ".txt"), QList<QByteArray>{"Msg-AutoReport-" + kStamp + ".txt"});

    // Every run with messages adds a page; the mailbox keeps the newest 20.
    for (int i = 0; i < kMaxReportPages + 5; ++i) {
        Clock::setNowForTest(kRunTime.addSecs(10 + i));
        reports.Run(settings, false, QByteArray(), nullptr);
    }
    const QList<QByteArray> pages = Files("AutoReport-", ".htm");
    ASSERT_EQ(pages.size(), kMaxReportPages);
    // The newest page is the last loop run, at i = kMaxReportPages + 4, 10 + i seconds after
    // kRunTime.
    EXPECT_EQ(pages.first(), "AutoReport-" + ReportStamp(kRunTime.addSecs(10 + kMaxReportPages + 4)) + ".htm");
}

TEST_F(MailboxReportsTest, RequestsWithinASecondShareOneRun)
{
    Header("u", "Subject: waiting\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
    const QByteArray folder = serverFolder + "/alice";
    EXPECT_EQ(reports.Run(settings, true, folder, nullptr), kStamp);
    Clock::setNowForTest(kRunTime.addSecs(1));
    // Too soon: the page of the last run.
    EXPECT_EQ(reports.Run(settings, true, folder, nullptr), kStamp);
    EXPECT_EQ(Files("AutoReport-", ".htm").size(), 1);
    // The timer's runs are not held back.
    EXPECT_EQ(reports.Run(settings, false, QByteArray(), nullptr), "07 11 2003 09 05 01");
    // Spacing is measured on the tick and the stamp on the wall time, so both have to move for the
    // next request to run.
    Clock::advanceTickForTest(kRequestRunSpacingMs);
    Clock::setNowForTest(kRunTime.addSecs(2));
    EXPECT_EQ(reports.Run(settings, true, folder, nullptr), "07 11 2003 09 05 02");
    // Pages at 09 05 00, 01 and 02.
    EXPECT_EQ(Files("AutoReport-", ".htm").size(), 3);
}

TEST_F(MailboxReportsTest, AMailboxFolderThatIsNotThereIsLogged)
{
    // A request for a missing mailbox folder still returns the stamp. It logs one level-0 line
    // with the page path and does not create the folder.
    EXPECT_EQ(reports.Run(settings, true, serverFolder + "/nobody", nullptr), kStamp);
    EXPECT_EQ(host.log, QList<QByteArray>{"0: Error creating autoreport html-page " + root + serverFolder
                                          + "/nobody/AutoReport-" + kStamp + ".htm"});
    EXPECT_FALSE(Exists(root + serverFolder + "/nobody"));
    // A missing cache root: nothing written, the stamp all the same.
    settings.cacheRoot = root + "missing/";
    // Only the returned stamp is checked here.
    EXPECT_EQ(reports.Run(settings, false, QByteArray(), nullptr), kStamp);
}

TEST_F(MailboxReportsTest, AReportThatCannotBeWrittenIsLoggedNotLeftBehind)
{
    // A folder in the way of the file's name.
    struct Case {
        const char* name;
        bool mailBlocked;
        const char* logged;
        bool pageLeft;
    };
    const Case cases[] = {
        {"the mail", true, "0: Error creating autoreport ", false},
        {"the page", false, "0: Error creating autoreport html-page ", false},
    };
    Header("u", "Subject: waiting\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.log.clear();
        const QByteArray blocked = c.mailBlocked ? MailPath() : PagePath();
        // A directory under the exact file name makes creating that file fail.
        ASSERT_TRUE(QDir().mkdir(QFile::decodeName(blocked)));
        // A fresh instance, so the second case is not held back by the first case's run.
        MailboxReports run(&host);
        EXPECT_EQ(run.Run(settings, false, QByteArray(), nullptr), kStamp);
        // Exactly one line: "autoreport " for the mail, "autoreport html-page " for the page, each
        // followed by the blocked path.
        EXPECT_EQ(host.log, QList<QByteArray>{c.logged + blocked});
        // Without a page the mail gets no rows, so it goes as well.
        EXPECT_EQ(Files("Msg-AutoReport-", ".txt"), QList<QByteArray>{});
        EXPECT_EQ(Files("AutoReport-", ".htm"), QList<QByteArray>{});
        // Removes the blocking folder so the next case can block the other file; header "u" stays
        // for both cases.
        ASSERT_TRUE(QDir().rmdir(QFile::decodeName(blocked)));
    }
}

TEST_F(MailboxReportsTest, MailboxesWhoseMailClientRunsHereAreSkippedByTheTimer)
{
    struct Case {
        const char* name;
        bool hasRow;
        bool hasRecord;
        QByteArray lastPeer;
        bool forLocalAccounts;
        bool onRequest;
        bool reported;
    };
    // Only a timer run skips the mailbox, and only when the account has a row and a record, local
    // reports are off, and the last peer equals a listed local address exactly.
    const Case cases[] = {
        {"client on this computer", true, true, "127.0.0.1", false, false, false},
        {"another local address", true, true, "192.168.1.5", false, false, false},
        {"an address that only begins like a local one", true, true, "127.0.0.10", false, false, true},
        {"part of a local address", true, true, "168.1", false, false, true},
        {"client never logged in", true, true, "", false, false, true},
        {"reports for local accounts on", true, true, "127.0.0.1", true, false, true},
        {"a page on request", true, true, "127.0.0.1", false, true, true},
        {"row without a record", true, false, "127.0.0.1", false, false, true},
        {"no row", false, false, "127.0.0.1", false, false, true},
    };
    Header("u", "Subject: waiting\r\n", "X-Tarnock-SpamLikelihood:  0.90\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes every file except the headers, so each case sees only what its own run wrote.
        for (const QByteArray& name : Files("", ""))
            if (!name.startsWith("Hdr-"))
                ::unlink((mailbox + name).constData());
        // Cleared so the "no row" case finds no account at all.
        host.accounts.clear();
        if (c.hasRow) {
            ReportAccount a;
            a.hasRecord = c.hasRecord;
            a.lastPeerAddress = c.lastPeer;
            host.accounts["alice @ pop.example.com:110"] = a;
        }
        settings.reportsForLocalAccounts = c.forLocalAccounts;
        MailboxReports run(&host);
        run.Run(settings, c.onRequest, c.onRequest ? serverFolder + "/alice" : "", nullptr);
        EXPECT_EQ(Exists(PagePath()), c.reported);
        // A request run never leaves a mail, even when the mailbox is reported.
        EXPECT_EQ(Exists(MailPath()), c.reported && !c.onRequest);
    }
}

TEST(ReportEntryTest, FieldsOfAHeaderFile)
{
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray subject;
        QByteArray from;
        QByteArray to;
        std::int32_t size;
        float likelihood;
        bool autoVerdict;
        int userVerdict;
    };
    // Its value alone is kMaxReportLine bytes, so the whole line is longer than that limit.
    const QByteArray longLine = "X-Long: " + QByteArray(kMaxReportLine, 'x') + "\r\n";
    // userVerdict -1 means no decision line, 0 a Mail decision and 1 Spam. Values are trimmed of
    // blanks and tabs at both ends, and a decimal comma is accepted.
    const Case cases[] = {
        {"lower-case names count, capitals do not",
         "subject: small\r\nSUBJECT: capitals\r\nfrom:  <a@b>\t\r\nTO: x\r\nto: \t y \r\n", "small", "<a@b>", "y", 0,
         0.0f, false, -1},
        {"later lines overwrite earlier ones", "Subject: one\r\nSubject: two\r\n", "two", "", "", 0, 0.0f, false, -1},
        {"body lines are not the header",
         "Subject: head\r\n\r\nSubject: body\r\nFrom: body\r\nX-Tarnock-SpamLikelihood: 0.75\r\n", "head", "", "", 0,
         0.75f, false, -1},
        {"own lines with numbers",
         "X-Tarnock-MessageSize: 123\r\nX-Tarnock-AutoDecision:  1.00\r\nX-Tarnock-SpamLikelihood:  0.42\r\n", "",
         "", "", 123, 0.42f, true, -1},
        {"a comma as decimal mark", "X-Tarnock-SpamLikelihood: 0,66\r\n", "", "", "", 0, 0.66f, false, -1},
        {"no likelihood line", "Subject: s\r\n", "s", "", "", 0, 0.0f, false, -1},
        {"decisions", "X-Tarnock-UserDecision: Mail\r\n", "", "", "", 0, 0.0f, false, 0},
        {"spam decision", "X-Tarnock-UserDecision: Spam\r\n", "", "", "", 0, 0.0f, false, 1},
        {"only the program's own lines decide",
         "X-Foreign-Tarnock-UserDecision: Mail\r\nx-tarnock-userdecision: Mail\r\n", "", "", "", 0, 0.0f, false, -1},
        {"line feeds alone, no last line end", "Subject: lf\nX-Tarnock-MessageSize: 7", "lf", "", "", 7, 0.0f, false,
         -1},
        {"reading ends at an overlong line", "Subject: before\r\n" + longLine + "Subject: after\r\n", "before", "",
         "", 0, 0.0f, false, -1},
    };
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarnock-entry-XXXXXX"));
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(QFile::decodeName(folder + "Hdr-m.txt"));
        // Truncate replaces the previous case's text in the one file the loop reuses.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        ReportEntry e;
        // Takes the folder and file name separately and succeeds as long as the file can be read.
        ASSERT_TRUE(ReadReportEntry(folder, "Hdr-m.txt", &e));
        EXPECT_EQ(e.subject, c.subject);
        EXPECT_EQ(e.from, c.from);
        EXPECT_EQ(e.to, c.to);
        EXPECT_EQ(e.size, c.size);
        EXPECT_FLOAT_EQ(e.likelihood, c.likelihood);
        EXPECT_EQ(e.autoVerdict, c.autoVerdict);
        EXPECT_EQ(e.userVerdict, c.userVerdict);
    }
}

TEST(ReportEntryTest, IdsStateAndArrivalComeFromTheFiles)
{
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tarnock-entry-XXXXXX"));
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    // SafeFileId escapes the ':' in file names. The header file below is empty, so messageId must
    // come from the file name.
    const QByteArray uidl = "a:b";  // escaped in the file names
    const QByteArray header = folder + HeaderFileName(uidl);
    // Both files are left empty: only their existence, attributes and time are read.
    QFile(QFile::decodeName(header)).open(QIODevice::WriteOnly);
    QFile(QFile::decodeName(folder + MessageFileName(uidl))).open(QIODevice::WriteOnly);
    ASSERT_EQ(FileSetAttr(header, faArchive | faHidden), 0);
    SetFileTime(header, kArrival);
    ReportEntry e;
    ASSERT_TRUE(ReadReportEntry(folder, HeaderFileName(uidl), &e));
    EXPECT_EQ(e.fileId, SafeFileId(uidl));
    EXPECT_EQ(e.messageId, uidl);
    // HeaderCached and MessageCached come from the two files; Delivered and DeletedOnServer come
    // with the two attributes.
    EXPECT_EQ(e.state, HeaderCached | MessageCached | Delivered | DeletedOnServer);
    // Arrival is kept as a day count. Converted back, it equals the header file's modification
    // time.
    EXPECT_EQ(Clock::fromDays(e.arrival), kArrival);
    // Unconfirmed because no user decision line was read.
    EXPECT_TRUE(e.unconfirmed());
    // A header file that is not there makes ReadReportEntry return false.
    EXPECT_FALSE(ReadReportEntry(folder, "Hdr-missing.txt", &e));
}

} // namespace
