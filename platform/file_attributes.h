#pragma once
// The three desktop file attributes that carry message state (read-only,
// hidden, archive), kept as decimal text in the extended attribute
// "user.tarnock.attributes" of a file. They are metadata only: permissions
// never change. A file without the extended attribute has no attributes.
// Paths are bytes, used exactly as given.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The desktop values, which is what the stored text holds.
constexpr int faReadOnly = 0x01;
constexpr int faHidden = 0x02;
constexpr int faArchive = 0x20;
// Every attribute this layer keeps; other bits are dropped when writing.
constexpr int faKept = faReadOnly | faHidden | faArchive;

// Name of the extended attribute.
inline constexpr char kAttributesXattrName[] = "user.tarnock.attributes";

// Reads the attributes of a file: 0 or more, or -1 when they cannot be read
// (no such file, file system without extended attributes, unreadable value);
// errno-style code of the failure in *error when given, 0 on success.
int FileGetAttr(const QByteArray& path, int* error = nullptr);
// The same of a file already open (fd), without a second look-up of its path.
int FileGetAttr(int fd, int* error = nullptr);

// Writes the attributes of a file; 0 removes the extended attribute.
// Returns 0, or the errno-style code of the failure, for the caller to log.
int FileSetAttr(const QByteArray& path, int attributes);

// Readable text of a failure code of the two calls above.
QString FileAttrErrorText(int error);

// Modification time of a file in seconds since 1970-01-01 UTC, or -1 when
// the file does not exist (the file-age query).
qint64 FileAge(const QByteArray& path);

// A file age in local date-time form: days since 1899-12-30, the time of day
// as the fraction. -1 (no such file) and a time that cannot be converted
// give 0, which means "not known".
double FileDateTime(qint64 fileAge);

// The local date-time of a file's modification time, 0 when it is missing.
double FileDateTime(const QByteArray& path);
