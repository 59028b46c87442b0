#pragma once
// A fake POP3 server on 127.0.0.1, port 0, that answers from a mailbox the
// test sets, one session after the other: for the ids and sizes a real
// server never gives (an id on two messages, ids swapped between sessions).
// DELE takes effect at QUIT, as RFC 1939 says; a session that breaks off
// deletes nothing.
//
//   FakeMailboxPeer peer;
//   peer.setMailbox({{"uid-a", "Subject: a\r\n\r\nbody\r\n"}});
//   ASSERT_TRUE(peer.listen());
//   ... poll 127.0.0.1 : peer.port() (any user and password) ...
//   peer.deleted()  // the texts of the messages deleted so far
#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

class FakeMailboxPeer : public QObject {
public:
    struct Message {
        QByteArray uidl;
        QByteArray text;  // CR LF line ends; its size is what LIST says
    };

    explicit FakeMailboxPeer(QObject* parent = nullptr);

    // The mailbox of the next sessions, in message-number order.
    void setMailbox(const QList<Message>& messages) { mailbox_ = messages; }
    const QList<Message>& mailbox() const { return mailbox_; }
    bool listen();
    quint16 port() const;

    // Messages deleted by a QUIT, in order.
    const QList<QByteArray>& deleted() const { return deleted_; }
    // Every command received, in order.
    const QList<QByteArray>& received() const { return received_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    QByteArray answer(const QByteArray& line, bool* quit);

    QTcpServer* server_;
    QList<Message> mailbox_;
    QList<int> marked_;  // numbers given to DELE in the current session
    QList<QByteArray> deleted_;
    QList<QByteArray> received_;
    QByteArray pending_;
};
