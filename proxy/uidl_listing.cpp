/*
 * Indexes a UIDL listing and a LIST size listing in one pass each, counting the lines that carry
 * each UIDL and each message number, so lookups can tell a single answer from a repeated or
 * missing one. DeletionDoubt builds on these lookups to return a reason to doubt deleting a
 * message by number, or an empty text when there is none.
 */
#include "proxy/uidl_listing.h"

UidlIndex::UidlIndex(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes)
{
    byUidl_.reserve(uidls.size());
    byPlace_.resize(static_cast<std::size_t>(uidls.size()));
    sizes_.reserve(sizes.size());
    for (const ListedUidl& line : uidls) {
        // Empty UIDLs are indexed by number only. Repeats raise the count and keep the first
        // line's number.
        if (!line.Uidl.isEmpty()) {
            Named& n = byUidl_[line.Uidl];
            if (n.lines++ == 0)
                n.number = line.Number;
        }
        // Numbers from 1 to the line count index a vector; any other number, whether 0, negative
        // or larger, goes to a hash. Lines numbered 1, 2 and 7 leave slot 3 with no lines.
        Numbered& m = line.Number >= 1 && line.Number <= uidls.size() ? byPlace_[std::size_t(line.Number - 1)]
                                                                       : byOtherNumber_[line.Number];
        if (m.lines++ == 0)
            m.uidl = line.Uidl;
    }
    for (const ListedSize& line : sizes) {
        Sized& s = sizes_[line.Number];
        if (s.lines++ == 0)
            s.size = line.Size;
    }
}

const UidlIndex::Numbered* UidlIndex::LineOf(std::int32_t number) const
{
    if (number >= 1 && std::size_t(number) <= byPlace_.size()) {
        const Numbered& m = byPlace_[std::size_t(number - 1)];
        // An in-range number that no line carried reads as absent.
        return m.lines > 0 ? &m : nullptr;
    }
    const auto it = byOtherNumber_.constFind(number);
    return it == byOtherNumber_.cend() ? nullptr : &*it;
}

QByteArray UidlIndex::UidlOf(std::int32_t number) const
{
    const Numbered* m = number > 0 ? LineOf(number) : nullptr;
    if (!m || m->lines != 1)
        return QByteArray();
    return m->uidl;
}

std::int32_t UidlIndex::NumberOf(const QByteArray& uidl) const
{
    if (uidl.isEmpty())
        return 0;
    const auto it = byUidl_.constFind(uidl);
    if (it == byUidl_.cend())
        return 0;
    const Numbered* line = LineOf(it->number);
    // A UIDL is ambiguous when it has several lines, a nonpositive number, or a number it shares:
    // "1 a" and "1 b" make both ambiguous.
    if (it->lines > 1 || it->number <= 0 || (line && line->lines > 1))
        return kAmbiguousUidl;
    return it->number;
}

int UidlIndex::Lines(const QByteArray& uidl) const
{
    const auto it = byUidl_.constFind(uidl);
    return it == byUidl_.cend() ? 0 : it->lines;
}

QList<QByteArray> UidlIndex::RepeatedUidls() const
{
    QList<QByteArray> repeated;
    for (auto it = byUidl_.cbegin(); it != byUidl_.cend(); ++it)
        if (it->lines > 1)
            repeated.append(it.key());
    return repeated;
}

QByteArray UidlIndex::DeletionDoubt(std::int32_t number, const QByteArray& uidl, bool eachItsOwn) const
{
    // With eachItsOwn, a repeated UIDL is accepted when the number's single line carries it.
    if (eachItsOwn && Lines(uidl) > 1) {
        const Numbered* line = number > 0 ? LineOf(number) : nullptr;
        if (line && line->lines != 1)
            return "the server lists its unique id ambiguously";
        if (!line || line->uidl != uidl)
            return "the server's listing does not give its unique id to this number";
    } else {
        const std::int32_t listed = NumberOf(uidl);
        if (listed == kAmbiguousUidl)
            return "the server lists its unique id ambiguously";
        if (listed != number)
            return "the server's listing does not give its unique id to this number";
    }
    const auto line = sizes_.constFind(number);
    if (line == sizes_.cend())
        return "the server lists no size for it";
    if (line->lines > 1)
        return "the server lists its size twice";
    return QByteArray();
}

std::int32_t ListedMessageNumber(const QList<ListedUidl>& listing, const QByteArray& uidl)
{
    return UidlIndex(listing, {}).NumberOf(uidl);
}

QByteArray DeletionDoubt(const QList<ListedUidl>& uidls, const QList<ListedSize>& sizes, std::int32_t number,
                         const QByteArray& uidl)
{
    return UidlIndex(uidls, sizes).DeletionDoubt(number, uidl);
}
