#pragma once
// The tree control behind the message list, the cache view and the rules
// tree: a QTreeView over a node model of our own. The nodes keep the state
// (record, check type and state, visibility, selection, expansion, child
// order); the Qt model only exposes the visible nodes and asks the event
// handlers for texts, fonts and images when a row is painted, so that large
// trees cost nothing until they are shown.
//
// Events are std::function members named like the handlers that bind to them
// (OnGetText, OnCompareNodes, ...). Every handler gets the tree as sender.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QElapsedTimer>
#include <QList>
#include <QPersistentModelIndex>
#include <QString>
#include <QTreeView>

#include "platform/tree_stream.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

class QIODevice;
class QMenu;
class QMimeData;
class QDropEvent;
class QPainter;
class QTimer;
class VirtualStringTree;
class VirtualTreeModel;
class VirtualTreeDelegate;

// Check states in the order the rules file stores them (0..5).
enum VTCheckState : std::uint8_t {
    csUncheckedNormal = 0,
    csUncheckedPressed = 1, // also the undecided state of a message row
    csCheckedNormal = 2,
    csCheckedPressed = 3,
    csMixedNormal = 4,
    csMixedPressed = 5,
};

// The check-type byte may hold any value (the program uses it as a mark);
// only these two show a check box.
using VTCheckType = std::uint8_t;
constexpr VTCheckType ctNone = 0;
constexpr VTCheckType ctTriStateCheckBox = 1;
constexpr VTCheckType ctCheckBox = 2;

enum VTSortDirection { sdAscending, sdDescending };
enum VTAttachMode { amInsertBefore, amInsertAfter, amAddChildFirst, amAddChildLast };
enum VTItemEraseAction { eaDefault, eaColor, eaNone };
enum VTImageKind { ikNormal, ikSelected, ikState, ikOverlay };
enum VTTextType { ttNormal, ttStatic };
enum VTDropMode { dmNowhere, dmAbove, dmOnNode, dmBelow };

constexpr int NoColumn = -1;

// Errors of the tree stream (platform/tree_stream.h): 2002..2006, or 0 for a
// plain stream read error.
using VirtualTreeError = TreeStreamError;

// One node. Read its state here; change it through the tree, which keeps the
// view in step.
class VirtualNode {
public:
    VirtualNode(const VirtualNode&) = delete;
    VirtualNode& operator=(const VirtualNode&) = delete;

    // The parent; for a top-level node the tree's root node, for the root null.
    VirtualNode* Parent() const { return parent_; }
    int ChildCount() const { return static_cast<int>(kids_.size()); }
    // Position among its siblings.
    int Index() const { return index_; }
    VTCheckType CheckType() const { return checkType_; }
    VTCheckState CheckState() const { return checkState_; }
    bool IsVisible() const { return visible_; }
    bool IsExpanded() const { return expanded_; }
    bool IsSelected() const { return selected_; }
    std::uint16_t NodeHeight() const { return height_; }
    std::uint8_t Align() const { return align_; }

private:
    friend class VirtualStringTree;
    friend class VirtualTreeModel;
    friend class VirtualTreeStreamAdapter;
    friend struct VirtualKids;
    template <bool View> friend struct VirtualKidsIndex;
    VirtualNode() = default;
    ~VirtualNode() = default;

    VirtualNode* parent_ = nullptr;
    std::vector<VirtualNode*> kids_;
    // Fenwick tree over the children's visibility (1-based, lazily rebuilt):
    // gives a child's row among its visible siblings and back in O(log n).
    // Built at the first question: leaves (nearly every node) never need one.
    std::vector<int> fen_;
    int visibleKids_ = 0;
    bool fenDirty_ = true;
    // The same over what the view shows of the children (the model's rows).
    // A child is shown as soon as it is visible, or at the next refresh
    // while the tree's view refresh is deferred.
    bool shownFenDirty_ = true;
    bool shown_ = false;
    bool awaitsRefresh_ = false;  // its children wait for the next refresh
    int shownKids_ = 0;
    std::uint64_t kidsStamp_ = 0;
    std::vector<int> shownFen_;
    int index_ = 0;
    void* data_ = nullptr;
    std::uint16_t keptStates_ = 0; // stream bits we do not model, kept for the round trip
    std::uint16_t height_ = 18;
    std::uint8_t align_ = 50;
    VTCheckType checkType_ = ctNone;
    VTCheckState checkState_ = csUncheckedNormal;
    bool visible_ = true;
    bool expanded_ = false;
    bool selected_ = false;
};

