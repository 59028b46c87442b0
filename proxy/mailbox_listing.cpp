#include "proxy/mailbox_listing.h"

#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/safe_path.h"
#include "proxy/server_listing.h"
#include "proxy/uidl_chain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::int32_t MailboxLockDepth = 0;

namespace {

struct FolderFile {
    QByteArray name;
    qint64 size = 0;
    struct timespec mtime {};
};

bool hasPattern(const QByteArray& name, const char* prefix)
{
    return name.startsWith(prefix) && name.endsWith(kCacheFileExt)
           && name.size() > static_cast<qsizetype>(std::strlen(prefix) + std::strlen(kCacheFileExt));
}

// The regular files of a folder whose names match prefix*.txt, in listing
// order. Symbolic links are not followed: only the folder's own files count.
QList<FolderFile> listFiles(const QByteArray& folder, const char* prefix)
{
    QList<FolderFile> files;
    if (folder.isEmpty() || folder.contains('\0'))
        return files;
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return files;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return files;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!hasPattern(name, prefix))
            continue;
        struct stat st;
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.append(FolderFile{name, static_cast<qint64>(st.st_size), st.st_mtim});
    }
    ::closedir(dir);
    return files;
}

QByteArray withSlash(const QByteArray& folder)
{
    return folder.endsWith('/') ? folder : folder + '/';
}

bool insidePath(const QByteArray& folder, const QByteArray& fileName, QByteArray* path)
{
    QByteArray joined;
    if (!JoinInsideFolder(withSlash(folder), fileName, &joined))
        return false;
    *path = joined;
    return true;
}

// Whether an old header file goes with the purge: by the last whole
// listing of the server when there is one, else by the deleted-on-server
// bit; never while the server still lists the message (it would be fetched
// as new), nor with a message file the mail client has yet to take.
bool OldHeaderGoes(const ServerListingRecord& listing, const QByteArray& name, MessageState state,
                   const QByteArray& base)
{
    switch (listing.state()) {
    case ServerListingRecord::State::Missing:
        return state & DeletedOnServer;
    case ServerListingRecord::State::Damaged:
        return false;
    case ServerListingRecord::State::Read:
        break;
    }
    if (listing.Headers().contains(name))
        return false;
    if (state & (DeletedOnServer | Delivered | ErasedLocally))
        return true;
    QByteArray messagePath;
    struct stat st;
    return !insidePath(base, "Msg" + name.mid(3), &messagePath) || ::lstat(messagePath.constData(), &st) != 0;
}

} // namespace

QList<ServedEntry> BuildServedList(const QByteArray& folder, const QSet<QByteArray>& skip)
{
    QList<FolderFile> files = listFiles(folder, kMessagePrefix);
    if (!skip.isEmpty())
        files.removeIf([&](const FolderFile& f) { return skip.contains(f.name); });
    std::stable_sort(files.begin(), files.end(), [](const FolderFile& a, const FolderFile& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.name < b.name;
    });
    QList<ServedEntry> list;
    list.reserve(files.size());
    for (const FolderFile& f : files) {
        const QByteArray fileId = UidlFromFileName(f.name);
        // A hashed id stands for a UIDL that could not name a file: it is
        // served as it is. Any other name must be the one its id gives: RETR,
        // QUIT and the row marks would otherwise reach another file.
        const bool hashed = IsHashedFileId(fileId);
        QByteArray id = hashed ? fileId : EscapeFileNameChars(fileId, false);
        if (!hashed && SafeFileId(id) != fileId) {
            // A report mail's name holds the blanks of its time stamp, which
            // no UIDL may hold: it is served under the hashed id of its name.
            if (!f.name.startsWith(kReportMailPrefix))
                continue;
            id = SafeFileId(id);
        }
        if (id.isEmpty())
            continue;
        list.append(ServedEntry{id, f.size, fileId});
    }
    return list;
}

