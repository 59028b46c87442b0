// What the cache view reads of the cache folder: folder and header-file
// listings, message rows built from a user folder, the fast view of a
// stored header read by whole lines, and the folders a removal may delete.
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/stored_header.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixture giving each test its own temporary cache root; the helpers build folders and files below
// it and sort listings so comparisons do not depend on directory order.
class CacheListingTest : public ::testing::Test {
protected:
    // Byte form of the root through QFile::encodeName, the form the listing functions take and
    // return.
    QByteArray root() const { return QFile::encodeName(dir.path()); }
    // Creates every missing parent and returns the absolute byte path; a failed mkpath is recorded
    // but the test goes on.
    QByteArray makeFolder(const QByteArray& relative)
    {
        const QByteArray path = root() + '/' + relative;
        EXPECT_TRUE(QDir().mkpath(QFile::decodeName(path)));
        return path;
    }
    // ASSERT_TRUE in a void helper leaves only the helper, so the calling test keeps running after
    // a failed open.
    static void write(const QByteArray& path, const QByteArray& bytes)
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QList<QByteArray> sorted(QList<QByteArray> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }
    QTemporaryDir dir;
};

TEST_F(CacheListingTest, FoldersAndHeaderFiles)
{
    const QByteArray user = makeFolder("server/user");
    makeFolder("server/user/Hdr-folder.txt");  // a folder of that name is no header
    for (const char* name : {"Hdr-1.txt", "Hdr-2.txt", "Msg-1.txt", "Hdr-.txt", "hdr-3.txt", "Hdr-4.TXT", "notes"})
        write(user + '/' + name, "x");
    // A link to a real header file; its absence from the expected list shows links are not taken
    // as header files.
    ASSERT_EQ(::symlink((user + "/Hdr-1.txt").constData(), (user + "/Hdr-link.txt").constData()), 0);
    // A link from the root back to itself; following it would list the cache inside itself.
    ASSERT_EQ(::symlink(root().constData(), (root() + "/linked").constData()), 0);
    makeFolder("other");
    write(root() + "/TarnockS.secret", "s");

    EXPECT_EQ(sorted(FolderEntries(root(), true)), (QList<QByteArray>{"other", "server"}));
    EXPECT_EQ(sorted(ListHeaderFiles(user)), (QList<QByteArray>{"Hdr-.txt", "Hdr-1.txt", "Hdr-2.txt"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(ListHeaderFiles(root() + "/missing").isEmpty());
}

TEST_F(CacheListingTest, MessageRowsAsTheFolderShowsThem)
{
    // A server folder with an escaped colon, a UIDL with an escaped slash.
    const QByteArray colon = EscapeFileNameChars(":", true);
    const QByteArray user = makeFolder("pop.example" + colon + "995/bob");
    const QByteArray id = EscapeFileNameChars("a/b", true);
    const QByteArray header = user + "/Hdr-" + id + ".txt";
    write(header, "Subject: x\r\n");
    write(user + "/Msg-" + id + ".txt", "body");
    // Archive and hidden on the header are what the row reads as Delivered and DeletedOnServer;
    // HeaderCached and MessageCached come from both files being present.
    ASSERT_EQ(FileSetAttr(header, faArchive | faHidden), 0);
    write(user + "/Hdr-plain.txt", "Subject: y\r\n");

    // The number is passed through unchanged, and the UIDL is un-escaped from the file name,
    // giving "a/b" again.
    const VTMessageData row = CachedMessageRow(user, "Hdr-" + id + ".txt", 3);
    EXPECT_EQ(row.Number, 3);
    EXPECT_EQ(row.Uidl, "a/b");
    EXPECT_EQ(row.HeaderPath, header);
    EXPECT_EQ(row.MessagePath, user + "/Msg-" + id + ".txt");
    EXPECT_EQ(row.State, HeaderCached | MessageCached | Delivered | DeletedOnServer);
    EXPECT_EQ(row.UserDecision, -1);
    EXPECT_EQ(row.Size, 0);
    EXPECT_GT(row.Arrival, 0.0);

    // No message file and no attributes leave only HeaderCached, yet the message path is still
    // built from the same id ("plain").
    const VTMessageData plain = CachedMessageRow(user, "Hdr-plain.txt", 1);
    EXPECT_EQ(plain.State, HeaderCached);
    EXPECT_EQ(plain.MessagePath, user + "/Msg-plain.txt");
}

TEST_F(CacheListingTest, FastViewOfAStoredHeader)
{
    struct Case {
        const char* name;
        QByteArray file;
        const char* subject;
        const char* from;
        int size;
        float likelihood;
        int autoDecision;
        int userDecision;
    };
    // Twice the reader's line limit; the test passes only if the tail of this line is dropped
    // instead of being parsed as a line of its own.
    const QByteArray longLine = "X-Long: " + QByteArray(2 * StoredLineReader::kMaxLine, 'a') + "\r\n";
    // Field names match without regard to case ("from:"), values are trimmed ("  Hello " gives
    // "Hello"), a later Subject replaces an earlier one, "Mail" reads as 0 and "Spam" as 1, and
    // "0,25" reads as 0.25.
    const Case cases[] = {
        {"own lines and fields", "Subject:  Hello \r\nfrom: Bob <b@x>\r\nTo: a@y\r\nDate: Mon\r\n"
                                 "X-Tarnock-MessageSize: 1234\r\nX-Tarnock-AutoDecision:  1.00\r\n"
                                 "X-Tarnock-SpamLikelihood:  0.88\r\nX-Tarnock-UserDecision: Mail\r\n",
         "Hello", "Bob <b@x>", 1234, 0.88f, 1, 0},
        {"a later line wins", "Subject: one\r\nSubject: two\r\nX-Tarnock-UserDecision: Spam\r\n", "two", "", 0, 0.0f, 0,
         1},
        {"a comma locale's numbers", "X-Tarnock-SpamLikelihood:  0,25\r\nX-Tarnock-AutoDecision:  0,00\r\n", "", "", 0,
         0.25f, 0, -1},
        // The rest of an over-long line is never read as a line of its own.
        {"an over-long line", longLine + "Subject: after\r\n", "after", "", 0, 0.0f, 0, -1},
        {"no final line end", "Subject: last", "last", "", 0, 0.0f, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file; opening WriteOnly truncates the previous case's
        // content.
        const QByteArray path = root() + "/Hdr-x.txt";
        write(path, c.file);
        VTMessageData row;
        // Preset to -1 so cases without X-Tarnock-UserDecision show that the reader leaves the
        // field alone.
        row.UserDecision = -1;
        ASSERT_TRUE(ReadStoredHeaderSummary(path, row));
        EXPECT_EQ(row.Subject, c.subject);
        EXPECT_EQ(row.From, c.from);
        EXPECT_EQ(row.Size, c.size);
        EXPECT_FLOAT_EQ(row.Likelihood, c.likelihood);
        EXPECT_EQ(row.AutoDecision, c.autoDecision);
        EXPECT_EQ(row.UserDecision, c.userDecision);
    }
    // A missing file returns false and leaves the row as it was.
    VTMessageData row;
    row.Subject = "kept";
    EXPECT_FALSE(ReadStoredHeaderSummary(root() + "/missing.txt", row));
    EXPECT_EQ(row.Subject, "kept");
}

TEST_F(CacheListingTest, RemovableFolders)
{
    const QByteArray user = makeFolder("server/user");
    write(user + "/Hdr-1.txt", "x");
    QTemporaryDir outside;
    const QByteArray out = QFile::encodeName(outside.path());
    // One link leads out of the cache, the next leads back into it; both must be refused.
    ASSERT_EQ(::symlink(out.constData(), (root() + "/escape").constData()), 0);
    ASSERT_EQ(::symlink(user.constData(), (root() + "/alias").constData()), 0);
    // Expected results are the resolved real path, since the temporary root may itself lie below a
    // link.
    char canonicalRoot[PATH_MAX];
    ASSERT_TRUE(::realpath(root().constData(), canonicalRoot));
    const QByteArray r(canonicalRoot);

    struct Case {
        const char* name;
        QByteArray folder;
        QByteArray removable;
    };
    // Only a real folder strictly below the root qualifies, returned resolved with a trailing
    // slash; the root itself, outside folders, ".." climbs, links, files, missing paths and the
    // empty path all give an empty result.
    const Case cases[] = {
        {"a user folder", user, r + "/server/user/"},
        {"a server folder, trailing slash", root() + "/server/", r + "/server/"},
        {"the cache root itself", root(), ""},
        {"a folder outside", out, ""},
        {"climbing out", user + "/../../..", ""},
        {"a link that leads out", root() + "/escape", ""},
        {"a link to a folder inside", root() + "/alias", ""},
        {"a file", user + "/Hdr-1.txt", ""},
        {"missing", root() + "/none", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RemovableCacheFolder(root(), c.folder), c.removable);
    }

    // Removal of the server folder succeeds with 0 and deletes it, while the folder the escape
    // link points to survives.
    EXPECT_EQ(RemoveCacheFolder(RemovableCacheFolder(root(), root() + "/server")), 0);
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(root() + "/server")));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(out)));
}

} // namespace
