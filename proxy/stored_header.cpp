/*
 * Reads stored files line by line, either from a device or from bytes read whole, and uses that
 * reader to edit a message's files. AppendUserDecision scans the header for an earlier decision
 * line and for whether its last line ended, then appends in place. WriteSpamAbuseTemplate writes a
 * new file through a DownloadFile, copying the header up to its first empty line, and only the
 * DownloadFile's Commit makes the file appear.
 */
#include "proxy/stored_header.h"

#include "proxy/cache_store.h"
#include "proxy/download_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

StoredLineReader::StoredLineReader(QIODevice& device) : device_(&device) {}

StoredLineReader::StoredLineReader(const QByteArray& bytes) : bytes_(&bytes) {}

// In-memory lines end at the next LF found by memchr, and a final line without one takes the rest.
// For "ab\r\ncd", Next gives "ab" with LastLineEnded true, then "cd" with it false, then returns
// false.
bool StoredLineReader::Next(QByteArray& line)
{
    if (bytes_) {
        const qsizetype left = bytes_->size() - pos_;
        if (left <= 0)
            return false;
        const char* begin = bytes_->constData() + pos_;
        const void* lf = std::memchr(begin, '\n', static_cast<size_t>(left));
        const qsizetype length = lf ? static_cast<const char*>(lf) - begin + 1 : left;
        pos_ += length;
        lastLineEnded_ = lf != nullptr;
        // As from a file: a longer line is cut, its rest skipped.
        line = QByteArray(begin, std::min(length, static_cast<qsizetype>(kMaxLine)));
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        return true;
    }
    // readLine(char*, maxSize) stores at most maxSize - 1 bytes and a NUL, so this size takes a
    // line of kMaxLine bytes in one read.
    if (buffer_.size() != kMaxLine + 1)
        buffer_.resize(kMaxLine + 1);
    if (device_->atEnd())
        return false;
    const qint64 n = device_->readLine(buffer_.data(), buffer_.size());
    if (n <= 0)
        return false;
    line = QByteArray(buffer_.constData(), n);
    lastLineEnded_ = line.endsWith('\n');
    // A longer line is cut: its rest is skipped.
    while (!lastLineEnded_ && !device_->atEnd()) {
        // Each further chunk overwrites the buffer and is dropped; only whether the last chunk
        // ended with LF is kept, for LastLineEnded.
        const qint64 rest = device_->readLine(buffer_.data(), buffer_.size());
        if (rest <= 0)
            break;
        lastLineEnded_ = buffer_.at(rest - 1) == '\n';
    }
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

// Size 10 gives a buffer of 11, a read of 10, then a read of 0, and a truncation to 10. A file
// that grows past the buffer doubles it. EINTR is retried, and any other failure ends the loop
// with the bytes read so far.
bool ReadWholeSmallFile(int fd, qint64 maxBytes, QByteArray& bytes)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes)
        return false;
    // One byte more than the size: the read that returns 0 says the end.
    bytes.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(bytes.size() * 2);
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return true;
}

std::optional<QByteArray> ReadWholeSmallFile(const QByteArray& path, qint64 maxBytes)
{
    // open reads a C string, so an embedded NUL would cut the path short into another one; that
    // path and the empty one are refused.
    if (path.isEmpty() || path.contains('\0'))
        return std::nullopt;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray bytes;
    const bool read = ReadWholeSmallFile(fd, maxBytes, bytes);
    ::close(fd);
    if (!read)
        return std::nullopt;
    return bytes;
}

UserDecisionAppend AppendUserDecision(const QByteArray& headerPath, bool spam)
{
    // The message state stays on the file while it is written: it blocks
    // no write, and a crash at any moment leaves it as it was.
    struct stat st;
    // lstat does not follow links, so a symbolic link or any non-regular file at the path counts
    // as unopenable.
    if (::lstat(headerPath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return UserDecisionAppend::CannotOpen;
    QFile file(QFile::decodeName(headerPath));
    if (!file.open(QIODevice::ReadWrite))
        return UserDecisionAppend::CannotOpen;
    StoredLineReader reader(file);
    QByteArray line;
    while (reader.Next(line))
        if (line.startsWith(kUserDecisionLinePrefix))
            return UserDecisionAppend::AlreadyConfirmed;
    QByteArray text;
    // A last line without its LF gets CR LF first, so the decision line stands on its own: a file
    // ending "Subject: x" gains "\r\nX-Tarnock-UserDecision: Spam\r\n". An empty file needs none,
    // because the reader starts as if a line had ended.
    if (!reader.LastLineEnded())
        text += "\r\n";
    text += QByteArray(kUserDecisionLinePrefix) + (spam ? " Spam" : " Mail") + "\r\n";
    if (!file.seek(file.size()) || file.write(text) != text.size() || !file.flush())
        return UserDecisionAppend::CannotOpen;
    return UserDecisionAppend::Appended;
}

QByteArray SpamAbuseTemplatePath(const QByteArray& messagePath)
{
    const QByteArray path = messagePath + ".abuse" + kCacheFileExt;
    // With no slash, lastIndexOf gives -1, so the folder is empty and the whole path is the file
    // name.
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = path.left(slash + 1);
    const QByteArray fileId = UidlFromFileName(path.mid(slash + 1));
    const QByteArray id = EscapeFileNameChars(fileId, false);
    // The local server serves only names that its own id gives back.
    if (!fileId.isEmpty() && (IsHashedFileId(fileId) || SafeFileId(id) == fileId))
        return path;
    return folder + MessageFileName(id);
}

SpamAbuseTemplate WriteSpamAbuseTemplate(const QByteArray& templatePath, const QByteArray& headerPath,
                                         const QByteArray& abuseAddress, const QDateTime& now,
                                         QByteArray* error)
{
    struct stat st;
    // Any existing entry, a symbolic link included, is left as it is rather than replaced.
    if (::lstat(templatePath.constData(), &st) == 0)
        return SpamAbuseTemplate::AlreadyExists;
    std::unique_ptr<DownloadFile> out = DownloadFile::Create(templatePath, error);
    if (!out)
        return SpamAbuseTemplate::Failed;

    // Seeded with the time in seconds: one second, one Message-ID.
    std::minstd_rand random(static_cast<std::uint_fast32_t>(now.toSecsSinceEpoch()));
    QByteArray id;
    // Three draws below 32768 are joined in decimal: 5, 12345 and 7 give "5123457", so the id's
    // length varies.
    for (int i = 0; i < 3; ++i)
        id += QByteArray::number(static_cast<int>(random() % 32768));
    out->WriteLine("Message-ID: " + id + "@Tarnock");
    out->WriteLine("From: \"Tarnock\" <" + abuseAddress + ">");
    out->WriteLine("To: \"Tarnock user\"");
    out->WriteLine("Subject: Spam Abuse");
    out->WriteLine("MIME-Version: 1.0");
    out->WriteLine("Content-Type: text/plain");
    out->WriteLine("");
    out->WriteLine("(Hit 'Reply' to create the spam abuse message for Tarnock support)");

    QFile header(QFile::decodeName(headerPath));
    if (::lstat(headerPath.constData(), &st) == 0 && S_ISREG(st.st_mode) && header.open(QIODevice::ReadOnly)) {
        out->WriteLine("=== The header of the spam message begins ===");
        StoredLineReader reader(header);
        QByteArray line;
        while (reader.Next(line) && !line.isEmpty())
            out->WriteLine(line);
        out->WriteLine("=== The header of the spam message ends ===");
    }
    if (!out->Commit(error))
        return SpamAbuseTemplate::Failed;
    return SpamAbuseTemplate::Created;
}
