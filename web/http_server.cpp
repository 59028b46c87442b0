/*
 * Runs the connections of the HTTP server. Each accepted transport gets a connection object that
 * buffers what arrives in input_ and steps through its phases in Process: a head is parsed, its
 * handler chooses what to send, an accepted POST body is handed out through Receive, the answer is
 * written, and MoveOn closes or goes back to reading heads. Handlers run inside RaiseEvent, whose
 * counter keeps an answer sent from a handler from moving the request on before that handler has
 * returned. Files go out in chunks, refilled whenever the transport reports bytes written. The
 * server counts live connections, overall and by peer, and answers those past its limits with 503.
 */
#include "web/http_server.h"

#include "platform/tcp_listen.h"
#include "platform/tcp_transport.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kFileChunk = 64 * 1024;

// Runs an event handler; an exception it lets out drops the connection (the
// program's handlers catch and log their own).
template <class F>
bool RaiseGuarded(THttpConnection* connection, F&& call)
{
    // The handler may close or delete the connection; the guarded pointer and Closed tell the
    // caller whether it may still touch it.
    QPointer<THttpConnection> guard(connection);
    try {
        call();
    } catch (...) {
        if (guard)
            guard->Abort();
    }
    return !guard.isNull() && !guard->Closed();
}

QByteArray FieldNameOf(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon).trimmed();
}

} // namespace

EHttpServerError::EHttpServerError(int errorCode, const QString& message)
    : std::runtime_error(message.toStdString()), ErrorCode(errorCode)
{
}

bool AnswerKeepsConnection(const QByteArray& answer)
{
    // Only the header part up to the first blank line is read; with no blank line the whole answer
    // is searched.
    qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        end = answer.size();
    const QList<QByteArray> lines = answer.left(end).split('\n');
    bool hasLength = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const QByteArray name = FieldNameOf(line);
        const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && !value.isEmpty())
            hasLength = true;
        if (name.compare("Connection", Qt::CaseInsensitive) == 0)
            for (const QByteArray& token : value.split(','))
                if (token.trimmed().compare("close", Qt::CaseInsensitive) == 0)
                    return false;
    }
    // Example: an answer with "Content-Length: 5" and no Connection field keeps the connection,
    // adding "Connection: keep-alive, close" ends it, and one with no Content-Length never keeps
    // it.
    return hasLength;
}

QByteArray ContentSafetyFields(const QByteArray& contentType)
{
    if (contentType.startsWith("text/html"))
        return "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
    return "X-Content-Type-Options: nosniff\r\n";
}

QByteArray ServerStatusAnswer(const QByteArray& version, int status, const QByteArray& charset,
                              bool withBody)
{
    const QByteArray title = QByteArray::number(status) + ' ' + HttpReasonPhrase(status);
    // Content-Length is the body's size even when withBody is false, as a HEAD answer announces
    // the length a GET would get.
    const QByteArray body =
        "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1></BODY></HTML>\r\n";
    const QByteArray type = "text/html; charset=" + charset;
    return version + ' ' + title + "\r\nContent-Type: " + type + "\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + ContentSafetyFields(type) + "\r\n"
           + (withBody ? body : QByteArray());
}

// ------------------------------------------------------------- connection

THttpConnection::THttpConnection(THttpServer* server, Transport* transport)
    : QObject(server), Server(server), transport_(transport)
{
    transport_->setParent(this);
    peer_ = transport_->peerAddress();
    headTimer_.setSingleShot(true);
    idleTimer_.setSingleShot(true);
    // Only a head still being read times out; Process starts this timer at a head's first byte and
    // stops it once the parser decides.
    connect(&headTimer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::Head && !closed_)
            Refuse(408);
    });
    connect(&idleTimer_, &QTimer::timeout, this, [this] { Abort(); });
    connect(transport_, &Transport::disconnected, this, [this](int) { Ended(); });
    connect(transport_, &Transport::readyRead, this, &THttpConnection::ReadAvailable);
    // Each write that drains restarts the idle timer and, while a file is open, reads more of it
    // into the freed room.
    connect(transport_, &Transport::bytesWritten, this, [this](qint64) {
        if (closed_)
            return;
        idleTimer_.start(Server->IdleTimeoutMs);
        if (fileFd_ >= 0)
            PumpFile();
    });
    idleTimer_.start(Server->IdleTimeoutMs);
}

