// The message list as a person sees it: cell texts, row colours, fonts and
// images, sorting by the header and the incremental search with F3.
#include "message_list_fixture.h"

#include "platform/ini_file.h"
#include "proxy/message_row.h"

#include <QFont>
#include <QIcon>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>

namespace msglist {
namespace {

using ViewTest = MessageListTest;

// Checks captions, alignments and widths of both trees' header columns, straight from their
// models, without showing the window.
TEST_F(ViewTest, ColumnsOfBothViews)
{
    const char* captions[] = {"N", "Subject", "From", "To", "Date", "Size", "State", "Spam,%"};
    // Number and Size are right-aligned and Spam,% is centred; every other column is left-aligned.
    const Qt::Alignment alignments[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft,
                                        Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter};
    ASSERT_EQ(list->Header()->ColumnCount(), 8);
    ASSERT_EQ(cache->Header()->ColumnCount(), 8);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(captions[c]));
        EXPECT_EQ(list->Header()->ColumnAlignment(c), alignments[c]);
        EXPECT_EQ(cache->model()->headerData(c, Qt::Horizontal).toString(),
                  c == 0 ? QString() : QString::fromLatin1(captions[c]))
            << "the cache view's first column has no caption";
    }
    // Designed widths: 100 for N, 200 for Subject and 100 for State.
    EXPECT_EQ(list->Header()->ColumnWidth(0), 100);
    EXPECT_EQ(list->Header()->ColumnWidth(1), 200);
    EXPECT_EQ(list->Header()->ColumnWidth(6), 100);
    EXPECT_EQ(form->PageControl->tabText(form->PageControl->indexOf(form->TabSheetMessages)), "Message Flow");
}

// The "N" column has its designed width of 100 pixels, and numbers up to
// four digits show whole in it behind the check box and the image.
TEST_F(ViewTest, NumberColumnHasItsDesignedWidthAndRoomForTheNumbers)
{
    VirtualNode* acc = addAccount("joe");
    std::vector<VirtualNode*> rows;
    for (int n : {1, 10, 123, 4567})
        rows.push_back(addMessage(acc, {.number = n, .subject = "s"}));
    showList();
    EXPECT_EQ(list->header()->sectionSize(0), 100);
    EXPECT_EQ(list->Header()->ColumnWidth(0), 100);
    EXPECT_EQ(cache->header()->sectionSize(0), 100);
    QStyle* style = list->style();
    // The test expects the style to pad the text on both sides by its focus-frame margin plus one
    // pixel, so the room it computes subtracts that padding twice.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (VirtualNode* row : rows) {
        const QModelIndex i = indexOf(list, row, 0);
        ASSERT_TRUE(i.isValid());
        SCOPED_TRACE(i.data().toString().toStdString());
        // The cell as the view lays it out: check box, image, then the text.
        QStyleOptionViewItem opt;
        opt.initFrom(list->viewport());
        // The option is built the way the view lays the cell out: check box, image and text.
        // subElementRect then returns where the text begins.
        opt.rect = list->visualRect(i);
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration
            | QStyleOptionViewItem::HasDisplay;
        opt.decorationSize = list->iconSize();
        opt.text = i.data().toString();
        opt.font = list->font();
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, list);
        // Room runs from the text start to the cell's right edge, minus both paddings. For "4567"
        // it must be at least the advance of those four digits in the list's font.
        const int room = opt.rect.right() + 1 - text.left() - 2 * margin;
        EXPECT_GE(room, QFontMetrics(opt.font).horizontalAdvance(opt.text));
    }
}

