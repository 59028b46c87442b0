#include "platform/line_reader.h"
#include "platform/pop3_dot.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

// Runs the input whole, then one byte at a time: both must give the same lines.
std::vector<QByteArray> readLines(const QByteArray& input, std::size_t bound, bool bytewise,
                                  bool* tooLong)
{
    LineReader reader(bound);
    std::vector<QByteArray> lines;
    *tooLong = false;
    auto drain = [&] {
        QByteArray line;
        for (;;) {
            auto r = reader.next(line);
            if (r == LineReader::Line)
                lines.push_back(line);
            else {
                if (r == LineReader::TooLong)
                    *tooLong = true;
                return;
            }
        }
    };
    if (bytewise) {
        for (char c : input) {
            reader.feed(QByteArray(1, c));
            drain();
            if (*tooLong)
                break;
        }
    } else {
        reader.feed(input);
        drain();
    }
    return lines;
}

struct LineCase {
    const char* name;
    QByteArray input;
    std::size_t bound;
    std::vector<QByteArray> lines;
    bool tooLong;
};

TEST(LineReader, SplitsAndBoundsLines)
{
    const std::vector<LineCase> cases = {
        {"crlf and lf", "a\r\nb\nc\r\n", 10, {"a", "b", "c"}, false},
        {"empty lines", "\r\n\r\n", 10, {"", ""}, false},
        {"partial tail stays", "abc\r\nde", 10, {"abc"}, false},
        {"bound minus one", QByteArray(9, 'x') + "\r\n", 10, {QByteArray(9, 'x')}, false},
        {"at the bound", QByteArray(10, 'x') + "\r\n", 10, {QByteArray(10, 'x')}, false},
        {"bound plus one", QByteArray(11, 'x') + "\r\n", 10, {}, true},
        {"over the bound without end", QByteArray(11, 'x'), 10, {}, true},
        {"cr inside a line is kept", "a\rb\r\n", 10, {"a\rb"}, false},
    };
    for (const auto& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (bytewise)" : " (whole)"));
            bool tooLong = false;
            EXPECT_EQ(readLines(c.input, c.bound, bytewise, &tooLong), c.lines);
            EXPECT_EQ(tooLong, c.tooLong);
        }
    }
}

TEST(LineReader, BufferedCountsWhatIsNotTakenYet)
{
    LineReader reader(100);
    reader.feed("ab\r\ncd\nef");
    EXPECT_EQ(reader.buffered(), 9);
    QByteArray line;
    ASSERT_EQ(reader.next(line), LineReader::Line);
    EXPECT_EQ(reader.buffered(), 5);  // "cd\nef": the taken line no longer counts
    ASSERT_EQ(reader.next(line), LineReader::Line);
    EXPECT_EQ(reader.buffered(), 2);
    EXPECT_EQ(reader.next(line), LineReader::NeedMore);
    EXPECT_EQ(reader.buffered(), 2);
    EXPECT_EQ(reader.pending(), "ef");
    reader.clear();
    EXPECT_EQ(reader.buffered(), 0);
}

TEST(Pop3Dot, EncodesStuffingAndEnd)
{
    EXPECT_EQ(pop3dot::encode("a\r\n.b\r\n..\r\n"), QByteArray("a\r\n..b\r\n...\r\n.\r\n"));
    EXPECT_EQ(pop3dot::encode("no end"), QByteArray("no end\r\n.\r\n"));
    EXPECT_EQ(pop3dot::encode(""), QByteArray(".\r\n"));
    EXPECT_EQ(pop3dot::encode("lf\n.\n"), QByteArray("lf\r\n..\r\n.\r\n"));
    EXPECT_TRUE(pop3dot::decodeLine(".").end);
    EXPECT_EQ(pop3dot::decodeLine("..").line, QByteArray("."));
    EXPECT_EQ(pop3dot::decodeLine(".x").line, QByteArray("x"));
}

TEST(Pop3Dot, RandomRoundTrip)
{
    QRandomGenerator rng(12345);
    const char alphabet[] = {'.', 'a', '\r', '\n', ' '};
    for (int round = 0; round < 500; ++round) {
        QByteArray text;
        int n = rng.bounded(40);
        for (int i = 0; i < n; ++i)
            text.append(alphabet[rng.bounded(5)]);
        // Normalise to what a message holds: CR LF line ends, no lone CR, a final end.
        text.replace("\r", "");
        text.replace("\n", "\r\n");
        if (!text.isEmpty() && !text.endsWith("\r\n"))
            text.append("\r\n");
        QByteArray wire = pop3dot::encode(text);
        LineReader reader(1000);
        reader.feed(wire);
        QByteArray line, back;
        bool ended = false;
        while (reader.next(line) == LineReader::Line) {
            auto d = pop3dot::decodeLine(line);
            if (d.end) {
                ended = true;
                break;
            }
            back.append(d.line + "\r\n");
        }
        ASSERT_TRUE(ended);
        ASSERT_EQ(back, text) << text.toStdString();
    }
}

} // namespace
