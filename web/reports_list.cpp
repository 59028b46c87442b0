/*
 * Builds the reports-list page and handles its deletion form. The page lists a mailbox's report
 * pages newest first inside a POST form. PostedReportNames takes the ticked names back out of a
 * posted body, and DeletingReportsPage sends the browser back to the list after 2 seconds.
 * DeleteAllReportFiles works on the whole cache instead, removing the report mails and report
 * pages of every user folder under every server folder.
 */
#include "web/reports_list.h"

#include "platform/date_time_text.h"
#include "proxy/cache_store.h"
#include "web/escaping.h"
#include "web/form_token.h"
#include "web/mailbox_files.h"
#include "web/mailbox_path.h"
#include "web/pages.h"
#include "web/report_page.h"

namespace {

// "http://" address ":" port "/" server "/" login "/", each part encoded.
QByteArray MailboxLink(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                       const QByteArray& login)
{
    return "http://" + MailboxAddress(localAddress, port, serverFolder, login) + '/';
}

} // namespace

QByteArray ReportsListPage(const ReportsListContext& c)
{
    // The heading shows the mailbox path with its file-name escaping undone, then HTML-escaped.
    const QByteArray path = HtmlEscape(EscapeFileNameChars('/' + c.serverFolder + '/' + c.login + '/', false));
    const QByteArray mailbox = MailboxLink(c.localAddress, c.httpServerPort, c.serverFolder, c.login);
    QByteArray page = "<HTML><HEAD><TITLE>Tarnock mailbox reports listing: " + path + "</TITLE>" + ReportStyleText()
                      + "</HEAD>\r\n<BODY><H1>Tarnock mailbox reports listing:" + path + "</H1>\r\n<P>Generated: "
                      + LocalDateTimeText(c.now) + "</P>\r\n";
    // The delete form posts to the mailbox link with the query "DeleteReport".
    page += "<FORM method=\"POST\" action=\"" + HtmlEscape(mailbox + "?DeleteReport") + "\">";
    page += "<TABLE cellspacing=1 border=0><TR><TH width=100>Select</TH><TH width=200>Filename</TH>"
            "<TH width=100>Obsolete</TH></TR>";
    const QList<QByteArray> files = FilesNewestFirst(c.folder, kReportPagePrefix, kReportPageExt);
    // Rows alternate colours. Every report but the newest is pre-ticked and marked obsolete, so
    // submitting the form unchanged deletes all but the newest. Example: three files give row 0
    // unticked with "no", and rows 1 and 2 ticked with "yes".
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QByteArray& name = files.at(i);
        page += QByteArray("<TR BGCOLOR=\"") + (i % 2 ? "#E0FFFF" : "#FFFFE0")
                + "\"><TD align=center><INPUT TYPE=CHECKBOX NAME=\"" + HtmlEscape(name) + '"'
                + (i > 0 ? " CHECKED" : "") + "></TD><TD><A HREF=\""
                + HtmlEscape(mailbox + UrlEncodePathSegment(name)) + "\">" + HtmlEscape(name)
                + "</A></TD><TD align=center>" + (i == 0 ? "no" : "yes") + "</TD></TR>";
    }
    // With no report files, one spanning row says so, and the form still carries its button and
    // token.
    if (files.isEmpty())
        page += "<TR><TD colspan=3 align=center>There are no reports</TD></TR>";
    page += "</TABLE><P><INPUT TYPE=\"submit\" VALUE=\"Delete selected\">\n"
            "<INPUT TYPE=\"HIDDEN\" NAME=\"DUMMY\" VALUE=\"1\">\n"
            + c.tokenField + "\n</FORM><P>";
    page += "<A HREF=\"" + HtmlEscape(mailbox + "?CreateReport") + "\">Create new report on the mailbox</A><P>\n";
    page += "</BODY></HTML>\r\n";
    return page;
}

QList<QByteArray> PostedReportNames(const QByteArray& rawBody)
{
    // Field values are ignored: a ticked box is known by its name alone. Only the first DUMMY
    // field is removed.
    QList<FormField> fields = FormFields(rawBody);
    for (qsizetype i = 0; i < fields.size(); ++i)
        if (fields.at(i).name == "DUMMY") {
            fields.removeAt(i);
            break;
        }
    QList<QByteArray> names;
    for (const FormField& f : fields) {
        const QByteArray& name = f.name;
        MailboxPathParts parts;
        // A name is kept only when it is not the token field, passes IsReportPageName, and splits
        // back unchanged as the file part of "/s/u/" plus the name.
        if (name == kFormTokenFieldName || !IsReportPageName(name)
            || !SplitMailboxPath("/s/u/" + name, &parts) || parts.file != name)
            continue;
        names.append(name);
    }
    return names;
}

QByteArray DeletingReportsPage(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                               const QByteArray& login)
{
    return "<HTML>\r\n<HEAD>\r\n<TITLE>Deleting...</TITLE>" + ReportStyleText()
           + "</HEAD>\r\n<META HTTP-EQUIV=\"REFRESH\" CONTENT=\"2; URL="
           + HtmlEscape(MailboxLink(localAddress, port, serverFolder, login) + "?AutoReportsList")
           + "\"><BODY>Deleting... Please wait 2 seconds.</BODY>\r\n</HTML>\r\n";
}

int DeleteAllReportFiles(const QByteArray& cacheRoot)
{
    // When the root is empty after its trailing slash is removed, nothing is deleted and 0 is
    // returned.
    const QByteArray root = WithoutTrailingSlash(cacheRoot);
    if (root.isEmpty())
        return 0;
    int deleted = 0;
    for (const QByteArray& server : FolderEntries(root, true))
        for (const QByteArray& user : FolderEntries(root + '/' + server, true)) {
            const QByteArray folder = root + '/' + server + '/' + user;
            // Keeping zero newest files removes every file of both kinds. The return value adds up
            // the deletions over all server and user folders.
            deleted += KeepNewestFiles(folder, kReportMailPrefix, kReportMailExt, 0);
            deleted += KeepNewestFiles(folder, kReportPagePrefix, kReportPageExt, 0);
        }
    return deleted;
}
