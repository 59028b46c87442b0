#pragma once
// Mailbox files in mbox format as a delivery agent writes them, for the
// test servers that keep a user's mail in one file.
#include <QByteArray>
#include <QString>

#include <vector>

// Appends the messages to the mbox file: each after a "From " separator
// line (a message's own leading "From " line stands as its separator), CR LF
// stored as LF, body lines that begin with "From " quoted with '>', ended
// with a line end and an empty line; a message without an empty line gets
// one, so that its header ends before the next separator. The file must
// exist. False and *error when it cannot be written.
bool AppendToMbox(const QString& path, const std::vector<QByteArray>& messages, QString* error);

// Messages in mbox text: its "From " lines at the start or after an empty
// line, less the folder's internal-data message that a server keeps first
// (marked by an X-IMAP header line) and shows to no client.
int MboxMessageCount(const QByteArray& mbox);
