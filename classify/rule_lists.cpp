#include "classify/rule_lists.h"

const RuleListKind kBlackList{kKindSpam, "Black", "black"};
const RuleListKind kWhiteList{kKindMail, "White", "white"};

namespace {

bool isStartStop(char c)
{
    return c == ' ' || c == '"' || c == '<' || c == ',' || c == '\'';
}

bool isEndStop(char c)
{
    return c == ' ' || c == '"' || c == '>' || c == ',' || c == '\'';
}

bool isListGroup(const RuleNodeData* r, std::uint8_t kind)
{
    return r && r->CheckType == RuleCheck::Group && r->Operator == kOperatorOr && r->Kind == kind;
}

} // namespace

QByteArray ExtractSenderAddress(const QByteArray& from, bool domainOnly)
{
    const qsizetype at = from.indexOf('@');
    if (at < 0)
        return from;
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
    const qsizetype first = domainOnly ? at : start;
    return from.mid(first, end - first);
}

QByteArray ListRuleValue(const QByteArray& sender)
{
    QByteArray value = RuleFieldText("*" + sender + "*");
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
