#pragma once
// A remote mailbox's UIDL listing as one session received it, and the
// message a UIDL names in it. A job acts on a message by the number the
// server gave it, and only where the listing names it without doubt: a
// server that lists out of order or gives two messages one id must not make
// a retrieval or a deletion hit another message.
#include <QByteArray>
#include <QList>

#include <cstdint>

struct ListedUidl {
    std::int32_t Number = 0;  // as the listing line gave it; 0 when it had none
    QByteArray Uidl;
};

// One line of a session's LIST listing.
struct ListedSize {
    std::int32_t Number = 0;
    std::int32_t Size = 0;
};

// The number of the message listed with exactly this UIDL (case matters).
// 0 when no line names it; kAmbiguousUidl when more than one line does, when
// its line has no number, or when another line has the same number.
inline constexpr std::int32_t kAmbiguousUidl = -1;
std::int32_t ListedMessageNumber(const QList<ListedUidl>& listing, const QByteArray& uidl);

// Why the message of this number must not be deleted as the cached message
// of this UIDL, whose header file recorded storedSize bytes (0: none); empty
// when it may. The session's UIDL listing must name the UIDL exactly once,
// at this number, and its LIST size must be the recorded one: a server that
// gives an id to a second message, or swaps ids, would otherwise have a
// message deleted that the user never saw.
QByteArray DeletionDoubt(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes, std::int32_t number,
                         const QByteArray& uidl, std::int32_t storedSize);
