#pragma once
// Paths built from outside input (logins, UIDLs, URL paths, form fields) are
// only used after a check that they stay inside their base folder. The check
// is lexical: "." and ".." segments and repeated slashes are resolved on the
// text, without asking the file system.
#include <QByteArray>

// The path with repeated "/" collapsed, "." segments dropped and ".."
// segments taken back against the segment before them ("/.." stays "/").
// A relative path keeps the ".." segments it cannot take back; an empty
// result is ".". No trailing "/" except for "/" itself.
QByteArray NormalizePath(const QByteArray& path);

// True when path, normalised, lies below base, normalised. With allowBase the
// base folder itself also counts as inside. A path with a NUL byte is never
// inside; a relative path is never inside an absolute base and vice versa.
bool IsInsideFolder(const QByteArray& base, const QByteArray& path, bool allowBase = false);

// Joins a relative path (a leading "/" is ignored) to base, normalises the
// result and checks it with IsInsideFolder. On success stores the joined
// path in *out, with a trailing "/" when relative ends with one, and returns
// true; otherwise leaves *out alone and returns false.
bool JoinInsideFolder(const QByteArray& base, const QByteArray& relative, QByteArray* out,
                      bool allowBase = false);

// The path without trailing "/" (but "/" itself).
QByteArray WithoutTrailingSlash(QByteArray path);

// An account's or cache folder when it lies strictly inside the cache root
// once both are resolved (symbolic links included), with a trailing "/";
// empty otherwise.
QByteArray CanonicalAccountFolder(const QByteArray& cacheRoot, const QByteArray& folder);