// At the window's first size (900 x 600) every column is in view, with no
// scroll bar across. The room the window has beyond the widths set goes to
// State first, up to what its words need ("header is in cache, message is
// in cache, ..." tells mail from spam), then to Subject. Both keep their own
// widths for the settings; a width from the settings file is the least the
// column gets, and a width the user drags it to stays.
TEST_F(ViewTest, FirstSizeShowsEveryColumnAndWideningGivesStateThenSubjectRoom)
{
    VirtualNode* acc = addAccount("joe");
    for (int n = 1; n <= 40; ++n)
        addMessage(acc, {.number = n,
                         .subject = "A subject of the usual length, number " + QByteArray::number(n),
                         .from = "Sender Name <sender@example.org>",
                         .to = "joe@example.net",
                         .likelihood = 0.3f,
                         .state = HeaderCached | MessageCached | (n % 2 ? Delivered : MessageState(0)),
                         .arrival = Clock::toDays(QDateTime(QDate(2026, 12, 14), QTime(22, 43, 58))),
                         .size = 123456});
    form->PageControl->setCurrentWidget(form->TabSheetMessages);
    form->resize(900, 600);
    form->show();
    QHeaderView* h = list->header();
    // The sum of all section widths. The test expects it to equal the viewport width exactly, so
    // the columns neither overhang the view nor leave a gap.
    const auto sections = [&] {
        int sum = 0;
        for (int c = 0; c < kMessageColumnCount; ++c)
            sum += h->sectionSize(c);
        return sum;
    };
    // Sections are resized in later events after show, so the test waits rather than reading the
    // sizes at once.
    ASSERT_TRUE(WaitUntil([&] { return list->viewport()->width() > 0 && sections() == list->viewport()->width(); }))
        << sections() << " of " << list->viewport()->width();
    EXPECT_EQ(form->width(), 900);
    EXPECT_TRUE(WaitUntil([&] { return !list->horizontalScrollBar()->isVisible(); }))
        << h->length() << " of " << list->viewport()->width();
    // Widths set for columns 0 to 7. Only Subject and State may differ from these on screen.
    const int designed[] = {100, 200, 135, 115, 125, 60, 100, 60};
    // The width the longest State text needs. It must exceed 100, or widening the window could not
    // show State growing past its designed width.
    const int stateNeeds = list->ColumnTextWidth(colState);
    ASSERT_GT(stateNeeds, 100) << "the state words are longer than the designed width";
    for (int c = 0; c < kMessageColumnCount; ++c) {
        SCOPED_TRACE(c);
        EXPECT_LE(h->sectionViewportPosition(c) + h->sectionSize(c), list->viewport()->width());
        if (c != colSubject && c != colState) {
            EXPECT_EQ(h->sectionSize(c), designed[c]);
        }
    }
    // No room beyond the widths set at this size: Subject is below its own.
    EXPECT_TRUE(h->sectionSize(colState) >= stateNeeds || h->sectionSize(colSubject) <= designed[colSubject])
        << h->sectionSize(colState) << " " << h->sectionSize(colSubject);
    EXPECT_GE(h->sectionSize(colSubject), 140) << "the subject keeps a readable width";

    const int viewport = list->viewport()->width();
    form->resize(1280, 600);
    // The window grows by 380 pixels and the viewport is expected to grow by the same 380.
    ASSERT_TRUE(WaitUntil([&] { return list->viewport()->width() == viewport + 380; }));
    // State stops at exactly what its text needs; everything beyond that goes to Subject.
    EXPECT_TRUE(WaitUntil([&] { return h->sectionSize(colState) == stateNeeds; })) << h->sectionSize(colState);
    ASSERT_TRUE(WaitUntil([&] { return sections() == list->viewport()->width(); }));
    EXPECT_GE(h->sectionSize(colSubject), designed[colSubject]);
    for (int c = 0; c < kMessageColumnCount; ++c) {
        if (c != colSubject && c != colState) {
            EXPECT_EQ(h->sectionSize(c), designed[c]) << c;
        }
    }
    // Widening the list does not touch the cache view's columns.
    EXPECT_EQ(cache->header()->sectionSize(colFrom), designed[colFrom]);

    // The settings keep the widths set, not the room given.
    IniFile ini(dir.filePath("widths.ini"));
    // Saving stores the widths that were set, not the widths shown: C06 stays 100 even while State
    // shows stateNeeds.
    form->SaveColumnWidths(ini);
    EXPECT_EQ(ini.ReadInteger("MessageColumn", "C01", 0), 200);
    EXPECT_EQ(ini.ReadInteger("MessageColumn", "C06", 0), 100);
    EXPECT_EQ(ini.ReadInteger("MessageColumn", "C07", 0), 60);
    EXPECT_EQ(ini.ReadInteger("MessageColumn", "C00", 0), 100);

    // A width of the settings file is the least State gets, even at the first size.
    ini.WriteInteger("MessageColumn", "C06", 380);
    form->LoadColumnWidths(ini);
    form->resize(900, 600);
    EXPECT_TRUE(WaitUntil([&] { return h->sectionSize(colState) == 380; })) << h->sectionSize(colState);
    EXPECT_EQ(list->Header()->ColumnWidth(colState), 380);

    // The user drags it narrower: it stays so, however wide the window.
    h->resizeSection(colState, 90);
    form->resize(1280, 600);
    ASSERT_TRUE(WaitUntil([&] { return list->viewport()->width() == viewport + 380; }));
    ASSERT_TRUE(WaitUntil([&] { return sections() == list->viewport()->width(); }));
    EXPECT_EQ(h->sectionSize(colState), 90);
    EXPECT_EQ(list->Header()->ColumnWidth(colState), 90);
}

