/*
 * Rewrites a whole file through QSaveFile, which writes a temporary file and renames it over the
 * target on commit, and can also sync the containing folder afterwards. WriteFileDurably first
 * runs WriteFileAtomically, then opens the folder by its encoded name and fsyncs it, so the rename
 * itself reaches the disk. The reason for the first failed step goes into error when the caller
 * passes one.
 */
#include "platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    // The new file would take the old one's mode (the rules file comes
    // readable by all); what the program writes is the owner's alone.
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || f.write(data) != data.size()
        || !f.commit()) {
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    }
    return true;
}

bool WriteFileDurably(const QString& path, const QByteArray& data, QString* error)
{
    if (!WriteFileAtomically(path, data, error))
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fsync runs only on a folder that opened; when the open fails, errno from open supplies the
    // message.
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (!synced && error)
        *error = QStringLiteral("Can't sync the folder %1: %2")
                     .arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    return synced;
}
