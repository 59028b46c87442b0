#include "proxy/file_identity.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/stat.h>

QByteArray FileIdentity(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0)
        return {};
    return path + '\0' + QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':'
        + QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

QByteArray ProgramFileIdentity()
{
    static const QByteArray identity = [] {
        const QByteArray file = FileIdentity(QFile::encodeName(QCoreApplication::applicationFilePath()));
        return file.isEmpty() ? file : file + '\0' + qVersion();
    }();
    return identity;
}