TEST_F(ViewTest, CellTextsOfAccountAndMessageRows)
{
    VirtualNode* acc = addAccount("joe");
    ClientCustomData* account = data(acc)->Account;
    account->ErrorLines = {"-ERR locked"};
    // These counters feed the account row's Size, State and Spam,% cells: Size shows remaining
    // over total bytes as "300 / 900", and State shows the remaining count as "2 message(s)".
    account->RemainingBytes = 300;
    account->TotalBytes = 900;
    account->RemainingCount = 2;
    account->TotalCount = 2;
    account->ReceivedBytes = 100;
    account->ProcessedBytes = 350;
    account->Request = 7;
    // The status text appears in the account row's column 3.
    form->ShowStatus("Receiving", acc, 1);
    const double arrival = Clock::toDays(QDateTime(QDate(2026, 12, 1), QTime(23, 59, 58)));
    // The From field has leading spaces, which the view trims. The empty subject shows as a single
    // space.
    VirtualNode* m = addMessage(acc, {.number = 4, .subject = "", .from = "  a@b.example", .to = "joe@x.example",
                                      .likelihood = 0.8f, .decision = 0, .state = HeaderCached | MessageCached | Delivered,
                                      .arrival = arrival, .size = 1234});
    VirtualNode* n = addMessage(acc, {.number = 5, .subject = " Hello", .likelihood = 0.25f, .decision = 1});
    VirtualNode* o = addMessage(acc, {.number = 6, .subject = "Hi", .likelihood = 0.456f});

    struct Case {
        const char* name;
        VirtualNode* row;
        int column;
        const char* expected;
    };
    // Spam,% shows likelihood times 100 with two decimals in six characters, so 0.456 becomes "
    // 45.60". A decided row shows 0.00 for mail or 100.00 for spam, whatever its likelihood: m has
    // 0.8 with decision 0 and shows "  0.00".
    const Case cases[] = {
        {"account caption", acc, 0, "Account:"},
        {"account subject", acc, 1, "joe @ pop.example.org"},
        {"account errors", acc, 2, "-ERR locked"},
        {"account status", acc, 3, "Receiving"},
        {"account date", acc, 4, ""},
        {"account bytes", acc, 5, "300 / 900"},
        {"account counts", acc, 6, "2 message(s)"},
        {"account progress", acc, 7, " 50.00"},
        {"number", m, 0, "4"},
        {"empty subject", m, 1, " "},
        {"from trimmed", m, 2, "a@b.example"},
        {"to", m, 3, "joe@x.example"},
        {"arrival", m, 4, "26/12/01 23:59:58"},
        {"arrival 0", n, 4, ""},
        {"size", m, 5, "1234"},
        {"state words", m, 6, "header is in cache, message is in cache, delivered to client"},
        {"decided mail", m, 7, "  0.00"},
        {"decided spam", n, 7, "100.00"},
        {"undecided", o, 7, " 45.60"},
        {"subject trimmed", n, 1, "Hello"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(c.row, c.column), QString::fromLatin1(c.expected));
    }
    // No request and no ad hoc job: no progress.
    account->Request = -1;
    EXPECT_EQ(shown(acc, 7), QString());
    form->FAdHocOperation = 1;
    EXPECT_EQ(shown(acc, 7), QStringLiteral(" 50.00"));
}

