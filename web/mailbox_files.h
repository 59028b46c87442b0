#pragma once
// Files of the cache's folders as the workgroup server and the report runs
// see them: listings that leave symbolic links out, file-name patterns with
// ASCII case ignored (as the desktop's file system matches them), listings
// newest first and the pruning of older files of a pattern. Paths are
// bytes, used exactly.
#include "proxy/cache_store.h"
#include "proxy/folder_entries.h"
#include "proxy/safe_path.h"

#include <QByteArray>
#include <QList>

// name is prefix, anything, suffix; ASCII case ignored.
bool FileNameMatches(const QByteArray& name, const char* prefix, const char* suffix);

// The regular files of folder (with or without its trailing "/") whose
// names match the pattern, newest first by modification time; files of the
// same time by name, the greater first.
QList<QByteArray> FilesNewestFirst(const QByteArray& folder, const char* prefix, const char* suffix);

// Keeps the newest keep files of the pattern in folder and deletes the
// others; a file that cannot be deleted stays. Returns the number deleted.
int KeepNewestFiles(const QByteArray& folder, const char* prefix, const char* suffix, int keep);
