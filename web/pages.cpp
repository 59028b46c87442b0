/*
 * Builds the web server's fixed HTML pages and whole HTTP answers: the welcome form, the
 * unknown-user, login, refusal and not-found pages, and redirects. Every page starts its head with
 * the shared style block of ReportStyleText. PageAnswer and RefusalAnswer wrap a page with a
 * status line, a Content-Length of its byte size and the fields ContentSafetyFields gives for its
 * type. Text from outside the page, such as the form action, folder names, links and the realm, is
 * escaped before it is placed.
 */
#include "web/pages.h"

#include "proxy/cache_store.h"
#include "web/escaping.h"
#include "web/http_request.h"
#include "web/http_server.h"
#include "web/mailbox_path.h"

const QByteArray& ReportStyleText()
{
    // A function-local static is built once, on first call, and returned by reference, so the
    // reference stays valid for the rest of the program.
    static const QByteArray text =
        "<STYLE type=\"text/css\">\r\n"
        "body\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r\n"
        "table\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r\n"
        "input\t{font-family:Verdana,Arial,Helvetica,sans-serif; font-size:9pt;}\r\n"
        "td {padding: 0px 0px 0px 0px; margin: 0; background-position: top left; background-repeat: no-repeat;}\r\n"
        ".tdbr {padding: 0px 0px 0px 0px; margin: 0; background-position: bottom right; background-repeat: "
        "no-repeat;}\r\n"
        "</STYLE>\r\n";
    return text;
}

QByteArray PageAnswer(const QByteArray& version, int status, const QByteArray& page,
                      const QByteArray& charset)
{
    const QByteArray type = "text/html; charset=" + charset;
    // Content-Length counts the page's bytes, so the page must already be encoded in the charset
    // the type names.
    return version + ' ' + QByteArray::number(status) + ' ' + HttpReasonPhrase(status)
           + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(page.size())
           + "\r\nConnection: Close\r\n" + ContentSafetyFields(type) + "\r\n" + page;
}

QByteArray WelcomePage(const QByteArray& formAction, const QList<QByteArray>& serverFolders)
{
    QByteArray page = "<HTML>\r\n<HEAD>\r\n<TITLE>Welcome to Tarnock server</TITLE>" + ReportStyleText();
    page += "</HEAD>\r\n<BODY bgcolor=\"#0000A0\"><HR>\r\n"
            "<TABLE width=\"100%\" cellspacing=0 cellpadding=8 border=0 background=\"html/bg.jpg\">\r\n"
            "<TR><TD><H1>Welcome to Tarnock server</H1></TD></TR>\r\n"
            "<TR><TD bgcolor=\"#FFFFFF\" background=\"html/corner11w.jpg\">"
            "Please choose your mail server from the dropdown list and enter your login.\r\n";
    page += "<FORM method=\"get\" action=\"" + HtmlEscape(formAction) + "\">\r\n";
    page += "<TABLE><TR><TD>Server:</TD><TD><SELECT name=\"account\" size=1>\r\n";
    for (const QByteArray& folder : serverFolders)
        page += "<OPTION value=\"" + HtmlEscape(folder) + "\">"
                + HtmlEscape(EscapeFileNameChars(folder, false)) + "</OPTION>\r\n";
    page += "</SELECT></TD></TR>\r\n"
            "<TR><TD>Account:</TD><TD><INPUT type=\"text\" name=\"login\" size=15></TD></TR>\r\n"
            "<TR><TD><INPUT type=\"submit\" value=\"Submit\"></TD>"
            "<TD><INPUT type=\"reset\" value=\"Reset\"></TD></TR></TABLE>\r\n"
            "</FORM></TD></TR>\r\n"
            "<TR><TD class=\"tdbr\" bgcolor=\"#FFFFFF\" background=\"html/corner22w.jpg\">&nbsp;</TD></TR>\r\n"
            "</TABLE><HR>\r\n"
            "</BODY>\r\n</HTML>\r\n";
    return page;
}

QByteArray UnknownUserPage()
{
    return "<HTML>\r\n<HEAD>\r\n<TITLE>Unknown user</TITLE>" + ReportStyleText()
           + "</HEAD>\r\n<BODY><H1>Tarnock server reports: unknown user account was requested</H1>Please make "
             "sure you have checked your mailbox via Tarnock at least once. This will provide Tarnock with your "
             "authorization information and eliminate unauthorized access to your post. Then refresh the "
             "previously requested page.<P>Please, verify the URL you use and check if it is the same as the URL "
             "provided by Tarnock for you. You can request the URL anew by the appropriate command within "
             "Tarnock.</BODY>\r\n</HTML>\r\n";
}

