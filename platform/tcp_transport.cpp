#include "platform/tcp_transport.h"

#include <QHostAddress>

QString WSocketErrorDesc(int error)
{
    switch (error) {
    case wsock::NoError: return QStringLiteral("No Error");
    case wsock::RequestAborted: return QStringLiteral("Request aborted");
    case wsock::BadReply: return QStringLiteral("The server refused the command or broke off its reply");
    case wsock::ClosedDuringRequest: return QStringLiteral("Connection closed during the request");
    case wsock::AccessDenied: return QStringLiteral("Permission denied");
    case wsock::AddressInUse: return QStringLiteral("Address already in use");
    case wsock::AddressNotAvailable: return QStringLiteral("Address not available");
    case wsock::NetworkUnreachable: return QStringLiteral("Network is unreachable");
    case wsock::ConnectionAborted: return QStringLiteral("Connection aborted");
    case wsock::ConnectionReset: return QStringLiteral("Connection reset by peer");
    case wsock::NotConnected: return QStringLiteral("Socket is not connected");
    case wsock::TimedOut: return QStringLiteral("Connection timed out");
    case wsock::ConnectionRefused: return QStringLiteral("Connection refused");
    case wsock::HostUnreachable: return QStringLiteral("No route to host");
    case wsock::HostNotFound: return QStringLiteral("Host not found");
    default: return QStringLiteral("Unknown Error (#%1)").arg(error);
    }
}

QString PlainAddressText(const QString& address)
{
    QHostAddress a(address);
    if (a.isNull())
        return address;
    bool ok = false;
    quint32 v4 = a.toIPv4Address(&ok);
    if (ok)
        return QHostAddress(v4).toString();
    return a.toString();
}

int WsockErrorFromQt(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return wsock::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError: return wsock::NoError;
    case QAbstractSocket::HostNotFoundError: return wsock::HostNotFound;
    case QAbstractSocket::SocketAccessError: return wsock::AccessDenied;
    case QAbstractSocket::SocketTimeoutError: return wsock::TimedOut;
    case QAbstractSocket::NetworkError: return wsock::NetworkUnreachable;
    case QAbstractSocket::AddressInUseError: return wsock::AddressInUse;
    case QAbstractSocket::SocketAddressNotAvailableError: return wsock::AddressNotAvailable;
    default: return wsock::ConnectionReset;
    }
}

TcpTransport::TcpTransport(QTcpSocket* accepted, QObject* parent)
    : Transport(parent), socket_(accepted ? accepted : new QTcpSocket)
{
    socket_->setParent(this);
    // A session handles what one read brings in one go: bounded, so a peer
    // that sends fast cannot hold the event loop with megabytes of lines.
    socket_->setReadBufferSize(kTransportReadChunk);
    rememberEnds();
    connect(socket_, &QTcpSocket::connected, this, [this] {
        rememberEnds();
        emit connected();
    });
    connect(socket_, &QTcpSocket::readyRead, this, &Transport::readyRead);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Transport::bytesWritten);
    connect(socket_, &QTcpSocket::errorOccurred, this, &TcpTransport::onError);
    connect(socket_, &QTcpSocket::disconnected, this, &TcpTransport::onDisconnected);
}

TcpTransport::~TcpTransport()
{
    socket_->disconnect(this);
}

void TcpTransport::connectToHost(const QString& host, quint16 port)
{
    finished_ = false;
    pendingError_ = 0;
    peerAddress_.clear();
    peerPort_ = 0;
    localAddress_.clear();
    localPort_ = 0;
    socket_->connectToHost(host, port);
}

void TcpTransport::write(const QByteArray& bytes)
{
    socket_->write(bytes);
}

QByteArray TcpTransport::readAll()
{
    return socket_->readAll();
}

void TcpTransport::close()
{
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        finish(pendingError_);
        return;
    }
    socket_->disconnectFromHost();
}

void TcpTransport::abort()
{
    // The socket reports a connected one as closed from inside abort();
    // the number must still say it was dropped.
    if (pendingError_ == 0)
        pendingError_ = wsock::ConnectionAborted;
    const bool wasOpen = socket_->state() != QAbstractSocket::UnconnectedState;
    socket_->abort();
    if (wasOpen || !finished_)
        finish(pendingError_);
}

bool TcpTransport::isConnected() const
{
    return socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 TcpTransport::bytesToWrite() const
{
    return socket_->bytesToWrite();
}

void TcpTransport::setReadPaused(bool paused)
{
    // A read buffer of one byte keeps the socket from reading on (0 means
    // no bound); lifting the bound lets it read again.
    socket_->setReadBufferSize(paused ? 1 : 0);
}

void TcpTransport::rememberEnds()
{
    if (socket_->state() != QAbstractSocket::ConnectedState)
        return;
    peerAddress_ = PlainAddressText(socket_->peerAddress().toString());
    peerPort_ = socket_->peerPort();
    localAddress_ = PlainAddressText(socket_->localAddress().toString());
    localPort_ = socket_->localPort();
}

QString TcpTransport::peerAddress() const
{
    return peerAddress_;
}

quint16 TcpTransport::peerPort() const
{
    return peerPort_;
}

QString TcpTransport::localAddress() const
{
    return localAddress_;
}

quint16 TcpTransport::localPort() const
{
    return localPort_;
}

void TcpTransport::onError(QAbstractSocket::SocketError error)
{
    pendingError_ = WsockErrorFromQt(error);
    // A failed connect never reaches the connected state, so no
    // disconnected signal follows from the socket itself.
    if (socket_->state() != QAbstractSocket::ConnectedState
        && socket_->state() != QAbstractSocket::ClosingState)
        finish(pendingError_);
}

void TcpTransport::onDisconnected()
{
    finish(pendingError_);
}

void TcpTransport::finish(int error)
{
    if (finished_)
        return;
    finished_ = true;
    emit disconnected(error);
}

TransportFactory TcpTransport::factory()
{
    return [] { return std::unique_ptr<Transport>(new TcpTransport); };
}
