// The local POP3 server's login and mailbox commands: who may log in, the
// check of the password against the account's remote server, binding a
// session to its account, serving the account's cached messages, and the
// rows of the message list they touch.
#include "ui/main_window.h"

#include "platform/clock.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/header_intake.h"
#include "proxy/log_shrink.h"
#include "proxy/login_check.h"
#include "proxy/mailbox_listing.h"
#include "proxy/program_globals.h"
#include "proxy/remote_mailbox.h"
#include "proxy/vt_message_data.h"
#include "ui/main_window_local_server.h"
#include "web/mailbox_path.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>

#include <climits>
#include <stdexcept>

namespace localserver {

namespace {
const char kPeerAddressProperty[] = "tarnockPeerAddress";
const char kPeerPortProperty[] = "tarnockPeerPort";

} // namespace

ClientCustomData* TaggedAccount(const TPop3Client* client)
{
    if (!client)
        return nullptr;
    auto* account = static_cast<ClientCustomData*>(client->Tag);
    return AccountInTable(account) ? account : nullptr;
}

ClientCustomData* BoundAccount(const TPop3Client* client)
{
    if (!AccountList || !client)
        return nullptr;
    for (std::int32_t i = 0; i < AccountList->AccountCount(); ++i) {
        ClientCustomData* account = AccountList->AccountAt(i);
        if (account && account->Session.object() == client)
            return account;
    }
    return nullptr;
}

void RememberPeer(TPop3Client* client)
{
    client->setProperty(kPeerAddressProperty, client->GetPeerAddr().toLatin1());
    client->setProperty(kPeerPortProperty, QByteArray::number(client->GetPeerPort()));
}

QByteArray PeerAddress(const TPop3Client* client)
{
    const QVariant v = client->property(kPeerAddressProperty);
    return v.isValid() ? v.toByteArray() : client->GetPeerAddr().toLatin1();
}

QByteArray PeerPort(const TPop3Client* client)
{
    const QVariant v = client->property(kPeerPortProperty);
    return v.isValid() ? v.toByteArray() : QByteArray::number(client->GetPeerPort());
}

bool PeerMayLogIn(const TPOP3ServerFilterForm* form, const QByteArray& peer)
{
    return peer == "127.0.0.1" || (!form->FLocalAddress.isEmpty() && peer == form->FLocalAddress)
        || form->CheckBoxRemoteClients->isChecked();
}

QByteArray TraceLabel(const ClientCustomData* account)
{
    static const QByteArray open = QStringLiteral("\u00AB").toLocal8Bit();
    static const QByteArray close = QStringLiteral("\u00BB").toLocal8Bit();
    return account ? open + account->UserName + close : open + " n/a " + close;
}

} // namespace localserver

using namespace localserver;

namespace {

// The QUIT reply when deleted messages stay in the mailbox (RFC 1939).
const QByteArray kSomeNotRemoved = "-ERR some deleted messages not removed";

qint64 servedTotal(const ClientCustomData* account)
{
    qint64 total = 0;
    for (const ServedEntry& e : account->ServedList)
        total += e.size;
    return total;
}

// Sizes and counts go out as 32-bit numbers; a mailbox beyond that shows
// the largest one rather than a negative size.
std::int32_t clamp32(qint64 v)
{
    return v > INT_MAX ? INT_MAX : static_cast<std::int32_t>(v);
}

bool validNumber(const ClientCustomData* account, std::int32_t msgNo)
{
    return msgNo >= 1 && msgNo <= account->ServedList.size();
}

// Unbinds the account of a session. The table is keyed by address and port;
// a key can also be left on a record by an earlier session of the same
// address and port, so the record is released through its key only when
// that key leads to it, and is unbound directly otherwise.
void releaseSession(TPop3Client* client)
{
    ClientCustomData* account = BoundAccount(client);
    if (!account || !AccountList)
        return;
    const QByteArray key = PeerAddress(client) + ':' + PeerPort(client);
    for (std::int32_t i = 0; i < AccountList->AccountCount(); ++i) {
        if (AccountList->AccountKeyAt(i) != key)
            continue;
        if (AccountList->AccountAt(i) == account) {
            AccountList->ReleaseAccount(PeerAddress(client), PeerPort(client), false);
            return;
        }
        break;
    }
    account->UnbindSession();
}

// What a check's outcome means for the waits of the next checks: only a
// password the server judged counts; a refusal for a reason of the server's
// own (the mailbox in use, a fault) is no wrong password.
PasswordCheckQueue::Result checkResult(RemoteLoginCheck::Outcome outcome)
{
    switch (outcome) {
    case RemoteLoginCheck::Accepted: return PasswordCheckQueue::Result::Granted;
    case RemoteLoginCheck::Declined: return PasswordCheckQueue::Result::NotChecked;
    default: return PasswordCheckQueue::Result::Refused;
    }
}

} // namespace

