/*
 * Checks the cache store's naming and bookkeeping from case tables: reserved file-name characters
 * escaped to two-byte UTF-8 forms and back, UIDLs turned into plain or hashed file ids and
 * Hdr-/Msg-/Prv- names, message-state bits mapped to file attributes, folder-tree deletion, and
 * lexical path checks. Pure functions run without files; the CacheFolderTest fixture runs the disk
 * tests in a fresh folder under the temp path and fails at once when that file system refuses user
 * extended attributes, because attributes are stored there and read back with FileGetAttr. The
 * state bit values follow from the tests: HeaderCached|Delivered is 5 and Delivered|ErasedLocally
 * is 20.
 */
#include "proxy/cache_store.h"
#include "proxy/safe_path.h"
#include "proxy/vt_message_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The stand-ins of the nine reserved characters: U+00C0..U+00C8 in UTF-8.
QByteArray standIn(int i)
{
    // Lead byte 0xC3 plus continuation byte 0x80+i, so i=0 gives C3 80 and i=8 gives C3 88; i
    // follows the order of "\\/:*?\"<>|", making 1 the form of '/' and 2 that of ':'.
    return QByteArray("\xc3") + char(0x80 + i);
}

bool isValidUtf8(const QByteArray& bytes)
{
    // Invalid UTF-8 is replaced while decoding, so re-encoding differs from the input exactly when
    // the input was invalid.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// ---------------------------------------------------------------- escaping

TEST(EscapeFileNameChars, Escape)
{
    // Escaping with true must give the listed bytes, be valid UTF-8, and un-escape with false to
    // the original text.
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray escaped;
    };
    const Case cases[] = {
        {"slash and colon", "a/b:c", "a" + standIn(1) + "b" + standIn(2) + "c"},
        {"all nine in order", "\\/:*?\"<>|",
         standIn(0) + standIn(1) + standIn(2) + standIn(3) + standIn(4) + standIn(5) + standIn(6)
             + standIn(7) + standIn(8)},
        {"plain text unchanged", "1234.abc-XYZ_+#@!", "1234.abc-XYZ_+#@!"},
        {"empty", "", ""},
        {"server with port", "pop.example.org:995", "pop.example.org" + standIn(2) + "995"},
        {"a nul and bytes above ASCII unchanged", QByteArray("a\0\x7f\xc3\xa9", 5), QByteArray("a\0\x7f\xc3\xa9", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray escaped = EscapeFileNameChars(c.text, true);
        EXPECT_EQ(escaped.toHex(), c.escaped.toHex());
        EXPECT_TRUE(isValidUtf8(escaped));
        EXPECT_EQ(EscapeFileNameChars(escaped, false), c.text) << "escaping back gives the text again";
    }
}

// Each of the nine becomes its stand-in; every other byte value stays.
TEST(EscapeFileNameChars, EveryByteValue)
{
    // All 256 single bytes: the nine reserved ones become their two-byte forms, every other byte,
    // NUL and bytes above 0x7F included, passes unchanged.
    const QByteArray reserved = "\\/:*?\"<>|";
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const QByteArray one(1, static_cast<char>(b));
        const qsizetype i = reserved.indexOf(static_cast<char>(b));
        EXPECT_EQ(EscapeFileNameChars(one, true).toHex(), (i >= 0 ? standIn(int(i)) : one).toHex());
    }
}

TEST(EscapeFileNameChars, EscapeBack)
{
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray back;
    };
    // Un-escaping turns any C3 80..C3 88 pair into its character even if the text held that pair
    // beforehand; C3 89, a lone C3 at the end and lone continuation bytes stay as they are.
    const Case cases[] = {
        // An id that already held a stand-in comes back with the character:
        // the escaping is one-to-one only for texts without them.
        {"stand-in taken as character", "x\xc3\x80y\xc3\x88", "x\\y|"},
        {"next character untouched", "\xc3\x89", "\xc3\x89"},
        {"lead byte at the end", "ab\xc3", "ab\xc3"},
        {"lone continuation bytes", "\x80\x88", "\x80\x88"},
        {"other UTF-8", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EscapeFileNameChars(c.text, false), c.back);
    }
}