TEST_F(ViewTest, RowBackgroundsFollowTheBands)
{
    // With the threshold at 0.5, 0.75 is red, values from 0.7 down to 0.3 are yellow and 0.25 is
    // green. A user decision overrides the likelihood band.
    Threshold = 0.5f;
    VirtualNode* acc = addAccount("joe");
    struct Case {
        const char* name;
        float likelihood;
        int decision;
        QColor expected;
    };
    const QColor red(255, 224, 224), yellow(255, 255, 224), green(224, 255, 224);
    const Case cases[] = {
        {"0.75 is red", 0.75f, -1, red},
        {"0.7 is yellow", 0.7f, -1, yellow},
        {"0.5 is yellow", 0.5f, -1, yellow},
        {"0.3 is yellow", 0.3f, -1, yellow},
        {"0.25 is green", 0.25f, -1, green},
        {"confirmed spam is red", 0.1f, 1, red},
        {"confirmed mail is green", 0.9f, 0, green},
    };
    std::vector<VirtualNode*> rows;
    for (const Case& c : cases)
        rows.push_back(addMessage(acc, {.number = int(rows.size()) + 1, .subject = c.name,
                                        .likelihood = c.likelihood, .decision = c.decision}));
    showList();
    const QImage image = list->viewport()->grab().toImage();
    // Column 5 is right-aligned, so its left edge shows the bare background.
    const int x = list->header()->sectionViewportPosition(5) + 3;
    auto background = [&](VirtualNode* n) {
        const QRect r = list->visualRect(indexOf(list, n, 5));
        return image.pixelColor(x, r.center().y());
    };
    EXPECT_EQ(background(acc), QColor(192, 192, 255)) << "account rows are light blue";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(background(rows[i]), cases[i].expected);
    }
    // A selected row keeps its band, darker.
    list->SetSelected(rows[0], true);
    QApplication::processEvents();
    const QImage selected = list->viewport()->grab().toImage();
    const QColor c = selected.pixelColor(x, list->visualRect(indexOf(list, rows[0], 5)).center().y());
    // Selection keeps the band colour and darkens it by the factor 125.
    EXPECT_EQ(c.rgb(), red.darker(125).rgb());
}

TEST_F(ViewTest, FontsAndTextColours)
{
    Threshold = 0.5f;
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0, 0));
    // Time is fixed and the poll period is 60 seconds: disagrees arrived 30 seconds ago and counts
    // as new, while agrees, at 120 seconds, does not.
    Clock::setNowForTest(now);
    PollPeriodSeconds = 60;
    VirtualNode* acc = addAccount("joe");
    VirtualNode* disagrees = addMessage(acc, {.number = 1, .likelihood = 0.8f, .decision = 0,
                                              .arrival = Clock::toDays(now.addSecs(-30))});
    VirtualNode* agrees = addMessage(acc, {.number = 2, .likelihood = 0.8f, .decision = 1,
                                           .arrival = Clock::toDays(now.addSecs(-120))});
    VirtualNode* atThreshold = addMessage(acc, {.number = 3, .likelihood = 0.5f, .decision = 0});
    VirtualNode* undecided = addMessage(acc, {.number = 4, .likelihood = 0.9f});
    VirtualNode* spamLow = addMessage(acc, {.number = 5, .likelihood = 0.2f, .decision = 1});

    EXPECT_TRUE(shownData(acc, 1, Qt::FontRole).value<QFont>().bold()) << "account rows are bold";
    EXPECT_FALSE(shownData(agrees, 1, Qt::FontRole).value<QFont>().bold());
    const QColor red(255, 0, 0), blue(0, 0, 255);
    auto colour = [&](VirtualNode* n, int column) { return shownData(n, column, Qt::ForegroundRole).value<QColor>(); };
    // Spam,% turns red when the decision contradicts the likelihood's side of the threshold: 0.8
    // decided as mail, or 0.2 decided as spam.
    EXPECT_EQ(colour(disagrees, 7), red);
    EXPECT_EQ(colour(spamLow, 7), red);
    EXPECT_NE(colour(agrees, 7), red);
    // A likelihood equal to the threshold does not count as the spam side, so mail decided at 0.5
    // agrees.
    EXPECT_NE(colour(atThreshold, 7), red) << "equality never counts";
    EXPECT_NE(colour(undecided, 7), red) << "an undecided row is never red";
    EXPECT_NE(colour(disagrees, 6), red) << "only the Spam,% column";
    EXPECT_EQ(colour(disagrees, 4), blue) << "arrived within the last poll period";
    EXPECT_NE(colour(agrees, 4), blue);
}

