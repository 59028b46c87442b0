#pragma once
// The account record: one remote POP3 mailbox, created at a mail client's
// first login to it and kept until the account is forgotten or the program
// ends. Owned by the account table (account_table.h).
#include "proxy/header_replay_memo.h"
#include "proxy/message_identity.h"
#include "proxy/replay_memo_prelude.h"
#include "proxy/retention.h"
#include "proxy/server_listing.h"
#include "proxy/steady_walk.h"
#include "proxy/uidl_chain.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

class TPop3Client;  // the local POP3 server's session of a mail client (proxy/pop3_server.h)
class TPop3Cli;     // the POP3 client that polls an account (proxy/pop3_client.h)
class VirtualNode;  // a row of the tree control (platform/ui/virtual_string_tree.h)

// A non-owning reference to a QObject-derived session or client that reads
// as null once the object is destroyed. Sessions and poll clients are freed
// from queued calls and disconnect handlers; a plain pointer left behind
// would keep the account looking bound (every later login refused) and would
// dangle. T may stay incomplete where the reference is only stored, tested
// or cleared; setting it from a T* and reading it back need T's definition.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(std::nullptr_t) {}
    ObjectRef(T* object) : ref_(toObject(object)) {}

    ObjectRef& operator=(std::nullptr_t)
    {
        ref_.clear();
        return *this;
    }
    ObjectRef& operator=(T* object)
    {
        ref_ = toObject(object);
        return *this;
    }

    // For code that only holds the object as a QObject (queued calls, tests).
    static ObjectRef fromObject(QObject* object)
    {
        ObjectRef r;
        r.ref_ = object;
        return r;
    }

    T* get() const
    {
        static_assert(std::is_base_of_v<QObject, T>, "ObjectRef needs a QObject-derived class");
        return static_cast<T*>(ref_.data());
    }
    T* operator->() const { return get(); }
    QObject* object() const { return ref_.data(); }

    explicit operator bool() const { return !ref_.isNull(); }
    bool isNull() const { return ref_.isNull(); }
    friend bool operator==(const ObjectRef& a, std::nullptr_t) { return a.ref_.isNull(); }
    friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.ref_.data() == b.ref_.data(); }

private:
    static QObject* toObject(T* object) { return object; }
    QPointer<QObject> ref_;
};

// One field of the header of the message in hand: the name lower-cased and
// not trimmed, the value as received (with the blank after the colon).
struct HeaderField {
    QByteArray name;
    QByteArray value;
};
using HeaderList = QList<HeaderField>;

// One message of the mailbox as served to the mail client.
struct ServedEntry {
    QByteArray id;      // the message id (UIDL, escaping undone; a hashed file id as it is)
    qint64 size = 0;    // file size in bytes
    QByteArray fileId;  // the id in the message's file names
};

// One field of a posted report page (its name and value, each decoded),
// with its mark while the form is handled (0 none, 1 matched or spam, -1 to
// be removed); afterwards the name is the id of a pending message.
struct PendingIdEntry {
    QByteArray name;
    QByteArray value;
    int mark = 0;
};

// Error lines a pass keeps for the account row (shown joined in one cell).
// A session meets a few; a server that sends distinct error lines without
// end would otherwise fill memory, each new one compared with all kept.
// Later ones still reach the client log.
inline constexpr qsizetype kMaxAccountErrorLines = 16;

// The cache files of the cached message in hand, as its pass found them:
// read once per message, so that what is decided after the header's replay
// asks the disk nothing again. Dropped once anything may have written them.
struct PolledCacheFiles {
    QByteArray headerPath;
    HeaderFileStamp stamp;
    int attributes = 0;
    bool messageCached = false;
};

// A stored header read before its replay (for the size it recorded), so
// that the replay does not read it again.
struct PreReadHeaderFile {
    QByteArray path;
    HeaderFileStamp stamp;
    QByteArray bytes;
};

