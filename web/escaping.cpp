/*
 * Byte-level text routines for the workgroup pages. A percent decoder and two percent encoders
 * share one upper-case %XX writer, and two escapers prepare text for pages. Each returns a new
 * array, except EscapeAngleBrackets, which rewrites its argument in place.
 */
#include "web/escaping.h"

#include <QString>

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Valid only for 0..9 and A..F, which callers check with IsUpperHexDigit before calling.
int HexValue(char c)
{
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// High nibble first: byte 0xE9 gives "%E9", a blank "%20".
void AppendEscape(QByteArray& out, unsigned char byte)
{
    out += '%';
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

bool IsAsciiLetterOrDigit(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

bool IsUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

QByteArray UrlDecode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text.at(i);
        // i + 2 < n needs both digits present: "%41" gives "A", while a "%4" at the end stays as
        // it is.
        if (c == '%' && i + 2 < n && IsUpperHexDigit(text.at(i + 1)) && IsUpperHexDigit(text.at(i + 2))) {
            out += static_cast<char>(HexValue(text.at(i + 1)) * 16 + HexValue(text.at(i + 2)));
            i += 2;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    // The cut comes after decoding: "ab%00cd" gives "ab".
    const qsizetype zero = out.indexOf('\0');
    if (zero >= 0)
        out.truncate(zero);
    return out;
}

QByteArray UrlEncode(const QByteArray& text, bool blankAsPlus)
{
    static const QByteArray kKept = "!'()*-._";
    QByteArray out;
    // Three times the size covers the worst case, with every byte escaped.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Unsigned, so bytes above 0x7F shift and mask to their own two digits.
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' && blankAsPlus)
            out += '+';
        else if (IsAsciiLetterOrDigit(c) || kKept.contains(ch))
            out += ch;
        else
            AppendEscape(out, c);
    }
    return out;
}

void EscapeAngleBrackets(QByteArray& text)
{
    if (!text.contains('<') && !text.contains('>'))
        return;
    // A guillemet may take more than one byte in the local charset; the static arrays convert it
    // once.
    static const QByteArray left = QStringLiteral("\u00AB").toLocal8Bit();
    static const QByteArray right = QStringLiteral("\u00BB").toLocal8Bit();
    QByteArray out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '<')
            out += left;
        else if (c == '>')
            out += right;
        else
            out += c;
    }
    text = out;
}

QByteArray HtmlEscape(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
        // '&' is escaped as well, so a "&amp;" already in a name shows literally.
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray UrlEncodePathSegment(const QByteArray& text)
{
    // Unreserved characters and the sub-delimiters a segment may hold,
    // less "+", which this server's decoder reads as a blank.
    static const QByteArray kKept = "-._~!$&'()*,;=:@";
    QByteArray out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsAsciiLetterOrDigit(c) || kKept.contains(ch))
            out += ch;
        else
            AppendEscape(out, c);
    }
    return out;
}
