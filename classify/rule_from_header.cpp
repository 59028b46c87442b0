/*
 * Derives a rule's field and value from a header selection: the field comes from the nearest
 * "Name:" line at or above the selection, and the value from the selected text.
 */
#include "classify/rule_from_header.h"

#include "classify/rule_editing.h"

std::optional<QString> FieldAboveLine(const QStringList& lines, int from)
{
    // An index past the end starts the search at the last line. A negative index or an empty list
    // skips the loop and yields nullopt.
    for (int i = std::min<int>(from, static_cast<int>(lines.size()) - 1); i >= 0; --i) {
        const QString& line = lines[i];
        if (!line.isEmpty() && line.front().isLetter() && line.contains(QLatin1Char(':')))
            return line.left(line.indexOf(QLatin1Char(':')));
    }
    return std::nullopt;
}

QString RuleValueOfSelection(const QString& selection)
{
    QString text = selection;
    // Every kind of line break is turned into '*', so a selection that spans folded lines still
    // matches the field when it is held on one line.
    for (const QChar lineBreak : {QChar(QChar::ParagraphSeparator), QChar(QChar::LineSeparator), QChar(u'\n'), QChar(u'\r')})
        text.replace(lineBreak, QLatin1Char('*'));
    return QLatin1Char('*') + QString::fromUtf8(RuleFieldText(text.toUtf8())) + QLatin1Char('*');
}
