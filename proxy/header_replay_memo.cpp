/*
 * Keeps one record per header-file path, holding up to four parts: a kept intake outcome, the
 * server list sizes confirmed for the file, its attributes, and a never-reviewed marker. Each part
 * except the marker is valid only under the file stamp it was kept with, and every part carries
 * the number of the last pass that used it. Look keeps the last record found at hand, and Make
 * inserts records and re-points that cache. Between BeginPass and EndPass, any part that the pass
 * does not touch is dropped at EndPass. Load and Save turn the table into a compact binary file
 * checked by a digest at its end; Load runs once, and Save writes only after MarkChanged.
 */
#include "proxy/header_replay_memo.h"

#include "platform/atomic_file.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

#include <sys/stat.h>

HeaderReplayMemo::Record* HeaderReplayMemo::Look(const QByteArray& path)
{
    // A hit needs both a cached pointer and the same path; every call that can remove or move
    // records clears looked_ first.
    if (looked_ && lookedPath_ == path)
        return looked_;
    // A miss leaves the cache as it was, so a failed lookup never points it at nothing.
    Record* found = records_.Find(path);
    if (!found)
        return nullptr;
    lookedPath_ = path;
    looked_ = found;
    return looked_;
}

HeaderReplayMemo::Record& HeaderReplayMemo::Make(const QByteArray& path)
{
    if (Record* r = Look(path))
        return *r;
    // An insertion may move every record.
    Record& made = records_[path];
    // The cache is set to the inserted record, so a pointer taken from an earlier Look must not be
    // used after this.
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
    // A changed stamp or changed inputs drop the stale entry at once and mark the memo changed;
    // the record's sizes and attributes parts stay.
    if (!(e.stamp == stamp) || !(e.inputs == inputs)) {
        r->entry.reset();
        MarkChanged();
        return nullptr;
    }
    // Setting the pass keeps the entry through EndPass; this is not a saved change, so MarkChanged
    // is not called.
    e.pass = pass_;
    ++reused_;
    return &e.outcome;
}

void HeaderReplayMemo::Keep(const QByteArray& path, const HeaderFileStamp& stamp, const HeaderReplayInputs& inputs,
                            const HeaderReplayOutcome& outcome)
{
    // This replaces any earlier entry for the path.
    Make(path).entry = Entry{stamp, inputs, outcome, pass_};
    MarkChanged();
}

bool HeaderReplayMemo::KnowsListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    Record* r = Look(path);
    if (!r)
        return false;
    // A size equal to the one the entry was read with is known without the confirmed list.
    if (r->entry && r->entry->stamp == stamp && r->entry->inputs.listSize == listSize)
        return true;
    // Confirmed sizes kept under an older stamp say nothing about the file as it is now.
    if (!r->sizes || !(r->sizes->stamp == stamp))
        return false;
    // The sizes part counts as seen even when this size is not among them.
    r->sizes->pass = pass_;
    return r->sizes->sizes.contains(listSize);
}

void HeaderReplayMemo::ConfirmListSize(const QByteArray& path, const HeaderFileStamp& stamp, std::int32_t listSize)
{
    std::optional<ConfirmedSizes>& c = Make(path).sizes;
    // A new stamp starts the list empty.
    if (!c || !(c->stamp == stamp))
        c = ConfirmedSizes{stamp, {}, 0};
    c->pass = pass_;
    if (c->sizes.contains(listSize))
        return;
    // With kConfirmedSizesKept at 4, the list [a,b,c,d] becomes [b,c,d,e] on confirming e;
    // confirming a size already held changes nothing.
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
    // Only the marker's presence is saved, so only its first appearance is a change; later calls
    // just refresh the pass.
    if (first)
        MarkChanged();
    last = pass_;
    return first;
}

void HeaderReplayMemo::EndPass()
{
    // RemoveIf may remove or move records, so the cached pointer cannot be kept.
    looked_ = nullptr;
    const auto unseen = [this](auto& part) {
        // A missing part, or one touched in this pass, stays.
        if (!part || part->pass == pass_)
            return false;
        part.reset();
        return true;
    };
    records_.RemoveIf([&](QByteArrayView, Record& r) {
        // The bitwise | evaluates all three calls; || would stop at the first dropped part and
        // leave the others stale.
        bool dropped = unseen(r.entry) | unseen(r.sizes) | unseen(r.attributes);
        if (r.neverReviewed && *r.neverReviewed != pass_) {
            r.neverReviewed.reset();
            dropped = true;
        }
        if (dropped)
            MarkChanged();
        // A record left with no part is removed from the table.
        return r.Empty();
    });
}

