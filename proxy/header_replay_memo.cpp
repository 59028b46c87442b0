#include "proxy/header_replay_memo.h"

#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>

#include <sys/stat.h>

std::optional<HeaderFileStamp> StampHeaderFile(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || path.contains('\0') || ::stat(path.constData(), &st) != 0)
        return std::nullopt;
    HeaderFileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return s;
}

const HeaderReplayOutcome* HeaderReplayMemo::Find(const QByteArray& path, const HeaderFileStamp& stamp,
                                                  const HeaderReplayInputs& inputs)
{
    auto it = entries_.find(path);
    if (it == entries_.end())
        return nullptr;
    if (!(it->stamp == stamp) || !(it->inputs == inputs)) {
        entries_.erase(it);
        changed_ = true;
        return nullptr;
    }
    it->pass = pass_;
    ++reused_;
    return &it->outcome;
}

void HeaderReplayMemo::Keep(const QByteArray& path, const HeaderFileStamp& stamp, const HeaderReplayInputs& inputs,
                            const HeaderReplayOutcome& outcome)
{
    entries_.insert(path, Entry{stamp, inputs, outcome, pass_});
    changed_ = true;
}

bool HeaderReplayMemo::KnowsListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    const auto kept = entries_.constFind(path);
    if (kept != entries_.constEnd() && kept->stamp == stamp && kept->inputs.listSize == listSize)
        return true;
    const auto it = sizes_.find(path);
    if (it == sizes_.end() || !(it->stamp == stamp))
        return false;
    it->pass = pass_;
    return it->sizes.contains(listSize);
}

void HeaderReplayMemo::ConfirmListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    ConfirmedSizes& c = sizes_[path];
    if (!(c.stamp == stamp))
        c = ConfirmedSizes{stamp, {}, 0};
    c.pass = pass_;
    if (c.sizes.contains(listSize))
        return;
    if (c.sizes.size() >= kConfirmedSizesKept)
        c.sizes.removeFirst();
    c.sizes.append(listSize);
    changed_ = true;
}

std::optional<int> HeaderReplayMemo::Attributes(const QByteArray& path, const HeaderFileStamp& stamp)
{
    const auto it = attributes_.find(path);
    if (it == attributes_.end() || !(it->stamp == stamp))
        return std::nullopt;
    it->pass = pass_;
    return it->attributes;
}

void HeaderReplayMemo::KeepAttributes(const QByteArray& path, const HeaderFileStamp& stamp, int attributes)
{
    attributes_.insert(path, KeptAttributes{stamp, attributes, pass_});
    changed_ = true;
}

bool HeaderReplayMemo::FirstFoundNeverReviewed(const QByteArray& path)
{
    const auto it = neverReviewed_.find(path);
    if (it != neverReviewed_.end()) {
        *it = pass_;
        return false;
    }
    neverReviewed_.insert(path, pass_);
    changed_ = true;
    return true;
}

void HeaderReplayMemo::EndPass()
{
    const auto dropUnseen = [this](auto& hash, auto passOf) {
        for (auto it = hash.begin(); it != hash.end();) {
            if (passOf(*it) == pass_) {
                ++it;
                continue;
            }
            it = hash.erase(it);
            changed_ = true;
        }
    };
    const auto passField = [](const auto& kept) { return kept.pass; };
    dropUnseen(entries_, passField);
    dropUnseen(sizes_, passField);
    dropUnseen(attributes_, passField);
    dropUnseen(neverReviewed_, [](std::uint64_t pass) { return pass; });
}

// ---- the memo on disk ------------------------------------------------------

