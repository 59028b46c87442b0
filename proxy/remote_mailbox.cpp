#include "proxy/remote_mailbox.h"

#include "proxy/pop3_client.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>

namespace {

// An address in its one written form; an IPv4 address mapped into IPv6 is
// the IPv4 one it reaches.
QByteArray AddressText(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    return (v4 ? QHostAddress(ip4) : address).toString().toLatin1();
}

} // namespace

QByteArray RemoteMailboxKey(const QByteArray& user, const QByteArray& host, const QByteArray& port)
{
    // The client sends the user name trimmed; a user name holds no line
    // break, so the parts cannot run into each other.
    return user.trimmed().toLower() + '\n' + host + ':' + port;
}

void ResolveRemoteMailbox(const QByteArray& user, const QByteArray& server, const QByteArray& port,
                          QObject* context, std::function<void(const RemoteMailbox&)> done)
{
    const quint16 number = ResolvePort(QString::fromLatin1(port));
    // A port that names nothing fails the check before it connects.
    const QByteArray portText = number != 0 ? QByteArray::number(number) : port.trimmed().toLower();
    const auto deliver = [user, portText, done](const QByteArray& host, const QByteArray& error) {
        done(RemoteMailbox{RemoteMailboxKey(user, host, portText), host, portText, error});
    };
    const QString name = QString::fromLatin1(server.trimmed());
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        const QByteArray host = AddressText(literal);
        QMetaObject::invokeMethod(
            context, [deliver, host] { deliver(host, QByteArray()); }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(name, context, [deliver](const QHostInfo& info) {
        const QHostAddress address = info.error() == QHostInfo::NoError ? Pop3ConnectAddress(info.addresses())
                                                                         : QHostAddress();
        if (address.isNull()) {
            const QString why = info.error() == QHostInfo::NoError ? QStringLiteral("Host not found")
                                                                   : info.errorString();
            deliver(QByteArray(), why.toUtf8());
            return;
        }
        deliver(AddressText(address), QByteArray());
    });
}