class VirtualStringTree;

// Columns, sort column and direction of a tree. The sort column and direction
// only set the glyph; sorting is the tree's Sort/SortTree.
class VTHeader {
public:
    int AddColumn(const QString& text, int width = 50, Qt::Alignment alignment = Qt::AlignLeft);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    QString ColumnText(int column) const;
    void SetColumnText(int column, const QString& text);
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    Qt::Alignment ColumnAlignment(int column) const;
    void SetColumnAlignment(int column, Qt::Alignment alignment);
    // Display position of a column (0 = leftmost).
    int ColumnPosition(int column) const;
    void SetColumnPosition(int column, int position);
    // All positions at once, in column order; ignored unless they are a
    // permutation of 0..ColumnCount()-1 (a damaged file must not scramble).
    bool SetColumnPositions(const std::vector<int>& positions);
    void SetColumnsMovable(bool movable);
    void SetVisible(bool visible);
    // One column takes the view's spare width, and gives it back first when
    // the view narrows. Its width stays the one last set (what ColumnWidth
    // reports and a settings file keeps). NoColumn: none stretches.
    void SetStretchColumn(int column);
    // One column widens into the view's free room (what is left beyond the
    // widths last set of every column) up to the width its texts need, before
    // the stretch column gets the rest; never narrower than its width last
    // set, which is what ColumnWidth reports. A width the user drags it to
    // is kept as it is. NoColumn: none.
    void SetFitColumn(int column);

    int SortColumn() const { return sortColumn_; }
    void SetSortColumn(int column);
    VTSortDirection SortDirection() const { return sortDirection_; }
    void SetSortDirection(VTSortDirection direction);

private:
    friend class VirtualStringTree;
    friend class VirtualTreeModel;
    explicit VTHeader(VirtualStringTree* tree) : tree_(tree) {}
    void applySortGlyph();
    struct Column {
        QString text;
        Qt::Alignment alignment;
        int width = 0;  // as last set, for the stretched column
    };
    bool stretchedColumn(int column) const;
    bool fittedColumn(int column) const;
    // Gives the fit column its room now.
    void fit();
    VirtualStringTree* tree_;
    std::vector<Column> columns_;
    int sortColumn_ = NoColumn;
    VTSortDirection sortDirection_ = sdAscending;
    int stretchColumn_ = NoColumn;
    int fitColumn_ = NoColumn;
    bool fitting_ = false;
};

class VirtualStringTree : public QTreeView {
    Q_OBJECT
public:
    explicit VirtualStringTree(QWidget* parent = nullptr);
    ~VirtualStringTree() override;
    // The width a column's texts need in the rows laid out.
    int ColumnTextWidth(int column) const { return sizeHintForColumn(column); }

    // ---- node records -------------------------------------------------
    // Every node made after this call owns one value-initialised T (a plain
    // record starts zero-filled), destroyed with its node after OnFreeNode.
    // Call once, before the first node is added.
    template <class T> void SetNodeDataType()
    {
        setRecordOps(recordKey<T>(), [] { return static_cast<void*>(new T{}); },
                     [](void* p) { delete static_cast<T*>(p); });
    }
    // The node's record, or null for a null node, the root, or another type.
    template <class T> T* GetNodeData(const VirtualNode* node) const
    {
        if (!node || !node->data_ || recordKey_ != recordKey<T>())
            return nullptr;
        return static_cast<T*>(node->data_);
    }

