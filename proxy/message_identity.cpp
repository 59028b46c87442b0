#include "proxy/message_identity.h"

#include "proxy/header_intake.h"
#include "proxy/stored_header.h"

#include <QFile>

#include <algorithm>

namespace {

// Set before the message reached a mailbox: by the transport (RFC 5322
// trace fields but Return-Path, which a delivery may write), the sender
// (originator, destination, identification, informational, resent fields)
// and its MIME fields.
constexpr const char* kBornFields[] = {
    "received",
    "date",       "from",          "sender",        "reply-to",   "to",         "cc",        "bcc",
    "message-id", "in-reply-to",   "references",    "subject",    "comments",
    "resent-date", "resent-from",  "resent-sender", "resent-to",  "resent-cc",  "resent-bcc", "resent-message-id",
    "mime-version", "content-type", "content-transfer-encoding", "content-id", "content-description",
    "content-disposition",
};

// Written by mailbox software into messages it keeps.
constexpr const char* kStoreFields[] = {
    "status", "x-status", "x-uid", "x-uidl", "x-keywords", "x-imap", "x-imapbase", "content-length", "lines",
};

// Trace fields a server puts on top of a message it keeps (its own
// Received line, the envelope it delivered with), also once it was
// retrieved.
constexpr const char* kTraceFields[] = {"received", "return-path", "delivered-to", "x-original-to"};

// How many fields a server may put above the header it first showed: a line
// or two per delivery step; past that it is another header.
constexpr qsizetype kMaxFieldsAddedAbove = 16;

template <std::size_t N>
bool Listed(const QByteArray& name, const char* const (&names)[N])
{
    return std::any_of(std::begin(names), std::end(names),
                       [&](const char* n) { return name == n; });
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// "name:value" with the value's runs of blanks made one blank, none at its ends.
QByteArray Normalized(const QByteArray& name, const QByteArray& value)
{
    QByteArray out = name + ':';
    bool blank = false;
    for (char c : value) {
        if (IsBlank(c)) {
            blank = true;
            continue;
        }
        if (blank && !out.endsWith(':'))
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

struct Field {
    QByteArray name;
    QByteArray normalized;  // "name:value"
};

// The fields of a header, in order, each unfolded.
QList<Field> HeaderFields(const QList<QByteArray>& headerLines)
{
    QList<Field> fields;
    QByteArray name;
    QByteArray value;
    const auto endField = [&] {
        if (name.isEmpty())
            return;
        fields.append({name, Normalized(name, value)});
        name.clear();
        value.clear();
    };
    for (const QByteArray& line : headerLines) {
        if (line.isEmpty())
            break;
        if (IsBlank(line.at(0))) {
            // A folded field goes on; a blank line before any field is none.
            if (!name.isEmpty())
                value += ' ' + line;
            continue;
        }
        endField();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;  // no field
        name = line.left(colon).trimmed().toLower();
        value = line.mid(colon + 1);
    }
    endField();
    return fields;
}

// The identity of the fields from the first'th on.
QList<QByteArray> IdentityOf(const QList<Field>& fields, qsizetype first)
{
    QList<QByteArray> born;
    QList<QByteArray> other;
    for (qsizetype i = first; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (Listed(f.name, kBornFields))
            born.append(f.normalized);
        else if (!Listed(f.name, kStoreFields))
            other.append(f.normalized);
    }
    QList<QByteArray>& identity = born.isEmpty() ? other : born;
    std::sort(identity.begin(), identity.end());
    return identity;
}

} // namespace

QList<QByteArray> MessageIdentity(const QList<QByteArray>& headerLines)
{
    return IdentityOf(HeaderFields(headerLines), 0);
}

bool SameMessageHeader(const QList<QByteArray>& firstShown, const QList<QByteArray>& nowShown)
{
    const QList<QByteArray> was = MessageIdentity(firstShown);
    const QList<Field> now = HeaderFields(nowShown);
    for (qsizetype above = 0;; ++above) {
        if (IdentityOf(now, above) == was)
            return true;
        if (above == now.size() || above == kMaxFieldsAddedAbove || !Listed(now[above].name, kTraceFields))
            return false;
    }
}

void HeaderCheck::Begin(Purpose purpose)
{
    End();
    purpose_ = purpose;
}

void HeaderCheck::Add(const QByteArray& line)
{
    if (ended_ || line.isEmpty()) {
        ended_ = true;
        return;
    }
    if (std::optional<QByteArray> stored = StoredTopLine(line, false, taken_, dropped_))
        lines_.append(*stored);
}

bool HeaderCheck::MatchesStoredFile(const QByteArray& path) const
{
    if (lines_.isEmpty())
        return false;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The server's lines end at the first empty line, or, in a header
    // stored without one, at the first line the program added.
    StoredLineReader reader(file);
    QList<QByteArray> stored;
    QByteArray line;
    const qsizetype own = qstrlen(kOwnHeaderPrefix);
    while (reader.Next(line) && !line.isEmpty()
           && !(line.size() >= own && qstrnicmp(line.constData(), kOwnHeaderPrefix, own) == 0))
        stored.append(line);
    return SameMessageHeader(stored, lines_);
}
