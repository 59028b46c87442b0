#pragma once
// One message of a mailbox report, read from its header file: the fields
// the report mail and the report page show of it.
#include "proxy/message_state.h"

#include <QByteArray>
#include <QSet>
#include <cstdint>

struct ReportEntry {
    QByteArray fileId;     // the id in the file names (still escaped)
    QByteArray messageId;  // the file id with the escaping undone: the UIDL
    MessageState state = 0;
    double arrival = 0.0;  // the header file's local write time in days; 0 not known
    QByteArray subject;
    QByteArray from;
    QByteArray to;
    std::int32_t size = 0;
    float likelihood = 0.0f;
    bool autoVerdict = false;  // true = spam
    int userVerdict = -1;      // -1 none, 0 mail, 1 spam

    bool unconfirmed() const { return userVerdict == -1; }
};

// Longest line of a header file that is read; the rest of the file is then
// left unread (a stored header line is never longer).
constexpr qsizetype kMaxReportLine = 1024 * 1024;

// Blanks and control characters off both ends.
QByteArray TrimmedText(const QByteArray& text);

// The entry of the header file named headerFileName ("Hdr-<id>.txt") in
// folder (with its trailing "/"): its id and state from the name, the
// file's attributes and the message file beside it, its arrival from the
// write time, and its texts and numbers from the file's lines. The header's
// own lines count up to the first empty line; after it only the program's
// own "X-Tarnock-" lines do. The texts are as stored (not decoded). False
// when the file cannot be opened or is no regular file. folderFiles, when
// given, are the names of the folder's files (the message file is looked
// up there).
bool ReadReportEntry(const QByteArray& folder, const QByteArray& headerFileName, ReportEntry* entry,
                     const QSet<QByteArray>* folderFiles = nullptr);
