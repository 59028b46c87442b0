/*
 * Holds the rules tree. Each Node owns its children through unique_ptrs and keeps its parent and
 * its position in the parent's vector, and root_ is a record-less top. The class serves
 * RuleTreeView navigation, the TreeStream save and load callbacks, and editing through Insert,
 * Move and Delete, which keep every parent and index in step. The importing_ flag is set only
 * while AddFromStream runs, so the nodes it adds come in unchecked. RuleTreeFingerprint lists the
 * depth, check state and record of every node in preorder, for comparing two trees.
 */
#include "classify/rule_tree.h"

#include "classify/rule_record.h"

namespace {

// A rules node as the tree control makes one: initialised and visible.
constexpr std::uint16_t kNewNodeStates = vtstate::Initialized | vtstate::Visible;
constexpr std::uint8_t kCheckBox = 2;

void fingerprintChildren(const RuleTreeView& tree, RuleTreeView::Node node, int depth, QByteArray& out)
{
    for (RuleTreeView::Node n = tree.FirstChild(node); n; n = tree.NextSibling(n)) {
        // Each node adds its depth, its check state, its record (including the binary length
        // prefix) and a newline, followed by its subtree.
        out += QByteArray::number(depth) + ' ' + QByteArray::number(tree.CheckState(n)) + ' ';
        if (const RuleNodeData* r = tree.Record(n))
            out += FormatRuleRecord(*r);
        out += '\n';
        fingerprintChildren(tree, n, depth + 1, out);
    }
}

} // namespace

RuleTree::RuleTree() = default;

RuleTree::Node* RuleTree::AddChild(Node* parent)
{
    // A null parent adds a top-level node.
    Node* p = parent ? parent : &root_;
    auto node = std::make_unique<Node>();
    node->parent = p;
    // The size before push_back is exactly the new node's position.
    node->index = p->children.size();
    node->base.states = kNewNodeStates;
    node->base.checkType = kCheckBox;
    p->children.push_back(std::move(node));
    return p->children.back().get();
}

void RuleTree::Clear()
{
    root_.children.clear();
}

int RuleTree::Count() const
{
    int n = 0;
    // An explicit stack walks the tree without recursion. The root itself is not counted.
    std::vector<const Node*> todo{&root_};
    while (!todo.empty()) {
        const Node* x = todo.back();
        todo.pop_back();
        for (const auto& c : x->children) {
            ++n;
            todo.push_back(c.get());
        }
    }
    return n;
}

void RuleTree::SetChecked(Node* node, bool checked)
{
    node->base.checkState = checked ? kRuleChecked : 0;
}

QByteArray RuleTree::SaveToStream() const
{
    return WriteTreeStream(*this);
}

void RuleTree::LoadFromStream(const QByteArray& stream)
{
    // The tree is cleared first so the stream replaces it. importing_ is false so the check states
    // stored in the stream are kept.
    Clear();
    importing_ = false;
    ReadTreeStream(stream, *this, nullptr, false);
}

void RuleTree::AddFromStream(const QByteArray& stream, Node* target, bool importing)
{
    importing_ = importing;
    // The catch resets importing_ before rethrowing, so a failed import cannot leave later loads
    // unchecking their nodes.
    try {
        ReadTreeStream(stream, *this, target, true);
    } catch (...) {
        importing_ = false;
        throw;
    }
    importing_ = false;
}

RuleTree::Node* RuleTree::at(TreeStreamNode node) const
{
    // A null stream node stands for the root.
    return node ? static_cast<Node*>(node) : &root_;
}

RuleTreeView::Node RuleTree::FirstChild(RuleTreeView::Node node) const
{
    const auto* n = static_cast<const Node*>(node);
    return n->children.empty() ? nullptr : n->children.front().get();
}

RuleTreeView::Node RuleTree::NextSibling(RuleTreeView::Node node) const
{
    const auto* n = static_cast<const Node*>(node);
    // Only the root has no parent, so it has no sibling.
    if (!n->parent)
        return nullptr;
    const auto& siblings = n->parent->children;
    // The stored index makes the sibling lookup direct; this relies on attach and detach
    // renumbering the siblings.
    return n->index + 1 < siblings.size() ? siblings[n->index + 1].get() : nullptr;
}

std::uint8_t RuleTree::CheckState(RuleTreeView::Node node) const
{
    return static_cast<const Node*>(node)->base.checkState;
}

RuleNodeData* RuleTree::Record(RuleTreeView::Node node) const
{
    auto* n = const_cast<Node*>(static_cast<const Node*>(node));
    // The root has no record, and callers must handle null.
    return n == &root_ ? nullptr : &n->data;
}

RuleTreeView::Node RuleTree::Parent(RuleTreeView::Node node) const
{
    const Node* p = static_cast<const Node*>(node)->parent;
    // Top-level nodes report a null parent, not the root.
    return p == &root_ ? nullptr : p;
}

RuleTreeView::Node RuleTree::PreviousSibling(RuleTreeView::Node node) const
{
    const auto* n = static_cast<const Node*>(node);
    return n->parent && n->index > 0 ? n->parent->children[n->index - 1].get() : nullptr;
}

RuleTreeView::Node RuleTree::LastChild(RuleTreeView::Node node) const
{
    // Unlike FirstChild, a null node here means the root.
    const Node* n = node ? static_cast<const Node*>(node) : &root_;
    return n->children.empty() ? nullptr : n->children.back().get();
}

bool RuleTree::Expanded(RuleTreeView::Node node) const
{
    return static_cast<const Node*>(node)->base.states & vtstate::Expanded;
}

