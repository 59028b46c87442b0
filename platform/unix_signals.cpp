#include "platform/unix_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = 3;

int g_pipe[2] = {-1, -1};
std::function<void()> g_handler;
QSocketNotifier* g_notifier = nullptr;  // null also once the application freed it
bool g_installed = false;
struct sigaction g_previous[kSignalCount];

void onSignal(int)
{
    const char b = 1;
    // Only an async-signal-safe write here; the loop does the rest.
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
}

void removeHandler()
{
    g_handler = nullptr;
    if (!g_installed)
        return;
    g_installed = false;
    // The signals first: none may write to the pipe once it is closed.
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete g_notifier;
    g_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
} // namespace

void InstallCloseRequestHandler(std::function<void()> onCloseRequest)
{
    if (!onCloseRequest) {
        removeHandler();
        return;
    }
    g_handler = std::move(onCloseRequest);
    if (g_installed)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    g_installed = true;
    // Owned by the application as well, so it never outlives it.
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_notifier, &QObject::destroyed, [] { g_notifier = nullptr; });
    QObject::connect(g_notifier, &QSocketNotifier::activated, [] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (g_handler) {
            const auto handler = g_handler;
            handler();
        }
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &sa, &g_previous[i]);
}
