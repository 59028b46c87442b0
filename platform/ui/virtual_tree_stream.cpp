// The tree's node stream (the body of a rules file): a magic with the stream
// version, the top-level count, then one chunk per node holding its base data,
// its children and its own record.
#include "platform/ui/virtual_string_tree.h"

#include <QBuffer>
#include <QtEndian>

namespace {

// U+2045 "VT" version U+0020 U+2046, as UTF-16LE.
const unsigned char kMagic[12] = {0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20};
constexpr int kStreamVersion = 2;

constexpr qint32 kNodeChunk = 1;
constexpr qint32 kBaseChunk = 2;
constexpr qint32 kCaptionChunk = 3;
constexpr qint32 kUserChunk = 4;
constexpr int kBaseBody = 17;    // stream version 2
constexpr int kOldBaseBody = 12; // versions 0 and 1

// Nesting a stream may have. A damaged or hostile file must not recurse
// until the stack runs out; hand-made rule trees are a few levels deep.
constexpr int kMaxStreamDepth = 1000;

[[noreturn]] void fail(int code)
{
    switch (code) {
    case 2002:
        throw VirtualTreeError(code, "Unable to load tree structure, the format is wrong.");
    case 2003:
        throw VirtualTreeError(code, "Unable to load tree structure, the version is unknown.");
    case 2004:
        throw VirtualTreeError(code, "Unable to load tree structure, not enough data available.");
    case 2005:
        throw VirtualTreeError(code, "Stream data corrupt. A node's anchor chunk is missing.");
    case 2006:
        throw VirtualTreeError(code, "Stream data corrupt. Unexpected data after node's end position.");
    default:
        throw VirtualTreeError(0, "Stream read error");
    }
}

void need(const QByteArray& data, qint64 pos, qint64 n)
{
    if (pos < 0 || n < 0 || pos + n > data.size())
        fail(0);
}

quint32 byteAt(const QByteArray& data, qint64 pos)
{
    return static_cast<quint8>(data.at(pos));
}

qint32 readI32(const QByteArray& data, qint64& pos)
{
    need(data, pos, 4);
    const quint32 v = byteAt(data, pos) | byteAt(data, pos + 1) << 8 | byteAt(data, pos + 2) << 16
                      | byteAt(data, pos + 3) << 24;
    pos += 4;
    return static_cast<qint32>(v);
}

quint16 readU16(const QByteArray& data, qint64& pos)
{
    need(data, pos, 2);
    const quint16 v = static_cast<quint16>(byteAt(data, pos) | byteAt(data, pos + 1) << 8);
    pos += 2;
    return v;
}

quint8 readU8(const QByteArray& data, qint64& pos)
{
    need(data, pos, 1);
    return static_cast<quint8>(data[pos++]);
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

// Rebuilds the view once, also when reading stops with an error.
struct UpdateScope {
    explicit UpdateScope(VirtualStringTree* t) : tree(t) { tree->BeginUpdate(); }
    ~UpdateScope() { tree->EndUpdate(); }
    VirtualStringTree* tree;
};

} // namespace

void VirtualStringTree::SaveToStream(QIODevice& stream)
{
    QByteArray out(reinterpret_cast<const char*>(kMagic), sizeof kMagic);
    putI32(out, root_->ChildCount());
    for (VirtualNode* k : root_->kids_)
        writeNode(out, k);
    if (stream.write(out) != out.size())
        throw VirtualTreeError(0, "Stream write error");
}

void VirtualStringTree::writeNode(QByteArray& out, VirtualNode* node)
{
    const qsizetype nodeAt = out.size();
    putI32(out, kNodeChunk);
    putI32(out, 0);
    const qsizetype baseAt = out.size();
    putI32(out, kBaseChunk);
    putI32(out, 0);

    namespace vs = vtstate;
    quint16 states = node->keptStates_
                     & ~(vs::Initialized | vs::Expanded | vs::HasChildren | vs::Visible | vs::Selected
                         | vs::AllChildrenHidden);
    states |= vs::Initialized;
    if (node->expanded_)
        states |= vs::Expanded;
    if (!node->kids_.empty())
        states |= vs::HasChildren;
    if (node->visible_)
        states |= vs::Visible;
    if (node->selected_)
        states |= vs::Selected;
    if (!node->kids_.empty() && node->visibleKids_ == 0)
        states |= vs::AllChildrenHidden;
    putI32(out, node->ChildCount());
    putI32(out, node->height_);
    putU16(out, states & vs::StreamMask);
    out.append(static_cast<char>(node->align_));
    out.append(static_cast<char>(node->checkState_));
    out.append(static_cast<char>(node->checkType_));
    putI32(out, 0);
    for (VirtualNode* k : node->kids_)
        writeNode(out, k);
    patchI32(out, baseAt + 4, static_cast<qint32>(out.size() - baseAt - 8));

    if (OnSaveNode) {
        QBuffer record;
        record.open(QIODevice::WriteOnly);
        OnSaveNode(this, node, record);
        // An empty record gets no chunk at all.
        if (!record.data().isEmpty()) {
            putI32(out, kUserChunk);
            putI32(out, static_cast<qint32>(record.data().size()));
            out.append(record.data());
        }
    }
    patchI32(out, nodeAt + 4, static_cast<qint32>(out.size() - nodeAt - 8));
}

void VirtualStringTree::LoadFromStream(QIODevice& stream)
{
    Clear();
    const QByteArray data = stream.readAll();
    if (data.size() < 12)
        fail(2004);
    if (!magicMatches(data))
        fail(2002);
    const int version = unitAt(data, 3);
    if (version > kStreamVersion)
        fail(2003);
    qint64 pos = 12;
    readTopLevel(data, pos, root_, version);
}

void VirtualStringTree::AddFromStream(QIODevice& stream, VirtualNode* target)
{
    const QByteArray data = stream.readAll();
    if (data.size() < 12)
        fail(0);
    if (!magicMatches(data))
        fail(2003);
    const int version = unitAt(data, 3);
    if (version > kStreamVersion)
        fail(2003);
    qint64 pos = 12;
    readTopLevel(data, pos, target ? target : root_, version);
}

void VirtualStringTree::readTopLevel(const QByteArray& data, qint64& pos, VirtualNode* parent, int version)
{
    UpdateScope update(this);
    // Versions before 2 carry no count: nodes follow until the end.
    qint64 count = version == 2 ? readI32(data, pos) : -1;
    while (pos < data.size() && (count < 0 || count > 0)) {
        if (count > 0)
            --count;
        VirtualNode* n = AddChild(parent);
        readNode(data, pos, n, version, 1);
    }
}

void VirtualStringTree::readNode(const QByteArray& data, qint64& pos, VirtualNode* node, int version, int depth)
{
    if (depth > kMaxStreamDepth)
        fail(2006);
    if (readI32(data, pos) != kNodeChunk)
        fail(2005);
    const qint32 size = readI32(data, pos);
    const qint64 end = pos + size;
    while (pos < end) {
        const qint32 type = readI32(data, pos);
        const qint32 chunkSize = readI32(data, pos);
        switch (type) {
        case kBaseChunk: {
            need(data, pos, version == 2 ? kBaseBody : kOldBaseBody);
            const qint32 childCount = readI32(data, pos);
            const qint32 height = readI32(data, pos);
            quint16 states;
            if (version == 2) {
                states = readU16(data, pos);
            } else {
                const quint8 old = readU8(data, pos);
                states = old | ((old & 0x80) ? 0x100 : 0x80);
            }
            node->align_ = readU8(data, pos);
            const quint8 checkState = readU8(data, pos);
            node->checkType_ = readU8(data, pos);
            if (version == 2)
                readI32(data, pos); // reserved
            node->height_ = static_cast<quint16>(height);
            node->keptStates_ = states;
            node->checkState_ = checkState <= csMixedPressed ? static_cast<VTCheckState>(checkState) : csUncheckedNormal;
            node->expanded_ = states & vtstate::Expanded;
            SetVisible(node, states & vtstate::Visible);
            // Children are added as they are read, so a damaged count cannot
            // make thousands of empty nodes before the data runs out.
            for (qint32 i = 0; i < childCount; ++i) {
                VirtualNode* child = AddChild(node);
                readNode(data, pos, child, version, depth + 1);
            }
            break;
        }
        case kUserChunk:
            if (chunkSize > 0) {
                // The record reader sees its own chunk only; whatever it
                // reads, reading goes on behind the chunk.
                need(data, pos, chunkSize);
                QByteArray record = data.mid(pos, chunkSize);
                QBuffer buffer(&record);
                buffer.open(QIODevice::ReadOnly);
                if (OnLoadNode)
                    OnLoadNode(this, node, buffer);
                pos += chunkSize;
            }
            break;
        case kCaptionChunk:
            if (chunkSize > 0) {
                need(data, pos, chunkSize);
                const QByteArray raw = data.mid(pos, chunkSize / 2 * 2); // an aligned copy
                const QString text =
                    QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
                pos += chunkSize;
                if (OnNewText)
                    OnNewText(this, node, eventColumn(0), text);
            }
            break;
        default:
            if (chunkSize < 0)
                fail(2006);
            pos += chunkSize;
            break;
        }
    }
    if (pos != end)
        fail(2006);
}
