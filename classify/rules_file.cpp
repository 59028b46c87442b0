/*
 * Builds and splits the bytes of a rules file: the header line, five little-endian 32-bit column
 * positions, then the tree stream unchanged. SplitRulesFile takes apart what MakeRulesFile joins.
 * ReadRulesFile reads up to a bound before splitting. WriteRulesFile hands the joined bytes to the
 * atomic writer.
 */
#include "classify/rules_file.h"

#include "platform/atomic_file.h"

#include <QFile>
#include <QtEndian>

QByteArray MakeRulesFile(const RuleColumnPositions& positions, const QByteArray& treeStream)
{
    // The header is copied without its zero byte, so the first 34 bytes are the text of the header
    // line.
    QByteArray out(kRulesFileHeader, kRulesFileHeaderSize);
    for (std::int32_t p : positions) {
        char b[4];
        qToLittleEndian<qint32>(p, b);
        out.append(b, 4);
    }
    return out + treeStream;
}

RulesFileContent SplitRulesFile(const QByteArray& file)
{
    RulesFileContent c;
    if (file.size() < kRulesFileHeaderSize) {
        c.status = RulesFileStatus::ReadError;
        return c;
    }
    if (!file.startsWith(QByteArray(kRulesFileHeader, kRulesFileHeaderSize))) {
        c.status = RulesFileStatus::WrongHeader;
        return c;
    }
    // The positions end at 34 + 4 * 5 = 54 bytes, so a file of exactly 54 bytes splits into an
    // empty stream.
    constexpr qsizetype kPositionsEnd = kRulesFileHeaderSize + 4 * kRuleColumnCount;
    if (file.size() < kPositionsEnd) {
        c.status = RulesFileStatus::ReadError;
        return c;
    }
    for (int i = 0; i < kRuleColumnCount; ++i)
        c.positions[i] = qFromLittleEndian<qint32>(file.constData() + kRulesFileHeaderSize + 4 * i);
    c.stream = file.mid(kPositionsEnd);
    c.status = RulesFileStatus::Ok;
    return c;
}

RulesFileContent ReadRulesFile(const QString& path)
{
    QFile f(path);
    // A failed open leaves the default status, CannotOpen.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Read in pieces up to the bound, so a device that never ends cannot
    // fill memory.
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = f.read(1024 * 1024);
        // The bound is checked before a piece is appended, so at most one piece past the bound is
        // held before reading stops and the size check below refuses the file.
        if (piece.isEmpty() || bytes.size() > kMaxRulesFileBytes)
            break;
        bytes += piece;
    }
    if (bytes.size() > kMaxRulesFileBytes || f.error() != QFileDevice::NoError) {
        RulesFileContent c;
        c.status = RulesFileStatus::ReadError;
        return c;
    }
    return SplitRulesFile(bytes);
}

bool WriteRulesFile(const QString& path, const RuleColumnPositions& positions, const QByteArray& treeStream,
                    QString* error)
{
    return WriteFileAtomically(path, MakeRulesFile(positions, treeStream), error);
}
