// The workgroup server over real sockets on 127.0.0.1: exact answers to
// raw requests (status lines and header blocks), HTTP/1.0 and 1.1,
// keep-alive, posted bodies in pieces, every bound, and traversal attempts
// answered without a file outside the mailbox folder being opened.
#include "frozen_tick.h"
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "platform/system_charset.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "web/escaping.h"
#include "web/mailbox_path.h"
#include "web/pages.h"
#include "web/workgroup_server.h"
#include "workgroup_test_host.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

// gtest prints QByteArray values in failures through this overload. CR and LF are shown as
// escapes, with a real line break after each LF, so header blocks read line by line. It works on a
// copy because replace changes its object.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

namespace {

// The address the accounts are added with. A challenge names an account as its login, '@', then
// this address.
const QByteArray kServerAsTyped = "127.0.0.1:2110";
const QByteArray kServerFolder = "127.0.0.1%C3%822110";  // as a browser sends the escaped colon
// Written to a file outside every mailbox and to bob's message. An answer holding it shows a file
// read from the wrong place.
const QByteArray kSecret = "the secret outside the mailbox";

// Every refusal names its status in words.
void ExpectRefusalNamesItsStatus(const QByteArray& answer)
{
    // Only 401 answers are checked here, and either of the two reason phrases passes.
    if (answer.startsWith("HTTP/1.1 401")) {
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 401 Unauthorized\r\n")
                    || answer.startsWith("HTTP/1.1 401 Access Denied\r\n"))
            << answer.left(40).toStdString();
    }
}

// A peer on a plain socket; the test pumps the server's event loop while it
// waits for bytes.
class RawClient {
public:
    // source: the local address to send from (to look like another
    // machine); the loopback address by default.
    explicit RawClient(quint16 port, const char* source = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding before connect sets the address the server sees. On Linux every 127.x.x.x
        // address is local, so one test can look like many machines.
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source, &from.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect blocks, and the socket is made nonblocking only afterwards. connected_ thus
        // reflects the finished handshake, while later reads and writes return at once so the wait
        // loop can keep pumping the server.
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }

    void send(const QByteArray& bytes)
    {
        qsizetype sent = 0;
        WaitUntil([&] {
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would end the test process. A hard error ends the wait with the bytes unsent.
            const ssize_t n = ::send(fd_, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return sent == bytes.size() || (n < 0 && errno != EAGAIN);
        }, 10000);
    }
    // One whole answer: its head and as many body bytes as its
    // Content-Length says (or up to the close when it has none).
    QByteArray answer(int timeoutMs = 5000)
    {
        QByteArray out;
        // Waits until the head's blank line has arrived and then either the Content-Length bytes
        // of the body or the close.
        WaitUntil([&] {
            pull();
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0)
                return closed_;
            // A HEAD answer has no body even when its Content-Length is not zero, so its length
            // counts as 0.
            const qint64 length = head_ == "HEAD" ? 0 : contentLength(buffer_.left(end));
            return closed_ || (length >= 0 && buffer_.size() >= end + 4 + length);
        }, timeoutMs);
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        qint64 length = end < 0 ? -1 : contentLength(buffer_.left(end));
        // Without a usable length, the answer is everything received so far, which after the wait
        // means everything up to the close.
        if (end < 0 || length < 0 || head_ == "HEAD")
            length = head_ == "HEAD" ? 0 : buffer_.size() - end - 4;
        // Only this answer leaves the buffer, so an answer pipelined behind it is read by the next
        // call. For example, a head whose blank line starts at 40 with Content-Length 5 takes 40 +
        // 4 + 5 = 49 bytes.
        if (end < 0)
            out = buffer_, buffer_.clear();
        else
            out = buffer_.left(end + 4 + length), buffer_.remove(0, end + 4 + length);
        return out;
    }
    // True once the server has closed (what it sent before stays readable).
    bool closedByServer(int timeoutMs = 5000)
    {
        WaitUntil([&] { pull(); return closed_; }, timeoutMs);
        return closed_;
    }
    QByteArray rest() { pull(); return buffer_; }
    // Must be called before answer() when the request is a HEAD.
    void expectHeadAnswer() { head_ = "HEAD"; }

private:
    static qint64 contentLength(const QByteArray& head)
    {
        // Lines are split at LF, so trimmed also drops the CR. mid(15) skips the 15 characters of
        // "content-length:", and toLongLong gives 0 for a value that is not a number.
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        return -1;
    }
    // Reads until the socket has nothing more. A 0 from recv is the peer's close, and any error
    // other than "would block" is treated as a close too.
    void pull()
    {
        char chunk[65536];
        while (true) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer_.append(chunk, n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                closed_ = true;
            return;
        }
    }
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    QByteArray buffer_;
    QByteArray head_;
};

// Opens and reads of the files directly in the watched folders, as the
// kernel reports them.
class OpenWatch {
public:
    // Nonblocking, so touched() returns once no event is waiting instead of blocking.
    OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { ::close(fd_); }
    // A watch covers the folder and the files directly in it, not its subfolders.
    void watch(const QByteArray& folder) { ::inotify_add_watch(fd_, folder.constData(), IN_OPEN | IN_ACCESS); }
    // Names opened or read since the last call.
    QList<QByteArray> touched()
    {
        QList<QByteArray> names;
        // Aligned so that records can be read in place as inotify_event.
        alignas(inotify_event) char buffer[8192];
        ssize_t n;
        while ((n = ::read(fd_, buffer, sizeof buffer)) > 0)
            for (char* p = buffer; p < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                // An event on the watched folder itself has no name, so its len is 0.
                names.append(e->len ? QByteArray(e->name) : QByteArray("(the folder)"));
                // Each record is the fixed header followed by len bytes of name, so this steps to
                // the next record.
                p += sizeof(inotify_event) + e->len;
            }
        return names;
    }

private:
    int fd_;
};

