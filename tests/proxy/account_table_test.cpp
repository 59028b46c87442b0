/*
 * Tests for AccountTable, which splits a login text of the form user, delimiter, server with an
 * optional ":port", and an optional delimiter with an e-mail address into an account record, makes
 * that account's folder below the cache root, and keeps a weak reference to the session using it.
 * Records are found by user and server as typed, or by the key of peer address and port that the
 * current session logged in from. The fixture makes a fresh cache root in a temporary folder and
 * uses plain QObjects as sessions, so a test can destroy a session to see the reference go null.
 * Further tests cover refused logins, rebinding after release, iteration while the table shrinks,
 * the global table's lifetime and the password comparison.
 */
#include "proxy/account_table.h"
#include "proxy/cache_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QSet>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A stand-in for the local server's session: the table only keeps a weak
// reference to it.
ObjectRef<TPop3Client> sessionRef(QObject* session)
{
    return ObjectRef<TPop3Client>::fromObject(session);
}

QByteArray standIn(int i)
{
    // Two bytes, 0xC3 then 0x80 + i; in the expected folder names i = 1 takes the place of a '/'
    // and i = 2 of a ':', so "x/y" becomes "x", 0xC3 0x81, "y".
    return QByteArray("\xc3") + char(0x80 + i);
}

class AccountTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // The root ends in a slash; expected folders are the root followed by server, '/', user
        // and '/'.
        settings_.cacheRoot = QFile::encodeName(dir_.path()) + "/Cache/";
        settings_.delimiter = '#';
        // The root is made empty here, so entriesBelowRoot counts only what a test's logins
        // create.
        ASSERT_EQ(::mkdir(settings_.cacheRoot.constData(), 0700), 0);
    }

    HRESULT login(const QByteArray& text, QObject* session, const QByteArray& address = "127.0.0.1",
                  const QByteArray& port = "40001")
    {
        return table_.LoginAccount(sessionRef(session), address, port, text, settings_);
    }

    bool isFolder(const QByteArray& path) const
    {
        struct stat st;
        return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Counts the entries directly below the cache root, leaving out "." and ".."; -1 means the
    // root could not be opened.
    int entriesBelowRoot() const
    {
        int n = 0;
        DIR* d = ::opendir(settings_.cacheRoot.constData());
        if (!d)
            return -1;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                ++n;
        }
        ::closedir(d);
        return n;
    }

    // QTemporaryDir removes the folder and all it holds when the fixture is destroyed.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/tarnock-accounts-XXXXXX")};
    AccountSettings settings_;
    AccountTable table_;
    QObject session1_, session2_;
};

