/*
 * Writes a rule as the rules file's length-prefixed comma text and reads it back. ParseRuleRecord
 * splits on commas in the same field order that FormatRuleRecord writes.
 */
#include "classify/rule_record.h"

#include "classify/rule_check.h"
#include "platform/tree_stream.h"

#include <QtEndian>

#include <algorithm>
#include <string_view>

QByteArray FormatRuleRecord(const RuleNodeData& rule)
{
    const QByteArray text = QByteArray::number(rule.Likelihood) + ',' + RuleText(rule.Object) + ','
        + QByteArray::number(rule.CheckType) + ',' + RuleText(rule.Value) + ',' + QByteArray::number(rule.Operator)
        + ',' + QByteArray::number(rule.Kind);
    QByteArray out(4, '\0');
    // The length counts the terminating zero: a 17-byte text is stored with N = 18.
    qToLittleEndian<qint32>(static_cast<qint32>(text.size() + 1), out.data());
    out += text;
    out += '\0';
    return out;
}

void ParseRuleRecord(const QByteArray& chunk, RuleNodeData& rule)
{
    // All length checks run before rule is touched, so a thrown error leaves the record unchanged.
    if (chunk.size() < 4)
        ThrowTreeStreamError(2004);
    const qint32 n = qFromLittleEndian<qint32>(chunk.constData());
    if (n < 0)
        ThrowTreeStreamError(2006);
    // N must fit in the bytes after the 4-byte prefix.
    if (n > chunk.size() - 4)
        ThrowTreeStreamError(2004);
    // The text ends at its zero byte.
    std::string_view text(chunk.constData() + 4, qstrnlen(chunk.constData() + 4, static_cast<size_t>(n)));

    // Pieces between commas; empty pieces do not count.
    int piece = 0;
    size_t at = 0;
    // Parsing stops after six pieces, so any text after Kind is ignored.
    while (at < text.size() && piece < 6) {
        // Leading and repeated commas are skipped. An empty Object therefore shifts the fields: in
        // "90,,0,..." the 0 is read as the Object.
        if (text[at] == ',') {
            ++at;
            continue;
        }
        size_t end = text.find(',', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view p = text.substr(at, end - at);
        const QByteArray bytes(p.data(), static_cast<qsizetype>(p.size()));
        switch (piece++) {
        // Clamping keeps an out-of-range value such as 150 at 100 and -5 at 0.
        case 0: rule.Likelihood = std::clamp(ParseCInteger(p), 0, 100); break;  // a percentage, whoever wrote the file
        case 1: SetRuleText(rule.Object, bytes); break;
        case 2: rule.CheckType = ParseCInteger(p); break;
        case 3: SetRuleText(rule.Value, bytes); break;
        case 4: rule.Operator = ParseCInteger(p); break;
        // Any nonzero Kind reads as mail.
        default: rule.Kind = ParseCInteger(p) != 0 ? kKindMail : kKindSpam; break;
        }
        at = end;
    }
}