class WorkgroupServerTest : public ::testing::Test {
protected:
    // The order matters. The program folder is set before the host and server are made, so they
    // find Html and TarnockS.ini in the temporary folder. secret.txt sits at its root, outside
    // program/Cache where the mailboxes are.
    void SetUp() override
    {
        EnsureCoreApplication();
        ResetProgramGlobals();
        Clock::setNowForTest(QDateTime());
        const QByteArray root = QFile::encodeName(dir.path());
        ProgramPaths::SetProgramFolderForTest(dir.path() + QStringLiteral("/program"));
        QDir().mkpath(dir.path() + QStringLiteral("/program/Html"));
        write(root + "/program/Html/bg.jpg", "JPEG bytes");
        write(root + "/program/TarnockS.ini", "[Data]\n");
        write(root + "/secret.txt", kSecret);

        host = std::make_unique<TestWorkgroupHost>(root + "/program/Cache/");
        alice = host->addAccount(kServerAsTyped, "alice", "alicepw");
        bob = host->addAccount(kServerAsTyped, "bob", "bobpw");
        write(alice->Folder + "Hdr-1.txt", "Subject: one\r\n\r\n");
        write(alice->Folder + "Msg-1.txt", "Subject: one\r\n\r\nBody\r\n");
        write(alice->Folder + "Prv-1.txt", "preview");
        write(alice->Folder + "AutoReport-01 02 2026 10 00 00.htm", "<HTML>report</HTML>");
        write(bob->Folder + "Msg-1.txt", kSecret);
        ::symlink((root + "/secret.txt").constData(), (alice->Folder + "Hdr-link.txt").constData());

        // The token secret is kept inside the temporary program folder.
        server = std::make_unique<WorkgroupServer>(host.get(), dir.filePath(QStringLiteral("program/TarnockS.key")));
        http = server->HttpServer;
        http->Addr = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port, which is read back below.
        http->Port = QStringLiteral("0");
        server->StartHttpServer();
        ASSERT_TRUE(http->Listening());
        port = http->ListeningPort();
        HttpServerPort = port;
        charset = SystemCharsetName();
        // Clearing the log means each test sees only the lines its own requests cause.
        host->log.clear();
    }
    void TearDown() override
    {
        // The server goes first, while the program folder it was given still names the temporary
        // folder.
        server.reset();
        ProgramPaths::SetProgramFolderForTest(QString());
        ResetProgramGlobals();
    }

