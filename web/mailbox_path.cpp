/*
 * Maps between decoded request paths, accounts and the mailbox folders of the cache, and decides
 * which file names a request may reach. ParseMailboxPath reads a mailbox loosely from any path,
 * while SplitMailboxPath accepts only the exact "/server/user/" or "/server/user/file" shape, each
 * segment checked by IsPlainSegment. MailboxOfAccount gives the folder names an account owns,
 * which MailboxIsAccounts compares a parsed mailbox against. The link, account-name and realm
 * builders turn a mailbox back into text.
 */
#include "web/mailbox_path.h"

#include "proxy/cache_store.h"
#include "web/escaping.h"
#include "web/mailbox_files.h"

#include <QList>

namespace {

// A plain segment names a single entry of its folder: joined below another path it cannot step up
// a level or reach into a deeper one.
bool IsPlainSegment(const QByteArray& segment)
{
    if (segment.isEmpty() || segment == "." || segment == "..")
        return false;
    for (char ch : segment) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
            return false;
    }
    return true;
}

} // namespace

MailboxOfPath ParseMailboxPath(const QByteArray& decodedPath)
{
    QByteArray path = SlashesToBackslashes(decodedPath);
    // The added '/' ends the last component, so it is found as a whole. "/srv/bob" becomes
    // "srv/bob/", where first is 3 and second is 7, giving "srv" and "bob". "/srv" becomes "srv/",
    // giving an empty login.
    if (!path.endsWith('/'))
        path += '/';
    if (path.startsWith('/'))
        path.remove(0, 1);
    MailboxOfPath m;
    const qsizetype first = path.indexOf('/');
    m.serverFolder = path.left(first);
    const qsizetype second = path.indexOf('/', first + 1);
    // With no '/' at all (only an empty path), both fields stay empty.
    if (first >= 0)
        m.login = path.mid(first + 1, second < 0 ? -1 : second - first - 1);
    return m;
}

MailboxOfPath MailboxOfAccount(const QByteArray& serverAsTyped, const QByteArray& userName)
{
    return MailboxOfPath{SafeFileId(serverAsTyped), SafeFileId(userName)};
}

bool MailboxIsAccounts(const MailboxOfPath& mailbox, const QByteArray& serverAsTyped, const QByteArray& userName)
{
    const MailboxOfPath own = MailboxOfAccount(serverAsTyped, userName);
    // Both fields must be non-empty, so a path that names no mailbox never counts as any
    // account's.
    return !mailbox.serverFolder.isEmpty() && !mailbox.login.isEmpty() && mailbox.serverFolder == own.serverFolder
           && mailbox.login == own.login;
}

QByteArray MailboxLinkPath(const MailboxOfPath& mailbox)
{
    return '/' + UrlEncodePathSegment(mailbox.serverFolder) + '/' + UrlEncodePathSegment(mailbox.login) + '/';
}

QByteArray MailboxAccountName(const MailboxOfPath& mailbox)
{
    // Differs from MailboxRealm only in the blanks around "@".
    return EscapeFileNameChars(mailbox.login, false) + " @ " + EscapeFileNameChars(mailbox.serverFolder, false);
}

QByteArray MailboxRealm(const MailboxOfPath& mailbox)
{
    return EscapeFileNameChars(mailbox.login, false) + "@" + EscapeFileNameChars(mailbox.serverFolder, false);
}

bool SplitMailboxPath(const QByteArray& decodedPath, MailboxPathParts* parts)
{
    if (!decodedPath.startsWith('/'))
        return false;
    // "/srv/bob/" splits into "srv", "bob" and "". "/srv/bob" gives two parts and "/srv/bob/a/b"
    // gives four, so both are refused, and the trailing slash is required.
    QList<QByteArray> segments = decodedPath.mid(1).split('/');
    // "/server/user/" splits into server, user and an empty last part.
    if (segments.size() != 3 || !IsPlainSegment(segments[0]) || !IsPlainSegment(segments[1]))
        return false;
    // The third part may be empty, which means the mailbox itself; otherwise it must be plain like
    // the other two.
    if (!segments[2].isEmpty() && !IsPlainSegment(segments[2]))
        return false;
    parts->serverFolder = segments[0];
    parts->login = segments[1];
    parts->file = segments[2];
    return true;
}

bool IsServedFileName(const QByteArray& name)
{
    return IsReportPageName(name) || FileNameMatches(name, "Hdr-", ".txt") || FileNameMatches(name, "Msg-", ".txt");
}

bool IsReportPageName(const QByteArray& name)
{
    return FileNameMatches(name, kReportPagePrefix, kReportPageExt);
}

QByteArray WelcomePictureName(const QByteArray& decodedPath)
{
    // "/html/bg.jpg" splits into "", "html" and "bg.jpg". The leading empty part requires the path
    // to start with '/', and "/HTML/bg.jpg" is accepted as well.
    const QList<QByteArray> segments = decodedPath.split('/');
    if (segments.size() != 3 || !segments[0].isEmpty() || segments[1].compare("html", Qt::CaseInsensitive) != 0
        || !IsPlainSegment(segments[2]))
        return QByteArray();
    return segments[2];
}
