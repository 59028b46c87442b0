// The main window's handlers of the local POP3 server, driven through the
// real server component with a fake connection per mail client: who may log
// in, the password check against the remote server, the mailbox commands
// over the account's cache folder, the rows they touch, the mailbox lock and
// its collision policies, and the protocol trace.
#include "fake_transport.h"
#include "frozen_tick.h"
#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/mailbox_listing.h"
#include "proxy/password_check_queue.h"
#include "proxy/program_globals.h"
#include "proxy/remote_mailbox.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "scripted_pop3_peer.h"
#include "support/dovecot_fixture.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

namespace {

// One mail client on a fake connection; each command waits (bounded) for
// the server's reply, which the component writes in one piece.
class MailClient {
public:
    MailClient(TPOP3ServerFilterForm& form, quint16 peerPort, const QString& peer = QStringLiteral("127.0.0.1"))
    {
        t = new FakeTransport;
        t->peer = peer;
        t->peerPortValue = peerPort;
        t->acceptConnect();
        session = form.Pop3Server1->AcceptTransport(t);
        // The test keeps the connection, so that what the server wrote last
        // can be read after the session is gone.
        t->setParent(nullptr);
        greeting = t->takeWritten();
    }
    ~MailClient()
    {
        delete session.data();
        delete t;
    }
    MailClient(const MailClient&) = delete;
    MailClient& operator=(const MailClient&) = delete;
    QByteArray cmd(const QByteArray& line)
    {
        t->takeWritten();
        t->send(line + "\r\n");
        WaitUntil([this] { return !t->written.isEmpty() || !session || session->Disconnected(); });
        return t->takeWritten();
    }
    void drop() { t->drop(); }
    bool gone() const { return !session || session->Disconnected(); }

    FakeTransport* t;
    QPointer<TPop3Client> session;
    QByteArray greeting;
};

class LocalServerTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        CreateAccountList();
        QFile ini(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\nServerActive=0\nUseCheckPeriod=0\nServerLogLevel=2\n");
        ini.close();
        form = std::make_unique<TPOP3ServerFilterForm>();
        MailboxLockDepth = 0;
    }
    void TearDown() override
    {
        form.reset();
        AccountList->Clear();
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
        EXPECT_EQ(MailboxLockDepth, 0);
    }

    // The cache folder of a login's account ("user#server").
    QByteArray folderOf(const QByteArray& user, const QByteArray& server) const
    {
        return form->FMsgPath + SafeFileId(server) + '/' + SafeFileId(user) + '/';
    }
    static QByteArray putFile(const QByteArray& path, const QByteArray& content, qint64 mtime = -1)
    {
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0) << path.constData();
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, content.constData(), content.size()), content.size());
            ::close(fd);
        }
        if (mtime >= 0) {
            const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
        }
        return path;
    }
    static bool exists(const QByteArray& path) { return FileAge(path) >= 0; }
    // A cached message: header and message file, oldest first by n.
    void cache(const QByteArray& folder, const QByteArray& uidl, const QByteArray& message, int n)
    {
        ::mkdir(folder.constData(), 0700);
        const qint64 t = 1700000000 + n;
        putFile(folder + HeaderFileName(uidl), message.left(message.indexOf("\r\n\r\n") + 4), t);
        putFile(folder + MessageFileName(uidl), message, t);
    }

    // The account as an earlier login left it: free, with the password the
    // remote server accepted then.
    ClientCustomData* seedAccount(const QByteArray& loginName, const QByteArray& password = "pw")
    {
        ClientCustomData* a = account(loginName.left(loginName.indexOf('#')));
        if (!a) {
            EXPECT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "1", loginName,
                                                AccountSettings{form->FMsgPath, '#'}),
                      S_OK);
            a = account(loginName.left(loginName.indexOf('#')));
        }
        if (a) {
            a->AcceptedPassword = password;
            a->UnbindSession();
        }
        return a;
    }
    // USER and PASS of an account that knows the password. Returns the PASS
    // reply.
    QByteArray login(MailClient& c, const QByteArray& loginName, const QByteArray& password = "pw")
    {
        seedAccount(loginName, password);
        const QByteArray user = c.cmd("USER " + loginName);
        EXPECT_TRUE(user.startsWith("+OK Hello, ")) << user.constData();
        return c.cmd("PASS " + password);
    }
    // Folders below the cache root.
    QStringList cacheFolders() const
    {
        QStringList out;
        QDirIterator it(QFile::decodeName(form->FMsgPath), QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << it.next();
        return out;
    }
    ClientCustomData* account(const QByteArray& user) const
    {
        for (int i = 0; i < AccountList->AccountCount(); ++i)
            if (AccountList->AccountAt(i)->UserName == user)
                return AccountList->AccountAt(i);
        return nullptr;
    }
    QByteArray serverLog() const { return form->LogPane(LogServer)->toPlainText().toLocal8Bit(); }
    VirtualNode* accountRow(const ClientCustomData* a) const
    {
        VirtualNode* row = nullptr;
        return form->FindAccountNodeByClient(a, row) ? row : nullptr;
    }
    VTMessageData* data(VirtualNode* row) const { return form->VirtualTreeMessages->GetNodeData<VTMessageData>(row); }

    std::unique_ptr<TPOP3ServerFilterForm> form;
};

const QByteArray kOne = "From: a@example.org\r\nSubject: one\r\n\r\nbody one\r\n";
const QByteArray kTwo = "From: b@example.org\r\nSubject: two\r\n\r\n.dot line\r\n..two dots\r\nlast\r\n";
const QByteArray kThree = "-ERR looks like a reply\r\n\r\nbut is a message\r\n";

