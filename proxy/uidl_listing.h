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

// The number of the message listed with exactly this UIDL (case matters).
// 0 when no line names it; kAmbiguousUidl when more than one line does, when
// its line has no number, or when another line has the same number.
inline constexpr std::int32_t kAmbiguousUidl = -1;
std::int32_t ListedMessageNumber(const QList<ListedUidl>& listing, const QByteArray& uidl);
