#include "platform/ui/virtual_string_tree.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {
// Marks our own drags, so that a drop from another program is refused.
const char kNodeDragMime[] = "application/x-tarnock-tree-node";
} // namespace

// ---------------------------------------------------------------------------
// Children of a node with Fenwick trees over their visibility (View false)
// and over what the view shows of them (View true): the row of a child among
// its visible (shown) siblings and the child at a row both take O(log n), so
// hiding or showing rows one by one stays cheap.
template <bool View> struct VirtualKidsIndex {
    static std::vector<int>& fen(const VirtualNode* p)
    {
        auto* n = const_cast<VirtualNode*>(p);
        if constexpr (View)
            return n->shownFen_;
        else
            return n->fen_;
    }
    static bool& dirty(const VirtualNode* p)
    {
        auto* n = const_cast<VirtualNode*>(p);
        if constexpr (View)
            return n->shownFenDirty_;
        else
            return n->fenDirty_;
    }
    static int& count(VirtualNode* p)
    {
        if constexpr (View)
            return p->shownKids_;
        else
            return p->visibleKids_;
    }
    static bool on(const VirtualNode* c)
    {
        if constexpr (View)
            return c->shown_;
        else
            return c->visible_;
    }
    static int size(const VirtualNode* p) { return static_cast<int>(p->kids_.size()); }

    static void rebuild(const VirtualNode* p)
    {
        const int n = size(p);
        std::vector<int>& f = fen(p);
        f.assign(n + 1, 0);
        for (int i = 1; i <= n; ++i) {
            f[i] += on(p->kids_[i - 1]) ? 1 : 0;
            const int j = i + (i & -i);
            if (j <= n)
                f[j] += f[i];
        }
        dirty(p) = false;
    }
    static void ensure(const VirtualNode* p)
    {
        if (dirty(p))
            rebuild(p);
    }
    // Children that are on among the first count.
    static int prefix(const VirtualNode* p, int count)
    {
        ensure(p);
        const std::vector<int>& f = fen(p);
        int s = 0;
        for (int i = count; i > 0; i -= i & -i)
            s += f[i];
        return s;
    }
    static void add(VirtualNode* p, int pos, int delta)
    {
        count(p) += delta;
        if (dirty(p))
            return;
        std::vector<int>& f = fen(p);
        const int n = size(p);
        for (int i = pos + 1; i <= n; i += i & -i)
            f[i] += delta;
    }
    // Position of the child that is on at row (0-based); row < count.
    static int findRow(const VirtualNode* p, int row)
    {
        ensure(p);
        const std::vector<int>& f = fen(p);
        const int n = size(p);
        int step = 1;
        while (step * 2 <= n)
            step *= 2;
        int pos = 0;
        int rem = row + 1;
        for (; step; step >>= 1) {
            if (pos + step <= n && f[pos + step] < rem) {
                pos += step;
                rem -= f[pos];
            }
        }
        return pos;
    }
    // The child c was just appended at position n.
    static void appended(VirtualNode* p, const VirtualNode* c, int n)
    {
        if (on(c))
            ++count(p);
        if (dirty(p))
            return;
        const int i = n + 1;
        const int v = (on(c) ? 1 : 0) + prefix(p, i - 1) - prefix(p, i - (i & -i));
        fen(p).push_back(v);
    }
    static void removedLast(VirtualNode* p, const VirtualNode* c)
    {
        if (on(c))
            --count(p);
        if (!dirty(p))
            fen(p).pop_back();
    }
    static void reset(VirtualNode* p)
    {
        fen(p).assign(1, 0);
        dirty(p) = false;
        count(p) = 0;
    }
};

using VisibleKids = VirtualKidsIndex<false>;
using ShownKids = VirtualKidsIndex<true>;

struct VirtualKids {
    static int size(const VirtualNode* p) { return static_cast<int>(p->kids_.size()); }
    // Visible children among the first count.
    static int prefix(const VirtualNode* p, int count) { return VisibleKids::prefix(p, count); }

    static void insert(VirtualNode* p, VirtualNode* c, int pos)
    {
        const int n = size(p);
        c->parent_ = p;
        if (pos >= n) {
            p->kids_.push_back(c);
            c->index_ = n;
            VisibleKids::appended(p, c, n);
            ShownKids::appended(p, c, n);
            return;
        }
        p->kids_.insert(p->kids_.begin() + pos, c);
        for (int i = pos; i <= n; ++i)
            p->kids_[i]->index_ = i;
        p->fenDirty_ = p->shownFenDirty_ = true;
        if (c->visible_)
            ++p->visibleKids_;
        if (c->shown_)
            ++p->shownKids_;
    }
    static void erase(VirtualNode* p, VirtualNode* c)
    {
        const int pos = c->index_;
        const int n = size(p);
        if (pos == n - 1) {
            p->kids_.pop_back();
            VisibleKids::removedLast(p, c);
            ShownKids::removedLast(p, c);
            return;
        }
        if (c->visible_)
            --p->visibleKids_;
        if (c->shown_)
            --p->shownKids_;
        p->kids_.erase(p->kids_.begin() + pos);
        for (int i = pos; i < n - 1; ++i)
            p->kids_[i]->index_ = i;
        p->fenDirty_ = p->shownFenDirty_ = true;
    }
    static void renumber(VirtualNode* p)
    {
        for (int i = 0; i < size(p); ++i)
            p->kids_[i]->index_ = i;
        p->fenDirty_ = p->shownFenDirty_ = true;
    }
    static void clear(VirtualNode* p)
    {
        p->kids_.clear();
        VisibleKids::reset(p);
        ShownKids::reset(p);
    }
    // Every child shown as its visibility says, with no signal: for a parent
    // the view does not show, or while it is rebuilt.
    static void showVisible(VirtualNode* p)
    {
        for (VirtualNode* k : p->kids_)
            k->shown_ = k->visible_;
        p->shownKids_ = p->visibleKids_;
        p->shownFenDirty_ = true;
    }
};

// ---------------------------------------------------------------------------
// The Qt model: the shown nodes only; texts and looks come from the events
// when the view asks, never stored.
class VirtualTreeModel : public QAbstractItemModel {
public:
    explicit VirtualTreeModel(VirtualStringTree* tree) : QAbstractItemModel(tree), tree_(tree) {}

    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        if (row < 0 || column < 0 || column >= columnCount(parent))
            return {};
        if (parent.isValid() && parent.column() != 0)
            return {};
        const VirtualNode* p = parent.isValid() ? nodeOf(parent) : tree_->root_;
        if (row >= p->shownKids_)
            return {};
        return createIndex(row, column, p->kids_[ShownKids::findRow(p, row)]);
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        if (!child.isValid())
            return {};
        VirtualNode* p = nodeOf(child)->parent_;
        if (!p || p == tree_->root_)
            return {};
        return createIndex(tree_->visibleRow(p), 0, p);
    }
    int rowCount(const QModelIndex& parent) const override
    {
        if (parent.column() > 0)
            return 0;
        const VirtualNode* p = parent.isValid() ? nodeOf(parent) : tree_->root_;
        return p->shownKids_;
    }
    int columnCount(const QModelIndex&) const override
    {
        return std::max(1, tree_->header_.ColumnCount());
    }
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    QModelIndex make(int row, int column, VirtualNode* node) const { return createIndex(row, column, node); }
    static VirtualNode* nodeOf(const QModelIndex& index)
    {
        return static_cast<VirtualNode*>(index.internalPointer());
    }

    void beginInsert(const QModelIndex& p, int first, int last) { beginInsertRows(p, first, last); }
    void endInsert() { endInsertRows(); }
    void beginRemove(const QModelIndex& p, int first, int last) { beginRemoveRows(p, first, last); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginInsertCols(int first) { beginInsertColumns(QModelIndex(), first, first); }
    void endInsertCols() { endInsertColumns(); }
    QModelIndexList persistent() const { return persistentIndexList(); }
    void changePersistent(const QModelIndexList& from, const QModelIndexList& to)
    {
        changePersistentIndexList(from, to);
    }

private:
    VirtualStringTree* tree_;
};

namespace {
bool showsCheckBox(const VirtualNode* n)
{
    return n->CheckType() == ctCheckBox || n->CheckType() == ctTriStateCheckBox;
}

Qt::CheckState shownCheckState(VTCheckState s)
{
    switch (s) {
    case csCheckedNormal:
    case csCheckedPressed:
        return Qt::Checked;
    case csUncheckedPressed: // the undecided state shows as the third box state
    case csMixedNormal:
    case csMixedPressed:
        return Qt::PartiallyChecked;
    default:
        return Qt::Unchecked;
    }
}
} // namespace

