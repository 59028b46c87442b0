#pragma once
// The rules file ("*.qzf"): a header line, the display positions of the
// rules tree's five columns, and the tree stream (platform/tree_stream.h)
// whose node records are rule records (rule_record.h). All integers are
// little-endian.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>

inline constexpr char kRulesFileHeader[] = "Tarnock 2.0 Filtering Rules File\r\n";
constexpr qsizetype kRulesFileHeaderSize = sizeof kRulesFileHeader - 1;  // 34, no zero byte

// Columns of the rules tree: Object, Check type, Value, Kind, Likelihood.
constexpr int kRuleColumnCount = 5;
using RuleColumnPositions = std::array<std::int32_t, kRuleColumnCount>;

// A rules file larger than this is not read: a file of 100,000 rules of the
// longest kind is about 35 MiB, and the whole file is read at once.
constexpr qint64 kMaxRulesFileBytes = 64 * 1024 * 1024;

// A whole rules file.
QByteArray MakeRulesFile(const RuleColumnPositions& positions, const QByteArray& treeStream);

enum class RulesFileStatus {
    Ok,
    CannotOpen,   // missing or unreadable
    WrongHeader,  // the first 34 bytes are not the header line
    ReadError,    // too short for the header line or the positions, or too large
};

struct RulesFileContent {
    RulesFileStatus status = RulesFileStatus::CannotOpen;
    RuleColumnPositions positions{};
    QByteArray stream;  // the tree stream: the rest of the file
};

// The parts of a rules file's bytes.
RulesFileContent SplitRulesFile(const QByteArray& file);
// Reads and splits the file at path.
RulesFileContent ReadRulesFile(const QString& path);

// Writes the file in one piece: a temporary file renamed over the old one.
bool WriteRulesFile(const QString& path, const RuleColumnPositions& positions, const QByteArray& treeStream,
                    QString* error);
