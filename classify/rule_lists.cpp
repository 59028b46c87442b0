#include "classify/rule_lists.h"

#include "classify/wildcard_match.h"

const RuleListKind kBlackList{kKindSpam, "Black", "black", "Black list"};
const RuleListKind kWhiteList{kKindMail, "White", "white", "White list"};

namespace {

bool isStartStop(char c)
{
    return c == ' ' || c == '"' || c == '<' || c == ',' || c == '\'';
}

bool isEndStop(char c)
{
    return c == ' ' || c == '"' || c == '>' || c == ',' || c == '\'';
}

// Where the sender lies in the From text.
struct SenderSpan {
    qsizetype first;
    qsizetype end;
};

SenderSpan senderSpan(const QByteArray& from, bool domainOnly)
{
    const qsizetype at = from.indexOf('@');
    if (at < 0)
        return {0, from.size()};
    qsizetype start = 0;
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (isStartStop(from[i])) {
            start = i + 1;
            break;
        }
    }
    qsizetype end = from.size();
    for (qsizetype i = at; i < from.size(); ++i) {
        if (isEndStop(from[i])) {
            end = i;
            break;
        }
    }
    return {domainOnly ? at : start, end};
}

// A byte of the From text as the list rule holds it. "*" would match any
// run and "%" could start a macro: both become "~", one byte, which still
// matches the sender itself; commas go the way every stored field takes
// them. "^" stays: it matches itself or a digit, narrower than "~".
char patternByte(char c)
{
    return c == '*' || c == '%' || c == ',' ? '~' : c;
}

bool isListGroup(const RuleNodeData* r, std::uint8_t kind)
{
    return r && r->CheckType == RuleCheck::Group && r->Operator == kOperatorOr && r->Kind == kind;
}

} // namespace

QByteArray ExtractSenderAddress(const QByteArray& from, bool domainOnly)
{
    const SenderSpan s = senderSpan(from, domainOnly);
    return from.mid(s.first, s.end - s.first);
}

QByteArray ListRuleValue(const QByteArray& from, bool domainOnly)
{
    const SenderSpan s = senderSpan(from, domainOnly);
    qsizetype first = s.first;
    qsizetype end = s.end;
    QByteArray value;
    if (first < end) {
        // A wildcard at an edge of the sender would run into the rule's own
        // "*" there ("*~@gmail.com*" is every address of the domain), and an
        // address without its local part is a domain rule: such an edge
        // takes the From text's bytes beside it up to a plain one. The start
        // of the text stands for the blank stored after the colon; at the
        // end of the text the rule ends there.
        const bool wildStart = IsWildcardByte(patternByte(from[first])) || (!domainOnly && from[first] == '@');
        bool prefixBlank = false;
        if (wildStart) {
            while (first > 0 && IsWildcardByte(patternByte(from[first - 1])))
                --first;
            if (first > 0)
                --first;
            else
                prefixBlank = true;
        }
        bool openEnd = true;
        if (IsWildcardByte(patternByte(from[end - 1]))) {
            while (end < from.size() && IsWildcardByte(patternByte(from[end])))
                ++end;
            if (end < from.size())
                ++end;
            else
                openEnd = false;
        }
        value = prefixBlank ? "* " : "*";
        for (qsizetype i = first; i < end; ++i)
            value += patternByte(from[i]);
        if (openEnd)
            value += '*';
    } else {
        value = "**";
    }
    value.truncate(kRuleTextSize - 1);
    return value;
}

RuleNode FindListGroup(const RuleTreeEdit& tree, const QByteArray& name, std::uint8_t kind)
{
    if (name.isEmpty())
        return nullptr;
    for (RuleNode n = tree.FirstChild(tree.Root()); n; n = tree.NextSibling(n)) {
        const RuleNodeData* r = tree.Record(n);
        if (isListGroup(r, kind) && RuleText(r->Object) == name)
            return n;
    }
    return nullptr;
}

QList<QPair<QByteArray, RuleNode>> ListGroupChoices(const RuleTreeEdit& tree, std::uint8_t kind)
{
    QList<QPair<QByteArray, RuleNode>> out;
    for (RuleNode n = tree.FirstChild(tree.Root()); n; n = tree.NextSibling(n)) {
        const RuleNodeData* r = tree.Record(n);
        if (isListGroup(r, kind))
            out.append({RuleText(r->Object), n});
    }
    return out;
}

bool ListHasRule(const RuleTreeEdit& tree, RuleNode group, const QByteArray& value)
{
    for (RuleNode n = tree.FirstChild(group); n; n = tree.NextSibling(n)) {
        const RuleNodeData* r = tree.Record(n);
        if (r && r->CheckType != RuleCheck::Group && r->Operator == kOperatorRule && RuleText(r->Value) == value)
            return true;
    }
    return false;
}

RuleNode AddListGroup(RuleTreeEdit& tree, const QByteArray& name, std::uint8_t kind)
{
    RuleNode group = tree.Insert(nullptr, RuleAttach::LastChild);
    tree.SetCheckType(group, kRuleCheckBox);
    tree.SetCheckState(group, kRuleChecked);
    RuleNodeData& r = *tree.Record(group);
    SetRuleText(r.Object, RuleFieldText(name));
    r.CheckType = RuleCheck::Group;
    r.Likelihood = kListLikelihood;
    SetRuleText(r.Value, kOrGroupValue);
    r.Kind = kind;
    r.Operator = kOperatorOr;
    tree.Changed(group);
    return group;
}

RuleNode AddListRule(RuleTreeEdit& tree, RuleNode group, const QByteArray& value, std::uint8_t kind)
{
    RuleNode rule = tree.Insert(group, RuleAttach::LastChild);
    tree.SetCheckType(rule, kRuleCheckBox);
    tree.SetCheckState(rule, kRuleChecked);
    RuleNodeData& r = *tree.Record(rule);
    SetRuleText(r.Object, "From");
    r.CheckType = RuleCheck::Contains;
    r.Likelihood = kListLikelihood;
    SetRuleText(r.Value, RuleFieldText(value));
    r.Kind = kind;
    r.Operator = kOperatorRule;
    tree.Changed(rule);
    return rule;
}