QVariant VirtualTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    VirtualNode* n = nodeOf(index);
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return tree_->cellText(n, column);
    case Qt::CheckStateRole:
        if (column == 0 && tree_->hasCheckBox(n))
            return shownCheckState(n->checkState_);
        return {};
    case Qt::DecorationRole: {
        if (column != 0 || tree_->images_.isEmpty() || !tree_->OnGetImageIndex)
            return {};
        bool ghosted = false;
        int image = -1;
        tree_->OnGetImageIndex(tree_, n, n->selected_ ? ikSelected : ikNormal, tree_->eventColumn(0), ghosted,
                               image);
        if (image >= 0 && image < tree_->images_.size())
            return tree_->images_[image];
        return {};
    }
    case Qt::FontRole:
    case Qt::ForegroundRole: {
        if (!tree_->OnPaintText)
            return {};
        QFont font = tree_->font();
        QColor color = tree_->palette().color(QPalette::Text);
        tree_->OnPaintText(tree_, font, color, n, tree_->eventColumn(column), ttNormal);
        if (role == Qt::FontRole)
            return font;
        return color;
    }
    case Qt::TextAlignmentRole:
        if (column < tree_->header_.ColumnCount())
            return QVariant::fromValue(
                int(tree_->header_.columns_[column].alignment | Qt::AlignVCenter));
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags VirtualTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (index.column() == 0 && tree_->hasCheckBox(nodeOf(index)))
        f |= Qt::ItemIsUserCheckable;
    if (tree_->editableIndex_.isValid() && tree_->editableIndex_ == index)
        f |= Qt::ItemIsEditable;
    return f;
}

bool VirtualTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    VirtualNode* n = nodeOf(index);
    if (role == Qt::CheckStateRole) {
        if (index.column() != 0 || !tree_->hasCheckBox(n))
            return false;
        tree_->userToggleCheck(n);
        return true;
    }
    if (role == Qt::EditRole) {
        if (tree_->OnNewText)
            tree_->OnNewText(tree_, n, tree_->eventColumn(index.column()), value.toString());
        tree_->Invalidate();
        return true;
    }
    return false;
}

QVariant VirtualTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= tree_->header_.ColumnCount())
        return {};
    if (role == Qt::DisplayRole)
        return tree_->header_.columns_[section].text;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(int(tree_->header_.columns_[section].alignment | Qt::AlignVCenter));
    return {};
}

// ---------------------------------------------------------------------------
// Paints selection from the nodes (the view's own selection model stays
// empty) and runs OnAfterCellPaint.
class VirtualTreeDelegate : public QStyledItemDelegate {
public:
    explicit VirtualTreeDelegate(VirtualStringTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        VirtualNode* n = VirtualTreeModel::nodeOf(index);
        if (n && n->IsSelected() && tree_->drawSelection_)
            opt.state |= QStyle::State_Selected;
        else
            opt.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, opt, index);
        if (n && tree_->OnAfterCellPaint)
            tree_->OnAfterCellPaint(tree_, painter, n, tree_->eventColumn(index.column()), option.rect);
    }
    void prepare(QStyleOptionViewItem* option, const QModelIndex& index) const { initStyleOption(option, index); }

private:
    VirtualStringTree* tree_;
};

// Keeps the modifiers of the input event being handled for InputModifiers().
struct VTInputScope {
    VTInputScope(VirtualStringTree* tree, Qt::KeyboardModifiers mods) : tree_(tree), saved_(tree->inputModifiers_)
    {
        tree_->inputModifiers_ = mods;
    }
    ~VTInputScope() { tree_->inputModifiers_ = saved_; }
    VirtualStringTree* tree_;
    Qt::KeyboardModifiers saved_;
};

// ---------------------------------------------------------------------------
// Header

int VTHeader::AddColumn(const QString& text, int width, Qt::Alignment alignment)
{
    const int n = ColumnCount();
    // The model always shows at least one column, so the first one is not new to the view.
    const bool signal = n > 0 && tree_->updateCount_ == 0;
    if (signal)
        tree_->model_->beginInsertCols(n);
    columns_.push_back({text, alignment, width});
    if (signal)
        tree_->model_->endInsertCols();
    if (n == 0)
        emit tree_->model_->headerDataChanged(Qt::Horizontal, 0, 0);
    tree_->header()->resizeSection(n, width);
    return n;
}

QString VTHeader::ColumnText(int column) const
{
    return column >= 0 && column < ColumnCount() ? columns_[column].text : QString();
}

void VTHeader::SetColumnText(int column, const QString& text)
{
    if (column < 0 || column >= ColumnCount())
        return;
    columns_[column].text = text;
    emit tree_->model_->headerDataChanged(Qt::Horizontal, column, column);
}

void VTHeader::SetStretchColumn(int column)
{
    QHeaderView* h = tree_->header();
    if (stretchedColumn(stretchColumn_)) {
        const int old = stretchColumn_;
        stretchColumn_ = NoColumn;
        h->setSectionResizeMode(old, QHeaderView::Interactive);
        h->resizeSection(old, columns_[old].width);
    }
    if (column < 0 || column >= ColumnCount())
        return;
    columns_[column].width = ColumnWidth(column);
    stretchColumn_ = column;
    h->setSectionResizeMode(column, QHeaderView::Stretch);
}

bool VTHeader::stretchedColumn(int column) const
{
    return column != NoColumn && column == stretchColumn_;
}

void VTHeader::SetFitColumn(int column)
{
    const int old = fitColumn_;
    fitColumn_ = NoColumn;
    if (old >= 0 && old < ColumnCount())
        tree_->header()->resizeSection(old, columns_[old].width);
    if (column < 0 || column >= ColumnCount())
        return;
    columns_[column].width = ColumnWidth(column);
    fitColumn_ = column;
    tree_->scheduleFit();
}

bool VTHeader::fittedColumn(int column) const
{
    return column != NoColumn && column == fitColumn_;
}

void VTHeader::fit()
{
    if (fitColumn_ == NoColumn || fitColumn_ >= ColumnCount())
        return;
    QHeaderView* h = tree_->header();
    int others = 0;
    for (int c = 0; c < ColumnCount(); ++c)
        if (c != fitColumn_ && !h->isSectionHidden(c))
            others += ColumnWidth(c);
    const int least = columns_[fitColumn_].width;
    const int room = tree_->viewport()->width() - others - least;
    int width = least;
    if (room > 0) {
        const int need = std::max(tree_->sizeHintForColumn(fitColumn_), h->sectionSizeHint(fitColumn_));
        width = least + std::clamp(need - least, 0, room);
    }
    if (h->sectionSize(fitColumn_) == width)
        return;
    fitting_ = true;
    h->resizeSection(fitColumn_, width);
    fitting_ = false;
}

int VTHeader::ColumnWidth(int column) const
{
    if (column < 0 || column >= ColumnCount())
        return 0;
    if (stretchedColumn(column) || fittedColumn(column))
        return columns_[column].width;
    return tree_->header()->sectionSize(column);
}

void VTHeader::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= ColumnCount())
        return;
    const bool kept = stretchedColumn(column) || fittedColumn(column);
    // Equal widths are left alone, so two trees mirroring widths do not loop.
    if (kept ? columns_[column].width == width : tree_->header()->sectionSize(column) == width)
        return;
    columns_[column].width = width;
    fitting_ = fittedColumn(column);
    tree_->header()->resizeSection(column, width);
    fitting_ = false;
    tree_->scheduleFit();
}

Qt::Alignment VTHeader::ColumnAlignment(int column) const
{
    return column >= 0 && column < ColumnCount() ? columns_[column].alignment : Qt::Alignment(Qt::AlignLeft);
}

void VTHeader::SetColumnAlignment(int column, Qt::Alignment alignment)
{
    if (column < 0 || column >= ColumnCount())
        return;
    columns_[column].alignment = alignment;
    emit tree_->model_->headerDataChanged(Qt::Horizontal, column, column);
    tree_->Invalidate();
}

int VTHeader::ColumnPosition(int column) const
{
    return column >= 0 && column < ColumnCount() ? tree_->header()->visualIndex(column) : -1;
}

