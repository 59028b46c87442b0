// URL decoding and encoding, and escaping by context, as tables of cases.
#include "web/escaping.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

namespace {

// One row of a decode table: the test's name, the bytes given to UrlDecode and the bytes it must
// return.
struct Case {
    const char* name;
    QByteArray in;
    QByteArray out;
};

// gtest finds this overload by argument-dependent lookup. When a failure shows a parameter, it
// prints only the case's name instead of the raw bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class UrlDecodeTest : public ::testing::TestWithParam<Case> {};

TEST_P(UrlDecodeTest, Decodes)
{
    EXPECT_EQ(UrlDecode(GetParam().in), GetParam().out);
}

// The rows fix the decoder's rules. Only an escape with two upper-case hex digits is decoded, so
// "%2f" stays and "%2e%2E" gives "%2e.". A '+' becomes a blank. A decoded byte is not read again,
// so "%2541" gives "%41". An escape cut short stays as it is. A decoded zero byte ends the output,
// so "ab%00cd" gives "ab". The lambda names each test after its row, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlDecodeTest,
    ::testing::Values(
        Case{"plain", "abc", "abc"},
        Case{"empty", "", ""},
        Case{"upper_escape", "%41", "A"},
        Case{"escape_inside", "x%41y", "xAy"},
        Case{"slash", "%2F", "/"},
        Case{"lower_case_digits_stay", "%2f", "%2f"},
        Case{"mixed_case_digits_stay", "%2e%2E", "%2e."},
        Case{"not_hex_stays", "%zz", "%zz"},
        Case{"lone_percent", "%", "%"},
        Case{"percent_one_char_left", "a%4", "a%4"},
        Case{"percent_at_end_after_escape", "%41%", "A%"},
        Case{"plus_is_blank", "a+b", "a b"},
        Case{"escaped_plus", "%2B", "+"},
        Case{"escaped_percent_not_decoded_twice", "%2541", "%41"},
        Case{"nul_cuts", "ab%00cd", "ab"},
        Case{"nul_first", "%00rest", ""},
        Case{"high_byte", "%E9", QByteArray("\xE9", 1)},
        Case{"utf8_of_escaped_colon", "127.0.0.1%C3%82110", "127.0.0.1\xC3\x82" "110"},
        Case{"cr_lf", "a%0D%0Ab", "a\r\nb"}),
    [](const auto& info) { return std::string(info.param.name); });

// plus chooses how a blank is written: true gives '+', false gives "%20".
struct EncodeCase {
    const char* name;
    QByteArray in;
    bool plus;
    QByteArray out;
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.name;
}

class UrlEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodeTest, Encodes)
{
    EXPECT_EQ(UrlEncode(GetParam().in, GetParam().plus), GetParam().out);
}