THttpConnection::~THttpConnection()
{
    CloseFile();
    // The transport's signals are cut first, so its closing during destruction does not call Ended
    // on a connection being torn down.
    transport_->disconnect(this);
}

QByteArray THttpConnection::RequestField(const QByteArray& name) const
{
    HttpRequestHead h;
    h.headerLines = RequestHeader;
    return h.field(name);
}

QString THttpConnection::PeerAddr() const
{
    return peer_;
}

void THttpConnection::ReadAvailable()
{
    if (closed_)
        return;
    const QByteArray bytes = transport_->readAll();
    if (closeAfter_ && phase_ == Phase::Done)
        return;  // closing: nothing more is read
    input_ += bytes;
    idleTimer_.start(Server->IdleTimeoutMs);
    // Input waiting behind an answer is bounded like one request.
    if (input_.size() > kHttpMaxHeadBytes + kHttpMaxBodyBytes) {
        Abort();
        return;
    }
    Process();
}

void THttpConnection::Process()
{
    // processing_ stops re-entry from a handler or a write inside the loop; while it is set, a
    // request waiting behind the answered one is taken by this same loop.
    if (processing_ || closed_)
        return;
    processing_ = true;
    QPointer<THttpConnection> guard(this);
    while (guard && !closed_) {
        if (phase_ == Phase::Head) {
            // Dropping may span several reads; no head is parsed until the count reaches zero.
            if (discardRemaining_ > 0) {
                const qint64 n = std::min<qint64>(discardRemaining_, input_.size());
                input_.remove(0, n);
                discardRemaining_ -= n;
                if (discardRemaining_ > 0)
                    break;
            }
            if (input_.isEmpty())
                break;
            if (!headTimer_.isActive())
                headTimer_.start(Server->HeadTimeoutMs);
            const HttpRequestParser::Result r = parser_.parse(input_);
            if (r == HttpRequestParser::Result::NeedMore)
                break;
            headTimer_.stop();
            if (r == HttpRequestParser::Result::Refused) {
                Refuse(parser_.status());
                break;
            }
            const HttpRequestHead head = parser_.head();
            // The parser is reset before StartRequest so that the next head starts afresh.
            parser_.reset();
            StartRequest(head);
            continue;
        }
        if (phase_ == Phase::Body) {
            const qint64 available = std::min<qint64>(bodyRemaining_, input_.size());
            // bodyEventPending_ makes the first call after acceptance happen even with no bytes
            // yet, so a POST with Content-Length 0 still gets one OnPostedData call and then
            // FinishBody.
            if (!bodyEventPending_ && available == 0 && bodyRemaining_ > 0)
                break;
            bodyEventPending_ = false;
            const qint64 before = bodyRemaining_;
            std::function<void()> call;
            if (Server->OnPostedData)
                call = [this, handler = Server->OnPostedData] { handler(Server, this, 0); };
            if (!RaiseEvent(call))
                break;
            if (answered_ || bodyRemaining_ == 0) {
                FinishBody();
                continue;
            }
            // Nothing taken: wait for more bytes before asking again.
            if (bodyRemaining_ == before)
                break;
            continue;
        }
        break;  // an answer is going out, or the connection is closing
    }
    if (guard)
        processing_ = false;
}

bool THttpConnection::RaiseEvent(const std::function<void()>& call)
{
    if (!call)
        return true;
    ++inEvent_;
    QPointer<THttpConnection> guard(this);
    const bool alive = RaiseGuarded(this, call);
    if (guard)
        --inEvent_;
    return alive;
}

