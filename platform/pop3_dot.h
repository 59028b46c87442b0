#pragma once
// POP3 multi-line framing: a line that begins with "." is sent with one more
// "."; the block ends with a line holding only ".". One filter serves the
// client and the server.
#include <QByteArray>

namespace pop3dot {

// A line of a message as it goes on the wire (without its CR LF).
QByteArray stuffLine(const QByteArray& line);

// A whole text (lines ended by CR LF or LF; a last line without an end gets
// one) as a dot-stuffed block ending with "." CR LF.
QByteArray encode(const QByteArray& text);

struct Decoded {
    bool end;         // the terminating "." line
    QByteArray line;  // the line with its stuffing removed
};
// One received line of a multi-line reply (without its CR LF).
Decoded decodeLine(const QByteArray& line);

} // namespace pop3dot
