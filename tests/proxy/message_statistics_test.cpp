// The counts of the statistics dialog and their texts.
#include "proxy/message_statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Row {
    float likelihood;
    int userDecision;
};

struct StatisticsCase {
    const char* name;
    std::vector<Row> rows;
    MessageStatistics expected;
    const char* spamShare;
    const char* mailShare;
    const char* wrongSpamShare;
    const char* wrongMailShare;
};

class MessageStatisticsTest : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(MessageStatisticsTest, CountsAndShares)
{
    const StatisticsCase& c = GetParam();
    MessageStatistics s;
    s.total = static_cast<int>(c.rows.size());
    for (const Row& r : c.rows)
        CountMessage(s, r.likelihood, r.userDecision, 0.5f);
    EXPECT_EQ(s.total, c.expected.total);
    EXPECT_EQ(s.validated, c.expected.validated);
    EXPECT_EQ(s.spam, c.expected.spam);
    EXPECT_EQ(s.mail, c.expected.mail);
    EXPECT_EQ(s.wrongSpam, c.expected.wrongSpam);
    EXPECT_EQ(s.wrongMail, c.expected.wrongMail);
    EXPECT_EQ(ShareText(s.spam, s.total), c.spamShare);
    EXPECT_EQ(ShareText(s.mail, s.total), c.mailShare);
    EXPECT_EQ(ErrorShareText(s.wrongSpam, s.validated), c.wrongSpamShare);
    EXPECT_EQ(ErrorShareText(s.wrongMail, s.validated), c.wrongMailShare);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageStatisticsTest,
    ::testing::Values(
        StatisticsCase{"mixed account", {{0.9f, 0}, {0.8f, 1}, {0.1f, -1}, {0.7f, -1}}, {4, 2, 2, 2, 1, 0},
                       "50.00", "50.00", "50.00", "0.00"},
        StatisticsCase{"nothing confirmed", {{0.9f, -1}, {0.2f, -1}, {0.6f, -1}}, {3, 0, 2, 1, 0, 0},
                       "66.67", "33.33", "n/a", "n/a"},
        StatisticsCase{"confirmed spam judged mail", {{0.2f, 1}, {0.5f, 1}}, {2, 2, 2, 0, 0, 1}, "100.00", "0.00",
                       "0.00", "50.00"},
        StatisticsCase{"the threshold itself is mail, and not wrong", {{0.5f, -1}, {0.5f, 0}}, {2, 1, 0, 2, 0, 0},
                       "0.00", "100.00", "0.00", "0.00"},
        StatisticsCase{"empty", {}, {0, 0, 0, 0, 0, 0}, "", "", "n/a", "n/a"}),
    [](const ::testing::TestParamInfo<StatisticsCase>& info) { return std::to_string(info.index); });

} // namespace