void THttpConnection::StartRequest(const HttpRequestHead& head)
{
    Method = head.method;
    Version = head.version;
    Path = head.path;
    Params = head.query;
    RequestHeader = head.headerLines;
    RequestContentLength = head.contentLength;
    RequestKeepAlive = head.keepAlive;
    // Plain concatenation, with Path still encoded: Path "/a/b.htm" under DocDir "/srv/docs" gives
    // "/srv/docs/a/b.htm".
    Document = Server->DocDir + Path;
    DocStream.clear();
    answered_ = false;
    closeAfter_ = !head.keepAlive;
    phase_ = Phase::Event;

    // GET and HEAD default to sending the file at Document and POST defaults to not found; a
    // handler changes this through the flags reference.
    THttpGetFlag flags = hgSendDoc;
    THttpGetEvent handler;
    if (Method == "GET") {
        handler = Server->OnGetDocument;
    } else if (Method == "HEAD") {
        handler = Server->OnHeadDocument;
    } else if (Method == "POST") {
        handler = Server->OnPostDocument;
        flags = hg404;
    } else {
        Refuse(501);
        return;
    }
    if (handler && !RaiseEvent([&] { handler(Server, this, flags); }))
        return;

    // Only a POST whose handler chose hgAcceptData and has not answered yet reads its body;
    // bodyRemaining_ then counts down through Receive.
    if (flags == hgAcceptData && Method == "POST" && !answered_) {
        phase_ = Phase::Body;
        bodyRemaining_ = RequestContentLength;
        bodyEventPending_ = true;
        return;
    }
    // A body nobody reads is skipped before the next request.
    discardRemaining_ = RequestContentLength;
    phase_ = Phase::Answer;
    if (!answered_) {
        switch (flags) {
        case hgSendStream:
            SendAnswer(DocStream);
            break;
        case hgSendDoc:
            SendFileAnswer(Method != "HEAD");
            break;
        default:
            // hg404, or a handler that said it would answer and did not.
            SendNotFound();
            break;
        }
    }
    // This also serves answers sent inside the handler: SendAnswer did not move on then because
    // inEvent_ was set.
    MoveOn();
}

void THttpConnection::FinishBody()
{
    if (bodyRemaining_ > 0) {
        // Answered before the whole body came: the rest cannot be told from
        // a next request, so the connection ends with this answer.
        closeAfter_ = true;
        bodyRemaining_ = 0;
        input_.clear();
    }
    phase_ = Phase::Answer;
    if (!answered_)
        SendNotFound();  // a body nobody answered still gets an answer
    MoveOn();
}

void THttpConnection::SendAnswer(const QByteArray& answer)
{
    if (answered_ || closed_)
        return;
    answered_ = true;
    // A keep-alive request still closes when the handler's answer has no Content-Length, because
    // then only the close marks where the answer ends.
    if (!RequestKeepAlive || !AnswerKeepsConnection(answer))
        closeAfter_ = true;
    transport_->write(answer);
    // Inside an event the request moves on once the handler has returned.
    if (inEvent_ == 0)
        MoveOn();
}

void THttpConnection::SendNotFound()
{
    SendAnswer(ServerStatusAnswer(Version, 404, Server->HtmlCharset, Method != "HEAD"));
}

void THttpConnection::SendFileAnswer(bool withBody)
{
    QByteArray path = Document;
    if (path.endsWith('/'))
        path += Server->DefaultDoc;
    // O_NOFOLLOW refuses a symbolic link as the last path part and O_NONBLOCK keeps opening a FIFO
    // from blocking; the fstat test then turns anything but a regular file, directories included,
    // into not found.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        SendNotFound();
        return;
    }
    const QByteArray type = Server->ContentTypeOf(path);
    // answered_ is set here rather than through SendAnswer; this head always carries
    // Content-Length, and MoveOn waits on fileFd_ until the last chunk is written.
    answered_ = true;
    transport_->write(Version + " 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: "
                      + QByteArray::number(static_cast<qint64>(st.st_size)) + "\r\n"
                      + ContentSafetyFields(type) + (closeAfter_ ? "Connection: close\r\n" : "") + "\r\n");
    // HEAD, or an empty file, ends with the head alone, whose Content-Length still gives the
    // file's size.
    if (!withBody || st.st_size == 0) {
        ::close(fd);
        return;
    }
    fileFd_ = fd;
    fileRemaining_ = st.st_size;
    PumpFile();
}