namespace {

// The file: the magic line, the program's identity, the entries, and the
// SHA-256 of all that before it. Bumped whenever what is kept changes.
constexpr char kMemoMagic[] = "Tarnock replay memo 1\n";
// A memo past this is not read (a cache of 50,000 messages keeps about 20 MB).
constexpr qint64 kMaxMemoFileBytes = 256 * 1024 * 1024;
constexpr int kDigestBytes = 32;

QDataStream& operator<<(QDataStream& out, const HeaderFileStamp& s)
{
    return out << quint64(s.device) << quint64(s.inode) << qint64(s.size) << qint64(s.modifiedNs)
               << qint64(s.changedNs);
}

QDataStream& operator>>(QDataStream& in, HeaderFileStamp& s)
{
    quint64 device = 0, inode = 0;
    qint64 size = 0, modified = 0, changed = 0;
    in >> device >> inode >> size >> modified >> changed;
    s = {device, inode, size, modified, changed};
    return in;
}

QDataStream& operator<<(QDataStream& out, const HeaderReplayInputs& i)
{
    return out << i.uidl << qint32(i.listSize) << i.email << i.server << quint64(i.verdictInputs);
}

QDataStream& operator>>(QDataStream& in, HeaderReplayInputs& i)
{
    qint32 listSize = 0;
    quint64 verdict = 0;
    in >> i.uidl >> listSize >> i.email >> i.server >> verdict;
    i.listSize = listSize;
    i.verdictInputs = verdict;
    return in;
}

QDataStream& operator<<(QDataStream& out, const HeaderReplayOutcome& o)
{
    return out << o.subject << o.from << o.to << o.date << o.headerPath << qint32(o.size) << qint32(o.messageSize)
               << o.likelihood << quint8(o.decision) << o.userDecided << qint32(o.storedUserDecision)
               << o.ruleEstimateHit << quint16(o.charset) << o.headerDecoded;
}

QDataStream& operator>>(QDataStream& in, HeaderReplayOutcome& o)
{
    qint32 size = 0, messageSize = 0, stored = 0;
    quint8 decision = 0;
    quint16 charset = 0;
    in >> o.subject >> o.from >> o.to >> o.date >> o.headerPath >> size >> messageSize >> o.likelihood >> decision
        >> o.userDecided >> stored >> o.ruleEstimateHit >> charset >> o.headerDecoded;
    o.size = size;
    o.messageSize = messageSize;
    o.decision = decision;
    o.storedUserDecision = stored;
    o.charset = charset;
    return in;
}

QByteArray Digest(const char* data, qsizetype size)
{
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Sha256);
}

} // namespace

void HeaderReplayMemo::Load(const QByteArray& folder, const QByteArray& program)
{
    if (loaded_)
        return;
    loaded_ = true;
    if (folder.isEmpty() || folder.contains('\0') || program.isEmpty())
        return;
    QFile f(QFile::decodeName(folder + kReplayMemoFileName));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxMemoFileBytes)
        return;
    const QByteArray bytes = f.readAll();
    const qsizetype body = bytes.size() - kDigestBytes;
    if (body < 0 || Digest(bytes.constData(), body) != bytes.mid(body))
        return;
    QDataStream in(QByteArray::fromRawData(bytes.constData(), body));
    in.setVersion(QDataStream::Qt_6_0);
    QByteArray magic, writer;
    in >> magic >> writer;
    if (magic != kMemoMagic || writer != program)
        return;

    QHash<QByteArray, Entry> entries;
    QHash<QByteArray, ConfirmedSizes> sizes;
    QHash<QByteArray, KeptAttributes> attributes;
    QHash<QByteArray, std::uint64_t> neverReviewed;
    quint32 count = 0;
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray path;
        Entry e;
        in >> path >> e.stamp >> e.inputs >> e.outcome;
        entries.insert(path, e);
    }
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray path;
        ConfirmedSizes c;
        in >> path >> c.stamp >> c.sizes;
        sizes.insert(path, c);
    }
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray path;
        KeptAttributes a;
        qint32 value = 0;
        in >> path >> a.stamp >> value;
        a.attributes = value;
        attributes.insert(path, a);
    }
    in >> count;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray path;
        in >> path;
        neverReviewed.insert(path, 0);
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return;
    // The passes of this run see them anew (a pass that does not reach one
    // drops it, as ever).
    entries_ = std::move(entries);
    sizes_ = std::move(sizes);
    attributes_ = std::move(attributes);
    neverReviewed_ = std::move(neverReviewed);
    changed_ = false;
}

bool HeaderReplayMemo::Save(const QByteArray& folder, const QByteArray& program, QString* error)
{
    // Without the program's identity no later run would read it.
    if (!changed_ || program.isEmpty())
        return true;
    if (folder.isEmpty() || folder.contains('\0')) {
        if (error)
            *error = QStringLiteral("no folder");
        return false;
    }
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_6_0);
        out << QByteArray(kMemoMagic) << program;
        out << quint32(entries_.size());
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
            out << it.key() << it->stamp << it->inputs << it->outcome;
        out << quint32(sizes_.size());
        for (auto it = sizes_.cbegin(); it != sizes_.cend(); ++it)
            out << it.key() << it->stamp << it->sizes;
        out << quint32(attributes_.size());
        for (auto it = attributes_.cbegin(); it != attributes_.cend(); ++it)
            out << it.key() << it->stamp << qint32(it->attributes);
        out << quint32(neverReviewed_.size());
        for (auto it = neverReviewed_.cbegin(); it != neverReviewed_.cend(); ++it)
            out << it.key();
    }
    bytes += Digest(bytes.constData(), bytes.size());
    if (!WriteFileAtomically(QFile::decodeName(folder + kReplayMemoFileName), bytes, error))
        return false;
    changed_ = false;
    return true;
}
