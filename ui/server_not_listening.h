#pragma once
// What the window and the terminal say of a server that could not listen:
// why, in the user's words, and what the user can do about it.
#include <QByteArray>
#include <QString>

// Why: the port not allowed for this user or in use by another program
// (errorCode the listener's Winsock-style number), else the failure's own
// text (message).
QByteArray ListenFailureReason(const QString& port, int errorCode, const QByteArray& message);

// The status bar's word on the local POP3 server and on the workgroup HTTP
// server: not running, why, and where to set another port.
QByteArray LocalServerNotListeningText(const QString& port, int errorCode, const QByteArray& message);
QByteArray HttpServerNotListeningText(const QString& port, int errorCode, const QByteArray& message);
