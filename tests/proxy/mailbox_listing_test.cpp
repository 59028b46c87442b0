// The local mailbox of an account folder: the served list, the purge of old
// header files, the TOP excerpt and the state bits of a header file.
#include "proxy/mailbox_listing.h"

#include "platform/file_attributes.h"
#include "proxy/cache_store.h"
#include "proxy/server_listing.h"
#include "proxy/uidl_chain.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

class MailboxFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        folder_ = QFile::encodeName(dir_.path()) + '/';
        const QByteArray probe = write("probe", "x");
        if (::setxattr(probe.constData(), "user.tarnock.probe", "1", 1, 0) != 0) {
            const int e = errno;
            FAIL() << "the file system of " << folder_.constData() << " refuses user extended attributes ("
                   << std::strerror(e) << ")";
        }
        ::unlink(probe.constData());
    }

    // A file of the folder with a given modification time (seconds since 1970).
    QByteArray write(const QByteArray& name, const QByteArray& content, qint64 mtime = -1)
    {
        const QByteArray path = folder_ + name;
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0) << path.constData();
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, content.constData(), content.size()), content.size());
            ::close(fd);
        }
        if (mtime >= 0) {
            const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
        }
        return path;
    }
    bool exists(const QByteArray& name) const
    {
        struct stat st;
        return ::lstat((folder_ + name).constData(), &st) == 0;
    }

    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tarnock-mailbox-XXXXXX")};
    QByteArray folder_;
};

TEST_F(MailboxFolderTest, ServedListHoldsTheMessageFilesOldestFirst)
{
    const qint64 t = 1700000000;
    write(MessageFileName("third"), "333", t + 20);
    write(MessageFileName("first"), "1", t);
    write(MessageFileName("a:b/c"), "22", t + 10);      // escaped in the file name
    write(MessageFileName("same-b"), "b", t + 30);      // same time: by name
    write(MessageFileName("same-a"), "aa", t + 30);
    write(MessageFileName("sp ace"), "hashed", t + 40);  // a hashed file id is served as it is
    // A UIDL of that form is hashed itself, and served under its own hash.
    const QByteArray hashedLooking = SafeFileId("sp ace");
    write(MessageFileName(hashedLooking), "hashed twice", t + 50);
    // Report mails: the stamp's blanks make their names no download's; they
    // are served under the hashed id of the name. The access-URL mail's id
    // is plain.
    write("Msg-AutoReport-07 11 2003 09 05 00.txt", "report", t + 60);
    write("Msg-AutoReport-URL.txt", "url", t + 70);
    // Not served: header and preview files, a message file without an id,
    // other names, a folder and a symbolic link that look like message files.
    write(HeaderFileName("first"), "h", t);
    write(PreviewFileName("first"), "p", t);
    write("Msg-.txt", "empty id", t);
    write("Msg-partial.tmp", "temporary", t);
    write("msg-lower.txt", "other case", t);
    // Names no download gives: their id would name another file (or break
    // the UIDL listing's lines).
    write("Msg-hand made.txt", "copied in by hand", t);
    write("Msg-two\r\n+OK lines.txt", "line break in the name", t);
    ASSERT_EQ(::mkdir((folder_ + "Msg-folder.txt").constData(), 0700), 0);
    ASSERT_EQ(::symlink("/etc/hostname", (folder_ + "Msg-link.txt").constData()), 0);

    const QList<ServedEntry> list = BuildServedList(folder_);
    struct Want { QByteArray id; qint64 size; };
    const Want want[] = {
        {"first", 1},  {"a:b/c", 2}, {"third", 3}, {"same-a", 2}, {"same-b", 1}, {SafeFileId("sp ace"), 6},
        {SafeFileId(hashedLooking), 12}, {SafeFileId("AutoReport-07 11 2003 09 05 00"), 6},
        {"AutoReport-URL", 3},
    };
    ASSERT_EQ(list.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].id, want[i].id);
        EXPECT_EQ(list[i].size, want[i].size);
        // The files of an entry are found by its file id, whatever the id.
        QByteArray path;
        ASSERT_TRUE(MessageFilePath(folder_, list[i], &path));
        QByteArray content;
        EXPECT_TRUE(ReadWholeFile(path, &content));
        EXPECT_EQ(content.size(), want[i].size);
    }
    EXPECT_NE(SafeFileId(hashedLooking), hashedLooking);
    // The folder name may come without its trailing slash.
    EXPECT_EQ(BuildServedList(folder_.chopped(1)).size(), list.size());
    EXPECT_TRUE(BuildServedList(folder_ + "missing/").isEmpty());
}

