// What the message list and the cache view show of a row, without widgets:
// cell texts, state words, row images, sort order, view filters, colour
// bands and the "Select spam" verdict.
#include "platform/clock.h"
#include "proxy/client_custom_data.h"
#include "proxy/message_row.h"
#include "proxy/row_colour.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <functional>

namespace {

VTMessageData message(float likelihood, int decision = -1)
{
    VTMessageData d;
    d.State = HeaderCached;
    d.Likelihood = likelihood;
    d.UserDecision = decision;
    return d;
}

TEST(MessageRowText, MessageRowCells)
{
    const double arrival = Clock::toDays(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    struct Case {
        const char* name;
        int column;
        std::function<void(VTMessageData&)> fill;
        const char* expected;
    };
    const Case cases[] = {
        {"number", colNumber, [](VTMessageData& d) { d.Number = 17; }, "17"},
        {"subject loses leading blanks", colSubject, [](VTMessageData& d) { d.Subject = "  \tHello "; }, "Hello "},
        {"empty subject is one blank", colSubject, [](VTMessageData& d) { d.Subject = ""; }, " "},
        {"blank subject is one blank", colSubject, [](VTMessageData& d) { d.Subject = "   "; }, " "},
        {"from loses leading blanks", colFrom, [](VTMessageData& d) { d.From = " a@b.example"; }, "a@b.example"},
        {"empty from stays empty", colFrom, [](VTMessageData&) {}, ""},
        {"to", colTo, [](VTMessageData& d) { d.To = " me@example.org"; }, "me@example.org"},
        {"arrival", colDate, [arrival](VTMessageData& d) { d.Arrival = arrival; }, "26/03/04 05:06:07"},
        {"arrival 0 shows nothing", colDate, [](VTMessageData& d) { d.Arrival = 0; }, ""},
        {"size", colSize, [](VTMessageData& d) { d.Size = 2048; }, "2048"},
        {"likelihood", colSpam, [](VTMessageData& d) { d.Likelihood = 0.4567f; }, " 45.67"},
        {"decided spam is 100 whatever the likelihood", colSpam,
         [](VTMessageData& d) { d.Likelihood = 0.1f; d.UserDecision = 1; }, "100.00"},
        {"decided mail is 0 padded to six", colSpam,
         [](VTMessageData& d) { d.Likelihood = 0.8f; d.UserDecision = 0; }, "  0.00"},
        {"state words", colState, [](VTMessageData& d) { d.State = HeaderCached | MessageCached; },
         "header is in cache, message is in cache"},
        {"column outside the header", 9, [](VTMessageData&) {}, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTMessageData d;
        d.UserDecision = -1;
        c.fill(d);
        EXPECT_EQ(CellText(RowKind::Message, d, c.column), QByteArray(c.expected));
    }
}

TEST(MessageRowText, StateWordsInTheirOrder)
{
    struct Case {
        MessageState state;
        const char* expected;
    };
    const Case cases[] = {
        {HeaderCached, "header is in cache"},
        {HeaderCached | MessageCached | Delivered, "header is in cache, message is in cache, delivered to client"},
        {HeaderCached | MessageCached | ErasedLocally, "header is in cache, message was in cache, erased from cache"},
        {HeaderCached | Delivered | DeletedOnServer | ErasedLocally,
         "header is in cache, message was in cache, delivered to client, deleted from remote server, erased from cache"},
        {MessageCached, " , message is in cache"},
        {0, " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(StateWords(c.state), QByteArray(c.expected));
    }
}

TEST(MessageRowText, AccountRowCells)
{
    ClientCustomData account;
    VTMessageData row;
    row.Subject = "joe @ pop.example.org";
    row.To = "Connected";
    row.Account = &account;
    CellContext owns;
    owns.accountOwnsRow = true;

    EXPECT_EQ(CellText(RowKind::Account, row, colNumber, owns), QByteArray("Account:"));
    EXPECT_EQ(CellText(RowKind::Account, row, colSubject, owns), QByteArray("joe @ pop.example.org"));
    EXPECT_EQ(CellText(RowKind::Account, row, colFrom, owns), QByteArray(" ")) << "no error lines";
    account.ErrorLines = {"-ERR bad login", "Connection refused"};
    EXPECT_EQ(CellText(RowKind::Account, row, colFrom, owns), QByteArray("-ERR bad login / Connection refused"));
    EXPECT_EQ(CellText(RowKind::Account, row, colTo, owns), QByteArray("Connected"));
    EXPECT_EQ(CellText(RowKind::Account, row, colDate, owns), QByteArray());

    account.RemainingBytes = account.TotalBytes = 5000;
    account.RemainingCount = account.TotalCount = 3;
    EXPECT_EQ(CellText(RowKind::Account, row, colSize, owns), QByteArray("5000"));
    EXPECT_EQ(CellText(RowKind::Account, row, colState, owns), QByteArray("3 message(s)"));
    account.RemainingBytes = 1200;
    account.RemainingCount = 1;
    EXPECT_EQ(CellText(RowKind::Account, row, colSize, owns), QByteArray("1200 / 5000"));
    EXPECT_EQ(CellText(RowKind::Account, row, colState, owns), QByteArray("1 / 3 message(s)"));
    // Counters belong to the row their account names.
    EXPECT_EQ(CellText(RowKind::Account, row, colSize, {}), QByteArray());
    EXPECT_EQ(CellText(RowKind::Account, row, colState, {}), QByteArray(" "));
    VTMessageData orphan = row;
    orphan.Account = nullptr;
    EXPECT_EQ(CellText(RowKind::Account, orphan, colFrom, owns), QByteArray(" "));
    EXPECT_EQ(CellText(RowKind::Account, orphan, colSpam, owns), QByteArray());
}

TEST(MessageRowText, AccountProgressPercent)
{
    struct Case {
        const char* name;
        int total, received, processed, request, adHoc;
        const char* expected;
    };
    const Case cases[] = {
        {"no request, no ad hoc job", 1000, 100, 200, -1, 0, ""},
        {"retrieving", 1000, 100, 200, 7, 0, " 30.00"},
        {"ad hoc retrieval", 1000, 0, 125, -1, 1, " 12.50"},
        {"ad hoc deletion is not progress", 1000, 0, 125, -1, 2, ""},
        {"at most 100", 1000, 900, 900, 8, 0, "100.00"},
        {"empty mailbox", 0, 0, 0, 7, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientCustomData account;
        account.TotalBytes = c.total;
        account.ReceivedBytes = c.received;
        account.ProcessedBytes = c.processed;
        account.Request = c.request;
        VTMessageData row;
        row.Account = &account;
        CellContext context;
        context.accountOwnsRow = true;
        context.adHocOperation = c.adHoc;
        EXPECT_EQ(CellText(RowKind::Account, row, colSpam, context), QByteArray(c.expected));
    }
}

TEST(MessageRowText, CacheFolderRows)
{
    VTMessageData row;
    row.Subject = "pop.example.org";
    EXPECT_EQ(CellText(RowKind::ServerFolder, row, colNumber), QByteArray("Server:"));
    EXPECT_EQ(CellText(RowKind::UserFolder, row, colNumber), QByteArray("User:"));
    EXPECT_EQ(CellText(RowKind::ServerFolder, row, colSubject), QByteArray("pop.example.org"));
    EXPECT_EQ(CellText(RowKind::UserFolder, row, colFrom), QByteArray(" "));
    EXPECT_EQ(CellText(RowKind::UserFolder, row, colDate), QByteArray());
    EXPECT_EQ(CellText(RowKind::UserFolder, row, colState), QByteArray(" "));
    EXPECT_EQ(CellText(RowKind::UserFolder, row, colSpam), QByteArray());
}

TEST(MessageRowImage, OneImagePerStateAndKind)
{
    struct Case {
        RowKind kind;
        MessageState state;
        int image;
    };
    const int H = HeaderCached, M = MessageCached, D = Delivered, S = DeletedOnServer, E = ErasedLocally;
    const Case cases[] = {
        {RowKind::Account, 0, imgAccount},
        {RowKind::ServerFolder, 0, imgAccount},
        {RowKind::UserFolder, 0, imgUserFolder},
        {RowKind::Message, H, imgHeaderOnly},
        {RowKind::Message, H | M, imgMessageCached},
        {RowKind::Message, H | M | E, imgHeaderOnly},
        {RowKind::Message, H | D, imgDelivered},
        {RowKind::Message, H | M | D, imgDeliveredCached},
        {RowKind::Message, H | D | E, imgDelivered},
        {RowKind::Message, H | S, imgDeletedOnServer},
        {RowKind::Message, H | M | S, imgDeletedMessageCached},
        {RowKind::Message, H | S | E, imgDeletedErased},
        {RowKind::Message, H | D | S | E, imgDeletedDelivered},
        {RowKind::Message, H | M | D | S, imgDeletedMessageCached},
        {RowKind::Message, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " state " << c.state);
        EXPECT_EQ(RowImageIndex(c.kind, c.state), c.image);
    }
}

TEST(MessageRowCompare, ColumnsCompareTheirFields)
{
    VTMessageData a = message(0.2f), b = message(0.9f);
    a.Number = 2;
    b.Number = 10;
    a.Subject = "apple";
    b.Subject = "Banana";
    a.From = "ZED";
    b.From = "zed";
    a.Size = 500;
    b.Size = 50;
    a.Arrival = 100.5;
    b.Arrival = 100.25;
    b.State = HeaderCached | MessageCached;
    EXPECT_LT(CompareMessageRows(a, b, colNumber, 0.5f), 0);
    EXPECT_LT(CompareMessageRows(a, b, colSubject, 0.5f), 0) << "without case";
    EXPECT_EQ(CompareMessageRows(a, b, colFrom, 0.5f), 0);
    EXPECT_GT(CompareMessageRows(a, b, colSize, 0.5f), 0);
    EXPECT_GT(CompareMessageRows(a, b, colDate, 0.5f), 0);
    EXPECT_LT(CompareMessageRows(a, b, colState, 0.5f), 0);
    EXPECT_LT(CompareMessageRows(a, b, colSpam, 0.5f), 0);
    // Only ASCII letters fold; other bytes compare as they are.
    EXPECT_GT(CompareTextAscii("\xc3\xa9", "Z"), 0);
    EXPECT_LT(CompareTextAscii("ab", "ABC"), 0);
}

TEST(MessageRowCompare, SpamColumnTiesGoByDisagreement)
{
    // Confirmed as mail with likelihood 0.8 shows 0.00 like an undecided 0:
    // the disagreeing row sorts after it.
    const VTMessageData disagrees = message(0.8f, 0);
    const VTMessageData undecided = message(0.0f);
    EXPECT_GT(CompareMessageRows(disagrees, undecided, colSpam, 0.5f), 0);
    EXPECT_LT(CompareMessageRows(undecided, disagrees, colSpam, 0.5f), 0);
    EXPECT_EQ(CompareMessageRows(undecided, undecided, colSpam, 0.5f), 0);
}

TEST(RowColour, BandsAgainstTheThreshold)
{
    struct Case {
        float likelihood;
        int decision;
        RowRgb expected;
    };
    const Case cases[] = {
        {0.75f, -1, kSpamRowRgb},     {0.7f, -1, kDoubtfulRowRgb}, {0.5f, -1, kDoubtfulRowRgb},
        {0.3f, -1, kDoubtfulRowRgb},  {0.25f, -1, kMailRowRgb},    {0.1f, 1, kSpamRowRgb},
        {0.95f, 0, kMailRowRgb},      {0.0f, -1, kMailRowRgb},     {1.0f, -1, kSpamRowRgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.likelihood << " decision " << c.decision);
        const RowRgb got = MessageRowRgb(message(c.likelihood, c.decision), 0.5f);
        EXPECT_EQ(got, c.expected);
    }
    // The edges move with the threshold: T 0.8 gives 0.88 and 0.48.
    EXPECT_EQ(SpamBand(0.9f, 0.8f), RowBand::Spam);
    EXPECT_EQ(SpamBand(0.85f, 0.8f), RowBand::Doubtful);
    EXPECT_EQ(SpamBand(0.47f, 0.8f), RowBand::Mail);
}

TEST(RowColour, DisagreementNeedsADecisionAndStrictInequality)
{
    EXPECT_TRUE(DecisionDisagrees(message(0.8f, 0), 0.5f));
    EXPECT_TRUE(DecisionDisagrees(message(0.2f, 1), 0.5f));
    EXPECT_FALSE(DecisionDisagrees(message(0.5f, 0), 0.5f)) << "equality never counts";
    EXPECT_FALSE(DecisionDisagrees(message(0.5f, 1), 0.5f));
    EXPECT_FALSE(DecisionDisagrees(message(0.9f, -1), 0.5f)) << "undecided is never red";
    EXPECT_FALSE(DecisionDisagrees(message(0.9f, 1), 0.5f));
}

TEST(ViewFilter, EachModeShowsItsRows)
{
    const double now = 46000.75;  // a day at 18:00
    struct Case {
        const char* name;
        int mode;
        double headerDate;
        float likelihood;
        int decision;
        bool shown;
    };
    const Case cases[] = {
        {"24h: an hour ago", vfLast24Hours, now - 1.0 / 24, 0, -1, true},
        {"24h: a day and a minute ago", vfLast24Hours, now - 1.0 - 1.0 / 1440, 0, -1, false},
        {"24h: missing header file", vfLast24Hours, 0, 0, -1, false},
        {"today: this morning", vfToday, 46000.1, 0, -1, true},
        {"today: last night", vfToday, 45999.99, 0, -1, false},
        {"unconfirmed", vfUnconfirmed, 0, 0.9f, -1, true},
        {"unconfirmed: confirmed mail", vfUnconfirmed, 0, 0.9f, 0, false},
        {"spam: confirmed", vfSpam, 0, 0.1f, 1, true},
        {"spam: likely", vfSpam, 0, 0.6f, -1, true},
        {"spam: confirmed mail", vfSpam, 0, 0.9f, 0, false},
        {"spam: at the threshold", vfSpam, 0, 0.5f, -1, false},
        {"mail: at the threshold", vfMail, 0, 0.5f, -1, true},
        {"mail: likely spam", vfMail, 0, 0.6f, -1, false},
        {"mail: confirmed mail", vfMail, 0, 0.9f, 0, true},
        {"unknown mode", 9, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ViewFilterShows(c.mode, message(c.likelihood, c.decision), c.headerDate, now, 0.5f), c.shown);
    }
}

TEST(SelectSpam, VerdictByMarkAndCheckBox)
{
    EXPECT_EQ(SelectionVerdict(4, false, 1), 1) << "confirmed spam, box ignored";
    EXPECT_EQ(SelectionVerdict(4, true, 0), 0) << "confirmed mail";
    EXPECT_EQ(SelectionVerdict(4, true, -1), -1) << "marked without a decision is neither";
    EXPECT_EQ(SelectionVerdict(2, true, -1), 1);
    EXPECT_EQ(SelectionVerdict(2, false, 1), 0) << "unconfirmed rows go by their box";
}

} // namespace
