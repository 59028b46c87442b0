#pragma once
// Names of the preview pages of the main window: one page per message, found
// again by a name made from the message's UIDL.
#include <QByteArray>

// Every ASCII letter stays; every other byte becomes two upper-case
// hexadecimal digits of its code, without a prefix ("a1.b" gives "a312Eb").
QByteArray EscapeNonLetters(const QByteArray& text);

// The name of a message's preview page: "t" and the escaped UIDL.
inline QByteArray PreviewPageName(const QByteArray& uidl)
{
    return "t" + EscapeNonLetters(uidl);
}
