#include "proxy/safe_path.h"

#include <QList>

#include <climits>
#include <cstdlib>

QByteArray NormalizePath(const QByteArray& path)
{
    const bool absolute = path.startsWith('/');
    QList<QByteArray> kept;
    for (const QByteArray& seg : path.split('/')) {
        if (seg.isEmpty() || seg == ".")
            continue;
        if (seg == "..") {
            if (!kept.isEmpty() && kept.last() != "..")
                kept.removeLast();
            else if (!absolute)
                kept.append(seg);
            continue;
        }
        kept.append(seg);
    }
    QByteArray out = absolute ? QByteArray("/") : QByteArray();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out += '/';
        out += kept[i];
    }
    if (out.isEmpty())
        out = ".";
    return out;
}

bool IsInsideFolder(const QByteArray& base, const QByteArray& path, bool allowBase)
{
    if (base.isEmpty() || path.isEmpty() || base.contains('\0') || path.contains('\0'))
        return false;
    if (base.startsWith('/') != path.startsWith('/'))
        return false;
    const QByteArray b = NormalizePath(base);
    const QByteArray p = NormalizePath(path);
    if (p == b)
        return allowBase;
    // A relative base that climbs ("..") cannot vouch for anything below it.
    if (b == "." )
        return !p.startsWith("../") && p != "..";
    const QByteArray prefix = b.endsWith('/') ? b : b + '/';
    return p.startsWith(prefix);
}

bool JoinInsideFolder(const QByteArray& base, const QByteArray& relative, QByteArray* out,
                      bool allowBase)
{
    if (base.isEmpty())
        return false;
    QByteArray joined = base;
    if (!joined.endsWith('/'))
        joined += '/';
    joined += relative;
    if (!IsInsideFolder(base, joined, allowBase))
        return false;
    QByteArray result = NormalizePath(joined);
    if ((relative.endsWith('/') || relative.isEmpty()) && !result.endsWith('/'))
        result += '/';
    if (out)
        *out = result;
    return true;
}

QByteArray WithoutTrailingSlash(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

QByteArray CanonicalAccountFolder(const QByteArray& cacheRoot, const QByteArray& folder)
{
    if (cacheRoot.isEmpty() || folder.isEmpty())
        return QByteArray();
    char root[PATH_MAX];
    char account[PATH_MAX];
    if (!::realpath(WithoutTrailingSlash(cacheRoot).constData(), root)
        || !::realpath(WithoutTrailingSlash(folder).constData(), account))
        return QByteArray();
    QByteArray r(root);
    const QByteArray a(account);
    if (!r.endsWith('/'))
        r += '/';
    if (!a.startsWith(r) || a.size() <= r.size())
        return QByteArray();
    return a + '/';
}