TEST_F(AccountTableTest, LoginParse)
{
    struct Case {
        const char* name;
        char delimiter;
        QByteArray login;
        QByteArray user, serverAsTyped, server, port, email;
        QByteArray folder;  // below the cache root
    };
    // "U#S:1110#E" splits the server as typed into S and port 1110; the port defaults to 110 and
    // is empty for "S:". The e-mail defaults to user@server with the server in lower case and a
    // leading "mail.", "pop3." or "pop." dropped, so "U#POP.H" gives "U@h", while the server and
    // folder keep the text as typed.
    const Case cases[] = {
        {"port and e-mail", '#', "U#S:1110#E", "U", "S:1110", "S", "1110", "E", "S" + standIn(2) + "1110/U/"},
        {"mail. prefix dropped", '#', "Joe#Mail.Example.ORG", "Joe", "Mail.Example.ORG", "Mail.Example.ORG",
         "110", "Joe@example.org", "Mail.Example.ORG/Joe/"},
        {"pop3. prefix dropped", '#', "U#pop3.H", "U", "pop3.H", "pop3.H", "110", "U@h", "pop3.H/U/"},
        {"pop. prefix dropped", '#', "U#POP.H", "U", "POP.H", "POP.H", "110", "U@h", "POP.H/U/"},
        {"no full stop after pop", '#', "U#popmail.H", "U", "popmail.H", "popmail.H", "110", "U@popmail.h",
         "popmail.H/U/"},
        {"first and last delimiters", '#', "U#A#B#C", "U", "A#B", "A#B", "110", "C", "A#B/U/"},
        {"empty e-mail part", '#', "U#S#", "U", "S", "S", "110", "", "S/U/"},
        {"empty port", '#', "U#S:", "U", "S:", "S", "", "U@s", "S" + standIn(2) + "/U/"},
        {"port without host", '#', "U#:995", "U", ":995", "", "995", "U@", standIn(2) + "995/U/"},
        {"other delimiter", '%', "U%S#x", "U", "S#x", "S#x", "110", "U@s#x", "S#x/U/"},
        {"user escaped like a UIDL", '#', "a/b#x/y", "a/b", "x/y", "x/y", "110", "a/b@x/y",
         "x" + standIn(1) + "y/a" + standIn(1) + "b/"},
        {"traversal text becomes one name", '#', "../../etc#srv", "../../etc", "srv", "srv", "110",
         "../../etc@srv", "srv/.." + standIn(1) + ".." + standIn(1) + "etc/"},
        {"8-bit user hashed", '#', "j\xc3\xb6rg#srv", "j\xc3\xb6rg", "srv", "srv", "110", "j\xc3\xb6rg@srv",
         "srv/" + SafeFileId("j\xc3\xb6rg") + "/"},
        {"long server hashed", '#', "U#" + QByteArray(71, 's'), "U", QByteArray(71, 's'), QByteArray(71, 's'),
         "110", "U@" + QByteArray(71, 's'), SafeFileId(QByteArray(71, 's')) + "/U/"},
    };
    // Each case gets its own table and the shared root; names with 8-bit bytes or of 71 characters
    // become SafeFileId names in the folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountTable table;
        AccountSettings settings = settings_;
        settings.delimiter = c.delimiter;
        // Taken apart alone, the login creates nothing.
        ParsedLogin parsed;
        // ParseLogin fills the record's fields but makes no folder, as the isFolder check below
        // shows.
        ASSERT_EQ(AccountTable::ParseLogin(c.login, settings, &parsed), S_OK);
        EXPECT_EQ(parsed.UserName, c.user);
        EXPECT_EQ(parsed.ServerAsTyped, c.serverAsTyped);
        EXPECT_EQ(parsed.Server, c.server);
        EXPECT_EQ(parsed.Port, c.port);
        EXPECT_EQ(parsed.EMail, c.email);
        EXPECT_EQ(parsed.Folder, settings.cacheRoot + c.folder);
        EXPECT_FALSE(isFolder(parsed.Folder));
        // FindAccount matches user and server as typed exactly, so the appended "x" below finds
        // nothing.
        EXPECT_FALSE(table.FindAccount(c.user, c.serverAsTyped));
        QObject session;
        ASSERT_EQ(table.LoginAccount(sessionRef(&session), "10.0.0.2", "5110", c.login, settings), S_OK);
        ASSERT_EQ(table.AccountCount(), 1);
        const ClientCustomData* r = table.AccountAt(0);
        EXPECT_EQ(r->UserName, c.user);
        EXPECT_EQ(r->ServerAsTyped, c.serverAsTyped);
        EXPECT_EQ(r->Server, c.server);
        EXPECT_EQ(r->Port, c.port);
        EXPECT_EQ(r->EMail, c.email);
        EXPECT_EQ(r->Folder, settings.cacheRoot + c.folder);
        EXPECT_TRUE(isFolder(r->Folder));
        EXPECT_EQ(r->PeerAddress, "10.0.0.2");
        EXPECT_EQ(r->LastPeerAddress, "10.0.0.2");
        EXPECT_EQ(r->PeerPort, "5110");
        EXPECT_EQ(r->Session.object(), &session);
        EXPECT_FALSE(r->NoMailClient);
        // The values a fresh record starts with; releasing a record sets Charset back to the same
        // value.
        EXPECT_EQ(r->Charset, 0xFFFF);
        EXPECT_EQ(r->Request, -1);
        EXPECT_TRUE(r->Password.isEmpty());
        EXPECT_EQ(table.AccountKeyAt(0), "10.0.0.2:5110");
        EXPECT_EQ(table.FindAccount(c.user, c.serverAsTyped), r);
        EXPECT_FALSE(table.FindAccount(c.user, c.serverAsTyped + "x"));
    }
}