TEST_F(ViewTest, RowImagesByStateAndKind)
{
    VirtualNode* acc = addAccount("joe");
    struct Case {
        MessageState state;
        int image;
    };
    // Each state combination maps to its own image, and ErasedLocally picks the non-cached
    // variant.
    const Case cases[] = {
        {HeaderCached, imgHeaderOnly},
        {HeaderCached | MessageCached, imgMessageCached},
        {HeaderCached | MessageCached | Delivered, imgDeliveredCached},
        {HeaderCached | Delivered | ErasedLocally, imgDelivered},
        {HeaderCached | DeletedOnServer, imgDeletedOnServer},
        {HeaderCached | MessageCached | DeletedOnServer, imgDeletedMessageCached},
        {HeaderCached | DeletedOnServer | ErasedLocally, imgDeletedErased},
        {HeaderCached | Delivered | DeletedOnServer | ErasedLocally, imgDeletedDelivered},
    };
    // The image list holds exactly 10 icons, and each of them has a 16 by 16 pixmap.
    ASSERT_EQ(form->ImageListIcons.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(form->ImageListIcons[i].pixmap(16, 16).isNull()) << "image " << i;
    auto icon = [&](VirtualNode* n, int column = 0) {
        return shownData(n, column, Qt::DecorationRole).value<QIcon>();
    };
    // Comparing cache keys checks that the row shows the very icon from the image list, not merely
    // one that looks the same.
    EXPECT_EQ(icon(acc).cacheKey(), form->ImageListIcons[imgAccount].cacheKey());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        VirtualNode* m = addMessage(acc, {.state = c.state});
        EXPECT_EQ(icon(m).cacheKey(), form->ImageListIcons[c.image].cacheKey());
        EXPECT_TRUE(icon(m, 1).isNull()) << "images only in the first column";
    }
    // The cache view: server rows as accounts, user folders as folders.
    VirtualNode* server = addAccount("pop.example.org", "", cache);
    VirtualNode* user = addMessage(server, {}, cache);
    // A cache row with state 0 is a user folder: it gets the folder image and the "User:" caption.
    data(user, cache)->State = 0;
    EXPECT_EQ(shownData(server, 0, Qt::DecorationRole, cache).value<QIcon>().cacheKey(),
              form->ImageListIcons[imgAccount].cacheKey());
    EXPECT_EQ(shownData(user, 0, Qt::DecorationRole, cache).value<QIcon>().cacheKey(),
              form->ImageListIcons[imgUserFolder].cacheKey());
    EXPECT_EQ(shown(server, 0, Qt::DisplayRole, cache), QStringLiteral("Server:"));
    EXPECT_EQ(shown(user, 0, Qt::DisplayRole, cache), QStringLiteral("User:"));
}

// ---- sorting ---------------------------------------------------------------------------

