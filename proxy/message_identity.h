#pragma once
// Which message a header belongs to, whatever the mailbox software of a
// server writes into it. A server that keeps mail in mailbox files adds or
// rewrites lines once a message was retrieved or a session ended (Status,
// X-Status, X-UID, X-UIDL, X-Keywords, X-IMAPbase, Content-Length, Lines,
// ...), and some add a line that changes at every retrieval; the size LIST
// gives moves with them. None of that writes the fields a message is born
// with: the transport's Received lines, the originator, destination,
// identification and informational fields, and the MIME fields. So a
// message's identity is the set of those fields, each unfolded with every
// run of blanks made one blank; a header without any of them has the set of
// its fields but the ones stores are known to write.
#include <QByteArray>
#include <QList>

#include <cstdint>

// The identity of the header of these lines (as the header file stores
// them; lines past the first empty one are not read): its fields as
// "name:value", names lower-cased, sorted.
QList<QByteArray> MessageIdentity(const QList<QByteArray>& headerLines);

// Whether a header a server shows now is that of the message whose header
// it first showed: the same identity, once the trace fields it may have put
// on top since (its Received line, Return-Path, Delivered-To, X-Original-To
// of a delivery) are left out. Two messages that differ by more are two.
bool SameMessageHeader(const QList<QByteArray>& firstShown, const QList<QByteArray>& nowShown);

// The check of which message a number names on the server now: the header
// of a reply (a TOP n 0, or the start of a RETR or TOP the ad hoc job
// writes into a row's files) taken line by line as the intake would store
// it (capped, foreign own lines and pseudo-fields renamed) up to its first
// empty line, and compared by identity with a stored header file. The poll
// and the ad hoc jobs hold one each, which says also what the reply is for.
class HeaderCheck {
public:
    enum class Purpose : std::uint8_t {
        None,
        Identify,  // a LIST size the header file did not record: same message, or another?
        Delete,    // the last look before a DELE
        Retrieve,  // a message or preview written into the files of a cached row
    };

    // A check starts: lines from here on are its reply's.
    void Begin(Purpose purpose);
    void End() { *this = HeaderCheck(); }
    bool Active() const { return purpose_ != Purpose::None; }
    Purpose purpose() const { return purpose_; }

    // One received line of the reply.
    void Add(const QByteArray& line);
    // The reply's header is that of the message the stored header file
    // holds (false when the file cannot be read or no header came).
    bool MatchesStoredFile(const QByteArray& path) const;

private:
    Purpose purpose_ = Purpose::None;
    QList<QByteArray> lines_;
    qint64 taken_ = 0;
    qint64 dropped_ = 0;
    bool ended_ = false;
};
