/*
 * Tests that a VirtualStringTree holding Rule records saves to and loads from a chunked byte
 * stream. The stream is a 12-byte header and a top-level count, then one node chunk per node. Each
 * node chunk wraps a base chunk, with its state bytes, check state, check type and nested child
 * chunks, and a user chunk written by OnSaveNode. bindRecords installs handlers that write each
 * record as a length-prefixed, zero-terminated comma-separated line and parse it back. The fixture
 * builds trees with rule(), serialises them with save() and compares them through dump(); the free
 * helpers assemble streams by hand, damaged ones included, to check error codes and how many nodes
 * survive.
 */
#include "platform/ui/virtual_string_tree.h"

#include <QApplication>
#include <QBuffer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Creates the one QApplication on first call and returns it on every later call; argc and argv are
// static because QApplication needs them to stay valid for its whole lifetime.
QApplication* app()
{
    static int argc = 1;
    static char arg0[] = "virtual_tree_stream_test";
    static char* argv[] = {arg0, nullptr};
    // The static initialiser runs the lambda once; it picks the offscreen platform only when
    // QT_QPA_PLATFORM is unset, so tests run without a display. The instance is never deleted.
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return instance;
}

// A rules-style record written as "likelihood,object,check type,value,operator,kind"
// with a length prefix and a terminating zero, as the rules file keeps it.
struct Rule {
    int Likelihood;
    char Object[128];
    int CheckType;
    char Value[128];
    int Operator;
    unsigned char Kind;
};

// Copies at most 127 characters and always zero-terminates; passing the text through "%s" keeps a
// '%' in it from being read as a format.
void setText(char (&field)[128], const std::string& text)
{
    std::snprintf(field, sizeof field, "%s", text.c_str());
}

// Joins the six fields in stream order, e.g. {90,"Subject",0,"*viagra*",0,0} gives
// "90,Subject,0,*viagra*,0,0".
QByteArray recordText(const Rule& r)
{
    return QByteArray::number(r.Likelihood) + ',' + r.Object + ',' + QByteArray::number(r.CheckType) + ','
           + r.Value + ',' + QByteArray::number(r.Operator) + ',' + QByteArray::number(r.Kind);
}

void bindRecords(VirtualStringTree& t)
{
    // Writes a 4-byte little-endian length that counts the terminating zero, then the text and
    // that zero: the 25-character line above gives length 26 and 30 bytes in all.
    t.OnSaveNode = [](VirtualStringTree* s, VirtualNode* n, QIODevice& stream) {
        const QByteArray text = recordText(*s->GetNodeData<Rule>(n));
        char len[4];
        qToLittleEndian<qint32>(static_cast<qint32>(text.size() + 1), len);
        stream.write(len, 4);
        stream.write(text.constData(), text.size() + 1);
    };
    t.OnLoadNode = [](VirtualStringTree* s, VirtualNode* n, QIODevice& stream) {
        char len[4];
        // With fewer than four bytes available the record is left untouched.
        if (stream.read(len, 4) != 4)
            return;
        const QByteArray text = stream.read(qFromLittleEndian<qint32>(len));
        // Cuts at the first zero byte so the terminator is dropped; with no zero, indexOf gives -1
        // and left(-1) keeps the whole text.
        const QList<QByteArray> parts = text.left(text.indexOf('\0')).split(',');
        Rule* r = s->GetNodeData<Rule>(n);
        // A line that does not split into exactly six fields leaves the record as it was, so a
        // comma inside Object or Value would make it unreadable.
        if (parts.size() != 6)
            return;
        r->Likelihood = parts[0].toInt();
        setText(r->Object, parts[1].toStdString());
        r->CheckType = parts[2].toInt();
        setText(r->Value, parts[3].toStdString());
        r->Operator = parts[4].toInt();
        // Kind only ever loads as 0 or 1; any nonzero number becomes 1.
        r->Kind = parts[5].toInt() != 0;
    };
}

// The application object must exist before the fixture's tree.
struct WithApp {
    // As a base class this is constructed before the fixture's tree member, so the application
    // already exists when the tree is built.
    WithApp() { app(); }
};

