#include "proxy/header_replay_memo.h"

#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QFile>

#include <sys/stat.h>

HeaderReplayMemo::Record* HeaderReplayMemo::Look(const QByteArray& path)
{
    if (looked_ && lookedPath_ == path)
        return looked_;
    const auto it = records_.find(path);
    if (it == records_.end())
        return nullptr;
    lookedPath_ = path;
    looked_ = &*it;
    return looked_;
}

HeaderReplayMemo::Record& HeaderReplayMemo::Make(const QByteArray& path)
{
    if (Record* r = Look(path))
        return *r;
    // An insertion may move every record.
    Record& made = records_[path];
    lookedPath_ = path;
    looked_ = &made;
    return made;
}

const HeaderReplayOutcome* HeaderReplayMemo::Find(const QByteArray& path, const HeaderFileStamp& stamp,
                                                  const HeaderReplayInputs& inputs)
{
    Record* r = Look(path);
    if (!r || !r->entry)
        return nullptr;
    Entry& e = *r->entry;
    if (!(e.stamp == stamp) || !(e.inputs == inputs)) {
        r->entry.reset();
        MarkChanged();
        return nullptr;
    }
    e.pass = pass_;
    ++reused_;
    return &e.outcome;
}

void HeaderReplayMemo::Keep(const QByteArray& path, const HeaderFileStamp& stamp, const HeaderReplayInputs& inputs,
                            const HeaderReplayOutcome& outcome)
{
    Make(path).entry = Entry{stamp, inputs, outcome, pass_};
    MarkChanged();
}

bool HeaderReplayMemo::KnowsListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    Record* r = Look(path);
    if (!r)
        return false;
    if (r->entry && r->entry->stamp == stamp && r->entry->inputs.listSize == listSize)
        return true;
    if (!r->sizes || !(r->sizes->stamp == stamp))
        return false;
    r->sizes->pass = pass_;
    return r->sizes->sizes.contains(listSize);
}

void HeaderReplayMemo::ConfirmListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    std::optional<ConfirmedSizes>& c = Make(path).sizes;
    if (!c || !(c->stamp == stamp))
        c = ConfirmedSizes{stamp, {}, 0};
    c->pass = pass_;
    if (c->sizes.contains(listSize))
        return;
    if (c->sizes.size() >= kConfirmedSizesKept)
        c->sizes.removeFirst();
    c->sizes.append(listSize);
    MarkChanged();
}

std::optional<int> HeaderReplayMemo::Attributes(const QByteArray& path, const HeaderFileStamp& stamp)
{
    Record* r = Look(path);
    if (!r || !r->attributes || !(r->attributes->stamp == stamp))
        return std::nullopt;
    r->attributes->pass = pass_;
    return r->attributes->attributes;
}

void HeaderReplayMemo::KeepAttributes(const QByteArray& path, const HeaderFileStamp& stamp, int attributes)
{
    Make(path).attributes = KeptAttributes{stamp, attributes, pass_};
    MarkChanged();
}

bool HeaderReplayMemo::FirstFoundNeverReviewed(const QByteArray& path)
{
    std::optional<std::uint64_t>& last = Make(path).neverReviewed;
    const bool first = !last;
    if (first)
        MarkChanged();
    last = pass_;
    return first;
}

void HeaderReplayMemo::EndPass()
{
    looked_ = nullptr;
    const auto unseen = [this](auto& part) {
        if (!part || part->pass == pass_)
            return false;
        part.reset();
        return true;
    };
    for (auto it = records_.begin(); it != records_.end();) {
        Record& r = *it;
        bool dropped = unseen(r.entry) | unseen(r.sizes) | unseen(r.attributes);
        if (r.neverReviewed && *r.neverReviewed != pass_) {
            r.neverReviewed.reset();
            dropped = true;
        }
        if (dropped)
            MarkChanged();
        if (!r.entry && !r.sizes && !r.attributes && !r.neverReviewed)
            it = records_.erase(it);
        else
            ++it;
    }
}

void HeaderReplayMemo::SeenAgain()
{
    const auto seen = [this](auto& part) {
        if (part)
            part->pass = pass_;
    };
    for (Record& r : records_) {
        seen(r.entry);
        seen(r.sizes);
        seen(r.attributes);
        if (r.neverReviewed)
            r.neverReviewed = pass_;
    }
}

qsizetype HeaderReplayMemo::Size() const
{
    qsizetype n = 0;
    for (const Record& r : records_)
        n += r.entry ? 1 : 0;
    return n;
}

// ---- the memo on disk ------------------------------------------------------

namespace {

// The file: the magic line, the program's identity, the entries, and the
// BLAKE2b-256 of all that before it (a check against a cut or damaged file,
// read at every start: five times the speed of SHA-256 in Qt). Bumped
// whenever what is kept changes.
constexpr char kMemoMagic[] = "Tarnock replay memo 2\n";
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
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Blake2b_256);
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

    QHash<QByteArray, Record> records;
    const auto part = [&](auto&& readOne) {
        quint32 count = 0;
        in >> count;
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
            QByteArray path;
            in >> path;
            readOne(records[path]);
        }
    };
    part([&](Record& r) {
        Entry e;
        in >> e.stamp >> e.inputs >> e.outcome;
        r.entry = e;
    });
    part([&](Record& r) {
        ConfirmedSizes c;
        in >> c.stamp >> c.sizes;
        r.sizes = c;
    });
    part([&](Record& r) {
        KeptAttributes a;
        qint32 value = 0;
        in >> a.stamp >> value;
        a.attributes = value;
        r.attributes = a;
    });
    part([&](Record& r) { r.neverReviewed = 0; });
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return;
    // The passes of this run see them anew (a pass that does not reach one
    // drops it, as ever).
    looked_ = nullptr;
    records_ = std::move(records);
    changed_ = false;
    ++revision_;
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
        const auto part = [&](auto has, auto writeOne) {
            quint32 count = 0;
            for (const Record& r : records_)
                count += has(r) ? 1 : 0;
            out << count;
            for (auto it = records_.cbegin(); it != records_.cend(); ++it)
                if (has(*it)) {
                    out << it.key();
                    writeOne(*it);
                }
        };
        part([](const Record& r) { return r.entry.has_value(); },
             [&](const Record& r) { out << r.entry->stamp << r.entry->inputs << r.entry->outcome; });
        part([](const Record& r) { return r.sizes.has_value(); },
             [&](const Record& r) { out << r.sizes->stamp << r.sizes->sizes; });
        part([](const Record& r) { return r.attributes.has_value(); },
             [&](const Record& r) { out << r.attributes->stamp << qint32(r.attributes->attributes); });
        part([](const Record& r) { return r.neverReviewed.has_value(); }, [](const Record&) {});
    }
    bytes += Digest(bytes.constData(), bytes.size());
    if (!WriteFileAtomically(QFile::decodeName(folder + kReplayMemoFileName), bytes, error))
        return false;
    changed_ = false;
    return true;
}
