#pragma once
// A remote POP3 server on 127.0.0.1, port 0, that only judges logins, for
// counting the passwords that reach it: any number of sessions at once,
// USER then PASS, "+OK" for the one user and password it knows and
// "-ERR [AUTH] Authentication failed" for any other, QUIT signs off.
//
//   PasswordJudgePeer judge("alice", "alicepw");
//   ASSERT_TRUE(judge.listen());
//   ... check logins at 127.0.0.1 : judge.port() ...
//   judge.passwords()  // every PASS received, in order
#include <QByteArray>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

class PasswordJudgePeer : public QObject {
public:
    PasswordJudgePeer(const QByteArray& user, const QByteArray& password, QObject* parent = nullptr);

    bool listen();
    quint16 port() const;
    // From the next PASS on, this password is the right one.
    void setPassword(const QByteArray& password) { password_ = password; }

    // The password of every PASS received, in order.
    const QList<QByteArray>& passwords() const { return passwords_; }
    // How many of them were refused.
    int wrong() const { return wrong_; }
    // Sessions open now.
    int open() const { return open_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer* server_;
    QByteArray user_;
    QByteArray password_;
    QList<QByteArray> passwords_;
    int wrong_ = 0;
    int open_ = 0;
};
