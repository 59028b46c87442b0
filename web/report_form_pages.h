#pragma once
// The short pages that answer a posted report form, each of which sends the
// browser on after 5 seconds: back to the posted report (busy, error) or to
// the new report of the run the form asked for (accepted, update,
// confirmed).
#include <QByteArray>

enum class ReportFormAnswer {
    Busy,       // another web action, or the network, is busy
    Error,      // the mailbox has no account
    Accepted,   // a retrieval or a wipe-out was started
    Update,     // nothing to confirm: only a new report
    Confirmed,  // the confirmations were taken
};

// mailboxLink: "http://" address ":" port "/" server "/" user "/", its
// parts encoded; report: the name of the report to go to, encoded for a
// link; notice: what an accepted action says (empty for none).
QByteArray ReportFormAnswerPage(ReportFormAnswer answer, const QByteArray& mailboxLink, const QByteArray& report,
                                const QByteArray& notice = QByteArray());

// The notices of the accepted page.
inline constexpr char kRetrievalNotice[] =
    "Retrieval of message(s) has been accepted. The action may take some time. Update this page to monitor "
    "pending actions.<P>";
inline constexpr char kDeletionNotice[] =
    "Deletion of message(s) has been accepted. The action may take some time. Update this page to monitor "
    "pending actions.<P>";
