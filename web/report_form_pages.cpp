/*
 * Builds the 5-second redirect page that answers a posted report form. The answer kind picks the
 * title and the message, and each message ends with one of two closing sentences that also close
 * the body and the document. The refresh target is the mailbox link joined to the report name,
 * HTML-escaped for the attribute.
 */
#include "web/report_form_pages.h"

#include "web/escaping.h"
#include "web/pages.h"

namespace {

const char kBackIn5[] = "You will be redirected back to the report page in 5 seconds.</BODY>\r\n</HTML>\r\n";
const char kOnIn5[] = "You will be redirected to the updated report page in 5 seconds.</BODY>\r\n</HTML>\r\n";

} // namespace

QByteArray ReportFormAnswerPage(ReportFormAnswer answer, const QByteArray& mailboxLink, const QByteArray& report,
                                const QByteArray& notice)
{
    // The title stays "Updating..." for Error, Update and Confirmed. Only Accepted uses the
    // caller's notice, which goes into the page unescaped, as the HTML notices in the header do.
    const char* title = "Updating...";
    QByteArray body;
    switch (answer) {
    case ReportFormAnswer::Busy:
        title = "Please wait...";
        body = QByteArray("Server is currently busy. Please try later again.<P>") + kBackIn5;
        break;
    case ReportFormAnswer::Error:
        body = QByteArray("Your confirmation was not accepted due to some internal errors.<P>") + kBackIn5;
        break;
    case ReportFormAnswer::Accepted:
        title = "Your request accepted";
        body = notice + kOnIn5;
        break;
    case ReportFormAnswer::Update:
        body = QByteArray("Updating and/or confirmation has been started. Some pending actions may be finished since "
                          "last update of the page.<P>")
               + kOnIn5;
        break;
    case ReportFormAnswer::Confirmed:
        body = QByteArray("Your confirmation has been accepted. Actual message processing may start in a while.<P>")
               + kBackIn5;
        break;
    }
    // The META refresh is placed between </HEAD> and <BODY>, and the body text is appended right
    // after <BODY>.
    return "<HTML>\r\n<HEAD>\r\n<TITLE>" + QByteArray(title) + "</TITLE>" + ReportStyleText()
           + "</HEAD>\r\n<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"5; URL=" + HtmlEscape(mailboxLink + report)
           + "\"><BODY>" + body;
}
