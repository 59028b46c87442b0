#pragma once
// Decoded request paths of the workgroup server: the mailbox they name, the
// one shape a mailbox path may have, and the file names that may be served.
#include <QByteArray>

struct MailboxOfPath {
    QByteArray serverFolder;  // a folder of the cache root, as named on disk
    QByteArray login;         // the remote user name
};

// The mailbox a path names by its first two components, after the path is
// normalised below the cache root (so "." and ".." never reach past it).
MailboxOfPath ParseMailboxPath(const QByteArray& decodedPath);

// The one mapping between an account and the path of its mailbox: the
// names of its two cache folders (server as typed and user name, each its
// safe file id), which every link names and every request is checked by.
MailboxOfPath MailboxOfAccount(const QByteArray& serverAsTyped, const QByteArray& userName);
// True when the mailbox of a path is this account's.
bool MailboxIsAccounts(const MailboxOfPath& mailbox, const QByteArray& serverAsTyped, const QByteArray& userName);
// A mailbox's path as a link gives it: "/" server "/" user "/", each part
// percent-encoded where it must be.
QByteArray MailboxLinkPath(const MailboxOfPath& mailbox);

// The account name of a mailbox, as its row in the message list reads:
// login, " @ ", the server, each with its file-name escaping undone (a
// hashed name stays as it is: only the account's record can match it).
QByteArray MailboxAccountName(const MailboxOfPath& mailbox);
// The realm of its Basic challenge: login, "@", the server as typed.
QByteArray MailboxRealm(const MailboxOfPath& mailbox);

// A path of exactly the shape "/server/user/" (file empty) or
// "/server/user/file": no segment empty, "." or "..", none holding a control
// byte or a backslash. False for any other path.
struct MailboxPathParts {
    QByteArray serverFolder;
    QByteArray login;
    QByteArray file;
};
bool SplitMailboxPath(const QByteArray& decodedPath, MailboxPathParts* parts);

// The names served from a mailbox folder: "AutoReport-*.htm", "Hdr-*.txt"
// and "Msg-*.txt" (ASCII case ignored).
bool IsServedFileName(const QByteArray& name);
// A report page's name, "AutoReport-*.htm" (ASCII case ignored): the only
// files a request may delete.
bool IsReportPageName(const QByteArray& name);

// A picture of the welcome page: "/html/NAME" (ASCII case ignored for
// "html"), NAME one plain segment. The name, or empty when the path is not
// of that shape.
QByteArray WelcomePictureName(const QByteArray& decodedPath);
