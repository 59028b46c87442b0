/*
 * Runs a one-connection fake POP3 server. Its script is a list of steps built by the chained
 * adders and carried out by run(). run() advances next_ while a socket exists: it writes Send
 * bytes at once, pauses at an Expect until a full line is buffered in pending_, and returns after
 * Drop, Close or Talk. A second connection is aborted. Past the script, incoming lines are only
 * recorded. socket_ is cleared whenever the connection ends, which is what connectionGone reports.
 */
#include "scripted_pop3_peer.h"
#include "peer_lines.h"

#include <QTcpServer>
#include <QTcpSocket>

ScriptedPop3Peer::ScriptedPop3Peer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &ScriptedPop3Peer::onNewConnection);
}

ScriptedPop3Peer::~ScriptedPop3Peer()
{
    if (socket_) {
        // Detaching first keeps the abort's signals from reaching this object while it is being
        // destroyed.
        socket_->disconnect(this);
        socket_->abort();
    }
    // Sockets are children of the server and go with it.
}

ScriptedPop3Peer& ScriptedPop3Peer::send(const QByteArray& bytes)
{
    steps_.append({Kind::Send, bytes});
    return *this;
}

ScriptedPop3Peer& ScriptedPop3Peer::sendLine(const QByteArray& line)
{
    return send(line + "\r\n");
}

ScriptedPop3Peer& ScriptedPop3Peer::expect(const QByteArray& line)
{
    steps_.append({Kind::Expect, line});
    return *this;
}

ScriptedPop3Peer& ScriptedPop3Peer::drop()
{
    steps_.append({Kind::Drop, {}});
    return *this;
}

ScriptedPop3Peer& ScriptedPop3Peer::close()
{
    steps_.append({Kind::Close, {}});
    return *this;
}

ScriptedPop3Peer& ScriptedPop3Peer::talk(const QByteArray& prefix, int intervalMs)
{
    steps_.append({Kind::Talk, prefix, intervalMs});
    return *this;
}

void ScriptedPop3Peer::runAddedSteps()
{
    // Before a client connects, added steps simply wait; onNewConnection starts them.
    if (socket_)
        run();
}

bool ScriptedPop3Peer::listen()
{
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 ScriptedPop3Peer::port() const
{
    return server_->serverPort();
}

void ScriptedPop3Peer::onNewConnection()
{
    QTcpSocket* s = server_->nextPendingConnection();
    if (!s)
        return;
    if (accepted_) {  // one connection per script
        s->abort();
        s->deleteLater();
        return;
    }
    accepted_ = true;
    socket_ = s;
    connect(s, &QTcpSocket::readyRead, this, &ScriptedPop3Peer::onReadyRead);
    connect(s, &QTcpSocket::disconnected, this, &ScriptedPop3Peer::onDisconnected);
    run();
}

void ScriptedPop3Peer::run()
{
    while (socket_ && next_ < steps_.size()) {
        const Step& step = steps_.at(next_);
        switch (step.kind) {
        case Kind::Send:
            socket_->write(step.bytes);
            socket_->flush();
            ++next_;
            break;
        case Kind::Expect: {
            QByteArray line;
            if (!TakePeerLine(pending_, &line))
                return;  // wait for the client
            received_.append(line);
            // A mismatch is recorded, not fatal: the script moves on to the next step either way.
            if (line != step.bytes)
                mismatches_.append(QStringLiteral("expected \"%1\", got \"%2\"")
                                       .arg(QString::fromLatin1(step.bytes),
                                            QString::fromLatin1(line)));
            ++next_;
            break;
        }
        case Kind::Drop: {
            ++next_;
            QTcpSocket* s = socket_;
            socket_ = nullptr;
            s->disconnect(this);
            s->abort();
            s->deleteLater();
            return;
        }
        case Kind::Close: {
            ++next_;
            QTcpSocket* s = socket_;
            socket_ = nullptr;
            s->disconnect(this);
            s->disconnectFromHost();
            // The orderly close may still be under way, so the socket deletes itself once
            // disconnected, or at once if it is already unconnected.
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            if (s->state() == QAbstractSocket::UnconnectedState)
                s->deleteLater();
            return;
        }
        case Kind::Talk: {
            ++next_;
            const QByteArray prefix = step.bytes;
            talkTimer_ = new QTimer(this);
            connect(talkTimer_, &QTimer::timeout, this, [this, prefix] {
                // The timer outlives the script and stops itself once the connection is gone.
                if (!socket_) {
                    talkTimer_->stop();
                    return;
                }
                socket_->write(prefix + ' ' + QByteArray::number(++talked_) + "\r\n");
                socket_->flush();
            });
            talkTimer_->start(step.intervalMs);
            // Steps after Talk wait for a later run(), as from incoming data or runAddedSteps.
            return;
        }
        }
    }
}

void ScriptedPop3Peer::onReadyRead()
{
    if (!socket_)
        return;
    pending_ += socket_->readAll();
    run();
    // Past the script, the peer only listens.
    if (socket_ && next_ >= steps_.size()) {
        QByteArray line;
        while (TakePeerLine(pending_, &line))
            received_.append(line);
    }
}

void ScriptedPop3Peer::onDisconnected()
{
    // Drop and Close detach before the signal can arrive, so this handles only a close from the
    // client's side.
    if (!socket_)
        return;
    QTcpSocket* s = socket_;
    socket_ = nullptr;
    s->disconnect(this);
    s->deleteLater();
}
