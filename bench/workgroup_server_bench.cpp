// Requests per second of the workgroup HTTP server, with 50 concurrent
// keep-alive clients on loopback: the welcome page, and a 100 KB cached
// message file of an authorised mailbox; beside Python's http.server
// (threading, HTTP/1.1 so that it keeps connections) serving the same bytes
// as static files in the same run. The welcome page says "Connection: Close" as designed, so its clients
// connect anew for each page.
#include "platform/program_paths.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "web/escaping.h"
#include "web/pages.h"
#include "web/workgroup_server.h"
#include "workgroup_test_host.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Fifty connections keep up to 50 requests in flight, and both servers get the same number.
constexpr int kClients = 50;
// One iteration is 5000 completed answers, so items per second equals requests per second.
constexpr int kRequestsPerIteration = 5000;
constexpr qsizetype kFileBytes = 100 * 1024;

// A mail header, then numbered body lines until kFileBytes (102,400) is reached; the last line is
// cut at that point. The result is deterministic, so the mailbox copy and Python's copy are
// identical bytes.
QByteArray CachedFile()
{
    QByteArray f = "From: <bench@example.com>\r\nSubject: a cached message\r\n\r\n";
    for (int i = 0; f.size() < kFileBytes; ++i)
        f += "Line " + QByteArray::number(i) + " of the body of a cached message, as a mail client got it.\r\n";
    f.truncate(kFileBytes);
    return f;
}

// The clients come from ten loopback addresses, five from each, like the
// machines of an office: the server's bound per address stays in force.
constexpr int kClientAddresses = 10;

// The socket is non-blocking, so connect returns before the handshake ends; RunLoad's poll for
// POLLOUT finds out when it has finished. TCP_NODELAY sends each small request at once.
int Connect(quint16 port, int client = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<uint32_t>(client % kClientAddresses));
    ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Runs total requests over kClients connections, each sending its next
// request once the previous answer is whole (and connecting anew after an
// answer that closes). False with *error when an answer is not 200 or the
// run takes too long.
bool RunLoad(quint16 port, const std::string& request, int total, std::string* error)
{
    // State of one connection. fd -1 means no connection is open, in collects the current answer,
    // sent counts request bytes written, and waiting marks a request in progress.
    struct Client {
        int fd = -1;
        std::string in;
        size_t sent = 0;
        bool waiting = false;
    };
    std::vector<Client> clients(kClients);
    int started = 0, done = 0;
    // Gives c its next request while fewer than total have started. An open connection is reused;
    // only a closed one connects anew, from the source address given by c's index.
    auto startNext = [&](Client& c) {
        if (started >= total)
            return;
        if (c.fd < 0)
            c.fd = Connect(port, static_cast<int>(&c - clients.data()));
        ++started;
        c.sent = 0;
        c.in.clear();
        c.waiting = true;
    };
    // All clients start at once, so up to kClients requests are in flight.
    for (Client& c : clients)
        startNext(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::vector<pollfd> fds(kClients);
    // A 256 KiB buffer can take a whole 100 KB answer in one recv when the socket already holds
    // it.
    char buffer[256 * 1024];
    while (done < total) {
        if (std::chrono::steady_clock::now() > deadline) {
            *error = "the load did not finish in time";
            break;
        }
        for (int i = 0; i < kClients; ++i) {
            Client& c = clients[i];
            // Idle clients get fd -1, which poll ignores. A client waits for POLLOUT until its
            // request is fully sent, then for POLLIN.
            fds[i].fd = c.waiting ? c.fd : -1;
            fds[i].events = c.sent < request.size() ? POLLOUT : POLLIN;
            fds[i].revents = 0;
        }
        // With a one-second timeout, the loop returns to the deadline check even when nothing is
        // ready.
        if (::poll(fds.data(), fds.size(), 1000) <= 0)
            continue;
        for (int i = 0; i < kClients; ++i) {
            Client& c = clients[i];
            if (!c.waiting || !fds[i].revents)
                continue;
            if (c.sent < request.size()) {
                // After a short send, sent moves forward and the rest goes out on the next
                // POLLOUT. EINPROGRESS covers a connect that has not finished yet. MSG_NOSIGNAL
                // turns a closed peer into an error instead of a SIGPIPE.
                const ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0)
                    c.sent += static_cast<size_t>(n);
                else if (errno != EAGAIN && errno != EINPROGRESS) {
                    *error = std::string("send: ") + std::strerror(errno);
                    return false;
                }
                // After a send, reading waits for the next poll round.
                continue;
            }
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            // n == 0 means the server closed the connection; a recv error other than EAGAIN is
            // treated the same way.
            const bool closed = n <= 0;
            if (n > 0)
                c.in.append(buffer, static_cast<size_t>(n));
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (closed) {
                    *error = "connection closed before an answer";
                    return false;
                }
                continue;
            }
            // head is lowercased so that field names and the status line match regardless of case.
            std::string head = c.in.substr(0, end);
            for (char& ch : head)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const size_t lengthAt = head.find("content-length:");
            // 15 is the length of "content-length:", and stoul skips the spaces after it. If the
            // field is absent, the answer is taken to have no body.
            const size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 15));
            // Example: if the header ends at offset 120 and the length is 102400, the answer
            // counts only once 120 + 4 + 102400 = 102524 bytes have arrived.
            if (c.in.size() < end + 4 + length)
                continue;
            // Only a 200 status in HTTP/1.1 or HTTP/1.0 passes. Any other status stops the whole
            // run and reports its status line.
            if (head.rfind("http/1.1 200", 0) != 0 && head.rfind("http/1.0 200", 0) != 0) {
                *error = "answer: " + c.in.substr(0, c.in.find("\r\n"));
                return false;
            }
            ++done;
            c.waiting = false;
            // The connection is dropped when the server closed it or sent "connection: close", as
            // the welcome page does; startNext then reconnects.
            if (closed || head.find("connection: close") != std::string::npos) {
                ::close(c.fd);
                c.fd = -1;
            }
            startNext(c);
        }
    }
    for (Client& c : clients)
        if (c.fd >= 0)
            ::close(c.fd);
    // Returns false after the deadline break, with *error set.
    return done >= total;
}

