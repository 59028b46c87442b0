// What a poll session does with a message once its header went through the
// intake: download it, leave it as spam, delete it on the server when its
// retention has ended, then go on with the next message or log out. Also
// the re-processing of a stored header file and the row's state from the
// cache files.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/ui/message_box.h"
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/header_replay_memo.h"
#include "proxy/header_intake.h"
#include "proxy/program_globals.h"
#include "proxy/retention.h"
#include "proxy/stored_header.h"
#include "proxy/uidl_listing.h"
#include "ui/properties_form.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

VTMessageData* TPOP3ServerFilterForm::PolledRow(const ClientCustomData* account)
{
    VTMessageData* row = VirtualTreeMessages->GetNodeData<VTMessageData>(account->MessageNode);
    if (!row)
        throw PollError("Error while UIDL processing: message data is NULL");
    return row;
}

void TPOP3ServerFilterForm::DecideRetrieval(TCustomPop3Cli* client, ClientCustomData* account)
{
    VirtualNode* node = account->MessageNode;
    VTMessageData* row = PolledRow(account);
    const qint32 n = client->MsgNum();

    if (InteractiveMode) {
        if (PurgeRun && ApplyRemoteRetention(client))
            return;
        if (row->UserDecision == -1) {
            // Nothing is downloaded or deleted before the user confirmed it.
            NextMessageOrQuit(client, row->Size);
            return;
        }
        account->Likelihood = row->UserDecision == 1 ? 2.0f : -2.0f;
    }

    const QByteArray headerPath = PolledHeaderPath(account, row);
    // Read once: nothing runs between here and the decision.
    const MessageState onDisk = SyncMessageState(headerPath, account);

    if (ShouldRetrieve(account->Likelihood, Threshold, row->UserDecision)) {
        account->Request = pop3Retr;
        account->FilePath = PolledMessagePath(account, row);
        if (onDisk & MessageCached) {
            if (LogShows(LogClient, 1))
                WriteLog("Message " + Num(n) + " is already here", LogClient, 1);
            ++DownloadedEarlierCount;
            row->State |= MessageCached;
            VirtualTreeMessages->InvalidateNode(node);
            if (!ApplyRemoteRetention(client))
                NextMessageOrQuit(client, row->Size);
            return;
        }
        if (onDisk & ErasedLocally) {
            if (LogShows(LogClient, 1))
                WriteLog("Message " + Num(n) + " was someday back deleted", LogClient, 1);
            if (!ApplyRemoteRetention(client))
                NextMessageOrQuit(client, row->Size);
            return;
        }
        QByteArray why;
        std::unique_ptr<DownloadFile> file = DownloadFile::Create(account->FilePath, &why);
        if (!file)
            throw PollError("Can't open file " + account->FilePath);
        account->File = std::move(file);
        ShowStatus("Retrieving...", account->AccountNode, 0);
        // Before the command: sending it runs the event loop.
        ++JustDownloadedCount;
        VirtualTreeMessages->SetVisible(node, true);
        client->Retr();
        return;
    }

    if (LogShows(LogClient, 1))
        WriteLog("Message " + Num(n) + " seems to be spam and will be skipped", LogClient, 1);
    VirtualTreeMessages->SetCheckStateSilently(node, csCheckedNormal);
    VirtualTreeMessages->InvalidateNode(node);
    if (!ApplyRemoteRetention(client))
        NextMessageOrQuit(client, row->Size);
}