// The rows show every escape written with upper-case hex digits, the only ones the decoder reads
// back. Only letters, digits and "!'()*-._" are kept, so '~' is escaped here.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlEncodeTest,
    ::testing::Values(
        EncodeCase{"blank_as_plus", "a b", true, "a+b"},
        EncodeCase{"blank_as_escape", "a b", false, "a%20b"},
        EncodeCase{"plus", "+", true, "%2B"},
        EncodeCase{"percent", "%", false, "%25"},
        EncodeCase{"tilde", "~", false, "%7E"},
        EncodeCase{"slash", "/", false, "%2F"},
        EncodeCase{"high_byte", QByteArray("\xE9", 1), false, "%E9"},
        EncodeCase{"byte_c0", QByteArray("\xC0", 1), false, "%C0"},
        EncodeCase{"nul_and_control", QByteArray("\0\x1F\x7F", 3), false, "%00%1F%7F"},
        EncodeCase{"kept_characters", "AZaz09!'()*-._", false, "AZaz09!'()*-._"},
        EncodeCase{"the_24_reserved", "$&+,/:;=?@\"<>#%{}|\\^~[]`", false,
                   "%24%26%2B%2C%2F%3A%3B%3D%3F%40%22%3C%3E%23%25%7B%7D%7C%5C%5E%7E%5B%5D%60"},
        EncodeCase{"empty", "", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlEncodeTest, DecodingTheEncodedTextGivesItBack)
{
    // A fixed seed makes every run test the same 2000 texts, so a failure repeats.
    QRandomGenerator random(18);
    for (int i = 0; i < 2000; ++i) {
        // bounded excludes its upper bound, so lengths run from 0 to 39 and bytes from 1 to 255.
        QByteArray text(random.bounded(0, 40), Qt::Uninitialized);
        for (char& c : text)
            c = static_cast<char>(random.bounded(1, 256));  // no zero byte
        // Both ways of writing a blank must decode back. On failure the text is printed in hex, as
        // it may hold control bytes.
        for (bool plus : {true, false})
            ASSERT_EQ(UrlDecode(UrlEncode(text, plus)), text) << text.toHex().toStdString();
    }
}

TEST(IsUpperHexDigitTest, OnlyDigitsAndUpperCaseLetters)
{
    // Casting 128 to 255 to char also covers the values that are negative where char is signed.
    // Lower-case 'a' to 'f' must be rejected.
    for (int c = 0; c < 256; ++c) {
        const bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        EXPECT_EQ(IsUpperHexDigit(static_cast<char>(c)), expected) << c;
    }
}

TEST(EscapeAngleBracketsTest, BracketsBecomeGuillemetsAndNothingElseChanges)
{
    // The expected guillemets come from the local 8-bit conversion, so the expected bytes follow
    // the locale the test runs under.
    const QByteArray left = QStringLiteral("\u00AB").toLocal8Bit();
    const QByteArray right = QStringLiteral("\u00BB").toLocal8Bit();
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"<john@example.com>", left + "john@example.com" + right},
        {"John <j@x> & \"Co\" 'x'", "John " + left + "j@x" + right + " & \"Co\" 'x'"},
        {"no brackets", "no brackets"},
        {"", ""},
        {"<<>>", left + left + right + right},
    };
    for (const auto& c : cases) {
        QByteArray text = c.in;
        // EscapeAngleBrackets changes its argument in place, so each case works on a copy.
        EscapeAngleBrackets(text);
        EXPECT_EQ(text, c.out) << c.in.toStdString();
    }
}

TEST(HtmlEscapeTest, EscapesTheFiveCharacters)
{
    // '&' is escaped even when it already starts an entity, so "&amp;" becomes "&amp;amp;". The
    // single quote becomes "&#39;".
    EXPECT_EQ(HtmlEscape("<img src=x onerror=\"a('b')\">&amp;"),
              "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;amp;");
    EXPECT_EQ(HtmlEscape("mail.example.com"), "mail.example.com");
    // Bytes above 0x7F pass unchanged, so UTF-8 text keeps its bytes.
    EXPECT_EQ(HtmlEscape(QByteArray("caf\xC3\xA9")), QByteArray("caf\xC3\xA9"));
}

// The rows show what is kept: letters, digits and ".@_-~". A blank becomes "%20", and '+' is
// escaped because the decoder reads a bare '+' as a blank.
TEST(UrlEncodePathSegmentTest, OrdinaryNamesStayAndTheRestIsEscaped)
{
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"mail.example.com", "mail.example.com"},
        {"john.doe@example.com", "john.doe@example.com"},
        {"user_1-x~", "user_1-x~"},
        {"a b", "a%20b"},
        {"a+b", "a%2Bb"},
        {"a/b", "a%2Fb"},
        {"?#%", "%3F%23%25"},
        {"\"<>", "%22%3C%3E"},
        {"127.0.0.1\xC3\x82" "110", "127.0.0.1%C3%82110"},
        {QByteArray("\r\n\0", 3), "%0D%0A%00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlEncodePathSegment(c.in), c.out) << c.in.toStdString();
        // Decoding gives the name back, up to a NUL (where decoding stops).
        const QByteArray back = c.in.contains('\0') ? c.in.left(c.in.indexOf('\0')) : c.in;
        EXPECT_EQ(UrlDecode(UrlEncodePathSegment(c.in)), back);
    }
}

} // namespace