void THttpConnection::PumpFile()
{
    QPointer<THttpConnection> guard(this);
    // At most about 256 KiB waits in the transport. If nothing drains, a 200 KiB file goes out in
    // one call as chunks of 64, 64, 64 and 8 KiB, while a larger one stops after 256 KiB and
    // continues when bytesWritten fires.
    while (guard && fileFd_ >= 0 && !closed_ && transport_->bytesToWrite() < kHttpSendWindow) {
        QByteArray chunk(static_cast<qsizetype>(std::min(kFileChunk, fileRemaining_)), Qt::Uninitialized);
        const ssize_t n = ::read(fileFd_, chunk.data(), static_cast<size_t>(chunk.size()));
        if (n <= 0) {
            // The file shrank or failed under us: the length sent is wrong now.
            CloseFile();
            Abort();
            return;
        }
        chunk.truncate(n);
        fileRemaining_ -= n;
        transport_->write(chunk);
        if (fileRemaining_ == 0) {
            CloseFile();
            MoveOn();
            return;
        }
    }
}

void THttpConnection::CloseFile()
{
    if (fileFd_ >= 0)
        ::close(fileFd_);
    fileFd_ = -1;
    fileRemaining_ = 0;
}

void THttpConnection::MoveOn()
{
    // Each condition is a reason to wait: the answer is not given yet, a file is still being read,
    // or a handler is still running and its caller moves on afterwards.
    if (closed_ || phase_ != Phase::Answer || !answered_ || fileFd_ >= 0 || inEvent_ > 0)
        return;
    phase_ = Phase::Done;
    if (Server->OnRequestDone) {
        const auto handler = Server->OnRequestDone;
        if (!RaiseEvent([&] { handler(Server, this); }))
            return;
    }
    if (closeAfter_) {
        transport_->close();
        return;
    }
    phase_ = Phase::Head;
    answered_ = false;
    idleTimer_.start(Server->IdleTimeoutMs);
    // A request that came behind this one is read from the event loop.
    if (!processing_ && !input_.isEmpty())
        QMetaObject::invokeMethod(this, &THttpConnection::Process, Qt::QueuedConnection);
}

void THttpConnection::Refuse(int status)
{
    // Refusals always close; the status line says HTTP/1.1 because the request's version may be
    // unknown or invalid.
    answered_ = true;
    closeAfter_ = true;
    phase_ = Phase::Done;
    input_.clear();
    transport_->write(ServerStatusAnswer("HTTP/1.1", status, Server->HtmlCharset, true));
    transport_->close();
}

QByteArray THttpConnection::Receive(qint64 max)
{
    if (phase_ != Phase::Body || max <= 0)
        return QByteArray();
    // Example: for a body of 100 bytes with 150 bytes buffered and max 1000, this returns 100
    // bytes and the other 50 stay for the next head.
    const qint64 n = std::min({max, bodyRemaining_, static_cast<qint64>(input_.size())});
    const QByteArray bytes = input_.left(n);
    input_.remove(0, n);
    bodyRemaining_ -= n;
    return bytes;
}

void THttpConnection::CloseDelayed()
{
    closeAfter_ = true;
    // Closes at once only between requests and outside a handler; otherwise MoveOn closes after
    // the answer in hand.
    if (!closed_ && phase_ == Phase::Head && inEvent_ == 0)
        transport_->close();
}

void THttpConnection::Abort()
{
    if (closed_)
        return;
    transport_->abort();
    if (!closed_)
        Ended();
}

void THttpConnection::Ended()
{
    if (closed_)
        return;
    closed_ = true;
    headTimer_.stop();
    idleTimer_.stop();
    CloseFile();
    // The connection leaves the server's list at once, so it no longer counts toward the limits,
    // and is deleted later from the event loop.
    Server->Forget(this);
    deleteLater();
}

// ----------------------------------------------------------------- server

