#include "web/report_entry.h"

#include "platform/decimal_text.h"
#include "platform/file_attributes.h"
#include "platform/line_reader.h"
#include "proxy/cache_store.h"
#include "proxy/header_intake.h"
#include "web/mailbox_files.h"

#include <QFile>

namespace {

// Blanks and control characters off both ends.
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

// "Subject:", "From:" and "To:" are known by what follows their first
// character, so a field name counts with a capital or a small letter.
bool NamedFromSecondCharacter(const QByteArray& line, const char* rest)
{
    return line.size() > 1 && QByteArrayView(line).sliced(1).startsWith(rest);
}

void TakeLine(const QByteArray& line, bool inHeader, ReportEntry* e)
{
    if (inHeader) {
        if (NamedFromSecondCharacter(line, "ubject:")) {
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
    if (!line.startsWith(kOwnHeaderPrefix))
        return;
    const auto valueOf = [&](const char* name) { return line.mid(qstrlen(name)); };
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

bool ReadReportEntry(const QByteArray& folder, const QByteArray& headerFileName, ReportEntry* entry)
{
    ReportEntry e;
    const QByteArray path = folder + headerFileName;
    e.fileId = UidlFromFileName(headerFileName);
    e.messageId = EscapeFileNameChars(e.fileId, false);
    e.state = HeaderCached | AttrToMessageState(FileGetAttr(path));
    if (IsRegularFile(folder + kMessagePrefix + e.fileId + kCacheFileExt))
        e.state |= MessageCached;
    e.arrival = FileDateTime(path);

    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    LineReader reader(kMaxReportLine);
    bool inHeader = true;
    bool atEnd = false;
    while (!atEnd) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) {
            atEnd = true;
            if (reader.buffered() > 0)
                reader.feed("\n");  // a last line without its end
        } else {
            reader.feed(chunk);
        }
        QByteArray line;
        LineReader::Result r;
        while ((r = reader.next(line)) == LineReader::Line) {
            if (line.isEmpty())
                inHeader = false;
            else
                TakeLine(line, inHeader, &e);
        }
        if (r == LineReader::TooLong)
            break;
    }
    *entry = std::move(e);
    return true;
}
