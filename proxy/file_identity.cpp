#include "proxy/file_identity.h"

#include "proxy/header_replay_memo.h"

#include <QCoreApplication>
#include <QFile>

QByteArray FileIdentity(const QByteArray& path)
{
    const std::optional<HeaderFileStamp> s = StampHeaderFile(path);
    if (!s)
        return {};
    return path + '\0' + QByteArray::number(s->device) + ':' + QByteArray::number(s->inode) + ':'
        + QByteArray::number(s->size) + ':' + QByteArray::number(s->modifiedNs);
}

QByteArray ProgramFileIdentity()
{
    static const QByteArray identity = [] {
        const QByteArray file = FileIdentity(QFile::encodeName(QCoreApplication::applicationFilePath()));
        return file.isEmpty() ? file : file + '\0' + qVersion();
    }();
    return identity;
}
