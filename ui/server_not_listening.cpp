#include "ui/server_not_listening.h"

#include "platform/transport.h"

namespace {

// freePort: a port an ordinary user may take, for the case of a refused one.
QByteArray PortAdvice(int errorCode, const char* freePort)
{
    if (errorCode == wsock::AccessDenied)
        return QByteArray("Set a port such as ") + freePort;
    if (errorCode == wsock::AddressInUse)
        return "Set another port";
    return "Check the port";
}

} // namespace

QByteArray ListenFailureReason(const QString& port, int errorCode, const QByteArray& message)
{
    const QByteArray portText = "port " + port.toLocal8Bit();
    // Ports below 1024 are the system's; the defaults 110 and 80 are among them.
    if (errorCode == wsock::AccessDenied)
        return portText + " is not allowed for this user";
    if (errorCode == wsock::AddressInUse)
        return portText + " is in use by another program";
    return message;
}

QByteArray LocalServerNotListeningText(const QString& port, int errorCode, const QByteArray& message)
{
    return "Local POP3 server not running: " + ListenFailureReason(port, errorCode, message) + ".\n"
        + PortAdvice(errorCode, "1110") + " in \"General options...\" and press Start.";
}

QByteArray HttpServerNotListeningText(const QString& port, int errorCode, const QByteArray& message)
{
    // The workgroup dialog applies its port at once: no Start to press.
    return "Workgroup HTTP server not running: " + ListenFailureReason(port, errorCode, message) + ".\n"
        + PortAdvice(errorCode, "8080") + " in \"Workgroup server options...\".";
}
