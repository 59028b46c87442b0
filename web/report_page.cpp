/*
 * Builds the report page as one HTML form. Head writes the title, a 5-second refresh while
 * requests are pending, the form opening and the heading row. Row adds an entry's colour, check
 * box, linked subject, shared cells, confirmation cell and state word. Foot adds the buttons, the
 * count, the hidden fields and the token. Head resets the input counter that Row uses to address
 * the form's inputs by index in its script, so the calls go Head, Row per entry, then Foot. The
 * mailbox address is built once in the constructor and used by every link.
 */
#include "web/report_page.h"

#include "platform/clock.h"
#include "platform/date_time_text.h"
#include "proxy/cache_store.h"
#include "proxy/row_colour.h"
#include "web/escaping.h"
#include "web/mailbox_path.h"
#include "web/pages.h"

#include <QString>

#include <initializer_list>

QByteArray MailboxAddress(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                          const QByteArray& user)
{
    // chopped(1) drops the link path's last byte, so the result has no trailing slash and callers
    // append "/" and a name themselves.
    return localAddress + ':' + QByteArray::number(port) + MailboxLinkPath(MailboxOfPath{serverFolder, user}).chopped(1);
}

QByteArray ReportPageName(const QByteArray& stamp)
{
    return kReportPagePrefix + stamp + kReportPageExt;
}

QByteArray ReportPageLinkName(const QByteArray& stamp)
{
    return UrlEncodePathSegment(ReportPageName(stamp));
}

ReportCells ReportCellTexts(const ReportEntry& e)
{
    // The size is shown as an unsigned 32-bit number, so a negative stored size prints as a large
    // value. "%5.2f" pads to width five: a likelihood of 0.5 gives " 0.50".
    ReportCells c{e.subject, e.from, e.to, LocalDateTimeText(Clock::fromDays(e.arrival)),
                  QByteArray::number(static_cast<quint32>(e.size)), e.autoVerdict ? "true" : "false",
                  QString::asprintf("%5.2f", static_cast<double>(e.likelihood)).toLatin1()};
    // Only the three texts taken from the header file are mapped; the other cells are produced
    // here.
    EscapeAngleBrackets(c.subject);
    EscapeAngleBrackets(c.from);
    EscapeAngleBrackets(c.to);
    return c;
}

ReportPage::ReportPage(ReportPageContext context)
    : context_(std::move(context)),
      mailboxAddress_(MailboxAddress(context_.localAddress, context_.httpServerPort, context_.serverFolder,
                                     context_.user))
{
}

