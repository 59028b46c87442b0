#include "platform/file_attributes.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The stored text is at most a few digits; anything longer is not ours.
constexpr std::size_t kMaxAttrText = 16;

// Days from 1899-12-30 (day 0 of the date-time form) to 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// A path with a NUL byte inside cannot name a file; refuse it rather than
// let the C call see a shorter path.
bool validPath(const QByteArray& path)
{
    return !path.isEmpty() && !path.contains('\0');
}

// The attributes from what a getxattr call read (n bytes of buf, or -1
// with errno), or -1 with *error.
int attributesRead(ssize_t n, const char* buf, int* error)
{
    const int e = errno;
    auto fail = [error](int code) {
        if (error)
            *error = code;
        return -1;
    };
    if (error)
        *error = 0;
    if (n < 0)
        return fail(e == ERANGE ? EINVAL : e);
    if (n == 0)
        return fail(EINVAL);
    int value = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] < '0' || buf[i] > '9')
            return fail(EINVAL);
        value = value * 10 + (buf[i] - '0');
        if (value > 0xFFFF)
            return fail(EINVAL);
    }
    return value & faKept;
}

} // namespace

int FileGetAttr(const QByteArray& path, int* error)
{
    auto fail = [error](int code) {
        if (error)
            *error = code;
        return -1;
    };
    if (error)
        *error = 0;
    if (!validPath(path))
        return fail(EINVAL);

    char buf[kMaxAttrText + 1];
    const ssize_t n = ::getxattr(path.constData(), kAttributesXattrName, buf, kMaxAttrText);
    if (n < 0 && errno == ENODATA)
        return 0;  // the file is there (else ENOENT) and has no attribute
    return attributesRead(n, buf, error);
}

int FileGetAttr(int fd, int* error)
{
    char buf[kMaxAttrText + 1];
    const ssize_t n = ::fgetxattr(fd, kAttributesXattrName, buf, kMaxAttrText);
    if (n < 0 && errno == ENODATA) {
        if (error)
            *error = 0;
        return 0;  // an open file without the attribute
    }
    return attributesRead(n, buf, error);
}

int FileSetAttr(const QByteArray& path, int attributes)
{
    if (!validPath(path))
        return EINVAL;
    const int kept = attributes & faKept;
    if (kept == 0) {
        if (::removexattr(path.constData(), kAttributesXattrName) == 0)
            return 0;
        const int e = errno;
        if (e != ENODATA)
            return e;
        // Nothing to remove; still report a missing file.
        struct stat st;
        return ::stat(path.constData(), &st) == 0 ? 0 : errno;
    }
    const QByteArray text = QByteArray::number(kept);
    if (::setxattr(path.constData(), kAttributesXattrName, text.constData(),
                   static_cast<size_t>(text.size()), 0)
        != 0)
        return errno;
    return 0;
}

QString FileAttrErrorText(int error)
{
    if (error == ENOTSUP)
        return QStringLiteral("the file system does not keep extended attributes");
    return QString::fromLocal8Bit(std::strerror(error));
}

qint64 FileAge(const QByteArray& path)
{
    if (!validPath(path))
        return -1;
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return -1;
    return static_cast<qint64>(st.st_mtim.tv_sec);
}

double FileDateTime(qint64 fileAge)
{
    if (fileAge == -1)
        return 0.0;
    const std::time_t t = static_cast<std::time_t>(fileAge);
    if (static_cast<qint64>(t) != fileAge)
        return 0.0;
    struct tm local;
    if (!::localtime_r(&t, &local))
        return 0.0;
    // Local wall-clock seconds since 1970, then days since 1899-12-30.
    const double localSeconds = static_cast<double>(fileAge) + static_cast<double>(local.tm_gmtoff);
    return localSeconds / kSecondsPerDay + kUnixEpochDays;
}

double FileDateTime(const QByteArray& path)
{
    return FileDateTime(FileAge(path));
}
