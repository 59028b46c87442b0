// A hostile or broken remote server against a real main window: a listing of
// two million lines, and a header of 62 MB in 300,000 lines. Each pass is
// measured for the memory it holds at its peak and after it, and for the
// longest time the window's event loop was blocked. Beside it, in the same
// run, a plain blocking client does the same commands and only reads the
// bytes: the ratio of the two times is what the program's work costs.
// TARNOCK_BENCH_LOG_LEVEL sets the log panes' level (default 0).
#include "bench_window.h"
#include "blocking_pop3_client.h"
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// ---- the hostile server: a blocking POP3 peer on its own thread ------------

struct Script {
    int statCount = 1;
    int listLines = 1;            // lines of the LIST reply
    int headerLines = 0;          // extra header lines of the TOP reply
    int headerLineBytes = 200;
    bool uidlRefused = false;     // UIDL answered -ERR (the chain logs out)
};

class HostileServer {
public:
    explicit HostileServer(Script script) : script_(script)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostileServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    quint16 port() const { return port_; }

private:
    void Serve()
    {
        while (!stop_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            Session(c);
            ::close(c);
        }
    }
    static bool Send(int c, const std::string& s)
    {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t n = ::send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // A big reply goes out in chunks of about a MiB.
    template <class Line>
    static bool SendLines(int c, int count, Line line)
    {
        std::string chunk;
        for (int i = 1; i <= count; ++i) {
            chunk += line(i);
            if (chunk.size() > (1u << 20)) {
                if (!Send(c, chunk))
                    return false;
                chunk.clear();
            }
        }
        return Send(c, chunk + ".\r\n");
    }
    void Session(int c)
    {
        if (!Send(c, "+OK hostile\r\n"))
            return;
        std::string buf;
        char in[4096];
        for (;;) {
            const std::size_t lf = buf.find('\n');
            if (lf == std::string::npos) {
                const ssize_t n = ::recv(c, in, sizeof in, 0);
                if (n <= 0)
                    return;
                buf.append(in, static_cast<std::size_t>(n));
                continue;
            }
            std::string cmd = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            if (!cmd.empty() && cmd.back() == '\r')
                cmd.pop_back();
            const std::string word = cmd.substr(0, cmd.find(' '));
            bool ok = true;
            if (word == "USER" || word == "PASS")
                ok = Send(c, "+OK\r\n");
            else if (word == "STAT")
                ok = Send(c, "+OK " + std::to_string(script_.statCount) + " 1000\r\n");
            else if (word == "LIST")
                ok = Send(c, "+OK\r\n")
                    && SendLines(c, script_.listLines, [](int i) { return std::to_string(i) + " 1000\r\n"; });
            else if (word == "UIDL")
                ok = Send(c, script_.uidlRefused ? std::string("-ERR not today\r\n")
                                                 : "+OK " + cmd.substr(5) + " uid-" + cmd.substr(5) + "\r\n");
            else if (word == "TOP") {
                const std::string filler(static_cast<std::size_t>(script_.headerLineBytes), 'h');
                ok = Send(c, "+OK\r\nSubject: hostile\r\nFrom: x@example.org\r\n")
                    && SendLines(c, script_.headerLines,
                                 [&](int i) { return "X-Filler-" + std::to_string(i) + ": " + filler + "\r\n"; });
            } else if (word == "RETR")
                ok = Send(c, "+OK\r\nSubject: hostile\r\n\r\nbody\r\n.\r\n");
            else if (word == "QUIT") {
                Send(c, "+OK bye\r\n");
                return;
            } else
                ok = Send(c, "-ERR\r\n");
            if (!ok)
                return;
        }
    }

    Script script_;
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- measuring --------------------------------------------------------------

// The log level of both panes: TARNOCK_BENCH_LOG_LEVEL, 0 when not set.
int LogLevel()
{
    return qEnvironmentVariableIntValue("TARNOCK_BENCH_LOG_LEVEL");
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The longest gap between two ticks of a 2 ms timer: how long the event
// loop was held at a time.
class StallMeter {
public:
    StallMeter()
    {
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            maxGapNs_ = std::max(maxGapNs_, now - lastNs_);
            lastNs_ = now;
        });
        clock_.start();
        lastNs_ = 0;
        timer_.start();
    }
    double MaxStallMs() const { return std::max<qint64>(0, maxGapNs_ - 2'000'000) / 1e6; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 maxGapNs_ = 0;
};

struct Window : BenchWindow {
    bool Pass()
    {
        if (!WaitUntil([this] { return form->CheckNetworkIdle(true); }, 600000))
            return false;
        form->cmPollServerClick();
        return WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 600000)
            && WaitUntil([this] { return form->CheckNetworkIdle(true); }, 600000);
    }
};

// Two passes of the main window over the script, each measured; counters in
// MB and ms.
void RunWindow(benchmark::State& state, const Script& script)
{
    EnsureWidgetApplication();
    for (auto _ : state) {
        HostileServer server(script);
        const long base = ProcStatusKiB("VmRSS:");
        Window w;
        if (!w.Make(server.port(), "pw", LogLevel())) {
            state.SkipWithError("set-up failed");
            return;
        }
        // The end of a pass is seen sooner.
        w.form->TimerNetworkActivity->SetInterval(20);
        for (int pass = 1; pass <= 2; ++pass) {
            ResetPeak();
            StallMeter meter;
            QElapsedTimer t;
            t.start();
            if (!w.Pass()) {
                state.SkipWithError("the pass did not end");
                return;
            }
            const std::string p = "pass" + std::to_string(pass) + "_";
            state.counters[p + "s"] = t.elapsed() / 1000.0;
            state.counters[p + "stall_ms"] = meter.MaxStallMs();
            state.counters[p + "peak_MB"] = (ProcStatusKiB("VmHWM:") - base) / 1024.0;
            state.counters[p + "held_MB"] = (ProcStatusKiB("VmRSS:") - base) / 1024.0;
        }
        state.counters["rows"] = w.form->VirtualTreeMessages->ChildCount(w.account->AccountNode);
    }
}

// The same commands from a plain client that only reads the bytes.
void RunReader(benchmark::State& state, const Script& script, bool top)
{
    for (auto _ : state) {
        HostileServer server(script);
        QElapsedTimer t;
        t.start();
        BlockingClient c;
        std::string status;
        std::size_t bytes = 0;
        if (!c.Connect(server.port()) || !c.Command("USER bench") || !c.Command("PASS pw") || !c.Command("STAT")
            || !c.Command("LIST") || !c.ReadBlock(&bytes)) {
            state.SkipWithError("the reader failed");
            return;
        }
        c.Command("UIDL 1");
        if (top && (!c.Command("TOP 1 0") || !c.ReadBlock(&bytes))) {
            state.SkipWithError("the reader failed");
            return;
        }
        c.Command("QUIT");
        state.counters["s"] = t.elapsed() / 1000.0;
    }
}

const Script kLongListing{.statCount = 2000000, .listLines = 2000000, .uidlRefused = true};
const Script kHugeHeader{.statCount = 1, .listLines = 1, .headerLines = 300000, .headerLineBytes = 200};

void BM_LongListingWindow(benchmark::State& state) { RunWindow(state, kLongListing); }
void BM_LongListingReader(benchmark::State& state) { RunReader(state, kLongListing, false); }
void BM_HugeHeaderWindow(benchmark::State& state) { RunWindow(state, kHugeHeader); }
void BM_HugeHeaderReader(benchmark::State& state) { RunReader(state, kHugeHeader, true); }

BENCHMARK(BM_LongListingWindow)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LongListingReader)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HugeHeaderWindow)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HugeHeaderReader)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