struct ClientCustomData {
    QByteArray UserName;        // remote login name
    QByteArray ServerAsTyped;   // server part of the login as typed (with ":" and port when given)
    QByteArray Server;          // remote host
    QByteArray Port;            // remote port as text ("110" when not typed)
    QByteArray Password;        // password of the last PASS (memory only)
    QByteArray PeerAddress;     // bound mail-client session; emptied at release
    QByteArray PeerPort;
    QByteArray FieldName;       // intake: header field being collected
    QByteArray EMail;
    QByteArray Folder;          // cache folder, with a trailing "/"
    float Likelihood = 0.0f;    // message in hand; 2.0 confirmed spam, -2.0 confirmed mail
    std::uint8_t Decision = 0;  // 1 spam
    std::uint16_t Charset = 0xFFFF;  // 0xFFFF = none named
    bool HeaderDecoded = false;
    std::int32_t MessageSize = 0;
    std::int32_t RemainingCount = 0;
    std::int32_t ReceivedBytes = 0;
    std::int32_t ProcessedBytes = 0;
    std::int32_t RemainingBytes = 0;
    std::int32_t TotalBytes = 0;
    std::int32_t TotalCount = 0;
    std::int32_t Request = -1;  // 7 RETR, 8 TOP, -1 none
    bool Replaying = false;
    bool Busy = false;
    bool BodyStarted = false;
    bool OwnHeaderInBody = false;
    ::HeaderList HeaderList;
    qint64 HeaderBytesTaken = 0;    // intake: bytes of the TOP reply stored
    qint64 HeaderBytesDropped = 0;  // and past the stored header's cap
    HeaderCheck Check;              // a TOP n 0 that tells which message a number names
    bool Locked = false;
    bool Aborted = false;
    QList<ServedEntry> ServedList;
    QList<QByteArray> ErrorLines;
    ObjectRef<TPop3Client> Session;  // null = no mail client bound
    ObjectRef<TPop3Cli> PollClient;  // null = not being polled
    std::unique_ptr<QFile> File;     // header or message file open for the message in hand
    QByteArray FilePath;
    VirtualNode* AccountNode = nullptr;  // row in the message list; not owned
    VirtualNode* MessageNode = nullptr;  // row of the message in hand; not owned
    std::uint32_t SessionTick = 0;  // 0 = none
    std::uint32_t PollTick = 0;     // 0 = none
    bool NoMailClient = true;
    bool SessionClosed = false;
    QList<PendingIdEntry> PendingIds;
    QByteArray ResolvedAddress;  // empty = never polled
    QByteArray LastPeerAddress;  // kept after release
    HeaderReplayMemo ReplayMemo;  // stored headers' intake of the last pass
    ReplayMemoPrelude MemoPrelude;  // the first pass's reading of it, under way
    std::optional<PolledCacheFiles> PolledFiles;
    std::optional<PreReadHeaderFile> PreReadHeader;
    UidlChains Chains;            // of the cache folder, as its record was last read
    std::optional<SteadyWalk> LastSteadyWalk;  // the last pass's walk, when it was steady
    ServerListingRecord ServerListing;  // the folder's record of the last whole listing
    ServerKeptDeletions KeptDeletions;  // deletions the server acknowledged in this run

    // The password the remote server last accepted for this account, memory
    // only; compare with ConstantTimeEquals (account_table.h). Empty means
    // none was accepted yet: then nothing may match it.
    QByteArray AcceptedPassword;
    // The remote mailbox (its key, remote_mailbox.h) whose server accepted
    // AcceptedPassword when a local login was checked; logins granted from
    // that password are noted under it, never under what the name resolves
    // to later. Empty when a poll took the password: such logins are noted
    // under no mailbox.
    QByteArray AcceptedMailbox;

    // Ends the binding to the mail-client session: the session fields and
    // the intake state of the message in hand go back to their defaults.
    void UnbindSession()
    {
        PeerAddress.clear();
        PeerPort.clear();
        Session = nullptr;
        NoMailClient = true;
        FieldName.clear();
        Charset = 0xFFFF;
        MessageSize = 0;
        HeaderDecoded = false;
        SessionTick = 0;
    }

    ClientCustomData() = default;
    ClientCustomData(const ClientCustomData&) = delete;
    ClientCustomData& operator=(const ClientCustomData&) = delete;
};
