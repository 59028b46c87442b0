#pragma once
// The classification trace: one line per fired rule or group and the result
// lines, as they go into the header file ("X-Tarnock-Rule: ..."), the client
// log or the properties dialog. Lines of nested nodes wait in a pending list
// until the enclosing top-level item is finished; a group that does not
// fire drops the pending lines.
#include "classify/rule_node_data.h"

#include <QByteArray>
#include <QList>

#include <functional>

class RuleTrace {
public:
    // pending: the list of lines held back (the main window's FTraceLines);
    // write: where a finished line goes.
    RuleTrace(QList<QByteArray>& pending, std::function<void(const QByteArray& line)> write);

    // A line at a level: above 0 it waits, indented two blanks per level;
    // at 0 the pending lines go out first, then this one. Every line is made
    // a single line (a header value may hold line breaks).
    void Trace(const QByteArray& text, int level);
    // Drops every pending line.
    void DiscardPending() { pending_.clear(); }

private:
    QList<QByteArray>& pending_;
    std::function<void(const QByteArray&)> write_;
};

// A number as the trace shows it: "%5.2f".
QByteArray TraceNumber(double value);

// The trace line of a fired rule at the rule's level.
void DescribeTriggeredRule(RuleTrace& trace, const RuleNodeData& rule);
