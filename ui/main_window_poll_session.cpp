// The request chain of one poll session: every completed request of a poll
// client ends here and starts the next one; the other client events keep the
// rows, the progress counters, the error lines and the client log current.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/transport.h"
#include "proxy/account_table.h"
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/file_identity.h"
#include "proxy/header_intake.h"
#include "proxy/program_globals.h"
#include "proxy/stored_header.h"
#include "proxy/uidl_chain.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>

namespace {

// Hands a received file to the batch that puts it under its final name; a
// failure is the chain's error. The new file carries no attributes (a
// rename puts a fresh file in place of any old one).
void CommitDownload(ClientCustomData* account)
{
    if (!account->File)
        return;
    std::unique_ptr<QFile> file = std::move(account->File);
    auto* d = dynamic_cast<DownloadFile*>(file.get());
    QByteArray why;
    if (d && !d->Queue(&why))
        throw PollError("Can't write file " + account->FilePath + ": " + why);
}

// The header file of a file id in the account's folder.
QByteArray HeaderPathOfId(const ClientCustomData* account, const QByteArray& id)
{
    return account->Folder + CacheFileNameOfId(kHeaderPrefix, id);
}

// The header file of a link is there (landed, or still in a batch).
bool LinkHeaderCached(const ClientCustomData* account, const QByteArray& id)
{
    return CacheFileExists(DownloadFile::PathOnDisk(HeaderPathOfId(account, id)));
}

// Links past the id come from a cache its chain's record does not cover:
// the header of the next one tells.
bool LaterLinkCached(const ClientCustomData* account, const QByteArray& id)
{
    return LinkHeaderCached(account, NextFileId(id));
}

bool LinkDeletedOnServer(const ClientCustomData* account, const QByteArray& id)
{
    return AttrToMessageState(FileGetAttr(DownloadFile::PathOnDisk(HeaderPathOfId(account, id)))) & DeletedOnServer;
}

// The links of a repeated UIDL's chain a message of the pass may be: those
// that hold a message no other message of the pass took and whose deletion
// the server did not confirm (such a message left the server); after them,
// the links confirmed deleted or passed that the server's last whole
// listing still named: a server may keep what it acknowledged deleting,
// and its message must not come back as new. One the last listing no
// longer named left the server: a later copy of it is a new message.
ChainLinks OpenLinks(ClientCustomData* account, const QByteArray& uidl, const OrderedNameTable<bool>& taken)
{
    ChainLinks links = account->Chains.LinksFromCurrent(
        uidl, [&](const QByteArray& id) { return taken.Contains(id) || LinkHeaderCached(account, id); });
    links.held.removeIf([&](const ChainLink& l) {
        return taken.Contains(l.fileId) || LinkDeletedOnServer(account, l.fileId);
    });
    ServerListingRecord& listing = account->ServerListing;
    if (listing.Load(account->Folder) != ServerListingRecord::State::Read || listing.Headers().isEmpty())
        return links;
    const qsizetype open = links.held.size();
    const int end = std::min(links.free.link, kMaxWalkedChainLink);
    for (ChainLink at{0, SafeFileId(uidl)}; at.link < end; at = ChainLink{at.link + 1, NextFileId(at.fileId)}) {
        const auto isOpen = [&](const ChainLink& l) { return l.fileId == at.fileId; };
        if (taken.Contains(at.fileId)
            || !listing.Headers().contains(HeaderFileNameOf(HeaderPathOfId(account, at.fileId)))
            || std::any_of(links.held.cbegin(), links.held.cbegin() + open, isOpen)
            || !LinkHeaderCached(account, at.fileId))
            continue;
        links.held.append(at);
    }
    return links;
}

// The row shows the message on the server from here on, new here; the
// cached one stays in the cache as it is.
void ShowAsNewMessage(VirtualStringTree* tree, VirtualNode* node, VTMessageData* row)
{
    VTMessageData fresh;
    fresh.Account = row->Account;
    fresh.Number = row->Number;
    fresh.Size = row->Size;
    fresh.Uidl = row->Uidl;
    fresh.State = HeaderCached;
    fresh.UserDecision = -1;
    *row = fresh;
    tree->SetCheckType(node, 2);
    tree->SetCheckStateSilently(node, csUncheckedNormal);
}

// The message on the server is the cached one of this file id: its row
// shows those files, and its size on the server is known from now on.
void TakeCachedLink(TPOP3ServerFilterForm* form, TCustomPop3Cli* client, ClientCustomData* account,
                    VirtualNode* node, VTMessageData* row, const QByteArray& id)
{
    account->FilePath = HeaderPathOfId(account, id);
    form->SetMessageRowHeader(node, row, account->FilePath);
    if (DownloadFile::PathOnDisk(account->FilePath) != account->FilePath)
        DownloadFile::LandBatch();
    const std::optional<HeaderFileStamp> stamp = StampHeaderFile(account->FilePath);
    if (stamp)
        account->ReplayMemo.ConfirmListSize(account->FilePath, *stamp, row->Size);
    form->TakeCachedHeader(client, account, stamp ? &*stamp : nullptr);
    form->DecideCachedMessage(client, account);
}

} // namespace

