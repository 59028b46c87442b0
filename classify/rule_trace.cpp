/*
 * RuleTrace holds nested lines, indented, in a list owned by the caller and writes them through
 * the callback just before the next top-level line. DescribeTriggeredRule picks the line format by
 * check type, and TraceNumber formats the weights shown in brackets.
 */
#include "classify/rule_trace.h"

#include "proxy/header_intake.h"


RuleTrace::RuleTrace(QList<QByteArray>& pending, std::function<void(const QByteArray&)> write)
    : pending_(pending), write_(std::move(write))
{
}

void RuleTrace::Trace(const QByteArray& text, int level)
{
    // The header_intake conversion is applied to every line, nested or top level.
    const QByteArray line = SingleLineValue(text);
    if (level > 0) {
        // Level 2 gives four leading blanks.
        pending_.append(QByteArray(2 * level, ' ') + line);
        return;
    }
    // The list is emptied before anything is written, so the held lines go out once and the list
    // starts empty for the next group.
    const QList<QByteArray> held = std::move(pending_);
    pending_.clear();
    for (const QByteArray& l : held)
        write_(l);
    write_(line);
}

QByteArray TraceNumber(double value)
{
    // The header file's number format, the same under every locale.
    return DecisionNumber(value);
}

void DescribeTriggeredRule(RuleTrace& trace, const RuleNodeData& rule)
{
    const QByteArray kind = KindText(rule.Kind);
    const QByteArray object = RuleText(rule.Object);
    const QByteArray value = RuleText(rule.Value);
    const QByteArray weight = "[" + TraceNumber(static_cast<double>(rule.Weight) * 100.0) + "]";
    // Groups and unknown check types have no text, and such a rule writes no line.
    const char* type = RuleCheckTypeText(rule.CheckType);
    if (!type)
        return;
    switch (rule.CheckType) {
    case RuleCheck::Contains:
    case RuleCheck::ContainsNot:
        trace.Trace(kind + " Rule '" + object + "' '" + type + "' " + value + " triggered " + weight + " with '"
                        + RuleText(rule.MatchedText) + "'",
                    rule.Level);
        break;
    case RuleCheck::Validates:
    case RuleCheck::Invalidates:
        trace.Trace(kind + " Rule of the plugin '" + value + "' '" + type + "' triggered " + weight, rule.Level);
        // The reason line is written only when the plug-in gave one. It uses the same level, so it
        // follows the rule's line.
        if (rule.MatchedText[0] != '\0')
            trace.Trace("Reason: " + RuleText(rule.MatchedText), rule.Level);
        break;
    case RuleCheck::LargerThan:
    case RuleCheck::LessThan:
        trace.Trace(kind + " Rule '" + object + "' '" + type + "' " + value + " triggered " + weight, rule.Level);
        break;
    default:
        trace.Trace(kind + " Rule '" + object + "' '" + type + "' triggered " + weight, rule.Level);
        break;
    }
}
