#pragma once
// The cache on disk: one folder per account (cache root, server folder, user
// folder) holding per message "Hdr-", "Msg-" and "Prv-" files named by the
// message's file id. Message state lives in the header file's attributes
// (platform/file_attributes.h). Paths and names are bytes, used exactly.
#include "platform/file_attributes.h"
#include "proxy/message_state.h"
#include "proxy/safe_path.h"

#include <QByteArray>

#include <functional>

// The nine characters that cannot appear in a desktop file name are written
// as U+00C0..U+00C8 in UTF-8 (the bytes C3 80..C3 88), so a name stays valid
// UTF-8: backslash, slash, colon, asterisk, question mark, double quote,
// less-than, greater-than, vertical bar, in that order.
// escape true: characters to their stand-ins; false: stand-ins back.
QByteArray EscapeFileNameChars(const QByteArray& text, bool escape);

// Longest UIDL that is used as its own file id (RFC 1939: 1..70 characters
// in 0x21..0x7E).
constexpr qsizetype kMaxPlainUidlLength = 70;

// The file id of a UIDL (or of a login's user or server part): the escaped
// text when it is 1..70 characters in 0x21..0x7E, otherwise "h" and the
// lower-case hexadecimal SHA-1 of the text. A text that itself has the form
// of a hashed id is hashed too, so a UIDL can never pose as another one's
// hash. Such an id never holds a "/"; read back from a file name, a plain id
// gives SafeFileId(EscapeFileNameChars(id, false)) == id, a hashed one
// IsHashedFileId(id).
QByteArray SafeFileId(const QByteArray& text);
// The hashed id of a text: "h" and the lower-case hexadecimal SHA-1 of it.
QByteArray HashedFileId(const QByteArray& text);

// True when the text is used as designed (escaped), false when it is hashed.
bool IsPlainFileIdText(const QByteArray& text);

// True for the form of a hashed id: "h" and 40 lower-case hexadecimal digits.
bool IsHashedFileId(const QByteArray& text);

// The prefixes of the three cache files and their extension.
inline constexpr char kHeaderPrefix[] = "Hdr-";
inline constexpr char kMessagePrefix[] = "Msg-";
inline constexpr char kPreviewPrefix[] = "Prv-";
inline constexpr char kCacheFileExt[] = ".txt";

// Files that the report runs drop into a mailbox folder: report mails
// "Msg-AutoReport-*.txt" (the access-URL mail "Msg-AutoReport-URL.txt" among
// them), served to the mail client like fetched mail, and report pages
// "AutoReport-*.htm" for the browser.
inline constexpr char kReportMailPrefix[] = "Msg-AutoReport-";
inline constexpr char kReportMailExt[] = ".txt";
inline constexpr char kReportPagePrefix[] = "AutoReport-";
inline constexpr char kReportPageExt[] = ".htm";

// File names (no folder) of a message's header, message and preview files,
// from its UIDL (the safe file id is taken here). A name read back from the
// disk gives the same name again through UidlFromFileName, the escape undone.
QByteArray HeaderFileName(const QByteArray& uidl);
QByteArray MessageFileName(const QByteArray& uidl);
QByteArray PreviewFileName(const QByteArray& uidl);

// File names (no folder) of the three files of a file id.
QByteArray CacheFileNameOfId(const char* prefix, const QByteArray& fileId);
// The file id of a cache file's path (folder and name): its name without
// prefix and ".txt".
QByteArray FileIdOfPath(const QByteArray& path);

// Another file of a header's message: the header file's name with the
// prefix of the wanted file (only the name changes, never the folder); a
// path that is no header file's stays as it is.
QByteArray SiblingCacheFile(const QByteArray& headerPath, const char* prefix);
// Whether a path is that file, told without making it.
bool IsSiblingCacheFile(const QByteArray& path, const QByteArray& headerPath, const char* prefix);

// The id part of a cache file name without folder: the name without its
// four-character prefix and its ".txt"; still escaped. Shorter names give "".
QByteArray UidlFromFileName(const QByteArray& fileName);

// Attributes to state bits: archive 4, hidden 8, read-only 16. Bits 1 and 2
// are never produced. Negative input (attributes that could not be read)
// gives no bits.
MessageState AttrToMessageState(int attributes);

// The given attributes plus archive for 4, hidden for 8, read-only for 16;
// only adds. Negative input counts as none.
int MessageStateToAttr(int attributes, MessageState state);

// Sets a file's attributes to none. Returns 0 or the errno-style failure
// code; callers may ignore it (the following delete or open reports).
int ClearFileAttributes(const QByteArray& path);

// Empties a folder: deletes every file and every subfolder below it, leaving
// the folder itself. Subfolders whose names begin with "." are kept with
// their content. Symbolic links are removed, never followed, and a folder
// that is itself a symbolic link is refused. Works through folder handles,
// so the process's current folder does not change.
// Returns 0 on success, 1 on failure (missing folder, or the first entry that
// cannot be deleted; what was deleted before stays deleted).
int DeleteFolderTree(const QByteArray& folder);

// A URL path as a path below the cache root. "/" already is the separator
// here; the path is normalised as rooted at the cache root: repeated "/"
// collapse, "." segments go, ".." takes back the segment before it and never
// climbs above the start. A leading and a trailing "/" stay as given. So
// cache root + the result never leaves the cache root; code that builds a
// path from it still checks it with IsInsideFolder (safe_path.h).
QByteArray SlashesToBackslashes(const QByteArray& text);
