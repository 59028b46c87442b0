/*
 * Carries out the rules editor's commands on a tree reached only through RuleTreeEdit: it inserts,
 * moves and deletes nodes, rewrites their RuleNodeData records and calls Changed on each node it
 * alters. Texts typed for Object or Value pass through RuleFieldText before they are stored. A
 * rule becomes an OR group in place: insertCopy first copies its record into a new child, then
 * makeOrGroup rewrites the original, so the group keeps the rule's position. Moves that may empty
 * a group read the old parent before moving and delete that parent afterwards if it is a childless
 * group. Kind and check state are pushed down subtrees by recursion.
 */
#include "classify/rule_editing.h"

#include "classify/plugin_loader.h"

#include <cstring>

// Compared byte for byte, case-sensitively, by IsRuleObjectItem; the bracketed names are the
// special objects that TypedObjectText lets through unchanged.
const char* const kRuleObjectItems[] = {
    "[Body]", "Cc", "Content-Type", "From", "List-ID", "List-Post", "[Plugin]", "Reply-To",
    "Return-Path", "[Script]", "Sender", "[Size]", "Subject", "To", "X-Mailer",
};
// Derived from the array's size, so adding an item needs no change here.
const int kRuleObjectItemCount = static_cast<int>(sizeof kRuleObjectItems / sizeof kRuleObjectItems[0]);