// The workgroup server on its own thread and event loop, with one mailbox
// holding the cached file.
class WorkgroupServerThread : public QThread {
public:
    // folder_ is the temporary directory that holds the mailbox files and the key.
    explicit WorkgroupServerThread(const QString& folder) : folder_(folder) {}
    // port, serverFolder and welcomePage are written by run before ready is released. The main
    // thread reads them only after acquiring ready.
    quint16 port = 0;
    QByteArray serverFolder;
    QByteArray welcomePage;

    void run() override
    {
        // The host, account, file and server are all made on this thread, so the server lives on
        // the event loop that exec runs below.
        const QByteArray root = QFile::encodeName(folder_) + "/Cache/";
        TestWorkgroupHost host(root);
        // This user and password are the ones the cached-file benchmark sends in its Authorization
        // header.
        ClientCustomData* account = host.addAccount("mail.example.com:110", "bench", "benchpw");
        // serverFolder is the account's folder name as it appears in the URL path.
        serverFolder = SafeFileId("mail.example.com:110");
        QFile file(QFile::decodeName(account->Folder + "Msg-bench.txt"));
        file.open(QIODevice::WriteOnly);
        file.write(CachedFile());
        file.close();
        WorkgroupServer server(&host, folder_ + QStringLiteral("/TarnockS.key"));
        server.HttpServer->Addr = QStringLiteral("127.0.0.1");
        // Port 0 lets the system choose a free port, and ListeningPort reads back the one actually
        // taken.
        server.HttpServer->Port = QStringLiteral("0");
        server.StartHttpServer();
        port = server.HttpServer->ListeningPort();
        HttpServerPort = port;
        // Built with the real port. Servers writes this page as welcome.htm for Python.
        welcomePage = WelcomePage("http://127.0.0.1:" + QByteArray::number(port), {serverFolder});
        ready.release();
        // exec runs until ~Servers calls quit(). When it returns, the locals above, including the
        // server, are destroyed on this thread.
        exec();
    }
    // Released once run has its port and page ready.
    QSemaphore ready;

private:
    QString folder_;
};

// dir is the first member, so it is destroyed last, after the destructor has stopped both servers
// that use its files.
struct Servers {
    QTemporaryDir dir;
    std::unique_ptr<WorkgroupServerThread> tarnock;
    QProcess python;
    quint16 pythonPort = 0;
    std::string error;