bool TPOP3ServerFilterForm::ApplyRemoteRetention(TCustomPop3Cli* client)
{
    ClientCustomData* account = PollAccount(client);
    VirtualNode* node = account->MessageNode;
    VTMessageData* row = PolledRow(account);
    const QByteArray headerPath = PolledHeaderPath(account, row);
    // Only for the lines it writes.
    const auto host = [client] { return PollHost(client); };
    const qint32 n = client->MsgNum();
    // A header just received may still wait for its batch.
    const QByteArray headerOnDisk = DownloadFile::PathOnDisk(headerPath);
    const PolledCacheFiles* files = PolledCacheFilesOf(account, headerOnDisk);

    RetentionInput in;
    in.spam = IsSpamForRetention(row->Likelihood, Threshold, row->UserDecision,
                                 VirtualTreeMessages->CheckState(node) == csUncheckedPressed);
    in.purgeRun = PurgeRun;
    in.headerDays = files ? FileDateTime(static_cast<qint64>(files->stamp.modifiedSeconds()))
                          : FileDateTime(headerOnDisk);
    in.nowDays = Clock::nowDays();
    in.retentionPeriod = RetentionPeriod;
    in.keptByServer = account->KeptDeletions.IsKept(HeaderFileNameOf(headerPath));
    // The state matters only once the retention is due: most passes read
    // no attribute here.
    if (DecideRetention(in).verdict != RetentionVerdict::NotDue)
        in.state = AttrToMessageState(files ? files->attributes : FileGetAttr(headerOnDisk));
    const RetentionResult r = DecideRetention(in);
    if (r.verdict == RetentionVerdict::NotDue) {
        NoteSteadyWalkDue(client, in.headerDays + in.retentionPeriod);
        return false;
    }
    if (r.verdict == RetentionVerdict::KeptByServer)
        return false;  // told once already; asked again in a later run
    if (r.deletedFlagStillOnServer && LogShows(LogClient, 2))
        WriteLog(DateTimeText() + ", " + host()
                     + ": Old message file with 'deleted' flag is still on the remote server",
                 LogClient, 2);
    if (r.verdict == RetentionVerdict::NeverReviewed) {
        // Said once when it becomes so, not again in every pass.
        if (!account->ReplayMemo.FirstFoundNeverReviewed(headerOnDisk))
            return false;
        WriteLog(DateTimeText() + ", " + host() + ": The message number " + Num(row->Number) + " is older than "
                     + Num(RetentionPeriod)
                     + " days but never reviewed by the user. The message will not be deleted until "
                       "reviewed or marked as spam.",
                 LogClient, 0);
        return false;
    }

    // The number must still name the cached message: a server may have
    // given its id to another message since.
    const QByteArray doubt = FPollListings[client].index.DeletionDoubt(n, row->Uidl, true);
    if (!doubt.isEmpty()) {
        WriteLog(DateTimeText() + ", " + host() + ": The message number " + Num(n) + " stays on the server: " + doubt,
                 LogClient, 0);
        return false;
    }
    // Files downloaded so far must outlast a crash before a message can go
    // from the server; where one could not be written, nothing goes.
    if (!DownloadFile::SyncFolder(account->Folder))
        throw PollError(kDownloadsLostText);
    // Nor can an id tell two messages apart: the server's header of the
    // number must be the cached one's (its answer goes on in
    // ResolveCheckedMessage).
    StartHeaderCheck(client, account, HeaderCheck::Purpose::Delete);
    return true;
}

