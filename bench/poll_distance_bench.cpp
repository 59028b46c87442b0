// A poll of a mailbox on a server at a distance: dovecot on loopback behind
// a relay that holds each chunk half the round trip in each direction, with
// the window shown and judging by the starter rules, the cache on a disk
// (TARNOCK_BENCH_DISK_FOLDER, else the system's temporary folder). Beside
// it, in the same run and through the same relay, fetchmail in keep mode
// with the ids it has seen remembered does the same work. Both sides are
// timed the same way: from the relay's accepting the connection to its
// close, so neither side's process start or set-up counts.
//
// Each benchmark runs with the retention users have: 0 (a message leaves
// the server once delivered) and 1 day (the default). No mail client
// fetches from Tarnock here, so with retention 0 every cached message is
// due and waits for the mail client.
//
// BM_NothingNew (1,000 and 10,000 messages, all cached by both sides):
// passes where nothing is new at each round trip, 0, 10 and 40 ms, five
// pairs of one Tarnock pass and one fetchmail run taken in turn, each
// figure the median of its five (one pass is at the mercy of whatever else
// the machine does in that tenth of a second):
//   tarnock_s_<rtt>, fetchmail_s_<rtt>   seconds of the pass's connection
//   ratio_<rtt>                          Tarnock / fetchmail, of each pair
//   cpu_ms_per_msg_<rtt>                 Tarnock's processor time per message
// and the program started anew over its cache five times, at 0 ms, the
// median of each:
//   first_pass_s, steady_pass_s          the first pass and the one after it
//   first_over_steady                    their ratio
//   first_whole_s, steady_whole_s        the same passes from their start to
//                                        the window's summing up (what the
//                                        program does before it connects
//                                        counts here too)
// BM_HundredNew (1,000 cached): 100 new messages arrive before each pass (so
// the mailbox holds 1,100, then 1,200, then 1,300 at the three distances);
// both sides fetch them: the same counters, processor time per message
// of the mailbox.
//
// fetchmail hands each message to a BSMTP file (/dev/null): no process per
// message. Both sides' caches are filled straight from dovecot first.
//
// TARNOCK_BENCH_STRACE=FILE: the steady pass at 0 ms of the program started
// anew runs under strace -c (the window's thread), its table written to FILE.
#include "bench_messages.h"
#include "bench_starter.h"
#include "bench_window.h"
#include "client_process.h"
#include "dovecot_fixture.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A TCP relay on 127.0.0.1 in front of a port: every chunk read from one
// side is written to the other half the round trip later. One thread of its
// own, so that its work is charged to neither side.
class DistanceRelay {
public:
    DistanceRelay(quint16 target, int roundTripMs) : target_(target), half_(std::chrono::microseconds(roundTripMs * 500))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0
            || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0)
            return;
        thread_ = std::thread([this] { Run(); });
    }
    ~DistanceRelay()
    {
        stop_ = true;
        if (thread_.joinable()) {
            const char c = 0;
            [[maybe_unused]] const ssize_t w = ::write(wake_[1], &c, 1);
            thread_.join();
        }
        for (int fd : {listen_, wake_[0], wake_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    quint16 port() const { return port_; }
    // Seconds from the accept of the n-th connection (from 1) to its close
    // on both sides, once it has closed (the wait pumps the event loop); -1
    // when it does not close.
    double ConnectionSeconds(int n)
    {
        if (!WaitInEventLoop([this, n] { return ended_.load() >= n; }, 600000))
            return -1;
        return lastConnectionNs_.load() / 1e9;
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::string bytes;  // empty: the sender closed its side
    };
    struct Way {
        int from = -1;
        int to = -1;
        std::deque<Chunk> queue;
        bool readEnded = false;
        bool done = false;
    };
    struct Pair {
        Way up, down;
        Clock::time_point accepted;
    };

    static int ConnectTo(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    static void NoDelay(int fd)
    {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    void Run()
    {
        std::vector<std::unique_ptr<Pair>> pairs;
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            // Forward what is due; wait for the next due chunk or new input.
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto& p : pairs)
                for (Way* w : {&p->up, &p->down}) {
                    while (!w->queue.empty() && w->queue.front().due <= now) {
                        Chunk& c = w->queue.front();
                        if (c.bytes.empty()) {
                            ::shutdown(w->to, SHUT_WR);
                            w->done = true;
                        } else {
                            for (std::size_t off = 0; off < c.bytes.size();) {
                                const ssize_t n = ::write(w->to, c.bytes.data() + off, c.bytes.size() - off);
                                if (n <= 0)
                                    break;
                                off += static_cast<std::size_t>(n);
                            }
                        }
                        w->queue.pop_front();
                    }
                    if (!w->queue.empty() && w->queue.front().due < next)
                        next = w->queue.front().due;
                }
            for (auto it = pairs.begin(); it != pairs.end();) {
                if ((*it)->up.done && (*it)->down.done) {
                    lastConnectionNs_ =
                        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - (*it)->accepted).count();
                    ++ended_;
                    ::close((*it)->up.from);
                    ::close((*it)->down.from);
                    it = pairs.erase(it);
                } else {
                    ++it;
                }
            }
            std::vector<pollfd> fds{{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            std::vector<Way*> ways;
            for (auto& p : pairs)
                for (Way* w : {&p->up, &p->down})
                    if (!w->readEnded) {
                        fds.push_back({w->from, POLLIN, 0});
                        ways.push_back(w);
                    }
            timespec wait{};
            timespec* waitFor = nullptr;
            if (next != Clock::time_point::max()) {
                const auto ns = std::max<long long>(
                    0, std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now()).count());
                wait.tv_sec = static_cast<time_t>(ns / 1000000000);
                wait.tv_nsec = static_cast<long>(ns % 1000000000);
                waitFor = &wait;
            }
            if (::ppoll(fds.data(), fds.size(), waitFor, nullptr) < 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? ConnectTo(target_) : -1;
                if (server >= 0) {
                    NoDelay(client);
                    NoDelay(server);
                    auto p = std::make_unique<Pair>();
                    p->accepted = Clock::now();
                    p->up.from = client;
                    p->up.to = server;
                    p->down.from = server;
                    p->down.to = client;
                    pairs.push_back(std::move(p));
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            const Clock::time_point read = Clock::now();
            for (std::size_t i = 0; i < ways.size(); ++i) {
                if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                Way* w = ways[i];
                const ssize_t n = ::read(w->from, buffer.data(), buffer.size());
                if (n > 0) {
                    w->queue.push_back({read + half_, std::string(buffer.data(), static_cast<std::size_t>(n))});
                } else {
                    w->readEnded = true;
                    w->queue.push_back({read + half_, std::string()});
                }
            }
        }
        for (auto& p : pairs) {
            ::close(p->up.from);
            ::close(p->down.from);
        }
    }

    quint16 target_;
    Clock::duration half_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> lastConnectionNs_{0};
    std::atomic<int> ended_{0};
    std::thread thread_;
};

// strace -c attached to the window's thread (not the relay's) while it
// lives, when TARNOCK_BENCH_STRACE names the file for its table.
class SystemCallCount {
public:
    SystemCallCount()
    {
        const QString out = qEnvironmentVariable("TARNOCK_BENCH_STRACE");
        if (out.isEmpty())
            return;
        strace_.setProcessChannelMode(QProcess::SeparateChannels);
        strace_.start(QStringLiteral("strace"), {QStringLiteral("-c"), QStringLiteral("-o"), out,
                                                 QStringLiteral("-p"), QString::number(::getpid())});
        // Counting begins once strace says it is attached.
        QByteArray said;
        WaitInEventLoop(
            [this, &said] {
                said += strace_.readAllStandardError();
                return said.contains("attached") || strace_.state() == QProcess::NotRunning;
            },
            60000);
    }
    ~SystemCallCount()
    {
        if (strace_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(strace_.processId()), SIGINT);
        WaitInEventLoop([this] { return strace_.state() == QProcess::NotRunning; }, 60000);
    }

private:
    QProcess strace_;
};

constexpr int kRoundTrips[] = {0, 10, 40};

// Pairs of passes per distance where nothing is new, and starts anew.
constexpr int kPairs = 5;
constexpr int kStarts = 5;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Retention, in days, as the benchmarks' second argument.
constexpr int kRetentions[] = {0, 1};

// Each retention polls a mailbox of its own: a growing one grows per run.
QByteArray UserFor(int messages, const char* kind, int retention)
{
    return kind + QByteArray::number(messages) + "r" + QByteArray::number(retention);
}

DovecotFixture* Dovecot(benchmark::State& state)
{
    static std::unique_ptr<DovecotFixture> dc;
    if (!dc) {
        if (!DovecotFixture::unavailableReason().isEmpty()) {
            state.SkipWithError("dovecot is not installed");
            return nullptr;
        }
        QString why;
        std::vector<DovecotUser> users;
        std::vector<int> sizes;
        for (int retention : kRetentions)
            for (const auto& [messages, kind] : {std::pair{1000, "same"}, {10000, "same"}, {1000, "grows"}}) {
                users.push_back({UserFor(messages, kind, retention), "benchpw"});
                sizes.push_back(messages);
            }
        dc = DovecotFixture::start(users, &why);
        for (std::size_t i = 0; dc && i < users.size(); ++i)
            if (!dc->seed(users[i].name, MakeBenchMessages(sizes[i], users[i].name), &why))
                dc.reset();
        if (!dc) {
            state.SkipWithError(("dovecot: " + why).toStdString().c_str());
            return nullptr;
        }
    }
    return dc.get();
}

// The window's application, what it judges with and dovecot; null (the
// benchmark skipped) when one is missing.
DovecotFixture* SetUpRun(benchmark::State& state)
{
    EnsureWidgetApplication();
    if (!StarterSetUp()) {
        state.SkipWithError("the text library or the shipped plug-ins did not load");
        return nullptr;
    }
    return Dovecot(state);
}

// Tarnock's side: the shown window with the account of the user, whose
// server port the pass goes to, its cache on a disk.
struct TarnockSide {
    BenchWindow w{BenchDiskFolderRoot()};
    quint16 port = 0;
    QByteArray user;
    bool Make(quint16 serverPort, const QByteArray& u, int retention)
    {
        port = serverPort;
        user = u;
        w.rulesFile = QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf");
        w.retentionDays = retention;
        return Restart();
    }
    // The program started anew over the same folder and cache.
    bool Restart() { return w.Make(port, "benchpw", 0, true, user) && w.form->VirtualTree->GetFirstChild(nullptr); }
    // Wall seconds of one pass to the port (until the window summed it up),
    // or -1; the processor time it took.
    double Pass(quint16 to, double* cpuMs = nullptr)
    {
        w.account->Port = QByteArray::number(to);
        QElapsedTimer t;
        t.start();
        const double cpu = ThreadCpuMs();
        if (!RunPass(w, 3600000))
            return -1;
        if (cpuMs)
            *cpuMs = ThreadCpuMs() - cpu;
        if (!PassSummed())
            return -1;
        return t.nsecsElapsed() / 1e9;
    }
};

// fetchmail's side: a home of its own (lock and id files), keep mode.
struct FetchmailSide {
    QTemporaryDir home;
    QByteArray user;
    bool Make(const QByteArray& u)
    {
        user = u;
        return !QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty() && home.isValid();
    }
    // Seconds of one run to the port, or -1.
    double Run(quint16 port)
    {
        QElapsedTimer t;
        t.start();
        const ClientRun run = RunFetchmail(
            home.path(),
            "poll 127.0.0.1 with proto POP3 and port " + QByteArray::number(port) + " and timeout 600 uidl\n"
                "  user \"" + user + "\" there with password \"benchpw\" is \"bench\" here\n"
                "  options keep no rewrite no stripcr no forcecr\n  sslproto ''\n  bsmtp /dev/null\n",
            3600000, false);
        const double s = t.nsecsElapsed() / 1e9;
        // 0: mail fetched, 1: none new.
        if (!run.finished || (run.exitCode != 0 && run.exitCode != 1)) {
            fprintf(stderr, "fetchmail: %s\n", run.output.constData());
            return -1;
        }
        return s;
    }
};

// Both sides' caches filled straight from dovecot, and a pass of Tarnock's
// that reads every stored header once (as the first pass after a start).
bool Prime(benchmark::State& state, DovecotFixture* dc, TarnockSide& t, FetchmailSide& f, const QByteArray& user,
           int messages, int retention)
{
    if (!t.Make(dc->port(), user, retention) || !f.Make(user)) {
        state.SkipWithError("set-up failed (fetchmail installed?)");
        return false;
    }
    if (t.Pass(dc->port()) < 0 || CachedMessages(t.w) != messages || t.Pass(dc->port()) < 0
        || f.Run(dc->port()) < 0) {
        state.SkipWithError("filling the caches failed");
        return false;
    }
    return true;
}

std::string Rtt(int ms)
{
    return std::to_string(ms) + "ms";
}

// Both sides poll through the relay at every round trip in turn; before
// each pass `fresh` new messages arrive in the mailbox.
void PassesAtEveryDistance(benchmark::State& state, const char* mailbox, int fresh)
{
    DovecotFixture* dc = SetUpRun(state);
    if (!dc)
        return;
    const int messages = static_cast<int>(state.range(0));
    const int retention = static_cast<int>(state.range(1));
    const QByteArray user = UserFor(messages, mailbox, retention);
    for (auto _ : state) {
        TarnockSide t;
        FetchmailSide f;
        if (!Prime(state, dc, t, f, user, messages, retention))
            return;
        double total = 0;
        int held = messages;
        for (int rtt : kRoundTrips) {
            if (fresh > 0) {
                QString why;
                if (!dc->seed(user, MakeBenchMessages(fresh, user + "new" + QByteArray::number(rtt)), &why)) {
                    state.SkipWithError(why.toStdString().c_str());
                    return;
                }
                held += fresh;
            }
            DistanceRelay relay(dc->port(), rtt);
            // New mail arrives once per distance: one pair sees it.
            const int pairs = fresh > 0 ? 1 : kPairs;
            std::vector<double> tarnock, fetchmail, ratios, cpus;
            for (int pair = 0; pair < pairs; ++pair) {
                double cpu = 0;
                const double ts = t.Pass(relay.port(), &cpu) < 0 ? -1 : relay.ConnectionSeconds(2 * pair + 1);
                const double fc = ts < 0 || f.Run(relay.port()) < 0 ? -1 : relay.ConnectionSeconds(2 * pair + 2);
                if (fc < 0 || CachedMessages(t.w) != held) {
                    state.SkipWithError("a pass failed");
                    return;
                }
                tarnock.push_back(ts);
                fetchmail.push_back(fc);
                ratios.push_back(ts / fc);
                cpus.push_back(cpu / held);
            }
            state.counters["tarnock_s_" + Rtt(rtt)] = Median(tarnock);
            state.counters["fetchmail_s_" + Rtt(rtt)] = Median(fetchmail);
            state.counters["ratio_" + Rtt(rtt)] = Median(ratios);
            state.counters["cpu_ms_per_msg_" + Rtt(rtt)] = Median(cpus);
            total += Median(tarnock);
        }
        if (fresh == 0) {
            // The program started anew: its first pass reads the stored
            // headers, the next one finds them unchanged.
            std::vector<double> firsts, steadies, ratios, firstWholes, steadyWholes;
            for (int start = 0; start < kStarts; ++start) {
                DistanceRelay relay(dc->port(), 0);
                const double firstWhole = t.Restart() ? t.Pass(relay.port()) : -1;
                const double first = firstWhole < 0 ? -1 : relay.ConnectionSeconds(1);
                double steady = -1, steadyWhole = -1;
                if (first >= 0) {
                    // The table counts one steady pass.
                    std::optional<SystemCallCount> counted;
                    if (start == 0)
                        counted.emplace();
                    steadyWhole = t.Pass(relay.port());
                    steady = steadyWhole < 0 ? -1 : relay.ConnectionSeconds(2);
                }
                if (steady < 0) {
                    state.SkipWithError("the pass after a start failed");
                    return;
                }
                firsts.push_back(first);
                steadies.push_back(steady);
                ratios.push_back(first / steady);
                firstWholes.push_back(firstWhole);
                steadyWholes.push_back(steadyWhole);
            }
            state.counters["first_pass_s"] = Median(firsts);
            state.counters["steady_pass_s"] = Median(steadies);
            state.counters["first_over_steady"] = Median(ratios);
            state.counters["first_whole_s"] = Median(firstWholes);
            state.counters["steady_whole_s"] = Median(steadyWholes);
        }
        state.SetIterationTime(total);
    }
}

void BM_NothingNew(benchmark::State& state)
{
    PassesAtEveryDistance(state, "same", 0);
}

void BM_HundredNew(benchmark::State& state)
{
    PassesAtEveryDistance(state, "grows", 100);
}

} // namespace

BENCHMARK(BM_NothingNew)->ArgNames({"messages", "retention"})->ArgsProduct({{1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HundredNew)->ArgNames({"messages", "retention"})->ArgsProduct({{1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