// ---- row lookups ----

bool TPOP3ServerFilterForm::FindAccountNodeByClient(const ClientCustomData* account, VirtualNode*& row) const
{
    for (VirtualNode* n = VirtualTreeMessages->GetFirstChild(nullptr); n; n = VirtualTreeMessages->GetNextSibling(n)) {
        const VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(n);
        if (data && data->Account == account) {
            row = n;
            return true;
        }
    }
    return false;
}

VirtualNode* TPOP3ServerFilterForm::FindAccountNodeByName(const QByteArray& name) const
{
    for (VirtualNode* n = VirtualTreeMessages->GetFirstChild(nullptr); n; n = VirtualTreeMessages->GetNextSibling(n)) {
        const VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(n);
        if (data && data->Subject == name)
            return n;
    }
    return nullptr;
}

VirtualNode* TPOP3ServerFilterForm::FindAccountNodeByMailbox(const MailboxOfPath& mailbox) const
{
    const QByteArray name = MailboxAccountName(mailbox);
    for (VirtualNode* n = VirtualTreeMessages->GetFirstChild(nullptr); n; n = VirtualTreeMessages->GetNextSibling(n)) {
        const VTMessageData* data = VirtualTreeMessages->GetNodeData<VTMessageData>(n);
        if (!data)
            continue;
        if (const ClientCustomData* account = LiveAccountOfRow(n)) {
            if (MailboxIsAccounts(mailbox, account->ServerAsTyped, account->UserName))
                return n;
        } else if (data->Subject == name) {
            return n;
        }
    }
    return nullptr;
}

const TPOP3ServerFilterForm::MessageRowIndex& TPOP3ServerFilterForm::MessageRows(const VirtualNode* accountRow) const
{
    const VirtualStringTree* tree = VirtualTreeMessages;
    const std::uint64_t stamp = tree->ChildrenStamp(accountRow);
    auto it = FMessageRowIndexes.find(accountRow);
    if (it != FMessageRowIndexes.end() && it->stamp == stamp)
        return *it;
    if (it == FMessageRowIndexes.end()) {
        // Indexes of account rows that are gone go first.
        QSet<const VirtualNode*> rows;
        for (const VirtualNode* n = tree->GetFirstChild(nullptr); n; n = tree->GetNextSibling(n))
            rows.insert(n);
        for (auto old = FMessageRowIndexes.begin(); old != FMessageRowIndexes.end();)
            old = rows.contains(old.key()) ? std::next(old) : FMessageRowIndexes.erase(old);
        it = FMessageRowIndexes.insert(accountRow, {});
    }
    MessageRowIndex& index = *it;
    index = MessageRowIndex{stamp, {}, {}};
    int position = 0;
    for (const VirtualNode* n = tree->GetFirstChild(accountRow); n; n = tree->GetNextSibling(n), ++position) {
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
        if (!data)
            continue;
        // The first row with an id is the one found.
        if (!index.byId.contains(data->Uidl))
            index.byId.insert(data->Uidl, position);
        if (!data->Uidl.isEmpty()) {
            const QByteArray fileId = RowFileId(data->HeaderPath, data->Uidl);
            if (!index.byFileId.contains(fileId))
                index.byFileId.insert(fileId, position);
        }
    }
    return index;
}

void TPOP3ServerFilterForm::MessageRowIdsChanged(const VirtualNode* accountRow)
{
    FMessageRowIndexes.remove(accountRow);
}