    // ---- structure ----------------------------------------------------
    VirtualNode* RootNode() const { return root_; }
    // A new last child of parent (null = top level).
    VirtualNode* AddChild(VirtualNode* parent);
    // A new node placed relative to node (null = the root, for the child modes).
    VirtualNode* InsertNode(VirtualNode* node, VTAttachMode mode);
    void DeleteNode(VirtualNode* node);
    void DeleteChildren(VirtualNode* node);
    // Deletes every selected node with its subtree (a selected node below
    // another selected one goes with it).
    void DeleteSelectedNodes();
    void Clear();
    // Moves node (with its subtree) relative to target; refused (false) when
    // target lies inside node's subtree.
    bool MoveTo(VirtualNode* node, VirtualNode* target, VTAttachMode mode);

    // ---- iteration (tree order: a node before its children) -----------
    VirtualNode* GetFirst() const;
    VirtualNode* GetNext(const VirtualNode* node) const;
    VirtualNode* GetPrevious(const VirtualNode* node) const;
    VirtualNode* GetLast(const VirtualNode* node = nullptr) const; // deepest last descendant
    VirtualNode* GetFirstChild(const VirtualNode* node) const;     // null node = root
    VirtualNode* GetLastChild(const VirtualNode* node) const;
    VirtualNode* GetNextSibling(const VirtualNode* node) const;
    VirtualNode* GetPreviousSibling(const VirtualNode* node) const;
    // Null for a top-level node (node->Parent() is the root instead).
    VirtualNode* GetParent(const VirtualNode* node) const;
    // Rows on screen: visible, and every ancestor visible and expanded.
    VirtualNode* GetFirstVisible() const;
    VirtualNode* GetNextVisible(const VirtualNode* node) const;
    VirtualNode* GetPreviousVisible(const VirtualNode* node) const;
    // Children whose own visibility flag is set.
    VirtualNode* GetFirstVisibleChild(const VirtualNode* node) const;
    VirtualNode* GetNextVisibleSibling(const VirtualNode* node) const;
    VirtualNode* GetFirstSelected() const;
    VirtualNode* GetNextSelected(const VirtualNode* node) const;
    int GetNodeLevel(const VirtualNode* node) const; // 0 = top level
    int ChildCount(const VirtualNode* node) const;   // null = root
    // The index-th child (from 0) at once, or null when there is none.
    VirtualNode* ChildAt(const VirtualNode* node, int index) const;  // null = root
    int RootNodeCount() const { return root_->ChildCount(); }
    // Changes whenever children of the node (null = root) are added,
    // removed or reordered, and never repeats within a tree: what a caller
    // keeps about the children by position holds while it stays the same.
    std::uint64_t ChildrenStamp(const VirtualNode* node) const { return (node ? node : root_)->kidsStamp_; }
    int TotalCount() const { return totalCount_; } // nodes, the root not counted
    bool HasChildren(const VirtualNode* node) const { return ChildCount(node) > 0; }

    // ---- node state ---------------------------------------------------
    VTCheckType CheckType(const VirtualNode* node) const { return node->checkType_; }
    void SetCheckType(VirtualNode* node, VTCheckType type);
    VTCheckState CheckState(const VirtualNode* node) const { return node->checkState_; }
    // Goes through OnChecking (which may change or refuse the state) and
    // OnChecked; returns whether the state was taken.
    bool SetCheckState(VirtualNode* node, VTCheckState state);
    // The same without OnChecking and OnChecked (for a handler that
    // propagates a change, or for records being read).
    void SetCheckStateSilently(VirtualNode* node, VTCheckState state);

    bool IsVisible(const VirtualNode* node) const { return node->visible_; }
    // Hiding takes the node out of the selection (with any selected node
    // below it); a hidden node keeps its children, expansion and focus.
    void SetVisible(VirtualNode* node, bool visible);
    // Visible, and every ancestor visible and expanded.
    bool FullyVisible(const VirtualNode* node) const;

    bool Expanded(const VirtualNode* node) const { return node->expanded_; }
    void SetExpanded(VirtualNode* node, bool expanded);
    void FullExpand(VirtualNode* node = nullptr);
    void FullCollapse(VirtualNode* node = nullptr);

    std::uint16_t NodeHeight(const VirtualNode* node) const { return node->height_; }
    void SetNodeHeight(VirtualNode* node, std::uint16_t height) { node->height_ = height; }