TEST_F(ViewTest, NumberColumnCyclesAscendingDescendingUnsorted)
{
    VirtualNode* a = addAccount("a");
    for (int n : {3, 1, 2})
        addMessage(a, {.number = n});
    VirtualNode* b = addAccount("b");
    for (int n : {9, 7})
        addMessage(b, {.number = n});
    showList();
    QHeaderView* h = list->header();

    // The first click sorts each account's children ascending by number on their own; rows never
    // move between accounts.
    clickHeader(list, 0);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(shownNumbers(b), (std::vector<int>{7, 9}));
    EXPECT_EQ(h->sortIndicatorSection(), 0);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);

    clickHeader(list, 0);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);

    // Only column 0 has a third step: it drops the sort and its glyph, and rows return to number
    // order, not to the order they were added in.
    clickHeader(list, 0);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{1, 2, 3})) << "rows back in number order";
    EXPECT_EQ(list->Header()->SortColumn(), NoColumn);
    EXPECT_EQ(h->sortIndicatorSection(), -1) << "no sort glyph";

    clickHeader(list, 0);
    EXPECT_EQ(list->Header()->SortColumn(), 0);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
    // Account rows keep their order.
    EXPECT_EQ(list->GetFirst(), a);
}

TEST_F(ViewTest, OtherColumnsToggleWithoutTheUnsortedStep)
{
    VirtualNode* a = addAccount("a");
    addMessage(a, {.number = 1, .subject = "beta"});
    addMessage(a, {.number = 2, .subject = "Alpha"});
    addMessage(a, {.number = 3, .subject = "gamma"});
    showList();
    for (int round = 0; round < 2; ++round) {
        clickHeader(list, 1);
        // Ascending and case-insensitive: "Alpha" comes before "beta", which comes before "gamma",
        // giving rows 2, 1, 3.
        EXPECT_EQ(shownNumbers(a), (std::vector<int>{2, 1, 3})) << "case-insensitive, ascending";
        clickHeader(list, 1);
        EXPECT_EQ(shownNumbers(a), (std::vector<int>{3, 1, 2}));
        EXPECT_EQ(list->Header()->SortColumn(), 1);
    }
}

TEST_F(ViewTest, SpamColumnTiesOrderedByDisagreement)
{
    Threshold = 0.5f;
    VirtualNode* a = addAccount("a");
    addMessage(a, {.number = 1, .likelihood = 0.8f, .decision = 0});  // shows 0.00, drawn red
    addMessage(a, {.number = 2, .likelihood = 0.0f});                 // shows 0.00
    addMessage(a, {.number = 3, .likelihood = 0.4f});
    addMessage(a, {.number = 4, .likelihood = 0.1f, .decision = 1});  // 100.00, red
    addMessage(a, {.number = 5, .likelihood = 1.0f});                 // 100.00
    showList();
    clickHeader(list, 7);
    // Equal shown values are ordered by disagreement: row 2 (0.00, agreeing) comes before row 1
    // (0.00, drawn red), and row 5 before row 4 at 100.00. Descending is the exact reverse.
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{2, 1, 3, 5, 4}));
    clickHeader(list, 7);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{4, 5, 3, 1, 2}));
}

TEST_F(ViewTest, ResortWithoutPositionKeepsTheDirection)
{
    VirtualNode* a = addAccount("a");
    addMessage(a, {.number = 1, .size = 10});
    addMessage(a, {.number = 2, .size = 30});
    showList();
    clickHeader(list, 5);
    clickHeader(list, 5);
    ASSERT_EQ(list->Header()->SortDirection(), sdDescending);
    addMessage(a, {.number = 3, .size = 20});
    addMessage(a, {.number = 4, .size = 40});
    // The cache refresh and the status timer re-sort this way.
    form->VirtualTreeCacheHeaderClick(list, 5, Qt::LeftButton, Qt::NoModifier, -1, -1);
    EXPECT_EQ(list->Header()->SortDirection(), sdDescending);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{4, 2, 3, 1}));
    // Also on column 0: no step of the cycle.
    clickHeader(list, 0);
    clickHeader(list, 0);
    // Two clicks left column 0 descending; a re-sort without a position keeps it descending
    // instead of stepping on to unsorted.
    form->VirtualTreeCacheHeaderClick(list, 0, Qt::LeftButton, Qt::NoModifier, -1, -1);
    EXPECT_EQ(list->Header()->SortColumn(), 0);
    EXPECT_EQ(list->Header()->SortDirection(), sdDescending);
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{4, 3, 2, 1}));
}