void TPOP3ServerFilterForm::SetMessageRowHeader(VirtualNode* node, VTMessageData* row, const QByteArray& headerPath)
{
    // The message file has the header file's id, which is not the UIDL's
    // own where the server gave that UIDL to another message.
    if (row->HeaderPath == headerPath && IsSiblingCacheFile(row->MessagePath, headerPath, kMessagePrefix))
        return;
    row->HeaderPath = headerPath;
    row->MessagePath = SiblingCacheFile(headerPath, kMessagePrefix);
    // Its file id changed: the row is found by the new one only.
    if (node)
        MessageRowIdsChanged(VirtualTreeMessages->GetParent(node));
}

VirtualNode* TPOP3ServerFilterForm::FindMessageNode(VirtualNode* accountRow, const QByteArray& id) const
{
    if (!accountRow || VirtualTreeMessages->ChildCount(accountRow) == 0)
        return nullptr;
    const int position = MessageRows(accountRow).byId.value(id, -1);
    return VirtualTreeMessages->ChildAt(accountRow, position);
}

VirtualNode* TPOP3ServerFilterForm::FindMessageNodeByFileId(VirtualNode* accountRow, const QByteArray& fileId) const
{
    if (!accountRow || VirtualTreeMessages->ChildCount(accountRow) == 0)
        return nullptr;
    const int position = MessageRows(accountRow).byFileId.value(fileId, -1);
    return VirtualTreeMessages->ChildAt(accountRow, position);
}

namespace {

// The message row of a served message: by its file id, which is also what a
// served id is for a message whose UIDL could not name a file. Not by the
// UIDL: a server may have given it to another message since, whose row
// this is not.
VirtualNode* servedMessageRow(const TPOP3ServerFilterForm* form, const ClientCustomData* account,
                              const ServedEntry& entry)
{
    VirtualNode* accountRow = nullptr;
    if (!form->FindAccountNodeByClient(account, accountRow))
        return nullptr;
    return form->FindMessageNodeByFileId(accountRow, entry.fileId);
}

void markRow(TPOP3ServerFilterForm* form, const ClientCustomData* account, const ServedEntry& entry,
             MessageState bits)
{
    VirtualNode* row = servedMessageRow(form, account, entry);
    if (!row)
        return;
    if (VTMessageData* data = form->VirtualTreeMessages->GetNodeData<VTMessageData>(row)) {
        data->State |= bits;
        form->VirtualTreeMessages->InvalidateNode(row);
    }
}

} // namespace

// ---- session events ----

void TPOP3ServerFilterForm::Pop3Server1ClientConnect(TPop3Server*, TPop3Client* Client)
{
    RememberPeer(Client);
    WriteLog(DateTimeText() + ": Logging " + PeerAddress(Client) + ":" + PeerPort(Client), LogServer, 0);
}

void TPOP3ServerFilterForm::Pop3Server1Username(TPop3Server*, TPop3Client* Client, const QByteArray& Username,
                                                QByteArray& Answer, bool& ShouldClose)
{
    // (Connections are refused already; this holds for a session that came
    // before remote clients were switched off.)
    if (!PeerMayLogIn(this, PeerAddress(Client))) {
        ShouldClose = true;
        Answer = "-ERR Only local connections are allowed";
        return;
    }
    if (!AccountList) {
        ShouldClose = true;
        return;
    }
    // A session that logs in again gives up the account it held.
    releaseSession(Client);
    // Until its PASS is granted a session holds nothing: the login is only
    // looked at here (the component keeps the name for PASS).
    ParsedLogin login;
    if (AccountTable::ParseLogin(Username, AccountSettings{FMsgPath, AccountDelimiter}, &login) != S_OK) {
        ShouldClose = true;
        return;  // the component's "-ERR Unknown username or mailbox"
    }
    const ClientCustomData* existing = AccountList->FindAccount(login.UserName, login.ServerAsTyped);
    if (existing && existing->Session && existing->Session.object() != Client) {
        ShouldClose = true;
        Answer = "-ERR The user is already logged in, multiple logon is denied";
        return;
    }
    // The name as sent may hold any byte but CR and LF: shown as one line.
    Answer = "+OK Hello, " + SingleLineValue(Username);
    WriteLog(DateTimeText() + ": Hello for user '" + SingleLineValue(Username) + "'", LogServer, 0);
}

