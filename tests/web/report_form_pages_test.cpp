// The pages that answer a posted report form, byte for byte.
#include "web/pages.h"
#include "web/report_form_pages.h"

#include <gtest/gtest.h>

namespace {

TEST(ReportFormPagesTest, EachPageAsDesigned)
{
    const QByteArray link = "http://127.0.0.1:8080/srv/bob/";
    const QByteArray oldReport = "AutoReport-01%2003%202024%2007%2000%2000.htm";
    const QByteArray head = "</TITLE>" + ReportStyleText()
                            + "</HEAD>\r\n<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"5; URL=" + link + oldReport + "\">";
    const QByteArray back = "You will be redirected back to the report page in 5 seconds.</BODY>\r\n</HTML>\r\n";
    const QByteArray on = "You will be redirected to the updated report page in 5 seconds.</BODY>\r\n</HTML>\r\n";
    struct Case {
        ReportFormAnswer answer;
        QByteArray notice;
        QByteArray page;
    };
    const Case cases[] = {
        {ReportFormAnswer::Busy, "",
         "<HTML>\r\n<HEAD>\r\n<TITLE>Please wait..." + head
             + "<BODY>Server is currently busy. Please try later again.<P>" + back},
        {ReportFormAnswer::Error, "",
         "<HTML>\r\n<HEAD>\r\n<TITLE>Updating..." + head
             + "<BODY>Your confirmation was not accepted due to some internal errors.<P>" + back},
        {ReportFormAnswer::Accepted, kRetrievalNotice,
         "<HTML>\r\n<HEAD>\r\n<TITLE>Your request accepted" + head + "<BODY>" + kRetrievalNotice + on},
        {ReportFormAnswer::Accepted, kDeletionNotice,
         "<HTML>\r\n<HEAD>\r\n<TITLE>Your request accepted" + head + "<BODY>" + kDeletionNotice + on},
        {ReportFormAnswer::Accepted, "", "<HTML>\r\n<HEAD>\r\n<TITLE>Your request accepted" + head + "<BODY>" + on},
        {ReportFormAnswer::Update, "",
         "<HTML>\r\n<HEAD>\r\n<TITLE>Updating..." + head
             + "<BODY>Updating and/or confirmation has been started. Some pending actions may be finished since "
               "last update of the page.<P>"
             + on},
        {ReportFormAnswer::Confirmed, "",
         "<HTML>\r\n<HEAD>\r\n<TITLE>Updating..." + head
             + "<BODY>Your confirmation has been accepted. Actual message processing may start in a while.<P>"
             + back},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.constData());
        EXPECT_EQ(ReportFormAnswerPage(c.answer, link, oldReport, c.notice), c.page);
    }
    // A link is an attribute value.
    EXPECT_TRUE(ReportFormAnswerPage(ReportFormAnswer::Busy, "http://h:1/a&b/c/", "x").contains("URL=http://h:1/a&amp;b/c/x\""));
}

} // namespace