void HeaderReplayMemo::SeenAgain()
{
    // Every part is moved to the current pass without marking a change, so the next EndPass drops
    // nothing.
    const auto seen = [this](auto& part) {
        if (part)
            part->pass = pass_;
    };
    records_.ForEach([&](QByteArrayView, Record& r) {
        seen(r.entry);
        seen(r.sizes);
        seen(r.attributes);
        if (r.neverReviewed)
            r.neverReviewed = pass_;
    });
}

qsizetype HeaderReplayMemo::Size() const
{
    qsizetype n = 0;
    // Only records with an entry count; a record holding just sizes, attributes or the marker does
    // not.
    std::as_const(records_).ForEach([&n](QByteArrayView, const Record& r) { n += r.entry ? 1 : 0; });
    return n;
}

// ---- the memo on disk ------------------------------------------------------

namespace {

// The file: the magic line, the program's identity, the folder it was
// written for, the records, and the BLAKE2b-256 of all that before it (a
// check against a cut or damaged file, read at every start: five times the
// speed of SHA-256 in Qt). It is read at the first pass after every start,
// so it is laid out to be read without a stream: fixed-size fields little
// endian, texts and counts after their length as a variable-length number,
// and what most records repeat (the folder, the account, a stamp taken
// once) named by a flag instead of written again. Bumped whenever the
// layout changes.
constexpr char kMemoMagic[] = "Tarnock replay memo 3\n";
// A memo past this is not read: a pass takes at most 100,000 messages, whose
// memo takes about 25 MB.
constexpr qint64 kMaxMemoFileBytes = 64 * 1024 * 1024;
// The fewest bytes a record takes (its flags and an empty name), and about
// what one of a stored header takes: room is made for the records the file
// can hold, not for any count it names.
constexpr qsizetype kLeastRecordBytes = 3;
// Used only to bound the reservation in Load.
constexpr qsizetype kUsualRecordBytes = 128;
// Length of the BLAKE2b-256 digest appended at the end of the file.
constexpr int kDigestBytes = 32;

// What a record holds, and what it shares with the folder or its entry.
enum RecordFlag : std::uint16_t {
    // The first four flags say which parts follow the name; the rest let Save leave out data that
    // Load rebuilds from what it has already read.
    kHasEntry = 1,
    kHasSizes = 2,
    kHasAttributes = 4,
    kNeverReviewed = 8,
    kUnderFolder = 16,          // its path is the folder's followed by the name written
    kHeaderPathIsPath = 32,     // the outcome's header path is the record's
    kSameAccount = 64,          // the address and server of the entry written before it
    kSizesStampIsEntry = 128,   // the confirmed sizes' stamp is the entry's
    kAttributesStampIsEntry = 256,
};

// Appends to a buffer owned by the caller, which must outlive the writer.
class MemoWriter {
public:
    explicit MemoWriter(QByteArray& out) : out_(out) {}
    template <typename T>
    void Fixed(T v)
    {
        // Little endian on every host, so a file reads the same on any byte order.
        const T le = qToLittleEndian(v);
        out_.append(reinterpret_cast<const char*>(&le), sizeof le);
    }
    // Base-128 number, low seven bits first, with the high bit set on every byte but the last: 300
    // is written as 0xAC 0x02, and 0 as a single 0x00.
    void Count(std::uint64_t n)
    {
        do {
            const auto low = static_cast<std::uint8_t>(n & 0x7F);
            n >>= 7;
            out_.append(static_cast<char>(n ? low | 0x80 : low));
        } while (n);
    }
    // A length, then the raw bytes, with no terminator.
    void Bytes(QByteArrayView b)
    {
        Count(static_cast<std::uint64_t>(b.size()));
        out_.append(b);
    }
    // Five 8-byte fields, 40 bytes in all, in the order MemoReader::Stamp reads them.
    void Stamp(const HeaderFileStamp& s)
    {
        Fixed<std::uint64_t>(s.device);
        Fixed<std::uint64_t>(s.inode);
        Fixed<std::int64_t>(s.size);
        Fixed<std::int64_t>(s.modifiedNs);
        Fixed<std::int64_t>(s.changedNs);
    }

private:
    QByteArray& out_;
};

// Reads what MemoWriter wrote; past the end or a length that does not fit,
// it stops and says so.
class MemoReader {
public:
    // Views returned by View point into the caller's buffer, which must outlive them.
    MemoReader(const char* data, qsizetype size) : at_(data), end_(data + size) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == end_; }
    template <typename T>
    T Fixed()
    {
        // On a shortage it returns a zero value and latches the failure, so callers may check Ok
        // once after several reads.
        if (!Has(sizeof(T)))
            return T{};
        // memcpy avoids an unaligned read from the byte buffer.
        T v;
        std::memcpy(&v, at_, sizeof v);
        at_ += sizeof v;
        return qFromLittleEndian(v);
    }
    std::uint64_t Count()
    {
        std::uint64_t n = 0;
        // At most ten bytes are read (shifts 0 to 63); running out of bytes, or a tenth byte that
        // is still marked to continue, fails.
        for (int shift = 0; shift < 64 && Has(1); shift += 7) {
            const auto b = static_cast<std::uint8_t>(*at_++);
            n |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80))
                return n;
        }
        ok_ = false;
        return 0;
    }
    QByteArrayView View()
    {
        const std::uint64_t n = Count();
        // The length is checked against the remaining bytes before the cast, so a huge length
        // cannot move the pointer past the end.
        if (!ok_ || n > static_cast<std::uint64_t>(end_ - at_)) {
            ok_ = false;
            return {};
        }
        const QByteArrayView v(at_, static_cast<qsizetype>(n));
        at_ += n;
        return v;
    }
    QByteArray Bytes() { return View().toByteArray(); }
    HeaderFileStamp Stamp()
    {
        HeaderFileStamp s;
        s.device = Fixed<std::uint64_t>();
        s.inode = Fixed<std::uint64_t>();
        s.size = Fixed<std::int64_t>();
        s.modifiedNs = Fixed<std::int64_t>();
        s.changedNs = Fixed<std::int64_t>();
        return s;
    }