TEST_F(AccountTableTest, RefusedLogins)
{
    struct Case {
        const char* name;
        QByteArray login;
    };
    // No delimiter, and user or server parts that cannot be folders of
    // their own (empty, ".", ".."): refused alike, nothing created.
    const Case cases[] = {
        {"empty", ""},
        {"no delimiter", "user.example.org"},
        {"empty user", "#srv"},
        {"empty server", "U#"},
        {"empty server with e-mail", "U##e@x"},
        {"dot user", ".#srv"},
        {"dot-dot user", "..#srv"},
        {"dot server", "U#."},
        {"dot-dot server", "U#.."},
        {"dot-dot server with e-mail", "U#..#e@x"},
        {"only delimiters", "##"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ParseLogin is given no output record, since it refuses before filling one.
        EXPECT_EQ(AccountTable::ParseLogin(c.login, settings_, nullptr), E_FAIL);
        EXPECT_EQ(login(c.login, &session1_), E_FAIL);
        EXPECT_EQ(table_.AccountCount(), 0);
        // Zero entries prove LoginAccount refused before making any part of a folder.
        EXPECT_EQ(entriesBelowRoot(), 0) << "no folder is made";
    }
}

TEST_F(AccountTableTest, FolderThatCannotBeMade)
{
    // The cache root is a file: no folder can be made below it.
    AccountSettings settings = settings_;
    // A plain file stands at the root's path, so nothing can be made below it.
    settings.cacheRoot = QFile::encodeName(dir_.path()) + "/not-a-folder/";
    QFile f(dir_.path() + "/not-a-folder");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(table_.LoginAccount(sessionRef(&session1_), "127.0.0.1", "1", "U#S", settings), E_FAIL);
    EXPECT_EQ(table_.AccountCount(), 0);

    // An empty cache root is refused as well.
    settings.cacheRoot.clear();
    EXPECT_EQ(table_.LoginAccount(sessionRef(&session1_), "127.0.0.1", "1", "U#S", settings), E_FAIL);

    // An existing account is not touched by a failed login of another.
    ASSERT_EQ(login("U#S", &session1_), S_OK);
    settings.cacheRoot = QFile::encodeName(dir_.path()) + "/not-a-folder/";
    // U#S is still bound to session1_, yet under the unusable root this login gets E_FAIL, not
    // E_ACCESSDENIED, and the record keeps its first key.
    EXPECT_EQ(table_.LoginAccount(sessionRef(&session2_), "127.0.0.2", "2", "U#S", settings), E_FAIL);
    EXPECT_EQ(table_.AccountKeyAt(0), "127.0.0.1:40001");
}

TEST_F(AccountTableTest, RemovedFolderIsMadeAgainOnlyInsideTheCacheRoot)
{
    ASSERT_EQ(login("U#S", &session1_), S_OK);
    const QByteArray root = settings_.cacheRoot;
    const QByteArray folder = table_.AccountAt(0)->Folder;
    const QByteArray outside = QFile::encodeName(dir_.path()) + "/outside";
    ASSERT_EQ(::mkdir(outside.constData(), 0700), 0);
    // The cases run in order on the same folders: each removal works only because the case before
    // it made the folder again.
    const struct {
        const char* name;
        std::function<void()> arrange;
        QByteArray folder;
        bool made;
    } cases[] = {
        {"still there", [] {}, folder, true},
        {"the user folder removed", [&] { ASSERT_EQ(::rmdir(folder.constData()), 0); }, folder, true},
        {"the server folder removed too",
         [&] {
             ASSERT_EQ(::rmdir(folder.constData()), 0);
             ASSERT_EQ(::rmdir((root + "S").constData()), 0);
         },
         folder, true},
        {"the server folder a link out of the cache",
         [&] {
             ASSERT_EQ(::rmdir(folder.constData()), 0);
             ASSERT_EQ(::rmdir((root + "S").constData()), 0);
             // S becomes a link to a folder beside the root; RecreateAccountFolder must refuse
             // rather than make U through it.
             ASSERT_EQ(::symlink(outside.constData(), (root + "S").constData()), 0);
         },
         folder, false},
        {"a folder that is not below the root", [] {}, root + "../elsewhere/U/", false},
        {"the root itself", [] {}, root, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        // The result tells whether the folder exists afterwards; parents are made again only
        // inside the root, and the root itself counts as outside.
        EXPECT_EQ(RecreateAccountFolder(root, c.folder), c.made);
        if (c.made) {
            EXPECT_TRUE(isFolder(c.folder));
        }
    }
    // Nothing was made through the link or beside the root.
    EXPECT_FALSE(isFolder(outside + "/U"));
    EXPECT_FALSE(isFolder(QFile::encodeName(dir_.path()) + "/elsewhere"));
}

TEST_F(AccountTableTest, CacheRootWithoutTrailingSlash)
{
    // Without the trailing slash the folder still gets a '/' between root and server.
    settings_.cacheRoot.chop(1);
    ASSERT_EQ(login("U#S", &session1_), S_OK);
    EXPECT_EQ(table_.AccountAt(0)->Folder, settings_.cacheRoot + "/S/U/");
}

TEST_F(AccountTableTest, DistinctAccounts)
{
    QObject s3, s4;
    ASSERT_EQ(login("U#S", &session1_, "127.0.0.1", "1"), S_OK);
    ASSERT_EQ(login("U#S:110", &session2_, "127.0.0.1", "2"), S_OK);
    ASSERT_EQ(login("u#S", &s3, "127.0.0.1", "3"), S_OK);
    ASSERT_EQ(login("U#s", &s4, "127.0.0.1", "4"), S_OK);
    ASSERT_EQ(table_.AccountCount(), 4) << "identity is user and server as typed, case-sensitive";
    QSet<QByteArray> folders;
    for (int i = 0; i < 4; ++i)
        folders.insert(table_.AccountAt(i)->Folder);
    // "U#S:110" gets its own folder although 110 is the default port, because the folder is built
    // from the server as typed.
    EXPECT_EQ(folders.size(), 4);
}

TEST_F(AccountTableTest, ReusedPeerPortFindsTheBoundRecord)
{
    // A released record keeps its key; a later session from the same
    // address and port logs in to another account.
    ASSERT_EQ(login("A#S", &session1_, "127.0.0.1", "5000"), S_OK);
    ClientCustomData* a = table_.AccountAt(0);
    ASSERT_EQ(table_.ReleaseAccount("127.0.0.1", "5000", false), S_OK);
    ASSERT_EQ(login("B#S", &session2_, "127.0.0.1", "5000"), S_OK);
    ClientCustomData* b = table_.AccountAt(1);
    ASSERT_EQ(table_.AccountKeyAt(0), table_.AccountKeyAt(1));

    ClientCustomData* out = nullptr;
    EXPECT_EQ(table_.SetAccountPassword("127.0.0.1", "5000", "pw-b", &out), S_OK);
    EXPECT_EQ(out, b);
    EXPECT_EQ(b->Password, "pw-b");
    EXPECT_TRUE(a->Password.isEmpty()) << "the released account does not get the password";

    EXPECT_EQ(table_.ReleaseAccount("127.0.0.1", "5000", false), S_OK);
    EXPECT_TRUE(b->Session.isNull()) << "the bound account is the one released";
    EXPECT_TRUE(b->NoMailClient);

    // Both released now: the key still finds a record (the first).
    EXPECT_EQ(table_.ReleaseAccount("127.0.0.1", "5000", true), S_OK);
    ASSERT_EQ(table_.AccountCount(), 1);
    EXPECT_EQ(table_.AccountAt(0), b);
}

TEST_F(AccountTableTest, BindingAndRelease)
{
    ASSERT_EQ(login("U#S#first@x", &session1_, "10.0.0.1", "1001"), S_OK);
    ClientCustomData* r = table_.AccountAt(0);

    // A second session cannot take over a bound account.
    EXPECT_EQ(login("U#S", &session2_, "10.0.0.2", "2002"), E_ACCESSDENIED);
    EXPECT_EQ(table_.AccountCount(), 1);
    EXPECT_EQ(table_.AccountKeyAt(0), "10.0.0.1:1001");
    EXPECT_EQ(r->Session.object(), &session1_);

    ClientCustomData* out = nullptr;
    EXPECT_EQ(table_.SetAccountPassword("10.0.0.2", "2002", "nope", &out), E_FAIL);
    EXPECT_EQ(out, nullptr) << "unknown key leaves the out argument alone";
    EXPECT_EQ(table_.SetAccountPassword("10.0.0.1", "1001", "secret", &out), S_OK);
    EXPECT_EQ(out, r);
    EXPECT_EQ(r->Password, "secret");

    // Non-default values, so the reset on release is visible field by field.
    r->FieldName = "subject";
    r->Charset = 5;
    r->MessageSize = 1234;
    r->HeaderDecoded = true;
    r->SessionTick = 99;
    r->ErrorLines = {"old error"};
    // The key compares address and port, so the right port from another address finds nothing.
    EXPECT_EQ(table_.ReleaseAccount("10.0.0.9", "1001", false), E_FAIL);
    EXPECT_EQ(table_.ReleaseAccount("10.0.0.1", "1001", false), S_OK);
    EXPECT_TRUE(r->PeerAddress.isEmpty());
    EXPECT_TRUE(r->PeerPort.isEmpty());
    EXPECT_TRUE(r->Session.isNull());
    EXPECT_TRUE(r->NoMailClient);
    EXPECT_TRUE(r->FieldName.isEmpty());
    EXPECT_EQ(r->Charset, 0xFFFF);
    EXPECT_EQ(r->MessageSize, 0);
    EXPECT_FALSE(r->HeaderDecoded);
    EXPECT_EQ(r->SessionTick, 0u);
    EXPECT_EQ(r->LastPeerAddress, "10.0.0.1") << "kept after release";
    EXPECT_EQ(table_.AccountKeyAt(0), "10.0.0.1:1001") << "a released account keeps its key";

    // The same login from another session rebinds the one record; what the
    // first login parsed stays.
    EXPECT_EQ(login("U#S#second@x", &session2_, "10.0.0.2", "2002"), S_OK);
    ASSERT_EQ(table_.AccountCount(), 1);
    EXPECT_EQ(table_.AccountAt(0), r);
    EXPECT_EQ(table_.AccountKeyAt(0), "10.0.0.2:2002");
    EXPECT_EQ(r->PeerAddress, "10.0.0.2");
    EXPECT_EQ(r->LastPeerAddress, "10.0.0.2");
    EXPECT_EQ(r->PeerPort, "2002");
    EXPECT_EQ(r->Session.object(), &session2_);
    EXPECT_FALSE(r->NoMailClient);
    EXPECT_EQ(r->EMail, "first@x");
    EXPECT_EQ(r->Password, "secret") << "the password changes only with the next PASS";
    EXPECT_EQ(r->ErrorLines, QList<QByteArray>{"old error"});

    // Releasing with true removes the record, so a second release finds no key.
    EXPECT_EQ(table_.ReleaseAccount("10.0.0.2", "2002", true), S_OK);
    EXPECT_EQ(table_.AccountCount(), 0);
    EXPECT_EQ(table_.ReleaseAccount("10.0.0.2", "2002", true), E_FAIL);
}

TEST_F(AccountTableTest, SessionGoneWithoutRelease)
{
    auto session = std::make_unique<QObject>();
    ASSERT_EQ(login("U#S", session.get(), "10.0.0.1", "1"), S_OK);
    // Destroying the QObject nulls the weak reference, so another session may log in without a
    // release.
    session.reset();
    // A destroyed session no longer holds the account.
    EXPECT_TRUE(table_.AccountAt(0)->Session.isNull());
    EXPECT_EQ(login("U#S", &session2_, "10.0.0.2", "2"), S_OK);
    EXPECT_EQ(table_.AccountCount(), 1);
}

TEST_F(AccountTableTest, ForgetAccount)
{
    // A null record or one that is not in the table gives E_POINTER and leaves the table
    // unchanged.
    EXPECT_EQ(table_.ForgetAccount(nullptr), E_POINTER) << "empty table";
    ASSERT_EQ(login("A#S", &session1_, "127.0.0.1", "1"), S_OK);
    ASSERT_EQ(login("B#S", &session2_, "127.0.0.1", "2"), S_OK);
    ClientCustomData stranger;
    EXPECT_EQ(table_.ForgetAccount(&stranger), E_POINTER);
    EXPECT_EQ(table_.AccountCount(), 2);
    // Removal moves the later records down, so B is now at index 0.
    EXPECT_EQ(table_.ForgetAccount(table_.AccountAt(0)), S_OK);
    ASSERT_EQ(table_.AccountCount(), 1);
    EXPECT_EQ(table_.AccountAt(0)->UserName, "B");
}

TEST_F(AccountTableTest, Iteration)
{
    // On an empty table the iterator returns null and its index reads -1.
    EXPECT_EQ(table_.NextAccount(), nullptr) << "empty table";
    EXPECT_EQ(table_.CurrentAccountIndex(), -1);
    EXPECT_EQ(table_.AccountAt(-1), nullptr);
    EXPECT_EQ(table_.AccountAt(0), nullptr);

    QObject s3;
    ASSERT_EQ(login("A#S", &session1_, "127.0.0.1", "1"), S_OK);
    ASSERT_EQ(login("B#S", &session2_, "127.0.0.1", "2"), S_OK);
    ASSERT_EQ(login("C#S", &s3, "127.0.0.1", "3"), S_OK);
    ClientCustomData* a = table_.AccountAt(0);
    ClientCustomData* b = table_.AccountAt(1);
    ClientCustomData* c = table_.AccountAt(2);
    EXPECT_EQ(table_.AccountAt(3), nullptr);
    EXPECT_EQ(table_.AccountAt(-1), nullptr);

    // Two passes: creation order, one null between them.
    struct Step {
        int indexBefore;
        ClientCustomData* next;
    };
    // After the last record the index reads -1; the next call returns null and the index reads 0
    // again, so a loop stops once per pass.
    const Step steps[] = {{0, a}, {1, b}, {2, c}, {-1, nullptr}, {0, a}, {1, b}, {2, c}, {-1, nullptr}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table_.CurrentAccountIndex(), steps[i].indexBefore);
        EXPECT_EQ(table_.NextAccount(), steps[i].next);
    }

    // The table shrinks during a pass: the iterator never reads past the end.
    EXPECT_EQ(table_.NextAccount(), a);
    EXPECT_EQ(table_.NextAccount(), b);
    // After a and b the iterator stood at index 2; with only a left it reads -1, returns null
    // once, then starts again at a.
    ASSERT_EQ(table_.ForgetAccount(c), S_OK);
    ASSERT_EQ(table_.ForgetAccount(b), S_OK);
    EXPECT_EQ(table_.CurrentAccountIndex(), -1);
    EXPECT_EQ(table_.NextAccount(), nullptr);
    EXPECT_EQ(table_.NextAccount(), a);

    // Reset makes the next call return the first record.
    table_.ResetAccountIterator();
    EXPECT_EQ(table_.CurrentAccountIndex(), 0);
    EXPECT_EQ(table_.NextAccount(), a);
}

TEST(AccountListModule, CreatedAndDestroyed)
{
    // The global table must not exist before CreateAccountList, so no earlier test in this program
    // may leave one behind.
    EXPECT_EQ(AccountList, nullptr);
    CreateAccountList();
    ASSERT_NE(AccountList, nullptr);
    EXPECT_EQ(AccountList->AccountCount(), 0);
    DestroyAccountList();
    EXPECT_EQ(AccountList, nullptr);
}

TEST(AccountPasswords, ConstantTimeEquals)
{
    struct Case {
        const char* name;
        QByteArray expected, given;
        bool equal;
    };
    // Equal only with equal length and equal bytes; "ab" against "abab" checks that the kept value
    // is not compared repeatedly against a longer input, and two empty values count as equal.
    const Case cases[] = {
        {"same", "secret", "secret", true},
        {"last byte differs", "secret", "secreT", false},
        {"first byte differs", "secret", "Secret", false},
        {"prefix", "secret", "secre", false},
        {"longer", "secret", "secrets", false},
        {"repeat of the kept one", "ab", "abab", false},
        {"empty given", "secret", "", false},
        {"empty kept", "", "x", false},
        {"both empty", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConstantTimeEquals(c.expected, c.given), c.equal);
    }
}

} // namespace
