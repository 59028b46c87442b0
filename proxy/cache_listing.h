#pragma once
// What the cache view and the re-classification read of the cache folder,
// without widgets: the server and user folders, the header files of a user
// folder, a message row as the folder shows it, the decisions a stored
// header keeps (the fast view), and the folder a removal may delete.
// Reading changes nothing on disk.
#include "proxy/folder_entries.h"
#include "proxy/vt_message_data.h"

#include <QByteArray>
#include <QList>

// Names of the regular files "Hdr-*.txt" inside a folder, by name.
QList<QByteArray> ListHeaderFiles(const QByteArray& folder);

// The row of one header file of a user folder (folder without a trailing
// "/"): its number among the folder's header files, the header and message
// paths, the id with the file-name escaping undone, the state from the
// header's attributes plus "header cached" (and "message cached" when the
// message file exists), the header's date. Size 0 and no decision yet.
VTMessageData CachedMessageRow(const QByteArray& folder, const QByteArray& headerFileName, std::int32_t number);

// The fast view of a stored header, read by whole lines: Subject, From, To
// and Date (the first letter of the name in either case), the size and the
// three decision lines of the program; a later line wins. Values are shown
// as stored, trimmed. False when the file cannot be opened (the row keeps
// what it had).
bool ReadStoredHeaderSummary(const QByteArray& path, VTMessageData& row);
// The same from the file's lines.
class StoredLineReader;
void ReadStoredHeaderSummary(StoredLineReader& reader, VTMessageData& row);

// The folder a removal from the cache view deletes: the folder as listed
// or the account's own folder, when it is a real folder (no symbolic link)
// strictly inside the cache root, both resolved; its canonical path with a
// trailing "/", or empty when it may not be deleted.
QByteArray RemovableCacheFolder(const QByteArray& cacheRoot, const QByteArray& folder);

// Deletes such a folder with everything inside it, never following a
// symbolic link. 0 on success, 1 when something stayed.
int RemoveCacheFolder(const QByteArray& folder);