namespace {

// Bit n stands for check type n, as CheckTypeAllowed tests it.
constexpr std::uint32_t kSizeTypes = (1u << RuleCheck::LargerThan) | (1u << RuleCheck::LessThan);
constexpr std::uint32_t kPluginTypes = (1u << RuleCheck::Validates) | (1u << RuleCheck::Invalidates);
// The low kRuleCheckTypeCount bits set, one for every check type.
constexpr std::uint32_t kAllTypes = (1u << kRuleCheckTypeCount) - 1;

// A null node gives null without asking the tree.
RuleNodeData* record(const RuleTreeEdit& tree, RuleNode node)
{
    return node ? tree.Record(node) : nullptr;
}

// A node without a record counts as spam kind, so kind comparisons never fail on a missing record.
std::uint8_t kindOf(const RuleTreeEdit& tree, RuleNode node)
{
    const RuleNodeData* r = record(tree, node);
    return r ? r->Kind : kKindSpam;
}

bool isGroup(const RuleNodeData& r)
{
    return r.CheckType == RuleCheck::Group;
}

// Only Object, CheckType, Value and Operator are rewritten; Kind and Likelihood stay, which is why
// DropRule zeroes Likelihood itself.
void makeOrGroup(RuleNodeData& r)
{
    SetRuleText(r.Object, kOrGroupObject);
    r.CheckType = RuleCheck::Group;
    SetRuleText(r.Value, kOrGroupValue);
    r.Operator = kOperatorOr;
}

// A checked copy of the record at target by the mode.
RuleNode insertCopy(RuleTreeEdit& tree, RuleNode target, RuleAttach mode, const RuleNodeData& data)
{
    // The copy must be taken before the caller turns the original into a group, or the child would
    // get the group's fields.
    RuleNode copy = tree.Insert(target, mode);
    if (!copy)
        return nullptr;
    *tree.Record(copy) = data;
    tree.SetCheckType(copy, kRuleCheckBox);
    tree.SetCheckState(copy, kRuleChecked);
    tree.Changed(copy);
    return copy;
}

// A group left without children by a move goes.
void deleteIfEmptyGroup(RuleTreeEdit& tree, RuleNode group)
{
    // The top level (null) is never deleted, nor a parent that still has children, nor a childless
    // node that is not a group.
    if (!group || tree.FirstChild(group))
        return;
    if (const RuleNodeData* r = tree.Record(group); r && isGroup(*r))
        tree.Delete(group);
}

bool moveAndTidy(RuleTreeEdit& tree, RuleNode node, RuleNode target, RuleAttach mode)
{
    // Read before the move, since afterwards Parent(node) gives the new place.
    RuleNode oldParent = tree.Parent(node);
    if (!tree.Move(node, target, mode))
        return false;
    deleteIfEmptyGroup(tree, oldParent);
    return true;
}

bool isInSubtree(const RuleTreeEdit& tree, RuleNode node, RuleNode top)
{
    // The walk starts at node itself, so node == top counts as inside; this is how dropping a node
    // on itself is refused.
    for (RuleNode n = node; n; n = tree.Parent(n))
        if (n == top)
            return true;
    return false;
}

// Only the descendants are set, depth first; the node itself keeps the state the user gave it.
void setSubtreeCheck(RuleTreeEdit& tree, RuleNode node, std::uint8_t state)
{
    for (RuleNode c = tree.FirstChild(node); c; c = tree.NextSibling(c)) {
        tree.SetCheckState(c, state);
        tree.Changed(c);
        setSubtreeCheck(tree, c, state);
    }
}

// Like setSubtreeCheck, the node itself is left to the caller, and a child without a record is
// still marked changed.
void setSubtreeKind(RuleTreeEdit& tree, RuleNode node, std::uint8_t kind)
{
    for (RuleNode c = tree.FirstChild(node); c; c = tree.NextSibling(c)) {
        if (RuleNodeData* r = tree.Record(c))
            r->Kind = kind;
        tree.Changed(c);
        setSubtreeKind(tree, c, kind);
    }
}

// Trimmed, then parsed; empty or unparsable text gives 0, for example " 42 " gives 42 and "abc" 0.
// No 0..100 range is enforced here.
std::int32_t likelihoodNumber(const QByteArray& text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

// ---- stored texts ------------------------------------------------------------

QByteArray RuleFieldText(const QByteArray& text)
{
    // Every comma is replaced, for example "a,b,c" becomes "a~b~c".
    QByteArray out = text;
    out.replace(',', '~');
    return out;
}

// ---- the editor's fields ---------------------------------------------------

bool IsRuleObjectItem(const QByteArray& text)
{
    for (int i = 0; i < kRuleObjectItemCount; ++i)
        if (text == kRuleObjectItems[i])
            return true;
    return false;
}

std::uint32_t AllowedCheckTypes(const QByteArray& object)
{
    // For example "[Size]" gives only the LargerThan and LessThan bits; a header name such as
    // "Subject" gets every bit but the two plug-in types, size types included.
    if (object == kObjectSize)
        return kSizeTypes;
    if (object == kObjectScript || object == kObjectPlugin)
        return kPluginTypes;
    return kAllTypes & ~kPluginTypes;
}

int CheckTypeForObject(const QByteArray& object, int current)
{
    // A size or plug-in object keeps the current type only when it belongs to that object's pair,
    // else takes the pair's first type.
    if (object == kObjectSize)
        return current == RuleCheck::LargerThan || current == RuleCheck::LessThan ? current : RuleCheck::LargerThan;
    if (object == kObjectScript || object == kObjectPlugin)
        return current == RuleCheck::Validates || current == RuleCheck::Invalidates ? current : RuleCheck::Validates;
    // For an ordinary object: current -1 or a plug-in type gives Contains; any other type stays,
    // for example LargerThan on "Subject".
    if (current < 0 || current == RuleCheck::Validates || current == RuleCheck::Invalidates)
        return RuleCheck::Contains;
    return current;
}

QByteArray TypedObjectText(const QByteArray& text)
{
    // A listed item is kept as typed; otherwise "[Foo]" becomes "_Foo_".
    if (IsRuleObjectItem(text))
        return text;
    QByteArray out = text;
    out.replace('[', '_');
    out.replace(']', '_');
    return out;
}

RuleFieldsProblem CheckRuleFields(const RuleFields& fields)
{
    // Checked in this order, so a missing object is reported even when the check type is missing
    // too.
    if (fields.object.isEmpty())
        return RuleFieldsProblem::NoObject;
    if (fields.checkType < 0 || fields.checkType >= kRuleCheckTypeCount)
        return RuleFieldsProblem::NoCheckType;
    // Only Contains and ContainsNot need a value; the other types store "-" when it is empty.
    if (fields.value.isEmpty() && (fields.checkType == RuleCheck::Contains || fields.checkType == RuleCheck::ContainsNot))
        return RuleFieldsProblem::NoValue;
    return RuleFieldsProblem::None;
}

QByteArray RuleFieldsProblemText(RuleFieldsProblem problem)
{
    switch (problem) {
    case RuleFieldsProblem::NoObject:
        return "Please select a field name or enter a certain name into the 'Object' editbox";
    case RuleFieldsProblem::NoCheckType:
        return "Please select a check type from the 'Check type' combobox";
    case RuleFieldsProblem::NoValue:
        return "Please enter some text into the 'Value' editbox";
    case RuleFieldsProblem::None:
        break;
    }
    return QByteArray();
}

QByteArray StoredRuleValue(const RuleFields& fields)
{
    // These four types discard any typed value and store "-", since the rules file cannot keep an
    // empty field.
    switch (fields.checkType) {
    case RuleCheck::IsEmpty:
    case RuleCheck::IsNotEmpty:
    case RuleCheck::Exists:
    case RuleCheck::DoesNotExist:
        return "-";
    default:
        return fields.value.isEmpty() ? QByteArray("-") : RuleFieldText(fields.value);
    }
}

namespace {
void fillRule(RuleNodeData& r, const RuleFields& fields)
{
    SetRuleText(r.Object, RuleFieldText(fields.object));
    r.CheckType = fields.checkType;
    r.Likelihood = likelihoodNumber(fields.likelihood);
    SetRuleText(r.Value, StoredRuleValue(fields));
    // Any kind other than mail is stored as spam.
    r.Kind = fields.kind == kKindMail ? kKindMail : kKindSpam;
    // Setting Operator here keeps the invariant that a rule's Operator is 0.
    r.Operator = kOperatorRule;
}
} // namespace

RulePlace NewRulePlace(const RuleTreeEdit& tree, RuleNode focused, std::uint8_t kind)
{
    if (!focused)
        return {nullptr, RuleAttach::LastChild};
    RuleNode n = focused;
    // Climbs until the parent holds the new kind. For example, focused rule R in a spam top-level
    // group G: a spam rule stops at R and goes after it; a mail rule climbs to G, finds no parent
    // and goes after G.
    for (;;) {
        RuleNode parent = tree.Parent(n);
        // A top-level node: the new one follows it, expanded group or not.
        if (!parent)
            return {n, RuleAttach::After};
        if (kindOf(tree, parent) == kind)
            break;
        n = parent;
    }
    // An expanded node with children takes the new rule as its first child, so it shows right
    // below that node.
    if (HasChildNodes(tree, n) && tree.Expanded(n))
        return {n, RuleAttach::FirstChild};
    return {n, RuleAttach::After};
}

RuleNode AddRule(RuleTreeEdit& tree, RuleNode focused, const RuleFields& fields)
{
    const RulePlace place = NewRulePlace(tree, focused, fields.kind);
    // The node exists before its check box and record are set; Record is taken to be non-null for
    // a node just inserted.
    RuleNode node = tree.Insert(place.target, place.mode);
    if (!node)
        return nullptr;
    tree.SetCheckType(node, kRuleCheckBox);
    tree.SetCheckState(node, kRuleChecked);
    fillRule(*tree.Record(node), fields);
    tree.Changed(node);
    return node;
}

bool ChangeRule(RuleTreeEdit& tree, RuleNode focused, const RuleFields& fields)
{
    RuleNodeData* r = record(tree, focused);
    // A group keeps its children only as a group.
    if (!r || isGroup(*r) || HasChildNodes(tree, focused))
        return false;
    fillRule(*r, fields);
    tree.Changed(focused);
    return true;
}

// ---- moving ------------------------------------------------------------------

int NodeLevel(const RuleTreeEdit& tree, RuleNode node)
{
    int level = 0;
    for (RuleNode p = tree.Parent(node); p; p = tree.Parent(p))
        ++level;
    return level;
}

bool HasChildNodes(const RuleTreeEdit& tree, RuleNode node)
{
    return tree.FirstChild(node) != nullptr;
}

RuleNode NodeBefore(const RuleTreeEdit& tree, RuleNode node)
{
    // The node just before it in preorder: the parent for a first child, else the deepest last
    // descendant of the previous sibling.
    RuleNode prev = tree.PreviousSibling(node);
    if (!prev)
        return tree.Parent(node);
    // The last, deepest descendant of the previous sibling.
    while (RuleNode last = tree.LastChild(prev))
        prev = last;
    return prev;
}

RuleNode NodeAfterSubtree(const RuleTreeEdit& tree, RuleNode node)
{
    // Climbs until an ancestor (or the node) has a next sibling; null when the node's subtree ends
    // the tree.
    for (RuleNode n = node; n; n = tree.Parent(n))
        if (RuleNode next = tree.NextSibling(n))
            return next;
    return nullptr;
}

bool MoveRuleUp(RuleTreeEdit& tree, RuleNode node)
{
    if (!node)
        return false;
    RuleNode p = NodeBefore(tree, node);
    if (!p)
        return false;
    // A deeper p lies inside the previous sibling's subtree; otherwise p is the previous sibling
    // itself (a leaf) or the parent, and going before the parent takes the node out of its group.
    if (NodeLevel(tree, p) > NodeLevel(tree, node)) {
        // p sits inside the previous sibling's subtree.
        if (!tree.FullyVisible(p))
            return moveAndTidy(tree, node, tree.PreviousSibling(node), RuleAttach::Before);
        // Entering a visible subtree is allowed only between nodes of the same kind.
        if (kindOf(tree, p) != kindOf(tree, node))
            return false;
    }
    return moveAndTidy(tree, node, p, RuleAttach::Before);
}

bool MoveRuleDown(RuleTreeEdit& tree, RuleNode node)
{
    if (!node)
        return false;
    RuleNode n = NodeAfterSubtree(tree, node);
    if (!n)
        return false;
    // Same parent: n is the next sibling. An expanded group with children is entered as its first
    // child; anything else is stepped over.
    if (tree.Parent(n) == tree.Parent(node)) {
        if (HasChildNodes(tree, n) && tree.Expanded(n)) {
            if (kindOf(tree, n) != kindOf(tree, node))
                return false;
            return moveAndTidy(tree, node, n, RuleAttach::FirstChild);
        }
        return moveAndTidy(tree, node, n, RuleAttach::After);
    }
    // The node was the last of its group: it leaves the group.
    return moveAndTidy(tree, node, n, RuleAttach::After);
}

bool GroupSelectedNodes(RuleTreeEdit& tree, const std::vector<RuleNode>& selected)
{
    if (selected.size() < 2)
        return false;
    RuleNode f = selected.front();
    RuleNodeData* fr = tree.Record(f);
    if (!fr)
        return false;
    // Move results are not checked.
    for (size_t i = 1; i < selected.size(); ++i)
        tree.Move(selected[i], f, RuleAttach::LastChild);  // an ancestor of F stays where it is
    if (!isGroup(*fr)) {
        // The other nodes are already F's last children, so the copy inserted as first child comes
        // before them; a group F just gains the nodes. Unlike moveAndTidy, groups emptied by these
        // moves stay.
        insertCopy(tree, f, RuleAttach::FirstChild, *fr);
        makeOrGroup(*fr);
    }
    tree.Changed(f);
    return true;
}

bool UnfoldGroup(RuleTreeEdit& tree, RuleNode node)
{
    if (!node || !HasChildNodes(tree, node))
        return false;
    std::vector<RuleNode> children;
    // Collected first, since each move changes the sibling links the loop would follow.
    for (RuleNode c = tree.FirstChild(node); c; c = tree.NextSibling(c))
        children.push_back(c);
    // Moving each child before the node keeps their order.
    if (tree.PreviousSibling(node)) {
        // Between the previous sibling and the node.
        for (RuleNode c : children)
            tree.Move(c, node, RuleAttach::Before);
    } else if (RuleNode next = tree.NextSibling(node)) {
        // The node is a first child: its children go before its next sibling, that is, right after
        // it.
        for (RuleNode c : children)
            tree.Move(c, next, RuleAttach::Before);
    } else if (RuleNode parent = tree.Parent(node)) {
        // The node is its parent's only child: its children leave the parent too and follow it,
        // each after the one before, keeping their order.
        RuleNode after = parent;
        for (RuleNode c : children) {
            tree.Move(c, after, RuleAttach::After);
            after = c;
        }
    } else {
        // A lone top-level node: its children are appended to the top level.
        for (RuleNode c : children)
            tree.Move(c, nullptr, RuleAttach::LastChild);
    }
    tree.Changed(node);
    return true;
}

bool RuleDropAllowed(const RuleTreeEdit& tree, RuleNode dragged, RuleNode target, RuleDrop drop)
{
    if (!dragged || !target || isInSubtree(tree, target, dragged))
        return false;
    // Above and Below need no kind match; On does, since the dragged node becomes the target's
    // child.
    if (drop == RuleDrop::On)
        return kindOf(tree, target) == kindOf(tree, dragged);
    return true;
}

bool DropRule(RuleTreeEdit& tree, RuleNode dragged, RuleNode target, RuleDrop drop)
{
    if (!RuleDropAllowed(tree, dragged, target, drop))
        return false;
    // Above gives Before, On gives LastChild, and Below gives After.
    const RuleAttach mode = drop == RuleDrop::Above ? RuleAttach::Before
        : drop == RuleDrop::On                      ? RuleAttach::LastChild
                                                    : RuleAttach::After;
    RuleNode oldParent = tree.Parent(dragged);
    if (!tree.Move(dragged, target, mode))
        return false;
    // The dragged node is now the target's last child; the copy appended after it puts the dropped
    // rule first.
    RuleNodeData* t = tree.Record(target);
    if (drop == RuleDrop::On && t && !isGroup(*t)) {
        // A rule dropped on a rule: an OR group of both, the dropped one first.
        insertCopy(tree, target, RuleAttach::LastChild, *t);
        makeOrGroup(*t);
        t->Likelihood = 0;
        tree.Changed(target);
    }
    deleteIfEmptyGroup(tree, oldParent);
    return true;
}

// ---- check boxes -------------------------------------------------------------

void PropagateRuleCheck(RuleTreeEdit& tree, RuleNode node)
{
    if (!node)
        return;
    // Any state other than checked counts as unchecked.
    if (tree.CheckState(node) != kRuleChecked) {
        setSubtreeCheck(tree, node, kRuleUnchecked);
        return;
    }
    // Every ancestor is checked so a checked rule never sits in an unchecked group.
    for (RuleNode p = tree.Parent(node); p; p = tree.Parent(p)) {
        tree.SetCheckState(p, kRuleChecked);
        tree.Changed(p);
    }
    setSubtreeCheck(tree, node, kRuleChecked);
}

// ---- single cells ------------------------------------------------------------

void ToggleGroupOperator(RuleNodeData& group)
{
    const QByteArray object = RuleText(group.Object);
    // Any operator other than Or is treated as And and becomes Or. The Object is renamed only
    // while it holds the default name of the old operator, so a named group keeps its name.
    if (group.Operator == kOperatorOr) {
        group.Operator = kOperatorAnd;
        SetRuleText(group.Value, kAndGroupValue);
        if (object == kOrGroupObject)
            SetRuleText(group.Object, kAndGroupObject);
    } else {
        group.Operator = kOperatorOr;
        SetRuleText(group.Value, kOrGroupValue);
        if (object == kAndGroupObject)
            SetRuleText(group.Object, kOrGroupObject);
    }
}

bool InvertRuleKind(RuleTreeEdit& tree, RuleNode node)
{
    RuleNodeData* r = record(tree, node);
    // Only a top-level node is changed, and its descendants take the new kind, keeping each
    // top-level subtree of one kind.
    if (!r || tree.Parent(node))
        return false;
    r->Kind = r->Kind == kKindSpam ? kKindMail : kKindSpam;
    tree.Changed(node);
    setSubtreeKind(tree, node, r->Kind);
    return true;
}

bool SetRuleObjectText(RuleNodeData& rule, const QByteArray& text)
{
    // Empty text is refused, since the rules file cannot keep an empty field.
    if (text.isEmpty())
        return false;
    SetRuleText(rule.Object, RuleFieldText(text));
    return true;
}

bool SetRuleValueText(RuleNodeData& rule, const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    SetRuleText(rule.Value, RuleFieldText(text));
    return true;
}

bool SetRuleLikelihoodText(RuleNodeData& rule, const QByteArray& text)
{
    // Empty text clears the likelihood to 0 and counts as a change.
    if (text.isEmpty()) {
        rule.Likelihood = 0;
        return true;
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    // For example "50" is taken; "101", "-1" or "x" leave the likelihood as it was.
    if (!ok || n < 0 || n > 100)
        return false;
    rule.Likelihood = n;
    return true;
}

QByteArray DeleteNodesQuestion(int count, bool anyChildren)
{
    // For example count 3 with children gives "Are you sure deleting 3 item(s) and all the
    // children?".
    return "Are you sure deleting " + QByteArray::number(count) + " item(s)"
        + (anyChildren ? QByteArray(" and all the children") : QByteArray()) + "?";
}

bool IsPluginRule(const RuleNodeData& rule)
{
    // Object is compared as a C string; a group is never a plug-in rule, whatever its Object.
    return !isGroup(rule) && std::strcmp(rule.Object, kObjectPlugin) == 0;
}

QByteArray RuleObjectCellText(const RuleNodeData& rule)
{
    if (IsPluginRule(rule))
        return "[Plugin:" + PluginRuleName(RuleText(rule.Value)) + "]";
    return RuleText(rule.Object);
}

QByteArray RuleCheckTypeCellText(const RuleNodeData& rule)
{
    // A group shows the group object name of its operator, not a check type text.
    if (isGroup(rule))
        return rule.Operator == kOperatorOr ? kOrGroupObject : kAndGroupObject;
    const char* type = RuleCheckTypeText(rule.CheckType);
    // A check type with no text shows as empty.
    return type ? QByteArray(type) : QByteArray();
}

QByteArray RuleValueCellText(const RuleNodeData& rule)
{
    return IsPluginRule(rule) ? PluginRuleParams(RuleText(rule.Value)) : RuleText(rule.Value);
}

QByteArray RuleSearchText(const RuleNodeData& rule, int column)
{
    switch (column) {
    case rcObject:
        return RuleObjectCellText(rule);
    case rcCheckType:
        return RuleCheckTypeCellText(rule);
    // Value, Kind, Likelihood and any other column all search the Value cell text.
    default:
        return RuleValueCellText(rule);
    }
}
