/*
 * Two fuzz targets turn any byte input into checks and abort the process when one fails.
 * FuzzHttpRequest runs one parser over the whole input and a second over it one byte at a time.
 * Their result, status, head and leftover bytes must agree, and an accepted head must keep its
 * bounds. FuzzUrlDecode decodes the input and checks that encoding then decoding gives a text
 * back. It then feeds the decoded text to the three mailbox path readers and checks the parts they
 * return for ".." and slashes.
 */
#include "fuzz_targets.h"

#include "web/escaping.h"
#include "web/http_request.h"
#include "web/mailbox_path.h"

#include <cstdlib>

namespace {

// Aborting makes libFuzzer record the input as a crash.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Reading {
    HttpRequestParser::Result result;
    int status;
    HttpRequestHead head;
    QByteArray rest;
};

bool SameHead(const HttpRequestHead& a, const HttpRequestHead& b)
{
    return a.method == b.method && a.target == b.target && a.path == b.path && a.query == b.query
           && a.version == b.version && a.headerLines == b.headerLines && a.contentLength == b.contentLength
           && a.keepAlive == b.keepAlive;
}

} // namespace

void FuzzHttpRequest(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    HttpRequestParser whole;
    // parse takes its input by reference and removes what it consumes. It therefore works on a
    // copy, and what remains in the copy is the leftover.
    QByteArray input = bytes;
    Reading w{whole.parse(input), whole.status(), whole.head(), input};

    HttpRequestParser bytewise;
    QByteArray fed;
    HttpRequestParser::Result r = HttpRequestParser::Result::NeedMore;
    qsizetype i = 0;
    // Bytes after the first answer other than NeedMore are not fed but appended, so the two
    // leftovers can be compared.
    while (i < bytes.size() && r == HttpRequestParser::Result::NeedMore) {
        fed += bytes[i++];
        r = bytewise.parse(fed);
    }
    fed += bytes.mid(i);
    Reading b{r, bytewise.status(), bytewise.head(), fed};

    Check(w.result == b.result);
    // A status is only set for a refusal, and it must be a 4xx or 5xx code.
    if (w.result == HttpRequestParser::Result::Refused)
        Check(w.status == b.status && w.status >= 400 && w.status < 600);
    if (w.result != HttpRequestParser::Result::Ready)
        return;
    Check(SameHead(w.head, b.head) && w.rest == b.rest);
    Check(w.head.path.startsWith('/'));
    Check(w.head.contentLength >= 0 && w.head.contentLength <= kHttpMaxBodyBytes);
    Check(w.head.headerLines.size() <= kHttpMaxHeaderFields);
    Check(w.head.version == "HTTP/1.0" || w.head.version == "HTTP/1.1");
}

void FuzzUrlDecode(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray decoded = UrlDecode(bytes);
    // Decoding never lengthens the text, since each three-byte escape gives one byte.
    Check(decoded.size() <= bytes.size() && !decoded.contains('\0'));

    // Decoding stops at a zero byte, so the round trips are checked on the text before the first
    // one.
    const QByteArray plain = bytes.contains('\0') ? bytes.left(bytes.indexOf('\0')) : bytes;
    Check(UrlDecode(UrlEncode(plain, true)) == plain);
    Check(UrlDecode(UrlEncode(plain, false)) == plain);
    Check(UrlDecode(UrlEncodePathSegment(plain)) == plain);

    MailboxPathParts parts;
    // The parts are checked only when SplitMailboxPath accepts the text. The other two readers
    // take any text and get the weaker checks below.
    if (SplitMailboxPath(decoded, &parts)) {
        for (const QByteArray& part : {parts.serverFolder, parts.login})
            Check(!part.isEmpty() && part != "." && part != ".." && !part.contains('/') && !part.contains('\\'));
        Check(parts.file != "." && parts.file != ".." && !parts.file.contains('/'));
    }
    const MailboxOfPath mailbox = ParseMailboxPath(decoded);
    Check(mailbox.serverFolder != ".." && mailbox.login != ".." && !mailbox.login.contains('/'));
    const QByteArray picture = WelcomePictureName(decoded);
    Check(!picture.contains('/') && picture != "..");
}