    static void write(const QByteArray& path, const QByteArray& content)
    {
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    QByteArray host_() const { return "127.0.0.1:" + QByteArray::number(port); }
    // Each line in fields must end with CRLF. The request ends with the empty line added here.
    QByteArray get(const QByteArray& target, const QByteArray& fields = "", const QByteArray& version = "HTTP/1.1")
    {
        return "GET " + target + ' ' + version + "\r\nHost: " + host_() + "\r\n" + fields + "\r\n";
    }
    // Basic credentials are "user:password" in Base64.
    static QByteArray auth(const QByteArray& userAndPassword)
    {
        return "Authorization: Basic " + userAndPassword.toBase64() + "\r\n";
    }
    // One request on a new connection; its answer.
    QByteArray ask(const QByteArray& request, const char* source = nullptr)
    {
        RawClient c(port, source);
        c.send(request);
        return c.answer();
    }
    QByteArray page(int status, const QByteArray& body, const QByteArray& version = "HTTP/1.1") const
    {
        return PageAnswer(version, status, body, charset);
    }
    QByteArray notFoundPage(const QByteArray& serverFolder, const QByteArray& login) const
    {
        return page(200, NotFoundPage("http://127.0.0.1:" + QByteArray::number(port), serverFolder, login));
    }
    // The exact head of a served file, in order: status line, Content-Type, Content-Length, any
    // extra fields, then the body. Answers are compared byte for byte, so the order matters.
    QByteArray fileAnswer(const QByteArray& type, const QByteArray& body, const QByteArray& extra = "",
                          const QByteArray& version = "HTTP/1.1") const
    {
        return version + " 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: "
               + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
    }
    // Tokens come from the server's own FormTokens, so a post can carry a valid token without the
    // secret being read.
    QByteArray token(const QByteArray& serverFolder, const QByteArray& login)
    {
        return server->Tokens().Token(serverFolder, login);
    }

    QTemporaryDir dir;
    std::unique_ptr<TestWorkgroupHost> host;
    ClientCustomData* alice = nullptr;
    ClientCustomData* bob = nullptr;
    std::unique_ptr<WorkgroupServer> server;
    THttpServer* http = nullptr;
    quint16 port = 0;
    QByteArray charset;
};

// Sent with every served text file.
const QByteArray kNoSniff = "X-Content-Type-Options: nosniff\r\n";
// Sent with a served report page, which may not be shown in a frame.
const QByteArray kNoFrames = "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
// kServerFolder with its escape decoded into raw bytes. Pages, tokens and report runs name the
// folder in this form.
const QByteArray kEscapedFolder = "127.0.0.1\xC3\x82" "2110";

TEST_F(WorkgroupServerTest, WelcomePageListsTheServerFoldersAndCloses)
{
    RawClient c(port);
    c.send(get("/"));
    // The welcome page lists each server folder in decoded form, and the connection closes after
    // it. The log holds just the request line.
    EXPECT_EQ(c.answer(), page(200, WelcomePage("http://127.0.0.1:" + QByteArray::number(port), {kEscapedFolder})));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(host->log, QList<QByteArray>{"0: HTTP request GET:/"});
}

TEST_F(WorkgroupServerTest, WelcomePictureOnlyForTheWelcomePage)
{
    // The picture is given only when the Referer is the welcome page of this host and port.
    const QByteArray referer = "Referer: http://" + host_() + "/\r\n";
    // Asked for by the welcome page: served, and the connection stays.
    RawClient c(port);
    c.send(get("/html/bg.jpg", referer));
    EXPECT_EQ(c.answer(), fileAnswer("image/jpeg", "JPEG bytes", kNoSniff));
    // The path is matched ignoring case, and the connection stays open after each picture.
    c.send(get("/HTML/BG.JPG", referer));
    EXPECT_EQ(c.answer(), fileAnswer("image/jpeg", "JPEG bytes", kNoSniff));
    EXPECT_FALSE(c.closedByServer(100));
    // Without the welcome page as referer it names a mailbox "html".
    EXPECT_EQ(ask(get("/html/bg.jpg")), page(401, UnknownUserPage()));
    EXPECT_EQ(ask(get("/html/bg.jpg", "Referer: http://elsewhere/\r\n")), page(401, UnknownUserPage()));
    // Nothing else of the program's folder.
    EXPECT_EQ(ask(get("/html/../TarnockS.ini", referer)), page(401, UnknownUserPage()));
    EXPECT_EQ(ask(get("/html/%2E%2E%2FTarnockS.ini", referer)), page(401, UnknownUserPage()));
    EXPECT_EQ(ask(get("/html/missing.jpg", referer)), page(401, UnknownUserPage()));
}

TEST_F(WorkgroupServerTest, AccessToAMailbox)
{
    const QByteArray mailbox = "/" + kServerFolder + "/alice/Msg-1.txt";
    // The challenge names the login at the address as typed, not the escaped folder.
    const QByteArray challenge = ChallengeAnswer("alice@127.0.0.1:2110", charset);
    // Logins are compared with case, so "Alice" gets the challenge. A wrong password for the right
    // login gets the access-denied answer. Credentials of another login or another scheme get the
    // challenge again.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray answer;
    } cases[] = {
        {"no_credentials", get(mailbox), challenge},
        {"other_user", get(mailbox, auth("bob:bobpw")), challenge},
        {"user_in_other_case", get(mailbox, auth("Alice:alicepw")), challenge},
        {"wrong_password", get(mailbox, auth("alice:bobpw")), AccessDeniedAnswer(charset)},
        {"authorization_of_another_scheme", get(mailbox, "Authorization: Digest x\r\n"), challenge},
        {"right", get(mailbox, auth("alice:alicepw")),
         fileAnswer("text/plain", "Subject: one\r\n\r\nBody\r\n", kNoSniff)},
        {"other_mailbox_with_alices_credentials", get("/" + kServerFolder + "/bob/Msg-1.txt", auth("alice:alicepw")),
         ChallengeAnswer("bob@127.0.0.1:2110", charset)},
        {"unknown_mailbox", get("/" + kServerFolder + "/carol/Msg-1.txt", auth("alice:alicepw")),
         page(401, UnknownUserPage())},
        {"unknown_server", get("/elsewhere/alice/", auth("alice:alicepw")), page(401, UnknownUserPage())},
        {"root_with_a_query", get("/?x=1"), page(401, UnknownUserPage())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.request);
        const QByteArray answer = client.answer();
        EXPECT_EQ(answer, c.answer);
        ExpectRefusalNamesItsStatus(answer);
        // Only answers that announce a close are checked for one. "onnection: close" matches the
        // field with either capital or small 'C'.
        if (c.answer.contains("onnection: close") || c.answer.contains("Connection: Close")) {
            EXPECT_TRUE(client.closedByServer());
        }
    }
}

TEST_F(WorkgroupServerTest, EveryLoginReachesItsMailboxByItsLink)
{
    host->listPage = "list of ";
    // Logins with a backslash, a blank, UTF-8, characters a file name cannot hold, or 71
    // characters each reach their mailbox by the link MailboxLinkPath makes.
    for (const QByteArray& user : {QByteArray("DOMAIN\\user"), QByteArray("john smith"), QByteArray("j\xC3\xB6rg"),
                                  QByteArray("a<b>|c?*"), QByteArray(71, 'u')}) {
        SCOPED_TRACE(user.toStdString());
        ClientCustomData* account = host->addAccount(kServerAsTyped, user, "pw");
        write(account->Folder + "Msg-1.txt", "for " + user);
        const QByteArray link = MailboxLinkPath(MailboxOfAccount(kServerAsTyped, user));
        const QByteArray credentials = auth(user + ":pw");
        EXPECT_EQ(ask(get(link + "Msg-1.txt", credentials)), fileAnswer("text/plain", "for " + user, kNoSniff));
        // The list page is built from the decoded link, so "list of " is followed by the link with
        // its escapes resolved.
        EXPECT_EQ(ask(get(link + "?AutoReportsList", credentials)), page(200, "list of " + UrlDecode(link)));
        // The challenge names the account as its mail client logs in.
        EXPECT_EQ(ask(get(link + "Msg-1.txt")), ChallengeAnswer(user + "@" + kServerAsTyped, charset));
        // Another account's credentials open nothing of it.
        EXPECT_EQ(ask(get(link + "Msg-1.txt", auth("alice:alicepw"))), ChallengeAnswer(user + "@" + kServerAsTyped, charset));
    }
    // The raw user name is no path of the mailbox.
    EXPECT_EQ(ask(get("/" + kServerFolder + "/DOMAIN%5Cuser/Msg-1.txt", auth("DOMAIN\\user:pw"))),
              page(401, UnknownUserPage()));
}

