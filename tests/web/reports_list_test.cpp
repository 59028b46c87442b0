// The reports list of a mailbox: its page byte for byte against a file
// written by hand, the names a posted list form may delete, its answer, and
// the deletion of every report file of the cache.
#include "platform/date_time_text.h"
#include "web/pages.h"
#include "web/reports_list.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

namespace {

const QByteArray kTokenField =
    "<INPUT TYPE=\"HIDDEN\" NAME=\"Tarnock:Token\" VALUE=\"0123456789abcdef0123456789abcdef\">";

void Put(const QByteArray& path, qint64 mtime = 0)
{
    QFile f(QFile::decodeName(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    if (mtime) {
        struct utimbuf t {};
        t.actime = t.modtime = mtime;
        ASSERT_EQ(::utime(path.constData(), &t), 0);
    }
}

class ReportsListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = QFile::encodeName(dir.path()) + "/Cache/";
        context.localAddress = "127.0.0.1";
        context.httpServerPort = 8080;
        context.serverFolder = "pop.example.com\xC3\x82" "110";
        context.login = "alice";
        context.folder = root + context.serverFolder + "/alice/";
        context.tokenField = kTokenField;
        context.now = QDateTime(QDate(2003, 11, 7), QTime(9, 5, 30));
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(context.folder)));
    }

    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/tarnock-list-XXXXXX")};
    QByteArray root;
    ReportsListContext context;
};

TEST_F(ReportsListTest, PageIsTheHandWrittenFile)
{
    // Listed newest first by file time, whatever their names say.
    Put(context.folder + "AutoReport-05 11 2003 10 00 00.htm", 1067940000);
    Put(context.folder + "AutoReport-07 11 2003 09 05 00.htm", 1068195900);
    Put(context.folder + "AutoReport-01 11 2003 10 00 00.htm", 1067680800);
    // Not report pages.
    Put(context.folder + "Msg-AutoReport-07 11 2003 09 05 00.txt");
    Put(context.folder + "AutoReport-x.txt");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(context.folder + "AutoReport-folder.htm")));

    QFile expected(QStringLiteral(TARNOCK_SOURCE_DIR "/tests/web/data/reports_list.htm"));
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReportsListPage(context), expected.readAll().replace("{now}", LocalDateTimeText(context.now)));
}

TEST_F(ReportsListTest, WithoutReportsTheButtonAndTheLinkStay)
{
    const QByteArray page = ReportsListPage(context);
    EXPECT_TRUE(page.contains("<TR><TD colspan=3 align=center>There are no reports</TD></TR></TABLE><P><INPUT "
                              "TYPE=\"submit\" VALUE=\"Delete selected\">"));
    EXPECT_TRUE(page.contains("?CreateReport\">Create new report on the mailbox</A>"));
    EXPECT_TRUE(page.contains("<INPUT TYPE=\"HIDDEN\" NAME=\"DUMMY\" VALUE=\"1\">\n" + kTokenField + "\n</FORM>"));
}

TEST_F(ReportsListTest, NamesInThePageAreEscaped)
{
    context.login = "al\"ice<&>";
    const QByteArray page = ReportsListPage(context);
    EXPECT_TRUE(page.contains("<TITLE>Tarnock mailbox reports listing: /pop.example.com:110/al&quot;ice&lt;&amp;&gt;/"
                              "</TITLE>"));
    EXPECT_TRUE(page.contains("action=\"http://127.0.0.1:8080/pop.example.com%C3%82110/al%22ice%3C&amp;%3E/"
                              "?DeleteReport\""));
}

TEST(PostedReportNamesTest, OnlyPlainReportPageNames)
{
    struct Case {
        const char* name;
        QByteArray body;
        QList<QByteArray> names;
    };
    const QByteArray token = "Tarnock%3AToken=0123456789abcdef0123456789abcdef";
    const Case cases[] = {
        {"ticked pages", "AutoReport-01+11+2003+10+00+00.htm=on&AutoReport-05%2011%202003%2010%2000%2000.htm=on&DUMMY=1&"
                             + token,
         {"AutoReport-01 11 2003 10 00 00.htm", "AutoReport-05 11 2003 10 00 00.htm"}},
        {"nothing ticked", "DUMMY=1&" + token, {}},
        {"only the first DUMMY goes", "DUMMY=1&DUMMY=1", {}},
        {"names that are no report pages",
         "Msg-1.txt=on&Hdr-1.txt=on&AutoReport-x.txt=on&..%2FAutoReport-x.htm=on&AutoReport-%2F..%2Fx.htm=on&" + token,
         {}},
        {"a name holding & and =", "AutoReport-a%26b%3Dc.htm=on", {"AutoReport-a&b=c.htm"}},
        {"case of the pattern ignored", "autoreport-x.HTM=on", {"autoreport-x.HTM"}},
        {"a control byte", "AutoReport-%0D%0Ax.htm=on", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PostedReportNames(c.body), c.names);
    }
}

TEST(DeletingReportsPageTest, SendsTheBrowserBackToTheList)
{
    EXPECT_EQ(DeletingReportsPage("127.0.0.1", 8080, "srv", "bob"),
              "<HTML>\r\n<HEAD>\r\n<TITLE>Deleting...</TITLE>" + ReportStyleText()
                  + "</HEAD>\r\n<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"2; "
                    "URL=http://127.0.0.1:8080/srv/bob/?AutoReportsList\"><BODY>Deleting... Please wait 2 "
                    "seconds.</BODY>\r\n</HTML>\r\n");
}

TEST_F(ReportsListTest, DeletingAllReportFilesLeavesEverythingElse)
{
    EXPECT_EQ(DeleteAllReportFiles(root + "missing/"), 0);
    const QByteArray bob = root + "other.server/bob/";
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(bob)));
    const QByteArray reports[] = {context.folder + "Msg-AutoReport-07 11 2003 09 05 00.txt",
                                  context.folder + "Msg-AutoReport-URL.txt", context.folder + "AutoReport-1.htm",
                                  bob + "AutoReport-2.htm"};
    const QByteArray others[] = {context.folder + "Msg-1.txt", context.folder + "Hdr-1.txt",
                                 root + "AutoReport-3.htm", root + "other.server/AutoReport-4.htm"};
    for (const QByteArray& p : reports)
        Put(p);
    for (const QByteArray& p : others)
        Put(p);
    EXPECT_EQ(DeleteAllReportFiles(root), 4);
    for (const QByteArray& p : reports)
        EXPECT_FALSE(QFile::exists(QFile::decodeName(p))) << p.toStdString();
    for (const QByteArray& p : others)
        EXPECT_TRUE(QFile::exists(QFile::decodeName(p))) << p.toStdString();
    EXPECT_EQ(DeleteAllReportFiles(root), 0);
}

} // namespace
