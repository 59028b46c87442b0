#pragma once
// A message as a mail client receives it over POP3 (and as the cache keeps
// it): CR LF line ends, and a last line without its end gets one.
#include <QByteArray>

inline QByteArray AsServed(QByteArray message)
{
    message.replace("\r\n", "\n");
    message.replace("\n", "\r\n");
    if (!message.endsWith("\r\n"))
        message += "\r\n";
    return message;
}
