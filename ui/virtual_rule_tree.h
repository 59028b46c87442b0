/*
 * Adapts a VirtualStringTree, which it does not own, to the RuleTreeEdit interface. The opaque
 * Node handles are the tree's VirtualNode pointers, turned back by at, and each method forwards to
 * the tree. The first group of readers is what a classification walk needs; the rest serve the
 * editing commands.
 */
#pragma once
// The rules tree of the window (VirtualTree) as the classification reads it
// and as the editing commands change it.
#include "classify/rule_tree_edit.h"
#include "platform/ui/virtual_string_tree.h"

class VirtualRuleTree final : public RuleTreeEdit {
public:
    explicit VirtualRuleTree(VirtualStringTree* tree) : tree_(tree) {}

    Node Root() const override { return tree_->RootNode(); }
    Node FirstChild(Node node) const override { return tree_->GetFirstChild(at(node)); }
    Node NextSibling(Node node) const override { return tree_->GetNextSibling(at(node)); }
    // The check state is read from the node itself, while the other readers go through the tree.
    std::uint8_t CheckState(Node node) const override { return at(node)->CheckState(); }
    RuleNodeData* Record(Node node) const override { return tree_->GetNodeData<RuleNodeData>(at(node)); }

    Node Parent(Node node) const override { return tree_->GetParent(at(node)); }
    Node PreviousSibling(Node node) const override { return tree_->GetPreviousSibling(at(node)); }
    Node LastChild(Node node) const override { return tree_->GetLastChild(at(node)); }
    bool Expanded(Node node) const override { return tree_->Expanded(at(node)); }
    bool FullyVisible(Node node) const override { return tree_->FullyVisible(at(node)); }
    std::uint8_t CheckType(Node node) const override { return tree_->CheckType(at(node)); }
    void SetCheckState(Node node, std::uint8_t state) override
    {
        // The byte is cast straight to VTCheckState, so callers pass values of that enum.
        tree_->SetCheckStateSilently(at(node), static_cast<VTCheckState>(state));
    }
    void SetCheckType(Node node, std::uint8_t type) override { tree_->SetCheckType(at(node), type); }
    Node Insert(Node target, RuleAttach mode) override
    {
        VirtualNode* n = tree_->InsertNode(at(target), attachMode(mode));
        // A null from InsertNode is returned as is; otherwise the new node starts as an unchecked
        // check box before the caller fills it in.
        if (n) {
            tree_->SetCheckType(n, ctCheckBox);
            tree_->SetCheckStateSilently(n, csUncheckedNormal);
        }
        return n;
    }
    bool Move(Node node, Node target, RuleAttach mode) override
    {
        return tree_->MoveTo(at(node), at(target), attachMode(mode));
    }
    void Delete(Node node) override { tree_->DeleteNode(at(node)); }
    void Changed(Node node) override { tree_->InvalidateNode(at(node)); }

    // Node is a const pointer to VirtualNode underneath; the cast removes the const so the tree's
    // non-const calls accept it.
    static VirtualNode* at(Node node) { return const_cast<VirtualNode*>(static_cast<const VirtualNode*>(node)); }

private:
    static VTAttachMode attachMode(RuleAttach mode)
    {
        switch (mode) {
        case RuleAttach::Before: return amInsertBefore;
        case RuleAttach::After: return amInsertAfter;
        case RuleAttach::FirstChild: return amAddChildFirst;
        // LastChild, and any value outside the four cases, falls through to adding the node as the
        // last child.
        case RuleAttach::LastChild: break;
        }
        return amAddChildLast;
    }
    VirtualStringTree* tree_;
};