bool TPOP3ServerFilterForm::DeleteMessage(TCustomPop3Cli* client)
{
    ClientCustomData* account = PollAccount(client);
    VTMessageData* row = PolledRow(account);
    const QByteArray host = PollHost(client);
    const qint32 n = client->MsgNum();

    // The server acknowledged deleting this very message in this run (its
    // header is the cached one's) and lists it still: it keeps what it is
    // told to delete. Asking again in every pass would change nothing.
    const QByteArray headerPath = PolledHeaderPath(account, row);
    const QByteArray headerName = HeaderFileNameOf(headerPath);
    if (account->KeptDeletions.WasAcknowledged(headerName)
        && (AttrToMessageState(FileGetAttr(DownloadFile::PathOnDisk(headerPath))) & DeletedOnServer)) {
        if (account->KeptDeletions.FoundKept(headerName))
            WriteLog(DateTimeText() + ", " + host
                         + ": The server keeps messages whose deletion it acknowledged (the mailbox may be set to "
                           "keep a copy): they stay on it, are not fetched again and are not deleted again while "
                           "Tarnock runs",
                     LogClient, 0);
        return false;
    }

    const QByteArray subject = row->Subject;
    const QByteArray from = row->From;
    const QByteArray date = row->Date;
    if (SafeMode) {
        const VTMessageData* accountRow = VirtualTreeMessages->GetNodeData<VTMessageData>(account->AccountNode);
        QString caption = QStringLiteral("Warning");
        if (accountRow)
            caption = QString::fromLocal8Bit(accountRow->Subject);
        QPointer<TCustomPop3Cli> alive(client);
        const int answer = ShowMessageBox(
            this,
            QString::fromLocal8Bit("Tarnock is going to delete the message, proceed?\n\"" + subject + "\" from "
                                   + from + ", " + date),
            caption, MB_YESNOCANCEL | MB_ICONQUESTION);
        // The question ran the event loop: the session may have ended meanwhile
        // (the watchdog, the server). Then nothing is marked or sent.
        if (!alive || PollAccount(client) != account || account->PollClient.object() != client
            || account->SessionClosed || !client->Connected()) {
            WriteLog(DateTimeText() + ", " + host + ": The session ended while the deletion of message "
                         + Num(n) + " was asked; the message stays on the server",
                     LogClient, 0);
            // A closed session sends no further completion: free its client.
            if (alive && PollAccount(client) == account)
                PostPollClientDone(client);
            return true;  // nothing more to do for this session
        }
        if (answer == IDNO)
            return false;
        if (answer == IDCANCEL) {
            SafeMode = false;  // later deletions of this run are not asked
            return false;
        }
    }

    // Again: the question above ran the event loop.
    if (!DownloadFile::SyncFolder(account->Folder))
        throw PollError(kDownloadsLostText);
    // The header is marked once the session's QUIT is answered +OK (see
    // CommitSessionDeletions): until then the message is on the server.
    QPointer<TCustomPop3Cli> sent(client);
    try {
        client->Dele();
    } catch (const std::exception& e) {
        throw PollError(QByteArray(e.what()));
    }
    // Sending runs the event loop: the session may have ended meanwhile.
    if (!sent || PollAccount(client) != account || !client->Connected())
        return true;
    ShowStatus(PurgeRun ? "Purging..." : "Deleting...", account->AccountNode, 0);
    WriteLog(DateTimeText() + ", " + host + (PurgeRun ? ": Purging" : ": Deleting") + " the message " + Num(n)
                 + ", \"" + subject + "\", from " + from + ", " + date,
             LogClient, 0);
    return true;
}

void TPOP3ServerFilterForm::CommitSessionDeletions(ClientCustomData* account, SessionDeletions& deletions,
                                                   bool wipeOut)
{
    VirtualNode* accountRow = account->AccountNode;
    for (const QByteArray& headerPath : deletions.Commit()) {
        account->KeptDeletions.Acknowledged(HeaderFileNameOf(headerPath));
        VirtualNode* node = FindMessageNodeByFileId(accountRow, FileIdOfPath(headerPath));
        VTMessageData* row = node ? VirtualTreeMessages->GetNodeData<VTMessageData>(node) : nullptr;
        if (!row)
            continue;
        if (!wipeOut) {
            row->State |= DeletedOnServer;
            VirtualTreeMessages->InvalidateNode(node);
            continue;
        }
        const std::int32_t size = row->Size;
        DeleteCacheItems(cmWipeOut, VirtualTreeMessages, node);
        account->RemainingBytes = size > account->RemainingBytes ? 0 : account->RemainingBytes - size;
        if (account->RemainingCount > 0)
            --account->RemainingCount;
        if (accountRow)
            VirtualTreeMessages->InvalidateNode(accountRow);
    }
}

