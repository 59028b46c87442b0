/*
 * Answers POP3 logins from a QTcpServer on the loopback interface, handling each accepted socket
 * through lambdas bound to it. Input that has no line end yet is kept on the socket as a dynamic
 * property, as is the name given by USER, so concurrent sessions need no table of their own.
 */
#include "password_judge_peer.h"

#include "peer_lines.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {
const char kPending[] = "judgePending";
const char kUser[] = "judgeUser";
} // namespace

PasswordJudgePeer::PasswordJudgePeer(const QByteArray& user, const QByteArray& password, QObject* parent)
    : QObject(parent), server_(new QTcpServer(this)), user_(user), password_(password)
{
    connect(server_, &QTcpServer::newConnection, this, &PasswordJudgePeer::onNewConnection);
}

bool PasswordJudgePeer::listen()
{
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 PasswordJudgePeer::port() const
{
    return server_->serverPort();
}

void PasswordJudgePeer::onNewConnection()
{
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        ++open_;
        // With this as the context object, these connections go away if the peer is destroyed
        // before the socket.
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            --open_;
            s->deleteLater();
        });
        s->write("+OK judge ready\r\n");
    }
}

void PasswordJudgePeer::onReadyRead(QTcpSocket* socket)
{
    // The remainder kept from earlier reads comes first, so a line split across packets is joined.
    QByteArray pending = socket->property(kPending).toByteArray() + socket->readAll();
    QByteArray line;
    while (TakePeerLine(pending, &line)) {
        const qsizetype space = line.indexOf(' ');
        const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
        const QByteArray arg = space < 0 ? QByteArray() : line.mid(space + 1);
        if (verb == "USER") {
            socket->setProperty(kUser, arg);
            socket->write("+OK\r\n");
        } else if (verb == "PASS") {
            passwords_.append(arg);
            // A PASS before any USER compares an empty name.
            const bool right = socket->property(kUser).toByteArray() == user_ && arg == password_;
            wrong_ += right ? 0 : 1;
            socket->write(right ? "+OK in\r\n" : "-ERR [AUTH] Authentication failed\r\n");
        } else if (verb == "QUIT") {
            socket->write("+OK bye\r\n");
            socket->disconnectFromHost();
            return;
        } else {
            socket->write("-ERR not here\r\n");
        }
    }
    // Whatever follows the last line end waits here for the next readyRead.
    socket->setProperty(kPending, pending);
}
