#include "platform/tree_stream.h"

#include <QtEndian>

namespace {

// U+2045 "VT" version U+0020 U+2046, as UTF-16LE.
const unsigned char kMagic[12] = {0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20};
constexpr int kStreamVersion = 2;

constexpr qint32 kNodeChunk = 1;
constexpr qint32 kBaseChunk = 2;
constexpr qint32 kCaptionChunk = 3;
constexpr qint32 kUserChunk = 4;
constexpr qint64 kChunkHeader = 8;
constexpr qint64 kBaseBody = 17;    // stream version 2
constexpr qint64 kOldBaseBody = 12; // versions 0 and 1

// Error numbers of the stream.
constexpr int kReadError = 0;       // the data ends before what must be read
constexpr int kNotEnoughData = 2004;
constexpr int kAnchorMissing = 2005;
constexpr int kPastNodeEnd = 2006;  // also every negative size or count

quint32 byteAt(const QByteArray& data, qint64 pos)
{
    return static_cast<quint8>(data.at(pos));
}

quint16 unitAt(const QByteArray& data, int unit)
{
    return static_cast<quint16>(byteAt(data, 2 * unit) | byteAt(data, 2 * unit + 1) << 8);
}

bool magicMatches(const QByteArray& data)
{
    for (int unit : {0, 1, 2, 5})
        if (unitAt(data, unit) != (kMagic[2 * unit] | (kMagic[2 * unit + 1] << 8)))
            return false;
    return true;
}

void putI32(QByteArray& out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

void putU16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian<quint16>(v, b);
    out.append(b, 2);
}

void patchI32(QByteArray& out, qsizetype at, qint32 v)
{
    qToLittleEndian<qint32>(v, out.data() + at);
}

void writeNode(QByteArray& out, const TreeStreamSource& tree, TreeStreamNode node)
{
    const qsizetype nodeAt = out.size();
    putI32(out, kNodeChunk);
    putI32(out, 0);
    const qsizetype baseAt = out.size();
    putI32(out, kBaseChunk);
    putI32(out, 0);
    const int children = tree.StreamChildCount(node);
    const TreeStreamBase base = tree.StreamBase(node);
    putI32(out, children);
    putI32(out, base.height);
    putU16(out, base.states & vtstate::StreamMask);
    out.append(static_cast<char>(base.align));
    out.append(static_cast<char>(base.checkState));
    out.append(static_cast<char>(base.checkType));
    putI32(out, 0);
    for (int i = 0; i < children; ++i)
        writeNode(out, tree, tree.StreamChild(node, i));
    patchI32(out, baseAt + 4, static_cast<qint32>(out.size() - baseAt - kChunkHeader));

    const QByteArray record = tree.StreamRecord(node);
    // An empty record gets no chunk at all.
    if (!record.isEmpty()) {
        putI32(out, kUserChunk);
        putI32(out, static_cast<qint32>(record.size()));
        out.append(record);
    }
    patchI32(out, nodeAt + 4, static_cast<qint32>(out.size() - nodeAt - kChunkHeader));
}

// Reads one stream's nodes, each read only from the bytes its chunk holds.
class StreamReader {
public:
    StreamReader(const QByteArray& data, TreeStreamSink& tree, int version)
        : data_(data), tree_(tree), version_(version)
    {
    }

    void readTopLevel(qint64 pos, TreeStreamNode parent)
    {
        pos_ = pos;
        const qint64 end = data_.size();
        // Versions before 2 carry no count: nodes follow until the end.
        qint64 count = -1;
        if (version_ == 2) {
            count = readI32(end);
            if (count < 0)
                ThrowTreeStreamError(kPastNodeEnd);
        }
        // A count beyond the data ends with the data, as a short file does.
        while (pos_ < end && count != 0) {
            if (count > 0)
                --count;
            readNode(tree_.StreamAddChild(parent), 1, end);
        }
    }

private:
    qint64 left(qint64 end) const { return end - pos_; }

    // Room for n bytes before end: the data's end is a read error, a node's
    // end means the chunk claims what is not its own.
    void need(qint64 n, qint64 end)
    {
        if (n > data_.size() - pos_)
            ThrowTreeStreamError(kReadError);
        if (n > left(end))
            ThrowTreeStreamError(kPastNodeEnd);
    }

    qint32 readI32(qint64 end)
    {
        need(4, end);
        const qint32 v = qFromLittleEndian<qint32>(data_.constData() + pos_);
        pos_ += 4;
        return v;
    }
    quint16 readU16(qint64 end)
    {
        need(2, end);
        const quint16 v = qFromLittleEndian<quint16>(data_.constData() + pos_);
        pos_ += 2;
        return v;
    }
    quint8 readU8(qint64 end)
    {
        need(1, end);
        return static_cast<quint8>(data_[pos_++]);
    }

