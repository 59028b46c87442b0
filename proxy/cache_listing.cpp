/*
 * Lists the cached header files of a folder and turns each into a message row. CachedMessageRow
 * fills the paths, UIDL, state and arrival time from the files on disk. ReadStoredHeaderSummary
 * then fills Subject, From, To, Date and the proxy's own header fields from the stored lines. For
 * removal, RemovableCacheFolder first resolves a folder to its place inside the cache root, and
 * RemoveCacheFolder then deletes it.
 */
#include "proxy/cache_listing.h"

#include "platform/decimal_text.h"
#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/header_intake.h"
#include "proxy/safe_path.h"
#include "proxy/stored_header.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool startsWith(const QByteArray& line, const char* prefix)
{
    return line.startsWith(prefix);
}

// The rest of a line whose name (from its second character on) is rest of
// name: "ubject:" matches "Subject:" and "subject:".
bool fieldLine(const QByteArray& line, const char* nameTail, QByteArray& value)
{
    const qsizetype n = qstrlen(nameTail);
    if (line.size() < n + 1 || line.mid(1, n) != nameTail)
        return false;
    value = line.mid(1 + n);
    return true;
}

// Bytes up to 0x20 count as blanks, so " \tHi \r" becomes "Hi".
QByteArray trimmedBlanks(const QByteArray& text)
{
    // Blanks and control characters at both ends.
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20)
        --e;
    return text.mid(b, e - b);
}

} // namespace

QList<QByteArray> ListHeaderFiles(const QByteArray& folder)
{
    // Kept only when the name starts with the header prefix, ends with the cache extension and is
    // at least 8 bytes long.
    QList<QByteArray> names = FolderEntries(folder, false);
    names.removeIf([](const QByteArray& n) {
        return !n.startsWith(kHeaderPrefix) || !n.endsWith(kCacheFileExt) || n.size() < 8;
    });
    return names;
}

VTMessageData CachedMessageRow(const QByteArray& folder, const QByteArray& headerFileName, std::int32_t number)
{
    // Size stays 0 and UserDecision stays -1 until ReadStoredHeaderSummary finds their lines.
    VTMessageData row;
    row.Number = number;
    row.Size = 0;
    row.UserDecision = -1;
    row.HeaderPath = folder + '/' + headerFileName;
    const QByteArray id = UidlFromFileName(headerFileName);  // still escaped
    // The message path keeps the escaped id so that it names the file as stored; only Uidl is
    // unescaped.
    row.Uidl = EscapeFileNameChars(id, false);
    row.MessagePath = folder + '/' + kMessagePrefix + id + kCacheFileExt;
    // HeaderCached is always set because each row comes from a header file; MessageCached is set
    // only when FileAge gives a non-negative age for the message file.
    row.State = AttrToMessageState(FileGetAttr(row.HeaderPath)) | HeaderCached;
    if (FileAge(row.MessagePath) >= 0)
        row.State |= MessageCached;
    row.Arrival = FileDateTime(row.HeaderPath);
    return row;
}

// False only when the file cannot be opened; fields missing from the file keep whatever the row
// held.
bool ReadStoredHeaderSummary(const QByteArray& path, VTMessageData& row)
{
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    StoredLineReader reader(file);
    ReadStoredHeaderSummary(reader, row);
    return true;
}

void ReadStoredHeaderSummary(StoredLineReader& reader, VTMessageData& row)
{
    QByteArray line;
    QByteArray value;
    // A field that appears twice ends with its last value. Likelihood falls back to 0 when its
    // text does not parse. AutoDecision is 1 only for a value of exactly 1.0. UserDecision is 0
    // when UserDecisionIsMail accepts the text, otherwise 1.
    while (reader.Next(line)) {
        if (fieldLine(line, "ubject:", value))
            row.Subject = trimmedBlanks(value);
        else if (fieldLine(line, "rom:", value))
            row.From = trimmedBlanks(value);
        else if (fieldLine(line, "o:", value))
            row.To = trimmedBlanks(value);
        else if (fieldLine(line, "ate:", value))
            row.Date = trimmedBlanks(value);
        else if (startsWith(line, "X-Tarnock-MessageSize:"))
            row.Size = HeaderInteger(line.mid(qstrlen("X-Tarnock-MessageSize:")));
        else if (startsWith(line, "X-Tarnock-SpamLikelihood:"))
            row.Likelihood = static_cast<float>(
                ParseDecimal(line.mid(qstrlen("X-Tarnock-SpamLikelihood:"))).value_or(0.0));
        else if (startsWith(line, "X-Tarnock-AutoDecision:"))
            row.AutoDecision =
                ParseDecimal(line.mid(qstrlen("X-Tarnock-AutoDecision:"))).value_or(0.0) == 1.0 ? 1 : 0;
        else if (startsWith(line, "X-Tarnock-UserDecision:"))
            row.UserDecision = UserDecisionIsMail(line.mid(qstrlen("X-Tarnock-UserDecision:"))) ? 0 : 1;
    }
}

QByteArray RemovableCacheFolder(const QByteArray& cacheRoot, const QByteArray& folder)
{
    struct stat st {};
    const QByteArray path = WithoutTrailingSlash(folder);
    // lstat does not follow a symbolic link, so a link to a folder fails S_ISDIR and yields an
    // empty result, just like a missing path.
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return QByteArray();
    return CanonicalAccountFolder(cacheRoot, path);
}

int RemoveCacheFolder(const QByteArray& folder)
{
    // 0 on success; 1 when either the tree deletion or the rmdir of the emptied folder (its
    // trailing slash stripped) fails.
    if (DeleteFolderTree(folder) != 0)
        return 1;
    return ::rmdir(WithoutTrailingSlash(folder).constData()) == 0 ? 0 : 1;
}