TEST(CacheFileNames, UidlFromFileName)
{
    struct Case {
        const char* name;
        QByteArray fileName;
        QByteArray id;
    };
    // The id is the text between the four-character prefix and ".txt"; "Msg-.txt" yields an empty
    // id, and names too short to hold both parts yield empty.
    const Case cases[] = {
        {"header", "Hdr-X1.txt", "X1"},
        {"message", "Msg-abc.def.txt", "abc.def"},
        {"preview", "Prv-" + standIn(1) + ".txt", standIn(1)},
        {"empty id", "Msg-.txt", ""},
        {"too short", "Hdr", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UidlFromFileName(c.fileName), c.id);
    }
}

TEST(CacheFileNames, SafeFileId)
{
    const QByteArray seventy(70, 'u');
    const QByteArray seventyOne(71, 'u');
    struct Case {
        const char* name;
        QByteArray uidl;
        bool plain;
        QByteArray id;  // empty: the hash, checked against QCryptographicHash below
    };
    // An id is plain only when the UIDL is 1 to 70 bytes, each from '!' to '~', and does not
    // itself look like a hashed id; plain ids are escaped, so 68 'a' plus "/:" is 70 bytes in and
    // 72 out. Anything else becomes 'h' plus 40 lowercase hex digits, as is the empty UIDL.
    const Case cases[] = {
        {"70 characters used as is", seventy, true, seventy},
        {"71 characters hashed", seventyOne, false, {}},
        {"lowest and highest allowed", "!~", true, "!~"},
        {"reserved characters escaped", QByteArray(68, 'a') + "/:", true,
         QByteArray(68, 'a') + standIn(1) + standIn(2)},
        {"blank", "a b", false, {}},
        {"control character", "a\tb", false, {}},
        {"DEL", "a\x7f", false, {}},
        {"8-bit", "a\xc3\x80", false, {}},
        {"empty", "", false, "hda39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"known vector", "The quick brown fox jumps over the lazy dog", false,
         "h2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        // A UIDL that looks like a hashed id would share that message's files.
        {"the form of a hashed id", "h2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", false, {}},
        {"upper-case H is no hashed id", "H2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", true,
         "H2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
        {"upper-case digits are no hashed id", "h2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12", true,
         "h2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
        {"one digit short", "h2fd4e1c67a2d28fced849ee1bb76e7391b93eb1", true,
         "h2fd4e1c67a2d28fced849ee1bb76e7391b93eb1"},
        {"NUL inside", QByteArray("a\0b", 3), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPlainFileIdText(c.uidl), c.plain);
        const QByteArray id = SafeFileId(c.uidl);
        // Cases with an empty expected id are only checked by the form test below.
        if (!c.id.isEmpty()) {
            EXPECT_EQ(id, c.id);
        }
        if (!c.plain) {
            ASSERT_EQ(id.size(), 41);
            EXPECT_EQ(id.at(0), 'h');
            for (char ch : id.mid(1))
                EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
        }
        EXPECT_FALSE(id.contains('/'));
        // Read back from a file name: a hashed id says so, a plain one
        // un-escaped and taken again gives the same id.
        EXPECT_EQ(IsHashedFileId(id), !c.plain);
        if (c.plain) {
            // A plain id read back from a file name, un-escaped and taken again, must give the
            // same id, as the cache does when it rebuilds names.
            EXPECT_EQ(SafeFileId(EscapeFileNameChars(id, false)), id);
        }
    }
    // The hash covers every byte: one more 'u' changes it, and "a\0b" is not cut at the NUL to
    // hash like "a".
    EXPECT_NE(SafeFileId(seventyOne), SafeFileId(seventyOne + 'u'));
    EXPECT_NE(SafeFileId("h2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"),
              SafeFileId("The quick brown fox jumps over the lazy dog"));
    EXPECT_NE(SafeFileId(QByteArray("a\0b", 3)), SafeFileId("a"));
}

TEST(CacheFileNames, Builders)
{
    // Each builder is its prefix, SafeFileId and ".txt"; "../x" has its slash escaped, so it stays
    // one name in the folder and cannot climb out.
    EXPECT_EQ(HeaderFileName("a/b"), "Hdr-a" + standIn(1) + "b.txt");
    EXPECT_EQ(MessageFileName("a/b"), "Msg-a" + standIn(1) + "b.txt");
    EXPECT_EQ(PreviewFileName("a/b"), "Prv-a" + standIn(1) + "b.txt");
    EXPECT_EQ(MessageFileName("../x"), "Msg-.." + standIn(1) + "x.txt");
    EXPECT_EQ(HeaderFileName(QByteArray(71, 'u')), "Hdr-" + SafeFileId(QByteArray(71, 'u')) + ".txt");
}

// The sibling told without making it agrees with the one made.
TEST(CacheFileNames, SiblingsAreToldAsTheyAreMade)
{
    // For every header, prefix and candidate, IsSiblingCacheFile must agree with comparing against
    // the path SiblingCacheFile builds, including relative, prefix-less, folder-only and empty
    // headers and a folder named with the prefix.
    const QByteArray headers[] = {"/c/a/Hdr-x.txt", "/c/a/Hdr-.txt", "Hdr-x.txt", "/c/a/Other-x.txt",
                                  "/c/Hdr-dir/Hdr-x.txt", "/c/a/", ""};
    const QByteArray candidates[] = {"/c/a/Msg-x.txt", "/c/a/Msg-.txt", "Msg-x.txt", "/c/a/Other-x.txt",
                                     "/c/Hdr-dir/Msg-x.txt", "/c/a/Msg-y.txt", "/c/b/Msg-x.txt", "/c/a/Msg-x.tx",
                                     "/c/a/Prv-x.txt", "/c/a/Hdr-x.txt", "", "/c/Msg-dir/Msg-x.txt"};
    for (const QByteArray& header : headers) {
        for (const char* prefix : {kMessagePrefix, kPreviewPrefix}) {
            for (const QByteArray& candidate : candidates) {
                SCOPED_TRACE((header + " " + prefix + " " + candidate).constData());
                EXPECT_EQ(IsSiblingCacheFile(candidate, header, prefix),
                          candidate == SiblingCacheFile(header, prefix));
            }
        }
    }
}

// ------------------------------------------------------ state and attributes

TEST(MessageStateBits, AttrToMessageState)
{
    // Archive gives Delivered (4), hidden DeletedOnServer (8), read-only ErasedLocally (16), so
    // all three give 28; other attribute bits give nothing, and -1 gives no state rather than all
    // bits.
    struct Case {
        const char* name;
        int attributes;
        MessageState state;
    };
    const Case cases[] = {
        {"none", 0, 0},
        {"archive and read-only", faArchive | faReadOnly, Delivered | ErasedLocally},
        {"hidden alone", faHidden, DeletedOnServer},
        {"all three", faArchive | faHidden | faReadOnly, 28},
        {"other attributes give nothing", 0x04 | 0x10 | 0x80, 0},
        {"unreadable attributes give nothing", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AttrToMessageState(c.attributes), c.state);
    }
    EXPECT_EQ(AttrToMessageState(faArchive | faReadOnly), 20);
}

TEST(MessageStateBits, MessageStateToAttr)
{
    struct Case {
        const char* name;
        int attributes;
        MessageState state;
        int result;
    };
    // Attributes are only added to, never cleared; the existence bits HeaderCached and
    // MessageCached map to no attribute, and an unreadable value of -1 counts as no attributes.
    const Case cases[] = {
        {"header cached adds nothing", 0, HeaderCached, 0},
        {"message cached adds nothing", 0, MessageCached, 0},
        {"delivered", 0, Delivered, faArchive},
        {"deleted on server", 0, DeletedOnServer, faHidden},
        {"erased locally", 0, ErasedLocally, faReadOnly},
        {"only adds", faHidden, Delivered, faHidden | faArchive},
        {"never takes back", faReadOnly | faArchive, 0, faReadOnly | faArchive},
        {"all bits", 0, 31, faArchive | faHidden | faReadOnly},
        {"unreadable counts as none", -1, Delivered, faArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MessageStateToAttr(c.attributes, c.state), c.result);
    }
}

// Real files in a private folder under /tmp.
class CacheFolderTest : public ::testing::Test {
protected:
    // Writes a test extended attribute first, since file state lives in one; a file system without
    // user xattrs fails the whole fixture with a clear reason.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        root_ = QFile::encodeName(dir_.path()) + '/';
        const QByteArray probe = makeFile(root_ + "probe");
        if (::setxattr(probe.constData(), "user.tarnock.probe", "1", 1, 0) != 0) {
            const int e = errno;
            FAIL() << "the file system of " << root_.constData()
                   << " refuses user extended attributes (" << std::strerror(e)
                   << "); run the tests on ext4, xfs, btrfs or a current tmpfs";
        }
        ::unlink(probe.constData());
    }

    // O_TRUNC with mode 0600; content defaults to one CRLF line and the path is returned so calls
    // can be chained.
    static QByteArray makeFile(const QByteArray& path, const QByteArray& content = "x\r\n")
    {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0) << "cannot create " << path.constData();
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, content.constData(), content.size()), content.size());
            ::close(fd);
        }
        return path;
    }
    static void makeFolder(const QByteArray& path) { ASSERT_EQ(::mkdir(path.constData(), 0700), 0) << path.constData(); }
    // lstat so that a link counts as present even when dangling.
    static bool exists(const QByteArray& path)
    {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0;
    }
    // Raw directory bytes without "." and "..", so names are compared exactly as stored.
    static QSet<QByteArray> listNames(const QByteArray& folder)
    {
        QSet<QByteArray> names;
        DIR* d = ::opendir(folder.constData());
        if (!d)
            return names;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(QByteArray(e->d_name));
        }
        ::closedir(d);
        return names;
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tarnock-cache-XXXXXX")};
    QByteArray root_;
};

