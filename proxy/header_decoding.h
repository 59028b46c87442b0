#pragma once
// Header texts made readable through the text library: RFC 2047 encoded
// words, heuristic decoding of unlabelled text, charset conversion and the
// charset parameter of a Content-Type value. Texts are bytes in the system
// code page; without the library every routine returns its input.
#include <QByteArray>
#include <cstdint>

// Charset id meaning "none named".
constexpr std::uint16_t kNoCharset = 0xFFFF;

// The text library's id of UTF-8.
inline constexpr std::uint8_t kUtf8Charset = 65;

// The charset id of the system code page: UTF-8 (65) on a UTF-8 system,
// else the library's id of the code page (0 without the library).
std::uint8_t SystemCharsetId();

// The RFC 2047 step of a header text. ran: the library decoded it; text:
// the result in the system code page, empty when decoding gave nothing;
// decoded: an encoded word was decoded and changed the text. A text whose
// words were all left alone stays byte for byte as received.
struct EncodedWordsResult {
    bool ran = false;
    bool decoded = false;
    QByteArray text;
};
EncodedWordsResult DecodeEncodedWords(const QByteArray& text);

// Encoded words decoded; a text without any keeps its bytes, converted to
// the system code page from their detected charset when it has 8-bit bytes.
QByteArray DecodeHeaderText(const QByteArray& text);

// Unlabelled text: its charset detected, a quoted-printable or base64 look
// decoded, and with convert the result converted to the system code page
// (the text as passed in when that conversion looks garbled).
QByteArray DecodeText(const QByteArray& text, bool convert);

// The text converted between two charset ids; empty when the conversion
// fails (call only with the library bound).
QByteArray ConvertCodePage(const QByteArray& text, std::uint8_t from, std::uint8_t to);

// The id of the charset named by "charset=" in a Content-Type value (exact
// lower case, quotes removed); 0 for an unknown name, kNoCharset when none
// is named or the library is not bound.
std::uint16_t CharsetFromContentType(const QByteArray& value);

// The looks of a text (no library needed).
bool LooksQuotedPrintable(const QByteArray& text);
bool LooksBase64(const QByteArray& text);
bool LooksGarbled(const QByteArray& text);
