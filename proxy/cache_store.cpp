#include "proxy/cache_store.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The characters a desktop file name cannot hold, in the order of their
// stand-ins U+00C0..U+00C8.
constexpr char kReserved[] = "\\/:*?\"<>|";
constexpr int kReservedCount = 9;
// UTF-8 of U+00C0..U+00C8: 0xC3 followed by 0x80..0x88.
constexpr unsigned char kStandInLead = 0xC3;
constexpr unsigned char kStandInFirst = 0x80;

// Each byte's place in kReserved, or -1: a pass names a file of every
// cached message, a byte at a time.
constexpr std::array<signed char, 256> kReservedIndex = [] {
    std::array<signed char, 256> index{};
    index.fill(-1);
    for (int i = 0; i < kReservedCount; ++i)
        index[static_cast<unsigned char>(kReserved[i])] = static_cast<signed char>(i);
    return index;
}();

int reservedIndex(char c)
{
    return kReservedIndex[static_cast<unsigned char>(c)];
}

// Empties the folder open as dirFd; takes ownership of dirFd.
int emptyFolder(int dirFd)
{
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 1;
    }
    int result = 0;
    // Entries are deleted while the listing runs; readdir copes with that,
    // and nothing is added to the folder meanwhile.
    while (result == 0) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0)
                result = 1;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone meanwhile
            result = 1;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // Folders whose names begin with "." are not ours to delete.
            if (name[0] == '.')
                continue;
            const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || emptyFolder(sub) != 0 || ::unlinkat(dirFd, name, AT_REMOVEDIR) != 0)
                result = 1;
            continue;
        }
        // Files, and symbolic links themselves (never their targets). The
        // attributes go with the file, so there is nothing to clear first.
        if (::unlinkat(dirFd, name, 0) != 0)
            result = 1;
    }
    ::closedir(dir);
    return result;
}

} // namespace

QByteArray EscapeFileNameChars(const QByteArray& text, bool escape)
{
    // Most ids hold nothing to stand in for: the text itself, shared.
    if (escape && std::none_of(text.cbegin(), text.cend(), [](char c) { return reservedIndex(c) >= 0; }))
        return text;
    QByteArray out;
    out.reserve(escape ? text.size() * 2 : text.size());
    if (escape) {
        for (char c : text) {
            const int i = reservedIndex(c);
            if (i < 0) {
                out += c;
            } else {
                out += static_cast<char>(kStandInLead);
                out += static_cast<char>(kStandInFirst + i);
            }
        }
        return out;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == kStandInLead && i + 1 < text.size()) {
            const auto n = static_cast<unsigned char>(text[i + 1]);
            if (n >= kStandInFirst && n < kStandInFirst + kReservedCount) {
                out += kReserved[n - kStandInFirst];
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool IsHashedFileId(const QByteArray& text)
{
    if (text.size() != 41 || text.at(0) != 'h')
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        const char c = text.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool IsPlainFileIdText(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > kMaxPlainUidlLength || IsHashedFileId(text))
        return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E)
            return false;
    }
    return true;
}

QByteArray SafeFileId(const QByteArray& text)
{
    if (IsPlainFileIdText(text))
        return EscapeFileNameChars(text, true);
    return HashedFileId(text);
}

QByteArray HashedFileId(const QByteArray& text)
{
    return 'h' + QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex();
}

QByteArray HeaderFileName(const QByteArray& uidl) { return CacheFileNameOfId(kHeaderPrefix, SafeFileId(uidl)); }
QByteArray MessageFileName(const QByteArray& uidl) { return CacheFileNameOfId(kMessagePrefix, SafeFileId(uidl)); }
QByteArray PreviewFileName(const QByteArray& uidl) { return CacheFileNameOfId(kPreviewPrefix, SafeFileId(uidl)); }

QByteArray CacheFileNameOfId(const char* prefix, const QByteArray& fileId)
{
    // One allocation: a pass names a file of every cached message.
    const qsizetype prefixSize = qsizetype(qstrlen(prefix));
    const qsizetype extSize = qsizetype(qstrlen(kCacheFileExt));
    QByteArray name(prefixSize + fileId.size() + extSize, Qt::Uninitialized);
    char* out = name.data();
    std::memcpy(out, prefix, size_t(prefixSize));
    std::memcpy(out + prefixSize, fileId.constData(), size_t(fileId.size()));
    std::memcpy(out + prefixSize + fileId.size(), kCacheFileExt, size_t(extSize));
    return name;
}

QByteArray FileIdOfPath(const QByteArray& path)
{
    return UidlFromFileName(path.mid(path.lastIndexOf('/') + 1));
}

QByteArray SiblingCacheFile(const QByteArray& headerPath, const char* prefix)
{
    const qsizetype slash = headerPath.lastIndexOf('/');
    QByteArray path = headerPath;
    if (QByteArrayView(headerPath).sliced(slash + 1).startsWith(kHeaderPrefix))
        path.replace(slash + 1, qstrlen(kHeaderPrefix), prefix);
    return path;
}

bool IsSiblingCacheFile(const QByteArray& path, const QByteArray& headerPath, const char* prefix)
{
    const qsizetype slash = headerPath.lastIndexOf('/');
    const QByteArrayView name = QByteArrayView(headerPath).sliced(slash + 1);
    if (!name.startsWith(kHeaderPrefix))
        return path == headerPath;
    const QByteArrayView folder = QByteArrayView(headerPath).first(slash + 1);
    const QByteArrayView rest = name.sliced(qstrlen(kHeaderPrefix));
    const QByteArrayView own(prefix);
    const QByteArrayView p(path);
    return p.size() == folder.size() + own.size() + rest.size() && p.startsWith(folder)
        && p.sliced(folder.size()).startsWith(own) && p.endsWith(rest);
}

QByteArray UidlFromFileName(const QByteArray& fileName)
{
    // Four characters of prefix, four of ".txt".
    if (fileName.size() <= 8)
        return QByteArray();
    return fileName.mid(4, fileName.size() - 8);
}

MessageState AttrToMessageState(int attributes)
{
    if (attributes < 0)
        return 0;
    MessageState state = 0;
    if (attributes & faArchive)
        state |= Delivered;
    if (attributes & faHidden)
        state |= DeletedOnServer;
    if (attributes & faReadOnly)
        state |= ErasedLocally;
    return state;
}

int MessageStateToAttr(int attributes, MessageState state)
{
    int result = attributes < 0 ? 0 : attributes;
    if (state & Delivered)
        result |= faArchive;
    if (state & DeletedOnServer)
        result |= faHidden;
    if (state & ErasedLocally)
        result |= faReadOnly;
    return result;
}

int ClearFileAttributes(const QByteArray& path)
{
    return FileSetAttr(path, 0);
}

int DeleteFolderTree(const QByteArray& folder)
{
    if (folder.isEmpty() || folder.contains('\0'))
        return 1;
    // O_NOFOLLOW: a folder that is a symbolic link is refused, not emptied.
    // A trailing "/" would make the system follow the link all the same.
    QByteArray path = folder;
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 1;
    return emptyFolder(fd);
}

QByteArray SlashesToBackslashes(const QByteArray& text)
{
    if (text.isEmpty())
        return text;
    const bool leading = text.startsWith('/');
    const bool trailing = text.endsWith('/');
    // Rooted, so ".." can never climb above the start.
    QByteArray out = NormalizePath('/' + text);
    if (!leading)
        out.remove(0, 1);
    if (trailing && !out.isEmpty() && !out.endsWith('/'))
        out += '/';
    return out;
}
