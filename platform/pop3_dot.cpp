#include "platform/pop3_dot.h"

namespace pop3dot {

QByteArray stuffLine(const QByteArray& line)
{
    return line.startsWith('.') ? QByteArray(".") + line : line;
}

QByteArray encode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 32 + 8);
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype lf = text.indexOf('\n', pos);
        qsizetype next = lf < 0 ? text.size() : lf + 1;
        qsizetype end = lf < 0 ? text.size() : lf;
        if (end > pos && text.at(end - 1) == '\r')
            --end;
        if (text.at(pos) == '.')
            out.append('.');
        out.append(text.constData() + pos, end - pos);
        out.append("\r\n");
        pos = next;
    }
    out.append(".\r\n");
    return out;
}

Decoded decodeLine(const QByteArray& line)
{
    if (line == ".")
        return {true, QByteArray()};
    if (line.startsWith('.'))
        return {false, line.mid(1)};
    return {false, line};
}

} // namespace pop3dot
