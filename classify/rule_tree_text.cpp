/*
 * Reads the indented text form of a rules tree into a RuleTree and writes any tree view back out
 * in that form. Parsing goes line by line and keeps the open groups by depth, so each node is
 * added under the last node one level shallower. Formatting walks the view depth first and writes
 * each node's line before its children's lines. CloseTopLevelGroups undoes, for the top level
 * only, the expansion that parsing gives every group that receives a child.
 */
#include "classify/rule_tree_text.h"

#include <QList>

#include <vector>

namespace {

// Fills *error only when one is given, and returns false so that a parser can return its result
// directly.
bool fail(QString* error, int line, const QString& what)
{
    if (error)
        *error = QStringLiteral("line %1: %2").arg(line).arg(what);
    return false;
}

} // namespace

bool ParseRuleTreeText(const QByteArray& text, RuleTree& tree, QString* error)
{
    // The open groups by depth: parents[d] is the parent of a node at depth d.
    std::vector<RuleTree::Node*> parents{nullptr};
    // Every line is counted, blank and comment lines included, so each message names the line as
    // it stands in the text.
    int number = 0;
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        QByteArray line = raw;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // Only blanks count as indentation: four blanks give depth 2, which needs an open group at
        // depth 1.
        qsizetype indent = 0;
        while (indent < line.size() && line[indent] == ' ')
            ++indent;
        if (indent % 2 != 0)
            return fail(error, number, QStringLiteral("indentation is not a multiple of two blanks"));
        const size_t depth = static_cast<size_t>(indent / 2);
        // After a node at depth 1, parents holds three entries, so depth 2 is accepted and depth 3
        // is refused.
        if (depth >= parents.size())
            return fail(error, number, QStringLiteral("indented deeper than a group"));
        line = line.mid(indent);
        bool checked = true;
        if (line.startsWith("[ ]")) {
            checked = false;
            line = line.mid(3);
        }
        QList<QByteArray> f = line.split('|');
        if (f.size() < 5)
            return fail(error, number, QStringLiteral("five fields separated by \"|\" are needed"));
        // The Value is everything between the check type and the last two fields.
        QByteArray value = f.mid(2, f.size() - 4).join('|').trimmed();
        const QByteArray object = f[0].trimmed();
        const QByteArray type = f[1].trimmed();
        const QByteArray kind = f[f.size() - 2].trimmed();
        bool ok = false;
        const int likelihood = f.last().trimmed().toInt(&ok);
        if (!ok || likelihood < 0 || likelihood > 100)
            return fail(error, number, QStringLiteral("the likelihood must be a number 0..100"));
        if (kind != "Spam" && kind != "Mail")
            return fail(error, number, QStringLiteral("the kind must be Spam or Mail"));
        // The rules file separates its fields by commas and cannot carry one.
        if (object.contains(',') || value.contains(','))
            return fail(error, number, QStringLiteral("Object and Value cannot hold a comma"));
        if (object.isEmpty() || value.isEmpty())
            return fail(error, number, QStringLiteral("Object and Value cannot be empty"));

        // The new node becomes the last child of the open group at its depth, or a top-level node
        // when that entry is null.
        RuleTree::Node* node = tree.AddChild(parents[depth]);
        // A group shows its children.
        if (parents[depth])
            parents[depth]->base.states |= vtstate::Expanded;
        RuleNodeData& r = node->data;
        SetRuleText(r.Object, object);
        SetRuleText(r.Value, value);
        r.Kind = kind == "Mail" ? kKindMail : kKindSpam;
        r.Likelihood = likelihood;
        // A group takes the group check type and an operator from its text; a plain rule keeps
        // kOperatorRule and needs a known check-type text.
        if (type == "OR" || type == "AND") {
            r.CheckType = RuleCheck::Group;
            r.Operator = type == "OR" ? kOperatorOr : kOperatorAnd;
        } else {
            r.Operator = kOperatorRule;
            // The value -2 survives the search only when no check-type text equals the field.
            r.CheckType = -2;
            for (int t = 0; t < kRuleCheckTypeCount; ++t)
                if (type == RuleCheckTypeText(t))
                    r.CheckType = t;
            if (r.CheckType == -2)
                return fail(error, number, QStringLiteral("unknown check type \"%1\"").arg(QString::fromUtf8(type)));
        }
        tree.SetChecked(node, checked);
        // Dropping the deeper entries closes groups that have ended; pushing the node lets the
        // next line nest one level under it.
        parents.resize(depth + 1);
        parents.push_back(node);
    }
    return true;
}

void CloseTopLevelGroups(RuleTree& tree)
{
    // Only top-level groups are collapsed; deeper groups stay expanded.
    for (const auto& node : tree.RootNode()->children)
        tree.SetExpanded(node.get(), false);
}

namespace {
void formatChildren(const RuleTreeView& tree, RuleTreeView::Node parent, int depth, QByteArray& out)
{
    for (RuleTreeView::Node n = tree.FirstChild(parent); n; n = tree.NextSibling(n)) {
        const RuleNodeData* r = tree.Record(n);
        // A node without a record writes no line, and its children are not visited.
        if (!r)
            continue;
        out += QByteArray(depth * 2, ' ');
        // Any state other than checked is written as "[ ]", so parsing reads it back as unchecked.
        if (tree.CheckState(n) != kRuleChecked)
            out += "[ ]";
        QByteArray type;
        if (r->CheckType == RuleCheck::Group)
            type = r->Operator == kOperatorAnd ? "AND" : "OR";
        else if (const char* t = RuleCheckTypeText(r->CheckType))
            type = t;
        else
            type = QByteArray::number(r->CheckType);
        out += RuleText(r->Object) + " | " + type + " | " + RuleText(r->Value) + " | " + KindText(r->Kind) + " | "
            + QByteArray::number(r->Likelihood) + "\n";
        formatChildren(tree, n, depth + 1, out);
    }
}
} // namespace

QByteArray FormatRuleTreeText(const RuleTreeView& tree)
{
    QByteArray out;
    formatChildren(tree, tree.Root(), 0, out);
    return out;
}
