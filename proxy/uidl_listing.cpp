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

QByteArray DeletionDoubt(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes, std::int32_t number,
                         const QByteArray& uidl, std::int32_t storedSize)
{
    const std::int32_t listed = ListedMessageNumber(uidls, uidl);
    if (listed == kAmbiguousUidl)
        return "the server lists its unique id ambiguously";
    if (listed != number)
        return "the server's listing does not give its unique id to this number";
    const ListedSize* line = nullptr;
    for (const ListedSize& s : sizes) {
        if (s.Number != number)
            continue;
        if (line)
            return "the server lists its size twice";
        line = &s;
    }
    if (!line)
        return "the server lists no size for it";
    if (storedSize <= 0)
        return "its header file holds no size to compare";
    if (line->Size != storedSize)
        return "its size on the server (" + QByteArray::number(line->Size) + " bytes) is not the size of the "
               "cached message (" + QByteArray::number(storedSize) + " bytes)";
    return QByteArray();
}
