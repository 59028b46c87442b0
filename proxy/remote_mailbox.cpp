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

// A name that did not resolve, in the form the resolver would have read it.
QByteArray NameText(const QByteArray& server)
{
    QByteArray name = server.trimmed().toLower();
    while (name.endsWith('.'))
        name.chop(1);
    return name;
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
    const auto deliver = [user, portText, done](const QByteArray& host) {
        done(RemoteMailbox{RemoteMailboxKey(user, host, portText), host, portText});
    };
    const QString name = QString::fromLatin1(server.trimmed());
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        const QByteArray host = AddressText(literal);
        QMetaObject::invokeMethod(
            context, [deliver, host] { deliver(host); }, Qt::QueuedConnection);
        return;
    }
    const QByteArray unresolved = NameText(server);
    QHostInfo::lookupHost(name, context, [deliver, unresolved](const QHostInfo& info) {
        const QHostAddress address = info.error() == QHostInfo::NoError ? Pop3ConnectAddress(info.addresses())
                                                                         : QHostAddress();
        deliver(address.isNull() ? unresolved : AddressText(address));
    });
}