TEST_F(MailboxFolderTest, PurgeDeletesOldHeadersDeletedOnTheServerWithTheirMessages)
{
    const qint64 t = 1700000000;
    const qint64 day = 86400;
    const int retention = 2;
    struct Case {
        const char* id;
        qint64 ageDays;       // days before "now"
        bool deletedOnServer;
        bool withMessage;
        bool purged;
        bool reused = false;    // the server gave its UIDL to a later message, cached too
        bool recorded = false;  // and the folder's chain record has that message current
    };
    const Case cases[] = {
        {"old-hidden", 5, true, true, true},
        {"old-hidden-no-message", 5, true, false, true},
        {"old-not-hidden", 400, false, true, false},
        {"recent-hidden", 1, true, true, false},
        {"exactly-at-the-limit", 2, true, true, false},  // must be strictly earlier
        // The poll finds the later message's files through it.
        {"old-hidden-reused", 5, true, true, false, true},
        // The record finds them.
        {"old-hidden-reused-recorded", 5, true, true, true, true, true},
    };
    const qint64 now = t + 10 * day;
    for (const Case& c : cases) {
        const QByteArray hdr = write(HeaderFileName(c.id), "Subject: x\r\n", now - c.ageDays * day);
        if (c.deletedOnServer) {
            ASSERT_EQ(FileSetAttr(hdr, MessageStateToAttr(0, DeletedOnServer | Delivered)), 0);
        }
        if (c.withMessage)
            write(MessageFileName(c.id), "body\r\n", now - c.ageDays * day);
        if (c.reused)
            write(CacheFileNameOfId(kHeaderPrefix, NextFileId(SafeFileId(c.id))), "Subject: y\r\n", now);
        if (c.recorded) {
            UidlChains chains;
            chains.Load(folder_);
            QByteArray why;
            ASSERT_TRUE(chains.SetCurrentLink(c.id, 1, &why)) << why.constData();
        }
    }
    QList<QByteArray> lines;
    const int deleted = PurgeOldHeaderFiles(folder_, retention, FileDateTime(now),
                                            [&](const QByteArray& line) { lines.append(line); });
    EXPECT_EQ(deleted, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(exists(HeaderFileName(c.id)), !c.purged);
        if (c.withMessage) {
            EXPECT_EQ(exists(MessageFileName(c.id)), !c.purged);
        }
    }
    // Each deletion is logged with the file's name; a missing message file is not.
    EXPECT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines.contains(": Deleting the header file '" + HeaderFileName("old-hidden") + "'"));
    EXPECT_TRUE(lines.contains(": Deleting the message file '" + MessageFileName("old-hidden") + "'"));
    EXPECT_TRUE(lines.contains(": Deleting the header file '" + HeaderFileName("old-hidden-no-message") + "'"));
}