bool ReportPage::IsPending(const QByteArray& messageId) const
{
    // Pending marks are only shown for a page made on request. The id match ignores case and scans
    // the list in order.
    if (!context_.onRequest || !context_.pending)
        return false;
    for (const QByteArray& id : *context_.pending)
        if (id.compare(messageId, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void ReportPage::Head()
{
    const QByteArray serverName = EscapeFileNameChars(context_.serverFolder, false);
    const QByteArray pageAddress = mailboxAddress_ + '/' + ReportPageLinkName(context_.stamp);
    text_ += "<HTML><HEAD><TITLE>Tarnock mailbox: " + HtmlEscape(context_.user) + '@' + HtmlEscape(serverName)
             + "</TITLE>" + ReportStyleText();
    // The refresh and its notice depend only on the pending list being non-empty, not on
    // onRequest.
    if (HasPending())
        text_ += "<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"5; URL=http://" + HtmlEscape(pageAddress)
                 + "?UpdateReport\">";
    text_ += "</HEAD><BODY><H1>Mailbox listing</H1>Mailbox listing was generated:" + HtmlEscape(context_.stamp)
             + "<P>\n";
    if (HasPending())
        text_ += "The page will be updated in few seconds due to the pending requests.<P>\n";
    // The form posts to the mailbox with the page's link name as the query, so each post carries
    // which report it came from.
    text_ += "<FORM method=\"POST\" action=\"http://"
             + HtmlEscape(mailboxAddress_ + "/?" + ReportPageLinkName(context_.stamp)) + "\">";
    text_ += "<TABLE cellspacing=1 BORDER=0  width=\"100%\"><TR BGCOLOR=\"#E0E0FF\"><TH>Select</TH>"
             "<TH width=200>Subject</TH><TH width=150>From</TH><TH width=150>To</TH><TH>Arrival</TH>"
             "<TH>Size</TH><TH>SpamB</TH><TH>SpamF,%</TH><TH width=200>Spam/Mail Confirmation</TH>"
             "<TH>State</TH></TR>\n";
    // The input counter restarts at zero here; Row numbers the inputs of forms[0] from it.
    elements_ = 0;
}

void AppendParts(QByteArray& out, std::initializer_list<QByteArrayView> parts)
{
    for (QByteArrayView p : parts)
        out.append(p);
}

void ReportPage::Row(const ReportEntry& e)
{
    const char* colour = "#FFFFC0";
    // A user verdict fixes the row colour. Otherwise the likelihood's band against the threshold
    // picks red or green, with yellow as the default.
    if (e.userVerdict == 1) {
        colour = "#FFE0E0";
    } else if (e.userVerdict == 0) {
        colour = "#E0FFE0";
    } else {
        const RowBand band = SpamBand(e.likelihood, context_.threshold);
        colour = band == RowBand::Spam ? "#FFC0C0" : band == RowBand::Mail ? "#C0FFC0" : "#FFFFC0";
    }
    // An unconfirmed message deleted on the server shows "gone" and gets no radio buttons.
    // Confirmed messages show their verdict instead.
    const bool gone = e.unconfirmed() && (e.state & DeletedOnServer);
    const bool withRadios = e.unconfirmed() && !gone;
    const QByteArray name = HtmlEscape(e.fileId);

    // This check box is input elements_, and when radios follow they are elements_+1 and
    // elements_+2. Example: a first row with radios uses 0, 1 and 2, so the next row's box is 3.
    // The script indices stay right only while every input in the form is counted.
    AppendParts(text_, {"<TR BGCOLOR=\"", colour, "\"><TD align=center><INPUT TYPE=CHECKBOX NAME=\"", name,
                        "\" VALUE=\"This\""});
    if (withRadios)
        // Ticking the box clears the row's Mail and Spam buttons: a message
        // to retrieve or wipe out carries no verdict.
        AppendParts(text_, {" onClick=\"window.document.forms[0].elements[", QByteArray::number(elements_ + 1),
                            "].checked=false;window.document.forms[0].elements[", QByteArray::number(elements_ + 2),
                            "].checked=false;\""});
    text_.append("></TD>");
    ++rows_;
    ++elements_;

    const bool cached = e.state & MessageCached;
    const ReportCells cells = ReportCellTexts(e);
    // A row links to the message file when its body is cached and to the header file otherwise,
    // with a bold subject for a cached body. Prefix, file id and extension form one encoded
    // segment.
    const QByteArray messageAddress = mailboxAddress_ + '/'
                                      + UrlEncodePathSegment((cached ? kMessagePrefix : kHeaderPrefix) + e.fileId
                                                             + kCacheFileExt);
    AppendParts(text_, {"<TD width=\"200\">", cached ? "<B>" : "", "<A HREF=\"http://", HtmlEscape(messageAddress),
                        "\">", cells.subject, "</A>", cached ? "</B>" : "", "</TD><TD width=\"150\">", cells.from,
                        "</TD><TD width=\"150\">", cells.to, "</TD><TD>", cells.arrival, "</TD><TD>", cells.size,
                        "</TD><TD>", cells.autoVerdict, "</TD><TD>", cells.likelihood, "</TD>"});

    if (gone) {
        text_.append("<TD>gone</TD>\n");
    } else if (withRadios) {
        // Spam is preselected only when the likelihood is strictly above the threshold; an equal
        // value preselects Mail. The two radios are counted as inputs.
        const bool spam = static_cast<double>(e.likelihood) > static_cast<double>(context_.threshold);
        AppendParts(text_, {"<TD><INPUT TYPE=RADIO NAME=\"", name, "\" VALUE=\"Mail\" ", spam ? " " : "CHECKED",
                            ">Mail&nbsp;&nbsp;?&nbsp;&nbsp;<INPUT TYPE=RADIO NAME=\"", name, "\" VALUE=\"Spam\" ",
                            spam ? "CHECKED" : " ", ">Spam</TD>"});
        elements_ += 2;
    } else {
        AppendParts(text_, {"<TD>", e.userVerdict == 1 ? "spam" : "mail", "</TD>\n"});
    }

    // The first match picks the state word: pending, then delivered, then body for a cached
    // message, else header.
    const char* word = "header";
    if (IsPending(e.messageId))
        word = "pending";
    else if (e.state & Delivered)
        word = "delivered";
    else if (cached)
        word = "body";
    AppendParts(text_, {"<TD>", word, "</TD></TR>\n"});
}

void ReportPage::Foot()
{
    // The button row has ten cells to match the ten heading cells. The two named Action buttons
    // and the unnamed Submit tell the posted actions apart.
    text_ += "<TR><TD>&nbsp;</TD><TD>"
             "<INPUT TYPE=\"submit\" NAME=\"Action\" VALUE=\"Retrieve selected\">&nbsp;"
             "<INPUT TYPE=\"submit\" NAME=\"Action\" VALUE=\"Wipe out selected\">"
             "</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD><TD>&nbsp;</TD>"
             "<TD align=center>"
             "<INPUT TYPE=\"submit\" VALUE=\"Submit\">\n"
             "</TD><TD>&nbsp;</TD></TR>\n"
             "</TABLE><P>\n";
    text_ += "In total " + QByteArray::number(rows_) + " message(s) are listed.<P>\n";
    text_ += "<INPUT TYPE=\"submit\" NAME=\"Action\" VALUE=\"Update\">\n"
             "<INPUT TYPE=\"HIDDEN\" NAME=\"DUMMY\" VALUE=\"1\">\n";
    // The token field follows DUMMY, as the form's contract expects, and goes in as given.
    text_ += context_.tokenField + "\n";
    text_ += "</FORM><P>\n";
    text_ += "<A HREF=\"http://" + HtmlEscape(mailboxAddress_ + "/?AutoReportsList")
             + "\">List all reports on the mailbox</A><P>";
    text_ += "</BODY></HTML>\n";
}
