#include "platform/single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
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

namespace {

// The temporary folder is shared: anyone may have made our folder's name
// first, or put a link there. Only a real folder of ours, closed to others,
// is used.
bool IsPrivateFolder(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()
           && (st.st_mode & 077) == 0;
}

QString PrivateTempFolder()
{
    const QString dir = QDir::tempPath() + QStringLiteral("/tarnock-%1").arg(getuid());
    const QByteArray path = QFile::encodeName(dir);
    ::mkdir(path.constData(), 0700);
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        ::chmod(path.constData(), 0700);
    if (IsPrivateFolder(path))
        return dir;
    // Taken by someone else: a folder of this process alone. A later start
    // then does not find this instance, but nobody can stand in for it.
    static const QString own = [] {
        QByteArray tmpl = QFile::encodeName(QDir::tempPath()) + "/tarnock-XXXXXX";
        return ::mkdtemp(tmpl.data()) ? QFile::decodeName(tmpl) : QString();
    }();
    return own;
}

} // namespace

QString SingleInstance::SocketPath(const QString& name)
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = PrivateTempFolder();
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