void TPOP3ServerFilterForm::NextMessageOrQuit(TCustomPop3Cli* client, std::int32_t size)
{
    ClientCustomData* account = PollAccount(client);
    account->ReceivedBytes = 0;
    account->PolledFiles.reset();
    account->PreReadHeader.reset();
    if (FAdHocOperation != 2 && !PurgeRun) {
        account->ProcessedBytes += size;
        ShowStatus("Checking...", account->AccountNode, 0);
    }
    // Only the listed messages: STAT may have named more.
    const std::int32_t last =
        account->AccountNode ? std::min(client->MsgCount(), ListedMessages(account)) : client->MsgCount();
    if (client->MsgNum() < last) {
        client->SetMsgNum(client->MsgNum() + 1);
        ContinuePollWalk(client);
        return;
    }
    EndSteadyWalkTrack(client, account);
    LogOut(client, account);
}

void TPOP3ServerFilterForm::LogOut(TCustomPop3Cli* client, ClientCustomData* account)
{
    KeepServerListing(client, account);
    ShowStatus("Logging out...", account->AccountNode, 0);
    WriteLog(DateTimeText() + ", " + PollHost(client) + ": Logging out...", LogClient, 0);
    client->Quit();
}

void TPOP3ServerFilterForm::ReprocessMessageFile(TCustomPop3Cli* client, const QByteArray& path,
                                                 const HeaderFileStamp* stamped)
{
    // Without a poll client the file is only shown again (the cache view,
    // the re-classification): it is read and nothing of it changes. The
    // message state is left on the file (it blocks no write), so that a
    // crash at any moment leaves the state as it was.
    const bool showOnly = client == nullptr;
    ClientCustomData* account = PollAccount(client);

    // A header read in an earlier pass is not read again while neither the
    // file nor anything that judges it changed: its row is settled from
    // what that read gave. A confirmation poll, a trace in the log or the
    // properties dialog need the read itself.
    VTMessageData* polledRow = account && account->MessageNode
        ? VirtualTreeMessages->GetNodeData<VTMessageData>(account->MessageNode)
        : nullptr;
    std::optional<HeaderFileStamp> stamp;
    HeaderReplayInputs inputs;
    if (polledRow && !ConfirmationPoll && !PropertiesForm && !LogShows(LogClient, 1)) {
        stamp = stamped ? std::optional<HeaderFileStamp>(*stamped) : StampHeaderFile(path);
        if (stamp) {
            inputs = {polledRow->Uidl, polledRow->Size, account->EMail, account->Server, VerdictInputs()};
            if (const HeaderReplayOutcome* o = account->ReplayMemo.Find(path, *stamp, inputs)) {
                o->RestoreRow(*polledRow);
                SetMessageRowHeader(account->MessageNode, polledRow, o->headerPath);
                // The file's time in the zone of now, which may have changed.
                polledRow->Arrival = FileDateTime(static_cast<qint64>(stamp->modifiedSeconds()));
                account->MessageSize = o->messageSize;
                FHeaderCharset = o->charset;
                FHeaderDecoded = o->headerDecoded;
                RuleEstimateHit = o->ruleEstimateHit;
                SettleMessageRow(VirtualTreeMessages, account->MessageNode, polledRow, account, o->likelihood,
                                 o->decision, o->userDecided, o->storedUserDecision, false);
                return;
            }
        }
    }

    // Read, not given back: a walk that reads a header (a plug-in's verdict
    // is never kept) may end otherwise another time.
    if (client)
        BreakSteadyWalkTrack(client);

    // The poll may have read the file already, for the size it recorded.
    std::optional<PreReadHeaderFile> preRead =
        account ? std::exchange(account->PreReadHeader, std::nullopt) : std::nullopt;
    if (preRead && (preRead->path != path || !stamped || !(preRead->stamp == *stamped)))
        preRead.reset();

    QFile file;
    FILE* f = nullptr;
    struct Close {
        QFile& file;
        FILE*& f;
        ~Close()
        {
            file.close();
            if (f)
                std::fclose(f);
        }
    } close{file, f};
    const auto open = [&] {
        f = std::fopen(path.constData(), showOnly ? "rb" : "rb+");
        return f && file.open(f, showOnly ? QIODevice::ReadOnly : QIODevice::ReadWrite);
    };
    if (!preRead && !open())
        return;

    FReplayLine = nullptr;
    FIntakeOutcome.reset();
    Pop3Cli1MessageBegin(client);
    if (account)
        account->Replaying = true;

    // A stored header is read with one read and split in memory. A file far
    // past any stored header's size is read as it comes.
    QByteArray bytes;
    const bool inMemory = preRead || ReadWholeSmallFile(::fileno(f), kMaxReplayedInMemoryBytes, bytes);
    if (preRead)
        bytes = std::move(preRead->bytes);
    StoredLineReader reader = inMemory ? StoredLineReader(bytes) : StoredLineReader(file);
    QByteArray line;
    while (reader.Next(line)) {
        FReplayLine = &line;
        Pop3Cli1MessageLine(client);
        FReplayLine = nullptr;
    }
    const bool endsWithLineFeed = reader.LastLineEnded();

    const bool postProcess = client && ConfirmationPoll
        && !HasHeaderField(account ? account->HeaderList : FHeaderList, kFieldPostProcessed);
    try {
        Pop3Cli1MessageEnd(client);
    } catch (...) {
        FReplayLine = nullptr;
        if (account)
            account->Replaying = false;
        throw;
    }
    FReplayLine = nullptr;
    if (account)
        account->Replaying = false;
    // Kept with the stamp taken before the read: a file changed meanwhile
    // is read again next time.
    if (stamp && FIntakeOutcome && !postProcess)
        account->ReplayMemo.Keep(path, *stamp, inputs, *FIntakeOutcome);
    if (postProcess && (file.isOpen() || open())) {
        account->PolledFiles.reset();  // what the pass read of the file is old
        file.seek(file.size());
        if (!endsWithLineFeed)
            file.write("\r\n");
        file.write("X-Tarnock-Post-Processed: Yes\r\n");
        file.flush();
    }
}

