// The message a UIDL names in a session's listing: by the number its line
// gave, and only where the listing names it without doubt.
#include "proxy/uidl_listing.h"

#include <gtest/gtest.h>

namespace {

TEST(UidlListing, ANumberOnlyWhereTheListingNamesTheMessageWithoutDoubt)
{
    const struct {
        const char* name;
        QList<ListedUidl> listing;
        QByteArray uidl;
        std::int32_t number;
    } cases[] = {
        {"in order", {{1, "a"}, {2, "b"}, {3, "c"}}, "b", 2},
        {"the line's own number, not its place", {{1, "a"}, {3, "c"}}, "c", 3},
        {"out of order", {{2, "b"}, {1, "a"}}, "a", 1},
        {"absent", {{1, "a"}}, "b", 0},
        {"case matters", {{1, "ABC"}}, "abc", 0},
        {"an empty id is never looked up", {{1, ""}}, "", 0},
        {"an empty listing", {}, "a", 0},
        {"one id on two lines", {{1, "a"}, {2, "a"}}, "a", kAmbiguousUidl},
        {"a line without a number", {{0, "a"}}, "a", kAmbiguousUidl},
        {"its number on another line too", {{1, "b"}, {1, "a"}}, "a", kAmbiguousUidl},
        {"a doubtful neighbour does not matter", {{1, "a"}, {2, "b"}, {2, "c"}}, "a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListedMessageNumber(c.listing, c.uidl), c.number);
    }
}

} // namespace
