#include "proxy/message_file_search.h"

#include "proxy/stored_header.h"

#include <QFile>

namespace {

// Field names and values of the field form are cut to this many bytes.
constexpr qsizetype kMaxFieldText = 79;

bool searchFields(QFile& file, const CacheSearchPattern& pattern)
{
    StoredLineReader reader(file);
    QByteArray line;
    QByteArray field;
    int emptyLines = 0;
    while (reader.Next(line)) {
        if (line.isEmpty()) {
            // The header ends at the first empty line; the program's own
            // lines follow the body lines, so one empty line is passed over.
            if (++emptyLines == 2)
                return false;
            continue;
        }
        if (line.front() != ' ' && line.front() != '\t') {
            const qsizetype colon = line.indexOf(':');
            field = colon < 0 ? QByteArray() : line.left(std::min(colon, kMaxFieldText));
        }
        if (field.compare(pattern.field, Qt::CaseInsensitive) == 0 && line.contains(pattern.text))
            return true;
    }
    return false;
}

// Reads the file in pieces that overlap by the text's length less one, so a
// large message is never held whole.
bool searchWholeText(QFile& file, const QByteArray& text)
{
    constexpr qint64 kPiece = 1 << 20;
    QByteArray window;
    while (!file.atEnd()) {
        const QByteArray piece = file.read(kPiece);
        if (piece.isEmpty())
            break;
        window += piece;
        if (window.contains(text))
            return true;
        window = window.right(text.size() - 1);
    }
    return false;
}

} // namespace

CacheSearchPattern ParseCacheSearchPattern(const QByteArray& pattern)
{
    CacheSearchPattern p;
    const qsizetype colon = pattern.indexOf(':');
    if (pattern.size() >= 2 && pattern.startsWith('[') && pattern.endsWith(']') && colon > 0) {
        p.fieldForm = true;
        p.field = pattern.mid(1, colon - 1).left(kMaxFieldText);
        p.text = pattern.mid(colon + 1, pattern.size() - 2 - colon).left(kMaxFieldText);
    } else {
        p.text = pattern;
    }
    return p;
}

bool SearchMessageFile(const QByteArray& path, const CacheSearchPattern& pattern)
{
    if (pattern.text.isEmpty())
        return false;
    QFile file(QFile::decodeName(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return pattern.fieldForm ? searchFields(file, pattern) : searchWholeText(file, pattern.text);
}