THttpServer::THttpServer(QObject* parent) : QObject(parent), listener_(new QTcpServer(this))
{
    connect(listener_, &QTcpServer::newConnection, this, &THttpServer::AcceptPending);
    // The default factory; replacing ConnectionClass lets a program make its own connection
    // objects.
    ConnectionClass = [](THttpServer* server, Transport* transport) {
        return new THttpConnection(server, transport);
    };
}

THttpServer::~THttpServer()
{
    // Connections are children and go with the server, without events.
    for (const QPointer<THttpConnection>& c : connections_)
        if (c)
            c->transport()->disconnect(c.data());
}

void THttpServer::Start()
{
    if (listener_->isListening())
        return;
    QString message;
    const int code = ListenTcp(listener_, Addr, Port, &message);
    if (code != 0)
        throw EHttpServerError(code, message);
}

void THttpServer::Stop()
{
    listener_->close();
    // A copy is walked, since Abort reaches Forget, which removes entries from connections_.
    const auto connections = connections_;
    for (const QPointer<THttpConnection>& c : connections)
        if (c)
            c->Abort();
}

bool THttpServer::Listening() const
{
    return listener_->isListening();
}

quint16 THttpServer::ListeningPort() const
{
    return listener_->isListening() ? listener_->serverPort() : 0;
}

int THttpServer::ConnectionCount() const
{
    int n = 0;
    for (const QPointer<THttpConnection>& c : connections_)
        if (c && !c->Closed())
            ++n;
    return n;
}

void THttpServer::AcceptPending()
{
    while (QTcpSocket* socket = listener_->nextPendingConnection())
        AcceptTransport(new TcpTransport(socket));
}

THttpConnection* THttpServer::AcceptTransport(Transport* transport)
{
    // Entries whose connection has been deleted are pruned before counting.
    connections_.removeAll(QPointer<THttpConnection>());
    const QString peer = transport->peerAddress();
    int fromPeer = 0;
    for (const QPointer<THttpConnection>& c : connections_)
        if (c && !c->Closed() && c->PeerAddr() == peer)
            ++fromPeer;
    // Example: with the limits 64 and 16, a 17th live connection from one address gets 503 even
    // while the server holds fewer than 64.
    if (ConnectionCount() >= MaxConnections || fromPeer >= MaxConnectionsPerAddress) {
        // Refused at once; the transport goes when its connection has closed.
        transport->setParent(this);
        connect(transport, &Transport::disconnected, transport, &QObject::deleteLater);
        transport->write(ServerStatusAnswer("HTTP/1.1", 503, HtmlCharset, true));
        transport->close();
        return nullptr;
    }
    THttpConnection* connection = ConnectionClass(this, transport);
    connections_.append(connection);
    // Bytes that came before the connection listened for them.
    QPointer<THttpConnection> guard(connection);
    // Queued so it runs after the caller's setup; it reads bytes that arrived before readyRead was
    // connected.
    QMetaObject::invokeMethod(
        connection, [guard] { if (guard) guard->ReadAvailable(); }, Qt::QueuedConnection);
    return connection;
}

void THttpServer::Forget(THttpConnection* connection)
{
    connections_.removeAll(QPointer<THttpConnection>(connection));
    connections_.removeAll(QPointer<THttpConnection>());
}

QByteArray THttpServer::ContentTypeOf(const QByteArray& fileName) const
{
    const qsizetype dot = fileName.lastIndexOf('.');
    const qsizetype slash = fileName.lastIndexOf('/');
    // The dot must lie in the last path part: "docs.v2/readme" has no extension and is sent as
    // application/octet-stream. Case is ignored, so ".HTM" is served as HTML.
    const QByteArray ext = dot > slash ? fileName.mid(dot).toLower() : QByteArray();
    if (ext == ".htm" || ext == ".html")
        return "text/html; charset=" + HtmlCharset;
    if (ext == ".txt")
        return "text/plain";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".gif")
        return "image/gif";
    if (ext == ".png")
        return "image/png";
    if (ext == ".css")
        return "text/css";
    return "application/octet-stream";
}