bool RuleTree::FullyVisible(RuleTreeView::Node node) const
{
    const auto* n = static_cast<const Node*>(node);
    if (!(n->base.states & vtstate::Visible))
        return false;
    // Every ancestor below the root must be both visible and expanded.
    for (const Node* p = n->parent; p && p != &root_; p = p->parent)
        if ((p->base.states & (vtstate::Visible | vtstate::Expanded)) != (vtstate::Visible | vtstate::Expanded))
            return false;
    return true;
}

std::uint8_t RuleTree::CheckType(RuleTreeView::Node node) const
{
    return static_cast<const Node*>(node)->base.checkType;
}

void RuleTree::SetCheckState(RuleTreeView::Node node, std::uint8_t state)
{
    mut(node)->base.checkState = state;
}

void RuleTree::SetCheckType(RuleTreeView::Node node, std::uint8_t type)
{
    mut(node)->base.checkType = type;
}

void RuleTree::SetExpanded(Node* node, bool expanded)
{
    if (expanded)
        node->base.states |= vtstate::Expanded;
    else
        node->base.states &= static_cast<std::uint16_t>(~vtstate::Expanded);
}

std::unique_ptr<RuleTree::Node> RuleTree::detach(Node* node)
{
    Node* p = node->parent;
    // Ownership is taken before the erase so the node survives. The later siblings then shift down
    // and are renumbered.
    std::unique_ptr<Node> owned = std::move(p->children[node->index]);
    p->children.erase(p->children.begin() + static_cast<std::ptrdiff_t>(node->index));
    for (size_t i = node->index; i < p->children.size(); ++i)
        p->children[i]->index = i;
    node->parent = nullptr;
    return owned;
}

void RuleTree::attach(std::unique_ptr<Node> node, Node* target, RuleAttach mode)
{
    // FirstChild and LastChild attach under target; Before and After attach under target's parent.
    Node* parent = target;
    size_t at = 0;
    switch (mode) {
    case RuleAttach::Before:
        parent = target->parent;
        at = target->index;
        break;
    case RuleAttach::After:
        parent = target->parent;
        at = target->index + 1;
        break;
    case RuleAttach::FirstChild:
        at = 0;
        break;
    case RuleAttach::LastChild:
        at = parent->children.size();
        break;
    }
    node->parent = parent;
    parent->children.insert(parent->children.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    // Every node from the insertion point on gets its new position.
    for (size_t i = at; i < parent->children.size(); ++i)
        parent->children[i]->index = i;
}

RuleTreeView::Node RuleTree::Insert(RuleTreeView::Node target, RuleAttach mode)
{
    Node* t = target ? mut(target) : &root_;
    // The root has no siblings, so Before or After on it adds nothing and returns null.
    if (t == &root_ && (mode == RuleAttach::Before || mode == RuleAttach::After))
        return nullptr;
    auto node = std::make_unique<Node>();
    node->base.states = kNewNodeStates;
    node->base.checkType = kCheckBox;
    Node* made = node.get();
    attach(std::move(node), t, mode);
    return made;
}

bool RuleTree::Move(RuleTreeView::Node node, RuleTreeView::Node target, RuleAttach mode)
{
    Node* n = mut(node);
    Node* t = target ? mut(target) : &root_;
    if (!n || n == &root_ || (t == &root_ && (mode == RuleAttach::Before || mode == RuleAttach::After)))
        return false;
    // Walking up from the target refuses a move onto the node itself or into its own subtree.
    for (const Node* p = t; p; p = p->parent)
        if (p == n)
            return false;
    // Detaching first renumbers the node's later siblings, so a target among them has its updated
    // index when attach reads it.
    attach(detach(n), t, mode);
    return true;
}

void RuleTree::Delete(RuleTreeView::Node node)
{
    Node* n = mut(node);
    if (n && n != &root_)
        detach(n);
}

int RuleTree::StreamChildCount(TreeStreamNode node) const
{
    return static_cast<int>(at(node)->children.size());
}

TreeStreamNode RuleTree::StreamChild(TreeStreamNode node, int index) const
{
    return at(node)->children[static_cast<size_t>(index)].get();
}

TreeStreamBase RuleTree::StreamBase(TreeStreamNode node) const
{
    const Node* n = at(node);
    TreeStreamBase base = n->base;
    // HasChildren is recomputed from the actual children, and Initialized is always set.
    base.states = static_cast<std::uint16_t>((base.states & ~vtstate::HasChildren) | vtstate::Initialized
                                             | (n->children.empty() ? 0 : vtstate::HasChildren));
    return base;
}

QByteArray RuleTree::StreamRecord(TreeStreamNode node) const
{
    return FormatRuleRecord(at(node)->data);
}

TreeStreamNode RuleTree::StreamAddChild(TreeStreamNode parent)
{
    return AddChild(at(parent));
}

void RuleTree::StreamSetBase(TreeStreamNode node, const TreeStreamBase& base)
{
    at(node)->base = base;
}

void RuleTree::StreamLoadRecord(TreeStreamNode node, const QByteArray& record)
{
    Node* n = at(node);
    ParseRuleRecord(record, n->data);
    // Nodes read during an import arrive unchecked, whatever state the stream stored.
    if (importing_)
        n->base.checkState = 0;
}

void RuleTree::StreamLoadCaption(TreeStreamNode node, const QString& text)
{
    // A caption is an edit of the Object column.
    SetRuleText(at(node)->data.Object, text.toUtf8());
}

QByteArray RuleTreeFingerprint(const RuleTreeView& tree)
{
    QByteArray out;
    fingerprintChildren(tree, tree.Root(), 0, out);
    return out;
}
