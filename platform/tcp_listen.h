#pragma once
// Starting a listening socket the way the servers' components expect: the
// address as text, the port as a number or a service name ("pop3", "http").
#include <QString>

class QTcpServer;

// Winsock's "invalid argument": a port text that names no port.
constexpr int kWsockInvalidArgument = 10022;

// Listens on address:port. Returns 0, or a Winsock-style error number
// (10022 a port text that names nothing, 10049 a bad address, 10048 the port
// in use, 10013 not allowed) with *message saying why.
int ListenTcp(QTcpServer* server, const QString& address, const QString& portText, QString* message);
