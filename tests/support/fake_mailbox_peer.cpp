/*
 * Serves POP3 replies from an in-memory mailbox. onNewConnection greets each connection and resets
 * the session state; onReadyRead splits buffered input into lines, records them and sends what
 * answer returns. It closes when answer sets quit, or when a successful DELE meets CutAfterDele.
 * answer parses the verb and number, checks the number against the mailbox and the DELE marks, and
 * builds replies through shown, which applies the test's show function with the session count.
 * Deletions wait in marked_ until a QUIT whose Ending applies them through deleteMarked.
 */
#include "fake_mailbox_peer.h"
#include "peer_lines.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

FakeMailboxPeer::FakeMailboxPeer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    connect(server_, &QTcpServer::newConnection, this, &FakeMailboxPeer::onNewConnection);
}

bool FakeMailboxPeer::listen()
{
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 FakeMailboxPeer::port() const
{
    return server_->serverPort();
}

void FakeMailboxPeer::onNewConnection()
{
    // Each connection starts a new session: marks and half-read input of the previous one are
    // dropped, and session_ counts up for show_.
    while (QTcpSocket* s = server_->nextPendingConnection()) {
        marked_.clear();
        pending_.clear();
        ++session_;
        connect(s, &QTcpSocket::readyRead, this, [this, s] { onReadyRead(s); });
        // The socket deletes itself on disconnect; nothing here keeps a pointer to it beyond the
        // lambda.
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        s->write("+OK fake mailbox ready\r\n");
    }
}

void FakeMailboxPeer::onReadyRead(QTcpSocket* socket)
{
    pending_ += socket->readAll();
    QByteArray line;
    while (TakePeerLine(pending_, &line)) {
        received_.append(line);
        if (onCommand_)
            onCommand_(line);
        bool quit = false;
        const QByteArray reply = answer(line, &quit);
        socket->write(reply);
        // A DELE answered -ERR, such as for a marked or unknown number, does not trigger
        // CutAfterDele.
        const bool deleted = line.toUpper().startsWith("DELE") && reply.startsWith('+');
        if (quit || (deleted && ending_ == Ending::CutAfterDele)) {
            socket->disconnectFromHost();
            // Lines still in pending_ go unanswered; the next connection clears them.
            return;
        }
    }
}

FakeMailboxPeer::Shown FakeMailboxPeer::shown(const Message& message) const
{
    return show_ ? show_(message, session_) : Shown{message.text, message.text.size()};
}

void FakeMailboxPeer::deleteMarked()
{
    // Taking the highest number first keeps lower ones valid: marks 1 and 3 on three messages
    // remove message 3 and then 1, leaving message 2, and deleted_ gets them in that order.
    std::sort(marked_.begin(), marked_.end(), std::greater<int>());
    for (int i : marked_)
        deleted_.append(mailbox_.takeAt(i - 1).text);
    marked_.clear();
}

QByteArray FakeMailboxPeer::answer(const QByteArray& line, bool* quit)
{
    const QList<QByteArray> words = line.split(' ');
    const QByteArray verb = words.value(0).toUpper();
    bool numbered = false;
    // n is 0 when there is no argument or it is not a number, which valid then rejects.
    const int n = words.size() > 1 ? words[1].toInt(&numbered) : 0;
    // A message marked by DELE counts as gone for the rest of the session: LIST, RETR and a second
    // DELE of it get -ERR.
    const bool valid = numbered && n >= 1 && n <= mailbox_.size() && !marked_.contains(n);
    const auto sizeOf = [this](int i) { return QByteArray::number(shown(mailbox_[i - 1]).listSize); };
    if (verb == "USER" || verb == "PASS" || verb == "NOOP")
        return "+OK\r\n";
    if (verb == "CAPA" && !capabilities_.isEmpty())
        return "+OK\r\n" + capabilities_.join("\r\n") + "\r\n.\r\n";
    if (verb == "STAT") {
        qsizetype total = 0;
        for (const Message& m : mailbox_)
            total += shown(m).listSize;
        return "+OK " + QByteArray::number(mailbox_.size()) + ' ' + QByteArray::number(total) + "\r\n";
    }
    if ((verb == "LIST" || verb == "UIDL") && words.size() == 1) {
        QByteArray out = "+OK\r\n";
        for (int i = 1; i <= mailbox_.size(); ++i)
            // A message without a UIDL has no line in the UIDL listing.
            if (!marked_.contains(i) && (verb == "LIST" || !mailbox_[i - 1].uidl.isEmpty()))
                out += QByteArray::number(i) + ' ' + (verb == "LIST" ? sizeOf(i) : mailbox_[i - 1].uidl) + "\r\n";
        return out + ".\r\n";
    }
    // Any verb left here without a valid number, known or not, gets "no such message"; only QUIT
    // goes on.
    if (!valid && verb != "QUIT")
        return "-ERR no such message\r\n";
    if (verb == "LIST")
        return "+OK " + QByteArray::number(n) + ' ' + sizeOf(n) + "\r\n";
    if (verb == "UIDL")
        return "+OK " + QByteArray::number(n) + ' ' + mailbox_[n - 1].uidl + "\r\n";
    if (verb == "RETR" || verb == "TOP") {
        Message& message = mailbox_[n - 1];
        QByteArray text = shown(message).text;
        ++message.served;
        if (verb == "RETR")
            ++message.retrieved;
        if (verb == "TOP") {
            // For "A: 1\r\n\r\nl1\r\nl2\r\n" with TOP 1 1: the blank line starts at 4, so cut is
            // 8, and one line step moves it past "l1\r\n" to 12.
            const qsizetype end = text.indexOf("\r\n\r\n");
            qsizetype cut = end < 0 ? text.size() : end + 4;
            for (int lines = words.value(2).toInt(); lines > 0 && cut < text.size(); --lines)
                cut = text.indexOf("\r\n", cut) < 0 ? text.size() : text.indexOf("\r\n", cut) + 2;
            text = text.left(cut);
        }
        return "+OK\r\n" + text + ".\r\n";
    }
    if (verb == "DELE") {
        marked_.append(n);
        return "+OK deleted\r\n";
    }
    // KeepsDeleted drops the marks whether or not there are any; the next two cases apply only
    // when marks exist.
    if (verb == "QUIT" && ending_ == Ending::KeepsDeleted) {
        marked_.clear();
        *quit = true;
        return "+OK bye\r\n";
    }
    if (verb == "QUIT" && ending_ == Ending::CutAfterUpdate && !marked_.isEmpty()) {
        deleteMarked();
        *quit = true;
        return "";
    }
    // Reached by QuitRefused and CutAtQuit with marks: nothing is deleted, and only QuitRefused
    // sends an answer.
    if (verb == "QUIT" && ending_ != Ending::Normal && !marked_.isEmpty()) {
        marked_.clear();
        *quit = true;
        return ending_ == Ending::QuitRefused ? "-ERR the mailbox could not be updated\r\n" : "";
    }
    // With no marks, each Ending but KeepsDeleted ends here, answering +OK bye.
    if (verb == "QUIT") {
        deleteMarked();
        *quit = true;
        return "+OK bye\r\n";
    }
    return "-ERR unknown command\r\n";
}