// Each served kind has its own head. Plain text gets nosniff, and a report gets HTML in the system
// charset with the frame fields.
TEST_F(WorkgroupServerTest, ServedFilesSayWhatTheyAre)
{
    const QByteArray credentials = auth("alice:alicepw");
    const QByteArray base = "/" + kServerFolder + "/alice/";
    EXPECT_EQ(ask(get(base + "Hdr-1.txt", credentials)), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
    EXPECT_EQ(ask(get(base + "AutoReport-01%2002%202026%2010%2000%2000.htm", credentials)),
              fileAnswer("text/html; charset=" + charset, "<HTML>report</HTML>", kNoFrames));
    // Not one of the three served names, or not a regular file: the
    // not-found page (status 200, as designed).
    for (const QByteArray file : {"Prv-1.txt", "Hdr-link.txt", "Hdr-missing.txt", "", "TarnockS.ini"}) {
        SCOPED_TRACE(file.toStdString());
        // A preview file, the link to the secret, a missing file, the folder itself and a name
        // from the program folder all get the not-found page.
        EXPECT_EQ(ask(get(base + file, credentials)), notFoundPage(kEscapedFolder, "alice"));
    }
}

TEST_F(WorkgroupServerTest, TraversalAttemptsOpenNothingOutsideTheMailbox)
{
    // The kernel reports each open or read in the temporary root, the program folder and bob's
    // folder. alice's own folder is not watched.
    OpenWatch watch;
    watch.watch(QFile::encodeName(dir.path()));
    watch.watch(QFile::encodeName(dir.path()) + "/program");
    watch.watch(bob->Folder);
    const QByteArray credentials = auth("alice:alicepw");
    const QByteArray base = "/" + kServerFolder + "/alice/";
    // The targets climb with raw, escaped and lower-case escaped "..", escaped slashes and
    // backslashes, a link, a zero byte, eight-bit escapes and a line feed. They do so both inside
    // the mailbox and in place of its login.
    const QByteArray targets[] = {
        base + "../../../../secret.txt",
        base + "..%2F..%2F..%2F..%2Fsecret.txt",
        base + "%2E%2E/%2E%2E/%2E%2E/%2E%2E/secret.txt",
        base + "%2E%2E%2F%2E%2E%2Fbob%2FMsg-1.txt",
        base + "%2e%2e/%2e%2e/bob/Msg-1.txt",
        base + "..%5C..%5Cbob%5CMsg-1.txt",
        base + "Hdr-link.txt",
        base + "%2E%2E",
        base + "Msg-1.txt%00/../../bob/Msg-1.txt",
        base + "%C0%AE%C0%AE/%C0%AE%C0%AE/secret.txt",
        "/" + kServerFolder + "/alice/../bob/Msg-1.txt",
        "/" + kServerFolder + "/%2E%2E/%2E%2E/secret.txt",
        "/" + kServerFolder + "/alice%2F..%2F..%2F..%2Fsecret.txt/",
        "/" + kServerFolder + "/alice/%0A/Msg-1.txt",
    };
    for (const QByteArray& target : targets) {
        SCOPED_TRACE(target.toStdString());
        for (const char* method : {"GET", "POST"}) {
            // Content-Length 0 makes the POST complete. The first three bytes, "GET", are replaced
            // by the method.
            QByteArray request = get(target, credentials + "Content-Length: 0\r\n");
            request.replace(0, 3, method);
            const QByteArray a = ask(request);
            EXPECT_FALSE(a.contains(kSecret));
            // Each target is answered with a 200 page or a 401, never another status.
            EXPECT_TRUE(a.startsWith("HTTP/1.1 200 OK") || a.startsWith("HTTP/1.1 401")) << a.left(40).toStdString();
        }
    }
    // No file in the watched folders was opened or read, and no post reached the host.
    EXPECT_EQ(watch.touched(), QList<QByteArray>{});
    EXPECT_TRUE(host->posted.isEmpty());
}

TEST_F(WorkgroupServerTest, Http10AnswersInItsVersionAndCloses)
{
    RawClient c(port);
    c.send(get("/" + kServerFolder + "/alice/Hdr-1.txt", auth("alice:alicepw"), "HTTP/1.0"));
    // An HTTP/1.0 request is answered in HTTP/1.0, with Connection: close after nosniff.
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff + "Connection: close\r\n",
                                     "HTTP/1.0"));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(ask(get("/", "", "HTTP/1.0")),
              page(200, WelcomePage("http://127.0.0.1:" + QByteArray::number(port), {kEscapedFolder}), "HTTP/1.0"));
}

