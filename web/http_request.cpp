/*
 * Checks and splits the head of one HTTP request. parse searches the received bytes for line feeds
 * and keeps, between calls, where the current line starts and how far it has searched, so each
 * byte is searched once however the input arrives. It collects the request line and header lines
 * up to the empty line, then parseHead checks them and fills head_. Every refusal goes through
 * refuse, which stores the status. field and fieldCount search the stored header lines by name.
 */
#include "web/http_request.h"

namespace {

// RFC 9110 token characters (method names, field names).
bool IsTokenChar(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    static const QByteArray extra = "!#$%&'*+-.^_`|~";
    return c != 0 && extra.contains(static_cast<char>(c));
}

bool IsToken(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!IsTokenChar(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// A field value may hold tabs, visible characters and 8-bit bytes; any other
// control byte (NUL, a bare CR) could end a line in some other reader.
bool IsFieldValue(const QByteArray& text)
{
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80 and up pass, so 8-bit text in a value is kept; DEL is refused with the other
        // control bytes.
        if (c != '\t' && (c < 0x20 || c == 0x7F))
            return false;
    }
    return true;
}

bool IsDigits(const QByteArray& text)
{
    // An empty value counts as not digits, so an empty Content-Length is refused rather than read
    // as zero.
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QByteArray FieldName(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.left(colon);
}

QByteArray FieldValue(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
}

// Example: a Connection value "keep-alive, Close" holds the token close, because each comma part
// is trimmed and compared without case.
bool HasToken(const QByteArray& list, const QByteArray& token)
{
    for (const QByteArray& part : list.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QByteArray HttpRequestHead::field(const QByteArray& name) const
{
    for (const QByteArray& line : headerLines)
        if (FieldName(line).compare(name, Qt::CaseInsensitive) == 0)
            return FieldValue(line);
    return QByteArray();
}

int HttpRequestHead::fieldCount(const QByteArray& name) const
{
    int n = 0;
    for (const QByteArray& line : headerLines)
        if (FieldName(line).compare(name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

QByteArray HttpReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Request refused";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

QByteArray HttpRequestParser::reason() const
{
    return HttpReasonPhrase(status_);
}

void HttpRequestParser::reset()
{
    // Clearing status_ is what lets a refused parser read again; after Ready the line offsets are
    // already zero.
    head_ = HttpRequestHead();
    lines_.clear();
    lineStart_ = 0;
    scanned_ = 0;
    status_ = 0;
}

HttpRequestParser::Result HttpRequestParser::refuse(int status)
{
    status_ = status;
    return Result::Refused;
}

HttpRequestParser::Result HttpRequestParser::parse(QByteArray& input)
{
    // A refusal is final: no further bytes are looked at until reset.
    if (status_ != 0)
        return Result::Refused;
    while (true) {
        // Searching resumes where the last call stopped, so bytes arriving one at a time are not
        // searched again.
        const qsizetype lf = input.indexOf('\n', scanned_);
        if (lf < 0) {
            scanned_ = input.size();
            // The line in hand already passes its bound, or the head does.
            const qsizetype partial = input.size() - lineStart_;
            // The + 1 leaves room for the CR before the LF: with the bound at 8192, a request line
            // of 8192 bytes plus its CR still waits for more, and one byte more is refused.
            if (lines_.isEmpty() && partial > kHttpMaxRequestLine + 1)
                return refuse(414);
            if (input.size() > kHttpMaxHeadBytes)
                return refuse(431);
            return Result::NeedMore;
        }
        scanned_ = lf + 1;
        // input begins at the head's first byte, so scanned_ is the head's length so far; while no
        // request line is kept, the overflow is charged to that line.
        if (scanned_ > kHttpMaxHeadBytes)
            return refuse(lines_.isEmpty() ? 414 : 431);
        QByteArray line = input.mid(lineStart_, lf - lineStart_);
        lineStart_ = scanned_;
        if (line.endsWith('\r'))
            line.chop(1);
        if (lines_.isEmpty()) {
            // Empty lines before the request line are ignored (RFC 9112 2.2).
            if (line.isEmpty())
                continue;
            if (line.size() > kHttpMaxRequestLine)
                return refuse(414);
            lines_.append(line);
            continue;
        }
        if (!line.isEmpty()) {
            // lines_ holds the request line too, so 100 header fields are let in and the 101st is
            // refused.
            if (lines_.size() > kHttpMaxHeaderFields)
                return refuse(431);
            lines_.append(line);
            continue;
        }
        // The empty line ends the head.
        input.remove(0, scanned_);
        // The lines are copied out and the offsets cleared before parseHead, so the parser is back
        // at the start whatever parseHead decides.
        const QList<QByteArray> lines = lines_;
        lines_.clear();
        lineStart_ = 0;
        scanned_ = 0;
        return parseHead(lines);
    }
}

HttpRequestParser::Result HttpRequestParser::parseHead(const QList<QByteArray>& lines)
{
    HttpRequestHead h;
    // Split at single spaces: two spaces in a row make an empty part and the line is refused.
    const QList<QByteArray> parts = lines.first().split(' ');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return refuse(400);
    h.method = parts[0];
    h.target = parts[1];
    h.version = parts[2];
    if (!IsToken(h.method))
        return refuse(400);
    if (h.version != "HTTP/1.1" && h.version != "HTTP/1.0") {
        const QByteArray& v = h.version;
        // A well-formed other version gets 505 and anything else 400: "HTTP/2.0" is 505;
        // "HTTP/1.10" (nine bytes) and "FTP/1.1" are 400.
        const bool looksHttp = v.size() == 8 && v.startsWith("HTTP/") && v[5] >= '0' && v[5] <= '9'
                               && v[6] == '.' && v[7] >= '0' && v[7] <= '9';
        return refuse(looksHttp ? 505 : 400);
    }
    for (char ch : h.target) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c > 0x7E)
            return refuse(400);
    }
    QByteArray pathAndQuery = h.target;
    if (pathAndQuery.left(7).compare("http://", Qt::CaseInsensitive) == 0) {
        // Absolute form: the path after the authority.
        const qsizetype slash = pathAndQuery.indexOf('/', 7);
        const qsizetype question = pathAndQuery.indexOf('?', 7);
        if (slash < 0 || (question >= 0 && question < slash))
            pathAndQuery = "/" + (question >= 0 ? pathAndQuery.mid(question) : QByteArray());
        else
            pathAndQuery = pathAndQuery.mid(slash);
    } else if (!pathAndQuery.startsWith('/')) {
        return refuse(400);
    }
    const qsizetype hash = pathAndQuery.indexOf('#');
    if (hash >= 0)
        pathAndQuery.truncate(hash);
    const qsizetype question = pathAndQuery.indexOf('?');
    h.path = question < 0 ? pathAndQuery : pathAndQuery.left(question);
    h.query = question < 0 ? QByteArray() : pathAndQuery.mid(question + 1);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // A continuation line (obsolete folding) could join fields differently
        // in another reader; refused, as RFC 9112 allows.
        if (line.startsWith(' ') || line.startsWith('\t'))
            return refuse(400);
        const qsizetype colon = line.indexOf(':');
        // The colon must directly follow a non-empty token name, so a blank before the colon is
        // refused.
        if (colon <= 0 || !IsToken(line.left(colon)) || !IsFieldValue(line.mid(colon + 1)))
            return refuse(400);
        h.headerLines.append(line);
    }

    // Bodies are framed only by Content-Length; a body with a transfer coding is not read at all.
    if (h.fieldCount("Transfer-Encoding") > 0)
        return refuse(501);
    if (h.fieldCount("Host") > 1 || (h.version == "HTTP/1.1" && h.fieldCount("Host") == 0))
        return refuse(400);
    // Content-Length may repeat only with the very same digits; "5" followed by "05" is refused.
    QByteArray length;
    for (const QByteArray& line : h.headerLines) {
        if (FieldName(line).compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray value = FieldValue(line);
        if (!IsDigits(value) || (!length.isEmpty() && value != length))
            return refuse(400);
        length = value;
    }
    if (!length.isEmpty()) {
        // More than seven digits is past the bound whatever they say.
        if (length.size() > 7 || length.toLongLong() > kHttpMaxBodyBytes)
            return refuse(413);
        h.contentLength = length.toLongLong();
    }
    // HTTP/1.0 always closes after the answer, even when it asks for keep-alive.
    h.keepAlive = h.version == "HTTP/1.1" && !HasToken(h.field("Connection"), "close");
    head_ = h;
    return Result::Ready;
}