TEST_F(CacheFolderTest, FileNamesOnDiskAreByteExact)
{
    // The two-byte escapes, a 71-byte UIDL that is hashed and one with a blank that is hashed all
    // land on disk exactly as built.
    const QByteArray uidls[] = {"a/b:c", "\\/:*?\"<>|", "plain-1", QByteArray(71, 'z'), "sp ace"};
    QSet<QByteArray> expected;
    for (const QByteArray& uidl : uidls) {
        const QByteArray name = HeaderFileName(uidl);
        makeFile(root_ + name);
        expected.insert(name);
    }
    const QSet<QByteArray> onDisk = listNames(root_);
    EXPECT_EQ(onDisk, expected);
    for (const QByteArray& name : onDisk) {
        SCOPED_TRACE(name.toHex().constData());
        EXPECT_TRUE(isValidUtf8(name)) << "every cache file name is valid UTF-8";
    }
    // Only plain ids can be turned back into their UIDL; hashed ones are skipped.
    for (const QByteArray& uidl : uidls) {
        if (!IsPlainFileIdText(uidl))
            continue;
        SCOPED_TRACE(uidl.constData());
        EXPECT_EQ(EscapeFileNameChars(UidlFromFileName(HeaderFileName(uidl)), false), uidl);
    }
}