void VTHeader::SetColumnPosition(int column, int position)
{
    if (column < 0 || column >= ColumnCount() || position < 0 || position >= ColumnCount())
        return;
    tree_->header()->moveSection(tree_->header()->visualIndex(column), position);
}

bool VTHeader::SetColumnPositions(const std::vector<int>& positions)
{
    const int n = ColumnCount();
    if (static_cast<int>(positions.size()) != n)
        return false;
    std::vector<int> columnAt(n, -1);
    for (int c = 0; c < n; ++c) {
        const int p = positions[c];
        if (p < 0 || p >= n || columnAt[p] != -1)
            return false;
        columnAt[p] = c;
    }
    // Filling positions left to right leaves every earlier one in place.
    for (int p = 0; p < n; ++p)
        tree_->header()->moveSection(tree_->header()->visualIndex(columnAt[p]), p);
    return true;
}

void VTHeader::SetColumnsMovable(bool movable)
{
    tree_->header()->setSectionsMovable(movable);
}

void VTHeader::SetVisible(bool visible)
{
    tree_->setHeaderHidden(!visible);
}

void VTHeader::SetSortColumn(int column)
{
    sortColumn_ = column;
    applySortGlyph();
}

void VTHeader::SetSortDirection(VTSortDirection direction)
{
    sortDirection_ = direction;
    applySortGlyph();
}

void VTHeader::applySortGlyph()
{
    tree_->settingSortGlyph_ = true;
    const int column = sortColumn_ >= 0 && sortColumn_ < ColumnCount() ? sortColumn_ : -1;
    tree_->header()->setSortIndicator(column,
                                      sortDirection_ == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    tree_->settingSortGlyph_ = false;
}

// ---------------------------------------------------------------------------
// Tree

VirtualStringTree::VirtualStringTree(QWidget* parent)
    : QTreeView(parent), root_(new VirtualNode), header_(this)
{
    root_->expanded_ = true;
    root_->visible_ = root_->shown_ = true;
    model_ = new VirtualTreeModel(this);
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { RefreshView(); });
    delegate_ = new VirtualTreeDelegate(this);
    setModel(model_);
    setItemDelegate(delegate_);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setIconSize(QSize(16, 16));
    setSortingEnabled(false);

    QHeaderView* h = header();
    h->setStretchLastSection(false);
    h->setSectionsClickable(true);
    h->setSectionsMovable(false);
    h->setSortIndicatorShown(true);
    header_.applySortGlyph();
    h->viewport()->installEventFilter(this);

    connect(h, &QHeaderView::sectionClicked, this, [this](int section) {
        if (OnHeaderClick)
            OnHeaderClick(this, section, headerClickButton_, headerClickModifiers_, headerClickPos_.x(),
                          headerClickPos_.y());
        header_.applySortGlyph();
    });
    // The header flips its glyph by itself on a click; the glyph follows our
    // sort column and direction only.
    connect(h, &QHeaderView::sortIndicatorChanged, this, [this](int, Qt::SortOrder) {
        if (!settingSortGlyph_)
            header_.applySortGlyph();
    });
    connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (header_.fittedColumn(logical) && !header_.fitting_) {
            // The user's own width: kept, no longer fitted.
            header_.columns_[logical].width = newSize;
            header_.fitColumn_ = NoColumn;
        } else if (!header_.fittedColumn(logical)) {
            scheduleFit();
        }
        if (OnColumnResize && logical < header_.ColumnCount())
            OnColumnResize(this, logical);
    });
    fitTimer_ = new QTimer(this);
    fitTimer_->setSingleShot(true);
    connect(fitTimer_, &QTimer::timeout, this, [this] { header_.fit(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { scheduleFit(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { scheduleFit(); });
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (VirtualNode* n = nodeOf(index))
            n->expanded_ = true;
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (quiet_)
            return;
        if (VirtualNode* n = nodeOf(index))
            n->expanded_ = false;
    });
}

VirtualStringTree::~VirtualStringTree()
{
    // The handlers' owner may already be gone: free the records without events.
    OnFreeNode = nullptr;
    ++quiet_;
    if (updateCount_ == 0) // else a reset is already open
        model_->beginReset();
    auto kids = std::move(root_->kids_);
    VirtualKids::clear(root_);
    awaiting_.clear();
    for (VirtualNode* k : kids)
        freeSubtree(k);
    model_->endReset();
    --quiet_;
    delete root_;
}

void VirtualStringTree::setRecordOps(const void* key, void* (*create)(), void (*destroy)(void*))
{
    if (totalCount_ > 0 && key != recordKey_)
        throw std::logic_error("VirtualStringTree: the record type is set before the first node");
    recordKey_ = key;
    createRecord_ = create;
    destroyRecord_ = destroy;
}

bool VirtualStringTree::hasCheckBox(const VirtualNode* node) const
{
    return checkSupport_ && showsCheckBox(node);
}

void VirtualStringTree::SetCheckSupport(bool on)
{
    checkSupport_ = on;
    Invalidate();
}

void VirtualStringTree::SetDrawSelection(bool on)
{
    drawSelection_ = on;
    Invalidate();
}

VirtualNode* VirtualStringTree::newNode()
{
    auto* n = new VirtualNode;
    n->kidsStamp_ = ++lastStamp_;
    if (createRecord_)
        n->data_ = createRecord_();
    ++totalCount_;
    return n;
}

bool VirtualStringTree::inView(const VirtualNode* node) const
{
    for (; node && node != root_; node = node->parent_)
        if (!node->shown_)
            return false;
    return node == root_;
}

bool VirtualStringTree::isInSubtree(const VirtualNode* node, const VirtualNode* top) const
{
    for (; node; node = node->parent_)
        if (node == top)
            return true;
    return false;
}

int VirtualStringTree::visibleRow(const VirtualNode* node) const
{
    return ShownKids::prefix(node->parent_, node->index_);
}

VirtualNode* VirtualStringTree::visibleChildAt(const VirtualNode* parent, int row) const
{
    if (row < 0 || row >= parent->visibleKids_)
        return nullptr;
    return parent->kids_[VisibleKids::findRow(parent, row)];
}

QModelIndex VirtualStringTree::indexOfNode(const VirtualNode* node, int column) const
{
    if (!node || node == root_ || !inView(node))
        return {};
    if (column < 0 || column >= model_->columnCount(QModelIndex()))
        column = 0;
    return model_->make(visibleRow(node), column, const_cast<VirtualNode*>(node));
}

VirtualNode* VirtualStringTree::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? VirtualTreeModel::nodeOf(index) : nullptr;
}

int VirtualStringTree::eventColumn(int column) const
{
    return header_.ColumnCount() == 0 ? NoColumn : column;
}

QString VirtualStringTree::cellText(VirtualNode* node, int column)
{
    QString text;
    if (OnGetText)
        OnGetText(this, node, eventColumn(column), ttNormal, text);
    return text;
}

void VirtualStringTree::attach(VirtualNode* parent, VirtualNode* node, int position)
{
    // The view learns of the node at once, or at the next refresh.
    const bool inParentView = updateCount_ == 0 && inView(parent);
    const bool deferred = inParentView && refreshInterval_ > 0;
    const bool signal = inParentView && !deferred && node->visible_;
    node->shown_ = node->visible_ && !deferred;
    childrenChanged(parent);
    if (signal) {
        const int row = ShownKids::prefix(parent, std::min(position, VirtualKids::size(parent)));
        ++quiet_;
        model_->beginInsert(indexOfNode(parent), row, row);
    }
    VirtualKids::insert(parent, node, position);
    if (signal) {
        model_->endInsert();
        --quiet_;
        keepParentExpanded(parent);
        restoreViewState(node);
    }
    if (deferred && node->visible_)
        awaitRefresh(parent);
}

// The view drops the expansion of a row whose last child goes; the node keeps
// it, and the view gets it back with the next child.
void VirtualStringTree::keepParentExpanded(VirtualNode* parent)
{
    if (parent == root_ || !parent->expanded_)
        return;
    const QModelIndex i = indexOfNode(parent);
    if (i.isValid() && !isExpanded(i)) {
        scheduleDelayedItemsLayout();
        setExpanded(i, true);
    }
}