    // ---- selection -------------------------------------------------------
    // By default a selection stays on one level among siblings (the message
    // list, the cache view); the rules tree lets it span levels.
    void SetSiblingSelectConstraint(bool siblingsOnly) { siblingSelect_ = siblingsOnly; }
    bool Selected(const VirtualNode* node) const { return node->selected_; }
    // Selecting is refused (false) for a hidden node and, under the sibling
    // constraint, for a node that is not a sibling of those already selected.
    bool SetSelected(VirtualNode* node, bool selected);
    void ClearSelection();
    int SelectedCount() const { return selectedCount_; }

    // ---- focus --------------------------------------------------------
    VirtualNode* FocusedNode() const { return focusedNode_; }
    // Both run OnFocusChanged when something changes; deleting the focused
    // node clears the focus without an event.
    void SetFocusedNode(VirtualNode* node);
    int FocusedColumn() const { return focusedColumn_; }
    void SetFocusedColumn(int column);

    // ---- sorting ------------------------------------------------------
    // Sorts the children of node (null = root) by OnCompareNodes, stably; a
    // descending sort reverses the comparison.
    void Sort(VirtualNode* node, int column, VTSortDirection direction);
    // Every level.
    void SortTree(int column, VTSortDirection direction);

    // ---- painting and updates -----------------------------------------
    // A row is repainted where it is on screen (nothing when it is not); the
    // whole view only by Invalidate.
    void InvalidateNode(VirtualNode* node);
    void RepaintNode(VirtualNode* node) { InvalidateNode(node); }
    // The node's row and its children's (all below it when recursive).
    void InvalidateChildren(VirtualNode* node, bool recursive);
    void Invalidate();
    // Bulk work that changes many rows over a while (a poll pass) defers the
    // view: rows added, shown or hidden reach it, and rows are repainted,
    // at most once per intervalMs, in one batch per run of rows. The nodes,
    // and everything read from them, stay exact at all times; only the
    // screen lags. 0 ends the deferring and brings the view up to date at
    // once.
    void SetDeferredRefresh(int intervalMs);
    int DeferredRefresh() const { return refreshInterval_; }
    // Brings the view up to date now.
    void RefreshView();
    // Between BeginUpdate and EndUpdate (nested) the view is not told of
    // single changes; the last EndUpdate rebuilds it once and restores
    // expansion and the focused row from the nodes.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }
    // Lets the view finish pending layout work.
    void BeginSynch();
    void EndSynch();
    void ScrollIntoView(VirtualNode* node, bool center);
    VirtualNode* GetNodeAt(const QPoint& viewportPos) const;
    // A cell's rectangle in viewport coordinates; empty when it is not shown.
    QRect GetDisplayRect(VirtualNode* node, int column) const;
    // Space between a cell's edge and its text.
    int Margin() const { return 4; }

    // ---- incremental search -------------------------------------------
    void SetIncrementalSearch(bool enabled) { incrementalSearch_ = enabled; }
    // Typing after a pause longer than this starts a new search.
    void SetIncrementalSearchTimeout(int ms) { searchTimeoutMs_ = ms; }
    void CancelIncrementalSearch() { searchBuffer_.clear(); }
    QString SearchBuffer() const { return searchBuffer_; }
    // Adds typed text to the search and moves focus and selection to the
    // first match (see OnIncrementalSearch).
    void IncrementalSearch(const QString& typed);

    // ---- editing ------------------------------------------------------
    // Starts the in-place editor when OnEditing allows it.
    bool EditNode(VirtualNode* node, int column);

    // ---- look ---------------------------------------------------------
    // Check boxes of check-type 1 and 2 rows are shown unless switched off
    // for the whole tree (the check-type byte and state stay usable as marks).
    void SetCheckSupport(bool on);
    // Selected rows are drawn highlighted unless switched off (then only the
    // row colours of OnBeforeItemErase and the focus show).
    void SetDrawSelection(bool on);
    VTHeader* Header() { return &header_; }
    const VTHeader* Header() const { return &header_; }
    void SetImages(const QList<QIcon>& images);
    void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    QMenu* PopupMenu() const { return popupMenu_; }
    // Drag and drop of nodes (move only); the target is DropTargetNode().
    void SetDragEnabled(bool enabled);
    VirtualNode* DropTargetNode() const { return dropTarget_; }
    // What a drag of this tree's focused node carries.
    QMimeData* MakeDragData() const;

