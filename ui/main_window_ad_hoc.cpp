// Ad hoc jobs: retrieval, preview and remote deletion of messages selected in
// the message list, outside the regular poll, over the second POP3 client.
// A job serves the mailbox of one account: connect, log in, list, find each
// selected message by its UIDL, act on it, log out. Rows of other accounts
// are skipped: their UIDLs mean nothing in this mailbox.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/tcp_transport.h"
#include "platform/ui/message_box.h"
#include "proxy/account_table.h"
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/uidl_listing.h"

#include <QAction>

#include <unistd.h>

namespace {
const char kNoAccountInformation[] = "There is no account information for message processing (deletion or retrieving)";
} // namespace

// Each of the three tests covers part of that span: FAdHocOperation is set before the job row
// exists, AdHocJob holds while the job runs, and the client's protocol state stays connected after
// EndAdHocJob has reset the fields but before the connection has closed.
bool TPOP3ServerFilterForm::AdHocSessionActive() const
{
    // From the job's start (before its connection stands) to its end.
    return FAdHocOperation != 0 || AdHocJob || (Pop3Cli2 && Pop3Cli2->ProtocolState() != pop3Disconnected);
}

// The text is expected to begin with ": ". For example, ": Ad hoc: Listing..." becomes "<time>,
// <host>: Ad hoc: Listing...". The host is whatever StartAdHocJob last gave Pop3Cli2: the resolved
// address when one is known, else the server name.
QByteArray TPOP3ServerFilterForm::AdHocHostLine(const QByteArray& text) const
{
    return DateTimeText() + ", " + Pop3Cli2->Host().toLocal8Bit() + text;
}

// Copies the data of each selected row, in the tree's selection order, so the job keeps working on
// its own copies whatever happens to the tree. A node without data still yields a
// default-constructed row. When nothing is selected, the focused node alone is taken; with
// neither, the list is empty and StartAdHocJob abandons the job.
QList<VTMessageData> TPOP3ServerFilterForm::AdHocSelection() const
{
    QList<VTMessageData> rows;
    const VirtualStringTree* tree = VirtualTreeMessages;
    const auto take = [&](const VirtualNode* n) {
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
        rows.append(data ? *data : VTMessageData{});
    };
    for (VirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n))
        take(n);
    if (rows.isEmpty() && tree->FocusedNode())
        take(tree->FocusedNode());
    return rows;
}

void TPOP3ServerFilterForm::cmRetrieveClick(QAction* Sender)
{
    // Action data chooses the operation (1 retrieves or previews, 2 deletes, as RequestDone and
    // AdHocProcessUidl read FAdHocOperation). Without a sender, retrieval is assumed.
    StartAdHocJob(Sender ? Sender->data().toInt() : 1, AdHocSelection());
}

void TPOP3ServerFilterForm::cmDeleteClick(QAction* Sender)
{
    DeleteOnRemoteServer(Sender, AdHocSelection());
}

