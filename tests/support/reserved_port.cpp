/*
 * Picks a loopback port outside the kernel's ephemeral range. The search starts at a random offset
 * and walks the whole range with wraparound. A port is claimed by an exclusive flock on a per-port
 * file in a per-user temp folder, and only then probed for binding. The lock file's descriptor
 * stays open, so the claim lasts until the process ends.
 */
#include "reserved_port.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The system's own range for outgoing connections and port 0 binds.
void ephemeralRange(int& low, int& high)
{
    // Fallback bounds, kept when the proc file can't be read or does not hold exactly two numbers.
    low = 32768;
    high = 60999;
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (f.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = f.readAll().simplified().split(' ');
        if (parts.size() == 2) {
            low = parts[0].toInt();
            high = parts[1].toInt();
        }
    }
}

// Below the system's range when there is room for it, else above.
void reservedRange(int& first, int& last)
{
    int low = 0, high = 0;
    ephemeralRange(low, high);
    // For a system range starting at 32768, the range is 10000 to 32767. The lower side is used
    // only when it would hold at least 2001 ports.
    if (low - 1 >= 12000) {
        first = 10000;
        last = low - 1;
    } else {
        first = high + 1;
        last = 65535;
    }
}

QString lockFolder()
{
    return QDir::tempPath() + QStringLiteral("/tarnock-test-ports-") + QString::number(::getuid());
}

bool bindable(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

} // namespace

quint16 ReservedPort()
{
    int first = 0, last = 0;
    reservedRange(first, last);
    const QString folder = lockFolder();
    if (!QDir().mkpath(folder))
        return 0;
    const int count = last - first + 1;
    const int start = QRandomGenerator::global()->bounded(count);
    for (int i = 0; i < count; ++i) {
        // For example, with count 3 and start 5 the offsets are 2, 0, 1, so every port in the
        // range is tried once.
        const auto port = static_cast<quint16>(first + (start + i) % count);
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/") + QString::number(port));
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        // Held until the program ends: the descriptor is never closed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && bindable(port))
            return port;
        ::close(fd);
    }
    return 0;
}
