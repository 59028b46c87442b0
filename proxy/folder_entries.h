#pragma once
// Listings of the cache's folders that leave symbolic links out, so that no
// listing leads out of the cache. Paths are bytes, used exactly.
#include <QByteArray>
#include <QList>

// The entries of a folder (without "." and ".."), sorted by name, that are
// folders (dirs) or regular files (!dirs); symbolic links are neither.
QList<QByteArray> FolderEntries(const QByteArray& folder, bool dirs);

// A regular file (not a symbolic link).
bool IsRegularFile(const QByteArray& path);
