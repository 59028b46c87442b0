#include "platform/single_instance.h"
#include "qt_app.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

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

// Without a runtime folder the socket goes to a folder of ours in the
// temporary folder; a name taken there by a link or by another user's
// folder is not used.
TEST(SingleInstance, TemporaryFolderTakenByOthersIsNotUsed)
{
    QTemporaryDir tmp;
    QTemporaryDir elsewhere;
    const QByteArray oldTmp = qgetenv("TMPDIR");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    const QString ours = tmp.path() + QStringLiteral("/tarnock-%1").arg(getuid());
    const QByteArray oursBytes = QFile::encodeName(ours);

    // Free: our own folder, closed to others.
    EXPECT_EQ(SingleInstance::SocketPath("X"), ours + "/X");
    struct stat st;
    ASSERT_EQ(::lstat(oursBytes.constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    // A link put in its place.
    ASSERT_EQ(::rmdir(oursBytes.constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), oursBytes.constData()), 0);
    QString path = SingleInstance::SocketPath("X");
    EXPECT_FALSE(path.startsWith(ours + "/")) << path.toStdString();
    EXPECT_FALSE(path.startsWith(elsewhere.path() + "/")) << path.toStdString();
    EXPECT_TRUE(path.endsWith("/X"));

    // Another user's folder (only root can make one here).
    ASSERT_EQ(::unlink(oursBytes.constData()), 0);
    ASSERT_EQ(::mkdir(oursBytes.constData(), 0777), 0);
    if (::chown(oursBytes.constData(), 65534, 65534) == 0) {
        path = SingleInstance::SocketPath("X");
        EXPECT_FALSE(path.startsWith(ours + "/")) << path.toStdString();
    }

    qputenv("TMPDIR", oldTmp);
    if (oldTmp.isEmpty())
        qunsetenv("TMPDIR");
    if (!oldRuntime.isEmpty())
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

} // namespace