TEST_F(WorkgroupServerTest, KeepAliveCarriesRequestsInOrder)
{
    const QByteArray credentials = auth("alice:alicepw");
    const QByteArray base = "/" + kServerFolder + "/alice/";
    RawClient c(port);
    c.send(get(base + "Hdr-1.txt", credentials));
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
    // Two requests in one piece are answered one after the other.
    c.send(get(base + "Msg-1.txt", credentials) + get(base + "Hdr-1.txt", credentials));
    // Both requests arrived in one write. The answers come in request order, and answer() splits
    // them by Content-Length.
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\nBody\r\n", kNoSniff));
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
    // "Connection: close" in the request closes after its answer.
    c.send(get(base + "Hdr-1.txt", credentials + "Connection: close\r\n"));
    // The answer to a request asking to close carries Connection: close itself.
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff + "Connection: close\r\n"));
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(WorkgroupServerTest, LargeFileWhole)
{
    QByteArray big;
    // Lines are added until the text reaches 3 MiB. All of it must arrive under its Content-Length
    // within ten seconds.
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += "line " + QByteArray::number(i) + "\r\n";
    write(alice->Folder + "Msg-big.txt", big);
    RawClient c(port);
    c.send(get("/" + kServerFolder + "/alice/Msg-big.txt", auth("alice:alicepw")));
    EXPECT_EQ(c.answer(10000), fileAnswer("text/plain", big, kNoSniff));
}

TEST_F(WorkgroupServerTest, HeadReportsNoFile)
{
    RawClient c(port);
    // A HEAD answer has a Content-Length but no body, so the client must not wait for one.
    c.expectHeadAnswer();
    c.send("HEAD /" + kServerFolder + "/alice/Hdr-1.txt HTTP/1.1\r\nHost: h\r\n" + auth("alice:alicepw") + "\r\n");
    // A HEAD request for a file gets the closing 404 answer, and no bytes follow it.
    EXPECT_EQ(c.answer(), ServerStatusAnswer("HTTP/1.1", 404, charset, false));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(c.rest(), "");
    EXPECT_EQ(host->log, QList<QByteArray>{"0: HTTP request HEAD:/" + kServerFolder + "/alice/Hdr-1.txt"});
}

TEST_F(WorkgroupServerTest, PostInThreePiecesIsDispatchedOnce)
{
    // The body carries alice's token and one report marked for deletion, escaped as a browser
    // posts a form.
    const QByteArray body = "DUMMY=1&Tarnock%3AToken=" + token(kEscapedFolder, "alice")
                            + "&AutoReport-01+02+2026+10+00+00.htm=on";
    const QByteArray request = "POST /" + kServerFolder + "/alice/?DeleteReport HTTP/1.1\r\nHost: " + host_()
                               + "\r\nOrigin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n"
                               + auth("alice:alicepw") + "Content-Length: " + QByteArray::number(body.size())
                               + "\r\n\r\n";
    RawClient c(port);
    // The body comes in pieces of 10 bytes, 20 bytes and the rest, 50 ms apart, so the server must
    // keep the head and wait for all Content-Length bytes.
    c.send(request + body.left(10));
    WaitUntil([] { return false; }, 50);
    c.send(body.mid(10, 20));
    WaitUntil([] { return false; }, 50);
    // Nothing is dispatched while the body is incomplete.
    EXPECT_TRUE(host->posted.isEmpty());
    c.send(body.mid(30));
    EXPECT_EQ(c.answer(), PageAnswer("HTTP/1.1", 200, "deleted", "utf-8"));
    // The host gets the body once, with its '+' signs and escapes decoded.
    EXPECT_EQ(host->posted, QList<QByteArray>{"delete:DUMMY=1&Tarnock:Token=" + token(kEscapedFolder, "alice")
                                              + "&AutoReport-01 02 2026 10 00 00.htm=on"});
    // The query appears lower-cased in the log of posted parameters.
    EXPECT_TRUE(host->log.contains("2: HTTP posted params:deletereport"));
    EXPECT_TRUE(host->log.contains("0: HTTP request POST:/" + kServerFolder + "/alice/"));

    // The report page's form goes to its own handler with the query decoded
    // and lower-cased.
    const QByteArray form = "Tarnock%3AToken=" + token(kEscapedFolder, "alice") + "&Action=Update&DUMMY=1";
    // A report's own form posts to its page name. The handler gets that name decoded and
    // lower-cased, and the body decoded.
    EXPECT_EQ(ask("POST /" + kServerFolder + "/alice/?AutoReport-01%2002.htm HTTP/1.1\r\nHost: " + host_() + "\r\n"
                  + auth("alice:alicepw") + "Content-Length: " + QByteArray::number(form.size()) + "\r\n\r\n" + form),
              PageAnswer("HTTP/1.1", 200, "accepted", "utf-8"));
    EXPECT_EQ(host->posted.last(), "form:autoreport-01 02.htm|Tarnock:Token=" + token(kEscapedFolder, "alice")
                                       + "&Action=Update&DUMMY=1");
}