void TPOP3ServerFilterForm::Pop3Server1Password(TPop3Server*, TPop3Client* Client, const QByteArray& Password,
                                                QByteArray& Answer, bool& ShouldClose)
{
    ParsedLogin login;
    if (!AccountList
        || AccountTable::ParseLogin(Client->Username, AccountSettings{FMsgPath, AccountDelimiter}, &login) != S_OK) {
        ShouldClose = true;
        return;
    }
    const ClientCustomData* existing = AccountList->FindAccount(login.UserName, login.ServerAsTyped);
    if (existing && existing->Session && existing->Session.object() != Client) {
        ShouldClose = true;
        Answer = "-ERR The user is already logged in, multiple logon is denied";
        return;
    }
    // The mailbox goes only to a password the remote server accepted: the
    // one it accepted last, or a new one it accepts now.
    const QByteArray address = PeerAddress(Client);
    if (existing && !existing->AcceptedPassword.isEmpty() && ConstantTimeEquals(existing->AcceptedPassword, Password)) {
        // The address logged in to the mailbox whose server accepted the
        // password, not to whatever the name resolves to now.
        const QByteArray acceptedAt = existing->AcceptedMailbox;
        GrantLocalLogin(Client, Password, QByteArray(), Answer, ShouldClose);
        if (!ShouldClose && !acceptedAt.isEmpty())
            FPasswordChecks->Granted(acceptedAt, address);
        return;
    }
    WriteLog(DateTimeText() + ": Checking the password of '" + login.UserName + "' with " + login.ServerAsTyped,
             LogServer, 1);
    Client->DeferPassword();
    const QPointer<TPop3Client> session(Client);
    QPointer<TPOP3ServerFilterForm> self(this);
    // Wrong passwords are paced per mailbox as its server knows it, however
    // the login spells it: the server is looked up first.
    ResolveRemoteMailbox(
        login.UserName, login.Server, login.Port, Client,
        [self, session, login, Password, address](const RemoteMailbox& mailbox) {
            if (!self || !session)
                return;
            self->FPasswordChecks->Enqueue(
                mailbox.key, address, session, [self, session, login, mailbox, Password](PasswordCheckQueue::Done done) {
                    if (!self) {
                        done(PasswordCheckQueue::Result::NotChecked);
                        return;
                    }
                    self->CheckPasswordWithRemote(session, login, mailbox, Password, done);
                });
        });
}

