/*
 * Runs one server process for each PeerProcess. start picks a reserved port, lets the caller's
 * Configure write files for that port, launches the program and polls the port until a line
 * starting with "+OK" arrives. A failed greeting is retried on a new port only when the process
 * output or the caller's log mentions "in use", up to StartAttempts times; any other failure ends
 * start at once. stop is shared by the retry path, the destructor and callers, and does nothing
 * once process_ is gone.
 */
#include "peer_process.h"

#include "reserved_port.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Bounds of the start-up: the servers answer within well under a second.
constexpr int GreetingWaitMs = 15000;
// stop may wait this long twice, once after SIGTERM and once after SIGKILL.
constexpr int StopWaitMs = 10000;
constexpr int StartAttempts = 4;

} // namespace

PeerProcess::PeerProcess() = default;

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(const Configure& configure, const std::function<QByteArray()>& log, QString* error)
{
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        port_ = ReservedPort();
        if (port_ == 0) {
            *error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        Command command;
        // A configuration failure is not a port clash, so it is not retried.
        if (!configure(port_, &command, error))
            return false;
        // In the foreground, the server is our child: its pid is the one we
        // stop, and nothing is left behind when the test ends.
        process_ = std::make_unique<QProcess>();
        process_->setProgram(command.program);
        process_->setArguments(command.arguments);
        // Merged channels put stderr into readAll too; with an outputFile set, both go to the file
        // and readAll returns nothing.
        process_->setProcessChannelMode(QProcess::MergedChannels);
        if (!command.outputFile.isEmpty())
            process_->setStandardOutputFile(command.outputFile);
        process_->start();
        if (!process_->waitForStarted(5000)) {
            *error = QStringLiteral("%1 did not start: %2").arg(command.program, process_->errorString());
            process_.reset();
            return false;
        }
        if (waitForGreeting(log, error))
            return true;
        // Collected before stop, because stop resets process_.
        const QByteArray output = process_->readAll() + log();
        stop();
        if (!output.contains("in use"))
            return false;
    }
    // Reached after StartAttempts clashes; *error holds the last waitForGreeting message.
    return false;
}

bool PeerProcess::waitForGreeting(const std::function<QByteArray()>& log, QString* error)
{
    const QString name = QFileInfo(process_->program()).fileName();
    QDeadlineTimer deadline(GreetingWaitMs);
    while (!deadline.hasExpired()) {
        if (process_->state() == QProcess::NotRunning) {
            *error = QStringLiteral("%1 exited: %2 %3")
                         .arg(name, QString::fromUtf8(process_->readAll()), QString::fromUtf8(log()));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        // A refused connection returns at once, so the else branch adds the pause between probes.
        if (probe.waitForConnected(200)) {
            QByteArray line;
            QDeadlineTimer lineDeadline(2000);
            // Reads until a line end arrives or two seconds pass, whichever comes first.
            while (!line.contains('\n') && !lineDeadline.hasExpired()
                   && probe.waitForReadyRead(int(lineDeadline.remainingTime())))
                line += probe.readAll();
            // A reply not starting with "+OK" is dropped, and the loop probes again until the
            // deadline.
            if (line.startsWith("+OK")) {
                // QUIT ends the probe's session; abort then drops the socket without waiting for
                // the reply.
                probe.write("QUIT\r\n");
                probe.waitForBytesWritten(500);
                probe.abort();
                return true;
            }
        } else {
            process_->waitForFinished(50);  // a short pause that also notices an exit
        }
    }
    *error = QStringLiteral("%1 did not answer on 127.0.0.1:%2 in time: %3")
                 .arg(name)
                 .arg(port_)
                 .arg(QString::fromUtf8(log()));
    return false;
}

bool PeerProcess::stop()
{
    if (!process_)
        return true;
    bool ok = true;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();  // SIGTERM to its pid
        if (!process_->waitForFinished(StopWaitMs)) {
            process_->kill();
            ok = process_->waitForFinished(StopWaitMs);
        }
    }
    process_.reset();
    return ok;
}

qint64 PeerProcess::pid() const
{
    // 0 when no process has been started or after stop.
    return process_ ? process_->processId() : 0;
}

QString FindServerProgram(const QString& name)
{
    QString exe = QStandardPaths::findExecutable(name);
    if (exe.isEmpty())
        exe = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return exe;
}

bool WritePeerFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncate replaces any earlier content, so a retry rewrites the configuration whole.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

bool MailOwner(unsigned* uid, unsigned* gid, QString* error)
{
    if (geteuid() != 0) {
        *uid = geteuid();
        *gid = getegid();
        return true;
    }
    // As root, the mail owner is looked up by these fixed names.
    const passwd* pw = getpwnam("nobody");
    const group* gr = getgrnam("nogroup");
    if (!pw || !gr) {
        *error = QStringLiteral("no user nobody or group nogroup");
        return false;
    }
    *uid = pw->pw_uid;
    *gid = gr->gr_gid;
    return true;
}
