// A pass over a mailbox where nothing changed since the last one: the walk
// over its messages would send nothing, write nothing and settle every row
// as the last walk did. That walk's rows and counts are kept, and a pass
// that finds everything it read unchanged takes them and logs out after
// UIDL. Anything that may change what a walk does (the listing, a file of
// the folder, the memo, the rules and settings, the time zone, a message
// falling due) makes the pass walk.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "proxy/program_globals.h"
#include "ui/properties_form.h"

#include <ctime>
#include <utility>

bool TPOP3ServerFilterForm::SteadyWalkPossible() const
{
    // These walks read every header, or write what they find.
    return !PurgeRun && !ConfirmationPoll && !PropertiesForm && !LogShows(LogClient, 1);
}

SteadyWalkInputs TPOP3ServerFilterForm::SteadyWalkInputsNow(TCustomPop3Cli* client, const ClientCustomData* account)
{
    const auto it = FPollListings.constFind(client);
    if (it == FPollListings.cend())
        return {};
    return {it->sizes, it->uidls, VerdictInputs(), SteadyWalkSettings(client, account)};
}

SteadyWalkCounts TPOP3ServerFilterForm::PassCountsNow() const
{
    return {UnconfirmedCount, DownloadedEarlierCount, RuleEstimateFiredCount, RuleEstimateAgreedCount};
}

QByteArray TPOP3ServerFilterForm::SteadyWalkSettings(TCustomPop3Cli* client, const ClientCustomData* account)
{
    QByteArray s;
    const auto add = [&s](const QByteArray& value) { s += QByteArray::number(value.size()) + ':' + value + ';'; };
    const auto number = [&add](auto value) { add(QByteArray::number(value)); };
    add(account->Folder);
    add(account->EMail);
    add(account->Server);
    number(client->MsgCount());  // the walk ends at the lower of it and the rows
    number(InteractiveMode);
    number(PurgeRun);
    number(ConfirmationPoll);
    number(ImmediatePoll);
    number(FAdHocOperation);
    add(QByteArray::number(Threshold, 'g', 9));
    number(RetentionPeriod);
    number(RuleEstimateKind);
    number(TopBodyLinesProcess);
    number(FMaxPollMessages);
    number(SafeMode);
    number(OptimizeCacheBySpeed);
    number(DeepDecode);
    number(LogShows(LogClient, 1));
    number(PropertiesForm != nullptr);
    // The zone the rows' times were worked out in: as the C library holds
    // it, and as it places winter and summer times of years apart.
    add(tzname[0]);
    add(tzname[1]);
    number(static_cast<qint64>(timezone));
    number(daylight);
    for (const qint64 probe : {0LL, 15638400LL, 1136073600LL, 1152921600LL, 1767225600LL, 1784073600LL})
        add(QByteArray::number(FileDateTime(probe), 'g', 17));
    return s;
}

bool TPOP3ServerFilterForm::TakeSteadyWalk(TCustomPop3Cli* client, ClientCustomData* account)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end() || !it->last)
        return false;
    SteadyWalk last = std::move(*it->last);
    it->last.reset();
    if (!SteadyWalkPossible())
        return false;
    const std::optional<std::uint64_t> changes = FCacheStamps.Changes(account->Folder);
    const qsizetype rows = ListedMessages(account);
    if (!changes || *changes != last.folderChanges || account->ReplayMemo.Revision() != last.memoRevision
        || rows != last.rows.size() || !(Clock::nowDays() <= last.dueFrom)
        || SteadyWalkInputsNow(client, account) != last.inputs)
        return false;

    VirtualStringTree* tree = VirtualTreeMessages;
    VirtualNode* node = nullptr;
    for (qsizetype i = 0; i < rows; ++i) {
        node = NthChild(tree, account->AccountNode, static_cast<int>(i));
        VTMessageData* data = tree->GetNodeData<VTMessageData>(node);
        if (!data)
            throw PollError("Error while UIDL processing: message data is NULL");
        const SteadyWalkRow& row = last.rows.at(i);
        *data = row.data;
        tree->SetCheckType(node, static_cast<VTCheckType>(row.checkType));
        tree->SetCheckStateSilently(node, static_cast<VTCheckState>(row.checkState));
        tree->SetVisible(node, row.visible);
    }
    MessageRowIdsChanged(account->AccountNode);
    tree->InvalidateChildren(account->AccountNode, true);

    const SteadyWalkEffects& e = last.effects;
    UnconfirmedCount += e.counts.unconfirmed;
    DownloadedEarlierCount += e.counts.downloadedEarlier;
    RuleEstimateFiredCount += e.counts.ruleEstimateFired;
    RuleEstimateAgreedCount += e.counts.ruleEstimateAgreed;
    account->ProcessedBytes += e.processedBytes;
    account->FilePath = e.filePath;
    account->MessageSize = e.messageSize;
    account->Likelihood = e.likelihood;
    account->Decision = e.decision;
    account->Request = e.request;
    account->MessageNode = node;
    account->ReceivedBytes = 0;
    account->PolledFiles.reset();
    account->PreReadHeader.reset();
    FHeaderCharset = e.headerCharset;
    FHeaderDecoded = e.headerDecoded;
    RuleEstimateHit = e.ruleEstimateHit;
    account->ReplayMemo.SeenAgain();
    account->ReplayMemo.CountReused(e.reused);
    client->SetMsgNum(e.lastNumber);
    client->SetMsgUidl(e.lastUidl);
    ++FSteadyWalksTaken;
    it->walked = std::move(last);
    LogOut(client, account);
    return true;
}

