// RETR throughput of the local POP3 server component against dovecot, with
// the same client and the same 1,000 messages of about 5 KB: one session per
// iteration, RETR 1..1000 in lock-step as a mail client fetches, with the
// component's command pause at its designed 3 ms and at 0.
#include "proxy/pop3_server.h"

#include "dovecot_fixture.h"
#include "qt_app.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 1000;

std::vector<QByteArray> MakeMessages()
{
    std::vector<QByteArray> out;
    out.reserve(kMessages);
    for (int i = 1; i <= kMessages; ++i) {
        QByteArray m = "From: sender" + QByteArray::number(i) + "@example.org\r\n"
                       "To: reader@example.org\r\n"
                       "Subject: benchmark message " + QByteArray::number(i) + "\r\n"
                       "Message-ID: <bench." + QByteArray::number(i) + "@example.org>\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                       "\r\n";
        int line = 0;
        while (m.size() < 5000) {
            // Every 16th line begins with a dot, so stuffing is part of the work.
            m += (line % 16 == 0 ? "." : "") + QByteArray("line ") + QByteArray::number(line)
                 + " of the body, some ordinary text to fill about seventy columns\r\n";
            ++line;
        }
        out.push_back(m);
    }
    return out;
}

const std::vector<QByteArray>& Messages()
{
    static const std::vector<QByteArray> m = MakeMessages();
    return m;
}

// A plain blocking POP3 client: the same code reads from both servers.
class BlockingClient {
public:
    ~BlockingClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Connect(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return false;
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        std::string greeting;
        return ReadLine(greeting) && greeting.rfind("+OK", 0) == 0;
    }
    bool Command(const std::string& cmd, std::string* status = nullptr)
    {
        const std::string line = cmd + "\r\n";
        if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return false;
        std::string s;
        if (!ReadLine(s))
            return false;
        if (status)
            *status = s;
        return s.rfind("+OK", 0) == 0;
    }
    // Reads a multi-line reply up to its "." line; the data bytes read.
    bool ReadBlock(std::size_t* bytes)
    {
        std::string l;
        *bytes = 0;
        for (;;) {
            if (!ReadLine(l))
                return false;
            if (l == ".")
                return true;
            *bytes += l.size() + 2;
        }
    }

private:
    bool ReadLine(std::string& line)
    {
        for (;;) {
            const std::size_t lf = buf_.find('\n', pos_);
            if (lf != std::string::npos) {
                std::size_t end = lf;
                if (end > pos_ && buf_[end - 1] == '\r')
                    --end;
                line.assign(buf_, pos_, end - pos_);
                pos_ = lf + 1;
                return true;
            }
            if (pos_ > 0) {
                buf_.erase(0, pos_);
                pos_ = 0;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::string buf_;
    std::size_t pos_ = 0;
};

// One mail-client session: login, RETR 1..n, QUIT. Returns the bytes read,
// or 0 on failure (with the reason in *error).
std::size_t FetchAll(quint16 port, const std::string& user, const std::string& password, std::string* error)
{
    BlockingClient c;
    std::string status;
    if (!c.Connect(port)) {
        *error = "connect failed";
        return 0;
    }
    if (!c.Command("USER " + user, &status) || !c.Command("PASS " + password, &status)) {
        *error = "login refused: " + status;
        return 0;
    }
    std::size_t total = 0;
    for (int i = 1; i <= kMessages; ++i) {
        std::size_t bytes = 0;
        if (!c.Command("RETR " + std::to_string(i), &status) || !c.ReadBlock(&bytes)) {
            *error = "RETR " + std::to_string(i) + " failed: " + status;
            return 0;
        }
        total += bytes;
    }
    c.Command("QUIT");
    return total;
}

void Report(benchmark::State& state, std::size_t bytes)
{
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_RetrFromDovecot(benchmark::State& state)
{
    EnsureCoreApplication();
    QString why;
    static std::unique_ptr<DovecotFixture> dc;
    if (!dc) {
        if (!DovecotFixture::unavailableReason().isEmpty()) {
            state.SkipWithError("dovecot is not installed");
            return;
        }
        dc = DovecotFixture::start({{"bench", "benchpw"}}, &why);
        if (!dc || !dc->seed("bench", Messages(), &why)) {
            dc.reset();
            state.SkipWithError(("dovecot: " + why).toStdString().c_str());
            return;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string error;
        const std::size_t b = FetchAll(dc->port(), "bench", "benchpw", &error);
        if (!b) {
            state.SkipWithError(error.c_str());
            return;
        }
        bytes += b;
    }
    Report(state, bytes);
}

void BM_RetrFromServerComponent(benchmark::State& state)
{
    EnsureCoreApplication();
    TPop3Server server;
    server.SrvAddr = QStringLiteral("127.0.0.1");
    server.SrvPort = QStringLiteral("0");
    server.DelayAfterCmd = static_cast<std::uint8_t>(state.range(0));
    const std::vector<QByteArray>& messages = Messages();
    server.OnPassword = [](TPop3Server*, TPop3Client*, const QByteArray& pw, QByteArray&, bool& refuse) {
        refuse = pw != "benchpw";
    };
    server.OnCmdRetr = [&](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& msg, QByteArray&) {
        if (n >= 1 && n <= static_cast<std::int32_t>(messages.size()))
            msg = messages[static_cast<std::size_t>(n - 1)];
    };
    server.SetActive(true);
    const quint16 port = server.ListeningPort();

    std::size_t bytes = 0;
    for (auto _ : state) {
        // The component runs on this thread's event loop; the client reads
        // from another thread, as a separate program would.
        QEventLoop loop;
        std::atomic<std::size_t> got{0};
        std::string error;
        std::thread client([&] {
            got = FetchAll(port, "bench", "benchpw", &error);
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        if (!got) {
            state.SkipWithError(error.c_str());
            return;
        }
        bytes += got;
    }
    Report(state, bytes);
}

} // namespace

BENCHMARK(BM_RetrFromDovecot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RetrFromServerComponent)
    ->ArgName("DelayAfterCmd")
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
