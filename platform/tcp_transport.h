#pragma once
#include "platform/transport.h"

#include <QPointer>
#include <QTcpSocket>

// The most a socket reads ahead of its session: what one read hands on.
inline constexpr qint64 kTransportReadChunk = 8 * 1024;

class TcpTransport : public Transport {
    Q_OBJECT
public:
    // Takes ownership of an accepted socket, or makes its own for connecting.
    explicit TcpTransport(QTcpSocket* accepted = nullptr, QObject* parent = nullptr);
    ~TcpTransport() override;

    void connectToHost(const QString& host, quint16 port) override;
    void write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    void close() override;
    void abort() override;
    bool isConnected() const override;
    qint64 bytesToWrite() const override;
    void setReadPaused(bool paused) override;
    QString peerAddress() const override;
    quint16 peerPort() const override;
    QString localAddress() const override;
    quint16 localPort() const override;

    static TransportFactory factory();

private:
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void finish(int error);
    void rememberEnds();

    QTcpSocket* socket_;
    // The ends of the connection as they were while it was up: the socket
    // forgets them once it is closed, the session's owner still asks.
    QString peerAddress_;
    quint16 peerPort_ = 0;
    QString localAddress_;
    quint16 localPort_ = 0;
    int pendingError_ = 0;
    bool finished_ = false;
};

// Winsock-style number for a Qt socket error.
int WsockErrorFromQt(QAbstractSocket::SocketError error);