// With the record of the server's last whole listing, the purge goes by
// what the server lists, not by the deleted-on-server bit: a server may keep
// what it acknowledged deleting (its message must not come back as new), and
// may have deleted what it never confirmed (its files must not stay for
// ever). A message file the mail client has yet to take stays.
TEST_F(MailboxFolderTest, PurgeGoesByTheServersLastListing)
{
    const qint64 t = 1700000000;
    const qint64 day = 86400;
    const int retention = 2;
    const qint64 now = t + 10 * day;
    enum Record { None, Listing, Damaged };
    struct Case {
        const char* id;
        qint64 ageDays;
        MessageState state;
        bool withMessage;
        bool listed;
        bool purged;
    };
    const struct {
        const char* name;
        Record record;
        QList<Case> cases;
    } tables[] = {
        {"a listing",
         Listing,
         {
             {"kept-by-the-server", 5, DeletedOnServer | Delivered | ErasedLocally, false, true, false},
             {"listed-spam-deleted", 5, DeletedOnServer, false, true, false},
             {"listed-never-reviewed", 5, 0, true, true, false},
             {"deleted-unconfirmed", 5, Delivered | ErasedLocally, false, false, true},
             {"deleted-confirmed", 5, DeletedOnServer | Delivered | ErasedLocally, true, false, true},
             {"spam-gone", 5, 0, false, false, true},
             {"delivered-kept-by-the-mail-client", 5, Delivered, true, false, true},
             {"waits-for-the-mail-client", 5, 0, true, false, false},
             {"gone-but-recent", 1, Delivered | ErasedLocally, false, false, false},
         }},
        {"no record: the deleted-on-server bit",
         None,
         {
             {"marked", 5, DeletedOnServer | Delivered, true, false, true},
             {"unmarked", 5, Delivered | ErasedLocally, false, false, false},
         }},
        {"a damaged record: nothing",
         Damaged,
         {
             {"marked", 5, DeletedOnServer | Delivered, true, false, false},
             {"unmarked", 5, Delivered | ErasedLocally, false, false, false},
         }},
    };
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden))
            ::unlink(QFile::encodeName(dir_.filePath(name)).constData());
        QSet<QByteArray> listed;
        for (const Case& c : table.cases) {
            const QByteArray hdr = write(HeaderFileName(c.id), "Subject: x\r\n", now - c.ageDays * day);
            ASSERT_EQ(FileSetAttr(hdr, MessageStateToAttr(0, c.state)), 0);
            if (c.withMessage)
                write(MessageFileName(c.id), "body\r\n", now - c.ageDays * day);
            if (c.listed)
                listed.insert(HeaderFileName(c.id));
        }
        if (table.record == Listing) {
            ServerListingRecord record;
            QString why;
            ASSERT_TRUE(record.Save(folder_, listed, &why)) << why.toStdString();
        } else if (table.record == Damaged) {
            write(kServerListingRecordName, HeaderFileName("marked") + "\n");
        }
        PurgeOldHeaderFiles(folder_, retention, FileDateTime(now), {});
        for (const Case& c : table.cases) {
            SCOPED_TRACE(c.id);
            EXPECT_EQ(exists(HeaderFileName(c.id)), !c.purged);
            if (c.withMessage) {
                EXPECT_EQ(exists(MessageFileName(c.id)), !c.purged);
            }
        }
    }
}