void TPOP3ServerFilterForm::CheckPasswordWithRemote(const QPointer<TPop3Client>& Client, const ParsedLogin& Login,
                                                    const RemoteMailbox& Mailbox, const QByteArray& Password,
                                                    const PasswordCheckQueue::Done& Done)
{
    using Result = PasswordCheckQueue::Result;
    if (!Client || Client->Disconnected() || !Client->PasswordDeferred()) {
        Done(Result::NotChecked);
        return;
    }
    // A check that ended while this one waited may have made it known.
    const ClientCustomData* existing = AccountList ? AccountList->FindAccount(Login.UserName, Login.ServerAsTyped)
                                                   : nullptr;
    QPointer<TPOP3ServerFilterForm> self(this);
    // Binds the session and answers its PASS; may wait for a busy mailbox,
    // and the next check of the account comes after this answer.
    const auto grant = [self, Client, Password](const QByteArray& checkedAt) {
        QByteArray answer = "+OK Pass OK";
        bool close = false;
        try {
            self->GrantLocalLogin(Client, Password, checkedAt, answer, close);
        } catch (const std::exception& e) {
            self->Pop3Server1->HandleDebug(Client, dtException, QByteArray(e.what()));
            if (Client)
                Client->Abort();
            return false;
        }
        if (Client)
            Client->ResumePassword(answer, close);
        return !close;
    };
    if (existing && !existing->AcceptedPassword.isEmpty() && ConstantTimeEquals(existing->AcceptedPassword, Password)) {
        // Noted under the mailbox that accepted the password, as above.
        const QByteArray acceptedAt = existing->AcceptedMailbox;
        const QByteArray address = PeerAddress(Client);
        if (grant(QByteArray()) && !acceptedAt.isEmpty())
            FPasswordChecks->Granted(acceptedAt, address);
        Done(Result::NotChecked);
        return;
    }
    if (Mailbox.host.isEmpty()) {
        // Not looked up now: the server is not contacted by its name, which
        // may resolve elsewhere by the time it connects.
        WriteLog(DateTimeText() + ": Password of '" + Login.UserName + "' not checked with " + Login.ServerAsTyped
                     + " (" + RemoteLoginCheck::OutcomeText(RemoteLoginCheck::Unreachable) + ": "
                     + SingleLineValue(Mailbox.lookupError) + ")",
                 LogServer, 0);
        Client->ResumePassword(RemoteLoginCheck::NotGrantedReply(RemoteLoginCheck::Unreachable, Login.Server,
                                                                 Login.Port, Mailbox.lookupError),
                               true);
        Done(Result::NotChecked);
        return;
    }
    auto* check = new RemoteLoginCheck(this);
    check->OnDecided = [self, Client, Login, Mailbox, Done, grant](RemoteLoginCheck* c) {
        const RemoteLoginCheck::Outcome outcome = c->outcome();
        const QByteArray reason = c->Reason();
        c->DeleteWhenFinished();
        // Answered from the event loop, not inside the check's own event.
        QMetaObject::invokeMethod(
            qApp,
            [self, Client, Login, Mailbox, Done, grant, outcome, reason] {
                if (!self || !Client || Client->Disconnected()) {
                    // Gone while waiting: nothing of the account changes.
                    Done(checkResult(outcome));
                    return;
                }
                if (outcome != RemoteLoginCheck::Accepted) {
                    self->WriteLog(self->DateTimeText() + ": Password of '" + Login.UserName + "' not accepted by "
                                       + Login.ServerAsTyped + " (" + RemoteLoginCheck::OutcomeText(outcome)
                                       + (reason.isEmpty() ? QByteArray() : ": " + reason) + ")",
                                   LogServer, 0);
                    Client->ResumePassword(
                        RemoteLoginCheck::NotGrantedReply(outcome, Login.Server, Login.Port, reason), true);
                    Done(checkResult(outcome));
                    return;
                }
                self->WriteLog(self->DateTimeText() + ": Password of '" + Login.UserName + "' accepted by "
                                   + Login.ServerAsTyped,
                               LogServer, 1);
                grant(Mailbox.key);
                Done(Result::Granted);
            },
            Qt::QueuedConnection);
    };
    // At the address its wrong passwords are paced for.
    check->Start(Mailbox.host, Mailbox.port, Login.UserName, Password);
}

void TPOP3ServerFilterForm::GrantLocalLogin(TPop3Client* Client, const QByteArray& Password,
                                            const QByteArray& CheckedAt, QByteArray& Answer, bool& ShouldClose)
{
    // Made or bound only now; the multiple-logon check again, as another
    // session may have got in meanwhile.
    const HRESULT hr = AccountList->LoginAccount(ObjectRef<TPop3Client>(Client), PeerAddress(Client),
                                                 PeerPort(Client), Client->Username,
                                                 AccountSettings{FMsgPath, AccountDelimiter});
    if (hr == E_ACCESSDENIED) {
        ShouldClose = true;
        Answer = "-ERR The user is already logged in, multiple logon is denied";
        return;
    }
    ClientCustomData* account = hr == S_OK ? BoundAccount(Client) : nullptr;
    if (!account) {
        ShouldClose = true;
        Answer = "-ERR Unknown username or mailbox";  // its folder could not be made
        return;
    }
    if (!CheckedAt.isEmpty()) {
        account->AcceptedPassword = Password;
        account->AcceptedMailbox = CheckedAt;
    }
    account->Password = Password;

    Answer = "+OK Welcome to Tarnock POP3 server";
    Client->Tag = account;
    WriteLog(DateTimeText() + ": Access granted for '" + account->UserName + "'", LogServer, 0);

    VirtualNode* row = nullptr;
    if (FindAccountNodeByClient(account, row)) {
        VirtualTreeMessages->SetCheckType(row, ctTriStateCheckBox);
        account->AccountNode = row;
        return;
    }
    AddAccountRow(account);
    const QAction* pollServer = findChild<QAction*>(QStringLiteral("cmPollServer"));
    for (const char* name : {"cmPoll", "cmConfirm", "cmPurgeSpam", "cmPurge"}) {
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(name)); a && pollServer)
            a->setEnabled(pollServer->isEnabled());
    }
}

