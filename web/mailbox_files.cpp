/*
 * Lists a folder's files whose names match a prefix and suffix, orders them newest first, and
 * deletes all but the newest few. FileNameMatches filters the entries FolderEntries gives,
 * FilesNewestFirst reads each one's modification time with lstat and sorts indices into that list,
 * and KeepNewestFiles unlinks every name after the first keep of that order.
 */
#include "web/mailbox_files.h"

#include "proxy/file_time_order.h"

#include <algorithm>
#include <numeric>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileNameMatches(const QByteArray& name, const char* prefix, const char* suffix)
{
    const QByteArrayView p(prefix), s(suffix);
    // The size check keeps first() and last() in range and stops prefix and suffix from sharing
    // bytes: with "Msg-" and ".txt", "msg-.TXT" matches (8 >= 4 + 4) but "Msg.txt" does not (7 <
    // 8).
    return name.size() >= p.size() + s.size() && QByteArrayView(name).first(p.size()).compare(p, Qt::CaseInsensitive) == 0
           && QByteArrayView(name).last(s.size()).compare(s, Qt::CaseInsensitive) == 0;
}

QList<QByteArray> FilesNewestFirst(const QByteArray& folder, const char* prefix, const char* suffix)
{
    const QByteArray dir = WithoutTrailingSlash(folder);
    // Times in nanoseconds, so that files of one second keep their order.
    FileTimeList files;
    for (const QByteArray& name : FolderEntries(dir, false)) {
        if (!FileNameMatches(name, prefix, suffix))
            continue;
        struct stat st {};
        // An entry whose lstat fails, such as one removed since the listing, is left out of the
        // result.
        if (::lstat((dir + '/' + name).constData(), &st) == 0)
            files.append({name, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    QList<int> order(files.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted rather than the pairs themselves. A negative comparison puts a first, and
    // equal times fall back to name, greater first, so "b.txt" comes before "a.txt" and the order
    // does not depend on the listing.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = CompareFileTimesNewestFirst(files, a, b);
        return c != 0 ? c < 0 : files.at(a).first > files.at(b).first;
    });
    QList<QByteArray> names;
    names.reserve(files.size());
    for (int i : order)
        names.append(files.at(i).first);
    return names;
}

int KeepNewestFiles(const QByteArray& folder, const char* prefix, const char* suffix, int keep)
{
    const QByteArray dir = WithoutTrailingSlash(folder);
    const QList<QByteArray> names = FilesNewestFirst(dir, prefix, suffix);
    int deleted = 0;
    // A negative keep is clamped to 0, so every match is deleted; a keep larger than the list
    // deletes nothing.
    for (qsizetype i = std::max(keep, 0); i < names.size(); ++i)
        if (::unlink((dir + '/' + names.at(i)).constData()) == 0)
            ++deleted;
    return deleted;
}