void VirtualStringTree::detach(VirtualNode* node)
{
    VirtualNode* parent = node->parent_;
    const bool signal = updateCount_ == 0 && node->shown_ && inView(parent);
    if (signal) {
        const int row = visibleRow(node);
        ++quiet_;
        model_->beginRemove(indexOfNode(parent), row, row);
    }
    VirtualKids::erase(parent, node);
    childrenChanged(parent);
    if (signal) {
        model_->endRemove();
        --quiet_;
    }
}

void VirtualStringTree::freeSubtree(VirtualNode* top)
{
    // Iterative, children before their parent: a deep tree cannot exhaust the stack.
    std::vector<VirtualNode*> order{top};
    for (std::size_t i = 0; i < order.size(); ++i)
        for (VirtualNode* k : order[i]->kids_)
            order.push_back(k);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        VirtualNode* n = *it;
        if (n->selected_ && --selectedCount_ == 0)
            selectionParent_ = nullptr;
        if (n == focusedNode_)
            focusedNode_ = nullptr;
        if (n == anchorNode_)
            anchorNode_ = nullptr;
        if (n == dropTarget_)
            dropTarget_ = nullptr;
        if (n == selectionParent_) {
            selectionParent_ = nullptr;
            selectedCount_ = 0;
        }
        if (n->awaitsRefresh_)
            forgetAwaiting(n);
        paintedRows_.erase(n);
        if (OnFreeNode)
            OnFreeNode(this, n);
        if (n->data_ && destroyRecord_)
            destroyRecord_(n->data_);
        delete n;
        --totalCount_;
    }
}

VirtualNode* VirtualStringTree::AddChild(VirtualNode* parent)
{
    if (!parent)
        parent = root_;
    VirtualNode* n = newNode();
    attach(parent, n, VirtualKids::size(parent));
    return n;
}

VirtualNode* VirtualStringTree::InsertNode(VirtualNode* node, VTAttachMode mode)
{
    VirtualNode* parent;
    int position;
    switch (mode) {
    case amInsertBefore:
    case amInsertAfter:
        if (!node || node == root_)
            return nullptr;
        parent = node->parent_;
        position = node->index_ + (mode == amInsertAfter ? 1 : 0);
        break;
    case amAddChildFirst:
        parent = node ? node : root_;
        position = 0;
        break;
    default:
        parent = node ? node : root_;
        position = VirtualKids::size(parent);
        break;
    }
    VirtualNode* n = newNode();
    attach(parent, n, position);
    return n;
}

void VirtualStringTree::DeleteNode(VirtualNode* node)
{
    if (!node || node == root_)
        return;
    detach(node);
    freeSubtree(node);
    syncCurrentToFocus();
    Invalidate();
}

void VirtualStringTree::DeleteChildren(VirtualNode* node)
{
    if (!node)
        node = root_;
    if (node->kids_.empty())
        return;
    const bool signal = updateCount_ == 0 && inView(node) && node->shownKids_ > 0;
    if (signal) {
        ++quiet_;
        model_->beginRemove(indexOfNode(node), 0, node->shownKids_ - 1);
    }
    auto kids = std::move(node->kids_);
    VirtualKids::clear(node);
    childrenChanged(node);
    if (signal) {
        model_->endRemove();
        --quiet_;
    }
    for (VirtualNode* k : kids)
        freeSubtree(k);
    syncCurrentToFocus();
    Invalidate();
}

void VirtualStringTree::DeleteSelectedNodes()
{
    std::vector<VirtualNode*> doomed;
    for (VirtualNode* n = GetFirstSelected(); n; n = GetNextSelected(n)) {
        bool underSelected = false;
        for (VirtualNode* p = n->parent_; p && p != root_; p = p->parent_)
            if (p->selected_)
                underSelected = true;
        if (!underSelected)
            doomed.push_back(n);
    }
    for (VirtualNode* n : doomed)
        DeleteNode(n);
}

void VirtualStringTree::Clear()
{
    searchBuffer_.clear();
    if (updateCount_ == 0) {
        ++quiet_;
        model_->beginReset();
    }
    auto kids = std::move(root_->kids_);
    VirtualKids::clear(root_);
    childrenChanged(root_);
    for (VirtualNode* k : kids)
        freeSubtree(k);
    if (updateCount_ == 0) {
        model_->endReset();
        --quiet_;
    }
}

bool VirtualStringTree::MoveTo(VirtualNode* node, VirtualNode* target, VTAttachMode mode)
{
    if (!node || node == root_)
        return false;
    if ((mode == amInsertBefore || mode == amInsertAfter) && (!target || target == root_))
        return false;
    if (!target)
        target = root_;
    if (isInSubtree(target, node))
        return target == node && (mode == amInsertBefore || mode == amInsertAfter);
    VirtualNode* oldParent = node->parent_;
    detach(node);
    VirtualNode* parent;
    int position;
    switch (mode) {
    case amInsertBefore:
        parent = target->parent_;
        position = target->index_;
        break;
    case amInsertAfter:
        parent = target->parent_;
        position = target->index_ + 1;
        break;
    case amAddChildFirst:
        parent = target;
        position = 0;
        break;
    default:
        parent = target;
        position = VirtualKids::size(target);
        break;
    }
    if (node->selected_ && parent != oldParent) {
        if (selectedCount_ == 1)
            selectionParent_ = parent;
        else if (siblingSelect_)
            dropSelection(node); // selected nodes stay siblings of each other
        else
            selectionParent_ = nullptr;
    }
    attach(parent, node, position);
    syncCurrentToFocus();
    Invalidate();
    return true;
}

// ---- iteration ------------------------------------------------------------

VirtualNode* VirtualStringTree::GetFirst() const
{
    return root_->kids_.empty() ? nullptr : root_->kids_.front();
}

VirtualNode* VirtualStringTree::GetNext(const VirtualNode* node) const
{
    if (!node)
        return nullptr;
    if (!node->kids_.empty())
        return node->kids_.front();
    while (node && node != root_) {
        const VirtualNode* p = node->parent_;
        if (node->index_ + 1 < VirtualKids::size(p))
            return p->kids_[node->index_ + 1];
        node = p;
    }
    return nullptr;
}

VirtualNode* VirtualStringTree::GetPrevious(const VirtualNode* node) const
{
    if (!node || node == root_)
        return nullptr;
    if (node->index_ > 0) {
        VirtualNode* n = node->parent_->kids_[node->index_ - 1];
        while (!n->kids_.empty())
            n = n->kids_.back();
        return n;
    }
    return node->parent_ == root_ ? nullptr : node->parent_;
}

VirtualNode* VirtualStringTree::GetLast(const VirtualNode* node) const
{
    const VirtualNode* n = node ? node : root_;
    while (!n->kids_.empty())
        n = n->kids_.back();
    return n == root_ ? nullptr : const_cast<VirtualNode*>(n);
}

VirtualNode* VirtualStringTree::GetFirstChild(const VirtualNode* node) const
{
    const VirtualNode* n = node ? node : root_;
    return n->kids_.empty() ? nullptr : n->kids_.front();
}

VirtualNode* VirtualStringTree::GetLastChild(const VirtualNode* node) const
{
    const VirtualNode* n = node ? node : root_;
    return n->kids_.empty() ? nullptr : n->kids_.back();
}

VirtualNode* VirtualStringTree::GetNextSibling(const VirtualNode* node) const
{
    if (!node || node == root_)
        return nullptr;
    const VirtualNode* p = node->parent_;
    return node->index_ + 1 < VirtualKids::size(p) ? p->kids_[node->index_ + 1] : nullptr;
}

VirtualNode* VirtualStringTree::GetPreviousSibling(const VirtualNode* node) const
{
    if (!node || node == root_ || node->index_ == 0)
        return nullptr;
    return node->parent_->kids_[node->index_ - 1];
}

VirtualNode* VirtualStringTree::GetParent(const VirtualNode* node) const
{
    if (!node || node == root_ || node->parent_ == root_)
        return nullptr;
    return node->parent_;
}

VirtualNode* VirtualStringTree::GetFirstVisibleChild(const VirtualNode* node) const
{
    return visibleChildAt(node ? node : root_, 0);
}

VirtualNode* VirtualStringTree::GetNextVisibleSibling(const VirtualNode* node) const
{
    if (!node || node == root_)
        return nullptr;
    const VirtualNode* p = node->parent_;
    return visibleChildAt(p, VirtualKids::prefix(p, node->index_ + 1));
}

VirtualNode* VirtualStringTree::GetFirstVisible() const
{
    return visibleChildAt(root_, 0);
}

