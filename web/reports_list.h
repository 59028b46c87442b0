#pragma once
// The reports list of a mailbox: the page that lists its report pages,
// newest first, with the older ones ticked for deletion, the handling of
// that page's form, and the deletion of every report file of the cache.
// Pages use "\r\n" and "\n" as the server sends them.
#include <QByteArray>
#include <QDateTime>
#include <QList>

struct ReportsListContext {
    QByteArray localAddress;
    int httpServerPort = 0;
    QByteArray serverFolder;  // the mailbox as the request path names it
    QByteArray login;
    QByteArray folder;        // the mailbox's folder, with its trailing "/"
    QByteArray tokenField;    // the hidden token input of the mailbox's forms
    QDateTime now;
};

// The page (without the answer's head).
QByteArray ReportsListPage(const ReportsListContext& context);

// The report pages a posted list form names: the fields of the body (split
// at "&" and the first "=" before each part is decoded), the first "DUMMY"
// and the token left out. Names that are not plain report page names
// ("AutoReport-*.htm", one path segment) are left out too.
QList<QByteArray> PostedReportNames(const QByteArray& rawBody);

// The short page that sends the browser back to the list after 2 seconds.
QByteArray DeletingReportsPage(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                               const QByteArray& login);

// Deletes every report mail and report page in the account folders of the
// cache root (two levels of folders below it). Returns how many were deleted.
int DeleteAllReportFiles(const QByteArray& cacheRoot);
