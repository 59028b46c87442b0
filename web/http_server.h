#pragma once
// The HTTP server component of the workgroup server: it listens, reads each
// request head and body within bounds, raises one event per request and
// sends what the event's handler chose: a file, a complete answer built by
// the handler, or "not found". Every decision about paths, accounts and
// pages is the handlers'. One request at a time per connection; a
// connection stays open for the next request only after answers that say
// how long they are and do not say close.
#include "platform/transport.h"
#include "web/http_request.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <stdexcept>

class QTcpServer;
class THttpServer;

// What the server does with a request once its event has returned.
enum THttpGetFlag {
    hgSendDoc,         // send the file at the connection's Document
    hgSendStream,      // send DocStream unchanged: it holds the whole answer
    hgWillSendMySelf,  // the handler has sent the answer (SendAnswer)
    hg404,             // answer "not found" and close
    hgAcceptData,      // (POST) receive the body: OnPostedData follows
};

// Connections at once, and per peer address: a browser keeps about six.
constexpr int kHttpMaxConnections = 64;
constexpr int kHttpMaxConnectionsPerAddress = 16;
// A request head must arrive within this time of its first byte.
constexpr int kHttpHeadTimeoutMs = 15000;
// A connection that neither sends nor reads for this long is closed.
constexpr int kHttpIdleTimeoutMs = 60000;
// Output handed to the network before more of a file is read.
constexpr qint64 kHttpSendWindow = 256 * 1024;

// Raised by Start when the server cannot listen; ErrorCode is the
// Winsock-style number.
class EHttpServerError : public std::runtime_error {
public:
    EHttpServerError(int errorCode, const QString& message);
    int ErrorCode;
};

class THttpConnection : public QObject {
    Q_OBJECT
public:
    THttpConnection(THttpServer* server, Transport* transport);
    ~THttpConnection() override;

    THttpServer* Server;

    // The request in hand.
    QByteArray Method;
    QByteArray Version;  // "HTTP/1.0" or "HTTP/1.1"
    QByteArray Path;     // as sent; handlers may replace it (decoded, rewritten)
    QByteArray Params;   // the query: what followed "?"
    // The file hgSendDoc sends; the server sets it to its document folder
    // and the path, handlers set it to the file they chose.
    QByteArray Document;
    QList<QByteArray> RequestHeader;  // header fields as sent, without line ends
    qint64 RequestContentLength = 0;
    bool RequestKeepAlive = false;
    // The complete answer (status line, header fields, body) of hgSendStream.
    QByteArray DocStream;

    // The value of the request's first field of that name, trimmed.
    QByteArray RequestField(const QByteArray& name) const;
    QString PeerAddr() const;

    // Sends a complete answer of the request in hand. The connection closes
    // after it when it says "Connection: close", has no Content-Length, or
    // the request asked to close.
    void SendAnswer(const QByteArray& answer);
    // True once the request in hand has been answered.
    bool Answered() const { return answered_; }
    // Body bytes of an accepted POST that arrived and were not taken yet, at
    // most max (never bytes of a following request).
    QByteArray Receive(qint64 max);
    // Bytes of the body not received yet.
    qint64 BodyRemaining() const { return bodyRemaining_; }
    // Closes once the answer in hand has gone out; no further request is read.
    void CloseDelayed();
    // Drops the connection at once.
    void Abort();
    bool Closed() const { return closed_; }

    Transport* transport() const { return transport_; }

private:
    friend class THttpServer;
    // Head: reading a request head. Event: its handler runs. Body: an
    // accepted POST body arrives. Answer: the answer goes out. Done: answered,
    // the connection moves on or closes.
    enum class Phase { Head, Event, Body, Answer, Done };

    void ReadAvailable();
    void Process();
    void StartRequest(const HttpRequestHead& head);
    void FinishBody();
    bool RaiseEvent(const std::function<void()>& call);
    void SendFileAnswer(bool withBody);
    void SendNotFound();
    void Refuse(int status);
    void PumpFile();
    // Once the answer has been handed to the network: the request-done event,
    // then the close or the next request.
    void MoveOn();
    void Ended();
    void CloseFile();

    Transport* transport_;
    HttpRequestParser parser_;
    QByteArray input_;
    Phase phase_ = Phase::Head;
    qint64 bodyRemaining_ = 0;
    qint64 discardRemaining_ = 0;
    bool bodyEventPending_ = false;
    bool answered_ = false;
    bool closeAfter_ = false;
    bool closed_ = false;
    bool processing_ = false;
    int inEvent_ = 0;
    int fileFd_ = -1;
    qint64 fileRemaining_ = 0;
    QTimer headTimer_;
    QTimer idleTimer_;
    QString peer_;
};

using THttpGetEvent = std::function<void(THttpServer* Sender, THttpConnection* Client, THttpGetFlag& Flags)>;
using THttpPostedDataEvent = std::function<void(THttpServer* Sender, THttpConnection* Client, int Error)>;
using THttpRequestDoneEvent = std::function<void(THttpServer* Sender, THttpConnection* Client)>;
using THttpConnectionClass = std::function<THttpConnection*(THttpServer* server, Transport* transport)>;

class THttpServer : public QObject {
    Q_OBJECT
public:
    explicit THttpServer(QObject* parent = nullptr);
    ~THttpServer() override;

    // Properties.
    QString Addr = QStringLiteral("0.0.0.0");
    QString Port = QStringLiteral("80");
    QByteArray DocDir;                 // document folder, without a trailing "/"
    QByteArray DefaultDoc = ".htm";    // added to a path that ends in "/"
    QByteArray HtmlCharset = "utf-8";  // charset of the .htm files served
    // Makes the connection object of each accepted connection.
    THttpConnectionClass ConnectionClass;
    int MaxConnections = kHttpMaxConnections;
    int MaxConnectionsPerAddress = kHttpMaxConnectionsPerAddress;
    int HeadTimeoutMs = kHttpHeadTimeoutMs;
    int IdleTimeoutMs = kHttpIdleTimeoutMs;

    // Events.
    THttpGetEvent OnGetDocument;
    THttpGetEvent OnHeadDocument;
    THttpGetEvent OnPostDocument;
    THttpPostedDataEvent OnPostedData;
    THttpRequestDoneEvent OnRequestDone;

    // Listens on Addr:Port; raises EHttpServerError when it cannot.
    void Start();
    // Stops listening and drops every connection.
    void Stop();
    bool Listening() const;
    quint16 ListeningPort() const;

    // Live connections.
    int ConnectionCount() const;
    // Starts a connection on an accepted transport (the listening socket
    // calls it; tests hand in a fake one). The connection owns the transport.
    THttpConnection* AcceptTransport(Transport* transport);

    // The Content-Type of a served file by its extension.
    QByteArray ContentTypeOf(const QByteArray& fileName) const;

private:
    friend class THttpConnection;
    void AcceptPending();
    void Forget(THttpConnection* connection);

    QTcpServer* listener_;
    QList<QPointer<THttpConnection>> connections_;
};

// True when an answer lets the connection carry another request: it has a
// Content-Length and does not say "Connection: close".
bool AnswerKeepsConnection(const QByteArray& answer);

// The header fields that say how a browser may use an answer of that
// Content-Type: HTML may not be framed by another page, anything else may not
// be taken for another type. Each line ends with CR LF.
QByteArray ContentSafetyFields(const QByteArray& contentType);

// A small complete HTML answer of the server itself (errors, "not found");
// it says close.
QByteArray ServerStatusAnswer(const QByteArray& version, int status, const QByteArray& charset,
                              bool withBody);