// The record holds what the poll wrote, whole, or counts for nothing.
TEST_F(MailboxFolderTest, ServerListingRecordIsReadOnlyWhole)
{
    ServerListingRecord written;
    const QSet<QByteArray> names = {HeaderFileName("a"), HeaderFileName("b:c"), CacheFileNameOfId(kHeaderPrefix, NextFileId("d"))};
    QString why;
    ASSERT_TRUE(written.Save(folder_, names, &why)) << why.toStdString();
    ServerListingRecord read;
    ASSERT_EQ(read.Load(folder_), ServerListingRecord::State::Read);
    EXPECT_EQ(read.Headers(), names);
    ASSERT_TRUE(written.Save(folder_, {}, &why)) << why.toStdString();
    EXPECT_EQ(read.Load(folder_), ServerListingRecord::State::Read);
    EXPECT_TRUE(read.Headers().isEmpty());

    const struct {
        const char* name;
        QByteArray text;
    } damaged[] = {
        {"empty", ""},
        {"without its end line", "Hdr-a.txt\n"},
        {"cut in its end line", "Hdr-a.txt\n."},
        {"a line after the end line", ".\nHdr-a.txt\n.\n"},
        {"a name of another folder", "Hdr-../x.txt\n.\n"},
        {"not a header file", "Msg-a.txt\n.\n"},
        {"an empty line", "Hdr-a.txt\n\n.\n"},
        {"carriage returns", "Hdr-a.txt\r\n.\r\n"},
        {"a name too long", "Hdr-" + QByteArray(300, 'x') + ".txt\n.\n"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        write(kServerListingRecordName, c.text);
        ServerListingRecord record;
        EXPECT_EQ(record.Load(folder_), ServerListingRecord::State::Damaged);
        EXPECT_TRUE(record.Headers().isEmpty());
    }
    {
        // Past the bound: not read.
        QFile f(QFile::decodeName(folder_ + kServerListingRecordName));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(kMaxServerListingRecordBytes + 1));
    }
    ServerListingRecord big;
    EXPECT_EQ(big.Load(folder_), ServerListingRecord::State::Damaged);
    ::unlink((folder_ + kServerListingRecordName).constData());
    ServerListingRecord none;
    EXPECT_EQ(none.Load(folder_), ServerListingRecord::State::Missing);
}

