#pragma once
// A spam rule made from a piece of a header the user selected: the field is
// that of the nearest header line at or above the selection.
#include <QString>
#include <QStringList>
#include <optional>

// From line `from` upwards (that line included), the first line that is not
// empty, begins with a letter and holds ':' names the field: its text before
// the first ':'. nullopt when there is none.
std::optional<QString> FieldAboveLine(const QStringList& lines, int from);

// The rule's value for a selected text: the text between two '*', with its
// line breaks as '*' (the header list holds a folded field on one line) and
// its commas as '~' (a comma would shift the fields of the rules file).
QString RuleValueOfSelection(const QString& selection);