VirtualNode* VirtualStringTree::GetNextVisible(const VirtualNode* node) const
{
    if (!node)
        return nullptr;
    if (node == root_ || (node->expanded_ && node->visibleKids_ > 0))
        return visibleChildAt(node, 0);
    while (node != root_) {
        if (VirtualNode* s = GetNextVisibleSibling(node))
            return s;
        node = node->parent_;
    }
    return nullptr;
}

VirtualNode* VirtualStringTree::GetPreviousVisible(const VirtualNode* node) const
{
    if (!node || node == root_)
        return nullptr;
    const VirtualNode* p = node->parent_;
    const int before = VirtualKids::prefix(p, node->index_);
    if (before == 0)
        return p == root_ ? nullptr : const_cast<VirtualNode*>(p);
    VirtualNode* n = visibleChildAt(p, before - 1);
    while (n->expanded_ && n->visibleKids_ > 0)
        n = visibleChildAt(n, n->visibleKids_ - 1);
    return n;
}

VirtualNode* VirtualStringTree::GetFirstSelected() const
{
    if (selectedCount_ == 0)
        return nullptr;
    if (selectionParent_) {
        for (VirtualNode* k : selectionParent_->kids_)
            if (k->selected_)
                return k;
        return nullptr;
    }
    for (VirtualNode* n = GetFirst(); n; n = GetNext(n))
        if (n->selected_)
            return n;
    return nullptr;
}

VirtualNode* VirtualStringTree::GetNextSelected(const VirtualNode* node) const
{
    if (!node || node == root_ || selectedCount_ == 0)
        return nullptr;
    if (selectionParent_) {
        if (node->parent_ != selectionParent_)
            return nullptr;
        const VirtualNode* p = node->parent_;
        for (int i = node->index_ + 1; i < VirtualKids::size(p); ++i)
            if (p->kids_[i]->selected_)
                return p->kids_[i];
        return nullptr;
    }
    for (VirtualNode* n = GetNext(node); n; n = GetNext(n))
        if (n->selected_)
            return n;
    return nullptr;
}

int VirtualStringTree::GetNodeLevel(const VirtualNode* node) const
{
    int level = -1;
    for (; node && node != root_; node = node->parent_)
        ++level;
    return level;
}

VirtualNode* VirtualStringTree::ChildAt(const VirtualNode* node, int index) const
{
    const VirtualNode* p = node ? node : root_;
    return index >= 0 && index < p->ChildCount() ? p->kids_[static_cast<std::size_t>(index)] : nullptr;
}

int VirtualStringTree::ChildCount(const VirtualNode* node) const
{
    return (node ? node : root_)->ChildCount();
}

// ---- state ----------------------------------------------------------------

void VirtualStringTree::SetCheckType(VirtualNode* node, VTCheckType type)
{
    if (!node || node == root_ || node->checkType_ == type)
        return;
    node->checkType_ = type;
    InvalidateNode(node);
}

bool VirtualStringTree::SetCheckState(VirtualNode* node, VTCheckState state)
{
    if (!node || node == root_)
        return false;
    if (node->checkState_ == state)
        return true;
    bool allowed = true;
    VTCheckState newState = state;
    if (OnChecking)
        OnChecking(this, node, newState, allowed);
    if (!allowed)
        return false;
    node->checkState_ = newState > csMixedPressed ? csUncheckedNormal : newState;
    InvalidateNode(node);
    if (OnChecked)
        OnChecked(this, node);
    return true;
}

void VirtualStringTree::SetCheckStateSilently(VirtualNode* node, VTCheckState state)
{
    if (!node || node == root_)
        return;
    node->checkState_ = state > csMixedPressed ? csUncheckedNormal : state;
    InvalidateNode(node);
}

void VirtualStringTree::userToggleCheck(VirtualNode* node)
{
    const bool checked = node->checkState_ == csCheckedNormal || node->checkState_ == csCheckedPressed;
    VTCheckState next = checked ? csUncheckedNormal : csCheckedNormal;
    // A click always reaches OnChecking, even when it would not change the state.
    bool allowed = true;
    if (OnChecking)
        OnChecking(this, node, next, allowed);
    if (!allowed)
        return;
    node->checkState_ = next > csMixedPressed ? csUncheckedNormal : next;
    InvalidateNode(node);
    if (OnChecked)
        OnChecked(this, node);
}

void VirtualStringTree::SetVisible(VirtualNode* node, bool visible)
{
    if (!node || node == root_ || node->visible_ == visible)
        return;
    VirtualNode* p = node->parent_;
    node->visible_ = visible;
    VisibleKids::add(p, node->index_, visible ? 1 : -1);
    if (!visible) {
        // A hidden row leaves the selection, and so do rows below it.
        if (node->selected_)
            dropSelection(node);
        deselectSubtree(node);
    }
    if (updateCount_ == 0 && inView(p) && refreshInterval_ > 0) {
        awaitRefresh(p);
        return;
    }
    showInView(node, visible);
    Invalidate();
}

void VirtualStringTree::showInView(VirtualNode* node, bool shown)
{
    if (node->shown_ == shown)
        return;
    VirtualNode* p = node->parent_;
    const bool signal = updateCount_ == 0 && inView(p);
    const int row = signal ? ShownKids::prefix(p, node->index_) : 0;
    if (signal) {
        ++quiet_;
        if (shown)
            model_->beginInsert(indexOfNode(p), row, row);
        else
            model_->beginRemove(indexOfNode(p), row, row);
    }
    node->shown_ = shown;
    ShownKids::add(p, node->index_, shown ? 1 : -1);
    if (!signal)
        return;
    if (shown)
        model_->endInsert();
    else
        model_->endRemove();
    --quiet_;
    if (shown) {
        keepParentExpanded(p);
        restoreViewState(node);
    }
    syncCurrentToFocus();
}

bool VirtualStringTree::FullyVisible(const VirtualNode* node) const
{
    if (!node || node == root_ || !node->visible_)
        return false;
    for (const VirtualNode* p = node->parent_; p != root_; p = p->parent_)
        if (!p->visible_ || !p->expanded_)
            return false;
    return true;
}

void VirtualStringTree::SetExpanded(VirtualNode* node, bool expanded)
{
    if (!node || node == root_)
        return;
    node->expanded_ = expanded;
    if (updateCount_ == 0 && inView(node))
        setExpanded(indexOfNode(node), expanded);
}

void VirtualStringTree::FullExpand(VirtualNode* node)
{
    VirtualNode* top = node ? node : root_;
    const bool view = updateCount_ == 0;
    if (view)
        scheduleDelayedItemsLayout(); // one layout after all, not one per node
    std::vector<VirtualNode*> stack{top};
    while (!stack.empty()) {
        VirtualNode* n = stack.back();
        stack.pop_back();
        if (n->kids_.empty())
            continue;
        if (n != root_) {
            n->expanded_ = true;
            if (view && inView(n))
                setExpanded(indexOfNode(n), true);
        }
        for (VirtualNode* k : n->kids_)
            stack.push_back(k);
    }
}

void VirtualStringTree::FullCollapse(VirtualNode* node)
{
    VirtualNode* top = node ? node : root_;
    const bool view = updateCount_ == 0;
    if (view)
        scheduleDelayedItemsLayout();
    std::vector<VirtualNode*> stack{top};
    while (!stack.empty()) {
        VirtualNode* n = stack.back();
        stack.pop_back();
        if (n != root_ && n->expanded_) {
            n->expanded_ = false;
            if (view && inView(n))
                setExpanded(indexOfNode(n), false);
        }
        for (VirtualNode* k : n->kids_)
            stack.push_back(k);
    }
}

// ---- selection ------------------------------------------------------------

bool VirtualStringTree::SetSelected(VirtualNode* node, bool selected)
{
    if (!node || node == root_)
        return false;
    if (selected) {
        if (node->selected_)
            return true;
        if (!node->visible_)
            return false;
        if (siblingSelect_ && selectedCount_ > 0 && node->parent_ != selectionParent_)
            return false;
        node->selected_ = true;
        if (++selectedCount_ == 1)
            selectionParent_ = node->parent_;
        else if (node->parent_ != selectionParent_)
            selectionParent_ = nullptr;
    } else {
        if (!node->selected_)
            return true;
        dropSelection(node);
    }
    InvalidateNode(node);
    return true;
}

