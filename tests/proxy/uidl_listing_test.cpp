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
        {"a number beyond the count of lines", {{1, "a"}, {9, "b"}}, "b", 9},
        {"a number beyond the count on two lines", {{9, "b"}, {9, "a"}, {1, "c"}}, "a", kAmbiguousUidl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ListedMessageNumber(c.listing, c.uidl), c.number);
    }
}

// A pass takes each message's id from the listing by its number: a number
// given to no line, or to more than one, names no id.
TEST(UidlListing, AMessageHasTheIdOfTheOneLineGivingItsNumber)
{
    const struct {
        const char* name;
        QList<ListedUidl> listing;
        std::int32_t number;
        QByteArray uidl;
    } cases[] = {
        {"in order", {{1, "a"}, {2, "b"}, {3, "c"}}, 2, "b"},
        {"by the line's number, not its place", {{3, "c"}, {1, "a"}}, 3, "c"},
        {"an id on two numbers is each one's", {{1, "a"}, {2, "a"}}, 2, "a"},
        {"not listed", {{1, "a"}}, 2, ""},
        {"a line without an id", {{1, "a"}, {2, ""}}, 2, ""},
        {"two lines of one number", {{1, "a"}, {1, "b"}}, 1, ""},
        {"a line without a number names no message", {{0, "a"}}, 0, ""},
        {"an empty listing", {}, 1, ""},
        {"a number beyond the count of lines", {{1, "a"}, {9, "b"}}, 9, "b"},
        {"two lines of a number beyond the count", {{9, "a"}, {9, "b"}, {1, "c"}}, 9, ""},
        {"a number within the count given to no line", {{1, "a"}, {9, "b"}}, 2, ""},
        {"a negative number names no message", {{-1, "a"}}, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UidlIndex(c.listing, {}).UidlOf(c.number), c.uidl);
    }
}

// A deletion by number only where both listings agree with the cached
// message: its id once, at that number, with one size (which may be any:
// the header tells the message, not its size).
TEST(UidlListing, ADeletionOnlyWhereTheListingsNameTheCachedMessage)
{
    const QList<ListedUidl> uidls = {{1, "a"}, {2, "b"}, {3, "b"}};
    const struct {
        const char* name;
        QList<ListedSize> sizes;
        std::int32_t number;
        QByteArray uidl;
        QByteArray doubt;
    } cases[] = {
        {"the cached message", {{1, 60}, {2, 70}}, 1, "a", ""},
        {"its id on two messages", {{1, 60}, {2, 70}, {3, 70}}, 2, "b", "the server lists its unique id ambiguously"},
        {"its id at another number", {{1, 60}, {2, 70}}, 2, "a",
         "the server's listing does not give its unique id to this number"},
        {"its id not listed", {{1, 60}}, 1, "c", "the server's listing does not give its unique id to this number"},
        {"no size listed", {{2, 60}}, 1, "a", "the server lists no size for it"},
        {"two sizes listed", {{1, 60}, {1, 60}}, 1, "a", "the server lists its size twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeletionDoubt(uidls, c.sizes, c.number, c.uidl), c.doubt);
    }
}

// A poll that tells each message of a repeated id by its header deletes it
// by the one line that gives its number that id; the ad hoc jobs, which do
// not, still find the id ambiguous.
TEST(UidlListing, AMessageOfARepeatedIdIsDeletedByItsOwnLine)
{
    const QList<ListedUidl> uidls = {{1, "a"}, {2, "b"}, {3, "b"}, {4, "c"}, {4, "b"}};
    const QList<ListedSize> sizes = {{1, 60}, {2, 70}, {3, 70}, {4, 80}};
    const UidlIndex index(uidls, sizes);
    EXPECT_EQ(index.Lines("b"), 3);
    EXPECT_EQ(index.Lines("a"), 1);
    EXPECT_EQ(index.Lines("d"), 0);
    EXPECT_EQ(index.RepeatedUidls(), QList<QByteArray>{"b"});
    const struct {
        const char* name;
        std::int32_t number;
        QByteArray uidl;
        QByteArray doubt;
    } cases[] = {
        {"the first of the id", 2, "b", ""},
        {"the second of the id", 3, "b", ""},
        {"a number two lines give", 4, "b", "the server lists its unique id ambiguously"},
        {"another id's number", 1, "b", "the server's listing does not give its unique id to this number"},
        {"a number no line gives", 5, "b", "the server's listing does not give its unique id to this number"},
        {"an id of one line", 1, "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index.DeletionDoubt(c.number, c.uidl, true), c.doubt);
    }
    EXPECT_EQ(index.DeletionDoubt(2, "b"), "the server lists its unique id ambiguously");
    EXPECT_EQ(UidlIndex(uidls, {{1, 60}, {2, 70}}).DeletionDoubt(3, "b", true), "the server lists no size for it");
}

} // namespace
