// RETR throughput of the local POP3 server component against dovecot, with
// the same client and the same 1,000 messages of about 5 KB: one session per
// iteration, RETR 1..1000 in lock-step as a mail client fetches, with the
// component's command pause at its designed 3 ms and at 0.
#include "proxy/pop3_server.h"

#include "bench_messages.h"
#include "blocking_pop3_client.h"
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
    return MakeBenchMessages(kMessages, "bench");
}

const std::vector<QByteArray>& Messages()
{
    static const std::vector<QByteArray> m = MakeMessages();
    return m;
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
        const std::size_t b = FetchAll(dc->port(), "bench", "benchpw", kMessages, &error);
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
            got = FetchAll(port, "bench", "benchpw", kMessages, &error);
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
