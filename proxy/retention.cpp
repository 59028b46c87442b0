#include "proxy/retention.h"

bool ShouldRetrieve(float likelihood, float threshold, int userDecision)
{
    return (likelihood < threshold && userDecision == -1) || userDecision == 0;
}

bool IsSpamForRetention(float likelihood, float threshold, int userDecision, bool undecided)
{
    if (undecided)
        return false;
    return (likelihood > threshold && userDecision == -1) || userDecision == 1;
}

RetentionResult DecideRetention(const RetentionInput& in)
{
    RetentionResult r;
    const double age = in.nowDays - in.headerDays;
    const bool due = in.headerDays + in.retentionPeriod < in.nowDays;
    if (!due && !(in.purgeRun && in.spam && age > kPurgeMinAgeDays)) {
        r.verdict = RetentionVerdict::NotDue;
        return r;
    }
    r.deletedFlagStillOnServer = (in.state & DeletedOnServer) != 0;
    if (r.deletedFlagStillOnServer && in.keptByServer) {
        r.verdict = RetentionVerdict::KeptByServer;
        return r;
    }
    if (!in.spam && !(in.state & Delivered)) {
        r.verdict = RetentionVerdict::NeverReviewed;
        return r;
    }
    r.verdict = RetentionVerdict::Delete;
    return r;
}
