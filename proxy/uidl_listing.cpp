#include "proxy/uidl_listing.h"

std::int32_t ListedMessageNumber(const QList<ListedUidl>& listing, const QByteArray& uidl)
{
    if (uidl.isEmpty())
        return 0;
    const ListedUidl* found = nullptr;
    for (const ListedUidl& line : listing) {
        if (line.Uidl != uidl)
            continue;
        if (found)
            return kAmbiguousUidl;
        found = &line;
    }
    if (!found)
        return 0;
    if (found->Number <= 0)
        return kAmbiguousUidl;
    for (const ListedUidl& line : listing)
        if (&line != found && line.Number == found->Number)
            return kAmbiguousUidl;
    return found->Number;
}
