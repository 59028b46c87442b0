/*
 * Builds one report entry by opening a header file once: the arrival comes from its modification
 * time, the attribute bits come from the open descriptor, and its bytes are fed through a line
 * reader. Each complete line goes to TakeLine. While still in the header, TakeLine fills Subject,
 * From and To, and at any point it takes the program's own prefixed lines for size, likelihood and
 * verdicts. The first empty line ends the header part. An over-long line stops reading, but the
 * entry gathered so far is still returned.
 */
#include "web/report_entry.h"

#include "platform/decimal_text.h"
#include "platform/file_attributes.h"
#include "platform/line_reader.h"
#include "proxy/cache_store.h"
#include "proxy/header_intake.h"
#include "web/mailbox_files.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Every byte at or below space counts as blank, so tabs, CR and other control bytes are cut too,
// and an all-blank text gives an empty result. Example: "\t Re: hi \r" becomes "Re: hi".
QByteArray TrimmedText(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<unsigned char>(text.at(begin)) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(text.at(end - 1)) <= ' ')
        --end;
    return text.mid(begin, end - begin);
}

namespace {

// "Subject:", "From:" and "To:" are known by what follows their first
// character, so a field name counts with a capital or a small letter.
bool NamedFromSecondCharacter(const QByteArray& line, const char* rest)
{
    // The size check rules out empty and one-byte lines before slicing. The first byte is not
    // looked at, which is how "Subject:" and "subject:" both match.
    return line.size() > 1 && QByteArrayView(line).sliced(1).startsWith(rest);
}

void TakeLine(const QByteArray& line, bool inHeader, ReportEntry* e)
{
    if (inHeader) {
        if (NamedFromSecondCharacter(line, "ubject:")) {
            // Each cut length is its field name's length: "Subject:" is 8 bytes, "From:" 5, "To:"
            // 3. A repeated field overwrites the earlier value.
            e->subject = TrimmedText(line.mid(8));
            return;
        }
        if (NamedFromSecondCharacter(line, "rom:")) {
            e->from = TrimmedText(line.mid(5));
            return;
        }
        if (NamedFromSecondCharacter(line, "o:")) {
            e->to = TrimmedText(line.mid(3));
            return;
        }
    }
    // Past the header, or when no header field matched, only lines starting with the program's own
    // prefix are looked at. All others are ignored.
    if (!line.startsWith(kOwnHeaderPrefix))
        return;
    // The value is the rest of the line after the full field name, untrimmed; parsing it is left
    // to HeaderInteger and ParseDecimal.
    const auto valueOf = [&](const char* name) { return line.mid(qstrlen(name)); };
    // A likelihood that does not parse becomes 0. The automatic verdict is spam only when its
    // value parses to exactly 1. The user verdict is 0 when UserDecisionIsMail accepts the value
    // and 1 otherwise, so any other value present counts as spam.
    if (line.startsWith("X-Tarnock-MessageSize:"))
        e->size = HeaderInteger(valueOf("X-Tarnock-MessageSize:"));
    else if (line.startsWith("X-Tarnock-SpamLikelihood:"))
        e->likelihood = static_cast<float>(ParseDecimal(valueOf("X-Tarnock-SpamLikelihood:")).value_or(0.0));
    else if (line.startsWith("X-Tarnock-AutoDecision:"))
        e->autoVerdict = ParseDecimal(valueOf("X-Tarnock-AutoDecision:")).value_or(0.0) == 1.0;
    else if (line.startsWith("X-Tarnock-UserDecision:"))
        e->userVerdict = UserDecisionIsMail(valueOf("X-Tarnock-UserDecision:")) ? 0 : 1;
}

} // namespace

bool ReadReportEntry(const QByteArray& folder, const QByteArray& headerFileName, ReportEntry* entry,
                     const QSet<QByteArray>* folderFiles)
{
    ReportEntry e;
    const QByteArray path = folder + headerFileName;
    // The id, the UIDL and the message-file check come from the name alone, before the header file
    // is opened. With folderFiles given, presence is a set lookup rather than a file-system call.
    e.fileId = UidlFromFileName(headerFileName);
    e.messageId = EscapeFileNameChars(e.fileId, false);
    const QByteArray messageFile = kMessagePrefix + e.fileId + kCacheFileExt;
    if (folderFiles ? folderFiles->contains(messageFile) : IsRegularFile(folder + messageFile))
        e.state |= MessageCached;

    // One opening of the file gives its time, its attributes and its lines.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A failed open, including a symbolic link refused by O_NOFOLLOW, returns false and leaves
    // *entry untouched, since it is only assigned at the end.
    if (fd < 0)
        return false;
    struct stat st {};
    // Checking the type on the descriptor rather than the path ties the check to the very file
    // that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    e.state |= HeaderCached | AttrToMessageState(FileGetAttr(fd));
    // Only the whole seconds of the modification time are used.
    e.arrival = FileDateTime(static_cast<qint64>(st.st_mtim.tv_sec));

    LineReader reader(kMaxReportLine);
    bool inHeader = true;
    bool atEnd = false;
    // A stored header is read in one piece, a larger file in several.
    QByteArray chunk(static_cast<qsizetype>(std::min<qint64>(st.st_size + 1, 64 * 1024)), Qt::Uninitialized);
    // The buffer is one byte larger than the file, so a file that fits is read in one call and the
    // next read returns 0. The buffer is capped at 64 KiB. Example: a 3000-byte header gets a
    // 3001-byte buffer, and an empty file gets 1 byte.
    while (!atEnd) {
        const ssize_t n = ::read(fd, chunk.data(), static_cast<size_t>(chunk.size()));
        // On end of file or a read error, a pending partial line is closed with a newline so its
        // fields are still taken. The inner loop then drains it before the outer loop ends.
        if (n <= 0) {
            atEnd = true;
            if (reader.buffered() > 0)
                reader.feed("\n");  // a last line without its end
        } else {
            reader.feed(QByteArray(chunk.constData(), n));
        }
        QByteArray line;
        LineReader::Result r;
        while ((r = reader.next(line)) == LineReader::Line) {
            if (line.isEmpty())
                inHeader = false;
            else
                TakeLine(line, inHeader, &e);
        }
        // A line longer than kMaxReportLine ends reading; the fields gathered so far are kept and
        // true is still returned.
        if (r == LineReader::TooLong)
            break;
    }
    ::close(fd);
    *entry = std::move(e);
    return true;
}
