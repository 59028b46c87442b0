#pragma once
// The mails that the workgroup reports drop into a mailbox folder for the
// mail client to fetch: the report mail, an HTML mail listing the messages
// nobody has confirmed yet with links to the report page and the reports
// list, and the access-URL mail with the link to the reports list. Text
// uses "\n" line ends (the files are written in text mode).
#include "web/report_entry.h"

#include <QByteArray>

struct ReportMailContext {
    QByteArray stamp;
    QByteArray serverFolder;  // as named on disk
    QByteArray user;          // the user folder's name
    QByteArray charset;       // named in the Content-Type
    QByteArray localAddress;
    int httpServerPort = 0;
    bool httpServerEnabled = false;
};

class ReportMail {
public:
    explicit ReportMail(ReportMailContext context) : context_(std::move(context)) {}

    void Head();
    // The row of an unconfirmed entry.
    void Row(const ReportEntry& entry);
    // pageWritten: the mailbox's report page of this run exists.
    void Foot(bool pageWritten);

    int Rows() const { return rows_; }
    const QByteArray& Text() const { return text_; }

private:
    ReportMailContext context_;
    QByteArray text_;
    int rows_ = 0;
};

// The address of a mailbox's reports list as mails give it ("http://" not
// included): address ":" port "/" server "/" user "/?AutoReportsList".
QByteArray ReportsListAddress(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                              const QByteArray& user);

// The access-URL mail of an account: from the program to its e-mail
// address, with the link to the reports list of its mailbox.
QByteArray AccessUrlMail(const QByteArray& email, const QByteArray& charset, const QByteArray& listAddress);

// The access-URL mail's file name in the mailbox folder.
inline constexpr char kAccessUrlMailName[] = "Msg-AutoReport-URL.txt";
