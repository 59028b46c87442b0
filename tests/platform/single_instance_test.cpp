#include "platform/single_instance.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(SingleInstance, SecondStartSignalsTheFirst)
{
    EnsureCoreApplication();
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    SingleInstance first("TEST-SHOWWINDOW");
    ASSERT_TRUE(first.Acquire());
    EXPECT_FALSE(first.IsSignalled());

    SingleInstance second("TEST-SHOWWINDOW");
    EXPECT_FALSE(second.Acquire());
    EXPECT_TRUE(WaitUntil([&] { return first.IsSignalled(); }));
    EXPECT_TRUE(first.TakeSignal());
    EXPECT_FALSE(first.IsSignalled());
}

TEST(SingleInstance, StaleSocketOfACrashIsReplaced)
{
    EnsureCoreApplication();
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString path = SingleInstance::SocketPath("TEST-STALE");
    {
        QFile stale(path);  // a leftover file nobody listens on
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance first("TEST-STALE");
    EXPECT_TRUE(first.Acquire());
}

} // namespace
