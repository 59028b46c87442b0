/*
 * Holds an account folder's chain record in memory, keyed by each UIDL's own file id, which every
 * query derives with SafeFileId. Load fills it. SetCurrentLink moves a chain forward and rewrites
 * the whole record in the folder of the last Load, so Load must come first. Every change drops the
 * passed-link set, which IsPassedLink rebuilds when it is next asked.
 */
#include "proxy/uidl_chain.h"

#include "platform/atomic_file.h"
#include "proxy/stored_header.h"

#include <QFile>

#include <algorithm>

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
    // The same folder with an unchanged stamp, a missing record included, keeps what was read.
    if (loaded_ && folder == folder_ && stamp == stamp_)
        return;
    folder_ = folder;
    loaded_ = true;
    stamp_ = stamp;
    chains_.clear();
    passed_.reset();
    if (!stamp)
        return;
    QFile file(QFile::decodeName(folder + kChainRecordName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // A line: the own file id, a blank, the current link's number, a blank
    // and its file id; or, as earlier versions wrote it, the first two only.
    StoredLineReader lines(file);
    QByteArray line;
    qint64 bytes = 0;
    qint64 budget = kChainWalkBudget;
    while (lines.Next(line)) {
        // Each line counts its bytes plus one for the LF. Past the cap the rest is dropped, but
        // the chains already read stay.
        bytes += line.size() + 1;
        if (bytes > kMaxChainRecordBytes)
            break;
        const QList<QByteArray> words = line.trimmed().split(' ');
        bool number = false;
        const int link = words.size() == 2 || words.size() == 3 ? words[1].toInt(&number) : 0;
        if (!number || link <= 0 || link > kMaxChainLink || words[0].isEmpty())
            continue;
        // A three-word line is kept only if its third word has the hashed form. An old two-word
        // line is walked only while the budget lasts: "abc 3" takes three hashes from "abc", and a
        // line too costly is skipped while a later, shorter one may still fit.
        if (words.size() == 3) {
            if (IsHashedFileId(words[2]))
                Record(words[0], link, words[2]);
        } else if (link <= kMaxWalkedChainLink && link <= budget) {
            budget -= link;
            QByteArray id = words[0];
            for (int i = 0; i < link; ++i)
                id = NextFileId(id);
            Record(words[0], link, id);
        }
    }
}

void UidlChains::Record(const QByteArray& own, int link, const QByteArray& fileId)
{
    chains_.insert(own, Current{link, fileId});
    passed_.reset();
}

bool UidlChains::IsPassedLink(const QByteArray& fileId) const
{
    if (!passed_) {
        passed_.emplace();
        qint64 budget = kChainWalkBudget;
        for (auto it = chains_.cbegin(); it != chains_.cend(); ++it) {
            // A chain at link 2 adds its own id and the next one, but not its current one. A chain
            // costing more than the budget left is passed over, so its links never count as
            // passed; which chains are passed over depends on QHash order.
            const int links = std::min(it->link, kMaxWalkedChainLink);
            if (links > budget)
                continue;
            budget -= links;
            QByteArray id = it.key();
            for (int i = 0; i < links; ++i) {
                passed_->insert(id);
                id = NextFileId(id);
            }
        }
    }
    return passed_->contains(fileId);
}

int UidlChains::CurrentLink(const QByteArray& uidl) const
{
    // value() gives a default Current for an unknown UIDL, so its link is 0.
    return chains_.value(SafeFileId(uidl)).link;
}

QByteArray UidlChains::CurrentFileId(const QByteArray& uidl) const
{
    const QByteArray own = SafeFileId(uidl);
    const auto it = chains_.constFind(own);
    return it == chains_.cend() ? own : it->fileId;
}

ChainLinks UidlChains::LinksFromCurrent(const QByteArray& uidl,
                                       const std::function<bool(const QByteArray& fileId)>& present) const
{
    ChainLinks links;
    ChainLink at{CurrentLink(uidl), CurrentFileId(uidl)};
    // With current link 1 at B, where B and C are held and D is absent, the result is held B, C
    // and free D at 3. If B and C are both absent, it is free B at 1.
    if (!present(at.fileId)) {
        // The current link's files are gone: the next one may hold a message.
        const ChainLink next{at.link + 1, NextFileId(at.fileId)};
        if (!present(next.fileId)) {
            links.free = at;
            return links;
        }
        at = next;
    }
    for (; present(at.fileId); at = ChainLink{at.link + 1, NextFileId(at.fileId)})
        links.held.append(at);
    links.free = at;
    return links;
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
    const auto it = chains_.constFind(own);
    Current current = it == chains_.cend() ? Current{0, own} : *it;
    if (link <= current.link)
        return true;
    // From the current link on: as far as the caller walked the chain.
    for (; current.link < link; ++current.link)
        current.fileId = NextFileId(current.fileId);
    Record(own, link, current.fileId);

    QByteArray text;
    for (auto it = chains_.cbegin(); it != chains_.cend(); ++it)
        text += it.key() + ' ' + QByteArray::number(it->link) + ' ' + it->fileId + '\n';
    // A whole record or the one before, durable with its folder.
    const QByteArray path = folder_ + kChainRecordName;
    QString why;
    // The in-memory chain was already recorded, so on failure it still holds for this run.
    if (folder_.isEmpty() || folder_.contains('\0') || !WriteFileDurably(QFile::decodeName(path), text, &why)) {
        if (error)
            *error = "Can't write " + path + ": " + (why.isEmpty() ? QByteArray("no folder") : why.toLocal8Bit());
        return false;
    }
    // The new stamp lets the next Load of this folder skip the record just written.
    stamp_ = StampHeaderFile(path);
    return true;
}