VirtualNode* TPOP3ServerFilterForm::AddAccountRow(ClientCustomData* account)
{
    VirtualNode* row = VirtualTreeMessages->AddChild(nullptr);
    VTMessageData* data = row ? VirtualTreeMessages->GetNodeData<VTMessageData>(row) : nullptr;
    if (!data)
        throw std::runtime_error("VirtualTree failed with AddChild call");
    VirtualTreeMessages->SetCheckType(row, ctTriStateCheckBox);
    data->Account = account;
    data->Subject = account->UserName + " @ " + account->ServerAsTyped;
    data->State = 0;
    data->UserDecision = -1;
    account->AccountNode = row;
    VirtualTreeMessages->InvalidateNode(row);
    return row;
}

void TPOP3ServerFilterForm::Pop3Server1CmdStat(TPop3Server*, TPop3Client* Client, std::int32_t& MsgCount,
                                               std::int32_t& MsgBytes)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (!account)
        return;
    MsgCount = clamp32(account->ServedList.size());
    MsgBytes = clamp32(servedTotal(account));
}

void TPOP3ServerFilterForm::Pop3Server1CmdList(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                               std::int32_t& MsgCount, std::int32_t& MsgBytes)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (!account || MsgNo < 0 || MsgNo > account->ServedList.size()) {
        MsgBytes = 0;
        return;
    }
    if (MsgNo == 0) {
        MsgCount = clamp32(account->ServedList.size());
        MsgBytes = clamp32(servedTotal(account));
        return;
    }
    MsgBytes = clamp32(account->ServedList[MsgNo - 1].size);
}

void TPOP3ServerFilterForm::Pop3Server1CmdListDetail(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                                     std::int32_t& MsgBytes)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (account && validNumber(account, MsgNo))
        MsgBytes = clamp32(account->ServedList[MsgNo - 1].size);
}

void TPOP3ServerFilterForm::Pop3Server1CmdUIDL(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                               QByteArray& UIDL)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (account && validNumber(account, MsgNo))
        UIDL = account->ServedList[MsgNo - 1].id;
}

void TPOP3ServerFilterForm::Pop3Server1CmdUIDLDetail(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                                     QByteArray& UIDL)
{
    const ClientCustomData* account = TaggedAccount(Client);
    UIDL = account && validNumber(account, MsgNo) ? account->ServedList[MsgNo - 1].id : QByteArray();
}

namespace {
// The whole message file of a served entry; a file that cannot be read
// ends the session (the caller's exception).
QByteArray readServedMessage(const ClientCustomData* account, std::int32_t msgNo)
{
    QByteArray path;
    QByteArray text;
    if (!MessageFilePath(account->Folder, account->ServedList[msgNo - 1], &path)
        || !ReadWholeFile(path, &text))
        throw std::runtime_error("Cannot open file \"" + path.toStdString() + "\"");
    return text;
}

// The mail client has the message: its header file and row get the
// delivered state.
void markDelivered(TPOP3ServerFilterForm* form, const ClientCustomData* account, std::int32_t msgNo)
{
    const ServedEntry& entry = account->ServedList[msgNo - 1];
    QByteArray headerPath;
    if (HeaderFilePath(account->Folder, entry, &headerPath))
        AddHeaderFileState(headerPath, Delivered);
    markRow(form, account, entry, Delivered);
}
} // namespace

void TPOP3ServerFilterForm::Pop3Server1Top(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                           std::int32_t ToLine, QByteArray& Head)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (!account || !validNumber(account, MsgNo))
        return;
    const QByteArray message = readServedMessage(account, MsgNo);
    bool whole = false;
    Head = TopOfMessage(message, ToLine, &whole);
    // A client that keeps its mail on the server may take it with a TOP
    // that asks for more lines than the body has: it got the message as
    // RETR gives it. An empty file is no delivery, as for RETR.
    if (whole && !message.isEmpty())
        markDelivered(this, account, MsgNo);
}

void TPOP3ServerFilterForm::Pop3Server1CmdRetr(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                               QByteArray& Msg, QByteArray&)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (!account || !validNumber(account, MsgNo))
        return;
    Msg = readServedMessage(account, MsgNo);
    // An empty file goes out as "-ERR Invalid mail": it was not delivered.
    if (Msg.isEmpty())
        return;
    markDelivered(this, account, MsgNo);
}