TEST_F(ViewTest, CacheViewSortsItsMessageRowsOnly)
{
    VirtualNode* server = addAccount("pop.example.org", "", cache);
    VirtualNode* user = addMessage(server, {.number = 0}, cache);
    data(user, cache)->State = 0;
    for (int n : {2, 3, 1})
        addMessage(user, {.number = n}, cache);
    // In the cache view a header click sorts the message rows under a user folder; server and
    // folder rows keep their places.
    form->VirtualTreeCacheHeaderClick(cache, 0, Qt::LeftButton, Qt::NoModifier, 5, 5);
    EXPECT_EQ(shownNumbers(user, cache), (std::vector<int>{1, 2, 3}));
}

// ---- incremental search ---------------------------------------------------------------

TEST_F(ViewTest, IncrementalSearchOverTheFocusedColumnAndF3)
{
    VirtualNode* a = addAccount("abc-user");
    VirtualNode* m1 = addMessage(a, {.number = 1, .subject = "abc in subject", .from = "xyz@example.org"});
    VirtualNode* m2 = addMessage(a, {.number = 2, .from = "fooABCbar@example.org"});
    VirtualNode* m3 = addMessage(a, {.number = 3, .from = "Abc <abc@example.org>"});
    showList();
    // Column 2 is From. Typed text matches a substring of it without regard to case, and m1's From
    // does not contain it.
    list->SetFocusedColumn(2);
    typeText(list, "abc");
    EXPECT_EQ(list->FocusedNode(), m2) << "a substring of From, without case";
    EXPECT_TRUE(list->Selected(m2));
    // The search text is kept in lower case: "SUBJ" is stored as "subj" later in this case.
    EXPECT_EQ(form->FSearchText, QByteArray("abc"));
    EXPECT_EQ(panel(1), QStringLiteral("abc"));
    EXPECT_EQ(panel(2), QStringLiteral("Press F3 to repeat last search"));

    typeKey(list, Qt::Key_F3);
    EXPECT_EQ(list->FocusedNode(), m3) << "F3 finds the next match";
    EXPECT_EQ(form->FSearchText, QByteArray("abc"));
    // After F3 the incremental search is no longer active, but the stored text remains for the
    // next F3.
    EXPECT_FALSE(SearchActive);
    typeKey(list, Qt::Key_F3);
    // From m3, F3 wraps past m1, whose From does not match, back to m2.
    EXPECT_EQ(list->FocusedNode(), m2) << "and wraps around";

    // Subject column: the first row matches on its Subject.
    list->SetFocusedNode(a);
    list->SetFocusedColumn(1);
    // Cancelling the running search makes the next keys start a fresh text instead of extending
    // "abc".
    list->CancelIncrementalSearch();
    typeText(list, "SUBJ");
    EXPECT_EQ(list->FocusedNode(), m1);
    EXPECT_EQ(form->FSearchText, QByteArray("subj"));
}

TEST_F(ViewTest, OnlySubjectFromAndToAreSearchable)
{
    VirtualNode* a = addAccount("a");
    VirtualNode* m1 = addMessage(a, {.number = 1, .subject = "abc", .from = "abc"});
    addMessage(a, {.number = 2, .subject = "abc"});
    showList();
    list->SetFocusedNode(m1);
    // Column 4 is Date, which cannot be searched. Typing moves nothing, empties panel 1, shows the
    // hint in panel 2 and clears FSearchText.
    list->SetFocusedColumn(4);
    form->FSearchText = "abc";
    typeText(list, "abc");
    EXPECT_EQ(list->FocusedNode(), m1) << "no row matches";
    EXPECT_EQ(panel(1), QString());
    EXPECT_EQ(panel(2), QStringLiteral("Only 'Subject', 'From', and 'To' are searchable"));
    EXPECT_TRUE(form->FSearchText.isEmpty());

    // Panel 2 is cleared first, so the hint seen after F3 proves that F3 itself refuses the Date
    // column.
    form->ShowStatus("", nullptr, 2);
    form->FSearchText = "abc";
    typeKey(list, Qt::Key_F3);
    EXPECT_EQ(list->FocusedNode(), m1);
    EXPECT_EQ(panel(2), QStringLiteral("Only 'Subject', 'From', and 'To' are searchable"));
}

} // namespace
} // namespace msglist