void VirtualStringTree::dropSelection(VirtualNode* node)
{
    node->selected_ = false;
    if (--selectedCount_ == 0)
        selectionParent_ = nullptr;
}

void VirtualStringTree::ClearSelection()
{
    if (selectionParent_) {
        for (VirtualNode* k : selectionParent_->kids_)
            k->selected_ = false;
    } else {
        for (VirtualNode* n = GetFirst(); n && selectedCount_ > 0; n = GetNext(n))
            if (n->selected_)
                dropSelection(n);
    }
    selectedCount_ = 0;
    selectionParent_ = nullptr;
    Invalidate();
}

void VirtualStringTree::deselectSubtree(VirtualNode* top)
{
    if (selectedCount_ == 0)
        return;
    if (selectionParent_) {
        if (isInSubtree(selectionParent_, top))
            ClearSelection();
        return;
    }
    std::vector<VirtualNode*> stack{top};
    while (!stack.empty() && selectedCount_ > 0) {
        VirtualNode* n = stack.back();
        stack.pop_back();
        if (n->selected_)
            dropSelection(n);
        for (VirtualNode* k : n->kids_)
            stack.push_back(k);
    }
}

void VirtualStringTree::selectRange(VirtualNode* from, VirtualNode* to)
{
    ClearSelection();
    if (!from || !FullyVisible(from))
        from = to;
    SetSelected(from, true);
    if (from == to)
        return;
    // Walk the rows on screen from the anchor towards the target, either way.
    for (VirtualNode* n = GetNextVisible(from); n; n = GetNextVisible(n))
        if (n == to) {
            for (n = GetNextVisible(from);; n = GetNextVisible(n)) {
                SetSelected(n, true);
                if (n == to)
                    return;
            }
        }
    for (VirtualNode* n = GetPreviousVisible(from); n; n = GetPreviousVisible(n)) {
        SetSelected(n, true);
        if (n == to)
            return;
    }
}

// ---- focus ----------------------------------------------------------------

void VirtualStringTree::setFocus(VirtualNode* node, int column, bool notify)
{
    const bool changed = node != focusedNode_ || column != focusedColumn_;
    focusedNode_ = node;
    focusedColumn_ = column;
    syncCurrentToFocus();
    if (changed && notify && OnFocusChanged)
        OnFocusChanged(this, node, eventColumn(column));
}

void VirtualStringTree::SetFocusedNode(VirtualNode* node)
{
    if (node == root_)
        node = nullptr;
    setFocus(node, focusedColumn_, true);
}

void VirtualStringTree::SetFocusedColumn(int column)
{
    setFocus(focusedNode_, column, true);
}

void VirtualStringTree::syncCurrentToFocus()
{
    if (updateCount_ > 0 || !selectionModel())
        return;
    const QModelIndex want = focusedNode_ ? indexOfNode(focusedNode_, focusedColumn_) : QModelIndex();
    if (selectionModel()->currentIndex() == want)
        return;
    ++quiet_;
    if (want.isValid())
        selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
    else
        selectionModel()->clearCurrentIndex();
    --quiet_;
}

void VirtualStringTree::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTreeView::currentChanged(current, previous);
    if (quiet_ || !current.isValid())
        return;
    VirtualNode* n = nodeOf(current);
    if (keyNavigation_) {
        if (inputModifiers_ & Qt::ShiftModifier) {
            selectRange(anchorNode_, n);
        } else if (!(inputModifiers_ & Qt::ControlModifier)) {
            ClearSelection();
            SetSelected(n, true);
            anchorNode_ = n;
        }
    }
    const bool changed = n != focusedNode_ || current.column() != focusedColumn_;
    focusedNode_ = n;
    focusedColumn_ = current.column();
    if (changed && OnFocusChanged)
        OnFocusChanged(this, n, eventColumn(focusedColumn_));
}

// ---- sorting --------------------------------------------------------------

void VirtualStringTree::Sort(VirtualNode* node, int column, VTSortDirection direction)
{
    VirtualNode* p = node ? node : root_;
    if (p->kids_.size() < 2)
        return;
    auto less = [&](VirtualNode* a, VirtualNode* b) {
        int r = 0;
        if (OnCompareNodes)
            OnCompareNodes(this, a, b, eventColumn(column), r);
        else
            r = QString::compare(cellText(a, column), cellText(b, column), Qt::CaseInsensitive);
        return direction == sdDescending ? r > 0 : r < 0;
    };
    const bool signal = updateCount_ == 0 && inView(p) && p->shownKids_ > 0;
    QModelIndexList from;
    std::vector<VirtualNode*> moved;
    if (signal) {
        ++quiet_;
        emit model_->layoutAboutToBeChanged({QPersistentModelIndex(indexOfNode(p))},
                                            QAbstractItemModel::VerticalSortHint);
        for (const QModelIndex& i : model_->persistent())
            if (i.isValid() && VirtualTreeModel::nodeOf(i)->parent_ == p) {
                from.push_back(i);
                moved.push_back(VirtualTreeModel::nodeOf(i));
            }
    }
    std::stable_sort(p->kids_.begin(), p->kids_.end(), less);
    VirtualKids::renumber(p);
    childrenChanged(p);
    if (signal) {
        QModelIndexList to;
        for (int i = 0; i < from.size(); ++i)
            to.push_back(model_->make(visibleRow(moved[i]), from[i].column(), moved[i]));
        model_->changePersistent(from, to);
        emit model_->layoutChanged({QPersistentModelIndex(indexOfNode(p))}, QAbstractItemModel::VerticalSortHint);
        --quiet_;
    }
    Invalidate();
}

void VirtualStringTree::SortTree(int column, VTSortDirection direction)
{
    BeginUpdate();
    std::vector<VirtualNode*> stack{root_};
    while (!stack.empty()) {
        VirtualNode* n = stack.back();
        stack.pop_back();
        Sort(n, column, direction);
        for (VirtualNode* k : n->kids_)
            stack.push_back(k);
    }
    EndUpdate();
}

// ---- painting and updates ---------------------------------------------------

// A changed row repaints its own rectangle where it was last painted; a row
// that was never painted is not on screen and costs nothing. While the
// refresh is deferred, repaints wait for it.
void VirtualStringTree::updateRowOnScreen(const VirtualNode* node)
{
    const auto it = paintedRows_.find(node);
    if (it != paintedRows_.end())
        viewport()->update(0, it->second.first - verticalOffset(), viewport()->width(), it->second.second);
}

bool VirtualStringTree::repaintDeferred()
{
    if (refreshInterval_ == 0)
        return false;
    repaintAwaits_ = true;
    scheduleRefresh();
    return true;
}

void VirtualStringTree::InvalidateNode(VirtualNode* node)
{
    if (repaintDeferred())
        return;
    updateRowOnScreen(node);
    scheduleFit();
}

void VirtualStringTree::InvalidateChildren(VirtualNode* node, bool recursive)
{
    if (repaintDeferred())
        return;
    const VirtualNode* top = node ? node : root_;
    // The rows on screen are few: look at each.
    for (const auto& [row, place] : paintedRows_) {
        const VirtualNode* p = row;
        bool below = p == top;
        for (int depth = 0; !below && p && p != root_ && (recursive || depth < 1); ++depth) {
            p = p->parent_;
            below = p == top;
        }
        if (below)
            viewport()->update(0, place.first - verticalOffset(), viewport()->width(), place.second);
    }
}

void VirtualStringTree::Invalidate()
{
    if (repaintDeferred())
        return;
    viewport()->update();
    scheduleFit();
}

void VirtualStringTree::scheduleFit()
{
    if (header_.fitColumn_ != NoColumn && fitTimer_ && !fitTimer_->isActive())
        fitTimer_->start(0);
}

void VirtualStringTree::resizeEvent(QResizeEvent* event)
{
    QTreeView::resizeEvent(event);
    scheduleFit();
}

void VirtualStringTree::paintEvent(QPaintEvent* event)
{
    // A paint of the whole viewport paints every row on screen anew.
    if (QRegion(viewport()->rect()).subtracted(event->region()).isEmpty())
        paintedRows_.clear();
    QTreeView::paintEvent(event);
}

void VirtualStringTree::SetDeferredRefresh(int intervalMs)
{
    refreshInterval_ = std::max(0, intervalMs);
    if (refreshInterval_ == 0)
        RefreshView();
}

void VirtualStringTree::scheduleRefresh()
{
    if (!refreshTimer_->isActive())
        refreshTimer_->start(refreshInterval_);
}

