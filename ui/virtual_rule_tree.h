#pragma once
// The rules tree of the window (VirtualTree) as the classification reads it.
#include "classify/rule_tree_view.h"
#include "platform/ui/virtual_string_tree.h"

class VirtualRuleTree final : public RuleTreeView {
public:
    explicit VirtualRuleTree(const VirtualStringTree* tree) : tree_(tree) {}

    Node Root() const override { return tree_->RootNode(); }
    Node FirstChild(Node node) const override { return tree_->GetFirstChild(at(node)); }
    Node NextSibling(Node node) const override { return tree_->GetNextSibling(at(node)); }
    std::uint8_t CheckState(Node node) const override { return at(node)->CheckState(); }
    RuleNodeData* Record(Node node) const override { return tree_->GetNodeData<RuleNodeData>(at(node)); }

private:
    static const VirtualNode* at(Node node) { return static_cast<const VirtualNode*>(node); }
    const VirtualStringTree* tree_;
};
