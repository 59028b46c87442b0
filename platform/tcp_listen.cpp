#include "platform/tcp_listen.h"

#include "platform/tcp_transport.h"

#include <QHostAddress>
#include <QTcpServer>

#include <netdb.h>
#include <netinet/in.h>

int ListenTcp(QTcpServer* server, const QString& address, const QString& portText, QString* message)
{
    const QString text = portText.trimmed();
    bool numeric = false;
    const uint value = text.toUInt(&numeric, 10);
    quint16 port = 0;
    if (numeric && value <= 65535) {
        port = static_cast<quint16>(value);
    } else {
        const servent* s = numeric ? nullptr : getservbyname(text.toLatin1().constData(), "tcp");
        if (!s) {
            *message = QStringLiteral("Invalid port '%1'").arg(portText);
            return kWsockInvalidArgument;
        }
        port = ntohs(static_cast<uint16_t>(s->s_port));
    }
    QHostAddress host;
    if (!host.setAddress(address)) {
        *message = QStringLiteral("Invalid address '%1'").arg(address);
        return wsock::AddressNotAvailable;
    }
    server->setMaxPendingConnections(128);
    if (!server->listen(host, port)) {
        const int code = WsockErrorFromQt(server->serverError());
        *message = QStringLiteral("Error %1 in function Listen: %2").arg(code).arg(WSocketErrorDesc(code));
        return code;
    }
    return 0;
}
