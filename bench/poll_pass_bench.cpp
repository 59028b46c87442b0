// A full poll pass over a mailbox of 1,000 or 10,000 messages of about 5 KB
// in dovecot (every header with TOP, every message with RETR into the
// cache), with the main window hidden (as started with /auto) and shown
// (offscreen), beside a plain client that asks dovecot the same commands in
// the same run; then a mail client fetching every message from Tarnock's
// local server, hidden and shown, beside the same client reading dovecot.
//
// Waiting happens blocked in the event loop; the cache lies on tmpfs (see
// bench_window.h). Each iteration runs every side once, so the ratios
// reported are of the same run:
//   hidden_ms, shown_ms, plain_ms   milliseconds per message
//   hidden_cpu_ms, shown_cpu_ms      of them, processor time of Tarnock's
//                                    thread (steadier on a loaded machine)
//   shown_vs_hidden, shown_vs_hidden_cpu, hidden_vs_plain
//   held_MB_per_1000                 heap the shown pass holds at its end
//                                    (the window with its rows and logs)
#include "bench_messages.h"
#include "bench_window.h"
#include "blocking_pop3_client.h"
#include "dovecot_fixture.h"
#include "proxy/pop3_server.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>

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

// One dovecot for the run, with a mailbox of each size.
DovecotFixture* Dovecot(benchmark::State& state)
{
    static std::unique_ptr<DovecotFixture> dc;
    if (!dc) {
        if (!DovecotFixture::unavailableReason().isEmpty()) {
            state.SkipWithError("dovecot is not installed");
            return nullptr;
        }
        QString why;
        dc = DovecotFixture::start({{UserFor(1000), "benchpw"}, {UserFor(10000), "benchpw"}}, &why);
        if (!dc || !dc->seed(UserFor(1000), MakeBenchMessages(1000, "poll"), &why)
            || !dc->seed(UserFor(10000), MakeBenchMessages(10000, "poll"), &why)) {
            dc.reset();
            state.SkipWithError(("dovecot: " + why).toStdString().c_str());
            return nullptr;
        }
    }
    return dc.get();
}

// The pass is over for the mail when its session is over and its client
// freed (and the window shows what it brought).
bool RunPass(BenchWindow& w)
{
    w.form->cmPollServerClick();
    ClientCustomData* a = w.account;
    return WaitInEventLoop([a] { return !a->Busy && a->PollClient.isNull(); }, 600000);
}

// Then the status timer sums the pass up.
bool PassSummed()
{
    return WaitInEventLoop([] { return !PollPassEnded && !ImmediatePoll; }, 60000);
}

// Apart, so that a profiler can tell the two (valgrind --toggle-collect).
[[gnu::noipa]] bool HiddenPass(BenchWindow& w) { return RunPass(w); }
[[gnu::noipa]] bool ShownPass(BenchWindow& w) { return RunPass(w); }

int CachedMessages(const BenchWindow& w)
{
    return QDir(QFile::decodeName(w.account->Folder)).entryList({QStringLiteral("Msg-*.txt")}, QDir::Files).size();
}

// Bytes of heap in use.
double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Processor time of this thread, in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One pass in a fresh program folder: milliseconds, or -1 on failure.
double TimedPass(benchmark::State& state, quint16 port, int messages, bool shown, double* heldMB, double* cpuMs)
{
    const double before = HeapBytes();
    BenchWindow w;
    if (!w.Make(port, "benchpw", 0, shown, UserFor(messages))) {
        state.SkipWithError("set-up failed");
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
    *cpuMs = ThreadCpuMs() - cpu;
    if (!PassSummed()) {
        state.SkipWithError("the pass was not summed up");
        return -1;
    }
    if (heldMB)
        *heldMB = (HeapBytes() - before) / (1024.0 * 1024.0);
    if (CachedMessages(w) != messages) {
        state.SkipWithError("not every message was downloaded");
        return -1;
    }
    return ms;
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
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    const int messages = static_cast<int>(state.range(0));
    double plain = 0, hidden = 0, shown = 0, held = 0, hiddenCpu = 0, shownCpu = 0;
    for (auto _ : state) {
        double mb = 0, hc = 0, sc = 0;
        const double p = TimedPlainPoll(state, dc->port(), messages);
        const double h = p < 0 ? -1 : TimedPass(state, dc->port(), messages, false, nullptr, &hc);
        const double s = h < 0 ? -1 : TimedPass(state, dc->port(), messages, true, &mb, &sc);
        if (s < 0)
            return;
        plain += p;
        hidden += h;
        shown += s;
        held += mb;
        hiddenCpu += hc;
        shownCpu += sc;
        state.SetIterationTime(s / 1000.0);
    }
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
    if (!w.Make(dc->port(), "benchpw", 0, false, UserFor(messages)) || !RunPass(w) || !PassSummed()) {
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

BENCHMARK(BM_PollPass)->ArgName("messages")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);
BENCHMARK(BM_ClientFromTarnock)->ArgName("messages")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1);

BENCHMARK_MAIN();