void VirtualStringTree::awaitRefresh(VirtualNode* parent)
{
    if (!parent->awaitsRefresh_) {
        parent->awaitsRefresh_ = true;
        awaiting_.push_back(parent);
    }
    scheduleRefresh();
}

void VirtualStringTree::forgetAwaiting(VirtualNode* node)
{
    node->awaitsRefresh_ = false;
    awaiting_.erase(std::remove(awaiting_.begin(), awaiting_.end(), node), awaiting_.end());
}

void VirtualStringTree::RefreshView()
{
    refreshTimer_->stop();
    // Parents first, so that a row coming into view brings its children.
    std::vector<VirtualNode*> parents;
    parents.swap(awaiting_);
    std::sort(parents.begin(), parents.end(),
              [this](const VirtualNode* a, const VirtualNode* b) { return GetNodeLevel(a) < GetNodeLevel(b); });
    for (VirtualNode* p : parents)
        p->awaitsRefresh_ = false;
    const bool changed = !parents.empty();
    for (VirtualNode* p : parents)
        refreshChildren(p);
    if (changed)
        syncCurrentToFocus();
    if (changed || repaintAwaits_)
        viewport()->update();
    repaintAwaits_ = false;
}

// The children's rows follow their visibility, one signal per run of rows
// that come or go together.
void VirtualStringTree::refreshChildren(VirtualNode* p)
{
    const int n = VirtualKids::size(p);
    if (updateCount_ > 0 || !inView(p)) {
        // Not on view (or rebuilt anyway): nothing to tell.
        VirtualKids::showVisible(p);
        return;
    }
    const QModelIndex parentIndex = indexOfNode(p);
    int row = 0;  // the model row of kids_[i]
    bool inserted = false;
    for (int i = 0; i < n;) {
        VirtualNode* k = p->kids_[i];
        if (k->shown_ == k->visible_) {
            row += k->shown_ ? 1 : 0;
            ++i;
            continue;
        }
        // A run of rows that come (children not shown, some of them now
        // visible) or go (children shown or not, none of them visible).
        const bool coming = !k->shown_;
        int end = i;
        int count = 0;
        for (; end < n; ++end) {
            const VirtualNode* c = p->kids_[end];
            if (coming ? c->shown_ : c->visible_)
                break;
            if (coming ? c->visible_ : c->shown_)
                ++count;
        }
        ++quiet_;
        if (coming)
            model_->beginInsert(parentIndex, row, row + count - 1);
        else
            model_->beginRemove(parentIndex, row, row + count - 1);
        for (int j = i; j < end; ++j) {
            VirtualNode* c = p->kids_[j];
            if (c->shown_ != c->visible_) {
                c->shown_ = c->visible_;
                ShownKids::add(p, j, c->shown_ ? 1 : -1);
            }
        }
        if (coming)
            model_->endInsert();
        else
            model_->endRemove();
        --quiet_;
        if (coming) {
            inserted = true;
            row += count;
            for (int j = i; j < end; ++j)
                if (p->kids_[j]->shown_ && !p->kids_[j]->kids_.empty())
                    restoreViewState(p->kids_[j]);
        }
        i = end;
    }
    if (inserted)
        keepParentExpanded(p);
}

void VirtualStringTree::BeginUpdate()
{
    if (updateCount_++ == 0) {
        ++quiet_;
        model_->beginReset();
    }
}

void VirtualStringTree::EndUpdate()
{
    if (updateCount_ == 0)
        return;
    if (--updateCount_ > 0)
        return;
    // The view is rebuilt from the nodes: rows waiting for a refresh come now.
    std::vector<VirtualNode*> parents;
    parents.swap(awaiting_);
    for (VirtualNode* p : parents) {
        p->awaitsRefresh_ = false;
        VirtualKids::showVisible(p);
    }
    model_->endReset();
    --quiet_;
    restoreViewState(root_);
    header_.applySortGlyph();
    Invalidate();
}

void VirtualStringTree::restoreViewState(VirtualNode* top)
{
    if (updateCount_ > 0)
        return;
    // The view forgets expansion of rows it loses; put back what the nodes say.
    bool scheduled = false;
    std::vector<VirtualNode*> stack{top};
    while (!stack.empty()) {
        VirtualNode* n = stack.back();
        stack.pop_back();
        if (n->kids_.empty())
            continue;
        if (n != root_ && n->expanded_) {
            if (!scheduled) {
                scheduleDelayedItemsLayout();
                scheduled = true;
            }
            setExpanded(indexOfNode(n), true);
        }
        for (VirtualNode* k : n->kids_)
            if (k->shown_ && !k->kids_.empty())
                stack.push_back(k);
    }
    syncCurrentToFocus();
}

void VirtualStringTree::BeginSynch() {}

void VirtualStringTree::EndSynch()
{
    if (updateCount_ == 0)
        executeDelayedItemsLayout();
}

void VirtualStringTree::ScrollIntoView(VirtualNode* node, bool center)
{
    if (updateCount_ > 0)
        return;
    const QModelIndex i = indexOfNode(node, focusedColumn_);
    if (i.isValid())
        scrollTo(i, center ? QAbstractItemView::PositionAtCenter : QAbstractItemView::EnsureVisible);
}

VirtualNode* VirtualStringTree::GetNodeAt(const QPoint& viewportPos) const
{
    return nodeOf(indexAt(viewportPos));
}

QRect VirtualStringTree::GetDisplayRect(VirtualNode* node, int column) const
{
    const QModelIndex i = indexOfNode(node, column);
    return i.isValid() ? visualRect(i) : QRect();
}

void VirtualStringTree::SetImages(const QList<QIcon>& images)
{
    images_ = images;
    Invalidate();
}

void VirtualStringTree::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    VirtualNode* n = nodeOf(index);
    if (n)  // in content coordinates: scrolling moves rows without painting them
        paintedRows_[n] = {option.rect.top() + verticalOffset(), option.rect.height()};
    if (n && OnBeforeItemErase) {
        auto* self = const_cast<VirtualStringTree*>(this);
        QColor color = palette().color(QPalette::Base);
        VTItemEraseAction action = eaDefault;
        OnBeforeItemErase(self, painter, n, option.rect, color, action);
        if (action == eaColor)
            painter->fillRect(option.rect, color);
    }
    QTreeView::drawRow(painter, option, index);
}

// ---- incremental search -----------------------------------------------------

void VirtualStringTree::IncrementalSearch(const QString& typed)
{
    if (typed.isEmpty())
        return;
    if (searchClock_.isValid() && searchClock_.elapsed() > searchTimeoutMs_)
        searchBuffer_.clear();
    searchClock_.restart();
    const bool fresh = searchBuffer_.isEmpty();
    searchBuffer_ += typed;
    // A new search moves on from the focused row, so repeating it finds the
    // next match; more typing refines the match at the focused row.
    runSearch(fresh);
}

void VirtualStringTree::runSearch(bool skipFocused)
{
    VirtualNode* first = GetFirstVisible();
    if (!first)
        return;
    VirtualNode* start = focusedNode_ && FullyVisible(focusedNode_) ? focusedNode_ : nullptr;
    auto nextWrap = [&](VirtualNode* n) {
        VirtualNode* next = GetNextVisible(n);
        return next ? next : first;
    };
    VirtualNode* begin = !start ? first : (skipFocused ? nextWrap(start) : start);
    VirtualNode* n = begin;
    const QString text = searchBuffer_;
    do {
        int result = 1;
        if (OnIncrementalSearch) {
            OnIncrementalSearch(this, n, text, result);
        } else {
            const int column = focusedColumn_ < 0 ? 0 : focusedColumn_;
            result = cellText(n, column).startsWith(text, Qt::CaseInsensitive) ? 0 : 1;
        }
        if (result == 0) {
            ClearSelection();
            SetSelected(n, true);
            anchorNode_ = n;
            SetFocusedNode(n);
            ScrollIntoView(n, false);
            return;
        }
        n = nextWrap(n);
    } while (n != begin);
}

// ---- input ------------------------------------------------------------------

