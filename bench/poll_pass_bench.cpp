// A full poll pass over a mailbox of 1,000, 10,000 or 50,000 messages of
// about 5 KB in dovecot (every header with TOP, every message with RETR into
// the cache), judged by the starter rules with the shipped plug-ins and the
// text library as a new user's program judges them, with the main window
// hidden (as started with /auto) and shown
// (offscreen), beside a plain client that asks dovecot the same commands in
// the same run; then a mail client fetching every message from Tarnock's
// local server, hidden and shown, beside the same client reading dovecot.
//
// Waiting happens blocked in the event loop; the cache lies on tmpfs (see
// bench_window.h), where a sync costs nothing, and again on a disk (the
// system's temporary folder, or TARNOCK_BENCH_DISK_FOLDER), where it waits
// for the disk. Each iteration runs every side once, so the ratios
// reported are of the same run:
//   hidden_ms, shown_ms, plain_ms   milliseconds per message
//   hidden_cpu_ms, shown_cpu_ms      of them, processor time of Tarnock's
//                                    thread (steadier on a loaded machine)
//   shown_vs_hidden, shown_vs_hidden_cpu, hidden_vs_plain
//   held_MB_per_1000                 heap the shown pass holds at its end
//                                    (the window with its rows and logs)
//   disk_hidden_ms, disk_shown_ms    the passes with the cache on the disk
//   disk_vs_tmpfs_hidden, _shown     pass time with syncs / without
//   syncs_per_msg                    file and folder syncs of a pass on the
//                                    disk, per message
//   reread_cpu_ms_hidden, _shown     processor time per message of a second
//                                    pass, where nothing changed (it reads
//                                    every stored header once)
//   cached_cpu_ms_hidden, _shown     the same of a third pass (it reads none)
//   plain_cached_cpu_ms              the plain client's, asking the same of
//                                    the cached mailbox (UIDL of each)
#include "bench_messages.h"
#include "bench_starter.h"
#include "bench_window.h"
#include "blocking_pop3_client.h"
#include "dovecot_fixture.h"
#include "proxy/download_file.h"
#include "proxy/pop3_server.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSet>

#include <malloc.h>
#include <time.h>

#include <memory>
#include <string>
#include <thread>

