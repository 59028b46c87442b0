#pragma once
// A remote mailbox's UIDL listing as one session received it, and the
// message a UIDL names in it. A job acts on a message by the number the
// server gave it, and only where the listing names it without doubt: a
// server that lists out of order or gives two messages one id must not make
// a retrieval or a deletion hit another message.
#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <vector>

struct ListedUidl {
    std::int32_t Number = 0;  // as the listing line gave it; 0 when it had none
    QByteArray Uidl;
    bool operator==(const ListedUidl&) const = default;
};

// One line of a session's LIST listing.
struct ListedSize {
    std::int32_t Number = 0;
    std::int32_t Size = 0;
    bool operator==(const ListedSize&) const = default;
};

inline constexpr std::int32_t kAmbiguousUidl = -1;

// A session's UIDL and LIST listings, indexed once, so that a pass looks a
// message up instead of walking the listings for each message.
class UidlIndex {
public:
    UidlIndex() = default;
    UidlIndex(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes);

    // The UIDL the listing gives this number; empty when no line or more
    // than one line gives it (the message has no id of its own).
    QByteArray UidlOf(std::int32_t number) const;

    // The number of the message listed with exactly this UIDL (case
    // matters). 0 when no line names it; kAmbiguousUidl when more than one
    // line does, when its line has no number, or when another line has the
    // same number.
    std::int32_t NumberOf(const QByteArray& uidl) const;

    // How many lines name exactly this UIDL.
    int Lines(const QByteArray& uidl) const;
    // The UIDLs more than one line names, each once.
    QList<QByteArray> RepeatedUidls() const;

    // Why the message of this number must not be deleted as the cached
    // message of this UIDL; empty when it may. The UIDL listing must name
    // the UIDL exactly once, at this number, and LIST must give it one size:
    // a server that gives an id to a second message, or swaps ids, would
    // otherwise have a message deleted that the user never saw. (Its size
    // tells nothing: mailbox software changes it. Its header does, which the
    // caller asks before the DELE.)
    //
    // A poll that tells each message of a repeated UIDL by its header (each
    // in files of its own) asks with eachItsOwn: then the number's line
    // must name the UIDL, once, and LIST give it one size.
    QByteArray DeletionDoubt(std::int32_t number, const QByteArray& uidl, bool eachItsOwn = false) const;

private:
    struct Named {
        std::int32_t number = 0;
        int lines = 0;
    };
    struct Numbered {
        QByteArray uidl;
        int lines = 0;
    };
    struct Sized {
        std::int32_t size = 0;
        int lines = 0;
    };
    // The line of a number, or null when no line gives it.
    const Numbered* LineOf(std::int32_t number) const;

    QHash<QByteArray, Named> byUidl_;
    // Numbers 1 to the count of lines by place, as servers number their
    // messages (a pass asks for each in turn); any other number by hash.
    std::vector<Numbered> byPlace_;
    QHash<std::int32_t, Numbered> byOtherNumber_;
    QHash<std::int32_t, Sized> sizes_;
};

// The same questions of listings not indexed (a one-off look-up).
std::int32_t ListedMessageNumber(const QList<ListedUidl>& listing, const QByteArray& uidl);
QByteArray DeletionDoubt(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes, std::int32_t number,
                         const QByteArray& uidl);