void TPOP3ServerFilterForm::NotePolledCacheFiles(ClientCustomData* account, const HeaderFileStamp& stamp)
{
    PolledCacheFiles files{account->FilePath, stamp};
    if (const std::optional<int> kept = account->ReplayMemo.Attributes(files.headerPath, stamp)) {
        files.attributes = *kept;
    } else {
        files.attributes = FileGetAttr(files.headerPath);
        if (files.attributes >= 0)
            account->ReplayMemo.KeepAttributes(files.headerPath, stamp, files.attributes);
    }
    files.messageCached = MessageFileCached(files.headerPath, FCacheStamps,
                                            VirtualTreeMessages->GetNodeData<VTMessageData>(account->MessageNode));
    account->PolledFiles = std::move(files);
}

const PolledCacheFiles* TPOP3ServerFilterForm::PolledCacheFilesOf(const ClientCustomData* account,
                                                                  const QByteArray& headerPath)
{
    return account && account->PolledFiles && account->PolledFiles->headerPath == headerPath
        ? &*account->PolledFiles
        : nullptr;
}

MessageState TPOP3ServerFilterForm::SyncMessageState(const QByteArray& headerPath, ClientCustomData* account)
{
    MessageState state = 0;
    if (const PolledCacheFiles* files = PolledCacheFilesOf(account, DownloadFile::PathOnDisk(headerPath))) {
        state = AttrToMessageState(files->attributes);
        if (files->messageCached)
            state |= MessageCached;
    } else {
        state = AttrToMessageState(FileGetAttr(DownloadFile::PathOnDisk(headerPath)));
        if (MessageFileCached(headerPath, FCacheStamps))
            state |= MessageCached;
    }
    if (!account || !account->MessageNode)
        return state;
    if (VTMessageData* row = VirtualTreeMessages->GetNodeData<VTMessageData>(account->MessageNode)) {
        row->State |= state;
        VirtualTreeMessages->InvalidateNode(account->MessageNode);
    }
    return state;
}