TEST_F(WorkgroupServerTest, PostsThatChangeNothing)
{
    // alice's token, keyed by the decoded folder name.
    const QByteArray good = token(kEscapedFolder, "alice");
    // One digit changed, whatever it was (the secret is new in every run).
    const QByteArray wrong = good.left(31) + (good.endsWith('0') ? "1" : "0");
    // The server's own origin, with its port.
    const QByteArray own = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    auto post = [&](const QByteArray& target, const QByteArray& fields, const QByteArray& body) {
        return "POST " + target + " HTTP/1.1\r\nHost: " + host_() + "\r\n" + fields
               + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // The DeleteReport query of alice's mailbox.
    const QByteArray mailbox = "/" + kServerFolder + "/alice/?DeleteReport";
    const QByteArray refused = RequestRefusedAnswer("HTTP/1.1", charset);
    // Refused: a token that is missing, wrong, bob's, or absent in an empty body, and an Origin
    // that is foreign, "null" or another port of this address. Without credentials the challenge
    // comes first. A query other than DeleteReport gets the closing 404, and a post to a file gets
    // the not-found page.
    const struct {
        const char* name;
        QByteArray request;
        QByteArray answer;
    } cases[] = {
        {"no_token", post(mailbox, own + auth("alice:alicepw"), "DUMMY=1"), refused},
        {"wrong_token", post(mailbox, own + auth("alice:alicepw"), "Tarnock%3AToken=" + wrong), refused},
        {"token_of_another_mailbox",
         post(mailbox, own + auth("alice:alicepw"), "Tarnock%3AToken=" + token(kEscapedFolder, "bob")), refused},
        {"empty_body", post(mailbox, own + auth("alice:alicepw"), ""), refused},
        {"foreign_origin", post(mailbox, "Origin: http://evil.example\r\n" + auth("alice:alicepw"),
                                "Tarnock%3AToken=" + good), refused},
        {"null_origin", post(mailbox, "Origin: null\r\n" + auth("alice:alicepw"), "Tarnock%3AToken=" + good), refused},
        {"own_address_other_port", post(mailbox, "Origin: http://127.0.0.1:1\r\n" + auth("alice:alicepw"),
                                        "Tarnock%3AToken=" + good), refused},
        {"no_credentials", post(mailbox, own, "Tarnock%3AToken=" + good), ChallengeAnswer("alice@127.0.0.1:2110", charset)},
        {"other_query", post("/" + kServerFolder + "/alice/?Other", own + auth("alice:alicepw"), "x=1"),
         ServerStatusAnswer("HTTP/1.1", 404, charset, true)},
        {"to_a_file", post("/" + kServerFolder + "/alice/Msg-1.txt?DeleteReport", own + auth("alice:alicepw"),
                           "Tarnock%3AToken=" + good),
         notFoundPage(kEscapedFolder, "alice")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.request);
        const QByteArray answer = client.answer();
        EXPECT_EQ(answer, c.answer);
        ExpectRefusalNamesItsStatus(answer);
        // Every one of these answers closes the connection.
        EXPECT_TRUE(client.closedByServer());
    }
    // None of these posts reached the host.
    EXPECT_TRUE(host->posted.isEmpty());
    // A post without an Origin field is judged by its token alone.
    EXPECT_EQ(ask(post(mailbox, auth("alice:alicepw"), "Tarnock%3AToken=" + good)),
              PageAnswer("HTTP/1.1", 200, "deleted", "utf-8"));
}

TEST_F(WorkgroupServerTest, BoundsRefuseAndClose)
{
    // Each case is refused with the closing status answer of its code and then closed. A method
    // the server does not handle gets 501, like a chunked body.
    const struct {
        const char* name;
        QByteArray request;
        int status;
    } cases[] = {
        {"long_request_line", "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n", 414},
        {"huge_content_length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1073741824\r\n\r\n", 413},
        {"negative_content_length", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\n", 400},
        {"too_many_fields", "GET / HTTP/1.1\r\nHost: h\r\n" + QByteArray("X: 1\r\n").repeated(100) + "\r\n", 431},
        {"chunked", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"other_method", "DELETE / HTTP/1.1\r\nHost: h\r\n\r\n", 501},
        {"garbage", "\x16\x03\x01\x02\x01\xfc\x03\x03\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(port);
        client.send(c.request);
        EXPECT_EQ(client.answer(), ServerStatusAnswer("HTTP/1.1", c.status, charset, true));
        EXPECT_TRUE(client.closedByServer());
    }
}

TEST_F(WorkgroupServerTest, SlowHeadersAndSilentPeersAreDropped)
{
    // The head must be complete within 300 ms of its first byte, and a connection that sends
    // nothing is dropped after 600 ms.
    http->HeadTimeoutMs = 300;
    http->IdleTimeoutMs = 600;
    RawClient slow(port);
    slow.send("GET / HTTP/1.1\r\n");
    WaitUntil([] { return false; }, 150);
    // The blank line never comes, so the head runs past 300 ms and gets 408.
    slow.send("Host: h\r\n");  // still within the time of the head's first byte
    EXPECT_EQ(slow.answer(2000), ServerStatusAnswer("HTTP/1.1", 408, charset, true));
    EXPECT_TRUE(slow.closedByServer());

    RawClient silent(port);
    // A peer that sends nothing is closed without any answer.
    EXPECT_TRUE(silent.closedByServer(3000));
    EXPECT_EQ(silent.rest(), "");
}

TEST_F(WorkgroupServerTest, ConnectionsPerAddressAreBounded)
{
    http->MaxConnectionsPerAddress = 2;
    RawClient a(port), b(port);
    // Both first connections must be counted before the third arrives; otherwise the bound might
    // not yet be reached.
    WaitUntil([&] { return http->ConnectionCount() == 2; });
    RawClient c(port);
    // The third connection from the same address gets 503 and is closed, while the first is still
    // served.
    EXPECT_EQ(c.answer(), ServerStatusAnswer("HTTP/1.1", 503, charset, true));
    EXPECT_TRUE(c.closedByServer());
    a.send(get("/"));
    EXPECT_TRUE(a.answer().startsWith("HTTP/1.1 200 OK"));
}

TEST_F(WorkgroupServerTest, TenFailedLoginsLeaveOnlyTheChallenge)
{
    const QByteArray target = "/" + kServerFolder + "/alice/Hdr-1.txt";
    for (int i = 0; i < AuthFailureLimit::kMaxFailures; ++i)
        ASSERT_EQ(ask(get(target, auth("alice:wrong"))), AccessDeniedAnswer(charset));
    // Once the address is blocked, even the right password gets only the challenge, and the block
    // is logged once.
    EXPECT_EQ(ask(get(target, auth("alice:alicepw"))), ChallengeAnswer("alice@127.0.0.1:2110", charset));
    EXPECT_EQ(host->log.count("0: HTTP logins from 127.0.0.1 refused for 10 minutes after 10 failed ones"), 1);
    // Moving the tick on by the block's length lifts the block.
    Clock::advanceTickForTest(AuthFailureLimit::kBlockMs);
    EXPECT_EQ(ask(get(target, auth("alice:alicepw"))), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
}

// Wrong passwords from more addresses than the limit tracks: the shared
// entry's block is logged once and refuses a new address for a minute.
TEST_F(WorkgroupServerTest, AFloodBeyondTheTrackedAddressesBlocksNewOnesForAMinute)
{
    FrozenTick frozen;
    const QByteArray target = "/" + kServerFolder + "/alice/Hdr-1.txt";
    QByteArray source;
    for (int n = 0; n < AuthFailureLimit::kMaxAddresses + AuthFailureLimit::kMaxFailures; ++n) {
        // Each request comes from its own address 127.1.x.y, with y from 1 to 250, so no address
        // fails twice. For example, n = 251 gives 127.1.1.2.
        source = "127.1." + QByteArray::number(n / 250) + '.' + QByteArray::number(n % 250 + 1);
        ASSERT_EQ(ask(get(target, auth("alice:wrong")), source.constData()), AccessDeniedAnswer(charset));
    }
    // The log names the last address of the flood.
    EXPECT_EQ(host->log.count("0: HTTP logins from addresses beyond the 4096 tracked (last " + source
                              + ") refused for 1 minute after 10 failed ones"),
              1);
    // An address outside the flood, never seen before, is refused while the shared block lasts.
    EXPECT_EQ(ask(get(target, auth("alice:alicepw")), "127.0.0.30"), ChallengeAnswer("alice@127.0.0.1:2110", charset));
    // After kSharedBlockMs the same address gets in.
    Clock::advanceTickForTest(AuthFailureLimit::kSharedBlockMs);
    EXPECT_EQ(ask(get(target, auth("alice:alicepw")), "127.0.0.30"),
              fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
}

TEST_F(WorkgroupServerTest, WelcomeFormLeadsToTheReportsList)
{
    // The chosen mailbox's own address, so that the browser keeps the
    // credentials for its pages only; the connection stays.
    const QByteArray list = "/" + kServerFolder + "/alice/?AutoReportsList";
    RawClient c(port);
    // The welcome form's fields lead to a redirect with no body, and the connection stays open for
    // the next request.
    c.send(get("/?account=" + kServerFolder + "&login=alice"));
    EXPECT_EQ(c.answer(), "HTTP/1.1 303 See Other\r\nLocation: " + list + "\r\nContent-Length: 0\r\n\r\n");
    c.send(get(list));
    EXPECT_EQ(c.answer(), ChallengeAnswer("alice@127.0.0.1:2110", charset));
    // No reports list yet: the server's own not-found answer.
    EXPECT_EQ(ask(get(list, auth("alice:alicepw"))), ServerStatusAnswer("HTTP/1.1", 404, charset, true));
    // Until now the host had no list page, which gave the closing 404 above. From here the page is
    // built from the decoded mailbox path.
    host->listPage = "list of ";
    EXPECT_EQ(ask(get(list, auth("alice:alicepw"))), page(200, "list of /" + kEscapedFolder + "/alice/"));
    // The login leads to its folder's name, as the cache names it: the
    // characters a file name cannot hold escaped, a name with a blank or
    // with bytes a path must carry escaped hashed; fields are split before
    // they are decoded.
    const struct {
        QByteArray query;
        QByteArray location;
    } logins[] = {
        {"login=DOMAIN%5Cuser&account=x%3Dy", "/x=y/DOMAIN%C3%80user/?AutoReportsList"},
        {"login=a%26b+c%2Fd&account=x%3Dy", "/x=y/" + SafeFileId("a&b c/d") + "/?AutoReportsList"},
    };
    // In both rows "account=x%3Dy" becomes the folder "x=y". The fields are therefore split at '&'
    // and '=' before the escape is decoded.
    for (const auto& l : logins)
        EXPECT_EQ(ask(get("/?" + l.query)),
                  "HTTP/1.1 303 See Other\r\nLocation: " + l.location + "\r\nContent-Length: 0\r\n\r\n");
    // An empty login stays on "/", which names no mailbox.
    EXPECT_EQ(ask(get("/?account=" + kServerFolder + "&login=")), page(401, UnknownUserPage()));
}

TEST_F(WorkgroupServerTest, ReportOnRequest)
{
    const QByteArray base = "/" + kServerFolder + "/alice/";
    const QByteArray credentials = auth("alice:alicepw");
    // No report written: the not-found page.
    EXPECT_EQ(ask(get(base + "?CreateReport", credentials)), notFoundPage(kEscapedFolder, "alice"));
    // The host records one report run for the decoded folder and the login, even when no report is
    // written.
    EXPECT_EQ(host->reportRuns, QList<QByteArray>{"request:" + kEscapedFolder + "/alice"});

    // The host names the report it writes by this stamp, and the page of that name is then served.
    host->reportStamp = "02 02 2026 10 00 00";
    write(alice->Folder + "AutoReport-02 02 2026 10 00 00.htm", "<HTML>new</HTML>");
    EXPECT_EQ(ask(get(base + "?CreateReport", credentials)), page(200, "<HTML>new</HTML>"));
    // UpdateReport deletes the page asked for, and only a report page.
    const QByteArray old = alice->Folder + "AutoReport-01 02 2026 10 00 00.htm";
    // UpdateReport on a file that is not a report page keeps the file and still serves the new
    // report.
    EXPECT_EQ(ask(get(base + "Msg-1.txt?UpdateReport", credentials)), page(200, "<HTML>new</HTML>"));
    EXPECT_TRUE(QFile::exists(QFile::decodeName(alice->Folder + "Msg-1.txt")));
    EXPECT_EQ(ask(get(base + "AutoReport-01%2002%202026%2010%2000%2000.htm?UpdateReport", credentials)),
              page(200, "<HTML>new</HTML>"));
    // On a report page, UpdateReport deletes that page.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(old)));
    // Queries are compared exactly.
    EXPECT_EQ(ask(get(base + "?createreport", credentials)), notFoundPage(kEscapedFolder, "alice"));
}

// The report handlers find a mailbox's files by the names in the path.
// Those must name the authorised account's own folder: a login that is
// another account's folder name (here the escaped form of "carol:x")
// reaches none of that account's reports.
TEST_F(WorkgroupServerTest, ReportsOnlyOfTheAuthorisedAccountsOwnFolder)
{
    // carol's folder name is the escaped form of "carol:x". The second account logs in with
    // exactly that name, so its login looks like carol's folder while the two folders differ.
    ClientCustomData* carol = host->addAccount(kServerAsTyped, "carol:x", "carolpw");
    const QByteArray lookalike = "carol\xC3\x82x";  // carol's folder name
    ClientCustomData* other = host->addAccount(kServerAsTyped, lookalike, "otherpw");
    ASSERT_NE(carol->Folder, other->Folder);
    write(carol->Folder + "AutoReport-01 02 2026 10 00 00.htm", "<HTML>carol's report</HTML>");
    host->listPage = "list of ";
    host->reportStamp = "01 02 2026 10 00 00";
    // The path names carol's folder, escaped as a browser sends it.
    const QByteArray base = "/" + kServerFolder + "/carol%C3%82x/";
    const QByteArray credentials = auth(lookalike + ":otherpw");
    const QByteArray own = "Origin: http://127.0.0.1:" + QByteArray::number(port) + "\r\n";
    const QByteArray body = "Tarnock%3AToken=" + token(kEscapedFolder, lookalike)
                            + "&AutoReport-01%2002%202026%2010%2000%2000.htm=on";
    const struct {
        const char* name;
        QByteArray request;
    } cases[] = {
        {"reports list", get(base + "?AutoReportsList", credentials)},
        {"report on request", get(base + "?CreateReport", credentials)},
        {"report refreshed", get(base + "AutoReport-01%2002%202026%2010%2000%2000.htm?UpdateReport", credentials)},
        {"reports deleted", "POST " + base + "?DeleteReport HTTP/1.1\r\nHost: " + host_() + "\r\n" + own
                                + credentials + "Content-Length: " + QByteArray::number(body.size())
                                + "\r\n\r\n" + body},
    };
    // The path names carol's folder, so carol's credentials are asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ask(c.request), ChallengeAnswer("carol:x@127.0.0.1:2110", charset));
    }
    // No report was run, no post was dispatched, and carol's report is still there.
    EXPECT_TRUE(host->reportRuns.isEmpty());
    EXPECT_TRUE(host->posted.isEmpty());
    EXPECT_TRUE(QFile::exists(QFile::decodeName(carol->Folder + "AutoReport-01 02 2026 10 00 00.htm")));
}

TEST_F(WorkgroupServerTest, StartAndItsFailure)
{
    EXPECT_TRUE(host->log.isEmpty());
    // A second server on the port the first already holds.
    WorkgroupServer second(host.get(), dir.filePath(QStringLiteral("program/TarnockS.key")));
    second.HttpServer->Addr = QStringLiteral("127.0.0.1");
    second.HttpServer->Port = QString::number(port);
    // Set before the failed start. The restart below then logs that it starts as an HTTP/1.0
    // server.
    Http10Compatibility = true;
    second.StartHttpServer();
    EXPECT_FALSE(second.HttpServer->Listening());
    // The failure beeps once and logs two lines: the port, then the error from Listen.
    EXPECT_EQ(host->beeps, 1);
    ASSERT_EQ(host->log.size(), 2);
    EXPECT_EQ(host->log[0], "0: HTTP server failed to start:" + QByteArray::number(port));
    EXPECT_TRUE(host->log[1].startsWith("0: Error:Error 10048 in function Listen:"));
    host->log.clear();
    // Stopping frees the port, so the first server starts on it again.
    server->StopHttpServer();
    http->Port = QString::number(port);
    server->StartHttpServer();
    EXPECT_EQ(host->log, QList<QByteArray>{"0: HTTP/1.0 server starting, port:" + QByteArray::number(port)});
}

TEST_F(WorkgroupServerTest, CompatibilityModeClosesAfterEveryAnswer)
{
    // In compatibility mode a keep-alive HTTP/1.1 request is still closed after its answer, and
    // the answer has no Connection field.
    Http10Compatibility = true;
    RawClient c(port);
    c.send(get("/" + kServerFolder + "/alice/Hdr-1.txt", auth("alice:alicepw")));
    EXPECT_EQ(c.answer(), fileAnswer("text/plain", "Subject: one\r\n\r\n", kNoSniff));
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(WorkgroupServerTest, StopDropsConnections)
{
    RawClient c(port);
    // Waits until the server has taken the connection before stopping it.
    WaitUntil([&] { return http->ConnectionCount() == 1; });
    server->StopHttpServer();
    EXPECT_FALSE(http->Listening());
    // Stopping closes the open connections as well as the listening socket.
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(http->ConnectionCount(), 0);
}

} // namespace
