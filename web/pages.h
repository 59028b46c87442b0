#pragma once
// The pages the workgroup server builds itself, and the answers that carry
// them. Names that come from folders, logins or the URL are escaped for the
// place they go: HTML text and attribute values, link components, header
// values.
#include <QByteArray>
#include <QList>

// The style block that heads every page the server builds and every report
// page: seven lines, each ended by CR LF.
const QByteArray& ReportStyleText();

// A page as one answer: the status line with the request's version, the
// content type with its charset, the length, "Connection: Close", the
// framing refusal, then the page.
QByteArray PageAnswer(const QByteArray& version, int status, const QByteArray& page,
                      const QByteArray& charset);

// The root page: a form (method get, action formAction, "http://" address
// ":" port) that lists the server folders of the cache and asks for the login.
QByteArray WelcomePage(const QByteArray& formAction, const QList<QByteArray>& serverFolders);

// The page for a mailbox the program does not know.
QByteArray UnknownUserPage();

// The Basic challenge of a mailbox: 401 with a short page saying that the
// mailbox needs its login, which the browser shows when its user cancels.
QByteArray ChallengeAnswer(const QByteArray& realm, const QByteArray& charset);
QByteArray LoginNeededPage();

// The answer to a right user name with a wrong password: 401 with the
// "Access denied" page, and no challenge, so the browser drops what it sent
// and shows the page.
QByteArray AccessDeniedAnswer(const QByteArray& charset);

// The page that stands in for "not found", with a link to the mailbox's
// reports list; linkBase is "http://" address ":" port.
QByteArray NotFoundPage(const QByteArray& linkBase, const QByteArray& serverFolder, const QByteArray& login);

// "303 See Other" to a path of this server (already percent-encoded).
QByteArray RedirectAnswer(const QByteArray& version, const QByteArray& location);

// A refused post: 403 with a short page.
QByteArray RequestRefusedAnswer(const QByteArray& version, const QByteArray& charset);

// A realm as the quoted string of a WWW-Authenticate field: backslash and
// double quote escaped, control bytes (which could end the field) replaced.
QByteArray QuotedHeaderString(const QByteArray& text);