void TPOP3ServerFilterForm::BeginSteadyWalkTrack(TCustomPop3Cli* client, ClientCustomData* account)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end())
        return;
    it->track.reset();
    it->walked.reset();
    const std::optional<std::uint64_t> changes = FCacheStamps.Changes(account->Folder);
    if (!changes || !SteadyWalkPossible())
        return;
    SteadyWalkTrack t;
    t.inputs = SteadyWalkInputsNow(client, account);
    t.folderChanges = *changes;
    t.logLines = FLogLinesWritten;
    t.memoRevision = account->ReplayMemo.Revision();
    t.processedBytes = account->ProcessedBytes;
    t.reused = account->ReplayMemo.Reused();
    it->track = t;
}

void TPOP3ServerFilterForm::BreakSteadyWalkTrack(TCustomPop3Cli* client)
{
    if (const auto it = FPollListings.find(client); it != FPollListings.end() && it->track)
        it->track->steady = false;
}

void TPOP3ServerFilterForm::SteadyWalkStep(TCustomPop3Cli* client, bool begins)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end() || !it->track)
        return;
    if (begins)
        it->track->stepFrom = PassCountsNow();
    else
        it->track->counts += PassCountsNow() - it->track->stepFrom;
}

void TPOP3ServerFilterForm::NoteSteadyWalkDue(TCustomPop3Cli* client, double days)
{
    if (const auto it = FPollListings.find(client); it != FPollListings.end() && it->track)
        it->track->dueFrom = std::min(it->track->dueFrom, days);
}

void TPOP3ServerFilterForm::EndSteadyWalkTrack(TCustomPop3Cli* client, ClientCustomData* account)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end() || !it->track)
        return;
    SteadyWalkStep(client, false);  // the last step ends here
    const SteadyWalkTrack t = *std::exchange(it->track, std::nullopt);
    const std::optional<std::uint64_t> changes = FCacheStamps.Changes(account->Folder);
    // Nothing sent, written, said or read anew: the walk depended only on
    // what the next pass compares. Settings changed while it ran would
    // leave rows of both (the settings compared include those that make a
    // walk impossible to keep).
    if (!t.steady || t.logLines != FLogLinesWritten || !changes || *changes != t.folderChanges
        || account->ReplayMemo.Revision() != t.memoRevision || SteadyWalkInputsNow(client, account) != t.inputs)
        return;
    SteadyWalk w;
    w.inputs = t.inputs;
    w.folderChanges = *changes;
    w.dueFrom = t.dueFrom;
    VirtualStringTree* tree = VirtualTreeMessages;
    const int rows = ListedMessages(account);
    w.rows.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        VirtualNode* node = NthChild(tree, account->AccountNode, i);
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(node);
        if (!data)
            return;
        w.rows.append({*data, tree->IsVisible(node), static_cast<std::uint8_t>(tree->CheckState(node)),
                       static_cast<std::uint8_t>(tree->CheckType(node))});
    }
    SteadyWalkEffects& e = w.effects;
    e.counts = t.counts;
    e.processedBytes = account->ProcessedBytes - t.processedBytes;
    e.reused = account->ReplayMemo.Reused() - t.reused;
    e.filePath = account->FilePath;
    e.messageSize = account->MessageSize;
    e.likelihood = account->Likelihood;
    e.decision = account->Decision;
    e.request = account->Request;
    e.headerCharset = FHeaderCharset;
    e.headerDecoded = FHeaderDecoded;
    e.ruleEstimateHit = RuleEstimateHit;
    e.lastNumber = client->MsgNum();
    e.lastUidl = client->MsgUidl();
    it->walked = std::move(w);
}

void TPOP3ServerFilterForm::KeepSteadyWalk(TCustomPop3Cli* client, ClientCustomData* account)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end() || !it->walked)
        return;
    SteadyWalk w = std::move(*it->walked);
    it->walked.reset();
    // Kept as the walk left the folder: a change since, or the memo written
    // or dropped from at the end of the pass, makes the next pass walk.
    if (FCacheStamps.Changes(account->Folder) != w.folderChanges)
        return;
    w.memoRevision = account->ReplayMemo.Revision();
    account->LastSteadyWalk = std::move(w);
}
