#pragma once
// A scripted fake POP3 server on 127.0.0.1, port 0, for the faults a real
// server won't produce (a dropped connection, a bad or endless line, silence).
// It serves one connection: the steps run in order, and when they are used up
// the peer stays connected and silent.
//
//   ScriptedPop3Peer peer;
//   peer.sendLine("+OK ready").expect("USER alice").sendLine("+OK")
//       .expect("LIST").send("+OK\r\n1 100\r\n").drop();
//   ASSERT_TRUE(peer.listen());
//   ... connect to 127.0.0.1 : peer.port() ...
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>

class QTcpServer;

class ScriptedPop3Peer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedPop3Peer(QObject* parent = nullptr);
    ~ScriptedPop3Peer() override;

    // Script steps.
    ScriptedPop3Peer& send(const QByteArray& bytes);
    ScriptedPop3Peer& sendLine(const QByteArray& line);  // adds CR LF
    // Waits for the next line from the client and checks it.
    ScriptedPop3Peer& expect(const QByteArray& line);
    // Resets the connection at once.
    ScriptedPop3Peer& drop();
    // Closes the connection in order.
    ScriptedPop3Peer& close();
    // From here on sends prefix + " " + a running number as a line every
    // intervalMs for as long as the connection lasts, whatever comes in.
    ScriptedPop3Peer& talk(const QByteArray& prefix, int intervalMs);

    // Runs the steps added after the script had run out (the peer was
    // silent), so that a test can act at that point of the session first.
    void runAddedSteps();

    bool listen();
    quint16 port() const;

    // Lines the client sent, in order.
    const QList<QByteArray>& received() const { return received_; }
    // Lines that did not match what the script expected.
    const QStringList& mismatches() const { return mismatches_; }
    bool accepted() const { return accepted_; }
    // The connection has ended (either side).
    bool connectionGone() const { return accepted_ && !socket_; }
    bool scriptDone() const { return next_ >= steps_.size(); }
    // Lines sent by talk so far.
    int talked() const { return talked_; }

private:
    enum class Kind { Send, Expect, Drop, Close, Talk };
    struct Step {
        Kind kind;
        QByteArray bytes;
        int intervalMs = 0;
    };
    void onNewConnection();
    void onReadyRead();
    void onDisconnected();
    void run();

    QTcpServer* server_;
    QPointer<QTcpSocket> socket_;
    QList<Step> steps_;
    qsizetype next_ = 0;
    QByteArray pending_;
    QList<QByteArray> received_;
    QStringList mismatches_;
    bool accepted_ = false;
    QTimer* talkTimer_ = nullptr;
    int talked_ = 0;
};
