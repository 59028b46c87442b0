#include "proxy/uidl_chain.h"

#include "platform/atomic_file.h"

#include <QFile>

QByteArray NextFileId(const QByteArray& fileId)
{
    return HashedFileId('\n' + fileId);
}

QByteArray RowFileId(const QByteArray& headerPath, const QByteArray& uidl)
{
    return headerPath.isEmpty() ? SafeFileId(uidl) : FileIdOfPath(headerPath);
}

void UidlChains::Load(const QByteArray& folder)
{
    const std::optional<HeaderFileStamp> stamp = StampHeaderFile(folder + kChainRecordName);
    if (loaded_ && folder == folder_ && stamp == stamp_)
        return;
    folder_ = folder;
    loaded_ = true;
    stamp_ = stamp;
    chains_.clear();
    passed_.clear();
    if (!stamp)
        return;
    QFile file(QFile::decodeName(folder + kChainRecordName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A line: the own file id, a blank, the current link's number.
    while (!file.atEnd()) {
        const QList<QByteArray> words = file.readLine().trimmed().split(' ');
        bool number = false;
        const int link = words.size() == 2 ? words[1].toInt(&number) : 0;
        if (number && link > 0 && !words[0].isEmpty())
            Record(words[0], link);
    }
}

void UidlChains::Record(const QByteArray& own, int link)
{
    Current current{link, own};
    for (int i = 0; i < link; ++i) {
        passed_.insert(current.fileId);
        current.fileId = NextFileId(current.fileId);
    }
    chains_.insert(own, current);
}

int UidlChains::CurrentLink(const QByteArray& uidl) const
{
    return chains_.value(SafeFileId(uidl)).link;
}

QByteArray UidlChains::CurrentFileId(const QByteArray& uidl) const
{
    const QByteArray own = SafeFileId(uidl);
    const auto it = chains_.constFind(own);
    return it == chains_.cend() ? own : it->fileId;
}

QByteArray UidlChains::LinkFileId(const QByteArray& uidl, int link)
{
    QByteArray id = SafeFileId(uidl);
    for (int i = 0; i < link; ++i)
        id = NextFileId(id);
    return id;
}

bool UidlChains::SetCurrentLink(const QByteArray& uidl, int link, QByteArray* error)
{
    const QByteArray own = SafeFileId(uidl);
    if (link <= chains_.value(own).link)
        return true;
    Record(own, link);

    QByteArray text;
    for (auto it = chains_.cbegin(); it != chains_.cend(); ++it)
        text += it.key() + ' ' + QByteArray::number(it->link) + '\n';
    // A whole record or the one before, durable with its folder.
    const QByteArray path = folder_ + kChainRecordName;
    QString why;
    if (folder_.isEmpty() || folder_.contains('\0') || !WriteFileDurably(QFile::decodeName(path), text, &why)) {
        if (error)
            *error = "Can't write " + path + ": " + (why.isEmpty() ? QByteArray("no folder") : why.toLocal8Bit());
        return false;
    }
    stamp_ = StampHeaderFile(path);
    return true;
}
