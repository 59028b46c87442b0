#pragma once
// The retrieval decision and the remote retention of one message, as pure
// functions of the message's results, its state and the clock.
#include "proxy/message_state.h"

#include <QByteArray>
#include <QSet>

// Downloaded when the likelihood is below the threshold and the message is
// unconfirmed, or when it was confirmed as mail (userDecision: -1 none,
// 0 mail, 1 spam). A likelihood equal to the threshold is not downloaded.
bool ShouldRetrieve(float likelihood, float threshold, int userDecision);

// Spam for the retention: likelihood strictly above the threshold and
// unconfirmed, or confirmed as spam. A row in the undecided check state is
// never spam here.
bool IsSpamForRetention(float likelihood, float threshold, int userDecision, bool undecided);

// A header fetched this recently (in days, about 17 seconds) is never purged,
// so a purge does not delete what the same session has just seen.
constexpr double kPurgeMinAgeDays = 0.0002;

struct RetentionInput {
    bool spam = false;
    bool purgeRun = false;
    double headerDays = 0.0;  // header file's date-time (days since 1899-12-30)
    double nowDays = 0.0;
    int retentionPeriod = 0;  // days
    MessageState state = 0;   // from the header file's attributes
    // The server acknowledged this message's deletion in this run and still
    // listed it afterwards with the same header: it keeps what it deletes.
    bool keptByServer = false;
};

enum class RetentionVerdict {
    NotDue,         // stays: not old enough (and no purge applies)
    NeverReviewed,  // stays: neither spam nor delivered
    KeptByServer,   // stays: the server keeps it whatever it is told
    Delete,         // send DELE
};

struct RetentionResult {
    RetentionVerdict verdict = RetentionVerdict::NotDue;
    // The header already carries the "deleted" flag: an earlier DELE did not
    // take effect (logged before deleting again).
    bool deletedFlagStillOnServer = false;
};

RetentionResult DecideRetention(const RetentionInput& in);

// The deletions a server acknowledged in this run (the session's QUIT
// answered +OK) and those of them it was found to keep all the same (a
// provider's "keep a copy"): such a message is asked no further DELE in
// this run, so a pass does not send one per kept message. A later run asks
// once more (the setting may have changed). By header file name.
class ServerKeptDeletions {
public:
    void Acknowledged(const QByteArray& headerName) { acknowledged_.insert(headerName); }
    bool WasAcknowledged(const QByteArray& headerName) const { return acknowledged_.contains(headerName); }
    // The server listed an acknowledged deletion again with its header.
    // True for the first such message of the account in this run: the user
    // is told once.
    bool FoundKept(const QByteArray& headerName)
    {
        const bool first = kept_.isEmpty();
        kept_.insert(headerName);
        return first;
    }
    bool IsKept(const QByteArray& headerName) const { return kept_.contains(headerName); }

private:
    QSet<QByteArray> acknowledged_;
    QSet<QByteArray> kept_;
};
