#pragma once
// A fake POP3 server on 127.0.0.1, port 0, that answers from a mailbox the
// test sets, one session after the other: for the ids and sizes a real
// server never gives (an id on two messages, ids swapped between sessions),
// for what a server's mailbox software writes into the messages it keeps
// (setShow), and for sessions that end without their deletions (setEnding).
// DELE takes effect at QUIT, as RFC 1939 says; a session that breaks off
// deletes nothing.
//
//   FakeMailboxPeer peer;
//   peer.setMailbox({{"uid-a", "Subject: a\r\n\r\nbody\r\n"}});
//   ASSERT_TRUE(peer.listen());
//   ... poll 127.0.0.1 : peer.port() (any user and password) ...
//   peer.deleted()  // the texts of the messages deleted so far
#include <QByteArray>
#include <functional>
#include <QList>
#include <QObject>

class QTcpServer;
class QTcpSocket;

class FakeMailboxPeer : public QObject {
public:
    struct Message {
        QByteArray uidl;  // empty: the UIDL listing has no line for it
        QByteArray text;  // CR LF line ends; its size is what LIST says
        int retrieved = 0;  // RETRs of it so far
        int served = 0;     // RETRs and TOPs of it so far
    };
    // How a message is shown in a session (the first is 1): its text in
    // RETR and TOP, and the size LIST gives.
    struct Shown {
        QByteArray text;
        qsizetype listSize = 0;
    };
    using Show = std::function<Shown(const Message& message, int session)>;
    // How a session ends once it deleted messages.
    enum class Ending {
        Normal,          // QUIT answered +OK; the deletions take effect
        QuitRefused,     // QUIT answered -ERR
        CutAfterDele,    // the connection closed right after a DELE's +OK
        CutAtQuit,       // QUIT read, the connection closed without an answer
        CutAfterUpdate,  // QUIT read, the deletions take effect, the connection closed without an answer
        KeepsDeleted,    // QUIT answered +OK, and the messages stay all the same
    };

    explicit FakeMailboxPeer(QObject* parent = nullptr);

    // The mailbox of the next sessions, in message-number order.
    void setMailbox(const QList<Message>& messages) { mailbox_ = messages; }
    const QList<Message>& mailbox() const { return mailbox_; }
    // Null: every message as it is.
    void setShow(Show show) { show_ = std::move(show); }
    void setEnding(Ending ending) { ending_ = ending; }
    // Runs with each command received, before it is answered (the client
    // waits for the answer meanwhile).
    void setOnCommand(std::function<void(const QByteArray& line)> onCommand) { onCommand_ = std::move(onCommand); }
    // What CAPA lists (one capability a line); none: CAPA is an unknown
    // command, as to a server of RFC 1939 alone. Pipelined commands are
    // answered in order whatever the list says.
    void setCapabilities(const QList<QByteArray>& capabilities) { capabilities_ = capabilities; }
    // Sessions so far.
    int sessions() const { return session_; }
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
    Shown shown(const Message& message) const;
    void deleteMarked();  // the UPDATE state: the DELEs take effect

    QTcpServer* server_;
    QList<Message> mailbox_;
    QList<int> marked_;  // numbers given to DELE in the current session
    QList<QByteArray> deleted_;
    QList<QByteArray> received_;
    QByteArray pending_;
    Show show_;
    QList<QByteArray> capabilities_;
    std::function<void(const QByteArray&)> onCommand_;
    Ending ending_ = Ending::Normal;
    int session_ = 0;
};
