// An account whose cache folder the user cleared against a private dovecot:
// the account stays, and its next poll makes the folder again and fetches
// the mailbox anew instead of stalling on the missing folder; a folder that
// cannot be made costs the pass nothing.
#include "message_commands_support.h"

#include <QDir>
#include <QFileInfo>

namespace {

class CacheFolderTest : public MessageCommandsTest {};

TEST_F(CacheFolderTest, ThePollAfterTheFolderWasClearedMakesItAgainAndFetches)
{
    TARNOCK_REQUIRE_DOVECOT();
    const std::vector<QByteArray> mailbox = {TestMail("one"), TestMail("two")};
    ASSERT_TRUE(startDovecot({{"alice", mailbox}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    automaticMode();
    ASSERT_TRUE(runPass());
    ASSERT_EQ(files(a, "Msg-").size(), 2);

    // "Remove all stuff from the cache folder" on the account's row.
    select({a->AccountNode});
    form->PopupMessagesPopup();
    EXPECT_EQ(form->cmWipeOut->text(), QStringLiteral("Remove all stuff from the cache folder"));
    answer = IDYES;
    ASSERT_TRUE(popupCommand("cmWipeOut"));
    ASSERT_EQ(asked.size(), 2) << "the removal and the folder questions";
    ASSERT_FALSE(QFileInfo::exists(QFile::decodeName(a->Folder)));
    ASSERT_TRUE(AccountInTable(a)) << "the account stays";

    // The next poll completes (well within the watchdog's three minutes).
    ASSERT_TRUE(runPass()) << clientLog().right(3000).constData();
    EXPECT_FALSE(a->Busy);
    EXPECT_TRUE(QFileInfo(QFile::decodeName(a->Folder)).isDir());
    ASSERT_EQ(files(a, "Msg-").size(), 2);
    EXPECT_EQ(files(a, "Hdr-").size(), 2);
    EXPECT_EQ(readFile(messageFile(a, row(a, "two"))), AsServed(mailbox[1]));
    EXPECT_EQ(logCount("Can't open file"), 0);

    // A folder that cannot be made (a file in its place): the account is
    // skipped with a line that says why, and the pass ends at once.
    const QString folder = QFile::decodeName(a->Folder);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder.chopped(1));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const int connects = logCount(": Connecting ");
    ASSERT_TRUE(runPass()) << clientLog().right(3000).constData();
    EXPECT_EQ(logCount("Error (Connect): Can't create folder " + a->Folder), 1);
    EXPECT_EQ(logCount(": Connecting "), connects) << "no session was started";
    EXPECT_FALSE(a->Busy);
    EXPECT_TRUE(QFileInfo(folder.chopped(1)).isFile());
}

} // namespace