    Servers()
    {
        EnsureCoreApplication();
        tarnock = std::make_unique<WorkgroupServerThread>(dir.path());
        tarnock->start();
        // Blocks until run releases ready, so port and welcomePage are set by then.
        tarnock->ready.acquire();
        // The same bytes as static files for Python's server.
        const QString www = dir.filePath(QStringLiteral("www"));
        QDir().mkpath(www);
        QFile f(www + QStringLiteral("/Msg-bench.txt"));
        f.open(QIODevice::WriteOnly);
        f.write(CachedFile());
        f.close();
        QFile w(www + QStringLiteral("/welcome.htm"));
        w.open(QIODevice::WriteOnly);
        w.write(tarnock->welcomePage);
        w.close();
        // Listening on port 0 and then closing finds a free port to hand to Python.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        pythonPort = probe.serverPort();
        probe.close();
        // Python's own server and handler; only its listen queue is made as
        // long as ours (its default of 5 drops connections of 50 clients)
        // and its per-request log line is left out, as ours logs to memory.
        python.setStandardOutputFile(QProcess::nullDevice());
        python.setStandardErrorFile(QProcess::nullDevice());
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import functools, http.server, sys\n"
                                     "class Server(http.server.ThreadingHTTPServer):\n"
                                     "    request_queue_size = 128\n"
                                     "class Handler(http.server.SimpleHTTPRequestHandler):\n"
                                     "    protocol_version = 'HTTP/1.1'\n"
                                     "    def log_message(self, *args):\n"
                                     "        pass\n"
                                     "handler = functools.partial(Handler, directory=sys.argv[2])\n"
                                     "Server(('127.0.0.1', int(sys.argv[1])), handler).serve_forever()\n"),
                      QString::number(pythonPort), www});
        // Up to 200 tries, each a 50 ms poll followed by a 25 ms pause, wait for Python's
        // listener. A connect that becomes writable without POLLERR or POLLHUP means the listener
        // is up.
        for (int i = 0; i < 200; ++i) {
            const int fd = Connect(pythonPort);
            pollfd p{fd, POLLOUT, 0};
            const bool up = ::poll(&p, 1, 50) == 1 && !(p.revents & (POLLERR | POLLHUP));
            ::close(fd);
            if (up)
                return;
            QThread::msleep(25);
        }
        // error stays set, so Run skips every benchmark.
        error = "Python's http.server did not start";
    }
    ~Servers()
    {
        // Python gets 5 seconds to exit after terminate before it is killed.
        python.terminate();
        if (!python.waitForFinished(5000))
            python.kill();
        // quit ends exec in run, and wait lets the server's teardown finish before dir is removed.
        tarnock->quit();
        tarnock->wait();
    }
};

// One Servers object serves all four benchmarks; it is started on the first call and stopped at
// program exit.
Servers& TheServers()
{
    static Servers servers;
    return servers;
}

// Builds a GET with a Host field, then fields (each ending in CRLF), then the blank line. There is
// no body.
std::string Get(const QByteArray& target, const QByteArray& fields = "")
{
    return ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + fields + "\r\n").toStdString();
}

// Each iteration is one whole RunLoad; a failure skips the benchmark with its error message.
void Run(benchmark::State& state, quint16 port, const std::string& request)
{
    Servers& s = TheServers();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string error;
        if (!RunLoad(port, request, kRequestsPerIteration, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    // Iterations times 5000 gives requests per second.
    state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
}

void BM_WelcomePage_Tarnock(benchmark::State& state)
{
    Run(state, TheServers().tarnock->port, Get("/"));
}

void BM_WelcomePage_PythonHttpServer(benchmark::State& state)
{
    Run(state, TheServers().pythonPort, Get("/welcome.htm"));
}

// The path is the URL-encoded folder name, then the user, then the file name. The Basic
// credentials are the base64 of the user and password that run gave the account.
void BM_CachedFile100KB_Tarnock(benchmark::State& state)
{
    Servers& s = TheServers();
    Run(state, s.tarnock->port,
        Get("/" + UrlEncodePathSegment(s.tarnock->serverFolder) + "/bench/Msg-bench.txt",
            "Authorization: Basic " + QByteArray("bench:benchpw").toBase64() + "\r\n"));
}

void BM_CachedFile100KB_PythonHttpServer(benchmark::State& state)
{
    Run(state, TheServers().pythonPort, Get("/Msg-bench.txt"));
}

// UseRealTime is needed because the work happens in the server thread and the Python process, so
// wall-clock time is measured rather than this thread's CPU time. MinTime 2.0 runs each benchmark
// for at least two seconds.
BENCHMARK(BM_WelcomePage_Tarnock)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_WelcomePage_PythonHttpServer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedFile100KB_Tarnock)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedFile100KB_PythonHttpServer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
