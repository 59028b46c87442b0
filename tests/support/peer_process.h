#pragma once
// A real server that a test fixture runs as its child process (dovecot, GNU
// pop3d) on 127.0.0.1 at a port reserved for the test: started until it
// answers its greeting, stopped by its process id.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QProcess;

class PeerProcess {
public:
    struct Command {
        QString program;
        QStringList arguments;
        QString outputFile;  // where its output goes; kept in memory when empty
    };
    // Writes the server's configuration for the port and names its command;
    // false and *error when it cannot.
    using Configure = std::function<bool(quint16 port, Command* command, QString* error)>;

    PeerProcess();
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the server and waits (bounded) until it answers "+OK". A
    // reserved port is safe from the other tests, not from every other
    // program: one that took it meanwhile ("in use" in the output or log)
    // makes it try another. False and *error (with the output and log())
    // when it does not come up.
    bool start(const Configure& configure, const std::function<QByteArray()>& log, QString* error);
    // SIGTERM to its pid, then SIGKILL when it has not ended within a
    // bounded wait. False when it would not end.
    bool stop();
    qint64 pid() const;
    quint16 port() const { return port_; }

private:
    bool waitForGreeting(const std::function<QByteArray()>& log, QString* error);

    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
};

// A server program by name: on PATH, or where Debian puts servers (PATH may
// lack /usr/sbin for a plain user). Empty when missing.
QString FindServerProgram(const QString& name);

// Writes a whole file of a server's folder; false when it cannot.
bool WritePeerFile(const QString& path, const QByteArray& bytes);

// The owner of the mail a server reads: nobody:nogroup when the test runs
// as root (the servers never read mail as root), else the test's own user.
// False and *error when there is no such user.
bool MailOwner(unsigned* uid, unsigned* gid, QString* error);
