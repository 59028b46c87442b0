#pragma once
// The report page of a mailbox: one form that lists every message of the
// mailbox, in which the user ticks messages to retrieve or wipe out and
// confirms the unconfirmed ones as mail or spam. The form's field names and
// values are the contract with the report form's handler: per row a check
// box named by the file id with the value "This" and, for an unconfirmed
// row still on the server, two radio buttons of that name with "Mail" and
// "Spam"; "Action" from the button pressed; "DUMMY"; and the mailbox's
// token right after it. Text uses "\n" line ends (the file is written in
// text mode).
#include "web/report_entry.h"

#include <QByteArray>
#include <QList>

#include <initializer_list>

struct ReportPageContext {
    QByteArray stamp;
    QByteArray serverFolder;  // as named on disk
    QByteArray user;          // the user folder's name
    bool onRequest = false;
    // The message ids of the mailbox's pending requests, or null.
    const QList<QByteArray>* pending = nullptr;
    QByteArray localAddress;
    int httpServerPort = 0;
    float threshold = 0.5f;
    // The hidden token input of the mailbox's forms.
    QByteArray tokenField;
};

class ReportPage {
public:
    explicit ReportPage(ReportPageContext context);

    // Everything up to the table's heading row.
    void Head();
    // One table row of an entry.
    void Row(const ReportEntry& entry);
    // The button row, the count, the hidden fields and the link to the list.
    void Foot();

    int Rows() const { return rows_; }
    const QByteArray& Text() const { return text_; }

private:
    bool HasPending() const { return context_.pending && !context_.pending->isEmpty(); }
    bool IsPending(const QByteArray& messageId) const;

    ReportPageContext context_;
    QByteArray mailboxAddress_;  // address:port/server/user, its parts encoded
    QByteArray text_;
    int rows_ = 0;
    int elements_ = 0;  // input elements of the form written so far
};

// The addresses of a mailbox's pages, each part percent-encoded where it
// must be ("http://" is not included): address ":" port "/" server "/" user.
QByteArray MailboxAddress(const QByteArray& localAddress, int port, const QByteArray& serverFolder,
                          const QByteArray& user);
// The name of the report page of a stamp, and the same as a link part.
QByteArray ReportPageName(const QByteArray& stamp);
QByteArray ReportPageLinkName(const QByteArray& stamp);

// The cells of an entry that the report mail and the report page share:
// Subject, From and To with their angle brackets mapped, the arrival in the
// user's date and time formats, the size, the automatic verdict ("true" or
// "false") and the likelihood as "%5.2f" (a full stop whatever the locale).
struct ReportCells {
    QByteArray subject;
    QByteArray from;
    QByteArray to;
    QByteArray arrival;
    QByteArray size;
    QByteArray autoVerdict;
    QByteArray likelihood;
};
ReportCells ReportCellTexts(const ReportEntry& entry);

// Appends the parts in order.
void AppendParts(QByteArray& out, std::initializer_list<QByteArrayView> parts);