    // Keyboard modifiers of the mouse or key event being handled; no
    // modifiers when a change is made by code.
    Qt::KeyboardModifiers InputModifiers() const { return inputModifiers_; }

    // ---- stream (rules file body) -------------------------------------
    // Writes the magic, the top-level count and one chunk per node; a node's
    // own record is written by OnSaveNode.
    void SaveToStream(QIODevice& stream);
    // Replaces the tree. Throws VirtualTreeError; the nodes read before an
    // error stay.
    void LoadFromStream(QIODevice& stream);
    // Adds the stream's nodes under target (null = top level).
    void AddFromStream(QIODevice& stream, VirtualNode* target);

    // ---- events -------------------------------------------------------
    std::function<void(VirtualStringTree* sender, VirtualNode* node, int column, VTTextType textType,
                       QString& cellText)>
        OnGetText;
    std::function<void(VirtualStringTree* sender, QFont& font, QColor& fontColor, VirtualNode* node,
                       int column, VTTextType textType)>
        OnPaintText;
    std::function<void(VirtualStringTree* sender, QPainter* targetCanvas, VirtualNode* node,
                       const QRect& itemRect, QColor& itemColor, VTItemEraseAction& eraseAction)>
        OnBeforeItemErase;
    std::function<void(VirtualStringTree* sender, QPainter* targetCanvas, VirtualNode* node,
                       int column, const QRect& cellRect)>
        OnAfterCellPaint;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, VTImageKind kind, int column,
                       bool& ghosted, int& imageIndex)>
        OnGetImageIndex;
    std::function<void(VirtualStringTree* sender, VirtualNode* node1, VirtualNode* node2, int column,
                       int& result)>
        OnCompareNodes;
    std::function<void(VirtualStringTree* sender, int column, Qt::MouseButton button,
                       Qt::KeyboardModifiers shift, int x, int y)>
        OnHeaderClick;
    std::function<void(VirtualStringTree* sender, int column)> OnColumnResize;
    // result 0 means the node matches.
    std::function<void(VirtualStringTree* sender, VirtualNode* node, const QString& searchText,
                       int& result)>
        OnIncrementalSearch;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, VTCheckState& newState,
                       bool& allowed)>
        OnChecking;
    std::function<void(VirtualStringTree* sender, VirtualNode* node)> OnChecked;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, int column)> OnFocusChanged;
    std::function<void(VirtualStringTree* sender, VirtualNode* node)> OnFreeNode;
    std::function<void(VirtualStringTree* sender)> OnDblClick;
    // Set key to 0 to consume it.
    std::function<void(VirtualStringTree* sender, int& key, Qt::KeyboardModifiers shift)> OnKeyDown;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, int column, bool& allowed)> OnEditing;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, int column, const QString& newText)>
        OnNewText;
    std::function<void(VirtualStringTree* sender, VirtualStringTree* source, Qt::KeyboardModifiers shift,
                       const QPoint& pt, VTDropMode mode, bool& accept)>
        OnDragOver;
    std::function<void(VirtualStringTree* sender, VirtualStringTree* source, Qt::KeyboardModifiers shift,
                       const QPoint& pt, VTDropMode mode)>
        OnDragDrop;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream)> OnSaveNode;
    std::function<void(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream)> OnLoadNode;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyboardSearch(const QString& search) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class VTHeader;
    friend class VirtualTreeModel;
    friend class VirtualTreeDelegate;
    friend class VirtualTreeStreamAdapter;
    friend struct VTInputScope;

    template <class T> static const void* recordKey()
    {
        static const char key = 0;
        return &key;
    }
    void setRecordOps(const void* key, void* (*create)(), void (*destroy)(void*));

    VirtualNode* newNode();
    void attach(VirtualNode* parent, VirtualNode* node, int position);
    // Shows or hides a child in the view as its visibility says (a signal
    // when its parent is on view).
    void showInView(VirtualNode* node, bool shown);
    void awaitRefresh(VirtualNode* parent);
    void refreshChildren(VirtualNode* parent);
    void scheduleRefresh();
    void forgetAwaiting(VirtualNode* node);
    void updateRowOnScreen(const VirtualNode* node);
    // True (and the repaint waits for the refresh) while the refresh is deferred.
    bool repaintDeferred();
    void detach(VirtualNode* node);
    void freeSubtree(VirtualNode* node);
    void runSearch(bool skipFocused);
    // The node is a row of the model (shown, and every ancestor shown).
    bool inView(const VirtualNode* node) const;
    bool isInSubtree(const VirtualNode* node, const VirtualNode* top) const;
    QModelIndex indexOfNode(const VirtualNode* node, int column = 0) const;
    VirtualNode* nodeOf(const QModelIndex& index) const;
    int visibleRow(const VirtualNode* node) const;
    VirtualNode* visibleChildAt(const VirtualNode* parent, int row) const;
    void restoreViewState(VirtualNode* top);
    void keepParentExpanded(VirtualNode* parent);
    void deselectSubtree(VirtualNode* top);
    void syncCurrentToFocus();
    void selectRange(VirtualNode* from, VirtualNode* to);
    void setFocus(VirtualNode* node, int column, bool notify);
    void userToggleCheck(VirtualNode* node);
    int eventColumn(int column) const;
    QString cellText(VirtualNode* node, int column);
    VTDropMode dropModeAt(const QPoint& pos, VirtualNode** target) const;
    QByteArray dragPayload() const;
    VirtualStringTree* dragSource(const QDropEvent* event);
    bool dropAcceptedAt(QDropEvent* event, QPoint* pos, VTDropMode* mode);

    VirtualNode* root_;
    VirtualTreeModel* model_;
    VirtualTreeDelegate* delegate_;
    VTHeader header_;
    const void* recordKey_ = nullptr;
    void* (*createRecord_)() = nullptr;
    void (*destroyRecord_)(void*) = nullptr;

    int totalCount_ = 0;
    std::uint64_t lastStamp_ = 0;
    void childrenChanged(VirtualNode* parent) { parent->kidsStamp_ = ++lastStamp_; }
    int updateCount_ = 0;
    int quiet_ = 0; // >0 while the model emits: the view's current-index moves are not ours
    bool siblingSelect_ = true;
    bool checkSupport_ = true;
    bool drawSelection_ = true;
    bool hasCheckBox(const VirtualNode* node) const;
    int selectedCount_ = 0;
    // The common parent of the selected nodes; null when none is selected or
    // when they have different parents (then the walks go over the tree).
    VirtualNode* selectionParent_ = nullptr;
    void dropSelection(VirtualNode* node);
    VirtualNode* focusedNode_ = nullptr;
    VirtualNode* anchorNode_ = nullptr;
    int focusedColumn_ = 0;
    VirtualNode* dropTarget_ = nullptr;
    QMenu* popupMenu_ = nullptr;
    QList<QIcon> images_;
    Qt::KeyboardModifiers inputModifiers_ = Qt::NoModifier;
    bool keyNavigation_ = false;
    QPersistentModelIndex editableIndex_;
    QPoint headerClickPos_{-1, -1};
    Qt::MouseButton headerClickButton_ = Qt::LeftButton;
    Qt::KeyboardModifiers headerClickModifiers_ = Qt::NoModifier;
    bool settingSortGlyph_ = false;

    bool incrementalSearch_ = true;
    int searchTimeoutMs_ = 1000;
    QString searchBuffer_;
    QElapsedTimer searchClock_;

    QPoint dragStartPos_;
    bool dragArmed_ = false; // the left button went down on a row

    // Deferred refresh: parents whose children's rows wait for it, and
    // whether the screen waits for a repaint.
    int refreshInterval_ = 0;
    std::vector<VirtualNode*> awaiting_;
    bool repaintAwaits_ = false;
    QTimer* refreshTimer_ = nullptr;
    // Gives the header's fit column its room once the events at hand are done.
    QTimer* fitTimer_ = nullptr;
    void scheduleFit();
    // Where each row was last painted (top in the content, and height), so
    // that a changed row repaints only itself.
    mutable std::unordered_map<const VirtualNode*, std::pair<int, int>> paintedRows_;
};