TEST_F(CacheFolderTest, StateKeptInHeaderFile)
{
    struct Case {
        const char* name;
        MessageState first;
        MessageState then;
        MessageState read;  // state read back after both were added
    };
    // The existence bits are not stored, so writing HeaderCached|MessageCached reads back as 0,
    // while Delivered, DeletedOnServer and ErasedLocally together read back as 28.
    const Case cases[] = {
        {"delivered", Delivered, 0, Delivered},
        {"delivered then erased", Delivered, ErasedLocally, Delivered | ErasedLocally},
        {"deleted on server", DeletedOnServer, 0, DeletedOnServer},
        {"existence bits not stored", HeaderCached | MessageCached, 0, 0},
        {"all", Delivered | DeletedOnServer, ErasedLocally, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray hdr = makeFile(root_ + HeaderFileName(c.name));
        EXPECT_EQ(AttrToMessageState(FileGetAttr(hdr)), 0) << "a new file reads as no state";
        for (MessageState s : {c.first, c.then})
            ASSERT_EQ(FileSetAttr(hdr, MessageStateToAttr(FileGetAttr(hdr), s)), 0);
        EXPECT_EQ(AttrToMessageState(FileGetAttr(hdr)), c.read);

        EXPECT_EQ(ClearFileAttributes(hdr), 0);
        EXPECT_EQ(AttrToMessageState(FileGetAttr(hdr)), 0);
        char buf[8];
        // ClearFileAttributes must delete the extended attribute, so a later read fails with
        // ENODATA rather than finding an empty value.
        EXPECT_LT(::getxattr(hdr.constData(), kAttributesXattrName, buf, sizeof buf), 0);
        EXPECT_EQ(errno, ENODATA) << "clearing removes the extended attribute";
    }
    const QByteArray missing = root_ + HeaderFileName("gone");
    // A missing header reads as no state, while clearing it reports failure with a non-zero
    // result.
    EXPECT_EQ(AttrToMessageState(FileGetAttr(missing)), 0) << "a missing header has no state";
    EXPECT_NE(ClearFileAttributes(missing), 0);
}

// ------------------------------------------------------------ folder trees

TEST_F(CacheFolderTest, DeleteFolderTreeMissingAndEmpty)
{
    // 1 means not done: for a missing path, the empty path and a plain file alike.
    EXPECT_EQ(DeleteFolderTree(root_ + "missing"), 1);
    EXPECT_EQ(DeleteFolderTree(QByteArray()), 1);
    makeFile(root_ + "plain-file");
    EXPECT_EQ(DeleteFolderTree(root_ + "plain-file"), 1) << "a file is not a folder";

    makeFolder(root_ + "empty");
    // Only the content is removed; the named folder remains.
    EXPECT_EQ(DeleteFolderTree(root_ + "empty"), 0);
    EXPECT_TRUE(exists(root_ + "empty")) << "the folder itself stays";
}

TEST_F(CacheFolderTest, DeleteFolderTreeEmptiesAndKeepsDotFolders)
{
    // Deletion must not leave the process in a different working folder.
    char cwdBefore[4096];
    ASSERT_NE(::getcwd(cwdBefore, sizeof cwdBefore), nullptr);

    const QByteArray top = root_ + "srv" + standIn(2) + "110/";
    makeFolder(top);
    makeFile(top + HeaderFileName("1"));
    const QByteArray ro = makeFile(top + HeaderFileName("2"));
    // A header marked read-only and hidden must still be deleted.
    ASSERT_EQ(FileSetAttr(ro, faReadOnly | faHidden), 0);
    makeFile(top + ".dotfile");
    makeFolder(top + "user");
    makeFile(top + "user/" + MessageFileName("3"));
    makeFolder(top + "user/deeper");
    makeFile(top + "user/deeper/" + MessageFileName("4"));
    makeFolder(top + ".keep");
    makeFile(top + ".keep/inside.txt");
    makeFolder(top + "user/.keep-too");
    makeFile(top + "user/.keep-too/inside.txt");

    // A failure below a kept dot-folder leaves the parent in place.
    EXPECT_EQ(DeleteFolderTree(top), 1) << "a folder holding a kept dot-folder cannot be removed";
    EXPECT_TRUE(exists(top + "user/.keep-too/inside.txt"));
    EXPECT_TRUE(exists(top + ".keep/inside.txt"));

    ASSERT_EQ(::unlink((top + "user/.keep-too/inside.txt").constData()), 0);
    ASSERT_EQ(::rmdir((top + "user/.keep-too").constData()), 0);
    // With the nested dot-folder gone, the call succeeds and only .keep is left; the dot-file
    // ".dotfile" is removed, since only dot-folders are kept.
    EXPECT_EQ(DeleteFolderTree(top), 0);
    EXPECT_EQ(listNames(top), QSet<QByteArray>{".keep"});
    EXPECT_TRUE(exists(top + ".keep/inside.txt")) << "a dot-folder stays with its content";

    char cwdAfter[4096];
    ASSERT_NE(::getcwd(cwdAfter, sizeof cwdAfter), nullptr);
    EXPECT_STREQ(cwdAfter, cwdBefore) << "the current folder does not change";
}

TEST_F(CacheFolderTest, DeleteFolderTreeNeverFollowsLinks)
{
    const QByteArray outside = root_ + "outside/";
    makeFolder(outside);
    makeFile(outside + "precious.txt");
    const QByteArray target = makeFile(root_ + "precious-file.txt");

    const QByteArray top = root_ + "account/";
    makeFolder(top);
    ASSERT_EQ(::symlink(outside.constData(), (top + "link-to-folder").constData()), 0);
    ASSERT_EQ(::symlink(target.constData(), (top + "link-to-file").constData()), 0);
    ASSERT_EQ(::symlink((root_ + "nowhere").constData(), (top + "dangling").constData()), 0);

    // Links to a folder, to a file and to nowhere are unlinked as links; their targets keep their
    // content.
    EXPECT_EQ(DeleteFolderTree(top), 0);
    EXPECT_TRUE(listNames(top).isEmpty()) << "the links themselves are removed";
    EXPECT_TRUE(exists(outside + "precious.txt"));
    EXPECT_TRUE(exists(target));

    // A folder that is itself a link is refused, its target untouched.
    ASSERT_EQ(::symlink(outside.constData(), (root_ + "top-link").constData()), 0);
    // A top folder that is itself a link is refused with 1 before anything is removed.
    EXPECT_EQ(DeleteFolderTree(root_ + "top-link"), 1);
    EXPECT_TRUE(exists(outside + "precious.txt"));
    // Also when named with a trailing "/", as account folders are.
    EXPECT_EQ(DeleteFolderTree(root_ + "top-link/"), 1);
    EXPECT_EQ(DeleteFolderTree(root_ + "top-link//"), 1);
    EXPECT_TRUE(exists(outside + "precious.txt"));
}

// ------------------------------------------------------------- safe paths

TEST(SafePath, NormalizePath)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Purely lexical: "//" and "." collapse, ".." removes the previous segment, ".." above "/"
    // stays at "/", leading ".." of a relative path are kept, the empty path becomes "." and "..."
    // is an ordinary name.
    const Case cases[] = {
        {"/a/b/c", "/a/b/c"},     {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"},
        {"/..", "/"},             {"/a/../../b", "/b"},     {"a/../..", ".."},
        {"./a", "a"},             {"", "."},                {"/", "/"},
        {"a/b/..", "a"},          {"../../x", "../../x"},   {"a/.../b", "a/.../b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(NormalizePath(c.in), QByteArray(c.out));
    }
}

TEST(SafePath, InsideCheckAndJoin)
{
    const QByteArray base = "/var/cache/tarnock/";
    struct Case {
        const char* name;
        QByteArray relative;
        bool inside;
        const char* joined;
    };
    // Joins only what normalises to a path strictly below the base; on refusal the output is left
    // as it was. A leading slash still lands below, and "../tarnock2/x" is refused even though its
    // text shares the base prefix.
    const Case cases[] = {
        {"plain", "srv/user/", true, "/var/cache/tarnock/srv/user/"},
        {"file", "srv/user/Msg-1.txt", true, "/var/cache/tarnock/srv/user/Msg-1.txt"},
        {"leading slash stays below", "/srv/user/", true, "/var/cache/tarnock/srv/user/"},
        {"dot segments", "srv/./user/../user/", true, "/var/cache/tarnock/srv/user/"},
        {"parent", "..", false, nullptr},
        {"climb out", "srv/../../etc/passwd", false, nullptr},
        {"sibling with same prefix", "../tarnock2/x", false, nullptr},
        {"base itself", "", false, nullptr},
        {"base itself via dots", "srv/..", false, nullptr},
        {"NUL byte", QByteArray("srv\0/x", 6), false, nullptr},
        {"dots that are names", "...", true, "/var/cache/tarnock/..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray out = "untouched";
        EXPECT_EQ(JoinInsideFolder(base, c.relative, &out), c.inside);
        EXPECT_EQ(out, c.inside ? QByteArray(c.joined) : QByteArray("untouched"));
    }
    QByteArray out;
    // The fourth argument true also accepts the base itself.
    EXPECT_TRUE(JoinInsideFolder(base, "", &out, true)) << "the base may be allowed itself";
    EXPECT_EQ(out, "/var/cache/tarnock/");

    // Containment is by whole segments, so "/a/bc" is outside "/a/b"; the folder itself counts
    // only when the third argument is true.
    EXPECT_TRUE(IsInsideFolder("/a/b", "/a/b/c"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/bc"));
    EXPECT_FALSE(IsInsideFolder("/a/b", "a/b/c")) << "relative is never inside absolute";
    EXPECT_FALSE(IsInsideFolder("/a/b", "/a/b"));
    EXPECT_TRUE(IsInsideFolder("/a/b", "/a/b/", true));
    EXPECT_TRUE(IsInsideFolder("/", "/etc"));
}

TEST(SafePath, SlashesToBackslashes)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Results normalise and drop leading "..", so "../x" gives "x" and ".." gives ""; backslashes
    // already present are kept, and every result joins inside the root.
    const Case cases[] = {
        {"/srv/user/", "/srv/user/"},
        {"/srv/user/AutoReport-1.htm", "/srv/user/AutoReport-1.htm"},
        {"/a/../../etc/", "/etc/"},
        {"/..", "/"},
        {"a//b", "a/b"},
        {"/./x", "/x"},
        {"../x", "x"},
        {"..", ""},
        {"", ""},
        {"/", "/"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const QByteArray out = SlashesToBackslashes(c.in);
        EXPECT_EQ(out, QByteArray(c.out));
        QByteArray joined;
        EXPECT_TRUE(JoinInsideFolder("/cache/", out, &joined, true)) << "never leaves the root";
    }
}

// ------------------------------------------------------------- row record

TEST(VTMessageDataRecord, StartsEmptyAndCopiesDeeply)
{
    // Every field starts at zero or empty, UserDecision included; copying gives independent
    // strings, so changing the original after the copy leaves the copy as it was.
    VTMessageData row;
    EXPECT_EQ(row.State, 0);
    EXPECT_EQ(row.Number, 0);
    EXPECT_EQ(row.Size, 0);
    EXPECT_EQ(row.Arrival, 0.0);
    EXPECT_EQ(row.Account, nullptr);
    EXPECT_EQ(row.Likelihood, 0.0f);
    EXPECT_EQ(row.AutoDecision, 0);
    EXPECT_EQ(row.UserDecision, 0) << "the creator sets -1, not the record";
    EXPECT_TRUE(row.Subject.isEmpty() && row.Uidl.isEmpty() && row.HeaderPath.isEmpty());

    row.UserDecision = -1;
    row.Subject = "Hello";
    row.Uidl = "u1";
    row.State = HeaderCached | Delivered;
    VTMessageData copy = row;
    row.Subject[0] = 'J';
    row.Uidl.clear();
    EXPECT_EQ(copy.Subject, "Hello");
    EXPECT_EQ(copy.Uidl, "u1");
    EXPECT_EQ(copy.State, 5);
    EXPECT_EQ(copy.UserDecision, -1);
}

} // namespace
