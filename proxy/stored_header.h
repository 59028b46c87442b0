#pragma once
// Reading a stored header file back, and the two commands that add to it or
// take from it: the user's decision appended by the confirm command, and the
// spam abuse template made from a message's header.
#include <QByteArray>
#include <QIODevice>
#include <QDateTime>
#include <QList>

#include <optional>

// Reads a stored file by whole lines. A line is capped at kMaxLine bytes;
// the rest of a longer line is read and dropped, never handed out as a line
// of its own (it could pose as one of the program's own lines).
class StoredLineReader {
public:
    static constexpr qint64 kMaxLine = 1024 * 1024;

    explicit StoredLineReader(QIODevice& device);
    // The lines of a file read whole (the bytes must outlive the reader).
    explicit StoredLineReader(const QByteArray& bytes);
    // The next line without its line end (LF, or CR LF); false at the end.
    bool Next(QByteArray& line);
    // Whether the last line read ended with a line feed.
    bool LastLineEnded() const { return lastLineEnded_; }

private:
    QIODevice* device_ = nullptr;
    const QByteArray* bytes_ = nullptr;
    qsizetype pos_ = 0;
    QByteArray buffer_;
    bool lastLineEnded_ = true;
};

// A stored file's bytes with one read where it holds at most maxBytes (a
// line reader on the file costs dozens of system calls a header); false,
// with nothing read, for a larger file, which is read as it comes.
bool ReadWholeSmallFile(int fd, qint64 maxBytes, QByteArray& bytes);
// Likewise by path; nullopt when the file cannot be opened or is larger.
std::optional<QByteArray> ReadWholeSmallFile(const QByteArray& path, qint64 maxBytes);

// The user's decision line as the confirm command writes it.
inline constexpr char kUserDecisionLinePrefix[] = "X-Tarnock-UserDecision:";

enum class UserDecisionAppend {
    Appended,          // the line was added
    AlreadyConfirmed,  // the file holds the program's own decision line
    CannotOpen,        // the file could not be opened or written
};

// Appends "X-Tarnock-UserDecision: Spam" (or "Mail") to a header file that
// has no such line yet. Only a whole line that begins with the prefix
// exactly counts; a line received from a server never does, since the
// intake renamed such lines. The file's attributes are the same afterwards.
UserDecisionAppend AppendUserDecision(const QByteArray& headerPath, bool spam);

// The file of the spam abuse template of a message: its message file's path
// followed by ".abuse.txt". Where that name would not be served to the mail
// client (its id too long to be a file id of its own), the template takes
// the hashed file id of that id instead, which is.
QByteArray SpamAbuseTemplatePath(const QByteArray& messagePath);

enum class SpamAbuseTemplate {
    Created,
    AlreadyExists,
    Failed,  // *error says why; no file is left behind
};

// Writes the template: a small mail from the abuse address whose body holds
// the message's header (its lines up to the first empty one) between two
// marker lines. Its Message-ID comes from the time in seconds, so two
// templates made within one second carry the same one. A header file that
// cannot be read leaves the header part out. The file appears whole or not
// at all.
SpamAbuseTemplate WriteSpamAbuseTemplate(const QByteArray& templatePath, const QByteArray& headerPath,
                                         const QByteArray& abuseAddress, const QDateTime& now,
                                         QByteArray* error);