class VirtualTreeStreamTest : public ::testing::Test, private WithApp {
protected:
    void SetUp() override
    {
        app();
        // The data type is set before the handlers are bound and before any node is added, since
        // both use GetNodeData<Rule>.
        tree.SetNodeDataType<Rule>();
        bindRecords(tree);
    }
    // Appends a node under parent, or at top level for nullptr, fills its record and gives it a
    // checked checkbox, which dump shows as ct2 cs2.
    VirtualNode* rule(VirtualNode* parent, const char* object, int checkType, const char* value, int kind = 0,
                      int likelihood = 0, int op = 0)
    {
        VirtualNode* n = tree.AddChild(parent);
        Rule* r = tree.GetNodeData<Rule>(n);
        setText(r->Object, object);
        r->CheckType = checkType;
        setText(r->Value, value);
        r->Kind = kind;
        r->Likelihood = likelihood;
        r->Operator = op;
        tree.SetCheckType(n, ctCheckBox);
        tree.SetCheckState(n, csCheckedNormal);
        return n;
    }
    static QByteArray save(VirtualStringTree& t)
    {
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        t.SaveToStream(b);
        return b.data();
    }
    // One line per node: depth, record text, check type and state, expanded, visible.
    static std::string dump(VirtualStringTree& t)
    {
        std::string out;
        // Walks parents before their children, hidden nodes included, indenting two spaces per
        // level so top-level lines have no indent.
        for (VirtualNode* n = t.GetFirst(); n; n = t.GetNext(n)) {
            out += std::string(t.GetNodeLevel(n) * 2, ' ') + recordText(*t.GetNodeData<Rule>(n)).toStdString() + " ct"
                   + std::to_string(t.CheckType(n)) + " cs" + std::to_string(t.CheckState(n))
                   + (t.Expanded(n) ? " +" : "") + (t.IsVisible(n) ? "" : " hidden") + "\n";
        }
        return out;
    }

    VirtualStringTree tree;
};