void VirtualStringTree::keyPressEvent(QKeyEvent* event)
{
    VTInputScope scope(this, event->modifiers());
    int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    QString text = event->text();
    if (text.isEmpty() && key >= 0x21 && key <= 0x7E)
        text = QString(QChar(key)).toLower();
    const bool isChar = incrementalSearch_ && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                        && key != Qt::Key_Space && text.size() == 1 && text.at(0).isPrint();
    const bool modifierOnly = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt
                              || key == Qt::Key_Meta || key == Qt::Key_AltGr;
    if (!isChar && !modifierOnly && key != Qt::Key_Backspace)
        searchBuffer_.clear();
    if (OnKeyDown) {
        OnKeyDown(this, key, mods);
        if (key == 0) {
            event->accept();
            return;
        }
    }
    if (isChar) {
        IncrementalSearch(text);
        event->accept();
        return;
    }
    if (key == Qt::Key_Backspace && incrementalSearch_ && !searchBuffer_.isEmpty()) {
        searchBuffer_.chop(1);
        searchClock_.restart();
        if (!searchBuffer_.isEmpty())
            runSearch(false);
        event->accept();
        return;
    }
    keyNavigation_ = true;
    QTreeView::keyPressEvent(event);
    keyNavigation_ = false;
}

void VirtualStringTree::mousePressEvent(QMouseEvent* event)
{
    VTInputScope scope(this, event->modifiers());
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    VirtualNode* n = nodeOf(index);
    dragStartPos_ = pos;
    dragArmed_ = false;
    bool onButtonOrBox = false;
    if (n) {
        const QRect cell = visualRect(index);
        if (index.column() == 0 && pos.x() < cell.left())
            onButtonOrBox = true; // expand button and indentation
        if (index.column() == 0 && hasCheckBox(n)) {
            QStyleOptionViewItem opt;
            initViewItemOption(&opt);
            opt.rect = cell;
            delegate_->prepare(&opt, index);
            const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
            if (box.contains(pos))
                onButtonOrBox = true;
        }
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (n && !onButtonOrBox) {
        if (event->button() == Qt::LeftButton) {
            dragArmed_ = true;
            if (mods & Qt::ControlModifier) {
                SetSelected(n, !n->selected_);
                anchorNode_ = n;
            } else if (mods & Qt::ShiftModifier) {
                selectRange(anchorNode_, n);
            } else {
                ClearSelection();
                SetSelected(n, true);
                anchorNode_ = n;
            }
        } else if (event->button() == Qt::RightButton && !n->selected_) {
            ClearSelection();
            SetSelected(n, true);
            anchorNode_ = n;
        }
    } else if (!n && event->button() == Qt::LeftButton && !(mods & (Qt::ControlModifier | Qt::ShiftModifier))) {
        ClearSelection();
    }
    QTreeView::mousePressEvent(event);
}

void VirtualStringTree::mouseReleaseEvent(QMouseEvent* event)
{
    VTInputScope scope(this, event->modifiers());
    dragArmed_ = false;
    QTreeView::mouseReleaseEvent(event);
}

void VirtualStringTree::mouseMoveEvent(QMouseEvent* event)
{
    // The view starts drags from its own selection model, which stays empty
    // here; a drag carries the focused node.
    if (dragArmed_ && dragEnabled() && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - dragStartPos_).manhattanLength() >= QApplication::startDragDistance()) {
        dragArmed_ = false;
        startDrag(Qt::MoveAction);
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void VirtualStringTree::keyboardSearch(const QString&)
{
    // Typing is the incremental search's, or nothing when that is off.
}

void VirtualStringTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    VTInputScope scope(this, event->modifiers());
    QTreeView::mouseDoubleClickEvent(event);
    if (OnDblClick)
        OnDblClick(this);
}

void VirtualStringTree::contextMenuEvent(QContextMenuEvent* event)
{
    if (popupMenu_) {
        popupMenu_->popup(event->globalPos());
        event->accept();
        return;
    }
    QTreeView::contextMenuEvent(event);
}

void VirtualStringTree::focusInEvent(QFocusEvent* event)
{
    // The view would make its first row current on focus; the focused node
    // changes only by the user's or the program's choice.
    ++quiet_;
    QTreeView::focusInEvent(event);
    --quiet_;
    syncCurrentToFocus();
}

bool VirtualStringTree::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == header()->viewport()
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress)) {
        auto* me = static_cast<QMouseEvent*>(event);
        headerClickPos_ = me->position().toPoint();
        headerClickButton_ = me->button();
        headerClickModifiers_ = me->modifiers();
    }
    return QTreeView::eventFilter(watched, event);
}

// ---- editing ------------------------------------------------------------------

bool VirtualStringTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    const bool opensEditor = index.isValid()
                             && (trigger == QAbstractItemView::AllEditTriggers || (editTriggers() & trigger));
    if (!opensEditor)
        return QTreeView::edit(index, trigger, event);
    // Editing needs a handler that allows it.
    bool allowed = false;
    if (OnEditing) {
        allowed = true;
        OnEditing(this, nodeOf(index), eventColumn(index.column()), allowed);
    }
    if (!allowed)
        return false;
    editableIndex_ = index;
    const bool started = QTreeView::edit(index, trigger, event);
    editableIndex_ = QPersistentModelIndex();
    return started;
}

bool VirtualStringTree::EditNode(VirtualNode* node, int column)
{
    const QModelIndex i = indexOfNode(node, column);
    if (!i.isValid())
        return false;
    return edit(i, QAbstractItemView::AllEditTriggers, nullptr);
}

// ---- drag and drop --------------------------------------------------------------

void VirtualStringTree::SetDragEnabled(bool enabled)
{
    setDragEnabled(enabled);
    setAcceptDrops(enabled);
    viewport()->setAcceptDrops(enabled);
    setDragDropMode(enabled ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

VTDropMode VirtualStringTree::dropModeAt(const QPoint& pos, VirtualNode** target) const
{
    const QModelIndex i = indexAt(pos);
    *target = nodeOf(i);
    if (!*target)
        return dmNowhere;
    const QRect r = visualRect(i);
    const int y = pos.y() - r.top();
    if (y < r.height() / 4)
        return dmAbove;
    if (y >= r.height() - r.height() / 4)
        return dmBelow;
    return dmOnNode;
}

QMimeData* VirtualStringTree::MakeDragData() const
{
    auto* mime = new QMimeData;
    mime->setData(kNodeDragMime, dragPayload());
    return mime;
}

QByteArray VirtualStringTree::dragPayload() const
{
    return "tree:" + QByteArray::number(reinterpret_cast<quintptr>(this), 16);
}

VirtualStringTree* VirtualStringTree::dragSource(const QDropEvent* event)
{
    if (auto* source = qobject_cast<VirtualStringTree*>(event->source()))
        return source;
    // A platform that does not hand over the source object (the drag came
    // from within this process all the same): the payload names the tree.
    return event->mimeData()->data(kNodeDragMime) == dragPayload() ? this : nullptr;
}

void VirtualStringTree::startDrag(Qt::DropActions)
{
    if (!focusedNode_)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData());
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    dropTarget_ = nullptr;
}

void VirtualStringTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(kNodeDragMime)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Where a drop would land and whether the tree's handler accepts it there;
// dragging over and dropping ask the same question.
bool VirtualStringTree::dropAcceptedAt(QDropEvent* event, QPoint* pos, VTDropMode* mode)
{
    *pos = event->position().toPoint();
    VirtualNode* target = nullptr;
    *mode = dropModeAt(*pos, &target);
    dropTarget_ = target;
    bool accept = *mode != dmNowhere;
    if (accept && OnDragOver)
        OnDragOver(this, dragSource(event), event->modifiers(), *pos, *mode, accept);
    return accept;
}

void VirtualStringTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (!event->mimeData()->hasFormat(kNodeDragMime)) {
        event->ignore();
        return;
    }
    VTInputScope scope(this, event->modifiers());
    QPoint pos;
    VTDropMode mode;
    if (dropAcceptedAt(event, &pos, &mode)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void VirtualStringTree::dragLeaveEvent(QDragLeaveEvent* event)
{
    dropTarget_ = nullptr;
    event->accept();
}

void VirtualStringTree::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasFormat(kNodeDragMime)) {
        event->ignore();
        return;
    }
    VTInputScope scope(this, event->modifiers());
    QPoint pos;
    VTDropMode mode;
    if (dropAcceptedAt(event, &pos, &mode) && OnDragDrop)
        OnDragDrop(this, dragSource(event), event->modifiers(), pos, mode);
    dropTarget_ = nullptr;
    // The nodes were moved by the handler; the drag source must not remove anything.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}
