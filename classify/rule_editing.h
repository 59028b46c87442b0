#pragma once
// The rules editor's commands on a rules tree, without the window: adding
// and changing a rule from the editor's fields, moving nodes up and down,
// grouping and unfolding, dragging and dropping, the check-box rules, and
// the edits of single cells. The window's handlers ask the user, read their
// controls and call these; every change here leaves the tree's invariants
// (a group has CheckType -1, a rule Operator 0) and stores no comma and no
// empty text in a record's Object or Value.
#include "classify/rule_tree_edit.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

using RuleNode = RuleTreeView::Node;

// ---- stored texts ------------------------------------------------------------

// A text as a record's Object or Value stores it: every comma becomes "~"
// (the one-character wildcard), since the rules file cannot carry commas.
QByteArray RuleFieldText(const QByteArray& text);

// ---- the editor's fields ---------------------------------------------------

// The objects the Object box offers.
extern const char* const kRuleObjectItems[];
extern const int kRuleObjectItemCount;
bool IsRuleObjectItem(const QByteArray& text);

// Bit n set: check type n is allowed for the object. "[Size]" larger/less
// than; "[Script]" and "[Plugin]" validates/invalidates; any other object
// every type but those two.
std::uint32_t AllowedCheckTypes(const QByteArray& object);
inline bool CheckTypeAllowed(std::uint32_t mask, int checkType)
{
    return checkType >= 0 && checkType < 32 && (mask & (1u << checkType));
}

// The check type the editor selects when the object changes (current: the
// selected one, -1 none): "[Size]" larger than unless larger/less than is
// chosen; "[Script]" and "[Plugin]" validates unless validates/invalidates
// is chosen; any other object "contains" when a plug-in type or nothing is
// chosen. Otherwise the current type stays.
int CheckTypeForObject(const QByteArray& object, int current);

// A typed object that is not one of the list's items gets "_" for every
// "[" and "]": the special objects are chosen from the list only.
QByteArray TypedObjectText(const QByteArray& text);

// What the editor's fields hold.
struct RuleFields {
    QByteArray object;
    int checkType = -1;  // -1: none selected
    QByteArray value;
    std::uint8_t kind = 0;
    QByteArray likelihood;  // the likelihood edit's text
};

enum class RuleFieldsProblem { None, NoObject, NoCheckType, NoValue };
RuleFieldsProblem CheckRuleFields(const RuleFields& fields);
// The warning of a problem (empty for None).
QByteArray RuleFieldsProblemText(RuleFieldsProblem problem);

// The Value a rule of these fields stores: "-" for the types that test no
// value (is empty, is not empty, exists, does not exist) and for an empty
// value, else the value with commas made "~".
QByteArray StoredRuleValue(const RuleFields& fields);

// Where a new rule of the kind goes, starting at the focused node (null:
// none): the climb of the editor's Add command.
struct RulePlace {
    RuleNode target = nullptr;  // null: the top level (mode LastChild)
    RuleAttach mode = RuleAttach::LastChild;
};
RulePlace NewRulePlace(const RuleTreeEdit& tree, RuleNode focused, std::uint8_t kind);

// Adds a checked rule of the fields (which must pass CheckRuleFields) at
// its place; returns the new node.
RuleNode AddRule(RuleTreeEdit& tree, RuleNode focused, const RuleFields& fields);
// Overwrites the focused rule with the fields; false (nothing changed) with
// no focused node or a focused group.
bool ChangeRule(RuleTreeEdit& tree, RuleNode focused, const RuleFields& fields);

// ---- moving ------------------------------------------------------------------

// The node before and after a node in tree order (after: the node's own
// children skipped); null when there is none.
RuleNode NodeBefore(const RuleTreeEdit& tree, RuleNode node);
RuleNode NodeAfterSubtree(const RuleTreeEdit& tree, RuleNode node);
int NodeLevel(const RuleTreeEdit& tree, RuleNode node);  // 0 = top level
bool HasChildNodes(const RuleTreeEdit& tree, RuleNode node);

// Up and Down of the editor (and Ctrl+Up/Down): true when the node moved.
// A group that a move leaves empty is deleted.
bool MoveRuleUp(RuleTreeEdit& tree, RuleNode node);
bool MoveRuleDown(RuleTreeEdit& tree, RuleNode node);

// Ctrl+Right: the other selected nodes (given in tree order, the first one
// being F) go, in order, to the end of F's children; a rule F becomes an OR
// group holding a copy of itself first. False when there is nothing to
// group (fewer than two nodes).
bool GroupSelectedNodes(RuleTreeEdit& tree, const std::vector<RuleNode>& selectedInTreeOrder);
// Ctrl+Left: the node's children move out of it, in order, next to it; the
// emptied group stays. False for a node without children.
bool UnfoldGroup(RuleTreeEdit& tree, RuleNode node);

// Drag and drop. Drop positions: above the target, on it, below it.
enum class RuleDrop { Above, On, Below };
// Whether the dragged node may be dropped there: never on itself or into
// its own subtree, and on a node only of the same kind.
bool RuleDropAllowed(const RuleTreeEdit& tree, RuleNode dragged, RuleNode target, RuleDrop drop);
// Moves the dragged node there; dropped on a rule, the two become an OR
// group (the dropped rule first). A group the move leaves empty is
// deleted. False when the drop is not allowed.
bool DropRule(RuleTreeEdit& tree, RuleNode dragged, RuleNode target, RuleDrop drop);

// ---- check boxes -------------------------------------------------------------

// After the user changed a node's check box: an unchecked node unchecks
// its whole subtree; a checked one checks its subtree and every group
// above it.
void PropagateRuleCheck(RuleTreeEdit& tree, RuleNode node);

// ---- single cells ------------------------------------------------------------

// The Check type cell of a group: OR and AND swap (an unnamed group's
// Object follows).
void ToggleGroupOperator(RuleNodeData& group);
// The Kind cell: only a top-level node changes, with its whole subtree.
bool InvertRuleKind(RuleTreeEdit& tree, RuleNode node);
// A new Object or Value typed into a cell: commas made "~"; an empty text
// changes nothing (the rules file cannot keep an empty field). False when
// nothing changed.
bool SetRuleObjectText(RuleNodeData& rule, const QByteArray& text);
bool SetRuleValueText(RuleNodeData& rule, const QByteArray& text);
// A typed likelihood: empty gives 0, 0..100 is taken, anything else leaves
// it. False when it was left.
bool SetRuleLikelihoodText(RuleNodeData& rule, const QByteArray& text);

// Whether a cell of a node can be edited as text (Object of an ordinary
// rule, Value of a rule that is no script or plug-in rule, Likelihood of a
// rule).
enum RuleColumn { rcObject = 0, rcCheckType = 1, rcValue = 2, rcKind = 3, rcLikelihood = 4 };

// "Are you sure deleting N item(s)[ and all the children]?"
QByteArray DeleteNodesQuestion(int count, bool anyChildren);

// The text the incremental search looks at in a column (lower-cased by the
// caller): Object (a plug-in rule as "[Plugin:name]"), the shown check type,
// and for Value, Kind and Likelihood the Value (a plug-in rule's parameters).
QByteArray RuleSearchText(const RuleNodeData& rule, int column);
// The cell texts of the Object and Check type columns.
QByteArray RuleObjectCellText(const RuleNodeData& rule);
QByteArray RuleCheckTypeCellText(const RuleNodeData& rule);
QByteArray RuleValueCellText(const RuleNodeData& rule);
bool IsPluginRule(const RuleNodeData& rule);
