#pragma once
// The byte stream a protocol session talks to. Sessions never touch sockets
// directly: production code gives them a TcpTransport, tests a fake one that
// records what was written and injects what the peer sends.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

// Winsock-style error numbers, the ones the logs and error codes show.
namespace wsock {
constexpr int NoError = 0;
// The protocol components' own codes: a request cut short by an abort, a
// refused or broken reply, and a connection that closed while a request
// was open.
constexpr int RequestAborted = 426;
constexpr int BadReply = 500;
constexpr int ClosedDuringRequest = 10004;
constexpr int AccessDenied = 10013;
constexpr int AddressInUse = 10048;
constexpr int AddressNotAvailable = 10049;
constexpr int NetworkUnreachable = 10051;
constexpr int ConnectionAborted = 10053;
constexpr int ConnectionReset = 10054;
constexpr int NotConnected = 10057;
constexpr int TimedOut = 10060;
constexpr int ConnectionRefused = 10061;
constexpr int HostUnreachable = 10065;
constexpr int HostNotFound = 11001;
} // namespace wsock

// Readable text of a Winsock-style error number.
QString WSocketErrorDesc(int error);

class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Transport() override = default;

    virtual void connectToHost(const QString& host, quint16 port) = 0;
    virtual void write(const QByteArray& bytes) = 0;
    virtual QByteArray readAll() = 0;
    // Closes after what was written has gone out; disconnected() follows.
    virtual void close() = 0;
    // Drops the connection at once; disconnected() follows.
    virtual void abort() = 0;
    virtual bool isConnected() const = 0;
    // Bytes written that the network has not taken yet; bytesWritten()
    // follows as it takes them.
    virtual qint64 bytesToWrite() const = 0;
    // While paused, the transport takes no more bytes from the network by
    // itself, so a peer is held back by the connection's own flow control
    // as long as the owner does not read either; readyRead may still come
    // for bytes taken before. After a resume the owner reads what is waiting
    // itself.
    virtual void setReadPaused(bool paused) = 0;
    // Peer and local addresses as dotted IPv4 text where the address is IPv4
    // (also an IPv4-mapped IPv6 one).
    virtual QString peerAddress() const = 0;
    virtual quint16 peerPort() const = 0;
    virtual QString localAddress() const = 0;
    virtual quint16 localPort() const = 0;

signals:
    void connected();
    void readyRead();
    void bytesWritten(qint64 bytes);
    // Emitted once when the connection ends or a connect fails; error 0 for
    // an orderly close.
    void disconnected(int error);
};

using TransportFactory = std::function<std::unique_ptr<Transport>()>;

// Dotted IPv4 text for an IPv4 or IPv4-mapped IPv6 address text.
QString PlainAddressText(const QString& address);
