#pragma once
// Whole files that the program rewrites (settings, rules) are written to a
// temporary file and renamed over the old one, so a crash or a full disk
// never leaves half a file. The file is readable and writable by its owner
// only, whatever mode the old one had.
#include <QByteArray>
#include <QString>

bool WriteFileAtomically(const QString& path, const QByteArray& data, QString* error = nullptr);

// The same, and the folder synced as well: the rename lives in the folder,
// so only then does the new file outlast a crash (for a record that others
// act on once the call returned).
bool WriteFileDurably(const QString& path, const QByteArray& data, QString* error = nullptr);
