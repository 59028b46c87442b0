/*
 * Wraps setxattr, removexattr, rename and unlink so that each call first goes through Step and
 * then to the C library's own function. Once Watch has set a folder prefix, Step numbers each call
 * on a path under it, appends a line to the log and, at the chosen number, kills the process with
 * SIGKILL. RunInChild forks, sets the watch only in the child and reports how the child ended;
 * ReadSteps reads the log back line by line.
 */
#include "kill_at_step.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray g_folder;
QByteArray g_log;
int g_killAt = 0;
int g_count = 0;

template <class F>
F Real(const char* name)
{
    // RTLD_NEXT finds the next definition after this one, the C library's, so a wrapper never
    // calls itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Counts a step on path and kills the process when it is the chosen one.
void Step(const char* op, const char* path, const QByteArray& detail = QByteArray())
{
    // An empty folder means no watch, so calls pass through uncounted; the match is a plain byte
    // prefix.
    if (g_folder.isEmpty() || !path || std::strncmp(path, g_folder.constData(), g_folder.size()) != 0)
        return;
    // The open, write and close below may set errno, so it is saved and restored.
    const int saved = errno;
    ++g_count;
    // For example, folder "/tmp/c/" and a third step unlinking "/tmp/c/a/Hdr-1" gives "3 unlink
    // a/Hdr-1".
    QByteArray line = QByteArray::number(g_count) + ' ' + op + ' ' + QByteArray(path).mid(g_folder.size());
    if (!detail.isEmpty())
        line += ' ' + detail;
    line += '\n';
    // The line is written straight to the file, with no buffer, so it is there before a kill.
    const int fd = ::open(g_log.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, line.constData(), static_cast<size_t>(line.size()));
        ::close(fd);
    }
    // The kill comes before the real call, so step n itself never happens.
    if (g_count == g_killAt)
        ::kill(::getpid(), SIGKILL);
    errno = saved;
}

} // namespace

extern "C" {

int setxattr(const char* path, const char* name, const void* value, size_t size, int flags)
{
    static const auto real = Real<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr");
    Step("setxattr", path, QByteArray(static_cast<const char*>(value), static_cast<qsizetype>(size)));
    return real(path, name, value, size, flags);
}

int removexattr(const char* path, const char* name)
{
    static const auto real = Real<int (*)(const char*, const char*)>("removexattr");
    Step("removexattr", path);
    return real(path, name);
}

int rename(const char* from, const char* to)
{
    static const auto real = Real<int (*)(const char*, const char*)>("rename");
    // A rename is counted under its target path.
    Step("rename", to);
    return real(from, to);
}

int unlink(const char* path)
{
    static const auto real = Real<int (*)(const char*)>("unlink");
    Step("unlink", path);
    return real(path);
}

} // extern "C"

namespace kill_at_step {

void Watch(const QByteArray& folder, const QByteArray& logPath, int n)
{
    g_folder = folder;
    g_log = logPath;
    g_killAt = n;
    g_count = 0;
}

QList<QByteArray> ReadSteps(const QByteArray& logPath)
{
    QFile f(QFile::decodeName(logPath));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> steps = f.readAll().split('\n');
    if (!steps.isEmpty() && steps.last().isEmpty())
        steps.removeLast();
    return steps;
}

int ThreadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

ChildRun RunInChild(const QByteArray& folder, const QByteArray& logPath, int n, const std::function<int()>& work)
{
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    // A failed fork gives the default: not killed, exit code -1.
    if (pid < 0)
        return {};
    if (pid == 0) {
        Watch(folder, logPath, n);
        // No destructor of the parent's objects runs here.
        ::_exit(work());
    }
    int status = 0;
    // Retries a wait cut short by a signal.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildRun run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace kill_at_step
