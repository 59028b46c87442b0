// What the memo of stored headers keeps besides the intake's outcome: the
// header's attributes while the file is as it was, and which messages were
// already found due and never reviewed, so that a pass says so only once.
#include "proxy/header_replay_memo.h"

#include <gtest/gtest.h>

namespace {

HeaderFileStamp Stamp(std::int64_t changedNs)
{
    HeaderFileStamp s;
    s.device = 1;
    s.inode = 2;
    s.size = 300;
    s.modifiedNs = 1000;
    s.changedNs = changedNs;
    return s;
}

} // namespace

TEST(HeaderReplayMemo, AttributesHoldWhileTheFileIsAsItWas)
{
    HeaderReplayMemo memo;
    memo.BeginPass();
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
    memo.KeepAttributes("Hdr-1.txt", Stamp(5), 32);
    EXPECT_EQ(memo.Attributes("Hdr-1.txt", Stamp(5)), 32);
    // Writing an attribute moves the change time.
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(6)));
    EXPECT_FALSE(memo.Attributes("Hdr-2.txt", Stamp(5)));
    memo.EndPass();

    // Kept while passes reach the file; gone after one that did not, or
    // once the file is forgotten.
    memo.BeginPass();
    EXPECT_EQ(memo.Attributes("Hdr-1.txt", Stamp(5)), 32);
    memo.EndPass();
    memo.BeginPass();
    memo.EndPass();
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
    memo.KeepAttributes("Hdr-1.txt", Stamp(5), 32);
    memo.Forget("Hdr-1.txt");
    EXPECT_FALSE(memo.Attributes("Hdr-1.txt", Stamp(5)));
}

TEST(HeaderReplayMemo, AMessageFoundNeverReviewedIsSaidSoOnce)
{
    HeaderReplayMemo memo;
    const struct {
        const char* name;
        bool found;  // the pass finds the message due and never reviewed
        bool first;  // and says so
    } passes[] = {
        {"first found", true, true},
        {"found again", true, false},
        {"and again", true, false},
        {"reviewed, or gone from the server", false, false},
        {"found so once more", true, true},
    };
    for (const auto& p : passes) {
        SCOPED_TRACE(p.name);
        memo.BeginPass();
        if (p.found)
            EXPECT_EQ(memo.FirstFoundNeverReviewed("Hdr-1.txt"), p.first);
        memo.EndPass();
    }

    // A pass cut before its end forgets nothing; a new header at the path
    // is another message.
    memo.BeginPass();
    memo.BeginPass();
    EXPECT_FALSE(memo.FirstFoundNeverReviewed("Hdr-1.txt"));
    memo.Forget("Hdr-1.txt");
    EXPECT_TRUE(memo.FirstFoundNeverReviewed("Hdr-1.txt"));
}