// Makes a quoted string for a header field such as a Basic realm. Control bytes and DEL become
// '?', and '"' and '\' get a backslash, so a"b\c becomes "a\"b\\c".
QByteArray QuotedHeaderString(const QByteArray& text)
{
    QByteArray out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            out += '?';
        else if (c == '"' || c == '\\')
            out += QByteArray("\\") + ch;
        else
            out += ch;
    }
    return out + '"';
}

QByteArray LoginNeededPage()
{
    return "<HTML><HEAD><TITLE>Authorization required</TITLE>" + ReportStyleText()
           + "</HEAD><BODY><H1>Authorization required</H1><BR>\r\n<B>To access the given URL authorization is "
             "required.</B><P>This mailbox needs its login: the user name and password that your mail client "
             "gives to Tarnock.</BODY></HTML>\r\n";
}

// A refusal with its page: the challenge adds its field, so the browser asks
// for the login and shows the page only when the user cancels.
QByteArray RefusalAnswer(const QByteArray& page, const QByteArray& charset, const QByteArray& challengeField)
{
    const QByteArray type = "text/html; charset=" + charset;
    // The status line is fixed at HTTP/1.1, unlike PageAnswer, which uses the request's version.
    // challengeField must be empty or end in CRLF, since it is placed directly before the safety
    // fields.
    return "HTTP/1.1 401 Access Denied\r\nConnection: close\r\nContent-Type: " + type + "\r\nContent-Length: "
           + QByteArray::number(page.size()) + "\r\n" + challengeField + ContentSafetyFields(type) + "\r\n" + page;
}

QByteArray ChallengeAnswer(const QByteArray& realm, const QByteArray& charset)
{
    // The challenge field adds an Expires field and the Basic WWW-Authenticate field, with the
    // realm quoted by QuotedHeaderString.
    return RefusalAnswer(LoginNeededPage(), charset,
                         "Expires: Tue, 04 Dec 1996 22:00:00 GMT\r\nWWW-Authenticate: Basic realm="
                             + QuotedHeaderString(realm) + "\r\n");
}

QByteArray AccessDeniedAnswer(const QByteArray& charset)
{
    const QByteArray page = "<HTML><HEAD><TITLE>Access denied</TITLE>" + ReportStyleText()
                            + "</HEAD><BODY><H1>Access denied</H1><BR>\r\n<B>Wrong username and/or password are "
                              "specified</B></BODY></HTML>\r\n";
    // No challenge field is sent, so the browser shows the page rather than asking for the login
    // again.
    return RefusalAnswer(page, charset, QByteArray());
}

QByteArray NotFoundPage(const QByteArray& linkBase, const QByteArray& serverFolder, const QByteArray& login)
{
    // Example: linkBase, then "/srv/bob/", then "?AutoReportsList". The whole link is HTML-escaped
    // when placed in the href.
    const QByteArray link = linkBase + MailboxLinkPath(MailboxOfPath{serverFolder, login}) + "?AutoReportsList";
    return "<HTML>\r\n<HEAD>\r\n<TITLE>Page was not found (error 404)</TITLE>" + ReportStyleText()
           + "</HEAD>\r\n<BODY><H1>Tarnock server reports: the requested page was not found</H1>The error 404 "
             "occured while attempting to execute your request.<P><A HREF=\""
           + HtmlEscape(link) + "\">View all reports existing for your mailbox</A></BODY>\r\n</HTML>\r\n";
}

QByteArray RedirectAnswer(const QByteArray& version, const QByteArray& location)
{
    // A 303 has the browser fetch the location with GET. The location is placed as given, so the
    // caller must pass a value that is valid in a header line.
    return version + " 303 See Other\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

QByteArray RequestRefusedAnswer(const QByteArray& version, const QByteArray& charset)
{
    const QByteArray page = "<HTML><HEAD><TITLE>Request refused</TITLE>" + ReportStyleText()
                            + "</HEAD><BODY><H1>Request refused</H1>This form was not sent from a page of this "
                              "server. Nothing was changed.</BODY></HTML>\r\n";
    // Sent with status 403 for a form that did not come from this server's pages.
    return PageAnswer(version, 403, page, charset);
}