TEST_F(LocalServerTest, ServesTheCachedMailboxAndMarksWhatTheClientDid)
{
    const QByteArray folder = folderOf("alice", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    cache(folder, "u-1", kOne, 1);
    cache(folder, "a:b", kTwo, 2);  // an id that is escaped in the file name
    cache(folder, "u-3", kThree, 3);

    ClientCustomData* a = seedAccount("alice#127.0.0.1:1");
    ASSERT_TRUE(a);
    MailClient c(*form, 40001);
    EXPECT_EQ(c.greeting, QByteArray("+OK Tarnock POP3 server ready\r\n"));
    EXPECT_EQ(c.cmd("USER alice#127.0.0.1:1"), QByteArray("+OK Hello, alice#127.0.0.1:1\r\n"));
    // The poll has shown this account with one of its messages already.
    VirtualStringTree* tree = form->VirtualTreeMessages;
    VirtualNode* row = tree->AddChild(nullptr);
    data(row)->Account = a;
    data(row)->Subject = "alice @ 127.0.0.1:1";
    VirtualNode* message = tree->AddChild(row);
    data(message)->Uidl = "a:b";
    data(message)->State = HeaderCached | MessageCached;

    EXPECT_EQ(c.cmd("PASS pw"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(c.session->Tag, a);
    EXPECT_TRUE(a->Locked);
    EXPECT_EQ(a->Password, QByteArray("pw"));
    EXPECT_EQ(tree->RootNodeCount(), 1);  // the existing row, not a new one
    EXPECT_EQ(tree->CheckType(row), ctTriStateCheckBox);
    EXPECT_EQ(a->AccountNode, row);

    const int total = kOne.size() + kTwo.size() + kThree.size();
    struct Step { QByteArray command, reply; };
    const Step steps[] = {
        {"STAT", "+OK 3 " + QByteArray::number(total) + "\r\n"},
        {"LIST", "+OK 3 message[s] (" + QByteArray::number(total) + " octets)\r\n1 " + QByteArray::number(kOne.size())
                     + "\r\n2 " + QByteArray::number(kTwo.size()) + "\r\n3 " + QByteArray::number(kThree.size())
                     + "\r\n.\r\n"},
        {"LIST 2", "+OK 2 " + QByteArray::number(kTwo.size()) + "\r\n"},
        {"LIST 4", "-ERR no such message\r\n"},
        {"UIDL", "+OK Unique-id listing follows\r\n1 u-1\r\n2 a:b\r\n3 u-3\r\n.\r\n"},
        {"UIDL 2", "+OK 2 a:b\r\n"},
        {"UIDL 9", "-ERR no such message\r\n"},
        {"TOP 2 0", "+OK The header will follow now\r\nFrom: b@example.org\r\nSubject: two\r\n\r\n.\r\n"},
        {"TOP 2 1", "+OK The header will follow now\r\nFrom: b@example.org\r\nSubject: two\r\n\r\n..dot line\r\n.\r\n"},
        {"TOP 0 0", "-ERR no such message\r\n"},
        {"RETR 0", "-ERR Invalid mail\r\n"},
        {"RETR 4", "-ERR Invalid mail\r\n"},
        {"RETR 2", "+OK " + QByteArray::number(kTwo.size()) + " octets\r\nFrom: b@example.org\r\nSubject: two\r\n\r\n"
                       "..dot line\r\n...two dots\r\nlast\r\n.\r\n"},
        {"RETR 3", "+OK " + QByteArray::number(kThree.size()) + " octets\r\n" + kThree + ".\r\n"},
        {"DELE 0", "-ERR Wrong message number\r\n"},
        {"DELE 4", "-ERR Wrong message number\r\n"},
        {"DELE 2", "+OK message deleted\r\n"},
        // Deleted messages still count until QUIT.
        {"STAT", "+OK 3 " + QByteArray::number(total) + "\r\n"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command.constData());
        EXPECT_EQ(c.cmd(s.command), s.reply);
    }

    // RETR marked the header files and the row that exists.
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("a:b")), faArchive);
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("u-3")), faArchive);
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("u-1")), 0);
    EXPECT_EQ(data(message)->State, HeaderCached | MessageCached | Delivered);
    EXPECT_TRUE(exists(folder + MessageFileName("a:b")));  // nothing deleted before QUIT

    EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    EXPECT_FALSE(exists(folder + MessageFileName("a:b")));
    EXPECT_TRUE(exists(folder + HeaderFileName("a:b")));
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("a:b")), faArchive | faReadOnly);
    EXPECT_TRUE(exists(folder + MessageFileName("u-1")));
    EXPECT_TRUE(exists(folder + MessageFileName("u-3")));
    EXPECT_EQ(data(message)->State, HeaderCached | MessageCached | Delivered | ErasedLocally);
    EXPECT_FALSE(a->Locked);
    EXPECT_TRUE(a->ServedList.isEmpty());
    EXPECT_TRUE(a->Session.isNull());
    EXPECT_TRUE(a->NoMailClient);

    const QByteArray log = serverLog();
    EXPECT_TRUE(log.contains(": Hello for user 'alice#127.0.0.1:1'"));
    EXPECT_TRUE(log.contains(": Access granted for 'alice'"));
    EXPECT_TRUE(log.contains(": Bye-bye for 'alice'"));
    EXPECT_TRUE(log.contains(": Deleting the message file '" + folder + MessageFileName("a:b") + "'"));
    EXPECT_TRUE(WaitUntil([&] { return c.gone(); }));
    EXPECT_TRUE(serverLog().contains(": Logoff 127.0.0.1:40001"));
}

