#pragma once
// A transport with no socket: records what the session wrote and lets the
// test play the peer.
#include "platform/transport.h"

class FakeTransport : public Transport {
    Q_OBJECT
public:
    using Transport::Transport;

    void connectToHost(const QString& host, quint16 port) override
    {
        host_ = host;
        port_ = port;
        connectRequested = true;
    }
    void write(const QByteArray& bytes) override { written.append(bytes); }
    QByteArray readAll() override
    {
        QByteArray b = inbox_;
        inbox_.clear();
        return b;
    }
    void close() override { closeRequested = true; finish(0); }
    void abort() override { abortRequested = true; finish(wsock::ConnectionAborted); }
    bool isConnected() const override { return connected_; }
    qint64 bytesToWrite() const override { return unsent; }
    void setReadPaused(bool paused) override { readPaused = paused; }
    QString peerAddress() const override { return peer; }
    quint16 peerPort() const override { return peerPortValue; }
    QString localAddress() const override { return QStringLiteral("127.0.0.1"); }
    quint16 localPort() const override { return 110; }

    // The peer's side.
    void acceptConnect()
    {
        connected_ = true;
        emit connected();
    }
    void send(const QByteArray& bytes)
    {
        inbox_.append(bytes);
        emit readyRead();
    }
    void drop(int error = wsock::ConnectionReset) { finish(error); }
    // The network takes written bytes until `left` are still waiting.
    void drain(qint64 left = 0)
    {
        const qint64 taken = unsent - left;
        unsent = left;
        emit bytesWritten(taken);
    }
    // Written bytes taken so far, then forgotten.
    QByteArray takeWritten()
    {
        QByteArray b = written;
        written.clear();
        return b;
    }

    QByteArray written;
    qint64 unsent = 0;  // what bytesToWrite() reports; written bytes do not add to it
    bool readPaused = false;
    bool connectRequested = false;
    bool closeRequested = false;
    bool abortRequested = false;
    QString peer = QStringLiteral("127.0.0.1");
    quint16 peerPortValue = 40000;
    QString host_;
    quint16 port_ = 0;

private:
    void finish(int error)
    {
        if (finished_)
            return;
        finished_ = true;
        connected_ = false;
        emit disconnected(error);
    }
    QByteArray inbox_;
    bool connected_ = false;
    bool finished_ = false;
};