void TPOP3ServerFilterForm::DeleteOnRemoteServer(QAction* Sender, QList<VTMessageData> rows)
{
    // The question is skipped when the job only removes from cache or a remote operation is
    // already flagged busy. Any answer but Yes drops the rows.
    if (!AdHocRemoveFromCache && !RemoteOpBusy
        && ShowMessageBox(this, QStringLiteral("Are you sure you want delete selected items from the remote server?"),
                          QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
            != IDYES)
        return;
    // The rows are those the question named; whether their account can be
    // served is decided now, after the question.
    StartAdHocJob(Sender ? Sender->data().toInt() : 2, std::move(rows));
}

// Runs only the first step of a job: it checks the rows, claims the account and starts the
// connection. Every later step is driven by Pop3Cli2RequestDone, one completed POP3 command at a
// time. Each refusal path goes through abandon, which clears the per-job lists and RemoteOpBusy
// but leaves the account untouched, because the account has not been marked busy yet.
void TPOP3ServerFilterForm::StartAdHocJob(int operation, QList<VTMessageData> rows)
{
    // The modes set for this job go with it, or with its refusal; a job that
    // runs keeps its own.
    const bool preview = AdHocPreview;
    const bool removeFromCache = AdHocRemoveFromCache;
    AdHocPreview = false;
    AdHocRemoveFromCache = false;
    // With the network not idle, the job is dropped before FAdHocOperation is set, so
    // AdHocSessionActive does not report it.
    if (!CheckNetworkIdle(false)) {
        RemoteOpBusy = false;
        return;
    }
    const auto abandon = [this] {
        FAdHocOperation = 0;
        FAdHocNodes.clear();
        FAdHocUidlList.clear();
        FAdHocListSizes.clear();
        RemoteOpBusy = false;
    };
    FAdHocOperation = operation;
    FAdHocNodes.clear();
    FAdHocUidlList.clear();
    FAdHocListSizes.clear();
    if (rows.isEmpty()) {
        abandon();
        return;
    }
    const VTMessageData first = rows.takeFirst();
    // A row may outlive its account: only a pointer still found in the account table is used.
    ClientCustomData* account = AccountInTable(first.Account) ? first.Account : nullptr;
    const auto refuse = [&](const QByteArray& text, int pane, int level) {
        MessageBeep();
        ShowStatus(text, nullptr, 2);
        WriteLog(DateTimeText() + ": " + text, pane, level);
        abandon();
    };
    if (!account) {
        refuse(kNoAccountInformation, LogClient, 2);
        return;
    }
    if (account->Busy) {
        refuse("The account " + account->EMail + " is in use", LogClient, 0);
        return;
    }
    if (account->Locked) {
        refuse("Mailbox is currently locked by mail client", LogServer, 0);
        return;
    }

    // The first row becomes AdHocJob; the rest wait in FAdHocNodes for AdHocNextMessage, in
    // selection order.
    FAdHocNodes = std::move(rows);
    FAdHocJobPreview = preview;
    FAdHocJobRemovesFromCache = removeFromCache;
    FAdHocAccount = account;
    FAdHocFolder = account->Folder;
    AdHocJob = std::make_unique<VTMessageData>(first);
    // Number is unknown until the UIDL listing maps the row's UIDL to the server's message number.
    AdHocJob->Number = 0;
    // Busy keeps a poll or a second job off this account until EndAdHocJob clears it.
    account->Busy = true;
    account->ErrorLines.clear();
    // Pop3Cli2Response refreshes PollTick on every server response, so it measures time since the
    // last activity.
    account->PollTick = GetTickCount();
    account->Aborted = false;
    SetAppCursor(Qt::BusyCursor);

    Pop3Cli2->SetHost(QString::fromLocal8Bit(account->ResolvedAddress.isEmpty() ? account->Server
                                                                               : account->ResolvedAddress));
    ShowStatus("Connecting...", account->AccountNode, 0);
    WriteLog(AdHocHostLine(": Ad hoc: Connecting " + account->Server + " ("
                           + (account->ResolvedAddress.isEmpty() ? QByteArray("?.?.?.?") : account->ResolvedAddress)
                           + ")"),
             LogClient, 0);
    // The cache view's files are about to change.
    if (VirtualTreeCache->TotalCount() > 0) {
        VirtualTreeCache->BeginUpdate();
        VirtualTreeCache->Clear();
        VirtualTreeCache->EndUpdate();
    }
    // MsgNum and MsgLines are reset so that nothing left over from an earlier job reaches the
    // first command.
    Pop3Cli2->SetPort(QString::fromLocal8Bit(account->Port));
    Pop3Cli2->SetUserName(account->UserName);
    Pop3Cli2->SetPassWord(account->Password);
    Pop3Cli2->SetMsgNum(0);
    Pop3Cli2->SetMsgLines(0);
    try {
        Pop3Cli2->Connect();
    } catch (const std::exception& e) {
        WriteLog(AdHocHostLine(QByteArray(": Ad hoc: ") + e.what()), LogClient, 0);
        // A connect that throws gets no completion event, so the account is released and the job's
        // state reset here.
        EndAdHocJob(account);
        return;
    }
    // Once the connection is under way the busy flag is dropped; the job's own state (AdHocJob,
    // account Busy) keeps it exclusive from here on.
    RemoteOpBusy = false;
}

// Needs AdHocJob. The id comes from the job row's header path together with its UIDL, so two rows
// with the same UIDL but different headers get different files.
QByteArray TPOP3ServerFilterForm::AdHocFile(const char* prefix) const
{
    // The row's own files: a UIDL that a server gave to another message
    // names them no more.
    return FAdHocFolder + CacheFileNameOfId(prefix, RowFileId(AdHocJob->HeaderPath, AdHocJob->Uidl));
}

void TPOP3ServerFilterForm::DiscardAdHocFile()
{
    // Ending the check first means lines arriving after a failure feed neither the check nor a
    // file.
    FAdHocCheck.End();
    // The file in hand is a temporary one: nothing stays under its final name.
    if (FAdHocFile) {
        FAdHocFile->Discard();
        FAdHocFile.reset();
    }
}

// Safe to call with a null account or one gone from the table: the account's fields are then left
// alone and only the job's state is reset. Every path that ends a job, whether successful, failed
// or late, comes here.
void TPOP3ServerFilterForm::EndAdHocJob(ClientCustomData* account)
{
    DiscardAdHocFile();
    // Deletions still recorded at this point were never committed by an answered QUIT, so they are
    // only reported and forgotten.
    if (!FAdHocDeletions.IsEmpty()) {
        WriteLog(AdHocHostLine(": Ad hoc: The server did not answer QUIT with +OK: the messages deleted in this "
                               "session stay on it"),
                 LogClient, 0);
        FAdHocDeletions.Clear();
    }
    // What the job downloaded outlasts a crash from now on.
    if (!DownloadFile::SyncFolder(FAdHocFolder))
        WriteLog(AdHocHostLine(QByteArray(": Ad hoc: ") + kDownloadsLostText), LogClient, 0);
    if (account && AccountInTable(account)) {
        account->SessionClosed = true;
        account->Busy = false;
        account->PollTick = 0;
        account->Request = -1;
        account->ReceivedBytes = 0;
    }
    FAdHocOperation = 0;
    FAdHocJobPreview = false;
    FAdHocJobRemovesFromCache = false;
    AdHocJob.reset();
    FAdHocNodes.clear();
    FAdHocUidlList.clear();
    FAdHocListSizes.clear();
    FAdHocAccount = nullptr;
    RemoteOpBusy = false;
    // Called last, once the account is free and the job fields are cleared.
    FollowPollSessionsInList();
}

// Drives the session as a chain: Connect, USER, PASS, STAT, LIST, UIDL, then RETR, TOP or DELE for
// each row in turn through AdHocNextMessage, and finally QUIT. Each case issues the next command,
// so only one request is pending at a time.
void TPOP3ServerFilterForm::Pop3Cli2RequestDone(TCustomPop3Cli* Sender, TPop3Request RqType, quint16 Error)
{
    WriteLog("Ad hoc: Request Done Rq=" + Num(RqType) + " " + RequestNames[RqType] + " Error=" + Num(Error),
             LogClient, 2);
    // Null when no job is running or its account has left the table since the job began.
    ClientCustomData* account = AdHocJob && AccountInTable(FAdHocAccount) ? FAdHocAccount : nullptr;
    if (!account) {
        // No job holds the client (a late completion): it only closes.
        if (RqType != pop3Quit && Sender->Connected()) {
            try {
                Sender->Abort();
            } catch (const std::exception&) {
            }
        }
        EndAdHocJob(nullptr);
        return;
    }
    VirtualNode* accountRow = account->AccountNode;

    // A failed UIDL listing still counts as done while the session stands:
    // every message is then reported not found.
    const bool listed = RqType == pop3Uidl && Sender->Connected();
    // When QuitOrAbort returns false, no further completion is expected, so the job ends here
    // rather than waiting for one.
    const auto fail = [&](bool quit) {
        DiscardAdHocFile();
        // A QUIT's completion ends the job.
        if (!QuitOrAbort(Sender, quit, [this](const QByteArray& line) { WriteLog(line, LogClient, 2); }))
            EndAdHocJob(account);
    };
    if (Error != 0 && !listed) {
        if (!account->Aborted) {
            ShowStatus("Failed (" + Num(Error) + ")", accountRow, 0);
            account->ErrorLines.append(WSocketErrorDesc(Error).toLocal8Bit());
        }
        WriteLog(AdHocHostLine(QByteArray(": Ad hoc: The command '") + RequestNames[RqType]
                               + (account->Aborted ? "' aborted" : "' failed")),
                 LogClient, 0);
        // No QUIT is sent after a failed connect, since there is no session, nor after a failed
        // QUIT.
        fail(RqType != pop3Connect && RqType != pop3Quit);
        return;
    }

    try {
        switch (RqType) {
        case pop3Connect:
            // Records the address actually reached, which later connections and log lines prefer
            // over the server name.
            if (FAdHocTransport && *FAdHocTransport)
                account->ResolvedAddress = (*FAdHocTransport)->peerAddress().toLatin1();
            ShowStatus("Logging in...", accountRow, 0);
            WriteLog(AdHocHostLine(": Ad hoc: Logging in..."), LogClient, 0);
            Sender->User();
            break;
        case pop3User:
            ShowStatus("Authenticating...", accountRow, 0);
            WriteLog(AdHocHostLine(": Ad hoc: Authenticating for " + Sender->UserName()), LogClient, 0);
            Sender->Pass();
            break;
        case pop3Pass:
            // The remote server took this password, as in a poll.
            if (!ConstantTimeEquals(account->AcceptedPassword, Sender->PassWord()))
                account->AcceptedMailbox.clear();  // not the one a check accepted
            account->AcceptedPassword = Sender->PassWord();
            ShowStatus("Listing...", accountRow, 0);
            WriteLog(AdHocHostLine(": Ad hoc: Listing..."), LogClient, 0);
            Sender->Stat();
            break;
        case pop3Stat:
            // An empty mailbox goes straight to QUIT. Otherwise LIST runs first; its per-message
            // sizes are what DeletionDoubt later checks.
            if (Sender->MsgCount() > 0) {
                WriteLog(AdHocHostLine(": Ad hoc: " + Num(Sender->MsgCount()) + " message(s) " + Num(Sender->MsgSize())
                                       + " bytes"),
                         LogClient, 0);
                FAdHocListSizes.clear();
                Sender->SetMsgNum(0);
                Sender->List();
            } else {
                ShowStatus("Logging out...", accountRow, 0);
                WriteLog(AdHocHostLine(": Ad hoc: No messages to download"), LogClient, 0);
                WriteLog(AdHocHostLine(": Ad hoc: Logging out..."), LogClient, 0);
                Sender->Quit();
            }
            break;
        case pop3List: {
            // The operation and the preview mode were fixed when the job started, so this text
            // holds for the whole session.
            const char* doing = FAdHocOperation == 2 ? "Deleting..." : (FAdHocJobPreview ? "Previewing..." : "Retrieving...");
            ShowStatus(doing, accountRow, 0);
            WriteLog(AdHocHostLine(QByteArray(": Ad hoc: ") + doing), LogClient, 0);
            FAdHocUidlList.clear();
            Sender->SetMsgNum(0);
            Sender->Uidl();
            break;
        }
        case pop3Uidl:
            // False means no command went out for this row (not found, ambiguous, or kept), so the
            // next row is tried at once.
            if (!AdHocProcessUidl(Sender, AdHocJob.get()))
                AdHocNextMessage(Sender);
            break;
        case pop3Retr:
        case pop3Top: {
            // Copied now because AdHocNextMessage below replaces AdHocJob.
            const QByteArray uidl = AdHocJob->Uidl;
            // Taking the check out leaves a fresh, inactive one, so the next row's lines start a
            // new comparison.
            const HeaderCheck check = std::exchange(FAdHocCheck, HeaderCheck());
            // Compares the header lines gathered during this RETR or TOP with the header file
            // stored for the row.
            const bool sameMessage = check.MatchesStoredFile(DownloadFile::PathOnDisk(AdHocFile(kHeaderPrefix)));
            if (check.purpose() == HeaderCheck::Purpose::Delete) {
                if (!AdHocDeleteCheckedMessage(Sender, sameMessage))
                    AdHocNextMessage(Sender);
                break;
            }
            if (FAdHocFile && !sameMessage) {
                // What the server has under the UIDL now goes into the row's
                // files only when it is the row's message.
                DiscardAdHocFile();
                WriteLog(AdHocHostLine(": Ad hoc: Warning! The message " + Num(AdHocJob->Number)
                                       + " is not taken: its header on the server is not the header of the cached "
                                         "message"),
                         LogClient, 0);
            }
            if (FAdHocFile) {
                std::unique_ptr<DownloadFile> file = std::move(FAdHocFile);
                QByteArray why;
                // A failed commit throws and is caught below, which ends the session with QUIT.
                if (!file->Commit(&why))
                    throw PollError("Can't write file " + FAdHocFileName + ": " + why);
                if (RqType == pop3Retr) {
                    // Cached again, and no longer erased: the mail client is
                    // served it at its next login.
                    if (VirtualNode* row = FindMessageNode(accountRow, uidl)) {
                        VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(row);
                        // Sets the cached bit and clears the erased bit, leaving every other state
                        // bit as it was. For example, Erased alone becomes Cached alone.
                        data->State = (data->State | MessageCached) & ~ErasedLocally;
                        VirtualTreeMessages->InvalidateNode(row);
                    }
                    const QByteArray header = AdHocFile(kHeaderPrefix);
                    const int attributes = FileGetAttr(header);
                    // Done only for a positive result from FileGetAttr; only the read-only bit is
                    // dropped.
                    if (attributes > 0)
                        FileSetAttr(header, attributes & ~faReadOnly);
                } else {
                    ShowMessagePreview(accountRow, uidl, false);
                    // The preview file only feeds the page, also when its
                    // row has gone meanwhile.
                    ::unlink(FAdHocFileName.constData());
                }
            }
            AdHocNextMessage(Sender);
            break;
        }
        // Only deletions of messages whose header file exists in the cache are recorded for the
        // commit after QUIT.
        case pop3Dele:
            // The server took the DELE; it counts once the QUIT is answered.
            if (CacheFileExists(AdHocFile(kHeaderPrefix)))
                FAdHocDeletions.Add(AdHocFile(kHeaderPrefix));
            AdHocNextMessage(Sender);
            break;
        case pop3Quit:
            // The recorded deletions are committed only when QUIT is answered OK. If they are not,
            // EndAdHocJob reports them as staying on the server.
            if (QuitAnsweredOk(*Sender, Error))
                CommitSessionDeletions(account, FAdHocDeletions, FAdHocJobRemovesFromCache);
            ShowStatus("Logged out", accountRow, 0);
            WriteLog(AdHocHostLine(": Ad hoc: Logged out"), LogClient, 0);
            EndAdHocJob(account);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        // PollError carries its own message; other exceptions supply what().
        const QByteArray msg = dynamic_cast<const PollError*>(&e) ? static_cast<const PollError&>(e).Message
                                                                   : QByteArray(e.what());
        ShowStatus("Error (on RequestDone):" + msg, accountRow, 2);
        WriteLog("Ad hoc: Error (on RequestDone): " + msg, LogClient, 2);
        // A failure while handling QUIT's own completion must not send another QUIT.
        fail(RqType != pop3Quit);
    }
}

// Returns true when a command is now pending for the row (RETR, TOP, or QUIT after a file error),
// so the caller must wait for its completion. Returns false when the row was passed over and the
// caller should move on.
bool TPOP3ServerFilterForm::AdHocProcessUidl(TCustomPop3Cli* client, VTMessageData* job)
{
    // Exact comparison: UIDLs that differ in case are different messages.
    const std::int32_t number = ListedMessageNumber(FAdHocUidlList, job->Uidl);
    // Negative results, including the ambiguous marker, become 0 here, while the ambiguity test
    // reads the raw value.
    job->Number = std::max(number, 0);
    if (number == kAmbiguousUidl) {
        WriteLog(AdHocHostLine(": Ad hoc: Warning! The server lists the message ambiguously; it is left alone"),
                 LogClient, 0);
        return false;
    }
    if (job->Number == 0) {
        WriteLog(AdHocHostLine(": Ad hoc: Warning! Message not found"), LogClient, 0);
        return false;
    }
    client->SetMsgNum(job->Number);
    if (FAdHocOperation == 1) {
        DiscardAdHocFile();
        FAdHocCheck.Begin(HeaderCheck::Purpose::Retrieve);
        FAdHocFileName = AdHocFile(FAdHocJobPreview ? kPreviewPrefix : kMessagePrefix);
        QByteArray why;
        FAdHocFile = DownloadFile::Create(FAdHocFileName, &why);
        // Without a file the session cannot go on usefully, so it quits; true is returned because
        // QUIT's completion is now pending.
        if (!FAdHocFile) {
            MessageBeep();
            ShowStatus("Can't open file " + FAdHocFileName, nullptr, 2);
            WriteLog(AdHocHostLine(": Ad hoc: Can't open file " + FAdHocFileName), LogClient, 0);
            client->Quit();
            return true;
        }
        if (FAdHocJobPreview) {
            // TOP with TopMessageLinesView body lines fetches the header plus that many lines for
            // the preview.
            client->SetMsgLines(TopMessageLinesView);
            client->Top();
        } else {
            client->Retr();
        }
        return true;
    }
    if (FAdHocOperation == 2) {
        // The number must still name the cached message (see the poll's
        // retention).
        const QByteArray doubt = DeletionDoubt(FAdHocUidlList, FAdHocListSizes, job->Number, job->Uidl);
        if (!doubt.isEmpty()) {
            WriteLog(AdHocHostLine(": Ad hoc: Warning! The message " + Num(job->Number) + " stays on the server: " + doubt),
                     LogClient, 0);
            return false;
        }
        // Files downloaded so far must outlast a crash before a message can
        // go from the server; where one could not be written, nothing goes.
        if (!DownloadFile::SyncFolder(FAdHocFolder)) {
            WriteLog(AdHocHostLine(": Ad hoc: Warning! The message " + Num(job->Number)
                                   + " stays on the server: " + kDownloadsLostText),
                     LogClient, 0);
            return false;
        }
        // Nor can an id tell two messages apart: the server's header of the
        // number must be the cached one's.
        FAdHocCheck.Begin(HeaderCheck::Purpose::Delete);
        // TOP with 0 lines fetches the header alone. Its completion comes back through the Delete
        // purpose branch of RequestDone.
        client->SetMsgLines(0);
        client->Top();
        return true;
    }
    // Any other operation value leaves the row untouched.
    return false;
}

// Called with the result of comparing the server's header against the cached one. DELE is sent
// only when they match; otherwise the message is kept and false tells the caller to move on.
bool TPOP3ServerFilterForm::AdHocDeleteCheckedMessage(TCustomPop3Cli* client, bool same)
{
    const VTMessageData* job = AdHocJob.get();
    if (!same) {
        WriteLog(AdHocHostLine(": Ad hoc: Warning! The message " + Num(job->Number)
                               + " stays on the server: its header on the server is not the header of the cached "
                                 "message"),
                 LogClient, 0);
        return false;
    }
    ShowStatus("Deleting...", FAdHocAccount ? FAdHocAccount->AccountNode : nullptr, 0);
    WriteLog(AdHocHostLine(": Ad hoc: Deleting the message " + Num(job->Number) + ", \"" + job->Subject
                           + "\", from " + job->From + ", " + job->Date),
             LogClient, 0);
    client->Dele();
    return true;
}

// Adds the finished row's size to ProcessedBytes, then takes the queued rows until one sends a
// command. For example, with rows B and A2 queued on account A's session, B is logged as skipped
// and A2 is looked up. If no row sends a command, the session ends with QUIT.
void TPOP3ServerFilterForm::AdHocNextMessage(TCustomPop3Cli* client)
{
    ClientCustomData* account = FAdHocAccount;
    if (account && AdHocJob) {
        account->ProcessedBytes += AdHocJob->Size;
        account->ReceivedBytes = 0;
    }
    while (!FAdHocNodes.isEmpty()) {
        const VTMessageData next = FAdHocNodes.takeFirst();
        // A row whose account was removed mid-job is reported and dropped without touching the
        // session.
        if (!AccountInTable(next.Account)) {
            MessageBeep();
            ShowStatus(kNoAccountInformation, nullptr, 2);
            WriteLog(DateTimeText() + ": " + kNoAccountInformation, LogClient, 2);
            continue;
        }
        if (next.Account != account) {
            // The session is the first row's mailbox; the same UIDL on another
            // server names another message.
            WriteLog(AdHocHostLine(": Ad hoc: Skipped \"" + next.Subject + "\" of the account " + next.Account->UserName
                                   + " @ " + next.Account->ServerAsTyped + ": a job serves one account"),
                     LogClient, 0);
            continue;
        }
        // The folder is reread for each row, since AdHocFile builds every path from it.
        FAdHocFolder = account->Folder;
        AdHocJob = std::make_unique<VTMessageData>(next);
        AdHocJob->Number = 0;
        if (AdHocProcessUidl(client, AdHocJob.get()))
            return;
    }
    ShowStatus("Logging out...", account ? account->AccountNode : nullptr, 0);
    WriteLog(AdHocHostLine(": Ad hoc: Logging out..."), LogClient, 0);
    client->Quit();
}

void TPOP3ServerFilterForm::Pop3Cli2SessionConnected(TCustomPop3Cli*, quint16 ErrCode)
{
    WriteLog("Ad hoc: SessionConnected, code=" + Num(ErrCode), LogClient, 1);
}

// Only resets the account's progress and marks the session closed; the job itself ends through a
// QUIT or failure completion.
void TPOP3ServerFilterForm::Pop3Cli2SessionClosed(TCustomPop3Cli*, quint16 ErrCode)
{
    if (AdHocJob && AccountInTable(FAdHocAccount)) {
        ShowStatus("Session closed", FAdHocAccount->AccountNode, 0);
        FAdHocAccount->ProcessedBytes = 0;
        FAdHocAccount->ReceivedBytes = 0;
        FAdHocAccount->Request = -1;
        FAdHocAccount->SessionClosed = true;
    }
    WriteLog("Ad hoc: SessionClosed, code=" + Num(ErrCode), LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli2Display(TCustomPop3Cli* Sender, const QByteArray& Msg)
{
    // A server may repeat the password it was sent: never into the log.
    WriteLog("Ad hoc: " + WithoutSecret(Msg, Sender->PassWord()), LogClient, 1);
}

// A deletion's TOP opens no file, so its lines feed the check alone. A retrieval feeds both the
// check and the file.
void TPOP3ServerFilterForm::Pop3Cli2MessageLine(TCustomPop3Cli* Sender)
{
    if (FAdHocCheck.Active())
        FAdHocCheck.Add(Sender->LastResponse());
    if (FAdHocFile)
        FAdHocFile->WriteLine(Sender->LastResponse());
}

// Pairs are collected in the order the server lists them; ListedMessageNumber searches them for
// each row's UIDL.
void TPOP3ServerFilterForm::Pop3Cli2UidlLine(TCustomPop3Cli* Sender)
{
    FAdHocUidlList.append({Sender->MsgNum(), Sender->MsgUidl()});
    WriteLog("Ad hoc: MsgNum = " + Num(Sender->MsgNum()) + " MsgUidl = " + Sender->MsgUidl(), LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli2Response(TCustomPop3Cli*, const QByteArray& Msg)
{
    // Responses that arrive with no job running, or for an account gone from the table, are
    // ignored.
    ClientCustomData* account = AdHocJob && AccountInTable(FAdHocAccount) ? FAdHocAccount : nullptr;
    if (!account)
        return;
    account->PollTick = GetTickCount();
    if (FAdHocOperation == 1) {
        // During retrieval the received byte count grows with each response, and the account row
        // is repainted to show it. Other operations keep it at zero.
        account->ReceivedBytes += static_cast<std::int32_t>(Msg.size());
        if (account->AccountNode)
            VirtualTreeMessages->InvalidateNode(account->AccountNode);
    } else {
        account->ReceivedBytes = 0;
    }
}
