// The tree control's side of the node stream (platform/tree_stream.h): its
// nodes as the stream sees them; a node's own record goes through
// OnSaveNode and OnLoadNode.
#include "platform/ui/virtual_string_tree.h"

#include <QBuffer>

// Serves the stream both ways: writing reads a node's children, base and record, and reading adds
// children and sets them back. A node handle is a VirtualNode pointer, and a null handle stands
// for the tree's root.
class VirtualTreeStreamAdapter final : public TreeStreamSource, public TreeStreamSink {
public:
    explicit VirtualTreeStreamAdapter(VirtualStringTree* tree) : tree_(tree) {}

    int StreamChildCount(TreeStreamNode node) const override { return at(node)->ChildCount(); }
    TreeStreamNode StreamChild(TreeStreamNode node, int index) const override { return at(node)->kids_[index]; }

    TreeStreamBase StreamBase(TreeStreamNode handle) const override
    {
        const VirtualNode* node = at(handle);
        namespace vs = vtstate;
        // The kept states are copied with the six live flags cleared, then those flags are rebuilt
        // from the node's fields. For example, an expanded, visible node with two children, both
        // hidden, gets Initialized, Expanded, HasChildren, Visible and AllChildrenHidden.
        // Initialized is always set.
        std::uint16_t states = node->keptStates_
            & ~(vs::Initialized | vs::Expanded | vs::HasChildren | vs::Visible | vs::Selected
                | vs::AllChildrenHidden);
        states |= vs::Initialized;
        if (node->expanded_)
            states |= vs::Expanded;
        if (!node->kids_.empty())
            states |= vs::HasChildren;
        if (node->visible_)
            states |= vs::Visible;
        if (node->selected_)
            states |= vs::Selected;
        if (!node->kids_.empty() && node->visibleKids_ == 0)
            states |= vs::AllChildrenHidden;
        TreeStreamBase base;
        base.height = node->height_;
        base.states = states;
        base.align = node->align_;
        base.checkState = node->checkState_;
        base.checkType = node->checkType_;
        return base;
    }

    QByteArray StreamRecord(TreeStreamNode node) const override
    {
        // Without a save handler, each node's record is empty.
        if (!tree_->OnSaveNode)
            return {};
        QBuffer record;
        // The buffer owns its byte array, so whatever the handler writes comes back as this node's
        // record.
        record.open(QIODevice::WriteOnly);
        tree_->OnSaveNode(tree_, at(node), record);
        return record.data();
    }

    TreeStreamNode StreamAddChild(TreeStreamNode parent) override { return tree_->AddChild(at(parent)); }

    void StreamSetBase(TreeStreamNode handle, const TreeStreamBase& base) override
    {
        VirtualNode* node = at(handle);
        node->height_ = base.height;
        node->align_ = base.align;
        node->keptStates_ = base.states;
        node->checkType_ = base.checkType;
        // Any check state above csMixedPressed falls back to csUncheckedNormal.
        node->checkState_ =
            base.checkState <= csMixedPressed ? static_cast<VTCheckState>(base.checkState) : csUncheckedNormal;
        // Expansion is stored straight into the node, while visibility goes through the tree's
        // SetVisible.
        node->expanded_ = base.states & vtstate::Expanded;
        tree_->SetVisible(node, base.states & vtstate::Visible);
    }

    void StreamLoadRecord(TreeStreamNode node, const QByteArray& record) override
    {
        if (!tree_->OnLoadNode)
            return;
        // The record reader sees its own chunk only; whatever it reads,
        // reading goes on behind the chunk.
        QByteArray copy = record;
        QBuffer buffer(&copy);
        buffer.open(QIODevice::ReadOnly);
        tree_->OnLoadNode(tree_, at(node), buffer);
    }

    void StreamLoadCaption(TreeStreamNode node, const QString& text) override
    {
        // The loaded caption goes to the text handler for column 0, and only if one is set.
        if (tree_->OnNewText)
            tree_->OnNewText(tree_, at(node), tree_->eventColumn(0), text);
    }

private:
    // A null handle maps to root_, so children added under null go to the top level.
    VirtualNode* at(TreeStreamNode node) const { return node ? static_cast<VirtualNode*>(node) : tree_->root_; }
    VirtualStringTree* tree_;
};

namespace {

// Rebuilds the view once, also when reading stops with an error.
struct UpdateScope {
    explicit UpdateScope(VirtualStringTree* t) : tree(t) { tree->BeginUpdate(); }
    ~UpdateScope() { tree->EndUpdate(); }
    VirtualStringTree* tree;
};

} // namespace

void VirtualStringTree::SaveToStream(QIODevice& stream)
{
    // The whole tree is built in memory first and written in one call. A short write throws.
    const QByteArray out = WriteTreeStream(VirtualTreeStreamAdapter(this));
    if (stream.write(out) != out.size())
        throw VirtualTreeError(0, "Stream write error");
}

void VirtualStringTree::LoadFromStream(QIODevice& stream)
{
    // Clear runs before the update scope opens, and the stream is read to its end up front.
    Clear();
    const QByteArray data = stream.readAll();
    VirtualTreeStreamAdapter adapter(this);
    UpdateScope update(this);
    ReadTreeStream(data, adapter, nullptr, false);
}

// Unlike LoadFromStream, nothing is cleared, so the nodes already in the tree stay and the read
// nodes are added under target.
void VirtualStringTree::AddFromStream(QIODevice& stream, VirtualNode* target)
{
    const QByteArray data = stream.readAll();
    VirtualTreeStreamAdapter adapter(this);
    UpdateScope update(this);
    ReadTreeStream(data, adapter, target, true);
}
