#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name))
{
}

SingleInstance::~SingleInstance()
{
    if (server_)
        server_->close();
}

QString SingleInstance::SocketPath(const QString& name)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/tarnock-%1").arg(getuid());
        QDir().mkpath(dir);
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    return dir + QLatin1Char('/') + name;
}

bool SingleInstance::SignalRunningInstance(const QString& name)
{
    QLocalSocket probe;
    probe.connectToServer(SocketPath(name));
    if (!probe.waitForConnected(1000))
        return false;
    probe.write("show\n");
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    return true;
}

bool SingleInstance::Listen()
{
    const QString path = SocketPath(name_);
    // Nobody answered: a socket file left by a crash is stale.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path))
        return !SignalRunningInstance(name_);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            signalled_ = true;
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromServer();
        }
    });
    return true;
}

bool SingleInstance::TakeSignal()
{
    const bool was = signalled_;
    signalled_ = false;
    return was;
}
