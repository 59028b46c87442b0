// The request head parser: each case is read whole, then one byte at a
// time, and both readings must agree.
#include "web/http_request.h"

#include <gtest/gtest.h>

namespace {

using R = HttpRequestParser::Result;

// The expected outcome of one row. status matters only for Refused, and the fields from method on
// only for Ready.
struct Case {
    const char* name;
    QByteArray input;
    R result;
    int status = 0;  // Refused
    // Ready:
    QByteArray method = "";
    QByteArray path = "";
    QByteArray query = "";
    QByteArray version = "";
    bool keepAlive = false;
    qint64 contentLength = 0;
    QByteArray rest = "";  // what stays in the input after the head
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// What one reading produced, compared field by field with a Case.
struct Outcome {
    R result;
    int status;
    HttpRequestHead head;
    QByteArray rest;
};

Outcome ParseWhole(const QByteArray& bytes)
{
    HttpRequestParser p;
    // parse removes what it consumes from its argument, so what stays in this copy becomes rest.
    QByteArray input = bytes;
    const R r = p.parse(input);
    return {r, p.status(), p.head(), input};
}

// Feeds one byte at a time, stopping at the first answer other than NeedMore.
Outcome ParseBytewise(const QByteArray& bytes)
{
    HttpRequestParser p;
    QByteArray input;
    R r = R::NeedMore;
    qsizetype i = 0;
    while (i < bytes.size()) {
        input += bytes[i++];
        r = p.parse(input);
        if (r != R::NeedMore)
            break;
    }
    // Bytes not fed after an early answer are appended, so rest compares equal to what the whole
    // reading left.
    input += bytes.mid(i);
    return {r, p.status(), p.head(), input};
}

class HttpRequestParserTest : public ::testing::TestWithParam<Case> {};

TEST_P(HttpRequestParserTest, WholeAndBytewiseAgree)
{
    const Case& c = GetParam();
    // Both readings are checked against the same expectations, and SCOPED_TRACE names the one that
    // failed.
    for (const auto& [how, outcome] : {std::pair{"whole", ParseWhole(c.input)},
                                       std::pair{"bytewise", ParseBytewise(c.input)}}) {
        SCOPED_TRACE(how);
        // A wrong result ends the whole test and skips the other reading, since the head's fields
        // would then mean nothing.
        ASSERT_EQ(outcome.result, c.result);
        if (c.result == R::Refused) {
            EXPECT_EQ(outcome.status, c.status);
        }
        if (c.result != R::Ready)
            continue;
        EXPECT_EQ(outcome.head.method, c.method);
        EXPECT_EQ(outcome.head.path, c.path);
        EXPECT_EQ(outcome.head.query, c.query);
        EXPECT_EQ(outcome.head.version, c.version);
        EXPECT_EQ(outcome.head.keepAlive, c.keepAlive);
        EXPECT_EQ(outcome.head.contentLength, c.contentLength);
        EXPECT_EQ(outcome.rest, c.rest);
    }
}

// Builds a row expected to be Ready. By default length and rest describe a request with no body
// and nothing after the head.
Case Ready(const char* name, QByteArray input, QByteArray method, QByteArray path, QByteArray query,
           QByteArray version, bool keepAlive, qint64 length = 0, QByteArray rest = "")
{
    Case c{name, input, R::Ready};
    c.method = method;
    c.path = path;
    c.query = query;
    c.version = version;
    c.keepAlive = keepAlive;
    c.contentLength = length;
    c.rest = rest;
    return c;
}

Case Refused(const char* name, QByteArray input, int status)
{
    return Case{name, input, R::Refused, status};
}

// For 8192 the target is "/" plus 8192 - 4 - 9 - 1 = 8178 letters, 8179 bytes. 4 + 8179 + 9 gives
// a request line of exactly 8192 bytes without its line end.
QByteArray LongTarget(qsizetype lineLength)
{
    // "GET " + target + " HTTP/1.1" is lineLength bytes.
    return "/" + QByteArray(lineLength - 4 - 9 - 1, 'a');
}

const QByteArray kHost = "Host: h\r\n";

// Fields with distinct names X-F0, X-F1 and so on, one line each. With Host, Fields(99) makes 100
// fields, which the table accepts; Fields(100) makes 101, refused with 431.
QByteArray Fields(int n)
{
    QByteArray f;
    for (int i = 0; i < n; ++i)
        f += "X-F" + QByteArray::number(i) + ": v\r\n";
    return f;
}

// The Ready rows fix the head's shape. The query stays encoded and starts after the first '?', and
// a fragment is dropped. An absolute target keeps only its path, or "/". Bare LF line ends,
// leading empty lines and equal repeated Content-Length fields are accepted. Body and pipelined
// bytes stay in the input. The Refused rows put each bound at its edge: a request line of 8192
// bytes passes and 8193 gets 414, and a length of 1048576 passes and 1048577 gets 413.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpRequestParserTest,
    ::testing::Values(
        Ready("get_1_1", "GET /a/b HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a/b", "", "HTTP/1.1", true),
        Ready("get_1_0_closes", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "", "HTTP/1.0", false),
        Ready("connection_close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", "GET", "/", "",
              "HTTP/1.1", false),
        Ready("query_kept_encoded", "GET /s/u/?Auto%20x&y=%2F HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/s/u/",
              "Auto%20x&y=%2F", "HTTP/1.1", true),
        Ready("second_question_mark_in_query", "GET /?a?b HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", "a?b",
              "HTTP/1.1", true),
        Ready("fragment_dropped", "GET /x#frag HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/x", "", "HTTP/1.1", true),
        Ready("absolute_form", "GET http://h:80/s/u/?q HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/s/u/", "q",
              "HTTP/1.1", true),
        Ready("absolute_form_without_path", "GET http://h:80 HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", "",
              "HTTP/1.1", true),
        Ready("bare_lf_lines", "GET / HTTP/1.1\nHost: h\n\n", "GET", "/", "", "HTTP/1.1", true),
        Ready("empty_lines_before", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", "", "HTTP/1.1",
              true),
        Ready("post_with_body_left", "POST /s/u/?DeleteReport HTTP/1.1\r\nHost: h\r\nContent-Length: 7\r\n\r\nDUMMY=1",
              "POST", "/s/u/", "DeleteReport", "HTTP/1.1", true, 7, "DUMMY=1"),
        Ready("repeated_equal_length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\n",
              "POST", "/", "", "HTTP/1.1", true, 3),
        Ready("pipelined_rest", "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\n", "GET", "/1", "",
              "HTTP/1.1", true, 0, "GET /2 HTTP/1.1\r\n"),
        Ready("body_at_bound", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048576\r\n\r\n", "POST", "/", "",
              "HTTP/1.1", true, 1048576),
        Ready("request_line_at_bound", "GET " + LongTarget(8192) + " HTTP/1.1\r\nHost: h\r\n\r\n", "GET",
              LongTarget(8192), "", "HTTP/1.1", true),
        Ready("fields_at_bound", "GET / HTTP/1.1\r\n" + kHost + Fields(99) + "\r\n", "GET", "/", "", "HTTP/1.1",
              true),
        Case{"incomplete", "GET / HTTP/1.1\r\nHost: h\r\n", R::NeedMore},
        Refused("request_line_past_bound", "GET " + LongTarget(8193) + " HTTP/1.1\r\nHost: h\r\n\r\n", 414),
        Refused("endless_request_line", QByteArray(9000, 'G'), 414),
        Refused("fields_past_bound", "GET / HTTP/1.1\r\n" + kHost + Fields(100) + "\r\n", 431),
        Refused("head_past_bound", "GET / HTTP/1.1\r\n" + kHost + "X: " + QByteArray(33000, 'v') + "\r\n\r\n", 431),
        Refused("body_past_bound", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1048577\r\n\r\n", 413),
        Refused("huge_length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 413),
        Refused("negative_length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400),
        Refused("length_not_a_number", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1e3\r\n\r\n", 400),
        Refused("two_different_lengths",
                "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400),
        Refused("chunked_body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 501),
        Refused("no_host_in_1_1", "GET / HTTP/1.1\r\n\r\n", 400),
        Refused("two_hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
        Refused("folded_field", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", 400),
        Refused("blank_before_colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400),
        Refused("nul_in_value", QByteArray("GET / HTTP/1.1\r\nHost: h\r\nX: a\0b\r\n\r\n", 35), 400),
        Refused("bare_cr_in_value", "GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400),
        Refused("http_0_9", "GET /\r\n\r\n", 400),
        Refused("http_2_0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505),
        Refused("not_http", "GET / FTP/1.0\r\n\r\n", 400),
        Refused("two_blanks", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        Refused("target_not_a_path", "GET a/b HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        Refused("asterisk_target", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        Refused("eight_bit_target", "GET /\xE9 HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        Refused("control_in_target", "GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400),
        Refused("method_not_a_token", "G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestHeadTest, FieldsByNameIgnoringCase)
{
    HttpRequestParser p;
    QByteArray input = "GET / HTTP/1.1\r\nHost: h:8\r\nreferer:  http://h:8/ \r\nX: 1\r\nx: 2\r\n\r\n";
    ASSERT_EQ(p.parse(input), R::Ready);
    EXPECT_EQ(p.head().field("HOST"), "h:8");
    EXPECT_EQ(p.head().field("Referer"), "http://h:8/");
    EXPECT_EQ(p.head().field("x"), "1");
    EXPECT_EQ(p.head().fieldCount("X"), 2);
    EXPECT_EQ(p.head().field("Origin"), "");
    EXPECT_EQ(p.head().headerLines.size(), 4);
}

// reset lets the same parser read the next head from what the first parse left, and after the
// second head nothing remains.
TEST(HttpRequestHeadTest, ResetReadsTheNextHead)
{
    HttpRequestParser p;
    QByteArray input = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.0\r\n\r\n";
    ASSERT_EQ(p.parse(input), R::Ready);
    EXPECT_EQ(p.head().path, "/1");
    p.reset();
    ASSERT_EQ(p.parse(input), R::Ready);
    EXPECT_EQ(p.head().path, "/2");
    EXPECT_TRUE(input.isEmpty());
}

} // namespace
