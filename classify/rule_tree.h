#pragma once
// A rules tree without a window: the nodes, their records and the state the
// rules file keeps of them. The classification reads it through the view;
// the rules file writes and reads it through the tree stream; the editing
// commands change it through the editable view. Used where no window is at
// hand: the tests, the benchmarks, the starter rules file.
#include "classify/rule_tree_edit.h"
#include "platform/tree_stream.h"

#include <memory>
#include <vector>

class RuleTree final : public RuleTreeEdit, public TreeStreamSource, public TreeStreamSink {
public:
    struct Node {
        Node* parent = nullptr;
        size_t index = 0;  // among its siblings
        std::vector<std::unique_ptr<Node>> children;
        RuleNodeData data{};
        TreeStreamBase base;
    };

    RuleTree();

    // A new last child of parent (null: the top level): zero-filled record,
    // a plain check box, unchecked, visible.
    Node* AddChild(Node* parent);
    Node* RootNode() { return &root_; }
    const Node* RootNode() const { return &root_; }
    void Clear();
    // Nodes below the root.
    int Count() const;
    void SetChecked(Node* node, bool checked);

    // The stream of the tree (the body of a rules file).
    QByteArray SaveToStream() const;
    // Replaces the tree; throws TreeStreamError, keeping what was read.
    void LoadFromStream(const QByteArray& stream);
    // Adds the stream's nodes under target (null: the top level). importing:
    // every node read is left unchecked, as an import leaves its rules.
    void AddFromStream(const QByteArray& stream, Node* target, bool importing);

    // RuleTreeView
    RuleTreeView::Node Root() const override { return &root_; }
    RuleTreeView::Node FirstChild(RuleTreeView::Node node) const override;
    RuleTreeView::Node NextSibling(RuleTreeView::Node node) const override;
    std::uint8_t CheckState(RuleTreeView::Node node) const override;
    RuleNodeData* Record(RuleTreeView::Node node) const override;

    // RuleTreeEdit
    RuleTreeView::Node Parent(RuleTreeView::Node node) const override;
    RuleTreeView::Node PreviousSibling(RuleTreeView::Node node) const override;
    RuleTreeView::Node LastChild(RuleTreeView::Node node) const override;
    bool Expanded(RuleTreeView::Node node) const override;
    bool FullyVisible(RuleTreeView::Node node) const override;
    std::uint8_t CheckType(RuleTreeView::Node node) const override;
    void SetCheckState(RuleTreeView::Node node, std::uint8_t state) override;
    void SetCheckType(RuleTreeView::Node node, std::uint8_t type) override;
    RuleTreeView::Node Insert(RuleTreeView::Node target, RuleAttach mode) override;
    bool Move(RuleTreeView::Node node, RuleTreeView::Node target, RuleAttach mode) override;
    void Delete(RuleTreeView::Node node) override;
    // Expands or collapses a group (as the user does in the window).
    void SetExpanded(Node* node, bool expanded);

    // TreeStreamSource
    int StreamChildCount(TreeStreamNode node) const override;
    TreeStreamNode StreamChild(TreeStreamNode node, int index) const override;
    TreeStreamBase StreamBase(TreeStreamNode node) const override;
    QByteArray StreamRecord(TreeStreamNode node) const override;

    // TreeStreamSink
    TreeStreamNode StreamAddChild(TreeStreamNode parent) override;
    void StreamSetBase(TreeStreamNode node, const TreeStreamBase& base) override;
    void StreamLoadRecord(TreeStreamNode node, const QByteArray& record) override;
    void StreamLoadCaption(TreeStreamNode node, const QString& text) override;

private:
    Node* at(TreeStreamNode node) const;
    static Node* mut(RuleTreeView::Node node) { return const_cast<Node*>(static_cast<const Node*>(node)); }
    // Takes the node out of its parent's children, keeping it alive.
    std::unique_ptr<Node> detach(Node* node);
    // Puts a detached node at target by the mode.
    void attach(std::unique_ptr<Node> node, Node* target, RuleAttach mode);

    mutable Node root_;
    bool importing_ = false;
};

// The rules a tree holds, for telling whether it changed: its structure,
// the check states and the stored fields of every record, in tree order.
QByteArray RuleTreeFingerprint(const RuleTreeView& tree);