int PurgeOldHeaderFiles(const QByteArray& folder, int retentionDays, double nowDays,
                        const std::function<void(const QByteArray&)>& log)
{
    int deleted = 0;
    const QByteArray base = withSlash(folder);
    UidlChains chains;
    chains.Load(base);
    // Read when the first old header asks.
    std::optional<ServerListingRecord> listing;
    for (const FolderFile& f : listFiles(folder, kHeaderPrefix)) {
        QByteArray headerPath;
        if (!insidePath(base, f.name, &headerPath))
            continue;
        const double age = FileDateTime(headerPath);
        if (!(age + retentionDays < nowDays))
            continue;
        if (!listing) {
            listing.emplace();
            listing->Load(base);
        }
        const MessageState state = AttrToMessageState(FileGetAttr(headerPath));
        if (!OldHeaderGoes(*listing, f.name, state, base))
            continue;
        // A link of a reused UIDL goes once the chain's record has passed
        // it; a later link the record does not know yet is found through
        // it (a gap would make that message new again).
        const QByteArray fileId = UidlFromFileName(f.name);
        if (!chains.IsPassedLink(fileId) && FileAge(base + CacheFileNameOfId(kHeaderPrefix, NextFileId(fileId))) >= 0)
            continue;
        if (log)
            log(": Deleting the header file '" + f.name + "'");
        // Its state stays until it goes: a crash before the unlink must not
        // leave a header of a message erased or deleted without its mark.
        if (::unlink(headerPath.constData()) != 0)
            continue;
        ++deleted;
        // "Msg" + the name without "Hdr": the message file of the same id.
        const QByteArray messageName = "Msg" + f.name.mid(3);
        QByteArray messagePath;
        struct stat st;
        if (!insidePath(base, messageName, &messagePath)
            || ::lstat(messagePath.constData(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (log)
            log(": Deleting the message file '" + messageName + "'");
        ::unlink(messagePath.constData());
    }
    return deleted;
}

int PurgeErasedMessageFiles(const QByteArray& folder, const std::function<void(const QByteArray&)>& log,
                            QSet<QByteArray>* left)
{
    int deleted = 0;
    const QByteArray base = withSlash(folder);
    for (const FolderFile& f : listFiles(folder, kHeaderPrefix)) {
        QByteArray headerPath;
        if (!insidePath(base, f.name, &headerPath))
            continue;
        if (!(AttrToMessageState(FileGetAttr(headerPath)) & ErasedLocally))
            continue;
        const QByteArray messageName = "Msg" + f.name.mid(3);
        QByteArray messagePath;
        struct stat st;
        if (!insidePath(base, messageName, &messagePath) || ::lstat(messagePath.constData(), &st) != 0
            || !S_ISREG(st.st_mode))
            continue;
        if (log)
            log(": Deleting the message file '" + messageName + "'");
        if (::unlink(messagePath.constData()) == 0)
            ++deleted;
        else if (left)
            left->insert(messageName);
    }
    return deleted;
}

QList<bool> EraseServedMessages(const QByteArray& folder, const QList<ServedEntry>& entries,
                                const std::function<void(const QByteArray&)>& log)
{
    const auto say = [&](const QByteArray& line) {
        if (log)
            log(line);
    };
    const auto why = [](int error) { return QByteArray(std::strerror(error)); };
    enum Kind { Failed, NoHeader, MarkedBefore, MarkedHere };
    struct Item {
        QByteArray messagePath;
        QByteArray headerPath;
        Kind kind = Failed;
        int attributesBefore = 0;
    };
    QList<Item> items(entries.size());
    bool allMarked = true;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        Item& it = items[i];
        if (!MessageFilePath(folder, entries[i], &it.messagePath)
            || !HeaderFilePath(folder, entries[i], &it.headerPath)) {
            allMarked = false;
            break;
        }
        int error = 0;
        const int attributes = FileGetAttr(it.headerPath, &error);
        if (attributes < 0 && error == ENOENT) {
            it.kind = NoHeader;
            continue;
        }
        if (attributes >= 0 && (AttrToMessageState(attributes) & ErasedLocally)) {
            it.kind = MarkedBefore;
            continue;
        }
        error = attributes < 0 ? (error ? error : EINVAL)
                               : FileSetAttr(it.headerPath, MessageStateToAttr(attributes, ErasedLocally));
        if (error != 0) {
            say(": Cannot mark the header file '" + it.headerPath + "' erased: " + why(error));
            allMarked = false;
            break;
        }
        it.kind = MarkedHere;
        it.attributesBefore = attributes;
    }
    if (!allMarked) {
        // None or all: the marks given here are taken back. One that cannot
        // be taken back stays, and its message is erased after all.
        for (Item& it : items) {
            if (it.kind == NoHeader)
                it.kind = Failed;
            if (it.kind != MarkedHere)
                continue;
            const int error = FileSetAttr(it.headerPath, it.attributesBefore);
            if (error == 0)
                it.kind = Failed;
            else
                say(": Cannot take back the erased mark of the header file '" + it.headerPath + "': " + why(error));
        }
    }
    QList<bool> erased(entries.size(), false);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        if (it.kind == Failed)
            continue;
        say(": Deleting the message file '" + it.messagePath + "'");
        const int error = ::unlink(it.messagePath.constData()) == 0 ? 0 : errno;
        const bool gone = error == 0 || error == ENOENT;
        if (!gone)
            say(": Cannot delete the message file '" + it.messagePath + "': " + why(error));
        // A marked message is erased whether or not its file went.
        erased[i] = gone || it.kind != NoHeader;
    }
    return erased;
}

QByteArray TopOfMessage(const QByteArray& message, std::int32_t toLine, bool* whole)
{
    if (whole)
        *whole = true;
    QByteArray head = "+OK The header will follow now\r\n";
    qsizetype pos = 0;
    const qsizetype n = message.size();
    qint64 index = 0;
    qint64 bodyStart = -1;  // index of the empty line that ends the header
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && message[end] != '\r' && message[end] != '\n')
            ++end;
        const qsizetype lineLength = end - pos;
        if (bodyStart < 0 && lineLength == 0 && index > 0)
            bodyStart = index;
        if (bodyStart >= 0 && index > bodyStart + toLine) {
            if (whole)
                *whole = false;
            break;
        }
        head.append(message.constData() + pos, lineLength);
        head += "\r\n";
        if (end < n && message[end] == '\r' && end + 1 < n && message[end + 1] == '\n')
            pos = end + 2;
        else
            pos = end + 1;
        ++index;
    }
    return head;
}

bool MessageFilePath(const QByteArray& folder, const ServedEntry& entry, QByteArray* path)
{
    return insidePath(folder, kMessagePrefix + entry.fileId + kCacheFileExt, path);
}

bool HeaderFilePath(const QByteArray& folder, const ServedEntry& entry, QByteArray* path)
{
    return insidePath(folder, kHeaderPrefix + entry.fileId + kCacheFileExt, path);
}

bool ReadWholeFile(const QByteArray& path, QByteArray* content)
{
    if (path.isEmpty() || path.contains('\0'))
        return false;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        data.append(buffer, static_cast<qsizetype>(got));
    }
    ::close(fd);
    *content = std::move(data);
    return true;
}

int AddHeaderFileState(const QByteArray& headerPath, MessageState bits)
{
    int error = 0;
    const int attributes = FileGetAttr(headerPath, &error);
    if (attributes < 0)
        return error ? error : EINVAL;
    return FileSetAttr(headerPath, MessageStateToAttr(attributes, bits));
}
