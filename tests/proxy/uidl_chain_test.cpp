// The chains of a reused UIDL: the ids of its links, and the folder's record
// of which link is current, which no file of a link is needed for.
#include "proxy/uidl_chain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

void WriteAll(const QByteArray& path, const QByteArray& bytes)
{
    QFile f(QFile::decodeName(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each message under a reused UIDL has files of its own, none of whose ids
// a UIDL can have.
TEST(UidlChain, EachLinkHasAnIdOfItsOwn)
{
    const QByteArray own = SafeFileId("uid-a");
    const QByteArray second = NextFileId(own);
    const QByteArray third = NextFileId(second);
    EXPECT_TRUE(IsHashedFileId(second));
    EXPECT_TRUE(IsHashedFileId(third));
    EXPECT_NE(second, third);
    EXPECT_NE(second, own);
    // No UIDL (a listing line holds no line feed) gives a next id as its own.
    EXPECT_NE(second, SafeFileId(own));
    EXPECT_EQ(UidlChains::LinkFileId("uid-a", 0), own);
    EXPECT_EQ(UidlChains::LinkFileId("uid-a", 2), third);
    EXPECT_EQ(CacheFileNameOfId(kHeaderPrefix, second), "Hdr-" + second + ".txt");
    EXPECT_EQ(FileIdOfPath("/c/s/u/Msg-" + second + ".txt"), second);
    EXPECT_EQ(RowFileId("/c/s/u/Hdr-" + third + ".txt", "uid-a"), third);
    EXPECT_EQ(RowFileId("", "a/b"), SafeFileId("a/b"));
}

// The record names each reused UIDL's current link; the links before it are
// passed, whatever files are there.
TEST(UidlChain, TheRecordNamesTheCurrentLink)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QByteArray a0 = SafeFileId("uid-a");
    const QByteArray a1 = NextFileId(a0);
    const QByteArray a2 = NextFileId(a1);
    const QByteArray b0 = SafeFileId("uid-b");
    const struct {
        const char* name;
        QByteArray record;  // null: none
        int linkA;          // uid-a's current link
        QList<QByteArray> passed;
    } cases[] = {
        {"no record: every UIDL at its own id", {}, 0, {}},
        {"an empty record", "", 0, {}},
        {"uid-a at its third message", a0 + " 2 " + a2 + "\n", 2, {a0, a1}},
        {"as an earlier version wrote it, without the link's id", a0 + " 2\n", 2, {a0, a1}},
        // Damaged records: a flipped bit, a file another program wrote.
        {"a link number no chain reaches", a0 + " 2000000000\n", 0, {}},
        {"past the links an earlier version made", a0 + " 65537\n", 0, {}},
        {"with its id, past any chain", a0 + " 2000000000 " + a2 + "\n", 0, {}},
        {"a link's id that no chain has", a0 + " 2 uid-b\n", 0, {}},
        {"another UIDL's chain is no part of it", b0 + " 1\n", 0, {b0}},
        {"lines that are no record line are left out", "x\n" + a0 + " 0\n" + a0 + " one\n" + b0 + " 1 2\n", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QFile::decodeName(folder + kChainRecordName));
        if (!c.record.isNull())
            WriteAll(folder + kChainRecordName, c.record);
        UidlChains chains;
        chains.Load(folder);
        EXPECT_EQ(chains.CurrentLink("uid-a"), c.linkA);
        EXPECT_EQ(chains.CurrentFileId("uid-a"), UidlChains::LinkFileId("uid-a", c.linkA));
        for (const QByteArray& id : {a0, a1, a2, b0})
            EXPECT_EQ(chains.IsPassedLink(id), c.passed.contains(id)) << id.constData();
    }
}

// A link made current is on the disk before the call returns: another
// reader (the purge), and the same one once the file changed, read it.
TEST(UidlChain, ALinkMadeCurrentIsWrittenAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    UidlChains poll;
    poll.Load(folder);
    QByteArray why;
    ASSERT_TRUE(poll.SetCurrentLink("uid-a", 1, &why)) << why.constData();
    ASSERT_TRUE(poll.SetCurrentLink("uid b/c", 3, &why)) << why.constData();
    // Never back to an earlier link.
    ASSERT_TRUE(poll.SetCurrentLink("uid-a", 0, &why));
    EXPECT_EQ(poll.CurrentLink("uid-a"), 1);

    UidlChains purge;
    purge.Load(folder);
    EXPECT_EQ(purge.CurrentFileId("uid-a"), NextFileId(SafeFileId("uid-a")));
    EXPECT_EQ(purge.CurrentLink("uid b/c"), 3);
    EXPECT_TRUE(purge.IsPassedLink(UidlChains::LinkFileId("uid b/c", 2)));
    EXPECT_FALSE(purge.IsPassedLink(UidlChains::LinkFileId("uid b/c", 3)));
    EXPECT_FALSE(QFile::exists(QFile::decodeName(folder + kChainRecordName + ".new")));
    // Each line names the current link's id: reading it walks no chain.
    QFile record(QFile::decodeName(folder + kChainRecordName));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QByteArray text = record.readAll();
    record.close();
    EXPECT_TRUE(text.contains(SafeFileId("uid-a") + " 1 " + NextFileId(SafeFileId("uid-a")) + "\n"))
        << text.constData();

    // The record was replaced (a folder wiped out, say): read again.
    QFile::remove(QFile::decodeName(folder + kChainRecordName));
    poll.Load(folder);
    EXPECT_EQ(poll.CurrentLink("uid-a"), 0);

    // A folder it cannot be written in (gone): the chain holds in memory.
    UidlChains gone;
    gone.Load(folder + "gone/");
    EXPECT_FALSE(gone.SetCurrentLink("uid-a", 2, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(gone.CurrentLink("uid-a"), 2);
}

// A record whose link number is far past any chain's costs no more to read
// than its bytes: a poll's session and a login's purge stay prompt, and the
// other chains of the record hold.
TEST(UidlChain, ADamagedRecordIsReadInProportionToItsSize)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + '/';
    const QByteArray b0 = SafeFileId("uid-b");
    WriteAll(folder + kChainRecordName, SafeFileId("uid-a") + " 2147483647\n" + b0 + " 1\n"
                                            + SafeFileId("uid-c") + " 2000000000 " + NextFileId(b0) + "\n");
    UidlChains chains;
    chains.Load(folder);
    EXPECT_EQ(chains.CurrentLink("uid-a"), 0);
    EXPECT_EQ(chains.CurrentLink("uid-c"), 0);
    EXPECT_EQ(chains.CurrentFileId("uid-b"), NextFileId(b0));
    EXPECT_TRUE(chains.IsPassedLink(b0));
    EXPECT_FALSE(chains.IsPassedLink(SafeFileId("uid-a")));
}

// Many chains far along, as earlier versions wrote them or as now: reading
// the record and walking the links it passed stay within their bound of
// hashes; the chains past it are left out.
TEST(UidlChain, ARecordOfManyLongChainsIsWalkedWithinItsBound)
{
    constexpr int kChains = 16;
    const qint64 walkable = kChainWalkBudget / kMaxWalkedChainLink;
    ASSERT_LT(walkable, kChains);
    const QByteArray link = QByteArray::number(kMaxWalkedChainLink);
    const struct {
        const char* name;
        bool withFileId;
    } cases[] = {
        {"the link's number alone", false},
        {"with the link's file id", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QByteArray folder = QFile::encodeName(dir.path()) + '/';
        QByteArray record;
        for (int i = 0; i < kChains; ++i) {
            const QByteArray own = SafeFileId("uid-" + QByteArray::number(i));
            record += own + ' ' + link + (c.withFileId ? ' ' + NextFileId(own) : QByteArray()) + '\n';
        }
        WriteAll(folder + kChainRecordName, record);
        UidlChains chains;
        chains.Load(folder);
        int read = 0;
        int passed = 0;
        for (int i = 0; i < kChains; ++i) {
            const QByteArray uidl = "uid-" + QByteArray::number(i);
            read += chains.CurrentLink(uidl) == kMaxWalkedChainLink;
            passed += chains.IsPassedLink(SafeFileId(uidl));
        }
        EXPECT_EQ(read, c.withFileId ? kChains : walkable);
        EXPECT_EQ(passed, walkable);
    }
}

} // namespace
