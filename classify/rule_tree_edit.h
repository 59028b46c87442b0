#pragma once
// What the rules editor and the list commands change in a rules tree: its
// structure, the nodes' check boxes and their records. The window's tree
// control and the plain rules tree (rule_tree.h) both offer it, so every
// editing command runs and is tested without a window.
#include "classify/rule_tree_view.h"

#include <cstdint>

// Check states and check-box types as the rules file keeps them.
constexpr std::uint8_t kRuleUnchecked = 0;
constexpr std::uint8_t kRuleTriStateCheckBox = 1;
constexpr std::uint8_t kRuleCheckBox = 2;

// Where a node goes relative to another.
enum class RuleAttach { Before, After, FirstChild, LastChild };

class RuleTreeEdit : public RuleTreeView {
public:
    // The node's group; null for a top-level node.
    virtual Node Parent(Node node) const = 0;
    virtual Node PreviousSibling(Node node) const = 0;
    // Null node: the top level.
    virtual Node LastChild(Node node) const = 0;
    virtual bool Expanded(Node node) const = 0;
    // Shown as a row: every group above it is expanded.
    virtual bool FullyVisible(Node node) const = 0;
    virtual std::uint8_t CheckType(Node node) const = 0;
    // Both without any event of the tree.
    virtual void SetCheckState(Node node, std::uint8_t state) = 0;
    virtual void SetCheckType(Node node, std::uint8_t type) = 0;
    // A new node at target (null target with a child mode: the top level):
    // a zero-filled record, unchecked, a plain check box.
    virtual Node Insert(Node target, RuleAttach mode) = 0;
    // Moves the node with its subtree; false (nothing moved) when target is
    // the node or lies inside its subtree.
    virtual bool Move(Node node, Node target, RuleAttach mode) = 0;
    // Deletes the node with its subtree.
    virtual void Delete(Node node) = 0;
    // The node's record or check box changed (its row is drawn again).
    virtual void Changed(Node node) { (void)node; }

protected:
    ~RuleTreeEdit() = default;
};
