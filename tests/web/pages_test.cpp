// The pages the server builds: exact bytes where the design gives them, and
// escaping by context where names from folders or URLs go into them.
#include "web/pages.h"

#include <gtest/gtest.h>

namespace {

TEST(PagesTest, StyleBlockSevenLinesWithTabs)
{
    const QByteArray& s = ReportStyleText();
    const QList<QByteArray> lines = s.split('\n');
    ASSERT_EQ(lines.size(), 8);  // seven lines and nothing after the last line end
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(s.count("\r\n"), 7);
    EXPECT_EQ(lines[0], "<STYLE type=\"text/css\">\r");
    EXPECT_EQ(lines[1], "body\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r");
    EXPECT_EQ(lines[2], "table\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r");
    EXPECT_EQ(lines[3], "input\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r");
    EXPECT_EQ(lines[4],
              "td {padding: 0px 0px 0px 0px; margin: 0; background-position: top left; background-repeat: no-repeat;}\r");
    EXPECT_EQ(lines[5], ".tdbr {padding: 0px 0px 0px 0px; margin: 0; background-position: bottom right; "
                        "background-repeat: no-repeat;}\r");
    EXPECT_EQ(lines[6], "</STYLE>\r");
}

TEST(PagesTest, PageAnswerHeaderBlock)
{
    EXPECT_EQ(PageAnswer("HTTP/1.0", 200, "<p>", "utf-8"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 3\r\n"
              "Connection: Close\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"
              "\r\n<p>");
}

TEST(PagesTest, ChallengeWithTheRealmQuotedAndAPageForACancelledLogin)
{
    const QByteArray page = LoginNeededPage();
    EXPECT_EQ(ChallengeAnswer("alice@mail.example.com:110", "utf-8"),
              "HTTP/1.1 401 Access Denied\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Length: "
                  + QByteArray::number(page.size())
                  + "\r\nExpires: Tue, 04 Dec 1996 22:00:00 GMT\r\nWWW-Authenticate: Basic "
                    "realm=\"alice@mail.example.com:110\"\r\nX-Frame-Options: DENY\r\n"
                    "Content-Security-Policy: frame-ancestors 'none'\r\n\r\n"
                  + page);
    // What a browser shows when its user cancels the login.
    EXPECT_TRUE(page.startsWith("<HTML><HEAD><TITLE>Authorization required</TITLE>" + ReportStyleText()));
    EXPECT_TRUE(page.contains("To access the given URL authorization is required."));
    EXPECT_TRUE(page.contains("This mailbox needs its login"));
    // A login from the URL cannot end the field or add one.
    EXPECT_EQ(QuotedHeaderString("a\"b\\c\r\nSet-Cookie: x"), "\"a\\\"b\\\\c??Set-Cookie: x\"");
}

TEST(PagesTest, RefusalStatusLinesNameTheirStatus)
{
    EXPECT_TRUE(PageAnswer("HTTP/1.1", 401, UnknownUserPage(), "utf-8").startsWith("HTTP/1.1 401 Unauthorized\r\n"));
}

TEST(PagesTest, AccessDeniedIsARefusalWithoutAChallenge)
{
    const QByteArray a = AccessDeniedAnswer("utf-8");
    const QByteArray page = "<HTML><HEAD><TITLE>Access denied</TITLE>" + ReportStyleText()
                            + "</HEAD><BODY><H1>Access denied</H1><BR>\r\n<B>Wrong username and/or password are "
                              "specified</B></BODY></HTML>\r\n";
    EXPECT_EQ(a, "HTTP/1.1 401 Access Denied\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
                 "Content-Length: "
                     + QByteArray::number(page.size())
                     + "\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n" + page);
}

TEST(PagesTest, WelcomeFormListsFoldersAsTextAndValues)
{
    const QByteArray hostile = "<img src=x onerror=\"document.title='owned'\">&amp;";
    const QByteArray page = WelcomePage("http://127.0.0.1:8080", {"127.0.0.1\xC3\x82" "2110", hostile});
    EXPECT_TRUE(page.startsWith("<HTML>\r\n<HEAD>\r\n<TITLE>Welcome to Tarnock server</TITLE>" + ReportStyleText()
                                + "</HEAD>\r\n"));
    EXPECT_TRUE(page.endsWith("</BODY>\r\n</HTML>\r\n"));
    EXPECT_TRUE(page.contains("<FORM method=\"get\" action=\"http://127.0.0.1:8080\">"));
    // The escaped colon shows as a colon and stays escaped in the value.
    EXPECT_TRUE(page.contains("<OPTION value=\"127.0.0.1\xC3\x82" "2110\">127.0.0.1:2110</OPTION>"));
    EXPECT_TRUE(page.contains("<OPTION value=\"&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;&quot;"
                              "&gt;&amp;amp;\">&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;&quot;"
                              "&gt;&amp;amp;</OPTION>"));
    EXPECT_FALSE(page.contains("<img"));
    for (const char* part : {"Please choose your mail server from the dropdown list and enter your login.",
                             "<SELECT name=\"account\" size=1>", "Server:", "Account:",
                             "<INPUT type=\"text\" name=\"login\" size=15>", "value=\"Submit\"", "value=\"Reset\"",
                             "html/bg.jpg", "html/corner11w.jpg", "html/corner22w.jpg", "#0000A0",
                             "<H1>Welcome to Tarnock server</H1>"})
        EXPECT_TRUE(page.contains(part)) << part;
}

TEST(PagesTest, NotFoundLinkEncodedAndEscaped)
{
    const QByteArray page = NotFoundPage("http://127.0.0.1:8080", "127.0.0.1\xC3\x82" "2110", "al\"ice");
    EXPECT_EQ(page, "<HTML>\r\n<HEAD>\r\n<TITLE>Page was not found (error 404)</TITLE>" + ReportStyleText()
                        + "</HEAD>\r\n<BODY><H1>Tarnock server reports: the requested page was not found</H1>The "
                          "error 404 occured while attempting to execute your request.<P><A "
                          "HREF=\"http://127.0.0.1:8080/127.0.0.1%C3%822110/al%22ice/?AutoReportsList\">View all "
                          "reports existing for your mailbox</A></BODY>\r\n</HTML>\r\n");
    EXPECT_TRUE(NotFoundPage("http://h:80", "srv", "a'b&c").contains("HREF=\"http://h:80/srv/a&#39;b&amp;c/?"));
}

TEST(PagesTest, UnknownUserPageAsDesigned)
{
    const QByteArray page = UnknownUserPage();
    EXPECT_TRUE(page.startsWith("<HTML>\r\n<HEAD>\r\n<TITLE>Unknown user</TITLE>" + ReportStyleText()
                                + "</HEAD>\r\n<BODY><H1>Tarnock server reports: unknown user account was "
                                  "requested</H1>Please make sure"));
    EXPECT_TRUE(page.endsWith("by the appropriate command within Tarnock.</BODY>\r\n</HTML>\r\n"));
}

} // namespace
