#pragma once
// The text routines of the workgroup pages, byte by byte on 8-bit text:
// decoding of request paths, queries and form data, percent-encoding of link
// parts, and escaping for each place a text goes into a page.
#include <QByteArray>

// True for 0..9 and A..F only (lower-case digits are not escapes here).
bool IsUpperHexDigit(char c);

// "%XX" with upper-case hexadecimal digits becomes the byte, "+" a blank;
// any other "%" stays as it is. The result ends at its first zero byte, so
// a decoded "%00" cuts the text there.
QByteArray UrlDecode(const QByteArray& text);

// Letters, digits and ! ' ( ) * - . _ stay; a blank becomes "+" with
// blankAsPlus, else "%20"; every other byte "%XX" (upper-case).
QByteArray UrlEncode(const QByteArray& text, bool blankAsPlus);

// Header texts in report cells: "<" and ">" become the left and right
// guillemets in the locale's charset, so an address between angle brackets
// shows instead of vanishing into a tag. Nothing else changes.
void EscapeAngleBrackets(QByteArray& text);

// Names in element text and in attribute values: & < > " and ' become
// character references.
QByteArray HtmlEscape(const QByteArray& text);

// One component of a link's path (a server folder, a login, a file name):
// bytes a path segment carries as they are stay, so ordinary names are
// byte-identical; every other byte (controls, blanks, 8-bit bytes, and
// "/", "?", "#", "%", "+" and the like) becomes "%XX" with upper-case
// digits, which UrlDecode turns back. Put into an attribute through
// HtmlEscape.
QByteArray UrlEncodePathSegment(const QByteArray& text);
