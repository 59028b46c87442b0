#pragma once
// What the message list and the cache view show of a row, without widgets:
// cell texts, the state words, the row image, the sort order of message
// rows, the view filters and the spam/mail choice of "Select spam".
#include "proxy/vt_message_data.h"

#include <QByteArray>
#include <cstdint>

// The kinds of rows of the two views: the message list has account rows
// over message rows; the cache view has server and user folder rows over
// message rows.
enum class RowKind { Account, ServerFolder, UserFolder, Message };

// Columns of both views.
enum MessageColumn {
    colNumber = 0,
    colSubject = 1,
    colFrom = 2,
    colTo = 3,
    colDate = 4,
    colSize = 5,
    colState = 6,
    colSpam = 7,
    kMessageColumnCount = 8,
};

// What a cell text needs besides the row itself.
struct CellContext {
    // The row's account names this row as its account row (only then are
    // the poll counters its own).
    bool accountOwnsRow = false;
    // An ad hoc retrieval runs (1), which also shows the progress.
    int adHocOperation = 0;
};

// The text of one cell. A column outside 0..7 gives the initial blank.
QByteArray CellText(RowKind kind, const VTMessageData& row, int column, const CellContext& context = {});

// "header is in cache, message is in cache, delivered to client, ..."
QByteArray StateWords(MessageState state);

// Arrival as "yy/MM/dd HH:mm:ss"; empty for 0 (not known).
QByteArray ArrivalText(double arrival);

// "%6.2f" of the shown spam value in percent (the decision when given).
QByteArray SpamPercentText(const VTMessageData& row);

// Row images of ImageListIcons.
enum RowImage {
    imgHeaderOnly = 0,          // header cached, message not (or erased locally)
    imgMessageCached = 1,
    imgDelivered = 2,           // delivered, message no longer in the cache
    imgDeletedDelivered = 3,    // deleted on the server, delivered, erased locally
    imgDeletedOnServer = 4,     // deleted on the server, header only
    imgUserFolder = 5,
    imgAccount = 6,             // account row, server folder row
    imgDeletedErased = 7,       // deleted on the server, erased locally, never delivered
    imgDeletedMessageCached = 8,
    imgDeliveredCached = 9,     // delivered, message still in the cache
    kRowImageCount = 10,
};
int RowImageIndex(RowKind kind, MessageState state);

// Sort order of two message rows for a column, ascending (negative, 0,
// positive); the caller negates it for a descending sort.
int CompareMessageRows(const VTMessageData& a, const VTMessageData& b, int column, float threshold);

// The platform's CompareText: ordinal, with ASCII letters upper-cased.
int CompareTextAscii(const QByteArray& a, const QByteArray& b);

// View filter modes of ApplyMessageViewFilter.
enum ViewFilterMode {
    vfLast24Hours = 0,
    vfToday = 1,
    vfUnconfirmed = 2,
    vfSpam = 3,
    vfMail = 4,
};

// Whether a message row stays visible under a filter mode. headerDate is
// the date of the row's header file (days, 0 when it is missing), now the
// current moment in the same form. Unknown modes show the row.
bool ViewFilterShows(int mode, const VTMessageData& row, double headerDate, double now, float threshold);

// The spam condition of the filters: confirmed spam, or undecided with a
// likelihood above the threshold.
bool IsSpamForFilter(const VTMessageData& row, float threshold);

// What "Select spam"/"Select mail" takes a row for: 1 spam, 0 mail, -1
// neither. A confirmed row (poll mark 4) goes by its decision; any other by
// its check box (checked = spam; unchecked and undecided = mail).
int SelectionVerdict(std::uint8_t pollMark, bool checked, int userDecision);