private:
    // Once ok_ is false every later read fails, so one error is sticky.
    bool Has(qsizetype n)
    {
        if (ok_ && end_ - at_ >= n)
            return true;
        ok_ = false;
        return false;
    }
    const char* at_;
    const char* end_;
    bool ok_ = true;
};

QByteArray Digest(const char* data, qsizetype size)
{
    return QCryptographicHash::hash(QByteArrayView(data, size), QCryptographicHash::Blake2b_256);
}

} // namespace

bool HeaderReplayMemo::Load(const QByteArray& folder, const QByteArray& program)
{
    if (loaded_)
        return false;
    // Set before any check, so a missing or rejected file still counts as the one read, and a
    // later call returns false at once.
    loaded_ = true;
    if (folder.isEmpty() || folder.contains('\0') || program.isEmpty())
        return false;
    QFile f(QFile::decodeName(folder + kReplayMemoFileName));
    // The size cap is checked before readAll, so an oversized file is never read into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxMemoFileBytes)
        return false;
    const QByteArray bytes = f.readAll();
    // Everything before the trailing 32-byte digest; a file shorter than the digest gives a
    // negative body and is rejected.
    const qsizetype body = bytes.size() - kDigestBytes;
    if (body < 0 || Digest(bytes.constData(), body) != QByteArrayView(bytes).sliced(body))
        return false;
    MemoReader in(bytes.constData(), body);
    // Both texts are length-prefixed and must match exactly, so a file written by another program
    // is ignored.
    if (in.View() != QByteArrayView(kMemoMagic) || in.View() != QByteArrayView(program))
        return false;
    // The folder the file was written for, put back before every name flagged kUnderFolder.
    const QByteArray base = in.Bytes();
    const std::uint64_t count = in.Count();
    // Every record takes at least kLeastRecordBytes, so a 3,000-byte body admits at most 1,000
    // records; records go into a local table, so any failure leaves the memo unchanged.
    if (!in.Ok() || count > static_cast<std::uint64_t>(body / kLeastRecordBytes))
        return false;

    OrderedNameTable<Record> records;
    // A count of 1,000,000 in a 12,800-byte body reserves room for only 101 records.
    records.Reserve(std::min(static_cast<qsizetype>(count), body / kUsualRecordBytes + 1));
    // Carried across records: a record flagged kSameAccount reuses the address and server read
    // last.
    QByteArray email, server;
    for (std::uint64_t i = 0; i < count && in.Ok(); ++i) {
        const auto flags = in.Fixed<std::uint16_t>();
        const QByteArrayView name = in.View();
        QByteArray path;
        path.reserve((flags & kUnderFolder ? base.size() : 0) + name.size());
        if (flags & kUnderFolder)
            path.append(base);
        path.append(name);
        Record r;
        if (flags & kHasEntry) {
            Entry e;
            e.stamp = in.Stamp();
            e.inputs.uidl = in.Bytes();
            e.inputs.listSize = in.Fixed<std::int32_t>();
            if (!(flags & kSameAccount)) {
                email = in.Bytes();
                server = in.Bytes();
            }
            e.inputs.email = email;
            e.inputs.server = server;
            e.inputs.verdictInputs = in.Fixed<std::uint64_t>();
            HeaderReplayOutcome& o = e.outcome;
            o.subject = in.Bytes();
            o.from = in.Bytes();
            o.to = in.Bytes();
            o.date = in.Bytes();
            o.headerPath = flags & kHeaderPathIsPath ? path : in.Bytes();
            o.size = in.Fixed<std::int32_t>();
            o.messageSize = in.Fixed<std::int32_t>();
            o.likelihood = std::bit_cast<float>(in.Fixed<std::uint32_t>());
            o.decision = in.Fixed<std::uint8_t>();
            o.userDecided = in.Fixed<std::uint8_t>() != 0;
            o.storedUserDecision = in.Fixed<std::int32_t>();
            o.ruleEstimateHit = in.Fixed<std::uint8_t>() != 0;
            o.charset = in.Fixed<std::uint16_t>();
            o.headerDecoded = in.Fixed<std::uint8_t>() != 0;
            r.entry = std::move(e);
        }
        // The entry's stamp is reused only when the flag is set and the entry exists; otherwise a
        // stamp is read from the file.
        const auto stamp = [&](RecordFlag sameAsEntry) {
            return flags & sameAsEntry && r.entry ? r.entry->stamp : in.Stamp();
        };
        if (flags & kHasSizes) {
            ConfirmedSizes c;
            c.stamp = stamp(kSizesStampIsEntry);
            const std::uint64_t n = in.Count();
            // At most kConfirmedSizesKept sizes are read, and a larger count rejects the whole
            // file.
            for (std::uint64_t k = 0; k < n && k < kConfirmedSizesKept && in.Ok(); ++k)
                c.sizes.append(in.Fixed<std::int32_t>());
            if (n > kConfirmedSizesKept)
                return false;
            r.sizes = std::move(c);
        }
        if (flags & kHasAttributes) {
            KeptAttributes a;
            a.stamp = stamp(kAttributesStampIsEntry);
            a.attributes = in.Fixed<std::int32_t>();
            r.attributes = a;
        }
        if (flags & kNeverReviewed)
            r.neverReviewed = 0;
        records.Insert(path, std::move(r));
    }
    // The file must be used up exactly and must yield as many records as its count names.
    if (!in.Ok() || !in.AtEnd() || records.size() != static_cast<qsizetype>(count))
        return false;
    // The passes of this run see them anew (a pass that does not reach one
    // drops it, as ever).
    looked_ = nullptr;
    records_ = std::move(records);
    // What was read matches the file on disk, so nothing needs saving yet; the revision still
    // moves because the content changed.
    changed_ = false;
    ++revision_;
    return !records_.isEmpty();
}