void TPOP3ServerFilterForm::Pop3Server1CmdDele(TPop3Server*, TPop3Client* Client, std::int32_t MsgNo,
                                               QByteArray& answer)
{
    const ClientCustomData* account = TaggedAccount(Client);
    if (!account || !validNumber(account, MsgNo))
        answer = "-ERR Wrong message number";
}

void TPOP3ServerFilterForm::Pop3Server1CmdQuit(TPop3Server*, TPop3Client* Client, QByteArray& answer)
{
    // QUIT before a login has no account to sign off.
    ClientCustomData* account = TaggedAccount(Client);
    if (!account)
        return;
    WriteLog(DateTimeText() + ": Bye-bye for '" + account->UserName + "'", LogServer, 0);

    // The server component records each deleted number once.
    QList<ServedEntry> deleted;
    for (std::int32_t n : Client->DeletedMessages)
        if (validNumber(account, n))
            deleted.append(account->ServedList[n - 1]);
    const QList<bool> erased = EraseServedMessages(account->Folder, deleted, [this](const QByteArray& line) {
        WriteLog(DateTimeText() + line, LogServer, 0);
    });
    int kept = 0;
    for (qsizetype i = 0; i < deleted.size(); ++i) {
        if (erased[i])
            markRow(this, account, deleted[i], ErasedLocally);
        else
            ++kept;
    }
    if (kept > 0) {
        // The mail client must not take them for gone: it would fetch them
        // again as new mail at its next session.
        WriteLog(DateTimeText() + ": " + QByteArray::number(kept) + " of " + QByteArray::number(deleted.size())
                     + " messages deleted by the mail client stay in the mailbox of '" + account->UserName
                     + "': the cache folder refused the change",
                 LogServer, 0);
        answer = kSomeNotRemoved;
    }
    VirtualNode* row = nullptr;
    const bool hasRow = FindAccountNodeByClient(account, row);
    if (hasRow)
        VirtualTreeMessages->InvalidateChildren(row, false);

    releaseSession(Client);

    if (account->ResolvedAddress.isEmpty()) {
        // Never polled: the mail client's first QUIT asks for its first poll.
        if (hasRow) {
            VirtualTreeMessages->SetCheckType(row, 4);
            VirtualTreeMessages->InvalidateChildren(row, false);
        }
        TimerPollRemoteServers->SetInterval(150);
        TimerPollRemoteServers->SetEnabled(CheckBoxPollPeriod->isChecked());
        ImmediatePoll = true;
    }
}

void TPOP3ServerFilterForm::Pop3Server1ClientDisconnect(TPop3Server*, TPop3Client* Client)
{
    ClientCustomData* account = TaggedAccount(Client);
    if (!account) {
        // Only a session that got in and lost its account meanwhile; one
        // that never got in holds nothing to miss.
        if (Client->Tag)
            WriteLog(DateTimeText() + ": Error: Client structure is ZERO, bypassed", LogServer, 0);
    } else if (!account->Session || account->Session.object() == Client) {
        // (An account that another session has taken over keeps its flag.)
        account->NoMailClient = true;
    }
    WriteLog(DateTimeText() + ": Logoff " + PeerAddress(Client) + ":" + PeerPort(Client), LogServer, 0);
    releaseSession(Client);
}

void TPOP3ServerFilterForm::Pop3Server1ServerDebug(TPop3Server*, TPop3Client* Client, TDebugType DebugType,
                                                   const QByteArray& OptInformation)
{
    if (OptInformation.isEmpty() && LogShows(LogServer, 1))
        WriteLog(DateTimeText() + ": POP3-server got an empty data from client", LogServer, 1);
    ClientCustomData* account = TaggedAccount(Client);
    if (account && DebugType == dtFromUser)
        account->SessionTick = GetTickCount();
    const int level = OptInformation.size() >= 128 ? 2 : 1;
    // Whole messages are long: build the line only when the pane shows it.
    if (!LogLevelShows(level, FServerLogLevel))
        return;
    const char* kind = DebugType == dtFromUser ? "Client:\t" : DebugType == dtToUser ? "Server:\t" : "Except:\t";
    WriteLog(DateTimeText() + ": " + TraceLabel(account) + " ; " + kind + OptInformation, LogServer, level);
}