TEST_F(LocalServerTest, AnEmptyMessageFileIsNotDeliveredAndAnUnreadableOneEndsTheSession)
{
    const QByteArray folder = folderOf("hank", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    cache(folder, "full", kOne, 1);
    putFile(folder + HeaderFileName("empty"), "h", 1700000002);
    putFile(folder + MessageFileName("empty"), "", 1700000002);
    MailClient c(*form, 40101);
    ASSERT_EQ(login(c, "hank#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(c.cmd("LIST 2"), QByteArray("-ERR no such message\r\n"));
    EXPECT_EQ(c.cmd("RETR 2"), QByteArray("-ERR Invalid mail\r\n"));
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("empty")), 0);

    // A message file removed during the session: no reply, the session ends,
    // and the lock goes with it.
    ASSERT_EQ(::unlink((folder + MessageFileName("full")).constData()), 0);
    EXPECT_EQ(c.cmd("RETR 1"), QByteArray());
    EXPECT_TRUE(c.gone());
    EXPECT_FALSE(account("hank")->Locked);
    EXPECT_TRUE(serverLog().contains("Except:\t")) << serverLog().constData();
}

// A mail client that keeps its mail on the server may take each message
// with a TOP asking for more lines than any body has: a TOP that left no
// line out is a delivery as RETR is; one that left lines out is not.
TEST_F(LocalServerTest, ATopThatGaveTheWholeMessageIsADelivery)
{
    struct Case {
        const char* name;
        QByteArray message;
        QByteArray lines;  // the TOP's second argument
        bool delivered;
    };
    const Case cases[] = {
        {"the header only", kTwo, "0", false},
        {"one body line short", kTwo, "2", false},
        {"exactly the body's lines", kTwo, "3", true},
        {"more lines than any body has", kOne, "99999999", true},
        {"a message without body lines", "From: c@example.org\r\nSubject: empty body\r\n\r\n", "0", true},
        {"a header without its empty line", "From: d@example.org\r\nSubject: header only\r\n", "0", true},
        {"an empty message file", "", "5", false},
    };
    const QByteArray folder = folderOf("ivy", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    int n = 0;
    for (const Case& c : cases) {
        const QByteArray uidl = "t" + QByteArray::number(++n);
        putFile(folder + HeaderFileName(uidl), c.message.left(c.message.indexOf("\r\n\r\n") + 4), 1700000000 + n);
        putFile(folder + MessageFileName(uidl), c.message, 1700000000 + n);
    }
    ClientCustomData* a = seedAccount("ivy#127.0.0.1:1");
    ASSERT_TRUE(a);
    // The poll has shown the account with its messages.
    VirtualStringTree* tree = form->VirtualTreeMessages;
    VirtualNode* row = tree->AddChild(nullptr);
    data(row)->Account = a;
    data(row)->Subject = "ivy @ 127.0.0.1:1";
    QList<VirtualNode*> messageRows;
    for (int i = 1; i <= n; ++i) {
        messageRows << tree->AddChild(row);
        data(messageRows.last())->Uidl = "t" + QByteArray::number(i);
        data(messageRows.last())->State = HeaderCached | MessageCached;
    }

    MailClient client(*form, 40201);
    ASSERT_EQ(login(client, "ivy#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    ASSERT_EQ(client.cmd("UIDL 1"), QByteArray("+OK 1 t1\r\n"));
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const QByteArray uidl = "t" + QByteArray::number(i + 1);
        const QByteArray reply = client.cmd("TOP " + QByteArray::number(i + 1) + ' ' + c.lines);
        EXPECT_TRUE(reply.startsWith("+OK The header will follow now\r\n")) << reply.constData();
        EXPECT_EQ(FileGetAttr(folder + HeaderFileName(uidl)), c.delivered ? faArchive : 0);
        EXPECT_EQ(data(messageRows[i])->State,
                  c.delivered ? HeaderCached | MessageCached | Delivered : HeaderCached | MessageCached);
    }
    EXPECT_EQ(client.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
}

// A QUIT that a crash cut short between marking a message erased and
// deleting its file leaves both: the next login removes the file, and the
// message does not come back.
TEST_F(LocalServerTest, AMessageErasedByACutQuitIsNotServedAgain)
{
    const QByteArray folder = folderOf("ivan", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    cache(folder, "kept", kOne, 1);
    cache(folder, "cut", kTwo, 2);
    ASSERT_EQ(FileSetAttr(folder + HeaderFileName("cut"), faArchive | faReadOnly), 0);
    MailClient c(*form, 40201);
    ASSERT_EQ(login(c, "ivan#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(c.cmd("UIDL"), QByteArray("+OK Unique-id listing follows\r\n1 kept\r\n.\r\n"));
    EXPECT_FALSE(exists(folder + MessageFileName("cut")));
    EXPECT_TRUE(exists(folder + HeaderFileName("cut")));
    EXPECT_TRUE(serverLog().contains(": Deleting the message file '" + MessageFileName("cut") + "'"));
}

// Messages whose UIDLs could not name a file are served under their hashed
// ids, and RETR, DELE and QUIT reach their own files.
TEST_F(LocalServerTest, HashedIdsAreServedByTheirOwnFiles)
{
    const QByteArray folder = folderOf("judy", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray once = SafeFileId("sp ace");
    cache(folder, "sp ace", kOne, 1);
    cache(folder, once, kTwo, 2);  // a UIDL that looked like the first one's id
    const QByteArray twice = SafeFileId(once);
    MailClient c(*form, 40202);
    ASSERT_EQ(login(c, "judy#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(c.cmd("UIDL"), "+OK Unique-id listing follows\r\n1 " + once + "\r\n2 " + twice + "\r\n.\r\n");
    EXPECT_TRUE(c.cmd("RETR 2").contains("Subject: two"));
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName(once)), faArchive);
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("sp ace")), 0);
    EXPECT_EQ(c.cmd("DELE 1"), QByteArray("+OK message deleted\r\n"));
    EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    EXPECT_FALSE(exists(folder + MessageFileName("sp ace")));
    EXPECT_EQ(FileGetAttr(folder + HeaderFileName("sp ace")), faReadOnly);
    EXPECT_TRUE(exists(folder + MessageFileName(once)));
}

TEST_F(LocalServerTest, NothingIsDeletedWithoutQuitOrAfterRset)
{
    struct Case {
        const char* name;
        std::function<void(MailClient&)> end;
    };
    const Case cases[] = {
        {"DELE, RSET, QUIT", [](MailClient& c) {
             EXPECT_EQ(c.cmd("RSET"), QByteArray("+OK \r\n"));
             EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
         }},
        {"DELE, connection dropped", [](MailClient& c) { c.drop(); }},
    };
    quint16 port = 41000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const QByteArray folder = folderOf("bob", "127.0.0.1:1");
        ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
        cache(folder, "m1", kOne, 1);
        cache(folder, "m2", kTwo, 2);
        MailClient c(*form, ++port);
        ASSERT_EQ(login(c, "bob#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
        EXPECT_EQ(c.cmd("DELE 2"), QByteArray("+OK message deleted\r\n"));
        k.end(c);
        ASSERT_TRUE(WaitUntil([&] { return c.gone(); }));
        EXPECT_TRUE(exists(folder + MessageFileName("m2")));
        EXPECT_EQ(FileGetAttr(folder + HeaderFileName("m2")), 0);
        ClientCustomData* a = account("bob");
        EXPECT_FALSE(a->Locked);
        EXPECT_TRUE(a->Session.isNull());
        EXPECT_TRUE(a->NoMailClient);
    }
}

TEST_F(LocalServerTest, WhoMayLogIn)
{
    form->FLocalAddress = "192.0.2.10";
    struct Case {
        const char* name;
        QString peer;
        bool remoteClients;
        QByteArray login;
        QByteArray reply;
    };
    const Case cases[] = {
        {"loopback", "127.0.0.1", false, "u1#example.org", "+OK Hello, u1#example.org\r\n"},
        {"the workgroup address", "192.0.2.10", false, "u2#example.org", "+OK Hello, u2#example.org\r\n"},
        // (Connected while remote clients were allowed; a new connection is refused at once.)
        {"another machine", "192.0.2.99", false, "u3#example.org", "-ERR Only local connections are allowed\r\n"},
        {"another machine, remote clients allowed", "192.0.2.99", true, "u4#example.org",
         "+OK Hello, u4#example.org\r\n"},
        {"no delimiter", "127.0.0.1", false, "u5", "-ERR Unknown username or mailbox\r\n"},
        {"user part ..", "127.0.0.1", false, "..#example.org", "-ERR Unknown username or mailbox\r\n"},
        // Echoed as one safe line, whatever bytes the name holds.
        {"NUL and tab in the name", "127.0.0.1", false, QByteArray("u\0\t6#example.org", 16),
         "+OK Hello, u  6#example.org\r\n"},
    };
    quint16 port = 42000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        form->CheckBoxRemoteClients->setChecked(true);
        MailClient c(*form, ++port, k.peer);
        form->CheckBoxRemoteClients->setChecked(k.remoteClients);
        EXPECT_EQ(c.cmd("USER " + k.login), k.reply);
        if (!k.reply.startsWith("+OK")) {
            // Refused: the connection stays, and PASS has no USER to go with.
            EXPECT_FALSE(c.gone());
            EXPECT_EQ(c.cmd("PASS x"), QByteArray("-ERR Invalid command\r\n"));
        }
    }
    // USER alone holds nothing: no account, no folder.
    EXPECT_EQ(AccountList->AccountCount(), 0);
    EXPECT_EQ(cacheFolders(), QStringList());
}

// With remote clients off, a connection from another machine is closed
// before it becomes a session (a flood of them takes nothing from the
// local mail client); one refusal line in the log.
TEST_F(LocalServerTest, OtherMachinesAreRefusedAtConnectWhenRemoteClientsAreOff)
{
    form->FLocalAddress = "192.0.2.10";
    const struct {
        const char* name;
        QString peer;
        bool remoteClients;
        bool accepted;
    } cases[] = {
        {"another machine", "192.0.2.99", false, false},
        {"another machine, remote clients allowed", "192.0.2.98", true, true},
        {"the workgroup address", "192.0.2.10", false, true},
        {"loopback", "127.0.0.1", false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        form->LogPane(LogServer)->clear();
        form->CheckBoxRemoteClients->setChecked(k.remoteClients);
        auto* t = new FakeTransport;
        t->peer = k.peer;
        t->acceptConnect();
        QPointer<FakeTransport> guard(t);
        QPointer<TPop3Client> session = form->Pop3Server1->AcceptTransport(t);
        EXPECT_EQ(!session.isNull(), k.accepted);
        const QString log = form->LogPane(LogServer)->toPlainText();
        if (k.accepted) {
            EXPECT_EQ(t->takeWritten(), QByteArray("+OK Tarnock POP3 server ready\r\n"));
            EXPECT_FALSE(log.contains(QStringLiteral("refused"))) << log.toStdString();
            session->Abort();
        } else {
            EXPECT_TRUE(guard && guard->written.isEmpty() && guard->abortRequested);
            EXPECT_TRUE(log.contains(QStringLiteral(": Connection from 192.0.2.99 refused: only local connections are allowed")))
                << log.toStdString();
            EXPECT_FALSE(log.contains(QStringLiteral("Logging 192.0.2.99")));
        }
        EXPECT_TRUE(WaitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !guard;
        }));
    }
}

TEST_F(LocalServerTest, OneMailClientPerMailbox)
{
    MailClient first(*form, 43001);
    ASSERT_EQ(login(first, "carol#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    MailClient second(*form, 43002);
    EXPECT_EQ(second.cmd("USER carol#127.0.0.1:1"),
              QByteArray("-ERR The user is already logged in, multiple logon is denied\r\n"));
    EXPECT_FALSE(second.gone());
    EXPECT_EQ(first.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    // Once the first has signed off, the second gets in.
    EXPECT_EQ(login(second, "carol#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    // A late unlock of a session that had the account before (its Tag
    // still names it) leaves the new session's lock alone.
    ClientCustomData* a = account("carol");
    ASSERT_TRUE(a->Locked);
    MailClient earlier(*form, 43003);
    earlier.session->Tag = a;
    QByteArray answer;
    bool flag = false;
    form->Pop3Server1LockMailbox(form->Pop3Server1, earlier.session, false, answer, flag);
    EXPECT_TRUE(a->Locked);
    EXPECT_EQ(second.cmd("STAT"), QByteArray("+OK 0 0\r\n"));
    form->Pop3Server1LockMailbox(form->Pop3Server1, second.session, false, answer, flag);
    EXPECT_FALSE(a->Locked);
    earlier.session->Tag = nullptr;
}

TEST_F(LocalServerTest, AccountRowIsMadeAtTheFirstLoginAndTheFirstQuitAsksForAPoll)
{
    const QAction* pollServer = form->findChild<QAction*>(QStringLiteral("cmPollServer"));
    for (bool periodic : {false, true}) {
        SCOPED_TRACE(periodic);
        form->CheckBoxPollPeriod->setChecked(periodic);
        form->TimerPollRemoteServers->SetEnabled(false);
        ImmediatePoll = false;
        const QByteArray user = periodic ? "dave" : "erin";
        MailClient c(*form, periodic ? 44001 : 44002);
        ASSERT_EQ(login(c, user + "#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
        ClientCustomData* a = account(user);
        VirtualNode* row = accountRow(a);
        ASSERT_TRUE(row);
        EXPECT_EQ(form->FindAccountNodeByName(user + " @ 127.0.0.1:1"), row);
        EXPECT_EQ(data(row)->Subject, user + " @ 127.0.0.1:1");
        EXPECT_EQ(data(row)->State, 0);
        EXPECT_EQ(form->VirtualTreeMessages->CheckType(row), ctTriStateCheckBox);
        EXPECT_EQ(a->AccountNode, row);
        for (const char* name : {"cmPurgeSpam", "cmPurge"}) {
            const QAction* act = form->findChild<QAction*>(QString::fromLatin1(name));
            if (act && pollServer) {
                EXPECT_EQ(act->isEnabled(), pollServer->isEnabled()) << name;
            }
        }

        EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
        // Never polled: the row is marked for a poll that comes 150 ms later
        // when periodic polling is on.
        EXPECT_EQ(form->VirtualTreeMessages->CheckType(row), 4);
        EXPECT_EQ(form->TimerPollRemoteServers->Interval(), 150);
        EXPECT_EQ(form->TimerPollRemoteServers->Enabled(), periodic);
        EXPECT_TRUE(ImmediatePoll);
        form->TimerPollRemoteServers->SetEnabled(false);
    }

    // An account that was polled before asks for nothing.
    ClientCustomData* dave = account("dave");
    dave->ResolvedAddress = "127.0.0.1";
    ImmediatePoll = false;
    form->TimerPollRemoteServers->SetInterval(60000);
    MailClient again(*form, 44003);
    ASSERT_EQ(login(again, "dave#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(form->VirtualTreeMessages->CheckType(accountRow(dave)), ctTriStateCheckBox);
    EXPECT_EQ(form->VirtualTreeMessages->RootNodeCount(), 2);
    EXPECT_EQ(again.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    EXPECT_FALSE(ImmediatePoll);
    EXPECT_EQ(form->TimerPollRemoteServers->Interval(), 60000);
}

TEST_F(LocalServerTest, RowLookups)
{
    VirtualStringTree* tree = form->VirtualTreeMessages;
    ClientCustomData other;
    VirtualNode* row = nullptr;
    EXPECT_FALSE(form->FindAccountNodeByClient(&other, row));
    EXPECT_FALSE(row);
    VirtualNode* a = tree->AddChild(nullptr);
    data(a)->Account = &other;
    data(a)->Subject = "x @ y";
    EXPECT_TRUE(form->FindAccountNodeByClient(&other, row));
    EXPECT_EQ(row, a);
    EXPECT_EQ(form->FindAccountNodeByName("x @ y"), a);
    EXPECT_FALSE(form->FindAccountNodeByName("x @ Y"));
    EXPECT_FALSE(form->FindMessageNode(nullptr, "1"));
    EXPECT_FALSE(form->FindMessageNode(a, "1"));  // no children
    VirtualNode* m1 = tree->AddChild(a);
    data(m1)->Uidl = "1";
    VirtualNode* m2 = tree->AddChild(a);
    data(m2)->Uidl = "12";
    EXPECT_EQ(form->FindMessageNode(a, "12"), m2);
    EXPECT_EQ(form->FindMessageNode(a, "1"), m1);
    EXPECT_FALSE(form->FindMessageNode(a, "2"));

    // The index follows the rows as they change.
    VirtualNode* m3 = nullptr;
    VirtualNode* hashed = nullptr;
    const QByteArray longId(80, 'u');  // too long for a file name: a hashed file id
    struct Step {
        const char* what;
        std::function<void()> change;
        QByteArray id;
        std::function<VirtualNode*()> expected;
    };
    const Step steps[] = {
        {"a row added", [&] { m3 = tree->AddChild(a); data(m3)->Uidl = "3"; }, "3", [&] { return m3; }},
        {"a repeated id finds the first row", [&] { data(tree->AddChild(a))->Uidl = "12"; }, "12",
         [&] { return m2; }},
        {"a row inserted in front", [&] { data(tree->InsertNode(m1, amInsertBefore))->Uidl = "0"; }, "1",
         [&] { return m1; }},
        {"the rows sorted",
         [&] {
             tree->OnCompareNodes = [this](VirtualStringTree*, VirtualNode* x, VirtualNode* y, int, int& r) {
                 r = -data(x)->Uidl.compare(data(y)->Uidl);
             };
             tree->Sort(a, 0, sdAscending);
         },
         "3", [&] { return m3; }},
        {"a row deleted", [&] { tree->DeleteNode(m2); m2 = nullptr; }, "12",
         [&] { return tree->ChildAt(a, 1); }},
        {"an id changed by the poll", [&] { data(m1)->Uidl = "7"; form->MessageRowIdsChanged(a); }, "7",
         [&] { return m1; }},
        {"the old id is gone", [] {}, "1", [] { return nullptr; }},
        {"a hashed id", [&] { hashed = tree->AddChild(a); data(hashed)->Uidl = longId; }, longId,
         [&] { return hashed; }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(form->FindMessageNode(a, s.id), s.expected());
    }
    EXPECT_EQ(data(tree->ChildAt(a, 1))->Uidl, QByteArray("12"));
    // By the id in the file names: a hashed one, and a plain one.
    EXPECT_EQ(form->FindMessageNodeByFileId(a, SafeFileId(longId)), hashed);
    EXPECT_NE(SafeFileId(longId), longId);
    EXPECT_EQ(form->FindMessageNodeByFileId(a, SafeFileId("3")), m3);
    EXPECT_FALSE(form->FindMessageNodeByFileId(a, SafeFileId("nothing")));
}

// The remote server of the account judges a password the account has not
// seen accepted; a scripted peer plays it.
class LocalServerLoginCheckTest : public LocalServerTest {
protected:
    QByteArray loginName() const { return "alice#127.0.0.1:" + QByteArray::number(peer->port()); }
    void startPeer(bool accept)
    {
        peer = std::make_unique<ScriptedPop3Peer>();
        peer->sendLine("+OK remote ready").expect("USER alice").sendLine("+OK").expect("PASS new secret");
        if (accept)
            peer->sendLine("+OK in").expect("QUIT").sendLine("+OK bye").close();
        else
            peer->sendLine("-ERR [AUTH] Authentication failed.").expect("QUIT").sendLine("+OK bye").close();
        ASSERT_TRUE(peer->listen());
    }
    std::unique_ptr<ScriptedPop3Peer> peer;
};

TEST_F(LocalServerLoginCheckTest, APasswordTheRemoteRefusesChangesNothing)
{
    startPeer(false);
    ClientCustomData* a = seedAccount(loginName(), "old");
    a->Password = "old";
    MailClient c(*form, 45001);
    ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    EXPECT_EQ(c.cmd("PASS new secret"), "-ERR Invalid password for user " + loginName() + "\r\n");
    EXPECT_TRUE(peer->mismatches().isEmpty()) << peer->mismatches().join('\n').toStdString();
    EXPECT_EQ(a->AcceptedPassword, QByteArray("old"));
    EXPECT_EQ(a->Password, QByteArray("old"));
    EXPECT_FALSE(c.session->Tag);
    EXPECT_TRUE(a->Session.isNull());
    EXPECT_FALSE(a->Locked);
    EXPECT_FALSE(accountRow(a));
    // The session may try again, and nothing is served meanwhile; the
    // password the remote accepted before opens the mailbox at once.
    EXPECT_EQ(c.cmd("STAT"), QByteArray("-ERR Invalid command\r\n"));
    EXPECT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    EXPECT_EQ(c.cmd("PASS old"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    const QByteArray log = serverLog();
    EXPECT_TRUE(log.contains("Password of 'alice' not accepted")) << log.constData();
    EXPECT_FALSE(log.contains("new secret"));
    EXPECT_TRUE(log.contains("PASS ********"));
}

// A login that is not granted leaves nothing behind: no account that the
// poll would visit with that password, no folder, no error line for it.
TEST_F(LocalServerLoginCheckTest, ARefusedFirstLoginLeavesNoAccount)
{
    startPeer(false);
    MailClient c(*form, 45005);
    ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    EXPECT_EQ(c.cmd("PASS new secret"), "-ERR Invalid password for user " + loginName() + "\r\n");
    EXPECT_EQ(AccountList->AccountCount(), 0);
    EXPECT_EQ(cacheFolders(), QStringList());
    EXPECT_EQ(form->VirtualTreeMessages->RootNodeCount(), 0);
    c.drop();
    ASSERT_TRUE(WaitUntil([&] { return c.gone(); }));
    EXPECT_TRUE(serverLog().contains(": Logoff 127.0.0.1:45005"));
    EXPECT_FALSE(serverLog().contains("Client structure is ZERO")) << serverLog().constData();
    EXPECT_EQ(AccountList->AccountCount(), 0);
}

TEST_F(LocalServerLoginCheckTest, APasswordTheRemoteAcceptsMakesTheAccount)
{
    startPeer(true);
    MailClient c(*form, 45002);
    ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    EXPECT_EQ(AccountList->AccountCount(), 0);  // nothing before PASS is granted
    EXPECT_EQ(c.cmd("PASS new secret"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->AcceptedPassword, QByteArray("new secret"));
    EXPECT_EQ(a->Password, QByteArray("new secret"));
    EXPECT_TRUE(a->Locked);
    EXPECT_EQ(a->Session.object(), c.session.data());
    EXPECT_TRUE(QFileInfo(QFile::decodeName(a->Folder)).isDir());
    EXPECT_TRUE(accountRow(a));
    EXPECT_TRUE(WaitUntil([&] { return peer->connectionGone(); }));
    EXPECT_TRUE(peer->mismatches().isEmpty()) << peer->mismatches().join('\n').toStdString();
    EXPECT_FALSE(serverLog().contains("new secret"));
}

// A login from the password the proxy holds is noted under the mailbox
// whose server accepted it, never under what the account's server name
// resolves to now: else a name pointed first at a server that accepts
// anything, then at the victim's, would reset the victim mailbox's waits.
TEST_F(LocalServerLoginCheckTest, ALoginFromTheHeldPasswordIsNotedWhereThePasswordWasAccepted)
{
    FrozenTick frozen;
    startPeer(true);
    const QByteArray port = QByteArray::number(peer->port());
    const QByteArray here = RemoteMailboxKey("alice", "127.0.0.1", port);
    {
        MailClient c(*form, 45101);
        ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
        ASSERT_EQ(c.cmd("PASS new secret"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
        ClientCustomData* a = account("alice");
        ASSERT_TRUE(a);
        EXPECT_EQ(a->AcceptedMailbox, here);
        EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    }
    struct Case {
        const char* name;
        QByteArray acceptedAt;
    };
    const Case cases[] = {
        {"accepted while the name pointed elsewhere", RemoteMailboxKey("alice", "127.0.0.2", port)},
        {"taken by a poll", QByteArray()},
    };
    quint16 clientPort = 45102;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ClientCustomData* a = seedAccount(loginName(), "held");
        ASSERT_TRUE(a);
        a->AcceptedMailbox = k.acceptedAt;
        // A guess from this address was refused on the mailbox the name
        // resolves to now (once the row before's wait is over).
        Clock::advanceTickForTest(form->FPasswordChecks->WaitMs(here, "127.0.0.1"));
        QObject guesser;
        form->FPasswordChecks->Enqueue(here, "127.0.0.1", &guesser,
                                       [](PasswordCheckQueue::Done done) { done(PasswordCheckQueue::Result::Refused); });
        ASSERT_TRUE(WaitUntil([&] { return form->FPasswordChecks->Pending(here) == 0; }));
        const std::uint32_t wait = form->FPasswordChecks->WaitMs(here, "127.0.0.1");
        ASSERT_GT(wait, 0u);

        MailClient c(*form, clientPort++);
        ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
        EXPECT_EQ(c.cmd("PASS held"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        EXPECT_EQ(form->FPasswordChecks->WaitMs(here, "127.0.0.1"), wait);
        EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    }
}

TEST_F(LocalServerLoginCheckTest, AnEmptyPasswordIsCheckedLikeAnyOther)
{
    peer = std::make_unique<ScriptedPop3Peer>();
    peer->sendLine("+OK remote ready").expect("USER alice").sendLine("+OK").expect("PASS ")
        .sendLine("-ERR no").expect("QUIT").sendLine("+OK bye").close();
    ASSERT_TRUE(peer->listen());
    MailClient c(*form, 45003);
    ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    EXPECT_EQ(c.cmd("PASS"), "-ERR Invalid password for user " + loginName() + "\r\n");
    EXPECT_TRUE(peer->mismatches().isEmpty()) << peer->mismatches().join('\n').toStdString();
}

TEST_F(LocalServerLoginCheckTest, TheSessionEndingDuringTheCheckTouchesNothing)
{
    // A remote server that never answers the password.
    peer = std::make_unique<ScriptedPop3Peer>();
    peer->sendLine("+OK remote ready").expect("USER alice").sendLine("+OK").expect("PASS new secret");
    ASSERT_TRUE(peer->listen());
    MailClient c(*form, 45004);
    ASSERT_TRUE(c.cmd("USER " + loginName()).startsWith("+OK Hello"));
    QTimer::singleShot(100, [&] { c.drop(); });
    c.cmd("PASS new secret");
    EXPECT_TRUE(c.gone());
    EXPECT_EQ(AccountList->AccountCount(), 0);
    EXPECT_EQ(cacheFolders(), QStringList());
    EXPECT_FALSE(serverLog().contains("Access granted"));
}

// A session whose password is being checked waits without holding up the
// program: another mail client logs in and is served meanwhile, and the
// waiting one's further commands keep their turn.
TEST_F(LocalServerLoginCheckTest, OtherSessionsGoOnWhileACheckWaits)
{
    // A remote server slow to judge the first session's password.
    peer = std::make_unique<ScriptedPop3Peer>();
    peer->sendLine("+OK remote ready").expect("USER alice").sendLine("+OK").expect("PASS new secret");
    ASSERT_TRUE(peer->listen());
    MailClient first(*form, 45101);
    ASSERT_TRUE(first.cmd("USER " + loginName()).startsWith("+OK Hello"));
    first.t->send("PASS new secret\r\nSTAT\r\n");
    ASSERT_TRUE(WaitUntil([&] { return peer->received().size() == 2; }));
    EXPECT_TRUE(first.session->PasswordDeferred());
    MailClient second(*form, 45102);
    EXPECT_EQ(login(second, "bob#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(second.cmd("STAT"), QByteArray("+OK 0 0\r\n"));
    EXPECT_EQ(first.t->takeWritten(), QByteArray());
    EXPECT_EQ(MailboxLockDepth, 0);
    first.drop();
    EXPECT_TRUE(WaitUntil([&] { return first.gone(); }));
}

// USER alone holds nothing: not the real user's mailbox, not the account's
// polls. The multiple-logon check is made again when PASS is granted.
TEST_F(LocalServerLoginCheckTest, UserWithoutPassHoldsNothing)
{
    ClientCustomData* a = seedAccount("carol#127.0.0.1:1", "pw");
    MailClient squatter(*form, 45201);
    ASSERT_EQ(squatter.cmd("USER carol#127.0.0.1:1"), QByteArray("+OK Hello, carol#127.0.0.1:1\r\n"));
    EXPECT_TRUE(a->Session.isNull());
    EXPECT_TRUE(a->NoMailClient);  // the poll still visits it
    for (int i = 0; i < 3; ++i) {
        MailClient junk(*form, static_cast<quint16>(45210 + i));
        EXPECT_TRUE(junk.cmd("USER junk" + QByteArray::number(i) + "#127.0.0.1:9").startsWith("+OK Hello"));
        EXPECT_EQ(junk.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
    }
    EXPECT_EQ(AccountList->AccountCount(), 1);
    EXPECT_EQ(cacheFolders().size(), 2);  // the seeded account's server and user folders

    MailClient owner(*form, 45202);
    EXPECT_EQ(login(owner, "carol#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(a->Session.object(), owner.session.data());
    // Now another one names the account: the owner holds it.
    MailClient second(*form, 45205);
    ASSERT_EQ(second.cmd("USER carol#127.0.0.1:1"),
              QByteArray("-ERR The user is already logged in, multiple logon is denied\r\n"));
    // (Another session got in between USER and PASS.)
    MailClient late(*form, 45203);
    ASSERT_TRUE(late.cmd("USER dave#127.0.0.1:1").startsWith("+OK Hello"));
    MailClient early(*form, 45204);
    EXPECT_EQ(login(early, "dave#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_EQ(late.cmd("PASS pw"), QByteArray("-ERR The user is already logged in, multiple logon is denied\r\n"));
    EXPECT_FALSE(late.session->Tag);
    EXPECT_EQ(account("dave")->Session.object(), early.session.data());
    EXPECT_EQ(owner.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
}

// A refusal for a reason of the server's own (a response code that is not
// about the credentials) is no wrong password: the mail client gets the
// server's reply, the account keeps what it had, and no wait is kept for
// the next check. A refused password keeps the usual reply and the wait.
TEST_F(LocalServerLoginCheckTest, ARefusalNotAboutThePasswordIsNoWrongPassword)
{
    FrozenTick frozen;
    struct Case {
        const char* name;
        QByteArray remoteReply;
        QByteArray passReply;  // empty: the usual wrong-password reply
        int waits;
    };
    const Case cases[] = {
        {"mailbox in use", "-ERR [IN-USE] Locked by another session", "-ERR [IN-USE] Locked by another session", 0},
        {"login too soon", "-ERR [LOGIN-DELAY] Not yet", "-ERR [LOGIN-DELAY] Not yet", 0},
        {"temporary fault", "-ERR [SYS/TEMP] Try later", "-ERR [SYS/TEMP] Try later", 0},
        {"wrong password", "-ERR [AUTH] Authentication failed.", "", 1},
    };
    quint16 peerPort = 45301;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer = std::make_unique<ScriptedPop3Peer>();
        peer->sendLine("+OK remote ready").expect("USER alice").sendLine("+OK").expect("PASS new secret")
            .sendLine(c.remoteReply).expect("QUIT").sendLine("+OK bye").close();
        ASSERT_TRUE(peer->listen());
        ClientCustomData* a = seedAccount(loginName(), "old");
        a->Password = "old";
        const int waitsBefore = form->FPasswordChecks->WaitCount();
        MailClient mc(*form, peerPort++);
        ASSERT_TRUE(mc.cmd("USER " + loginName()).startsWith("+OK Hello"));
        const QByteArray reply = c.passReply.isEmpty() ? "-ERR Invalid password for user " + loginName() : c.passReply;
        EXPECT_EQ(mc.cmd("PASS new secret"), reply + "\r\n");
        EXPECT_EQ(a->AcceptedPassword, QByteArray("old"));
        EXPECT_EQ(a->Password, QByteArray("old"));
        EXPECT_TRUE(a->Session.isNull());
        EXPECT_FALSE(accountRow(a));
        EXPECT_EQ(form->FPasswordChecks->WaitCount() - waitsBefore, c.waits);
        EXPECT_TRUE(WaitUntil([&] { return peer->connectionGone(); }));
        EXPECT_TRUE(peer->mismatches().isEmpty()) << peer->mismatches().join('\n').toStdString();
    }
}

// Guessing the remote password through the local server: after a check the
// remote server refused, the account's next check waits, twice as long
// after each further refusal, and the sessions waiting for it are answered
// in the order they asked. A granted login starts afresh.
TEST_F(LocalServerLoginCheckTest, RefusedChecksPaceTheNextOnesAnsweredInOrder)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    auto dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    const QByteArray name = "alice#127.0.0.1:" + QByteArray::number(dc->port());
    const QByteArray refused = "-ERR Invalid password for user " + name + "\r\n";
    const QByteArray welcome = "+OK Welcome to Tarnock POP3 server\r\n";
    const auto answered = [](MailClient& c) { return !c.t->written.isEmpty(); };
    FrozenTick frozen;

    MailClient first(*form, 46001);
    ASSERT_TRUE(first.cmd("USER " + name).startsWith("+OK Hello"));
    EXPECT_EQ(first.cmd("PASS guess-1"), refused);

    MailClient second(*form, 46002);
    MailClient third(*form, 46003);
    ASSERT_TRUE(second.cmd("USER " + name).startsWith("+OK Hello"));
    ASSERT_TRUE(third.cmd("USER " + name).startsWith("+OK Hello"));
    second.t->send("PASS guess-2\r\n");
    third.t->send("PASS alicepw\r\n");
    EXPECT_FALSE(WaitUntil([&] { return answered(second) || answered(third); }, 300));
    Clock::advanceTickForTest(PasswordCheckQueue::kFirstWaitMs - 1);
    EXPECT_FALSE(WaitUntil([&] { return answered(second) || answered(third); }, 300));
    Clock::advanceTickForTest(1);
    ASSERT_TRUE(WaitUntil([&] { return answered(second); }));
    EXPECT_EQ(second.t->takeWritten(), refused);
    // Refused again: the next one waits twice as long.
    EXPECT_FALSE(WaitUntil([&] { return answered(third); }, 300));
    Clock::advanceTickForTest(2 * PasswordCheckQueue::kFirstWaitMs);
    ASSERT_TRUE(WaitUntil([&] { return answered(third); })) << serverLog().constData();
    EXPECT_EQ(third.t->takeWritten(), welcome);
    EXPECT_EQ(third.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));

    // Granted: a later guess is checked at once again.
    MailClient fourth(*form, 46004);
    ASSERT_TRUE(fourth.cmd("USER " + name).startsWith("+OK Hello"));
    EXPECT_EQ(fourth.cmd("PASS guess-3"), refused);
}

// Collision policies while the account is busy (being polled).
class LocalServerPolicyTest : public LocalServerTest {
protected:
    // USER and the accepted password; the account is busy before PASS.
    ClientCustomData* prepare(MailClient& c, const QByteArray& user)
    {
        const QByteArray folder = folderOf(user, "127.0.0.1:1");
        EXPECT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
        cache(folder, "m1", kOne, 1);
        ClientCustomData* a = seedAccount(user + "#127.0.0.1:1");
        EXPECT_TRUE(c.cmd("USER " + user + "#127.0.0.1:1").startsWith("+OK Hello"));
        a->Busy = true;
        return a;
    }
    const QByteArray welcome = "+OK Welcome to Tarnock POP3 server\r\n";
    const QByteArray busyReply = "-ERR Try later on, mailbox is processing messages now\r\n";
};

TEST_F(LocalServerPolicyTest, EachPolicyAnswersABusyMailboxAsDesigned)
{
    struct Case {
        const char* name;
        int policy;
        bool weak;
        QByteArray pass, stat;
        bool locked;
        const char* logLine;
    };
    const QByteArray one = "+OK 1 " + QByteArray::number(kOne.size()) + "\r\n";
    const Case cases[] = {
        {"none: serve at once", 0, false, welcome, one, true, nullptr},
        {"busy status", 1, false, busyReply, "", false,
         ": POP3-server is currently processing messages for this mailbox, busy status returned"},
        {"success with empty data", 0, true, welcome, "+OK 0 0\r\n", true,
         ": POP3-server is currently processing messages for this mailbox, OK returned, but no actual data will be sent"},
        {"busy status with the weak lock", 1, true, welcome, "+OK 0 0\r\n", false, nullptr},
    };
    quint16 port = 46000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        form->LogPane(LogServer)->clear();
        SafeInboundOutbound = k.policy;
        form->Pop3Server1->WeakMaildropLock = k.weak;
        MailClient c(*form, ++port);
        ClientCustomData* a = prepare(c, "p" + QByteArray::number(port));
        EXPECT_EQ(c.cmd("PASS pw"), k.pass);
        EXPECT_EQ(a->Locked, k.locked);
        if (k.stat.isEmpty()) {
            // A refused lock answers QUIT only.
            EXPECT_EQ(c.cmd("STAT\r\nQUIT"), QByteArray("+OK POP3 server signing off\r\n"));
        } else {
            EXPECT_EQ(c.cmd("STAT"), k.stat);
            EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
        }
        if (k.logLine) {
            EXPECT_TRUE(serverLog().contains(k.logLine)) << serverLog().constData();
        }
        EXPECT_FALSE(a->Locked);
    }
}

TEST_F(LocalServerPolicyTest, WaitAnswersOnceTheAccountIsFree)
{
    SafeInboundOutbound = 2;
    MailClient c(*form, 47001);
    ClientCustomData* a = prepare(c, "wait");
    // The poll adds a message while the login waits, then ends.
    QTimer::singleShot(100, [&] {
        cache(a->Folder, "m2", kTwo, 2);
        a->Busy = false;
    });
    EXPECT_EQ(c.cmd("PASS pw"), welcome);
    EXPECT_TRUE(serverLog().contains(": POP3-server is waiting while processing of incoming mail is finished"));
    EXPECT_EQ(c.cmd("STAT"), "+OK 2 " + QByteArray::number(kOne.size() + kTwo.size()) + "\r\n");
}

TEST_F(LocalServerPolicyTest, WaitEndsWhenTheWaitingClientLeaves)
{
    SafeInboundOutbound = 2;
    MailClient c(*form, 47002);
    ClientCustomData* a = prepare(c, "leaver");
    QTimer::singleShot(100, [&] { c.drop(); });
    c.cmd("PASS pw");
    EXPECT_TRUE(c.gone());
    EXPECT_FALSE(a->Locked);
    EXPECT_TRUE(a->Session.isNull());
    EXPECT_TRUE(a->Busy);  // the poll goes on undisturbed
    EXPECT_EQ(MailboxLockDepth, 0);
}

TEST_F(LocalServerPolicyTest, WaitEndsWithTheBusyAnswerAtItsLimit)
{
    SafeInboundOutbound = 2;
    MailClient c(*form, 47003);
    ClientCustomData* a = prepare(c, "patient");
    QTimer::singleShot(50, [] { Clock::advanceTickForTest(TPOP3ServerFilterForm::kMailboxWaitLimitMs + 1); });
    EXPECT_EQ(c.cmd("PASS pw"), busyReply);
    EXPECT_FALSE(a->Locked);
    EXPECT_EQ(c.cmd("QUIT"), QByteArray("+OK POP3 server signing off\r\n"));
}

TEST_F(LocalServerPolicyTest, ALoginDuringAWaitAnswersBusyAtOnce)
{
    SafeInboundOutbound = 2;
    MailClient first(*form, 47004);
    ClientCustomData* a = prepare(first, "outer");
    MailClient second(*form, 47005);
    ClientCustomData* b = prepare(second, "inner");
    QByteArray innerReply;
    // Inside the first login's wait, a second busy mailbox logs in; later
    // the first account is freed.
    QTimer::singleShot(50, [&] { innerReply = second.cmd("PASS pw"); });
    QTimer::singleShot(300, [&] { a->Busy = false; });
    EXPECT_EQ(first.cmd("PASS pw"), welcome);
    EXPECT_EQ(innerReply, busyReply);
    EXPECT_FALSE(b->Locked);
    EXPECT_TRUE(serverLog().contains(": Reentancy occured with nesting level 2, wait policy is replaced by busy status report"));
}

TEST_F(LocalServerPolicyTest, ALockWithoutAnAccountIsReported)
{
    MailClient c(*form, 47006);
    QByteArray answer;
    bool flag = false;
    // Every session end unlocks, also one that never logged in: no report.
    form->Pop3Server1LockMailbox(form->Pop3Server1, c.session, false, answer, flag);
    EXPECT_EQ(form->FBeepCount, 0);
    form->Pop3Server1LockMailbox(form->Pop3Server1, c.session, true, answer, flag);
    EXPECT_EQ(form->FBeepCount, 1);
    EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("POP3-server lock mailbox error: client data is missing"));
    EXPECT_TRUE(serverLog().contains(": POP3-server lock mailbox error: client data is missing"));
    EXPECT_FALSE(flag);
}

TEST_F(LocalServerTest, LoginPurgesOldHeadersDeletedOnTheServer)
{
    Clock::setNowForTest(QDateTime(QDate(2026, 6, 1), QTime(12, 0)));
    const qint64 old = QDateTime(QDate(2026, 1, 1), QTime(12, 0)).toSecsSinceEpoch();
    const QByteArray folder = folderOf("frank", "127.0.0.1:1");
    ASSERT_TRUE(QDir().mkpath(QFile::decodeName(folder)));
    const QByteArray gone = putFile(folder + HeaderFileName("gone"), "h", old);
    putFile(folder + MessageFileName("gone"), kOne, old);
    ASSERT_EQ(FileSetAttr(gone, faHidden), 0);
    putFile(folder + HeaderFileName("kept"), "h", old);
    putFile(folder + MessageFileName("kept"), kTwo, old);

    MailClient c(*form, 48001);
    ASSERT_EQ(login(c, "frank#127.0.0.1:1"), QByteArray("+OK Welcome to Tarnock POP3 server\r\n"));
    EXPECT_FALSE(exists(folder + HeaderFileName("gone")));
    EXPECT_FALSE(exists(folder + MessageFileName("gone")));
    EXPECT_TRUE(exists(folder + HeaderFileName("kept")));
    EXPECT_EQ(c.cmd("UIDL"), QByteArray("+OK Unique-id listing follows\r\n1 kept\r\n.\r\n"));
    EXPECT_TRUE(serverLog().contains(": Deleting the header file '" + HeaderFileName("gone") + "'"));
}

TEST_F(LocalServerTest, TraceShowsTheSessionWithTheSecretMasked)
{
    ClientCustomData* a = seedAccount("gina#127.0.0.1:1", "top secret");
    MailClient c(*form, 49001);
    c.cmd("USER gina#127.0.0.1:1");
    c.cmd("PASS top secret");
    a->SessionTick = 0;
    c.cmd("NOOP");
    c.cmd("RETR 1");
    c.t->send("\r\n");
    EXPECT_TRUE(WaitUntil([&] { return serverLog().contains("got an empty data"); }));
    const QByteArray open = QStringLiteral("\u00AB").toLocal8Bit();
    const QByteArray close = QStringLiteral("\u00BB").toLocal8Bit();
    const QByteArray log = serverLog();
    EXPECT_TRUE(log.contains(": " + open + " n/a " + close + " ; Client:\tUSER gina#127.0.0.1:1")) << log.constData();
    EXPECT_TRUE(log.contains(open + " n/a " + close + " ; Client:\tPASS ********"));
    EXPECT_TRUE(log.contains(open + "gina" + close + " ; Server:\t+OK Welcome to Tarnock POP3 server"));
    EXPECT_TRUE(log.contains(open + "gina" + close + " ; Client:\tNOOP"));
    EXPECT_TRUE(log.contains(": POP3-server got an empty data from client"));
    EXPECT_FALSE(log.contains("top secret"));
    EXPECT_NE(a->SessionTick, 0u);

    // Long lines show only at the System level.
    form->FServerLogLevel = 1;
    form->LogPane(LogServer)->clear();
    c.cmd("NOOP " + QByteArray(200, 'x'));
    EXPECT_TRUE(serverLog().contains("Server:\t"));
    EXPECT_FALSE(serverLog().contains("xxxx"));
}

} // namespace