// Reads a little-endian 32-bit value at a byte offset.
qint32 i32At(const QByteArray& b, int at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

TEST_F(VirtualTreeStreamTest, EmptyTreeIsMagicAndZeroCount)
{
    const QByteArray bytes = save(tree);
    // An empty tree saves as just the 12 header bytes followed by a zero top-level count.
    const unsigned char magic[] = {0x45, 0x20, 0x56, 0x00, 0x54, 0x00, 0x02, 0x00, 0x20, 0x00, 0x46, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(bytes, QByteArray(reinterpret_cast<const char*>(magic), sizeof magic));
}

TEST_F(VirtualTreeStreamTest, OneRuleHasTheDocumentedChunkSizes)
{
    rule(nullptr, "Subject", 0, "*viagra*", 0, 90);
    const QByteArray text = "90,Subject,0,*viagra*,0,0";
    const int n = text.size() + 1;
    const QByteArray bytes = save(tree);
    // Layout used by the offsets below: node chunk id at 16 and size at 20, base chunk id at 24
    // and size at 28, base body from 32 to 48, user chunk id at 49 and size at 53, record length
    // at 57, text from 61.
    ASSERT_EQ(bytes.size(), 61 + n); // 16 + node header 8 + base 8+17 + user 8+4+N
    EXPECT_EQ(i32At(bytes, 12), 1);  // top-level count
    EXPECT_EQ(i32At(bytes, 16), 1);  // node chunk
    // 37 + n is the base chunk (8 + 17) plus the user chunk (8 + 4 + n).
    EXPECT_EQ(i32At(bytes, 20), 37 + n);
    EXPECT_EQ(i32At(bytes, 24), 2); // base chunk
    EXPECT_EQ(i32At(bytes, 28), 17);
    EXPECT_EQ(i32At(bytes, 32), 0); // children
    EXPECT_EQ(static_cast<unsigned char>(bytes[32 + 11]), csCheckedNormal);
    EXPECT_EQ(static_cast<unsigned char>(bytes[32 + 12]), ctCheckBox);
    const quint16 states = qFromLittleEndian<quint16>(bytes.constData() + 32 + 8);
    // Only bits inside StreamMask may be written, whatever else the node's runtime state holds.
    EXPECT_EQ(states & ~vtstate::StreamMask, 0);
    EXPECT_TRUE(states & vtstate::Visible);
    EXPECT_EQ(i32At(bytes, 49), 4); // user chunk
    EXPECT_EQ(i32At(bytes, 53), 4 + n);
    EXPECT_EQ(i32At(bytes, 57), n);
    EXPECT_EQ(bytes.mid(61), text + '\0');
}

TEST_F(VirtualTreeStreamTest, AnEmptyRecordWritesNoUserChunk)
{
    tree.OnSaveNode = [](VirtualStringTree*, VirtualNode*, QIODevice&) {};
    tree.AddChild(nullptr);
    const QByteArray bytes = save(tree);
    // With nothing written by OnSaveNode the node chunk holds only its base chunk: 8 + 17 = 25.
    EXPECT_EQ(bytes.size(), 16 + 8 + 8 + 17);
    EXPECT_EQ(i32At(bytes, 20), 25);
}

TEST_F(VirtualTreeStreamTest, SaveAndLoadRoundTrip)
{
    // The tree mixes nesting, expansion, a hidden node, an unchecked node and a tri-state
    // checkbox, so every streamed field is exercised.
    VirtualNode* black = rule(nullptr, "Black list", -1, "any of the following", 0, 90, 1);
    rule(black, "From", 0, "*@spam.example*", 0, 90);
    rule(black, "From", 0, "*@junk.example*", 0, 90);
    VirtualNode* group = rule(nullptr, "[operator AND]", -1, "all of the following", 1, 0, 2);
    VirtualNode* inner = rule(group, "[operator OR]", -1, "any of the following", 1, 0, 1);
    VirtualNode* off = rule(inner, "[Size]", 9, "2000", 1);
    rule(nullptr, "Subject", 2, "-", 0, 30);
    tree.SetCheckState(off, csUncheckedNormal);
    tree.SetCheckType(group, ctTriStateCheckBox);
    tree.SetExpanded(black, true);
    tree.SetExpanded(inner, true);
    tree.SetVisible(off, false);
    const std::string before = dump(tree);

    QByteArray bytes = save(tree);
    VirtualStringTree loaded;
    loaded.SetNodeDataType<Rule>();
    bindRecords(loaded);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    loaded.LoadFromStream(in);
    EXPECT_EQ(dump(loaded), before);
    // Equal bytes on a second save show loading keeps every field the writer puts out.
    EXPECT_EQ(save(loaded), bytes) << "saving again gives the same bytes";
}

TEST_F(VirtualTreeStreamTest, LoadReplacesAndAddPutsUnderATarget)
{
    rule(nullptr, "Subject", 0, "a", 0);
    rule(nullptr, "From", 0, "b", 1);
    QByteArray bytes = save(tree);

    VirtualStringTree other;
    other.SetNodeDataType<Rule>();
    bindRecords(other);
    // This node is added directly, without a checkbox, so it dumps as ct0 cs0.
    VirtualNode* keep = other.AddChild(nullptr);
    setText(other.GetNodeData<Rule>(keep)->Object, "[operator OR]");
    setText(other.GetNodeData<Rule>(keep)->Value, "Appended Rules");
    // An import leaves every node it reads unchecked.
    auto load = other.OnLoadNode;
    // Wraps the original parser; check types still come from the stream (ct2), while the state is
    // overwritten afterwards (cs0).
    other.OnLoadNode = [&](VirtualStringTree* s, VirtualNode* n, QIODevice& stream) {
        load(s, n, stream);
        s->SetCheckState(n, csUncheckedNormal);
    };
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    // Adding keeps the existing node and puts both streamed top-level nodes under it as children.
    other.AddFromStream(in, keep);
    EXPECT_EQ(dump(other), "0,[operator OR],0,Appended Rules,0,0 ct0 cs0\n"
                           "  0,Subject,0,a,0,0 ct2 cs0\n"
                           "  0,From,0,b,0,1 ct2 cs0\n");

    // With the plain parser restored, LoadFromStream drops every existing node and the loaded ones
    // keep their saved cs2.
    other.OnLoadNode = load;
    QBuffer again(&bytes);
    again.open(QIODevice::ReadOnly);
    other.LoadFromStream(again);
    EXPECT_EQ(dump(other), "0,Subject,0,a,0,0 ct2 cs2\n0,From,0,b,0,1 ct2 cs2\n");
}

// Builds a version-2 stream from node chunks.
QByteArray header(int version = 2, int count = -1)
{
    // Byte 6 carries the version; the count is appended only when non-negative, so header(1) has
    // none and a negative count must be appended by the caller.
    QByteArray b("\x45\x20\x56\x00\x54\x00\x00\x00\x20\x00\x46\x20", 12);
    b[6] = static_cast<char>(version);
    if (count >= 0) {
        char c[4];
        qToLittleEndian<qint32>(count, c);
        b.append(c, 4);
    }
    return b;
}

QByteArray le(qint32 v)
{
    char c[4];
    qToLittleEndian<qint32>(v, c);
    return QByteArray(c, 4);
}

// Builds a 17-byte version-2 base body: child count, a fixed 18, the two state bytes low first, a
// fixed 50, check state, check type and a trailing zero int.
QByteArray baseBody(qint32 children, quint16 states = vtstate::Visible | vtstate::Initialized, quint8 checkState = 2,
                    quint8 checkType = 2)
{
    QByteArray b = le(children) + le(18);
    b.append(static_cast<char>(states & 0xFF));
    b.append(static_cast<char>(states >> 8));
    b.append(static_cast<char>(50));
    b.append(static_cast<char>(checkState));
    b.append(static_cast<char>(checkType));
    return b + le(0);
}

// Wraps a record exactly as OnSaveNode writes it: "a,b,c" gives a 10-byte record and an 18-byte
// chunk.
QByteArray userChunk(const QByteArray& text)
{
    const QByteArray record = le(text.size() + 1) + text + '\0';
    return le(4) + le(record.size()) + record;
}

// Child node chunks sit inside the base chunk after its 17-byte body, so they add to its size;
// children must match how many chunks childChunks holds.
QByteArray node(const QByteArray& text, const QByteArray& childChunks = {}, qint32 children = 0)
{
    const QByteArray base = le(2) + le(17 + childChunks.size()) + baseBody(children) + childChunks;
    const QByteArray body = base + userChunk(text);
    return le(1) + le(body.size()) + body;
}

TEST_F(VirtualTreeStreamTest, VersionOneStreamReadsUntilTheEnd)
{
    // 12-byte base bodies with a one-byte state set, and no top-level count.
    auto oldNode = [](const QByteArray& text, quint8 states, const QByteArray& kids, qint32 children) {
        // Version-1 base bodies lack the trailing int and have a single state byte, giving 12
        // bytes.
        QByteArray body = le(children) + le(18);
        body.append(static_cast<char>(states));
        body.append(static_cast<char>(50));
        body.append(static_cast<char>(csCheckedNormal));
        body.append(static_cast<char>(ctCheckBox));
        const QByteArray base = le(2) + le(12 + kids.size()) + body + kids;
        const QByteArray all = base + userChunk(text);
        return le(1) + le(all.size()) + all;
    };
    // With no top-level count the reader must keep reading nodes until the data ends; the 0x20 bit
    // on the first node comes back as expanded in the dump.
    QByteArray bytes = header(1) + oldNode("1,Subject,0,x,0,0", 0x01 | 0x20, oldNode("2,From,0,y,0,0", 0x01, {}, 0), 1)
                       + oldNode("3,To,0,z,0,1", 0x01, {}, 0);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    tree.LoadFromStream(in);
    EXPECT_EQ(dump(tree), "1,Subject,0,x,0,0 ct2 cs2 +\n  2,From,0,y,0,0 ct2 cs2\n3,To,0,z,0,1 ct2 cs2\n");
}

TEST_F(VirtualTreeStreamTest, CaptionChunkIsAppliedAsAnEditOfTheFirstColumn)
{
    // A column is added so that column 0 exists for the caption to be applied to.
    tree.Header()->AddColumn("Object");
    QString caption;
    int column = -2;
    tree.OnNewText = [&](VirtualStringTree*, VirtualNode*, int c, const QString& text) {
        caption = text;
        column = c;
    };
    const QByteArray text = QByteArray("S\0u\0b\0", 6);
    // Chunk id 3 holds the caption as two-byte little-endian characters, here "Sub", and replaces
    // the user chunk.
    const QByteArray body = le(2) + le(17) + baseBody(0) + le(3) + le(text.size()) + text;
    QByteArray bytes = header(2, 1) + le(1) + le(body.size()) + body;
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    tree.LoadFromStream(in);
    EXPECT_EQ(caption, "Sub");
    EXPECT_EQ(column, 0);
}

TEST_F(VirtualTreeStreamTest, DamagedStreamsRaiseTheirErrorsAndKeepWhatWasRead)
{
    const QByteArray good = node("1,Subject,0,x,0,0");
    // Nesting: 64 levels load, the 65th is refused.
    auto nested = [](int levels) {
        // Builds a chain of the given depth, each node having exactly one child.
        QByteArray n = node("9,Deep,0,x,0,0");
        for (int i = 1; i < levels; ++i)
            n = node("9,Deep,0,x,0,0", n, 1);
        return n;
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool add;
        int code;
        int nodesLeft;
    } cases[] = {
        {"fewer than 12 bytes", header().left(11), false, 2004, 0},
        {"fewer than 12 bytes, added", header().left(11), true, 0, 1},
        {"wrong magic", QByteArray(12, 'x') + le(0), false, 2002, 0},
        {"wrong magic, added", QByteArray(12, 'x') + le(0), true, 2003, 1},
        {"unknown version", header(3, 0), false, 2003, 0},
        {"node chunk missing", header(2, 1) + le(2) + le(0), false, 2005, 1},
        {"data after the node's end", header(2, 1) + le(1) + le(20) + le(2) + le(17) + baseBody(0), false, 2006, 1},
        {"truncated after one node", header(2, 2) + good + good.left(10), false, 0, 2},
        {"child count far beyond the data", header(2, 1) + le(1) + le(25) + le(2) + le(17) + baseBody(1000000000),
         false, 2004, 1},
        {"negative child count", header(2, 1) + le(1) + le(25) + le(2) + le(17) + baseBody(-1), false, 2006, 1},
        {"negative top-level count", header(2, -1) + le(-1), false, 2006, 0},
        {"node size beyond the data", header(2, 1) + le(1) + le(1000000) + le(2) + le(17) + baseBody(0), false, 0, 1},
        {"negative node size", header(2, 1) + le(1) + le(-8), false, 2006, 1},
        {"user chunk longer than its node", header(2, 1) + le(1) + le(37) + le(2) + le(17) + baseBody(0) + le(4)
             + le(1000) + le(0) + QByteArray(1000, '\0'), false, 2006, 1},
        {"negative size of an unknown chunk", header(2, 1) + le(1) + le(8) + le(7) + le(-16), false, 2006, 1},
        {"65 levels of nesting", header(2, 1) + nested(65), false, 2006, 65},
    };
    // Each case starts from a tree with one node; nodesLeft is what remains after the error, so a
    // load counts only nodes it read, while an add also keeps the existing node.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tree.Clear();
        tree.AddChild(nullptr); // what is there before
        QByteArray bytes = c.bytes;
        QBuffer in(&bytes);
        in.open(QIODevice::ReadOnly);
        try {
            if (c.add) {
                tree.AddFromStream(in, nullptr);
            } else {
                tree.LoadFromStream(in);
            }
            ADD_FAILURE() << "no error";
        } catch (const VirtualTreeError& e) {
            EXPECT_EQ(e.Code, c.code) << e.what();
            // Code 0 is the generic error, raised with the text "Stream read error".
            if (c.code == 0) {
                EXPECT_STREQ(e.what(), "Stream read error");
            }
        }
        EXPECT_EQ(tree.TotalCount(), c.nodesLeft);
    }

    // Exactly 64 levels is still accepted and loads every node.
    QByteArray deepest = header(2, 1) + nested(64);
    QBuffer in(&deepest);
    in.open(QIODevice::ReadOnly);
    tree.LoadFromStream(in);
    EXPECT_EQ(tree.TotalCount(), 64);
}

TEST_F(VirtualTreeStreamTest, RecordReaderSeesOnlyItsChunk)
{
    // A reader that reads nothing, or too little, does not derail what follows.
    int calls = 0;
    // A reader that reads nothing, or only 3 bytes, must not shift where the next node starts.
    tree.OnLoadNode = [&](VirtualStringTree*, VirtualNode*, QIODevice& stream) {
        ++calls;
        if (calls == 2)
            stream.read(3);
        if (calls == 3) {
            // The third user chunk holds its 4-byte length and "g,h,i" with its zero, 10 bytes;
            // nothing past that may be readable.
            EXPECT_EQ(stream.readAll().size(), 4 + 6) << "nothing beyond the chunk is visible";
        }
    };
    QByteArray bytes = header(2, 3) + node("a,b,c") + node("d,e,f") + node("g,h,i");
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    tree.LoadFromStream(in);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(tree.TotalCount(), 3);
}

} // namespace
