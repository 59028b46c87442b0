#pragma once
// The head of one HTTP request (request line and header fields), read
// incrementally from the bytes a browser sends: whole or one byte at a
// time, the result is the same. Every bound is a named constant; going past
// it refuses the request with its status, and the connection then closes.
#include <QByteArray>
#include <QList>

// The request line, URL included. The longest link the pages hold is a
// mailbox path with a file name and a query, far below this.
constexpr qsizetype kHttpMaxRequestLine = 8 * 1024;
// The whole head: request line, header fields and line ends. Browsers send
// a few hundred bytes; cookies of other sites never reach this server.
constexpr qsizetype kHttpMaxHeadBytes = 32 * 1024;
constexpr int kHttpMaxHeaderFields = 100;
// A posted body: the report forms carry one short field per message row.
constexpr qint64 kHttpMaxBodyBytes = 1024 * 1024;

struct HttpRequestHead {
    QByteArray method;
    QByteArray target;   // the request target as sent
    QByteArray path;     // its path, still encoded, beginning with "/"
    QByteArray query;    // what follows the first "?", still encoded
    QByteArray version;  // "HTTP/1.0" or "HTTP/1.1"
    // Each header field as sent ("Name: value"), without its line end.
    QList<QByteArray> headerLines;
    qint64 contentLength = 0;
    // HTTP/1.1 without "Connection: close".
    bool keepAlive = false;

    // The value of the first field of that name (ASCII case ignored) without
    // the blanks around it; empty when there is none.
    QByteArray field(const QByteArray& name) const;
    int fieldCount(const QByteArray& name) const;
};

class HttpRequestParser {
public:
    enum class Result { NeedMore, Ready, Refused };

    // Looks for a complete head at the front of input. Ready: head() holds
    // it and its bytes are removed from input; what follows (a body, the
    // next request) stays. Refused: status() and reason() give the answer.
    // NeedMore: call again with more bytes appended.
    Result parse(QByteArray& input);

    const HttpRequestHead& head() const { return head_; }
    int status() const { return status_; }
    QByteArray reason() const;
    // Forgets the head, ready for the next request.
    void reset();

private:
    Result refuse(int status);
    Result parseHead(const QList<QByteArray>& lines);

    HttpRequestHead head_;
    QList<QByteArray> lines_;
    qsizetype lineStart_ = 0;  // where the line being read begins in input
    qsizetype scanned_ = 0;    // bytes of input searched for line ends so far
    int status_ = 0;
};

// The reason phrase of a status this server sends.
QByteArray HttpReasonPhrase(int status);
