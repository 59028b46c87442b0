#pragma once
// The remote mailbox a combined login names, as its server knows it: the
// address the password check connects to, the port as a number and the user
// name without regard to case. Every spelling of one mailbox ("127.1",
// "localhost" and "127.0.0.1"; a port with leading zeros; the user in any
// case) has the one key under which wrong passwords are paced.
#include <QByteArray>
#include <QObject>

#include <functional>

struct RemoteMailbox {
    QByteArray key;
    // What the check connects to: the address the server resolved to;
    // empty when it did not resolve, and then the server is not contacted
    // (a name that resolves later must not get a key of its own).
    QByteArray host;
    QByteArray port;
    QByteArray lookupError;  // why it did not resolve
};

// The key of a user on a host (an address) and port as the check connects
// to them.
QByteArray RemoteMailboxKey(const QByteArray& user, const QByteArray& host, const QByteArray& port);

// Resolves the server of a login as the POP3 client does (a literal
// address as it is, a name through the resolver's own threads, so that the
// caller's thread never waits for it) and hands the mailbox to done from the
// event loop; not when context is gone by then.
void ResolveRemoteMailbox(const QByteArray& user, const QByteArray& server, const QByteArray& port,
                          QObject* context, std::function<void(const RemoteMailbox&)> done);
