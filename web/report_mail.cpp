/*
 * Builds the report mail as one growing text. Head writes the mail header and the table heading.
 * Row adds one entry from the cells shared with the report page and counts it. Foot closes the
 * table and adds the links. So the calls go Head, then Row for each entry, then Foot. The header
 * uses bare "\n" ends, which the text-mode file turns into CR LF. The access-URL mail reuses the
 * same header builder, link and advice.
 */
#include "web/report_mail.h"

#include "proxy/cache_store.h"
#include "web/escaping.h"
#include "web/report_page.h"

namespace {

const char kSaveLinkAdvice[] =
    "Click with the right button of the mouse on the link. In the context menu invoke the command \"Copy "
    "shortcut\" (or any other appropriate command, accordingly to a mail client being used). Then open the "
    "context menu on your Desktop and invoke the command \"Paste shortcut\".";
const char kAuthorizationNotice[] = "<P><font color=red>To access the given URL authorization is required.</font>";

QByteArray MailHeader(const QByteArray& to, const QByteArray& subject, const QByteArray& charset)
{
    // The blank line after the Content-Type ends the mail header. The address and subject go in as
    // given, and only the charset is quoted.
    return "From: <Tarnock>\nTo: <" + to + ">\nSubject: " + subject
           + "\nMIME-Version: 1.0\nX-Mailer: Pelgo Tarnock 2.3\nContent-Transfer-Encoding: 8bit\n"
             "Content-Type: text/html; charset=\""
           + charset + "\"\n\n";
}

QByteArray ClickHereLink(const QByteArray& listAddress)
{
    return "<A HREF=\"http://" + HtmlEscape(listAddress) + "\">Click here</A><P>";
}

} // namespace

QByteArray ReportsListAddress(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                              const QByteArray& user)
{
    return localAddress + ':' + QByteArray::number(port) + '/' + UrlEncode(serverFolder, true) + '/'
           + UrlEncodePathSegment(user) + "/?AutoReportsList";
}

void ReportMail::Head()
{
    // The subject shows the server folder with its file-name escaping undone, next to the user and
    // the stamp.
    const QByteArray serverName = EscapeFileNameChars(context_.serverFolder, false);
    text_ += MailHeader(context_.user,
                        "Tarnock mailbox report (" + context_.user + '@' + serverName + "; " + context_.stamp + ')',
                        context_.charset);
    text_ += "<HTML><HEAD></HEAD><BODY>The following messages arrived to your mailbox and remains unconfirmed:<P>\n"
             "<TABLE BORDER=1><TR><TD>Subject</TD><TD>From</TD><TD>To</TD><TD>Arrival</TD><TD>Size</TD>"
             "<TD>SpamB</TD><TD>SpamF,%</TD></TR>\n";
}

void ReportMail::Row(const ReportEntry& e)
{
    const ReportCells c = ReportCellTexts(e);
    AppendParts(text_, {"<TR><TD>", c.subject, "</TD><TD>", c.from, "</TD><TD>", c.to, "</TD><TD>", c.arrival,
                        "</TD><TD>", c.size, "</TD><TD>", c.autoVerdict, "</TD><TD>", c.likelihood, "</TD></TR>\n"});
    ++rows_;
}

void ReportMail::Foot(bool pageWritten)
{
    if (pageWritten) {
        // The page link is only given when the caller says this run's page was written. It is the
        // mailbox address plus the stamp's page name encoded as a link segment.
        const QByteArray pageAddress =
            MailboxAddress(context_.localAddress, context_.httpServerPort, context_.serverFolder, context_.user)
            + '/' + ReportPageLinkName(context_.stamp);
        text_ += "</TABLE><P>You can browse and confirm this report by clicking the following link: "
                 "<A HREF=\"http://"
                 + HtmlEscape(pageAddress) + "\">open mailbox</A>\n<P>";
    } else {
        text_ += "</TABLE>\n<P><font color=red size=-1>HTTP-server is currently down.</font>";
    }
    // The reports-list link depends only on the HTTP server being enabled, not on whether this
    // run's page was written.
    if (context_.httpServerEnabled) {
        text_ += "<P>Here is the URL to access your mail account:<P>\n"
                 + ClickHereLink(ReportsListAddress(context_.localAddress, context_.httpServerPort,
                                                    context_.serverFolder, context_.user))
                 + "You can save the link for future use. " + kSaveLinkAdvice + kAuthorizationNotice;
    }
    text_ += "</BODY></HTML>\n";
}

QByteArray AccessUrlMail(const QByteArray& email, const QByteArray& charset, const QByteArray& listAddress)
{
    return MailHeader(email, "URL for accessing your mail account on Tarnock (" + email + ')', charset)
           + "<HTML><HEAD></HEAD><BODY>Here is the URL to access your mail account:<P>\n"
           + ClickHereLink(listAddress) + kSaveLinkAdvice + kAuthorizationNotice + "</BODY></HTML>\n";
}
