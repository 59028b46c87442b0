/*
 * Builds a HeaderFileStamp from stat data, with both times as nanoseconds since 1970;
 * StampHeaderFile runs stat on a byte path and refuses one that is empty or holds a NUL byte.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

HeaderFileStamp StampOfStat(const struct stat& st)
{
    HeaderFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

std::optional<HeaderFileStamp> StampHeaderFile(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return StampOfStat(st);
}
