#include "proxy/message_row.h"

#include "platform/clock.h"
#include "proxy/client_custom_data.h"
#include "proxy/row_colour.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {
const QByteArray kBlank(" ");

// TrimLeft: blanks and control characters go.
QByteArray trimLeft(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    return text.mid(i);
}

QByteArray percentText(double percent)
{
    // Always a full stop, whatever the locale.
    return QString::asprintf("%6.2f", percent).toLatin1();
}

QByteArray accountCellText(const VTMessageData& row, int column, const CellContext& context)
{
    const ClientCustomData* account = row.Account;
    const bool counters = account && context.accountOwnsRow;
    switch (column) {
    case colNumber: return "Account:";
    case colSubject: return row.Subject;
    case colFrom:
        if (!account || account->ErrorLines.isEmpty())
            return kBlank;
        return account->ErrorLines.join(" / ");
    case colTo: return row.To;
    case colDate: return {};
    case colSize: {
        if (!counters)
            return {};
        QByteArray text = QByteArray::number(account->RemainingBytes);
        if (account->RemainingBytes != account->TotalBytes)
            text += " / " + QByteArray::number(account->TotalBytes);
        return text;
    }
    case colState: {
        if (!counters)
            return kBlank;
        QByteArray text = QByteArray::number(account->RemainingCount);
        if (account->RemainingCount != account->TotalCount)
            text += " / " + QByteArray::number(account->TotalCount);
        return text + " message(s)";
    }
    case colSpam: {
        if (!account || account->TotalBytes <= 0
            || (account->Request == -1 && context.adHocOperation != 1))
            return {};
        const double done = static_cast<double>(account->ReceivedBytes) + account->ProcessedBytes;
        return percentText(std::min(100.0, done * 100.0 / account->TotalBytes));
    }
    default: return kBlank;
    }
}

QByteArray folderCellText(RowKind kind, const VTMessageData& row, int column)
{
    switch (column) {
    case colNumber: return kind == RowKind::ServerFolder ? "Server:" : "User:";
    case colSubject: return row.Subject;
    case colDate:
    case colSize:
    case colSpam: return {};
    default: return kBlank;
    }
}

QByteArray messageCellText(const VTMessageData& row, int column)
{
    switch (column) {
    case colNumber: return QByteArray::number(row.Number);
    case colSubject: {
        const QByteArray s = trimLeft(row.Subject);
        return s.isEmpty() ? kBlank : s;
    }
    case colFrom: return trimLeft(row.From);
    case colTo: return trimLeft(row.To);
    case colDate: return ArrivalText(row.Arrival);
    case colSize: return QByteArray::number(row.Size);
    case colState: return StateWords(row.State);
    case colSpam: return SpamPercentText(row);
    default: return kBlank;
    }
}

int sign(double d)
{
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

double shownSpamValue(const VTMessageData& row)
{
    return static_cast<double>(SpamValue(row)) * 100.0;
}
} // namespace

QByteArray CellText(RowKind kind, const VTMessageData& row, int column, const CellContext& context)
{
    switch (kind) {
    case RowKind::Account: return accountCellText(row, column, context);
    case RowKind::ServerFolder:
    case RowKind::UserFolder: return folderCellText(kind, row, column);
    default: return messageCellText(row, column);
    }
}

QByteArray StateWords(MessageState state)
{
    // The text starts as the cell's blank; a row without its header keeps
    // that blank before the comma of its first word.
    QByteArray text = (state & HeaderCached) ? QByteArray("header is in cache") : kBlank;
    if (state & ErasedLocally)
        text += ", message was in cache";
    else if (state & MessageCached)
        text += ", message is in cache";
    if (state & Delivered)
        text += ", delivered to client";
    if (state & DeletedOnServer)
        text += ", deleted from remote server";
    if (state & ErasedLocally)
        text += ", erased from cache";
    return text;
}

QByteArray ArrivalText(double arrival)
{
    if (arrival == 0.0)
        return {};
    return Clock::wallClockOfDays(arrival).toString(QStringLiteral("yy/MM/dd HH:mm:ss")).toLatin1();
}

QByteArray SpamPercentText(const VTMessageData& row)
{
    return percentText(shownSpamValue(row));
}

int RowImageIndex(RowKind kind, MessageState state)
{
    switch (kind) {
    case RowKind::Account:
    case RowKind::ServerFolder: return imgAccount;
    case RowKind::UserFolder: return imgUserFolder;
    default: break;
    }
    // Each rule overrides the one before.
    int image = -1;
    if (state & HeaderCached)
        image = imgHeaderOnly;
    if (state & ErasedLocally)
        image = imgHeaderOnly;
    else if (state & MessageCached)
        image = imgMessageCached;
    if (state & Delivered) {
        if (state & ErasedLocally)
            image = imgDelivered;
        else if (state & MessageCached)
            image = imgDeliveredCached;
        else
            image = imgDelivered;
    }
    if (state & DeletedOnServer) {
        if (state & ErasedLocally)
            image = (state & Delivered) ? imgDeletedDelivered : imgDeletedErased;
        else if (state & MessageCached)
            image = imgDeletedMessageCached;
        else
            image = imgDeletedOnServer;
    }
    return image;
}

int CompareTextAscii(const QByteArray& a, const QByteArray& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'a' && ca <= 'z')
            ca -= 'a' - 'A';
        if (cb >= 'a' && cb <= 'z')
            cb -= 'a' - 'A';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareMessageRows(const VTMessageData& a, const VTMessageData& b, int column, float threshold)
{
    switch (column) {
    case colNumber: return sign(static_cast<double>(a.Number) - b.Number);
    case colSubject: return CompareTextAscii(a.Subject, b.Subject);
    case colFrom: return CompareTextAscii(a.From, b.From);
    case colTo: return CompareTextAscii(a.To, b.To);
    case colDate: return sign(a.Arrival - b.Arrival);
    case colSize: return sign(static_cast<double>(a.Size) - b.Size);
    case colState: return sign(static_cast<double>(a.State) - b.State);
    case colSpam: {
        const int byValue = sign(shownSpamValue(a) - shownSpamValue(b));
        if (byValue != 0)
            return byValue;
        return int(DecisionDisagrees(a, threshold)) - int(DecisionDisagrees(b, threshold));
    }
    default: return 0;
    }
}

bool IsSpamForFilter(const VTMessageData& row, float threshold)
{
    return row.UserDecision == 1 || (row.UserDecision == -1 && row.Likelihood > threshold);
}

bool ViewFilterShows(int mode, const VTMessageData& row, double headerDate, double now, float threshold)
{
    switch (mode) {
    case vfLast24Hours: return headerDate + 1.0 > now;
    case vfToday: return std::trunc(headerDate) == std::trunc(now);
    case vfUnconfirmed: return row.UserDecision == -1;
    case vfSpam: return IsSpamForFilter(row, threshold);
    case vfMail: return !IsSpamForFilter(row, threshold);
    default: return true;
    }
}

int SelectionVerdict(std::uint8_t pollMark, bool checked, int userDecision)
{
    if (pollMark == 4) {
        if (userDecision == 1)
            return 1;
        if (userDecision == 0)
            return 0;
        return -1;
    }
    return checked ? 1 : 0;
}