int TPOP3ServerFilterForm::ListedMessages(const ClientCustomData* account) const
{
    return account && account->AccountNode ? VirtualTreeMessages->ChildCount(account->AccountNode) : 0;
}

VirtualNode* TPOP3ServerFilterForm::NthChild(VirtualStringTree* tree, VirtualNode* row, int index)
{
    // By index: walking the siblings made a pass over n messages take n² steps.
    return tree && row ? tree->ChildAt(row, index) : nullptr;
}

void TPOP3ServerFilterForm::Pop3Cli1RequestDone(TCustomPop3Cli* Sender, TPop3Request RqType, quint16 Error)
{
    if (LogShows(LogClient, 2))
        WriteLog("Request Done Rq=" + Num(RqType) + " " + RequestNames[RqType] + " Error=" + Num(Error),
                 LogClient, 2);
    ClientCustomData* account = PollAccount(Sender);
    if (!account)
        return;  // cleaned up already
    if (!account->PollClient.isNull() && account->PollClient.object() != Sender) {
        // A newer session runs for this account: this one only goes away.
        try {
            Sender->Abort();
        } catch (const std::exception&) {
        }
        PostPollClientDone(Sender);
        return;
    }
    const QByteArray host = PollHost(Sender);
    // Taken when a line is written: most requests of a pass write none.
    const auto time = [] { return DateTimeText(); };

    if (Error != 0) {
        DiscardDownload(account);
        account->Check.End();
        if (!account->Aborted) {
            ShowStatus("Failed (" + Num(Error) + ")", account->AccountNode, 0);
            account->ErrorLines.append(WSocketErrorDesc(Error).toLocal8Bit());
        }
        WriteLog(time() + ", " + host + ": The command '" + RequestNames[RqType]
                     + (account->Aborted ? "' aborted" : "' failed"),
                 LogClient, 0);
        // A QUIT's completion comes back here.
        if (QuitOrAbort(Sender, RqType != pop3Connect && RqType != pop3Quit && !account->SessionClosed,
                        [this](const QByteArray& line) { WriteLog(line, LogClient, 2); }))
            return;
        account->SessionClosed = true;
        account->Busy = false;
        PostPollClientDone(Sender);
        return;
    }

    try {
        VirtualNode* accountRow = account->AccountNode;
        switch (RqType) {
        case pop3Connect: {
            if (auto probe = FPollTransports.value(Sender); probe && *probe)
                account->ResolvedAddress = (*probe)->peerAddress().toLatin1();
            ShowStatus("Logging in...", accountRow, 0);
            WriteLog(time() + ", " + host + ": Logging in...", LogClient, 0);
            Sender->User();
            break;
        }
        case pop3User:
            ShowStatus("Authenticating...", accountRow, 0);
            WriteLog(time() + ", " + host + ": Authenticating for " + Sender->UserName(), LogClient, 0);
            Sender->Pass();
            break;
        case pop3Pass:
            // The remote server took this password: local logins compare
            // with it from now on.
            if (!ConstantTimeEquals(account->AcceptedPassword, Sender->PassWord()))
                account->AcceptedMailbox.clear();  // not the one a check accepted
            account->AcceptedPassword = Sender->PassWord();
            ShowStatus("Listing...", accountRow, 0);
            WriteLog(time() + ", " + host + ": Listing...", LogClient, 0);
            Sender->Stat();
            break;
        case pop3Stat:
            account->RemainingCount = account->TotalCount = Sender->MsgCount();
            account->RemainingBytes = account->TotalBytes = Sender->MsgSize();
            if (Sender->MsgCount() > 0) {
                WriteLog(time() + ", " + host + ": " + Num(Sender->MsgCount()) + " message(s) "
                             + Num(Sender->MsgSize()) + " bytes",
                         LogClient, 0);
                FPollListings[Sender] = {};
                FPollListings[Sender].last = std::exchange(account->LastSteadyWalk, std::nullopt);
                Sender->SetMsgNum(0);
                Sender->List();
            } else {
                account->LastSteadyWalk.reset();
                WriteLog(time() + ", " + host + ": No messages to download", LogClient, 0);
                LogOut(Sender, account);
            }
            break;
        case pop3List: {
            // The walk goes over the listed rows: a listing past the pass's
            // bound, or shorter than STAT said, leaves the rest to later.
            const int listed = ListedMessages(account);
            if (listed < Sender->MsgCount())
                WriteLog(time() + ", " + host + ": This pass takes the first " + Num(listed) + " of "
                             + Num(Sender->MsgCount()) + " messages",
                         LogClient, 0);
            if (listed == 0) {
                LogOut(Sender, account);
                break;
            }
            // The walk reads the rules as they are now.
            ForgetVerdictInputs();
            ShowStatus(PurgeRun ? "Purging..." : "Checking...", accountRow, 0);
            WriteLog(time() + ", " + host + (PurgeRun ? ": Purging..." : ": Checking..."), LogClient, 0);
            // The whole UIDL listing first: a DELE needs to know that no
            // other message carries the same id.
            Sender->SetMsgNum(0);
            Sender->Uidl();
            break;
        }
        case pop3Uidl: {
            // The whole listing is in: the walk takes each message's id
            // from it, and the check before a DELE looks the id up in it.
            PollListings& listings = FPollListings[Sender];
            listings.uidlsListed = true;
            listings.index = UidlIndex(listings.uidls, listings.sizes);
            // Which message each reused UIDL names now, as the folder's
            // record has it.
            account->Chains.Load(account->Folder);
            account->MemoPrelude.Finish(account->ReplayMemo, FCacheStamps);
            account->ReplayMemo.BeginPass();
            FCacheStamps.Watch(account->Folder);
            FPollFileIds.remove(Sender);  // the walk over the messages begins
            if (TakeSteadyWalk(Sender, account))
                break;
            BeginSteadyWalkTrack(Sender, account);
            Sender->SetMsgNum(1);
            ContinuePollWalk(Sender);
            break;
        }
        case pop3Capa:
            BreakSteadyWalkTrack(Sender);
            FetchHeader(Sender, account);
            break;
        case pop3Top:
            BreakSteadyWalkTrack(Sender);
            if (account->Check.Active()) {
                ResolveCheckedMessage(Sender, account);
                break;
            }
            CommitDownload(account);
            DecideRetrieval(Sender, account);
            break;
        case pop3Retr: {
            BreakSteadyWalkTrack(Sender);
            CommitDownload(account);
            VTMessageData* row = PolledRow(account);
            row->State |= MessageCached;
            VirtualTreeMessages->InvalidateNode(account->MessageNode);
            NextMessageOrQuit(Sender, row->Size);
            break;
        }
        case pop3Dele: {
            BreakSteadyWalkTrack(Sender);
            VTMessageData* row = PolledRow(account);
            // Taken by the server; it counts once the QUIT is answered.
            FPollListings[Sender].deletions.Add(PolledHeaderPath(account, row));
            if (ClientCustomData* owner = row->Account ? row->Account : account) {
                owner->RemainingBytes = row->Size > owner->RemainingBytes ? 0 : owner->RemainingBytes - row->Size;
                if (owner->RemainingCount > 0)
                    --owner->RemainingCount;
                if (owner->AccountNode)
                    VirtualTreeMessages->InvalidateNode(owner->AccountNode);
            }
            NextMessageOrQuit(Sender, row->Size);
            break;
        }
        case pop3Quit:
            if (QuitAnsweredOk(*Sender, Error)) {
                KeepSteadyWalk(Sender, account);
                CommitSessionDeletions(account, FPollListings[Sender].deletions, false);
                PassDeletedRepeatedLinks(Sender, account);
            }
            account->ReplayMemo.EndPass();
            if (QString error; !account->ReplayMemo.Save(account->Folder, ProgramFileIdentity(), &error))
                WriteLog(time() + ", " + host + ": Can't keep what this pass read: " + error.toLocal8Bit(),
                         LogClient, 1);
            ShowStatus("Logged out", accountRow, 0);
            WriteLog(time() + ", " + host + ": Logged out", LogClient, 0);
            PostPollClientDone(Sender);
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        StopPollChain(Sender, account, e, RqType == pop3Quit);
    }
}

void TPOP3ServerFilterForm::KeepServerListing(TCustomPop3Cli* client, ClientCustomData* account)
{
    // The header files of the messages the server lists now, for the purge
    // (server_listing.h): what the walk named for each row. A walk that did
    // not see the whole listing (a bound, a listing shorter than STAT, a
    // row left alone without an id of its own) only adds to a record there
    // is. Nor does an empty mailbox replace one: a server answers "+OK 0"
    // for a while now and then, and a record emptied by it would have the
    // purge take the headers of messages it lists again.
    const std::int32_t count = client->MsgCount();
    const int listed = ListedMessages(account);
    const auto listings = FPollListings.constFind(client);
    bool whole = count > 0 && listings != FPollListings.cend() && listings->uidlsListed && listed == count
        && client->MsgNum() >= count;
    QSet<QByteArray> headers;
    if (count > 0) {
        for (int i = 0; i < listed; ++i) {
            const VTMessageData* row =
                VirtualTreeMessages->GetNodeData<VTMessageData>(NthChild(VirtualTreeMessages, account->AccountNode, i));
            if (row && !row->HeaderPath.isEmpty())
                headers.insert(HeaderFileNameOf(row->HeaderPath));
            else
                whole = false;
        }
    }
    ServerListingRecord& record = account->ServerListing;
    if (!whole) {
        if (record.Load(account->Folder) != ServerListingRecord::State::Read)
            return;
        headers.unite(record.Headers());
        // An empty mailbox takes out what the server confirmed deleting. Not
        // at that QUIT: a server may keep what it acknowledged, and only a
        // listing tells; nor at a walk that saw part of the listing.
        if (count == 0)
            headers.removeIf([&](const QByteArray& name) {
                return AttrToMessageState(FileGetAttr(account->Folder + name)) & DeletedOnServer;
            });
    }
    if (QString error; !record.Save(account->Folder, headers, &error))
        WriteLog(DateTimeText() + ", " + PollHost(client) + ": Can't keep which messages the server lists: "
                     + error.toLocal8Bit(),
                 LogClient, 0);
}

void TPOP3ServerFilterForm::StopPollChain(TCustomPop3Cli* client, ClientCustomData* account, const std::exception& e,
                                          bool quitCompleted)
{
    DiscardDownload(account);
    account->Check.End();
    const QByteArray msg = dynamic_cast<const PollError*>(&e) ? static_cast<const PollError&>(e).Message
                                                               : QByteArray(e.what());
    if (!account->Aborted)
        ShowStatus("Error (on RequestDone):" + msg, account->AccountNode, 2);
    WriteLog("Error (on RequestDone): " + msg, LogClient, 2);
    // A session whose connection is gone sends nothing more: free its
    // client now.
    if (account->SessionClosed || quitCompleted) {
        PostPollClientDone(client);
        return;
    }
    // The session ends at once: its QUIT commits the DELEs already sent
    // (each made safe before it left), and the account is free for the
    // mail client and the next pass instead of waiting for the watchdog.
    WriteLog(DateTimeText() + ", " + PollHost(client) + ": The session ends here: " + msg, LogClient, 0);
    if (!QuitOrAbort(client, true, [this](const QByteArray& line) { WriteLog(line, LogClient, 2); })) {
        account->SessionClosed = true;
        account->Busy = false;
        PostPollClientDone(client);
    }
}

void TPOP3ServerFilterForm::ContinuePollWalk(TCustomPop3Cli* client)
{
    const auto it = FPollListings.find(client);
    if (it == FPollListings.end())
        return;
    it->stepDue = true;
    if (!it->walking)
        RunPollWalk(client);  // else the running loop takes the step
}

void TPOP3ServerFilterForm::RunPollWalk(TCustomPop3Cli* client)
{
    // Cached messages cost no round trip: without a bound a long run of
    // them would hold the event loop (other sessions, the window, the local
    // server) for the whole walk.
    constexpr int kStepsPerSlice = 256;
    constexpr qint64 kSliceMs = 5;
    const QPointer<TCustomPop3Cli> alive(client);
    const auto listings = [this, client]() -> PollListings* {
        const auto it = FPollListings.find(client);
        return it == FPollListings.end() ? nullptr : &*it;
    };
    PollListings* l = listings();
    if (!l)
        return;
    l->walking = true;
    const auto walking = qScopeGuard([&alive, &listings] {
        if (PollListings* listing = alive ? listings() : nullptr)
            listing->walking = false;
    });
    QElapsedTimer slice;
    slice.start();
    for (int steps = 0;; ++steps) {
        // A step may run the event loop (a command sent, a question asked):
        // the session may have ended meanwhile.
        l = alive ? listings() : nullptr;
        if (!l || !l->stepDue)
            return;
        const ClientCustomData* account = PollAccount(client);
        if (!account || account->PollClient.object() != client || account->SessionClosed) {
            l->stepDue = false;
            return;
        }
        if (steps >= kStepsPerSlice || slice.elapsed() >= kSliceMs) {
            if (!l->resume) {
                auto* timer = new QTimer(client);
                timer->setSingleShot(true);
                timer->setInterval(0);
                connect(timer, &QTimer::timeout, this, [this, alive] {
                    ClientCustomData* a = PollAccount(alive.data());
                    if (!a)
                        return;
                    try {
                        RunPollWalk(alive.data());
                    } catch (const std::exception& e) {
                        StopPollChain(alive.data(), a, e, false);
                    }
                });
                l->resume = timer;
            }
            l->resume->start();
            return;
        }
        l->stepDue = false;
        // Counted per step: other sessions of the pass add to the same counts.
        SteadyWalkStep(client, true);
        PollWalkStep(client);
        SteadyWalkStep(client, false);
    }
}

void TPOP3ServerFilterForm::PollWalkStep(TCustomPop3Cli* client)
{
    ClientCustomData* account = PollAccount(client);
    const auto listings = FPollListings.constFind(client);
    client->SetMsgUidl(listings == FPollListings.cend() ? QByteArray() : listings->index.UidlOf(client->MsgNum()));
    // Without an id of its own a message's cache files would be another's:
    // it is neither fetched nor deleted.
    const QByteArray& uidl = client->MsgUidl();
    bool added = false;
    if (!uidl.isEmpty() && UidlRepeatedInPass(client, uidl)) {
        added = true;  // each of its messages takes a link of its own
    } else if (!uidl.isEmpty()) {
        OrderedNameTable<bool>& seen = FPollFileIds[client];
        if (seen.isEmpty())
            seen.Reserve(ListedMessages(account));
        const qsizetype before = seen.size();
        seen.Insert(SafeFileId(uidl), true);
        added = seen.size() != before;
    }
    if (!added) {
        WriteLog(DateTimeText() + ", " + PollHost(client) + ": Message " + Num(client->MsgNum())
                     + " has no unique id of its own and is left alone",
                 LogClient, 0);
        const VTMessageData* row = VirtualTreeMessages->GetNodeData<VTMessageData>(
            NthChild(VirtualTreeMessages, account->AccountNode, client->MsgNum() - 1));
        NextMessageOrQuit(client, row ? row->Size : 0);
        return;
    }
    switch (ProcessUidlList(client)) {
    case UidlStep::Fetch:
        FetchHeader(client, account);
        break;
    case UidlStep::Cached:
        DecideCachedMessage(client, account);
        break;
    case UidlStep::Checking:
        break;  // goes on with the TOP's answer
    }
}

void TPOP3ServerFilterForm::DecideCachedMessage(TCustomPop3Cli* client, ClientCustomData* account)
{
    const VTMessageData* row = VirtualTreeMessages->GetNodeData<VTMessageData>(account->MessageNode);
    const bool show = InteractiveMode && row && row->UserDecision == -1;
    VirtualTreeMessages->SetVisible(account->MessageNode, show);
    DecideRetrieval(client, account);
}

TPOP3ServerFilterForm::UidlStep TPOP3ServerFilterForm::ProcessUidlList(TCustomPop3Cli* client)
{
    ClientCustomData* account = PollAccount(client);
    VirtualNode* row = NthChild(VirtualTreeMessages, account->AccountNode, client->MsgNum() - 1);
    if (!row)
        throw PollError("Error while UIDL processing: node is NULL");
    account->MessageNode = row;
    account->PolledFiles.reset();
    account->PreReadHeader.reset();
    VTMessageData* data = PolledRow(account);
    data->Uidl = client->MsgUidl();
    MessageRowIdsChanged(account->AccountNode);
    if (UidlRepeatedInPass(client, data->Uidl))
        return TakeRepeatedUidlLink(client, account);
    // A UIDL outside RFC 1939 gets a hashed file id; the header keeps it. A
    // UIDL the server gave to another message since names the files of the
    // last such message, as its chain's record says. Headers still waiting
    // in a batch count.
    const QByteArray id = account->Chains.CurrentFileId(data->Uidl);
    account->FilePath = HeaderPathOfId(account, id);
    SetMessageRowHeader(account->MessageNode, data, account->FilePath);
    // A stored header is read and written in place: its files must be
    // under their names first.
    if (DownloadFile::PathOnDisk(account->FilePath) != account->FilePath
        || DownloadFile::PathOnDisk(data->MessagePath) != data->MessagePath)
        DownloadFile::LandBatch();
    const std::optional<HeaderFileStamp> stamp = FCacheStamps.Stamp(account->FilePath);
    if (!stamp) {
        // The server's message may be one of the later links.
        if (LaterLinkCached(account, id)) {
            StartHeaderCheck(client, account, HeaderCheck::Purpose::Identify);
            return UidlStep::Checking;
        }
        OpenNewHeaderFile(client, account);
        return UidlStep::Fetch;
    }
    // A size the header did not record is no proof of another message
    // (mailbox software writes into the messages it keeps): the server's
    // header tells, unless it told already for this size.
    const std::int32_t listSize = data->Size;
    if (!account->ReplayMemo.KnowsListSize(account->FilePath, *stamp, listSize)) {
        VTMessageData stored;
        // Read once: the replay takes these bytes.
        if (std::optional<QByteArray> bytes = ReadWholeSmallFile(account->FilePath, kMaxReplayedInMemoryBytes)) {
            StoredLineReader lines(*bytes);
            ReadStoredHeaderSummary(lines, stored);
            account->PreReadHeader = PreReadHeaderFile{account->FilePath, *stamp, std::move(*bytes)};
        } else {
            ReadStoredHeaderSummary(account->FilePath, stored);
        }
        if (stored.Size > 0 && stored.Size != listSize) {
            account->PreReadHeader.reset();
            StartHeaderCheck(client, account, HeaderCheck::Purpose::Identify);
            return UidlStep::Checking;
        }
    }
    TakeCachedHeader(client, account, &*stamp);
    return UidlStep::Cached;
}

void TPOP3ServerFilterForm::TakeCachedHeader(TCustomPop3Cli* client, ClientCustomData* account,
                                             const HeaderFileStamp* stamp)
{
    if (LogShows(LogClient, 1))
        WriteLog("Header " + Num(client->MsgNum()) + " is already here", LogClient, 1);
    if (stamp)
        NotePolledCacheFiles(account, *stamp);
    SyncMessageState(account->FilePath, account);
    account->Request = pop3Top;
    ReprocessMessageFile(client, account->FilePath, stamp);
}

void TPOP3ServerFilterForm::StartHeaderCheck(TCustomPop3Cli* client, ClientCustomData* account,
                                             HeaderCheck::Purpose purpose)
{
    account->Check.Begin(purpose);
    account->Request = pop3Top;
    client->SetMsgLines(0);
    client->Top();
}

void TPOP3ServerFilterForm::ResolveCheckedMessage(TCustomPop3Cli* client, ClientCustomData* account)
{
    const HeaderCheck check = std::exchange(account->Check, HeaderCheck());
    const bool deleting = check.purpose() == HeaderCheck::Purpose::Delete;
    VirtualNode* node = account->MessageNode;
    VTMessageData* row = PolledRow(account);
    const QByteArray uidl = row->Uidl;
    if (UidlRepeatedInPass(client, uidl)) {
        ResolveRepeatedUidlCheck(client, account, check);
        return;
    }
    const QByteArray number = "The message number " + Num(client->MsgNum());
    const auto log = [&](const QByteArray& text) {
        WriteLog(DateTimeText() + ", " + PollHost(client) + ": " + text, LogClient, 0);
    };
    // The cached message the server's header is: the one of the chain's
    // current link, or one past it that the record does not know yet. The
    // first id past them is a new message's.
    UidlChains& chains = account->Chains;
    const int current = chains.CurrentLink(uidl);
    int link = current;
    QByteArray id = chains.CurrentFileId(uidl);
    for (;; ++link, id = NextFileId(id)) {
        const QByteArray onDisk = DownloadFile::PathOnDisk(HeaderPathOfId(account, id));
        if (!CacheFileExists(onDisk)) {
            if (link > current)
                break;
            continue;  // the current link's files are gone
        }
        if (!check.MatchesStoredFile(onDisk))
            continue;
        QByteArray why;
        if (link != current && !chains.SetCurrentLink(uidl, link, &why))
            log("The record of reused unique ids could not be written: " + why);
        if (deleting) {
            // A later link is the next pass's to delete.
            if (link != current)
                log(number + " stays on the server: its header on the server is not the header of the cached message");
            if (link != current || !DeleteMessage(client))
                NextMessageOrQuit(client, row->Size);
            return;
        }
        // The same message: its size on the server is known from now on.
        TakeCachedLink(this, client, account, node, row, id);
        return;
    }
    QByteArray why;
    if (!chains.SetCurrentLink(uidl, link, &why))
        log("The record of reused unique ids could not be written: " + why);
    log(number
        + (deleting ? " stays on the server: its header on the server is not the header of the cached message"
                    : " is not the cached message of its unique id: its header on the server is not the header of "
                      "the cached message")
        + "; it is fetched as a new message");
    ShowAsNewMessage(VirtualTreeMessages, node, row);
    account->FilePath = HeaderPathOfId(account, id);
    SetMessageRowHeader(node, row, account->FilePath);
    OpenNewHeaderFile(client, account);
    FetchHeader(client, account);
}

bool TPOP3ServerFilterForm::UidlRepeatedInPass(const TCustomPop3Cli* client, const QByteArray& uidl) const
{
    const auto listings = FPollListings.constFind(const_cast<TCustomPop3Cli*>(client));
    return listings != FPollListings.cend() && listings->index.Lines(uidl) > 1;
}

TPOP3ServerFilterForm::UidlStep TPOP3ServerFilterForm::TakeRepeatedUidlLink(TCustomPop3Cli* client,
                                                                           ClientCustomData* account)
{
    VTMessageData* row = PolledRow(account);
    OrderedNameTable<bool>& taken = FPollFileIds[client];
    const ChainLinks links = OpenLinks(account, row->Uidl, taken);
    if (!links.held.isEmpty()) {
        StartHeaderCheck(client, account, HeaderCheck::Purpose::Identify);
        return UidlStep::Checking;
    }
    taken.Insert(links.free.fileId, true);
    account->FilePath = HeaderPathOfId(account, links.free.fileId);
    SetMessageRowHeader(account->MessageNode, row, account->FilePath);
    OpenNewHeaderFile(client, account);
    return UidlStep::Fetch;
}

void TPOP3ServerFilterForm::ResolveRepeatedUidlCheck(TCustomPop3Cli* client, ClientCustomData* account,
                                                     const HeaderCheck& check)
{
    VirtualNode* node = account->MessageNode;
    VTMessageData* row = PolledRow(account);
    const QByteArray number = "The message number " + Num(client->MsgNum());
    const auto log = [&](const QByteArray& text) {
        WriteLog(DateTimeText() + ", " + PollHost(client) + ": " + text, LogClient, 0);
    };
    if (check.purpose() == HeaderCheck::Purpose::Delete) {
        // The pass took the row's link for this number: the server's header
        // must still be its message's.
        if (!check.MatchesStoredFile(DownloadFile::PathOnDisk(PolledHeaderPath(account, row)))) {
            log(number + " stays on the server: its header on the server is not the header of the cached message");
            NextMessageOrQuit(client, row->Size);
        } else if (!DeleteMessage(client)) {
            NextMessageOrQuit(client, row->Size);
        }
        return;
    }
    OrderedNameTable<bool>& taken = FPollFileIds[client];
    const ChainLinks links = OpenLinks(account, row->Uidl, taken);
    for (const ChainLink& link : links.held) {
        const QByteArray onDisk = DownloadFile::PathOnDisk(HeaderPathOfId(account, link.fileId));
        if (!check.MatchesStoredFile(onDisk))
            continue;
        taken.Insert(link.fileId, true);
        TakeCachedLink(this, client, account, node, row, link.fileId);
        return;
    }
    log(number
        + " is not the cached message of its unique id: its header on the server is not the header of the cached "
          "message; it is fetched as a new message");
    ShowAsNewMessage(VirtualTreeMessages, node, row);
    taken.Insert(links.free.fileId, true);
    account->FilePath = HeaderPathOfId(account, links.free.fileId);
    SetMessageRowHeader(node, row, account->FilePath);
    OpenNewHeaderFile(client, account);
    FetchHeader(client, account);
}

void TPOP3ServerFilterForm::PassDeletedRepeatedLinks(TCustomPop3Cli* client, ClientCustomData* account)
{
    const auto listings = FPollListings.constFind(client);
    if (listings == FPollListings.cend())
        return;
    UidlChains& chains = account->Chains;
    for (const QByteArray& uidl : listings->index.RepeatedUidls()) {
        const ChainLinks links =
            chains.LinksFromCurrent(uidl, [account](const QByteArray& id) { return LinkHeaderCached(account, id); });
        if (links.held.isEmpty())
            continue;
        // The first link whose message is still on the server is current;
        // with none, a later message of the UIDL is a new one.
        int current = links.free.link;
        for (const ChainLink& link : links.held) {
            if (!LinkDeletedOnServer(account, link.fileId)) {
                current = link.link;
                break;
            }
        }
        QByteArray why;
        if (!chains.SetCurrentLink(uidl, current, &why))
            WriteLog(DateTimeText() + ", " + PollHost(client)
                         + ": The record of reused unique ids could not be written: " + why,
                     LogClient, 0);
    }
}

void TPOP3ServerFilterForm::OpenNewHeaderFile(TCustomPop3Cli* client, ClientCustomData* account)
{
    if (LogShows(LogClient, 1))
        WriteLog("Message " + Num(client->MsgNum()), LogClient, 1);
    account->ReplayMemo.Forget(account->FilePath);
    QByteArray why;
    std::unique_ptr<DownloadFile> file = DownloadFile::Create(account->FilePath, &why);
    if (!file)
        throw PollError("Can't open file " + account->FilePath);
    account->File = std::move(file);
    ++NewMessageCount;
}

void TPOP3ServerFilterForm::FetchHeader(TCustomPop3Cli* client, ClientCustomData* account)
{
    VirtualTreeMessages->SetVisible(account->MessageNode, true);
    account->Request = pop3Top;
    client->SetMsgLines(TopBodyLinesProcess);
    // With more new mail behind this message, the next header is asked for
    // one round trip early, where the server takes pipelined commands: the
    // server is asked once per session, and only when that can pay.
    const qint32 next = NextMessageToFetch(client, account);
    if (next > 0 && !client->CapabilitiesKnown()) {
        client->Capa();  // its answer comes back here
        return;
    }
    client->SetNextTop(next, TopBodyLinesProcess);
    client->Top();
}

qint32 TPOP3ServerFilterForm::NextMessageToFetch(TCustomPop3Cli* client, ClientCustomData* account)
{
    const qint32 next = client->MsgNum() + 1;
    const auto listings = FPollListings.constFind(client);
    if (listings == FPollListings.cend() || next > std::min(client->MsgCount(), ListedMessages(account)))
        return 0;
    const QByteArray uidl = listings->index.UidlOf(next);
    if (uidl.isEmpty() || listings->index.Lines(uidl) > 1)
        return 0;  // a repeated UIDL's message is told by its header first
    if (const auto seen = FPollFileIds.constFind(client);
        seen != FPollFileIds.cend() && seen->Contains(SafeFileId(uidl)))
        return 0;
    const QByteArray id = account->Chains.CurrentFileId(uidl);
    if (CacheFileExists(DownloadFile::PathOnDisk(HeaderPathOfId(account, id))) || LaterLinkCached(account, id))
        return 0;
    return next;
}

void TPOP3ServerFilterForm::Pop3Cli1ListBegin(TCustomPop3Cli*)
{
    WriteLog("*** List begins ***", LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1ListEnd(TCustomPop3Cli*)
{
    WriteLog("*** List ends ***", LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1ListLine(TCustomPop3Cli* Sender)
{
    if (LogShows(LogClient, 1))
        WriteLog("MsgNum = " + Num(Sender->MsgNum()) + " MsgSize = " + Num(Sender->MsgSize())
                     + " Line = " + Sender->LastResponse(),
                 LogClient, 1);
    ClientCustomData* account = PollAccount(Sender);
    if (!account)
        return;
    account->MessageSize = Sender->MsgSize();
    FPollListings[Sender].sizes.append({Sender->MsgNum(), Sender->MsgSize()});
    if (!account->AccountNode)
        throw PollError("VirtualTree failed with AddChild call");
    if (ListedMessages(account) >= FMaxPollMessages)
        return;  // past the pass's bound: read, not kept
    VirtualNode* row = VirtualTreeMessages->AddChild(account->AccountNode);
    if (!row)
        throw PollError("VirtualTree failed with AddChild call");
    VirtualTreeMessages->SetCheckType(row, 2);
    VirtualTreeMessages->SetVisible(row, false);
    if (VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(row)) {
        data->Account = account;
        data->Size = account->MessageSize;
        data->State = HeaderCached;
        data->Number = VirtualTreeMessages->ChildCount(account->AccountNode);
        data->UserDecision = -1;
    }
    VirtualTreeMessages->SetExpanded(account->AccountNode, true);
}

void TPOP3ServerFilterForm::Pop3Cli1UidlBegin(TCustomPop3Cli*)
{
    WriteLog("*** Uidl begins ***", LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1UidlEnd(TCustomPop3Cli*)
{
    WriteLog("*** Uidl ends ***", LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1UidlLine(TCustomPop3Cli* Sender)
{
    if (PollAccount(Sender)) {
        if (PollListings& listings = FPollListings[Sender]; !listings.uidlsListed)
            listings.uidls.append({Sender->MsgNum(), Sender->MsgUidl()});
    }
    if (LogShows(LogClient, 1))
        WriteLog("MsgNum = " + Num(Sender->MsgNum()) + " MsgUidl = " + Sender->MsgUidl(), LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1SessionConnected(TCustomPop3Cli* Sender, quint16)
{
    if (ClientCustomData* account = PollAccount(Sender))
        account->SessionClosed = false;
    WriteLog(DateTimeText() + ", " + PollHost(Sender) + ": POP3 session opened at " + PollHost(Sender) + ":"
                 + Sender->Port().toLocal8Bit() + " for " + Sender->UserName(),
             LogClient, 0);
}

void TPOP3ServerFilterForm::Pop3Cli1SessionClosed(TCustomPop3Cli* Sender, quint16)
{
    WriteLog(DateTimeText() + ", " + PollHost(Sender) + ": POP3 session closed at " + PollHost(Sender) + ":"
                 + Sender->Port().toLocal8Bit() + " for " + Sender->UserName(),
             LogClient, 0);
    ClientCustomData* account = PollAccount(Sender);
    if (!account || (!account->PollClient.isNull() && account->PollClient.object() != Sender))
        return;  // gone, or a newer session runs for the account
    if (account->AccountNode) {
        VirtualTreeMessages->SetCheckType(account->AccountNode, 1);
        VirtualTreeMessages->InvalidateNode(account->AccountNode);
        ShowStatus("Session closed", account->AccountNode, 0);
    }
    if (!DownloadFile::SyncFolder(account->Folder))
        WriteLog(DateTimeText() + ", " + PollHost(Sender) + ": " + kDownloadsLostText, LogClient, 0);
    account->ProcessedBytes = 0;
    account->Request = -1;
    account->Check.End();
    account->Busy = false;
    account->ReceivedBytes = 0;
    account->MessageNode = nullptr;
    account->SessionClosed = true;
    // A session whose chain had stopped has no request left to complete:
    // free its client here (otherwise the completion does).
    if (Sender->RequestDone())
        PostPollClientDone(Sender);
}

void TPOP3ServerFilterForm::Pop3Cli1StateChange(TCustomPop3Cli* Sender)
{
    if (LogShows(LogClient, 2))
        WriteLog(QByteArray("State changed to: ") + ClientStateNames[Sender->State()], LogClient, 2);
}

void TPOP3ServerFilterForm::Pop3Cli1Display(TCustomPop3Cli* Sender, const QByteArray& Shown)
{
    // Every command and status line passes here: nothing is built for a
    // line that is neither shown nor an error to keep.
    if (!LogShows(LogClient, 1) && !Shown.startsWith("< -ERR"))
        return;
    // A server without CAPA says so with -ERR: that is no fault of the pass.
    const bool answersCapa = Sender->RequestType() == pop3Capa;
    // A server may repeat the password it was sent: never into the log.
    const QByteArray Msg = WithoutSecret(Shown, Sender->PassWord());
    if (Msg.startsWith("< -ERR") && !answersCapa) {
        if (ClientCustomData* account = PollAccount(Sender)) {
            const QByteArray text = Msg.mid(7);
            if (account->ErrorLines.size() < kMaxAccountErrorLines && !account->ErrorLines.contains(text))
                account->ErrorLines.append(text);
        }
    }
    WriteLog(Msg, LogClient, 1);
}

void TPOP3ServerFilterForm::Pop3Cli1Response(TCustomPop3Cli* Sender, const QByteArray& Msg)
{
    ClientCustomData* account = PollAccount(Sender);
    if (!account || account->PollClient.object() != Sender)
        return;
    account->PollTick = GetTickCount();
    if (account->Request == pop3Retr) {
        account->ReceivedBytes += static_cast<std::int32_t>(Msg.size());
        if (account->AccountNode)
            VirtualTreeMessages->InvalidateNode(account->AccountNode);
    } else {
        account->ReceivedBytes = 0;
    }
}
