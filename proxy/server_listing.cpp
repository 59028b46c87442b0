#include "proxy/server_listing.h"

#include "platform/atomic_file.h"
#include "proxy/cache_store.h"

#include <QFile>
#include <QList>

#include <algorithm>

namespace {

// A name the poll gives a header file, and nothing that reaches another
// folder.
bool IsHeaderFileName(const QByteArray& name)
{
    return name.size() > static_cast<qsizetype>(sizeof "Hdr-.txt" - 1) && name.size() <= 255
        && name.startsWith(kHeaderPrefix) && name.endsWith(kCacheFileExt) && !name.contains('/')
        && !name.contains('\0') && !name.contains('\n') && !name.contains('\r');
}

} // namespace

ServerListingRecord::State ServerListingRecord::Load(const QByteArray& folder)
{
    const QByteArray path = folder + kServerListingRecordName;
    const std::optional<HeaderFileStamp> stamp = StampHeaderFile(path);
    if (loaded_ && folder == folder_ && stamp == stamp_)
        return state_;
    folder_ = folder;
    loaded_ = true;
    stamp_ = stamp;
    headers_.clear();
    state_ = State::Missing;
    if (!stamp)
        return state_;
    state_ = State::Damaged;
    if (stamp->size > kMaxServerListingRecordBytes)
        return state_;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return state_;
    const QByteArray text = file.read(kMaxServerListingRecordBytes + 1);
    if (text.size() > kMaxServerListingRecordBytes || !text.endsWith(".\n"))
        return state_;
    // Every line a header file name, and the end line last: anything else
    // (a record cut short, another program's file) counts for nothing.
    QSet<QByteArray> headers;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = text.indexOf('\n', from);
        const QByteArray line = text.mid(from, end - from);
        from = end + 1;
        if (from == text.size()) {
            if (line != ".")
                return state_;
            break;
        }
        if (!IsHeaderFileName(line))
            return state_;
        headers.insert(line);
    }
    headers_ = std::move(headers);
    state_ = State::Read;
    return state_;
}

bool ServerListingRecord::Save(const QByteArray& folder, const QSet<QByteArray>& headers, QString* error)
{
    if (Load(folder) == State::Read && headers_ == headers)
        return true;
    QList<QByteArray> names;
    names.reserve(headers.size());
    for (const QByteArray& name : headers) {
        if (IsHeaderFileName(name))
            names.append(name);
    }
    std::sort(names.begin(), names.end());
    QByteArray text;
    for (const QByteArray& name : names)
        text += name + '\n';
    text += ".\n";
    const QByteArray path = folder + kServerListingRecordName;
    if (text.size() > kMaxServerListingRecordBytes) {
        // Read back it would count as damaged; an empty file says so now.
        loaded_ = false;
        QString why;
        if (!folder.isEmpty() && !folder.contains('\0'))
            WriteFileAtomically(QFile::decodeName(path), QByteArray(), &why);
        if (error)
            *error = QStringLiteral("the record would pass %1 bytes").arg(kMaxServerListingRecordBytes);
        return false;
    }
    if (folder.isEmpty() || folder.contains('\0') || !WriteFileAtomically(QFile::decodeName(path), text, error)) {
        if (error && error->isEmpty())
            *error = QStringLiteral("no folder");
        loaded_ = false;
        return false;
    }
    folder_ = folder;
    loaded_ = true;
    stamp_ = StampHeaderFile(path);
    state_ = State::Read;
    headers_ = QSet<QByteArray>(names.cbegin(), names.cend());
    return true;
}