void HeaderReplayMemo::TakeLoaded(HeaderReplayMemo&& read)
{
    // Ignored when this memo has already loaded, or when the other has not.
    if (loaded_ || !read.loaded_)
        return;
    loaded_ = true;
    looked_ = nullptr;
    lookedPath_.clear();
    records_ = std::move(read.records_);
    // The source is left empty and without a cached pointer.
    read.records_.clear();
    read.looked_ = nullptr;
    changed_ = false;
    ++revision_;
}

QList<QByteArray> HeaderReplayMemo::HeaderPaths() const
{
    QList<QByteArray> paths;
    paths.reserve(records_.size());
    // Only paths that have an entry are listed.
    ForEachHeaderPath([&paths](QByteArrayView path) { paths.append(path.toByteArray()); });
    return paths;
}

bool HeaderReplayMemo::Save(const QByteArray& folder, const QByteArray& program, QString* error)
{
    // Without the program's identity no later run would read it.
    if (!changed_ || program.isEmpty())
        return true;
    if (folder.isEmpty() || folder.contains('\0')) {
        // With no folder to write into, the memo stays marked changed.
        if (error)
            *error = QStringLiteral("no folder");
        return false;
    }
    QByteArray bytes;
    // About what a record of a stored header takes.
    bytes.reserve(64 + records_.size() * 256);
    MemoWriter out(bytes);
    out.Bytes(kMemoMagic);
    out.Bytes(program);
    out.Bytes(folder);
    qsizetype count = 0;
    // Empty records are skipped here and in the loop below, so the count written matches the
    // records Load finds.
    std::as_const(records_).ForEach([&count](QByteArrayView, const Record& r) { count += r.Empty() ? 0 : 1; });
    out.Count(static_cast<std::uint64_t>(count));
    // Points into the table's entries; it stays valid during ForEach because nothing changes the
    // table.
    const HeaderReplayInputs* lastAccount = nullptr;
    records_.ForEach([&](QByteArrayView path, const Record& r) {
        if (r.Empty())
            return;
        std::uint16_t flags = (r.entry ? kHasEntry : 0) | (r.sizes ? kHasSizes : 0)
            | (r.attributes ? kHasAttributes : 0) | (r.neverReviewed ? kNeverReviewed : 0);
        // With folder "/m/a/" and path "/m/a/1.hdr", only "1.hdr" is written.
        const bool underFolder = path.startsWith(folder);
        if (underFolder)
            flags |= kUnderFolder;
        if (r.entry) {
            if (r.entry->outcome.headerPath == path)
                flags |= kHeaderPathIsPath;
            // Consecutive records of one account write the address and server once; lastAccount
            // changes only when they are written.
            if (lastAccount && lastAccount->email == r.entry->inputs.email
                && lastAccount->server == r.entry->inputs.server)
                flags |= kSameAccount;
            if (r.sizes && r.sizes->stamp == r.entry->stamp)
                flags |= kSizesStampIsEntry;
            if (r.attributes && r.attributes->stamp == r.entry->stamp)
                flags |= kAttributesStampIsEntry;
        }
        // Every field below is written in the order Load reads it, and each flag leaves out
        // exactly what Load rebuilds.
        out.Fixed<std::uint16_t>(flags);
        out.Bytes(underFolder ? QByteArrayView(path).sliced(folder.size()) : QByteArrayView(path));
        if (r.entry) {
            const Entry& e = *r.entry;
            out.Stamp(e.stamp);
            out.Bytes(e.inputs.uidl);
            out.Fixed<std::int32_t>(e.inputs.listSize);
            if (!(flags & kSameAccount)) {
                out.Bytes(e.inputs.email);
                out.Bytes(e.inputs.server);
                lastAccount = &e.inputs;
            }
            out.Fixed<std::uint64_t>(e.inputs.verdictInputs);
            const HeaderReplayOutcome& o = e.outcome;
            out.Bytes(o.subject);
            out.Bytes(o.from);
            out.Bytes(o.to);
            out.Bytes(o.date);
            if (!(flags & kHeaderPathIsPath))
                out.Bytes(o.headerPath);
            out.Fixed<std::int32_t>(o.size);
            out.Fixed<std::int32_t>(o.messageSize);
            out.Fixed<std::uint32_t>(std::bit_cast<std::uint32_t>(o.likelihood));
            out.Fixed<std::uint8_t>(o.decision);
            out.Fixed<std::uint8_t>(o.userDecided ? 1 : 0);
            out.Fixed<std::int32_t>(o.storedUserDecision);
            out.Fixed<std::uint8_t>(o.ruleEstimateHit ? 1 : 0);
            out.Fixed<std::uint16_t>(o.charset);
            out.Fixed<std::uint8_t>(o.headerDecoded ? 1 : 0);
        }
        if (r.sizes) {
            if (!(flags & kSizesStampIsEntry))
                out.Stamp(r.sizes->stamp);
            out.Count(static_cast<std::uint64_t>(r.sizes->sizes.size()));
            for (const std::int32_t size : r.sizes->sizes)
                out.Fixed<std::int32_t>(size);
        }
        if (r.attributes) {
            if (!(flags & kAttributesStampIsEntry))
                out.Stamp(r.attributes->stamp);
            out.Fixed<std::int32_t>(r.attributes->attributes);
        }
    });
    // The digest covers everything written before it; Load computes it again over all but the last
    // 32 bytes.
    bytes += Digest(bytes.constData(), bytes.size());
    if (!WriteFileAtomically(QFile::decodeName(folder + kReplayMemoFileName), bytes, error))
        return false;
    // Cleared only after a successful write, so a failed Save is tried again by the next call.
    changed_ = false;
    return true;
}