namespace {

QByteArray UserFor(int messages)
{
    return "bench" + QByteArray::number(messages);
}

// One dovecot for the run, with a mailbox of each size, filled when a
// benchmark first asks for it.
DovecotFixture* Dovecot(benchmark::State& state)
{
    static std::unique_ptr<DovecotFixture> dc;
    static QSet<int> seeded;
    const int messages = static_cast<int>(state.range(0));
    QString why;
    if (!dc) {
        if (!DovecotFixture::unavailableReason().isEmpty()) {
            state.SkipWithError("dovecot is not installed");
            return nullptr;
        }
        dc = DovecotFixture::start({{UserFor(1000), "benchpw"}, {UserFor(10000), "benchpw"},
                                    {UserFor(50000), "benchpw"}},
                                   &why);
    }
    if (dc && !seeded.contains(messages)) {
        if (!dc->seed(UserFor(messages), MakeBenchMessages(messages, "poll"), &why))
            dc.reset();
        else
            seeded.insert(messages);
    }
    if (!dc) {
        seeded.clear();
        state.SkipWithError(("dovecot: " + why).toStdString().c_str());
        return nullptr;
    }
    return dc.get();
}

// How long a pass may take.
constexpr int kPassTimeoutMs = 600000;

// Apart, so that a profiler can tell the two (valgrind --toggle-collect).
[[gnu::noipa]] bool HiddenPass(BenchWindow& w) { return RunPass(w, kPassTimeoutMs); }
[[gnu::noipa]] bool ShownPass(BenchWindow& w) { return RunPass(w, kPassTimeoutMs); }

// Bytes of heap in use.
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Syncs that wait for the disk: each batch of downloads, each folder.
int& SyncCount()
{
    static int count = 0;
    return count;
}

void CountSyncs()
{
    DownloadFile::WatchBatchSyncsForTest([](int) { ++SyncCount(); });
    DownloadFile::WatchFolderSyncsForTest([](const QByteArray&) { ++SyncCount(); });
}

struct PassFigures {
    double heldMB = 0;
    double cpuMs = 0;
    double rereadCpuMs = 0;  // of a second pass, nothing changed
    double cachedCpuMs = 0;  // of a third one
};

// One pass in a fresh program folder under root, then (when asked) a
// second one with nothing new: milliseconds of the first, or -1 on failure.
double TimedPass(benchmark::State& state, quint16 port, int messages, bool shown, PassFigures* figures,
                 const QString& root = BenchFolderRoot(), bool again = false)
{
    const double before = HeapBytes();
    BenchWindow w(root);
    w.rulesFile = QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf");
    if (!w.Make(port, "benchpw", 0, shown, UserFor(messages))) {
        state.SkipWithError("set-up failed");
        return -1;
    }
    if (!w.form->VirtualTree->GetFirstChild(nullptr)) {
        state.SkipWithError("the starter rules did not load");
        return -1;
    }
    QElapsedTimer t;
    t.start();
    const double cpu = ThreadCpuMs();
    if (!(shown ? ShownPass(w) : HiddenPass(w))) {
        state.SkipWithError("the pass did not end");
        return -1;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    figures->cpuMs = ThreadCpuMs() - cpu;
    if (!PassSummed()) {
        state.SkipWithError("the pass was not summed up");
        return -1;
    }
    figures->heldMB = (HeapBytes() - before) / (1024.0 * 1024.0);
    if (CachedMessages(w) != messages) {
        state.SkipWithError("not every message was downloaded");
        return -1;
    }
    if (again) {
        // The second pass reads every stored header once; from the third
        // on, a pass where nothing changed reads none.
        for (double* cpuMs : {&figures->rereadCpuMs, &figures->cachedCpuMs}) {
            const double cpu2 = ThreadCpuMs();
            if (!(shown ? ShownPass(w) : HiddenPass(w)) || !PassSummed()) {
                state.SkipWithError("a pass over the cached mailbox did not end");
                return -1;
            }
            *cpuMs = ThreadCpuMs() - cpu2;
        }
    }
    return ms;
}

// A plain client's pass over the cached mailbox: processor time of this
// thread per message, or -1 on failure.
double PlainCachedCpuMs(benchmark::State& state, quint16 port, int messages)
{
    const double cpu = ThreadCpuMs();
    std::string error;
    if (!PollAll(port, UserFor(messages).toStdString(), "benchpw", messages, &error, false)) {
        state.SkipWithError(error.c_str());
        return -1;
    }
    return (ThreadCpuMs() - cpu) / messages;
}

// The same commands from a plain client: milliseconds, or -1 on failure.
double TimedPlainPoll(benchmark::State& state, quint16 port, int messages)
{
    QElapsedTimer t;
    t.start();
    std::string error;
    if (!PollAll(port, UserFor(messages).toStdString(), "benchpw", messages, &error)) {
        state.SkipWithError(error.c_str());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

void BM_PollPass(benchmark::State& state)
{
    EnsureWidgetApplication();
    if (!StarterSetUp()) {
        state.SkipWithError("the text library or the shipped plug-ins did not load");
        return;
    }
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    const int messages = static_cast<int>(state.range(0));
    double plain = 0, hidden = 0, shown = 0, held = 0, hiddenCpu = 0, shownCpu = 0;
    double diskHidden = 0, diskShown = 0, cachedHidden = 0, cachedShown = 0, rereadHidden = 0, rereadShown = 0;
    double plainCached = 0;
    int syncs = 0;
    CountSyncs();
    for (auto _ : state) {
        PassFigures hf, sf, dhf, dsf;
        const double p = TimedPlainPoll(state, dc->port(), messages);
        const double pc = p < 0 ? -1 : PlainCachedCpuMs(state, dc->port(), messages);
        plainCached += pc;
        const double h = p < 0 ? -1 : TimedPass(state, dc->port(), messages, false, &hf, BenchFolderRoot(), true);
        const double s = h < 0 ? -1 : TimedPass(state, dc->port(), messages, true, &sf, BenchFolderRoot(), true);
        SyncCount() = 0;
        const double dh = s < 0 ? -1 : TimedPass(state, dc->port(), messages, false, &dhf, BenchDiskFolderRoot());
        syncs += SyncCount();
        const double ds = dh < 0 ? -1 : TimedPass(state, dc->port(), messages, true, &dsf, BenchDiskFolderRoot());
        if (ds < 0)
            return;
        plain += p;
        hidden += h;
        shown += s;
        held += sf.heldMB;
        hiddenCpu += hf.cpuMs;
        shownCpu += sf.cpuMs;
        diskHidden += dh;
        diskShown += ds;
        cachedHidden += hf.cachedCpuMs;
        cachedShown += sf.cachedCpuMs;
        rereadHidden += hf.rereadCpuMs;
        rereadShown += sf.rereadCpuMs;
        state.SetIterationTime(s / 1000.0);
    }
    DownloadFile::WatchBatchSyncsForTest(nullptr);
    DownloadFile::WatchFolderSyncsForTest(nullptr);
    const double n = static_cast<double>(state.iterations()) * messages;
    state.counters["plain_ms"] = plain / n;
    state.counters["hidden_ms"] = hidden / n;
    state.counters["shown_ms"] = shown / n;
    state.counters["hidden_cpu_ms"] = hiddenCpu / n;
    state.counters["shown_cpu_ms"] = shownCpu / n;
    state.counters["shown_vs_hidden"] = shown / hidden;
    state.counters["shown_vs_hidden_cpu"] = shownCpu / hiddenCpu;
    state.counters["hidden_vs_plain"] = hidden / plain;
    state.counters["held_MB_per_1000"] = held / n * 1000.0;
    state.counters["disk_hidden_ms"] = diskHidden / n;
    state.counters["disk_shown_ms"] = diskShown / n;
    state.counters["disk_vs_tmpfs_hidden"] = diskHidden / hidden;
    state.counters["disk_vs_tmpfs_shown"] = diskShown / shown;
    state.counters["syncs_per_msg"] = syncs / n;
    state.counters["cached_cpu_ms_hidden"] = cachedHidden / n;
    state.counters["cached_cpu_ms_shown"] = cachedShown / n;
    state.counters["plain_cached_cpu_ms"] = plainCached / state.iterations();
    state.counters["reread_cpu_ms_hidden"] = rereadHidden / n;
    state.counters["reread_cpu_ms_shown"] = rereadShown / n;
    state.SetItemsProcessed(state.iterations() * messages);
}

// A mail client reading every message (RETR 1..n, lock-step) from Tarnock's
// local server, with the given pause before each command (3 ms designed).
double TimedClientFromTarnock(benchmark::State& state, BenchWindow& w, quint16 remotePort, int messages,
                              int pauseMs)
{
    TPOP3ServerFilterForm* form = w.form.get();
    form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
    form->EditServerPort->setText(QStringLiteral("0"));  // any free port
    form->ButtonStartClick();
    form->Pop3Server1->DelayAfterCmd = static_cast<std::uint8_t>(pauseMs);
    const quint16 port = form->Pop3Server1->ListeningPort();
    const std::string login = UserFor(messages).toStdString() + "#127.0.0.1:" + std::to_string(remotePort);
    // The server runs on this thread's event loop; the client reads from
    // another thread, as a separate program would.
    QEventLoop loop;
    std::size_t got = 0;
    std::string error;
    QElapsedTimer t;
    t.start();
    std::thread client([&] {
        got = FetchAll(port, login, "benchpw", messages, &error);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    client.join();
    const double ms = t.nsecsElapsed() / 1e6;
    // The account is free again once the session's QUIT is handled.
    WaitInEventLoop([&] { return w.account->NoMailClient; }, 5000);
    form->SetServerActive(false);
    if (!got) {
        state.SkipWithError(("fetch from Tarnock failed: " + error).c_str());
        return -1;
    }
    return ms;
}

double TimedClientFromDovecot(benchmark::State& state, quint16 port, int messages)
{
    QElapsedTimer t;
    t.start();
    std::string error;
    if (!FetchAll(port, UserFor(messages).toStdString(), "benchpw", messages, &error)) {
        state.SkipWithError(error.c_str());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

// The designed pause before each command of the local server.
constexpr int kPauseMs = 3;

// Counters (milliseconds per message): plain_ms (the client reading
// dovecot), hidden_ms and shown_ms (Tarnock with its pause), service_ms
// (Tarnock shown without the pause), and shown_vs_ceiling: the pause plus
// that service, against what the shown window took.
void BM_ClientFromTarnock(benchmark::State& state)
{
    EnsureWidgetApplication();
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    const int messages = static_cast<int>(state.range(0));
    BenchWindow w;
    if (!w.Make(dc->port(), "benchpw", 0, false, UserFor(messages)) || !RunPass(w, kPassTimeoutMs) || !PassSummed()) {
        state.SkipWithError("the poll pass failed");
        return;
    }
    double plain = 0, hidden = 0, shown = 0, service = 0;
    for (auto _ : state) {
        const double p = TimedClientFromDovecot(state, dc->port(), messages);
        const double h = p < 0 ? -1 : TimedClientFromTarnock(state, w, dc->port(), messages, kPauseMs);
        if (h < 0)
            return;
        // The same window, shown.
        w.form->resize(1000, 700);
        w.form->show();
        WaitInEventLoop([&] { return w.form->windowHandle()->isExposed(); }, 5000);
        const double s = TimedClientFromTarnock(state, w, dc->port(), messages, kPauseMs);
        const double z = s < 0 ? -1 : TimedClientFromTarnock(state, w, dc->port(), messages, 0);
        w.form->hide();
        if (z < 0)
            return;
        plain += p;
        hidden += h;
        shown += s;
        service += z;
        state.SetIterationTime(s / 1000.0);
    }
    const double n = static_cast<double>(state.iterations()) * messages;
    state.counters["plain_ms"] = plain / n;
    state.counters["hidden_ms"] = hidden / n;
    state.counters["shown_ms"] = shown / n;
    state.counters["service_ms"] = service / n;
    state.counters["shown_vs_ceiling"] = (kPauseMs + service / n) / (shown / n);
    state.counters["hidden_vs_ceiling"] = (kPauseMs + service / n) / (hidden / n);
    state.SetItemsProcessed(state.iterations() * messages);
}

} // namespace

BENCHMARK(BM_PollPass)->ArgName("messages")->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);
BENCHMARK(BM_ClientFromTarnock)->ArgName("messages")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
