#pragma once
// A server may give the UIDL of a cached message to another message later.
// Each message under one UIDL gets cache files of its own, the links of the
// UIDL's chain: the first the UIDL's own file id, each later one the next id
// of the one before. Which link holds the message the server has now under
// the UIDL is kept in the account folder's chain record (kChainRecordName:
// a line per UIDL that named more than one message: its own file id, the
// number of its current link and that link's file id), not read from which
// files are there: any link's files may go (the purge, the cache view) and
// the poll still finds the server's message by its UIDL, at no cost per
// message for the UIDLs that never named another. Links past the record's
// (left by a cache the record does not cover, or by a record that could not
// be written) are found by their files.
#include "proxy/cache_store.h"
#include "proxy/header_replay_memo.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

#include <optional>

inline constexpr char kChainRecordName[] = "UidlChains.txt";

// The record is read back as input like any other: a link's number only
// orders the links, and one past this is no chain's (a flipped bit, a file
// another program wrote); its line is left out.
inline constexpr int kMaxChainLink = 1 << 30;
// Records of earlier versions give no file id: the current link's id is
// found by walking the chain from its start, a hash a link. Those versions
// made a chain one link longer a pass at most, so such a line past this
// many links is no record of theirs and is left out; the passed links the
// purge asks about are walked as far as this too.
inline constexpr int kMaxWalkedChainLink = 1 << 16;
// A record holds a line per UIDL that named more than one message, at most
// the messages a pass takes (100000) at a file id each side of a number
// (under 320 bytes): lines past this many bytes are no record of the
// program's and are left out.
inline constexpr qint64 kMaxChainRecordBytes = 32 * 1024 * 1024;
// The hashes the reading of a record, and the walk of the links it has
// passed, take at most, over all its chains (each about a microsecond): a
// few real chains of earlier versions fit many times over, a damaged record
// costs a fraction of a second. Chains past it are left out (the purge then
// keeps their links, as for a chain the record does not know).
inline constexpr qint64 kChainWalkBudget = 1 << 18;

// The id of the link after a link of this file id: "h" and the hexadecimal
// SHA-1 of a line feed and the id. No UIDL holds a line feed (the POP3
// client splits lines there), so no UIDL's own id is ever a next id; a next
// id has the form of a hashed id, which the local server serves.
QByteArray NextFileId(const QByteArray& fileId);

// The file id of a message row: that of its header file once a poll named
// it (headerPath), else its UIDL's own.
QByteArray RowFileId(const QByteArray& headerPath, const QByteArray& uidl);

// A link of a chain: its number and its file id.
struct ChainLink {
    int link = 0;
    QByteArray fileId;
};

// The links of a chain from its current one on that hold a message, and the
// link a new message of the chain takes.
struct ChainLinks {
    QList<ChainLink> held;
    ChainLink free;
};

// The chains of one account folder, as its record gives them.
class UidlChains {
public:
    // Reads the folder's record unless it is the one read last (one stat);
    // a folder without a record has no chains. Reading costs in proportion
    // to the record's size.
    void Load(const QByteArray& folder);

    // The link of the message the server has under the UIDL (0: the UIDL's
    // own id), and its file id.
    int CurrentLink(const QByteArray& uidl) const;
    QByteArray CurrentFileId(const QByteArray& uidl) const;
    // The links of the UIDL's chain that hold a message (present: its
    // header is there) from the current one on, up to the first that does
    // not past the current one, which is the free link; the current link
    // is free when neither it nor the next holds one.
    ChainLinks LinksFromCurrent(const QByteArray& uidl,
                                const std::function<bool(const QByteArray& fileId)>& present) const;
    // The file id of a link of the UIDL's chain.
    static QByteArray LinkFileId(const QByteArray& uidl, int link);

    // Makes a later link of the UIDL's chain current, and writes the record
    // to the disk before it returns, durably (a purge may remove the links
    // before it from then on). False and *error when it could not be
    // written: the chain holds for this run, and later runs find the link
    // by its files.
    bool SetCurrentLink(const QByteArray& uidl, int link, QByteArray* error);

    // A link the record has passed: a later link of its chain is current.
    // Its files may go without the poll losing the chain. The links are
    // walked within kChainWalkBudget.
    bool IsPassedLink(const QByteArray& fileId) const;

private:
    void Record(const QByteArray& own, int link, const QByteArray& fileId);

    QByteArray folder_;
    bool loaded_ = false;
    std::optional<HeaderFileStamp> stamp_;  // of the record at the last read; none: there was none
    struct Current {
        int link = 0;
        QByteArray fileId;
    };
    QHash<QByteArray, Current> chains_;  // by the UIDL's own file id
    mutable std::optional<QSet<QByteArray>> passed_;  // walked when first asked
};