    // The size of a chunk that starts here and must end by end.
    qint64 chunkSize(qint64 end)
    {
        const qint32 size = readI32(end);
        if (size < 0)
            ThrowTreeStreamError(kPastNodeEnd);
        need(size, end);
        return size;
    }

    void readNode(TreeStreamNode node, int depth, qint64 limit)
    {
        if (depth > kMaxTreeStreamDepth)
            ThrowTreeStreamError(kPastNodeEnd);
        if (readI32(limit) != kNodeChunk)
            ThrowTreeStreamError(kAnchorMissing);
        const qint64 size = chunkSize(limit);
        const qint64 end = pos_ + size;
        while (pos_ < end) {
            const qint32 type = readI32(end);
            if (type == kBaseChunk) {
                // Its size covers the children; like the designed reader we
                // do not skip by it, but it must be no lie about its node.
                const qint32 size = readI32(end);
                if (size < 0)
                    ThrowTreeStreamError(kPastNodeEnd);
                readBase(node, depth, end);
                continue;
            }
            const qint64 size = chunkSize(end);
            if (type == kUserChunk && size > 0) {
                tree_.StreamLoadRecord(node, data_.mid(pos_, size));
            } else if (type == kCaptionChunk && size > 0) {
                const QByteArray raw = data_.mid(pos_, size / 2 * 2);  // an aligned copy
                tree_.StreamLoadCaption(
                    node, QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2));
            }
            pos_ += size;
        }
        if (pos_ != end)
            ThrowTreeStreamError(kPastNodeEnd);
    }

    void readBase(TreeStreamNode node, int depth, qint64 end)
    {
        const qint64 body = version_ == 2 ? kBaseBody : kOldBaseBody;
        need(body, end);
        const qint32 children = readI32(end);
        TreeStreamBase base;
        base.height = static_cast<std::uint16_t>(readI32(end));
        if (version_ == 2) {
            base.states = readU16(end);
        } else {
            const quint8 old = readU8(end);
            base.states = static_cast<std::uint16_t>(old | ((old & 0x80) ? 0x100 : 0x80));
        }
        base.align = readU8(end);
        base.checkState = readU8(end);
        base.checkType = readU8(end);
        if (version_ == 2)
            readI32(end);  // reserved
        tree_.StreamSetBase(node, base);
        // Every child needs at least a node chunk holding a base chunk: a
        // count that the node's bytes cannot hold is refused before any
        // child is made.
        const qint64 smallestChild = 2 * kChunkHeader + body;
        if (children < 0)
            ThrowTreeStreamError(kPastNodeEnd);
        if (children > left(end) / smallestChild)
            ThrowTreeStreamError(kNotEnoughData);
        for (qint32 i = 0; i < children; ++i)
            readNode(tree_.StreamAddChild(node), depth + 1, end);
    }

    const QByteArray& data_;
    TreeStreamSink& tree_;
    const int version_;
    qint64 pos_ = 0;
};

} // namespace

void ThrowTreeStreamError(int code)
{
    switch (code) {
    case 2002:
        throw TreeStreamError(code, "Unable to load tree structure, the format is wrong.");
    case 2003:
        throw TreeStreamError(code, "Unable to load tree structure, the version is unknown.");
    case 2004:
        throw TreeStreamError(code, "Unable to load tree structure, not enough data available.");
    case 2005:
        throw TreeStreamError(code, "Stream data corrupt. A node's anchor chunk is missing.");
    case 2006:
        throw TreeStreamError(code, "Stream data corrupt. Unexpected data after node's end position.");
    default:
        throw TreeStreamError(0, "Stream read error");
    }
}

QByteArray WriteTreeStream(const TreeStreamSource& tree)
{
    QByteArray out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    const int count = tree.StreamChildCount(nullptr);
    putI32(out, count);
    for (int i = 0; i < count; ++i)
        writeNode(out, tree, tree.StreamChild(nullptr, i));
    return out;
}

void ReadTreeStream(const QByteArray& data, TreeStreamSink& tree, TreeStreamNode parent, bool adding)
{
    if (data.size() < 12)
        ThrowTreeStreamError(adding ? kReadError : 2004);
    if (!magicMatches(data))
        ThrowTreeStreamError(adding ? 2003 : 2002);
    const int version = unitAt(data, 3);
    if (version > kStreamVersion)
        ThrowTreeStreamError(2003);
    StreamReader(data, tree, version).readTopLevel(12, parent);
}
