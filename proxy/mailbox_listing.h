#pragma once
// The local mailbox of one account as the local POP3 server serves it: the
// list of message files of the account folder, the clean-up of old header
// files done at each login, and the TOP excerpt of a message. No widgets;
// the main window's server handlers call these.
#include "proxy/client_custom_data.h"
#include "proxy/message_state.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <cstdint>
#include <functional>

// Lock attempts in progress (a value above 1 means one began while another
// was waiting inside the event pump).
extern std::int32_t MailboxLockDepth;

// The served list of an account folder: one entry per regular file
// "Msg-<id>.txt" (symbolic links and folders are not served), oldest first
// by modification time, then by name, so message numbers follow arrival.
// The id is the file's id with the escaping undone, or a hashed file id as
// it is; a file whose id is empty is skipped (an empty id would end a UIDL
// listing early), and so is one whose name is not the file name of its id
// (not written by a download).
// Files named in skip are left out.
QList<ServedEntry> BuildServedList(const QByteArray& folder, const QSet<QByteArray>& skip = {});

// Deletes, in the account folder, header files whose modification date plus
// retentionDays is strictly earlier than nowDays (days since 1899-12-30),
// and the message file of the same id with each:
// - with the folder's listing record (server_listing.h), those of the
//   messages the server no longer listed, whatever their deleted-on-server
//   bit, but not one whose message file still waits for the mail client
//   (neither delivered nor erased); one the server still listed stays,
//   whatever its bit;
// - without a record, those whose state has the deleted-on-server bit;
// - with a damaged record, none.
// A link of a reused UIDL whose later link has a header file stays unless
// the folder's chain record has passed it (uidl_chain.h). Files that cannot
// be deleted are skipped.
// log receives the designed lines (": Deleting the header file 'name'" and
// ": Deleting the message file 'name'", without the date). Returns the
// number of header files deleted.
int PurgeOldHeaderFiles(const QByteArray& folder, int retentionDays, double nowDays,
                        const std::function<void(const QByteArray&)>& log);

// Deletes, in the account folder, the message file of every header file
// that carries the erased mark: the message left the local mailbox, and only
// a crash between marking it and deleting its file, or a file system that
// refused the deletion, leaves such a pair. log receives ": Deleting the
// message file 'name'". Returns the number deleted; the names of the files
// that could not be deleted go to *left when given (they must not be served).
int PurgeErasedMessageFiles(const QByteArray& folder, const std::function<void(const QByteArray&)>& log,
                            QSet<QByteArray>* left = nullptr);

// Takes the messages that the mail client deleted out of the local mailbox,
// all or none as far as the file system allows. First every header file gets
// the erased mark; when one cannot be marked, the marks given here are taken
// back and no message file is touched. Then the message files are deleted:
// a marked message is erased even when its file stays (the next login
// removes it and does not serve it), so a crash in between never leaves a
// header that looks like a message still to fetch. A message without a header
// file (a report mail) is erased when its file goes. log receives ": Deleting
// the message file 'path'" right before each deletion, and a line for every
// change the file system refused. Returns, per entry, whether it is erased.
QList<bool> EraseServedMessages(const QByteArray& folder, const QList<ServedEntry>& entries,
                                const std::function<void(const QByteArray&)>& log);

// The reply of TOP for a message text: the status line, then the header
// lines and toLine lines of the body, each ended with CR LF. Lines end at
// CR, LF or CR LF; the header ends at the first empty line after the first
// line; a message without one is taken whole. *whole, when given, says
// whether no line was left out (a body of exactly toLine lines, or none,
// goes whole): such a reply hands the mail client the message as RETR does.
QByteArray TopOfMessage(const QByteArray& message, std::int32_t toLine, bool* whole = nullptr);

// The message and header file of a served message inside the account
// folder; false when the path would not lie inside the folder.
bool MessageFilePath(const QByteArray& folder, const ServedEntry& entry, QByteArray* path);
bool HeaderFilePath(const QByteArray& folder, const ServedEntry& entry, QByteArray* path);

// Reads a whole file by its byte path; false when it cannot be read.
bool ReadWholeFile(const QByteArray& path, QByteArray* content);

// Adds state bits (delivered, erased) to a header file's attributes with OR.
// Returns 0 or the errno-style failure code.
int AddHeaderFileState(const QByteArray& headerPath, MessageState bits);