// A listing too long for the record to be read back is not written; the
// record there was counts for nothing from then on, as it may miss messages
// the server lists now: the purge removes no header.
TEST_F(MailboxFolderTest, ServerListingRecordPastItsBoundIsNotWritten)
{
    const qint64 t = 1700000000;
    const QByteArray old = write(HeaderFileName("old"), "Subject: x\r\n", t);
    ASSERT_EQ(FileSetAttr(old, MessageStateToAttr(0, DeletedOnServer | Delivered)), 0);
    ServerListingRecord record;
    QString why;
    ASSERT_TRUE(record.Save(folder_, {HeaderFileName("a")}, &why)) << why.toStdString();

    QSet<QByteArray> many;
    for (qint64 bytes = 0, i = 0; bytes <= kMaxServerListingRecordBytes; ++i) {
        const QByteArray name = HeaderFileName("message-" + QByteArray::number(i));
        many.insert(name);
        bytes += name.size() + 1;
    }
    why.clear();
    EXPECT_FALSE(record.Save(folder_, many, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_LE(QFileInfo(QFile::decodeName(folder_ + kServerListingRecordName)).size(), kMaxServerListingRecordBytes);
    ServerListingRecord read;
    EXPECT_EQ(read.Load(folder_), ServerListingRecord::State::Damaged);
    EXPECT_EQ(PurgeOldHeaderFiles(folder_, 2, FileDateTime(t + 10 * 86400), {}), 0);
    EXPECT_TRUE(exists(HeaderFileName("old")));
}

TEST_F(MailboxFolderTest, PurgeLeavesFilesOutsideTheFolderAlone)
{
    const qint64 t = 1600000000;
    // A link named like a header file is not the folder's own file.
    QTemporaryDir other(QDir::tempPath() + QStringLiteral("/tarnock-other-XXXXXX"));
    const QByteArray target = QFile::encodeName(other.path()) + "/Hdr-x.txt";
    {
        QFile f(QFile::decodeName(target));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(FileSetAttr(target, faHidden), 0);
    ASSERT_EQ(::symlink(target.constData(), (folder_ + "Hdr-x.txt").constData()), 0);
    write("Msg-x.txt", "m", t);
    EXPECT_EQ(PurgeOldHeaderFiles(folder_, 1, FileDateTime(t + 100 * 86400), {}), 0);
    EXPECT_TRUE(QFile::exists(QFile::decodeName(target)));
    EXPECT_TRUE(exists("Msg-x.txt"));
}

// A QUIT marks a deleted message erased before its file goes: a crash in
// between then leaves an erased header with its file, which the next login
// removes, and never a header without file or mark, which the next poll
// would download again.
TEST_F(MailboxFolderTest, AnErasedMessageIsMarkedBeforeItsFileGoes)
{
    const QByteArray hdr = write(HeaderFileName("m"), "Subject: m\r\n\r\n");
    ASSERT_EQ(FileSetAttr(hdr, faArchive), 0);
    write(MessageFileName("m"), "Subject: m\r\n\r\nbody\r\n");
    const ServedEntry entry{"m", 22, SafeFileId("m")};
    int stateWhenDeleting = -1;
    QList<QByteArray> lines;
    EXPECT_EQ(EraseServedMessages(folder_, {entry}, [&](const QByteArray& line) {
        lines.append(line);
        if (exists(MessageFileName("m")))
            stateWhenDeleting = AttrToMessageState(FileGetAttr(hdr));
    }), QList<bool>{true});
    EXPECT_EQ(stateWhenDeleting, Delivered | ErasedLocally);
    EXPECT_FALSE(exists(MessageFileName("m")));
    EXPECT_EQ(lines, QList<QByteArray>{": Deleting the message file '" + folder_ + MessageFileName("m") + "'"});

    // A message file without a header (a report mail) simply goes.
    write(MessageFileName("report"), "r");
    EXPECT_EQ(EraseServedMessages(folder_, {ServedEntry{"report", 1, "report"}}, {}), QList<bool>{true});
    EXPECT_FALSE(exists(MessageFileName("report")));
}

TEST_F(MailboxFolderTest, LoginPurgeRemovesTheFileOfAnErasedMessage)
{
    struct Case {
        const char* id;
        MessageState state;
        bool withMessage;
        bool purged;
    };
    const Case cases[] = {
        {"erased-by-a-cut-quit", Delivered | ErasedLocally, true, true},
        {"erased-long-ago", ErasedLocally, false, false},
        {"delivered", Delivered, true, false},
        {"new", 0, true, false},
    };
    for (const Case& c : cases) {
        const QByteArray hdr = write(HeaderFileName(c.id), "h");
        ASSERT_EQ(FileSetAttr(hdr, MessageStateToAttr(0, c.state)), 0);
        if (c.withMessage)
            write(MessageFileName(c.id), "m");
    }
    QList<QByteArray> lines;
    EXPECT_EQ(PurgeErasedMessageFiles(folder_, [&](const QByteArray& line) { lines.append(line); }), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(exists(HeaderFileName(c.id)));
        EXPECT_EQ(exists(MessageFileName(c.id)), c.withMessage && !c.purged);
    }
    EXPECT_EQ(lines, QList<QByteArray>{": Deleting the message file '" + MessageFileName("erased-by-a-cut-quit") + "'"});
    const QList<ServedEntry> served = BuildServedList(folder_);
    EXPECT_EQ(served.size(), 2);
}

TEST_F(MailboxFolderTest, HeaderStateBitsAreAddedToWhatTheFileHas)
{
    const QByteArray hdr = write(HeaderFileName("m"), "h");
    ASSERT_EQ(AddHeaderFileState(hdr, Delivered), 0);
    EXPECT_EQ(FileGetAttr(hdr), faArchive);
    ASSERT_EQ(FileSetAttr(hdr, faArchive | faHidden), 0);
    ASSERT_EQ(AddHeaderFileState(hdr, ErasedLocally), 0);
    EXPECT_EQ(FileGetAttr(hdr), faArchive | faHidden | faReadOnly);
    EXPECT_NE(AddHeaderFileState(folder_ + "missing", Delivered), 0);

    QByteArray text;
    EXPECT_TRUE(ReadWholeFile(hdr, &text));
    EXPECT_EQ(text, QByteArray("h"));
    EXPECT_FALSE(ReadWholeFile(folder_ + "missing", &text));
}

TEST(MailboxPaths, FilePathsStayInTheFolder)
{
    QByteArray path;
    ASSERT_TRUE(MessageFilePath("/c/s/u/", ServedEntry{"a/b", 1, SafeFileId("a/b")}, &path));
    EXPECT_EQ(path, QByteArray("/c/s/u/Msg-a\xC3\x81" "b.txt"));
    ASSERT_TRUE(HeaderFilePath("/c/s/u", ServedEntry{"..", 1, SafeFileId("..")}, &path));
    EXPECT_EQ(path, QByteArray("/c/s/u/Hdr-...txt"));
    EXPECT_FALSE(MessageFilePath("/c/s/u", ServedEntry{"x", 1, "/../../x"}, &path));
}

TEST(MailboxTop, HeaderAndTheAskedBodyLines)
{
    const QByteArray ok = "+OK The header will follow now\r\n";
    // whole: no line of the message was left out, so the mail client has it
    // as RETR would have given it.
    struct Case {
        const char* name;
        QByteArray message;
        int toLine;
        QByteArray lines;  // after the status line
        bool whole;
    };
    const Case cases[] = {
        {"header and blank line", "A: 1\r\nB: 2\r\n\r\nb1\r\nb2\r\n", 0, "A: 1\r\nB: 2\r\n\r\n", false},
        {"two body lines", "A: 1\r\n\r\nb1\r\nb2\r\nb3\r\n", 2, "A: 1\r\n\r\nb1\r\nb2\r\n", false},
        {"more lines than the body", "A: 1\r\n\r\nb1\r\n", 50, "A: 1\r\n\r\nb1\r\n", true},
        {"the whole message as a keeping client asks", "A: 1\r\n\r\nb1\r\nb2\r\n", 99999999,
         "A: 1\r\n\r\nb1\r\nb2\r\n", true},
        {"exactly the body's lines", "A: 1\r\n\r\nb1\r\nb2\r\n", 2, "A: 1\r\n\r\nb1\r\nb2\r\n", true},
        {"one line short of the body", "A: 1\r\n\r\nb1\r\nb2\r\n", 1, "A: 1\r\n\r\nb1\r\n", false},
        {"a trailing empty line is a body line", "A: 1\r\n\r\nb1\r\n\r\n", 1, "A: 1\r\n\r\nb1\r\n", false},
        {"a trailing empty line asked for", "A: 1\r\n\r\nb1\r\n\r\n", 2, "A: 1\r\n\r\nb1\r\n\r\n", true},
        {"empty body", "A: 1\r\n\r\n", 0, "A: 1\r\n\r\n", true},
        {"no empty line: whole message", "A: 1\r\nB: 2\r\n", 0, "A: 1\r\nB: 2\r\n", true},
        {"empty first line does not end the header", "\r\nA: 1\r\n\r\nb1\r\n", 0, "\r\nA: 1\r\n\r\n", false},
        {"LF line ends", "A: 1\n\nb1\nb2\n", 1, "A: 1\r\n\r\nb1\r\n", false},
        {"LF line ends, every line", "A: 1\n\nb1\nb2\n", 2, "A: 1\r\n\r\nb1\r\nb2\r\n", true},
        {"CR line ends", "A: 1\r\rb1\rb2\r", 1, "A: 1\r\n\r\nb1\r\n", false},
        {"no final line end", "A: 1\r\n\r\nb1", 5, "A: 1\r\n\r\nb1\r\n", true},
        {"negative count: header without its blank line", "A: 1\r\n\r\nb1\r\n", -1, "A: 1\r\n", false},
        {"dot lines are left to the framing", "A: 1\r\n\r\n.\r\n..x\r\n", 2, "A: 1\r\n\r\n.\r\n..x\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool whole = !c.whole;
        EXPECT_EQ(TopOfMessage(c.message, c.toLine, &whole), ok + c.lines);
        EXPECT_EQ(whole, c.whole);
    }
}

} // namespace
