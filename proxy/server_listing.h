#pragma once
// Which messages the server listed at the account's last poll pass that saw
// the whole listing, as the names of their header files ("Hdr-<id>.txt"),
// kept in the account folder (kServerListingRecordName: a name a line, then
// a line "."). The purge of old header files goes by it: a server may keep
// what it acknowledged deleting, and may have deleted what it never
// confirmed.
#include "platform/file_stamp.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

inline constexpr char kServerListingRecordName[] = "ServerListing.txt";

// A record longer than this is not one the program wrote: the names of the
// most messages a pass takes (100000), at the longest header file name.
inline constexpr qint64 kMaxServerListingRecordBytes = 16 * 1024 * 1024;

class ServerListingRecord {
public:
    enum class State {
        Missing,  // no record: no pass saw a whole listing since the cache began
        Damaged,  // not a record the program wrote whole
        Read,
    };
    // Reads the folder's record unless it is the one read or written last
    // (one stat).
    State Load(const QByteArray& folder);
    State state() const { return state_; }
    const QSet<QByteArray>& Headers() const { return headers_; }
    // Makes these names the folder's record (replaced atomically) unless it
    // holds them already. False and *error when it could not be written.
    // A record that would pass kMaxServerListingRecordBytes is not written:
    // the folder's record is left damaged instead (the purge removes
    // nothing), as an older one could miss messages the server lists now.
    bool Save(const QByteArray& folder, const QSet<QByteArray>& headers, QString* error = nullptr);

private:
    QByteArray folder_;
    bool loaded_ = false;
    std::optional<HeaderFileStamp> stamp_;  // of the record as last read or written
    State state_ = State::Missing;
    QSet<QByteArray> headers_;
};
