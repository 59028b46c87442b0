// The rules file: the bytes it is made of, a round trip that gives the same
// bytes again, the starter file the build makes, imports, and damaged files
// of every kind, each ending in the designed error without a crash.
#include "classify/rule_record.h"
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <functional>

namespace {

// A parse failure is a non-fatal failure carrying the parser's message, and the tree is returned
// as far as it was built.
RuleTree Tree(const char* text)
{
    RuleTree tree;
    QString error;
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return tree;
}

// These are the column positions in plain order, 0 to 4; the file stores them as five int32
// values.
const RuleColumnPositions kColumns{0, 1, 2, 3, 4};

// Puts the header line and the column positions ahead of the tree's saved stream.
QByteArray FileOf(const RuleTree& tree, const RuleColumnPositions& columns = kColumns)
{
    return MakeRulesFile(columns, tree.SaveToStream());
}

// Reads a little-endian int32 at a byte offset. PutI32 below writes one, which is how the damaged
// files are patched.
qint32 I32(const QByteArray& b, qsizetype at)
{
    return qFromLittleEndian<qint32>(b.constData() + at);
}

void PutI32(QByteArray& b, qsizetype at, qint32 v)
{
    qToLittleEndian<qint32>(v, b.data() + at);
}

// One line per node: depth, check state, record.
QByteArray Dump(const RuleTree& tree)
{
    return RuleTreeFingerprint(tree);
}

// The outcome of loading a rules file's bytes into a tree.
struct Loaded {
    RulesFileStatus status;
    int error = -1;  // TreeStreamError code, -1 none
    int nodes = 0;
};

// The stream is loaded only when SplitRulesFile accepted the header. A TreeStreamError is caught,
// so its code and the count of nodes read before it can both be returned.
Loaded Load(const QByteArray& file, RuleTree& tree)
{
    Loaded l;
    const RulesFileContent c = SplitRulesFile(file);
    l.status = c.status;
    if (c.status == RulesFileStatus::Ok) {
        try {
            tree.LoadFromStream(c.stream);
        } catch (const TreeStreamError& e) {
            l.error = e.Code;
        }
    }
    l.nodes = tree.Count();
    return l;
}

// Nine nodes in four top-level entries, with groups nested two deep. "[ ] " marks Junk unchecked,
// and the plugin's "Quenzel|strict" is read as one Value, as the round trip below checks.
const char kSample[] =
    "White list | OR | any of the following | Mail | 0\n"
    "  From | contains | *@friend.example* | Mail | 0\n"
    "Black list | OR | any of the following | Spam | 0\n"
    "[ ] Junk | AND | all of the following | Spam | 40\n"
    "  Subject | contains | *pills* | Spam | 70\n"
    "  [Size] | larger than | 50000 | Spam | 0\n"
    "  Inner | OR | any of the following | Spam | 0\n"
    "    X-Mailer | is not empty | - | Spam | 0\n"
    "[Plugin] | validates | Quenzel|strict | Spam | 50\n";

TEST(RulesFile, TheBytesOfSmallFiles)
{
    // An empty tree's file is 70 bytes. It holds a 34-byte header line, five int32 column
    // positions at 34..53, the 12-byte stream magic at 54..65 and the top-level count at 66.
    RuleTree empty;
    const QByteArray e = FileOf(empty);
    ASSERT_EQ(e.size(), 70);
    EXPECT_EQ(e.left(34), QByteArray("Tarnock 2.0 Filtering Rules File\r\n"));
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(I32(e, 34 + 4 * c), c);
    EXPECT_EQ(e.mid(54, 12), QByteArray("\x45\x20\x56\x00\x54\x00\x02\x00\x20\x00\x46\x20", 12));
    EXPECT_EQ(I32(e, 66), 0);

    // One rule adds a node chunk: type 1 at 70, its size at 74. The node chunk holds a base chunk
    // (type 2, size 17, body at 86..102). It also holds a user chunk (type 4 at 103, size at 107),
    // whose body is the text length n at 111 and the text with its zero byte from 115. With n =
    // 26, the sizes are 37 + 26 = 63 and 4 + 26 = 30, and the file is 141 bytes.
    RuleTree one = Tree("Subject | contains | *viagra* | Spam | 90\n");
    const QByteArray text = "90,Subject,0,*viagra*,0,0";
    const int n = text.size() + 1;
    const QByteArray f = FileOf(one);
    ASSERT_EQ(f.size(), 115 + n);
    EXPECT_EQ(I32(f, 66), 1);
    EXPECT_EQ(I32(f, 70), 1);
    EXPECT_EQ(I32(f, 74), 37 + n) << "node chunk";
    EXPECT_EQ(I32(f, 78), 2);
    EXPECT_EQ(I32(f, 82), 17) << "base chunk";
    EXPECT_EQ(I32(f, 103), 4);
    EXPECT_EQ(I32(f, 107), 4 + n) << "user chunk";
    EXPECT_EQ(I32(f, 111), n);
    EXPECT_EQ(f.mid(115), text + '\0');
    // Bytes 97 and 98 lie at offsets 11 and 12 of the 17-byte base body.
    EXPECT_EQ(static_cast<quint8>(f[97]), 2) << "checked";
    EXPECT_EQ(static_cast<quint8>(f[98]), 2) << "a plain check box";
}

TEST(RulesFile, RoundTripGivesTheSameBytes)
{
    RuleTree tree = Tree(kSample);
    // A tri-state box as an import group has, and a column order of the user's.
    tree.RootNode()->children[2]->base.checkType = 1;
    const RuleColumnPositions columns{2, 0, 1, 4, 3};
    const QByteArray bytes = FileOf(tree, columns);

    RuleTree loaded;
    const Loaded l = Load(bytes, loaded);
    ASSERT_EQ(l.status, RulesFileStatus::Ok);
    ASSERT_EQ(l.error, -1);
    EXPECT_EQ(Dump(loaded), Dump(tree));
    EXPECT_EQ(SplitRulesFile(bytes).positions, columns);
    EXPECT_EQ(FileOf(loaded, columns), bytes) << "saving again gives the same bytes";

    const RuleNodeData& plugin = loaded.RootNode()->children[3]->data;
    EXPECT_EQ(RuleText(plugin.Value), QByteArray("Quenzel|strict"));
    EXPECT_EQ(plugin.Likelihood, 50);
    // Junk loads unchecked, from its "[ ] " mark in the sample text.
    EXPECT_EQ(loaded.RootNode()->children[2]->base.checkState, 0);
    EXPECT_EQ(loaded.RootNode()->children[2]->base.checkType, 1);
}

TEST(RulesFile, WrittenAtomicallyAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("rules.qzf");
    RuleTree tree = Tree(kSample);
    QString error;
    // ReadRulesFile gives back exactly the stream that was written. A missing file reads as
    // CannotOpen, and a path under folders that do not exist makes the write fail with a message.
    ASSERT_TRUE(WriteRulesFile(path, kColumns, tree.SaveToStream(), &error)) << error.toStdString();
    EXPECT_EQ(ReadRulesFile(path).stream, tree.SaveToStream());
    EXPECT_EQ(ReadRulesFile(dir.filePath("missing.qzf")).status, RulesFileStatus::CannotOpen);
    // A folder that cannot be written: the old file stays, the failure is told.
    EXPECT_FALSE(WriteRulesFile(dir.filePath("no/such/folder/rules.qzf"), kColumns, {}, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Every rule below a group has the group's kind, and a spam rule a
// likelihood of 1..99, so that a white-list entry (weight 0) outweighs it.
// (Mail rules may weigh as a white-list entry does.)
void ExpectKindAndLikelihood(const RuleTree::Node& group)
{
    // Recurses through nested groups. Group nodes are checked for kind only, and only spam rules
    // for likelihood.
    for (const auto& child : group.children) {
        SCOPED_TRACE(RuleText(child->data.Object).toStdString());
        EXPECT_EQ(child->data.Kind, group.data.Kind) << "children have their group's kind";
        if (child->data.CheckType == RuleCheck::Group) {
            ExpectKindAndLikelihood(*child);
        } else if (child->data.Kind == kKindSpam) {
            EXPECT_GT(child->data.Likelihood, 0);
            EXPECT_LT(child->data.Likelihood, 100);
        }
    }
}

TEST(RulesFile, TheStarterFileOfTheBuild)
{
    // The build made Default.qzf from its readable text with this writer.
    QFile source(QStringLiteral(TARNOCK_SOURCE_DIR "/classify/starter/default_rules.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    RuleTree fromText;
    QString error;
    ASSERT_TRUE(ParseRuleTreeText(source.readAll(), fromText, &error)) << error.toStdString();
    CloseTopLevelGroups(fromText);
    const RulesFileContent built = ReadRulesFile(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"));
    ASSERT_EQ(built.status, RulesFileStatus::Ok);
    EXPECT_EQ(built.stream, fromText.SaveToStream());

    RuleTree tree;
    tree.LoadFromStream(built.stream);
    const auto& top = tree.RootNode()->children;
    ASSERT_GT(top.size(), 2u);
    // The two list groups come last and start empty.
    const struct {
        const char* object;
        std::uint8_t kind;
    } lists[] = {{"Black list", kKindSpam}, {"White list", kKindMail}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(lists[i].object);
        // The last two top-level entries are, in this order, the black list of kind spam and the
        // white list of kind mail.
        const auto& group = top[top.size() - 2 + i];
        EXPECT_EQ(RuleText(group->data.Object), QByteArray(lists[i].object));
        EXPECT_EQ(group->data.Kind, lists[i].kind);
        EXPECT_TRUE(group->children.empty());
    }
    // Every top-level entry is a checked, closed group whose rules keep the kind and likelihood
    // rule above.
    for (const auto& group : top) {
        SCOPED_TRACE(RuleText(group->data.Object).toStdString());
        EXPECT_EQ(group->data.CheckType, RuleCheck::Group);
        EXPECT_EQ(group->base.checkState, kRuleChecked);
        EXPECT_FALSE(group->base.states & vtstate::Expanded) << "groups start closed";
        ExpectKindAndLikelihood(*group);
    }
}

TEST(RulesFile, ImportAddsUncheckedNodesUnderAGroup)
{
    RuleTree existing = Tree("Subject | contains | *a* | Spam | 0\n");
    // A group is made by hand as an OR group with the Value "Appended Rules", and the sample is
    // added under it with the flag true.
    RuleTree::Node* group = existing.AddChild(nullptr);
    SetRuleText(group->data.Object, kOrGroupObject);
    SetRuleText(group->data.Value, "Appended Rules");
    group->data.CheckType = RuleCheck::Group;
    group->data.Operator = kOperatorOr;
    RuleTree source = Tree(kSample);
    existing.AddFromStream(source.SaveToStream(), group, true);

    // Everything imported lands under that group, unchecked. The counts show that all nine sample
    // nodes, nested ones too, were taken over, and the existing rule keeps its check.
    ASSERT_EQ(existing.RootNode()->children.size(), 2u);
    EXPECT_EQ(existing.RootNode()->children[0]->base.checkState, kRuleChecked) << "what was there stays";
    EXPECT_EQ(group->children.size(), 4u);
    int nodes = 0;
    std::function<void(const RuleTree::Node&)> visit = [&](const RuleTree::Node& n) {
        for (const auto& c : n.children) {
            ++nodes;
            EXPECT_EQ(c->base.checkState, 0) << RuleText(c->data.Object).constData();
            visit(*c);
        }
    };
    visit(*group);
    EXPECT_EQ(nodes, source.Count());

    // An import whose stream has another magic is refused as of another version.
    try {
        existing.AddFromStream(QByteArray(16, 'x'), group, true);
        ADD_FAILURE() << "no error";
    } catch (const TreeStreamError& e) {
        EXPECT_EQ(e.Code, 2003);
    }
}

TEST(RulesFile, RecordTexts)
{
    const struct {
        const char* name;
        QByteArray text;
        QByteArray fields;  // the record as written again
    } cases[] = {
        {"all six fields", "70,Subject,0,*x*,0,1", "70,Subject,0,*x*,0,1"},
        {"an empty Value shifts the later fields", "0,Subject,0,,0,1", "0,Subject,0,0,1,0"},
        {"runs of commas are one separator, also at the start", ",,5,,From,,1,y,0,0", "5,From,1,y,0,0"},
        {"missing pieces keep the fresh node's zeros", "30,To", "30,To,0,,0,0"},
        {"any non-zero kind is mail", "0,a,0,b,0,7", "0,a,0,b,0,1"},
        {"numbers as C integers", " 12xyz,a,-1,b,2,0", "12,a,-1,b,2,0"},
        {"a likelihood above 100 is read as 100", "150,a,0,b,0,0", "100,a,0,b,0,0"},
        {"a huge likelihood is read as 100", "99999999999,a,0,b,0,0", "100,a,0,b,0,0"},
        {"a negative likelihood is read as none", "-20,a,0,b,0,0", "0,a,0,b,0,0"},
        {"an Object longer than 127 bytes is cut", "0," + QByteArray(200, 'o') + ",0,v,0,0",
         "0," + QByteArray(127, 'o') + ",0,v,0,0"},
        {"pieces beyond six are ignored", "1,a,2,b,0,0,extra,more", "1,a,2,b,0,0"},
    };
    // Each text is framed as a user chunk body: an int32 length that counts the zero byte, then
    // the text and its zero. FormatRuleRecord writes the same frame, so mid(4).chopped(1) strips
    // it for comparing. The cases show likelihood first, Object second, Value fourth and kind
    // sixth. Runs of commas count as one, so an empty Value pulls the next "0" into its place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray chunk(4, '\0');
        qToLittleEndian<qint32>(static_cast<qint32>(c.text.size() + 1), chunk.data());
        chunk += c.text + '\0';
        RuleNodeData r{};
        ParseRuleRecord(chunk, r);
        EXPECT_EQ(FormatRuleRecord(r).mid(4).chopped(1), c.fields);
    }

    // A record without its zero byte, and one whose text ends early.
    RuleNodeData r{};
    // The length 3 covers only "9,a", with no zero byte and nothing after it. The reader still
    // takes the likelihood and the Object.
    ParseRuleRecord(QByteArray("\x03\x00\x00\x00" "9,a", 7), r);
    EXPECT_EQ(r.Likelihood, 9);
    EXPECT_EQ(RuleText(r.Object), QByteArray("a"));
}

// Every chunk of a rules file: where it starts, its type and size.
struct Chunk {
    // Offsets and sizes are read straight from the file, so the walk below holds only for a file
    // just written, whose sizes agree.
    qsizetype at;
    qint32 type;
    qint32 size;
};

// Walks from byte 70, past the header, columns, magic and top-level count. Each node chunk's inner
// chunks are listed after it. The first 17 bytes of a base chunk are its body, and the rest holds
// child nodes, walked by recursion. The list comes out in file order: a node, its base, its
// children's chunks, then its own user chunk.
QList<Chunk> Chunks(const QByteArray& file)
{
    QList<Chunk> out;
    std::function<void(qsizetype, qsizetype)> walk = [&](qsizetype pos, qsizetype end) {
        while (pos < end) {
            const Chunk node{pos, I32(file, pos), I32(file, pos + 4)};
            out << node;
            qsizetype p = pos + 8;
            const qsizetype nodeEnd = p + node.size;
            while (p < nodeEnd) {
                const Chunk c{p, I32(file, p), I32(file, p + 4)};
                out << c;
                if (c.type == 2) {
                    walk(p + 8 + 17, p + 8 + c.size);
                }
                p += 8 + c.size;
            }
            pos = nodeEnd;
        }
    };
    walk(70, file.size());
    return out;
}

TEST(RulesFile, TruncatedAtEveryChunkBoundary)
{
    RuleTree tree = Tree(kSample);
    const QByteArray file = FileOf(tree);
    const int all = tree.Count();
    // Top-level nodes end where the next one starts: a file cut there loads
    // the nodes before it without an error, as the designed reader does.
    QList<qsizetype> topLevelEnds;
    // Chunks lists in file order, so a node chunk starting at or after the end of the last
    // top-level node found is itself top-level. Nested node chunks start inside their parent and
    // are skipped.
    for (const Chunk& c : Chunks(file))
        if (c.type == 1 && (topLevelEnds.isEmpty() || c.at >= topLevelEnds.last()))
            topLevelEnds << c.at + 8 + c.size;

    // The cuts fall around the end of the header line (34), the columns (54), the magic (66) and
    // the count (70). Each chunk also adds its start, its size field, the start of its body and
    // its last byte.
    QList<qsizetype> cuts{0, 33, 34, 53, 54, 65, 66, 69, 70};
    for (const Chunk& c : Chunks(file))
        cuts << c.at << c.at + 4 << c.at + 8 << c.at + 8 + c.size - 1;
    for (qsizetype cut : cuts) {
        SCOPED_TRACE(cut);
        RuleTree loaded;
        const Loaded l = Load(file.left(cut), loaded);
        // Under 54 bytes the header line or the columns are incomplete, and SplitRulesFile refuses
        // the file before any node is made.
        if (cut < 54) {
            EXPECT_EQ(l.status, RulesFileStatus::ReadError);
            EXPECT_EQ(l.nodes, 0);
            continue;
        }
        ASSERT_EQ(l.status, RulesFileStatus::Ok);
        // From 54 on the header is accepted, and errors come from the stream. A cut magic gives
        // 2004. At 70, or at the end of a top-level node, nothing fails. Any other cut, the count
        // included, is a plain read error with code 0.
        if (cut < 66) {
            EXPECT_EQ(l.error, 2004) << "the magic is cut";
        } else if (cut == 70 || topLevelEnds.contains(cut)) {
            EXPECT_EQ(l.error, -1);
        } else {
            EXPECT_EQ(l.error, 0) << "a stream read error";
        }
        EXPECT_LE(l.nodes, all);
    }
    // Every other place too: never a crash, never more nodes than written.
    for (qsizetype cut = 0; cut < file.size(); ++cut) {
        RuleTree loaded;
        EXPECT_LE(Load(file.left(cut), loaded).nodes, all);
    }
}

TEST(RulesFile, DamagedFiles)
{
    RuleTree tree = Tree(kSample);
    const QByteArray good = FileOf(tree);
    const QList<Chunk> chunks = Chunks(good);
    // patched copies the good file with one int32 overwritten. firstChunk returns the nth chunk of
    // a type in file order, or a chunk at -1 when there is none.
    auto patched = [&](qsizetype at, qint32 value) {
        QByteArray b = good;
        PutI32(b, at, value);
        return b;
    };
    auto firstChunk = [&](qint32 type, int nth = 0) {
        for (const Chunk& c : chunks)
            if (c.type == type && nth-- == 0)
                return c;
        return Chunk{-1, 0, 0};
    };
    // chunks[0] is the White list node, and its base chunk is the first of type 2. The first type
    // 4 is the record of its child From, which comes before the group's own record in the file.
    const Chunk groupNode = chunks[0];
    const Chunk groupBase = firstChunk(2);
    const Chunk record = firstChunk(4);
    // 65 levels of groups in one file.
    auto nested = [](int levels) {
        RuleTree deep;
        RuleTree::Node* n = nullptr;
        for (int i = 0; i < levels; ++i) {
            n = deep.AddChild(n);
            SetRuleText(n->data.Object, "g");
        }
        return FileOf(deep);
    };
    QByteArray wrongHeader = good;
    // Byte 8 lies inside the header line. Byte 60 is where the stream version sits, as the
    // version-3 case shows.
    wrongHeader[8] = 'X';
    QByteArray version3 = good;
    version3[54 + 6] = 3;
    // nodes is what the tree holds after the failure. A damaged From record still leaves White
    // list and From in the tree, and all 65 nested groups exist before the depth is refused.
    const struct {
        const char* name;
        QByteArray bytes;
        RulesFileStatus status;
        int error;
        int nodes;
    } cases[] = {
        {"a wrong header line", wrongHeader, RulesFileStatus::WrongHeader, -1, 0},
        {"an empty file", QByteArray(), RulesFileStatus::ReadError, -1, 0},
        {"stream version 3", version3, RulesFileStatus::Ok, 2003, 0},
        {"another magic", patched(54, 0x12345678), RulesFileStatus::Ok, 2002, 0},
        {"a huge top-level count reads what is there", patched(66, 0x7FFFFFFF), RulesFileStatus::Ok, -1,
         tree.Count()},
        {"a negative top-level count", patched(66, -1), RulesFileStatus::Ok, 2006, 0},
        {"a huge node size", patched(groupNode.at + 4, 0x7FFFFFFF), RulesFileStatus::Ok, 0, 1},
        {"a negative node size", patched(groupNode.at + 4, -5), RulesFileStatus::Ok, 2006, 1},
        {"a node that is not a node chunk", patched(groupNode.at, 9), RulesFileStatus::Ok, 2005, 1},
        {"a negative base chunk size", patched(groupBase.at + 4, -1), RulesFileStatus::Ok, 2006, 1},
        {"a huge child count", patched(groupBase.at + 8, 0x7FFFFFFF), RulesFileStatus::Ok, 2004, 1},
        {"a negative child count", patched(groupBase.at + 8, -3), RulesFileStatus::Ok, 2006, 1},
        {"a huge user chunk size", patched(record.at + 4, 0x7FFFFFFF), RulesFileStatus::Ok, 0, 2},
        {"a user chunk longer than its node", patched(record.at + 4, I32(good, record.at + 4) + 8),
         RulesFileStatus::Ok, 2006, 2},
        {"a negative user chunk size", patched(record.at + 4, -4), RulesFileStatus::Ok, 2006, 2},
        {"a huge text length", patched(record.at + 8, 0x7FFFFFFF), RulesFileStatus::Ok, 2004, 2},
        {"a negative text length", patched(record.at + 8, -1), RulesFileStatus::Ok, 2006, 2},
        {"64 levels of groups load", nested(64), RulesFileStatus::Ok, -1, 64},
        {"65 levels are refused", nested(65), RulesFileStatus::Ok, 2006, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleTree loaded;
        const Loaded l = Load(c.bytes, loaded);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.nodes, c.nodes);
    }
}

TEST(RulesFile, VersionOneStreamsLoad)
{
    // No top-level count, 12-byte base bodies with a one-byte state set.
    auto le = [](qint32 v) {
        QByteArray b(4, '\0');
        qToLittleEndian<qint32>(v, b.data());
        return b;
    };
    auto node = [&](const QByteArray& text, const QByteArray& kids, qint32 count) {
        QByteArray body = le(count) + le(18) + QByteArray("\x81\x32\x02\x02", 4);
        const QByteArray record = le(text.size() + 1) + text + '\0';
        const QByteArray content = le(2) + le(12 + kids.size()) + body + kids + le(4) + le(record.size()) + record;
        return le(1) + le(content.size()) + content;
    };
    const QByteArray stream = QByteArray("\x45\x20\x56\x00\x54\x00\x01\x00\x20\x00\x46\x20", 12)
        + node("0,Junk,-1,any of the following,1,0", node("70,Subject,0,*x*,0,0", {}, 0), 1)
        + node("0,To,5,-,0,0", {}, 0);
    RuleTree tree;
    tree.LoadFromStream(stream);
    // Each fingerprint line gives depth, check state and record, and nodes at both levels load
    // with check state 2.
    EXPECT_EQ(Dump(tree), "0 2 " + FormatRuleRecord(tree.RootNode()->children[0]->data) + "\n1 2 "
                              + FormatRuleRecord(tree.RootNode()->children[0]->children[0]->data) + "\n0 2 "
                              + FormatRuleRecord(tree.RootNode()->children[1]->data) + "\n");
    EXPECT_EQ(tree.Count(), 3);
    EXPECT_EQ(RuleText(tree.RootNode()->children[0]->children[0]->data.Value), QByteArray("*x*"));
    // The state byte is widened: bit 7 set adds bit 8.
    EXPECT_EQ(tree.RootNode()->children[0]->base.states, 0x181);
}

TEST(RulesFile, ReadableTextOfATree)
{
    const struct {
        const char* name;
        const char* text;
        const char* error;  // null: read
    } cases[] = {
        {"a group with a nested rule", "G | AND | all of the following | Mail | 0\n  To | exists | - | Mail | 10\n",
         nullptr},
        {"a comma in a Value", "Subject | contains | a,b | Spam | 0\n", "line 1: Object and Value cannot hold a comma"},
        {"an empty Value", "Subject | contains |  | Spam | 0\n", "line 1: Object and Value cannot be empty"},
        {"an unknown check type", "# c\nSubject | matches | x | Spam | 0\n", "line 2: unknown check type \"matches\""},
        {"a likelihood beyond 100", "Subject | contains | x | Spam | 101\n",
         "line 1: the likelihood must be a number 0..100"},
        {"a child without a group", "  Subject | contains | x | Spam | 0\n", "line 1: indented deeper than a group"},
        {"too few fields", "Subject | contains | x\n", "line 1: five fields separated by \"|\" are needed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RuleTree tree;
        QString error;
        EXPECT_EQ(ParseRuleTreeText(c.text, tree, &error), c.error == nullptr);
        EXPECT_EQ(error, c.error ? QString::fromLatin1(c.error) : QString());
    }
}

TEST(RulesFile, FingerprintSeesRulesNotLooks)
{
    // Only the rules count here. Flipping the expanded flag leaves the fingerprint alone. Checking
    // Junk, which starts unchecked, or changing a likelihood alters it, and unchecking Junk again
    // restores it.
    RuleTree tree = Tree(kSample);
    const QByteArray before = RuleTreeFingerprint(tree);
    tree.RootNode()->children[0]->base.states ^= vtstate::Expanded;
    EXPECT_EQ(RuleTreeFingerprint(tree), before) << "expanding is no change of the rules";
    tree.SetChecked(tree.RootNode()->children[2].get(), true);
    EXPECT_NE(RuleTreeFingerprint(tree), before);
    tree.SetChecked(tree.RootNode()->children[2].get(), false);
    EXPECT_EQ(RuleTreeFingerprint(tree), before);
    tree.RootNode()->children[2]->data.Likelihood = 5;
    EXPECT_NE(RuleTreeFingerprint(tree), before);
}

} // namespace
