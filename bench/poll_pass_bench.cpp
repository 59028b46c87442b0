// One full poll pass of 1,000 messages of about 5 KB from dovecot (every
// header with TOP, every message with RETR into the cache); then a mail
// client fetching them all from Tarnock's local server; and the same client
// fetching them directly from dovecot, for comparison.
#include "bench_messages.h"
#include "bench_window.h"
#include "blocking_pop3_client.h"
#include "dovecot_fixture.h"
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/pop3_server.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMessages = 1000;

std::vector<QByteArray> MakeMessages()
{
    return MakeBenchMessages(kMessages, "poll");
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
        dc = DovecotFixture::start({{"bench", "benchpw"}}, &why);
        if (!dc || !dc->seed("bench", MakeMessages(), &why)) {
            dc.reset();
            state.SkipWithError(("dovecot: " + why).toStdString().c_str());
            return nullptr;
        }
    }
    return dc.get();
}

// A main window in a fresh program folder with one account on dovecot:
// nothing cached, so a pass fetches everything.
struct PollSetup : BenchWindow {
    bool Make(quint16 port) { return BenchWindow::Make(port, "benchpw"); }
};

bool RunPass(TPOP3ServerFilterForm* form)
{
    form->cmPollServerClick();
    return WaitUntil([] { return !PollPassEnded && !ImmediatePoll; }, 300000);
}

void BM_PollPass(benchmark::State& state)
{
    EnsureWidgetApplication();
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    for (auto _ : state) {
        state.PauseTiming();
        auto setup = std::make_unique<PollSetup>();
        if (!setup->Make(dc->port())) {
            state.SkipWithError("set-up failed");
            return;
        }
        state.ResumeTiming();
        if (!RunPass(setup->form.get())) {
            state.SkipWithError("the pass did not end");
            return;
        }
        state.PauseTiming();
        const int got = QDir(QFile::decodeName(setup->account->Folder))
                            .entryList({QStringLiteral("Msg-*.txt")}, QDir::Files)
                            .size();
        setup.reset();
        state.ResumeTiming();
        if (got != kMessages) {
            state.SkipWithError("not every message was downloaded");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

bool FetchAll(quint16 port, const std::string& user, const std::string& password)
{
    std::string error;
    return ::FetchAll(port, user, password, kMessages, &error) > 0;
}

void BM_ClientFromTarnock(benchmark::State& state)
{
    EnsureWidgetApplication();
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    PollSetup setup;
    if (!setup.Make(dc->port()) || !RunPass(setup.form.get())) {
        state.SkipWithError("the poll pass failed");
        return;
    }
    TPOP3ServerFilterForm* form = setup.form.get();
    form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
    form->EditServerPort->setText(QStringLiteral("0"));  // any free port
    form->ButtonStartClick();
    const quint16 port = form->Pop3Server1->ListeningPort();
    const std::string login = "bench#127.0.0.1:" + std::to_string(dc->port());
    for (auto _ : state) {
        // The server runs on this thread's event loop; the client reads from
        // another thread, as a separate program would.
        QEventLoop loop;
        std::atomic<bool> ok{false};
        std::thread client([&] {
            ok = FetchAll(port, login, "benchpw");
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        loop.exec();
        client.join();
        if (!ok) {
            state.SkipWithError("fetch from Tarnock failed");
            break;
        }
        // The account is free again once the session's QUIT is handled.
        WaitUntil([&] { return setup.account->NoMailClient; }, 5000);
    }
    form->SetServerActive(false);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_ClientFromDovecot(benchmark::State& state)
{
    EnsureWidgetApplication();
    DovecotFixture* dc = Dovecot(state);
    if (!dc)
        return;
    for (auto _ : state)
        if (!FetchAll(dc->port(), "bench", "benchpw")) {
            state.SkipWithError("fetch failed");
            return;
        }
    state.SetItemsProcessed(state.iterations() * kMessages);
}

} // namespace

BENCHMARK(BM_PollPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFromTarnock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ClientFromDovecot)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
