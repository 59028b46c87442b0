// A request to end (SIGTERM, SIGINT, SIGHUP) reaches the event loop, and
// ending the handler gives back everything it took.
#include "platform/unix_signals.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>

namespace {

int OpenFileCount()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(CloseRequestHandler, SignalsReachTheLoopAndEndingFreesWhatItTook)
{
    EnsureCoreApplication();
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
    const int files = OpenFileCount();
    // Twice, as a second program run in one process would.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        int calls = 0;
        InstallCloseRequestHandler([&calls] { ++calls; });
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            const int expected = calls + 1;
            ASSERT_EQ(::raise(sig), 0);
            ASSERT_TRUE(WaitUntil([&] { return calls == expected; }));
        }
        InstallCloseRequestHandler({});
        EXPECT_EQ(OpenFileCount(), files);
        EXPECT_TRUE(QCoreApplication::instance()->findChildren<QSocketNotifier*>().isEmpty());
        struct sigaction after = {};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

} // namespace
