#pragma once
// What the classification reads of a rules tree: the children of a node in
// sibling order, a node's check state and its record. The window's tree
// control and the plain rules tree (rule_tree.h) both offer this view, so
// classification is tested and measured without a window.
#include "classify/rule_node_data.h"

#include <cstdint>

// Check states of a node as the tree keeps them; a node takes part in
// classification exactly when it is checked (normal).
constexpr std::uint8_t kRuleChecked = 2;

class RuleTreeView {
public:
    // A node of the tree, opaque to the reader; null is no node.
    using Node = const void*;

    // The tree's root: it has no record, its children are the top level.
    virtual Node Root() const = 0;
    virtual Node FirstChild(Node node) const = 0;
    virtual Node NextSibling(Node node) const = 0;
    virtual std::uint8_t CheckState(Node node) const = 0;
    // The node's record (its run-time fields are written while it is
    // classified); null for the root.
    virtual RuleNodeData* Record(Node node) const = 0;

protected:
    ~RuleTreeView() = default;
};
