/*
 * Tests of the virtual string tree control, run inside one off-screen QApplication. Each test gets
 * a fresh tree whose nodes carry a Row record, with three columns whose texts come from the
 * OnGetText handler. The helpers in vttest find a node's model index by searching the model for
 * the node pointer. They then send mouse and key events synchronously, so the tree has handled
 * each one by the time the helper returns. Most checks compare the tree's own walks over its nodes
 * with what the Qt model and view report, since the two must stay in step.
 */
#include <QLineEdit>
#include <QPaintEvent>
#include <QScrollBar>
#include <QMimeData>

#include "qt_app.h"

#include <algorithm>
#include <functional>
#include <random>
// Helpers shared by the tree control's tests: one application object, rows
// with a small record, and input events sent the way a person would cause them.
#include "platform/ui/virtual_string_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vttest {

// Builds the application on first call and returns the same object afterwards; it is never
// deleted, so it lives until the process ends.
inline QApplication* app()
{
    // QApplication keeps references to argc and argv, so both are statics that outlive the
    // application object.
    static int argc = 1;
    static char arg0[] = "virtual_tree_test";
    static char* argv[] = {arg0, nullptr};
    // The lambda runs once, through the initialisation of a function-local static.
    static QApplication* instance = [] {
        // The off-screen platform is chosen only when the environment names none, so a run can
        // still ask for a visible platform.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return instance;
}

// A record that counts its live instances, so ownership shows.
struct Row {
    // Each record the tree constructs raises the shared count, and each it destroys lowers it, so
    // a leaked or doubly freed record shows as a count that does not return.
    Row() { ++live; }
    // With copying deleted, the tree has to construct records in place rather than copy them.
    Row(const Row&) = delete;
    ~Row() { --live; }
    int Number = 0;
    QString Subject;
    // The count is shared by every test in the process, so tests compare against a value read at
    // their start, not against zero.
    static inline int live = 0;
};

// Depth-first search of the model for the row whose column-0 index carries the node as its
// internal pointer. It returns the index of that row in the requested column, or an invalid index
// when the model has no such row. The search descends into every row the model reports, expanded
// or not, and its cost grows with the number of rows shown.
inline QModelIndex findIndex(QAbstractItemModel* m, const VirtualNode* n, int column = 0,
                             const QModelIndex& parent = QModelIndex())
{
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        // The match relies on the model storing the node pointer in each index's internal pointer.
        if (i.internalPointer() == n)
            return m->index(r, column, parent);
        // The node was not this row, so the row's children are searched before the next sibling.
        const QModelIndex deeper = findIndex(m, n, column, i);
        if (deeper.isValid())
            return deeper;
    }
    return {};
}

// Sends one mouse event at a viewport-relative point, with the global position mapped from the
// widget. On a press or double click the given button counts as held, while on a release no button
// is held, as a real release reports.
inline void sendMouse(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::KeyboardModifiers m)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, QPointF(p), QPointF(target->mapToGlobal(p)), b, held, m);
    // sendEvent delivers at once, so the widget has acted on the event before the helper returns.
    QApplication::sendEvent(target, &e);
}

// Press and release at the same point with no move between them, so the tree sees a click and
// never a drag.
inline void clickAt(QWidget* target, QPoint p, Qt::MouseButton b = Qt::LeftButton,
                    Qt::KeyboardModifiers m = Qt::NoModifier)
{
    sendMouse(target, QEvent::MouseButtonPress, p, b, m);
    sendMouse(target, QEvent::MouseButtonRelease, p, b, m);
}

// Clicks the text of a row's cell.
inline void clickRow(VirtualStringTree& t, const VirtualNode* n, Qt::MouseButton b = Qt::LeftButton,
                     Qt::KeyboardModifiers m = Qt::NoModifier, int column = 1)
{
    // The default column is 1, away from column 0, where the check box is drawn.
    const QModelIndex i = findIndex(t.model(), n, column);
    // A failed assertion returns only from this helper; the calling test goes on and reports the
    // failure at its end.
    ASSERT_TRUE(i.isValid());
    // visualRect is in viewport coordinates, which is why the events go to the viewport and not to
    // the tree itself.
    clickAt(t.viewport(), t.visualRect(i).center(), b, m);
}

// Clicks the check box of a row.
inline void clickCheckBox(VirtualStringTree& t, const VirtualNode* n, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    // The check box is in column 0, so its index is looked up there whatever column the caller
    // uses elsewhere.
    const QModelIndex i = findIndex(t.model(), n, 0);
    ASSERT_TRUE(i.isValid());
    // Builds a style option like the one used to paint the cell and asks the style where it puts
    // the check indicator. The click lands on the box only if the tree's painting lays out the
    // cell with the same style and features.
    QStyleOptionViewItem opt;
    opt.initFrom(t.viewport());
    opt.rect = t.visualRect(i);
    // A check indicator beside display text and no decoration, matching a fixture that sets no
    // images.
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = i.data().toString();
    const QRect box = t.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, &t);
    clickAt(t.viewport(), box.center(), Qt::LeftButton, m);
}

// Press and release go straight to the widget, so it needs no keyboard focus. The text argument
// carries the typed character that the incremental search collects.
inline void typeKey(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, key, m, text);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, m, text);
    QApplication::sendEvent(w, &release);
}

// Types each character as one key. The key code is the character's upper-case code because Qt's
// letter, digit and space key codes equal those code points: 'h' becomes key 0x48, which is
// Qt::Key_H, with text "h".
inline void typeText(QWidget* w, const QString& text)
{
    for (QChar c : text)
        typeKey(w, QChar(c).toUpper().unicode(), QString(c));
}

} // namespace vttest

using namespace vttest;

namespace {

// Each test starts with a new tree, so no record, selection or handler carries over from one test
// to the next.
class VirtualTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before the first widget is made.
        app();
        tree = std::make_unique<VirtualStringTree>();
        // The record type is set before any node is added, since every node's record is made with
        // it.
        tree->SetNodeDataType<Row>();
        // Column 0 is right-aligned, which the look test reads back through the text-alignment
        // role.
        tree->Header()->AddColumn("N", 60, Qt::AlignRight);
        tree->Header()->AddColumn("Subject", 200);
        tree->Header()->AddColumn("From", 120);
        // Column 0 shows the number and every other column shows the subject, so the From column
        // also reads the subject.
        tree->OnGetText = [](VirtualStringTree* s, VirtualNode* n, int column, VTTextType, QString& text) {
            Row* r = s->GetNodeData<Row>(n);
            text = column == 0 ? QString::number(r->Number) : r->Subject;
        };
    }
    // Destroying the tree frees the remaining records without calling OnFreeNode.
    void TearDown() override { tree.reset(); }

    // A null parent adds a top-level row. The record exists as soon as AddChild returns and is
    // filled only afterwards.
    VirtualNode* add(VirtualNode* parent, int number, const QString& subject)
    {
        VirtualNode* n = tree->AddChild(parent);
        Row* r = tree->GetNodeData<Row>(n);
        r->Number = number;
        r->Subject = subject;
        return n;
    }
    // Processing events lets the view lay out and paint, so visualRect returns real geometry for
    // later clicks.
    void showTree()
    {
        tree->resize(600, 400);
        tree->show();
        QApplication::processEvents();
    }
    // Numbers of the children of a node, in order.
    std::vector<int> numbers(VirtualNode* parent)
    {
        // Reads the tree's own child list, which keeps hidden children.
        std::vector<int> out;
        for (VirtualNode* n = tree->GetFirstChild(parent); n; n = tree->GetNextSibling(n))
            out.push_back(tree->GetNodeData<Row>(n)->Number);
        return out;
    }
    // What the view shows under a node, in row order.
    std::vector<int> shownNumbers(VirtualNode* parent)
    {
        // Reads the model's rows under the node, which leave out hidden rows. The number comes
        // back through column 0's display text. A null parent reads the top-level rows through the
        // invalid index.
        std::vector<int> out;
        QAbstractItemModel* m = tree->model();
        const QModelIndex p = parent ? findIndex(m, parent) : QModelIndex();
        for (int r = 0; r < m->rowCount(p); ++r)
            out.push_back(m->index(r, 0, p).data().toInt());
        return out;
    }
    std::vector<int> selectedNumbers()
    {
        // The selection is read in the order GetFirstSelected and GetNextSelected give, which the
        // tests expect to be tree order.
        std::vector<int> out;
        for (VirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n))
            out.push_back(tree->GetNodeData<Row>(n)->Number);
        return out;
    }

    // Defined after the test that calls it, so that it can reach the fixture's helpers and
    // members.
    void randomChanges(int deferred);

    std::unique_ptr<VirtualStringTree> tree;
};

// ---- records and ownership ---------------------------------------------------

TEST_F(VirtualTreeTest, RecordsAreOwnedAndFreedWithTheirNodes)
{
    // Row::live is process-wide, so the test counts from its value at the start.
    const int before = Row::live;
    std::vector<VirtualNode*> freed;
    // The handler is called while the record is still in place, which is checked before the node
    // is noted.
    tree->OnFreeNode = [&](VirtualStringTree* s, VirtualNode* n) {
        ASSERT_NE(s->GetNodeData<Row>(n), nullptr); // the record is still there
        freed.push_back(n);
    };
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* a1 = add(a, 11, "a1");
    VirtualNode* a2 = add(a, 12, "a2");
    VirtualNode* b = add(nullptr, 2, "b");
    add(b, 21, "b1");
    // Five records: a, a1, a2, b and b1.
    EXPECT_EQ(Row::live, before + 5);
    EXPECT_EQ(tree->TotalCount(), 5);

    // Deleting a frees its two children and itself, so three handler calls are made and the count
    // falls by three.
    tree->DeleteNode(a);
    EXPECT_EQ(Row::live, before + 2);
    ASSERT_EQ(freed.size(), 3u);
    // Children go before their parent.
    EXPECT_TRUE((freed[0] == a1 || freed[0] == a2) && freed[2] == a);

    freed.clear();
    // Only b1 goes; b itself stays and keeps its record.
    tree->DeleteChildren(b);
    EXPECT_EQ(freed.size(), 1u);
    EXPECT_EQ(tree->ChildCount(b), 0);
    EXPECT_EQ(Row::live, before + 1);

    add(b, 22, "b2");
    freed.clear();
    // Clear frees both remaining nodes, b and b2, through the handler.
    tree->Clear();
    EXPECT_EQ(freed.size(), 2u);
    EXPECT_EQ(Row::live, before);
    EXPECT_EQ(tree->TotalCount(), 0);

    // Destroying the tree frees the records without calling back.
    add(add(nullptr, 3, "c"), 31, "c1");
    freed.clear();
    // The handler is still set here, so an empty list shows that destruction skips it. TearDown
    // later resets an already empty pointer.
    tree.reset();
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(Row::live, before);
}

// Has no constructor, so the zero fields the test expects come from the tree and not from the
// type.
struct PlainRecord {
    int number;
    double likelihood;
    char text[16];
};

TEST_F(VirtualTreeTest, NodeDataIsTypedAndStartsZeroed)
{
    // A second tree on the stack, because the fixture's tree already has Row as its record type.
    VirtualStringTree plain;
    plain.SetNodeDataType<PlainRecord>();
    VirtualNode* n = plain.AddChild(nullptr);
    PlainRecord* r = plain.GetNodeData<PlainRecord>(n);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->number, 0);
    EXPECT_EQ(r->likelihood, 0.0);
    EXPECT_EQ(r->text[0], '\0');
    // Asking for a record type other than the one set gives null instead of a reinterpreted
    // pointer.
    EXPECT_EQ(plain.GetNodeData<Row>(n), nullptr) << "another record type is refused";
    EXPECT_EQ(plain.GetNodeData<PlainRecord>(nullptr), nullptr);
    EXPECT_EQ(plain.GetNodeData<PlainRecord>(plain.RootNode()), nullptr) << "the root has no record";
    // Changing the record type once a node exists throws std::logic_error.
    EXPECT_THROW(plain.SetNodeDataType<Row>(), std::logic_error);
}

// ---- structure and iteration ---------------------------------------------------

TEST_F(VirtualTreeTest, InsertModesMovesAndTreeOrder)
{
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* c = add(nullptr, 3, "c");
    // Inserting before c gives a, b, c at the top level.
    VirtualNode* b = tree->InsertNode(c, amInsertBefore);
    tree->GetNodeData<Row>(b)->Number = 2;
    // Inserting after c gives a, b, c, d.
    VirtualNode* d = tree->InsertNode(c, amInsertAfter);
    tree->GetNodeData<Row>(d)->Number = 4;
    VirtualNode* a2 = tree->InsertNode(a, amAddChildLast);
    tree->GetNodeData<Row>(a2)->Number = 12;
    // Added as the first child, so a's children read 11, 12.
    VirtualNode* a1 = tree->InsertNode(a, amAddChildFirst);
    tree->GetNodeData<Row>(a1)->Number = 11;
    VirtualNode* a21 = add(a2, 121, "deep");

    EXPECT_EQ(numbers(nullptr), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(numbers(a), (std::vector<int>{11, 12}));
    EXPECT_EQ(shownNumbers(nullptr), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{11, 12}));

    std::vector<int> order;
    for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n))
        order.push_back(tree->GetNodeData<Row>(n)->Number);
    // GetNext walks in pre-order over every node whether expanded or not: a, then its subtree 11,
    // 12, 121, then the remaining top-level rows.
    EXPECT_EQ(order, (std::vector<int>{1, 11, 12, 121, 2, 3, 4}));
    std::vector<int> back;
    for (VirtualNode* n = tree->GetLast(); n; n = tree->GetPrevious(n))
        back.push_back(tree->GetNodeData<Row>(n)->Number);
    // GetPrevious is the exact reverse of the forward walk.
    EXPECT_EQ(back, (std::vector<int>{4, 3, 2, 121, 12, 11, 1}));

    // Top-level rows are at level 0, so a21, two levels below a, is at level 2.
    EXPECT_EQ(tree->GetNodeLevel(a), 0);
    EXPECT_EQ(tree->GetNodeLevel(a21), 2);
    // GetParent reports null for a top-level node, while Parent() gives the hidden root node.
    EXPECT_EQ(tree->GetParent(a), nullptr);
    EXPECT_EQ(a->Parent(), tree->RootNode());
    EXPECT_EQ(tree->GetParent(a21), a2);
    EXPECT_EQ(tree->RootNodeCount(), 4);
    EXPECT_EQ(tree->TotalCount(), 7);

    // A node cannot go into its own subtree.
    EXPECT_FALSE(tree->MoveTo(a, a21, amAddChildLast));
    // a2 moves to the top level after d and takes its child 121 with it; a keeps only 11.
    EXPECT_TRUE(tree->MoveTo(a2, d, amInsertAfter));
    EXPECT_EQ(numbers(nullptr), (std::vector<int>{1, 2, 3, 4, 12}));
    EXPECT_EQ(shownNumbers(nullptr), (std::vector<int>{1, 2, 3, 4, 12}));
    // Inserting before a1 makes a2 a child of a again, first in order, and its own child comes
    // along with it.
    EXPECT_TRUE(tree->MoveTo(a2, a1, amInsertBefore));
    EXPECT_EQ(numbers(a), (std::vector<int>{12, 11}));
    EXPECT_EQ(shownNumbers(a2), (std::vector<int>{121}));
    // The level is worked out again after the move, so a21 is back at level 2.
    EXPECT_EQ(tree->GetNodeLevel(a21), 2);
}

// ---- check types and states ------------------------------------------------------

struct CheckCase {
    // Each case gives the box type and starting state, the modifiers held during the click, and
    // the state expected after it.
    const char* name;
    VTCheckType type;
    VTCheckState before;
    Qt::KeyboardModifiers modifiers;
    VTCheckState after;
};

TEST_F(VirtualTreeTest, CheckBoxClicksAndTheUndecidedState)
{
    // The message list's rule: a change is always allowed; with Ctrl held it
    // becomes the undecided state.
    tree->OnChecking = [](VirtualStringTree* s, VirtualNode*, VTCheckState& state, bool& allowed) {
        allowed = true;
        // InputModifiers gives the modifiers of the input being handled, so only a Ctrl-click
        // turns the new state into csUncheckedPressed.
        if (s->InputModifiers() & Qt::ControlModifier)
            state = csUncheckedPressed;
    };
    int checkedEvents = 0;
    tree->OnChecked = [&](VirtualStringTree*, VirtualNode*) { ++checkedEvents; };
    const CheckCase cases[] = {
        {"click checks", ctCheckBox, csUncheckedNormal, Qt::NoModifier, csCheckedNormal},
        {"click unchecks", ctCheckBox, csCheckedNormal, Qt::NoModifier, csUncheckedNormal},
        {"ctrl-click makes undecided", ctCheckBox, csCheckedNormal, Qt::ControlModifier, csUncheckedPressed},
        {"ctrl-click on unchecked", ctCheckBox, csUncheckedNormal, Qt::ControlModifier, csUncheckedPressed},
        {"click on undecided checks", ctCheckBox, csUncheckedPressed, Qt::NoModifier, csCheckedNormal},
        {"tri-state account box", ctTriStateCheckBox, csMixedNormal, Qt::NoModifier, csCheckedNormal},
    };
    // The tree is shown once; each case adds its own row and deletes it again, so only one row is
    // ever on screen.
    showTree();
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNode* n = add(nullptr, 1, "row");
        tree->SetCheckType(n, c.type);
        // The handler always allows changes, so setting the starting state by code succeeds.
        ASSERT_TRUE(tree->SetCheckState(n, c.before));
        // Lets the view lay out the new row before the check box position is worked out from its
        // geometry.
        QApplication::processEvents();
        // Reset after the starting state is set, because a change made by code also raises
        // OnChecked.
        checkedEvents = 0;
        clickCheckBox(*tree, n, c.modifiers);
        EXPECT_EQ(tree->CheckState(n), c.after);
        // Exactly one OnChecked per click, whatever state results.
        EXPECT_EQ(checkedEvents, 1);
        tree->DeleteNode(n);
    }
}

TEST_F(VirtualTreeTest, CheckTypeDecidesWhetherABoxShows)
{
    // A QVariant with no value means no check box is shown; otherwise it holds the Qt::CheckState
    // the model reports.
    const struct {
        const char* name;
        VTCheckType type;
        VTCheckState state;
        QVariant shown;
    } cases[] = {
        {"no box", ctNone, csCheckedNormal, QVariant()},
        {"message row box", ctCheckBox, csCheckedNormal, int(Qt::Checked)},
        {"undecided shows third state", ctCheckBox, csUncheckedPressed, int(Qt::PartiallyChecked)},
        {"account tri-state box", ctTriStateCheckBox, csUncheckedNormal, int(Qt::Unchecked)},
        {"mark 4 has no box", 4, csCheckedNormal, QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNode* n = add(nullptr, 1, "row");
        tree->SetCheckType(n, c.type);
        tree->SetCheckState(n, c.state);
        // Even type 4, which is none of the named types, is stored and returned unchanged.
        EXPECT_EQ(tree->CheckType(n), c.type) << "the byte reads back as written";
        EXPECT_EQ(tree->CheckState(n), c.state);
        // An invalid value in the check-state role means the view draws no box for the row.
        const QVariant v = findIndex(tree->model(), n).data(Qt::CheckStateRole);
        EXPECT_EQ(v.isValid(), c.shown.isValid());
        if (c.shown.isValid()) {
            EXPECT_EQ(v.toInt(), c.shown.toInt());
        }
        tree->DeleteNode(n);
    }
}

TEST_F(VirtualTreeTest, WithoutCheckSupportNoBoxShowsAndClicksChangeNothing)
{
    // The cache view keeps check types 1 and 2 as marks but shows no boxes.
    tree->SetCheckSupport(false);
    VirtualNode* n = add(nullptr, 1, "message");
    tree->SetCheckType(n, ctCheckBox);
    // The check-state role gives nothing for the row even though its type is a check box.
    EXPECT_FALSE(findIndex(tree->model(), n).data(Qt::CheckStateRole).isValid());
    // Without the checkable flag the view itself does not toggle the row on a click.
    EXPECT_FALSE(findIndex(tree->model(), n).flags() & Qt::ItemIsUserCheckable);
    showTree();
    // The click goes to the spot where the box would be, and neither the state nor the type
    // changes.
    clickCheckBox(*tree, n);
    EXPECT_EQ(tree->CheckState(n), csUncheckedNormal);
    EXPECT_EQ(tree->CheckType(n), ctCheckBox);
}

TEST_F(VirtualTreeTest, OnCheckingCanRefuseOrChangeCodeChanges)
{
    VirtualNode* n = add(nullptr, 1, "row");
    tree->SetCheckType(n, ctCheckBox);
    bool allow = false;
    // The handler decides through the captured flag; changes made by code are checked for carrying
    // no input modifiers.
    tree->OnChecking = [&](VirtualStringTree* s, VirtualNode*, VTCheckState&, bool& allowed) {
        allowed = allow;
        EXPECT_EQ(s->InputModifiers(), Qt::NoModifier) << "a change by code carries no modifiers";
    };
    // A refused change returns false and leaves the state as it was.
    EXPECT_FALSE(tree->SetCheckState(n, csCheckedNormal));
    EXPECT_EQ(tree->CheckState(n), csUncheckedNormal);
    allow = true;
    EXPECT_TRUE(tree->SetCheckState(n, csCheckedNormal));
    EXPECT_EQ(tree->CheckState(n), csCheckedNormal);
}

TEST_F(VirtualTreeTest, SilentCheckChangesSkipTheEvents)
{
    VirtualNode* n = add(nullptr, 1, "row");
    int events = 0;
    tree->OnChecking = [&](VirtualStringTree*, VirtualNode*, VTCheckState&, bool&) { ++events; };
    tree->OnChecked = [&](VirtualStringTree*, VirtualNode*) { ++events; };
    // The silent setter changes the state without calling either handler.
    tree->SetCheckStateSilently(n, csCheckedNormal);
    EXPECT_EQ(tree->CheckState(n), csCheckedNormal);
    EXPECT_EQ(events, 0);
    tree->SetCheckState(n, csUncheckedNormal);
    // A normal change calls OnChecking first and then OnChecked, one each.
    EXPECT_EQ(events, 2);
}

// ---- visibility -----------------------------------------------------------------------

TEST_F(VirtualTreeTest, HiddenRowsLeaveTheViewTheVisibleWalkAndTheSelection)
{
    VirtualNode* acc = add(nullptr, 1, "account");
    std::vector<VirtualNode*> rows;
    // Six children numbered 10 to 15.
    for (int i = 0; i < 6; ++i)
        rows.push_back(add(acc, 10 + i, "m"));
    tree->SetExpanded(acc, true);
    // Rows 11 and 12 are selected before any row is hidden.
    tree->SetSelected(rows[1], true);
    tree->SetSelected(rows[2], true);

    // Hiding 11, 13 and 15 leaves 10, 12 and 14 in the model.
    tree->SetVisible(rows[1], false);
    tree->SetVisible(rows[3], false);
    tree->SetVisible(rows[5], false);
    EXPECT_EQ(shownNumbers(acc), (std::vector<int>{10, 12, 14}));
    EXPECT_FALSE(tree->Selected(rows[1])) << "a hidden row leaves the selection";
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{12}));
    // Selecting a hidden row fails and returns false.
    EXPECT_FALSE(tree->SetSelected(rows[3], true)) << "a hidden row cannot be selected";

    std::vector<int> walk;
    // The visible walk starts at the account and goes down into its expanded children, skipping
    // the hidden ones.
    for (VirtualNode* n = tree->GetFirstVisible(); n; n = tree->GetNextVisible(n))
        walk.push_back(tree->GetNodeData<Row>(n)->Number);
    EXPECT_EQ(walk, (std::vector<int>{1, 10, 12, 14}));
    std::vector<int> back;
    // Starting from 14 and walking back skips the hidden 13 and 11 and ends at the top-level
    // account.
    for (VirtualNode* n = tree->GetPreviousVisible(rows[4]); n; n = tree->GetPreviousVisible(n))
        back.push_back(tree->GetNodeData<Row>(n)->Number);
    EXPECT_EQ(back, (std::vector<int>{12, 10, 1}));

    // Collapsed rows are not on screen either.
    tree->SetExpanded(acc, false);
    EXPECT_EQ(tree->GetNextVisible(acc), nullptr);
    // A child of a collapsed row is not fully visible even though it is not hidden.
    EXPECT_FALSE(tree->FullyVisible(rows[0]));
    tree->SetExpanded(acc, true);

    // Showing puts a row back in its place.
    tree->SetVisible(rows[3], true);
    // Shown again, 13 returns between 12 and 14 and not at the end.
    EXPECT_EQ(shownNumbers(acc), (std::vector<int>{10, 12, 13, 14}));
    EXPECT_EQ(numbers(acc), (std::vector<int>{10, 11, 12, 13, 14, 15})) << "hidden rows stay children";

    // Hiding the parent of the selected rows clears the selection.
    tree->SetVisible(acc, false);
    // Hiding the account takes its selected child 12 out of the selection.
    EXPECT_EQ(tree->SelectedCount(), 0);
    // With the only top-level row hidden, the visible walk has no first row.
    EXPECT_EQ(tree->GetFirstVisible(), nullptr);
    tree->SetVisible(acc, true);
    EXPECT_EQ(shownNumbers(acc), (std::vector<int>{10, 12, 13, 14}));
    // The account's expanded state is kept while it is hidden and applies again when it is shown.
    EXPECT_TRUE(tree->isExpanded(findIndex(tree->model(), acc))) << "expansion survives hiding";
}

TEST_F(VirtualTreeTest, BatchedChangesKeepExpansionFocusAndOrder)
{
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* b = add(nullptr, 2, "b");
    for (int i = 0; i < 5; ++i)
        add(a, 10 + i, "x");
    tree->SetExpanded(a, true);
    tree->SetFocusedNode(a);
    // Updates nest: after two begins, the first end leaves the count at 1, and only the second end
    // brings it back to 0.
    tree->BeginUpdate();
    tree->BeginUpdate();
    for (int i = 0; i < 3; ++i)
        add(b, 20 + i, "y");
    // Hiding 10 inside the batch leaves 11 to 14 shown once the batch ends.
    tree->SetVisible(tree->GetFirstChild(a), false);
    tree->SetExpanded(b, true);
    tree->EndUpdate();
    EXPECT_EQ(tree->UpdateCount(), 1);
    tree->EndUpdate();
    EXPECT_EQ(shownNumbers(a), (std::vector<int>{11, 12, 13, 14}));
    EXPECT_EQ(shownNumbers(b), (std::vector<int>{20, 21, 22}));
    EXPECT_TRUE(tree->isExpanded(findIndex(tree->model(), a)));
    EXPECT_TRUE(tree->isExpanded(findIndex(tree->model(), b)));
    // Focus and the view's current index still point at a after the batched changes have been
    // applied.
    EXPECT_EQ(tree->currentIndex(), findIndex(tree->model(), a));
    EXPECT_EQ(tree->FocusedNode(), a);
}

// ---- selection --------------------------------------------------------------------------

struct Click {
    // Indexes the test's own rows vector.
    int row; // index into the fixture's rows
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
};

TEST_F(VirtualTreeTest, SelectionStaysOnOneLevelAmongSiblings)
{
    // Two accounts (0 and 4) with three messages each (1..3 and 5..7).
    std::vector<VirtualNode*> rows;
    // Numbers are chosen to equal positions in rows: 0 and 4 are the accounts, 1 to 3 and 5 to 7
    // their messages, so expected selections can be read as indexes too.
    for (int a = 0; a < 2; ++a) {
        VirtualNode* acc = add(nullptr, a * 4, "account");
        rows.push_back(acc);
        for (int m = 1; m <= 3; ++m)
            rows.push_back(add(acc, a * 4 + m, "message"));
    }
    // Every row is expanded so that every row is on screen to be clicked.
    tree->FullExpand();
    showTree();
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    const struct {
        const char* name;
        std::vector<Click> clicks;
        std::vector<int> selected;
        int focused;
    } cases[] = {
        {"click selects one", {{1, Qt::LeftButton, none}, {2, Qt::LeftButton, none}}, {2}, 2},
        {"ctrl-click adds a sibling", {{1, Qt::LeftButton, none}, {3, Qt::LeftButton, ctrl}}, {1, 3}, 3},
        {"ctrl-click toggles off", {{1, Qt::LeftButton, none}, {3, Qt::LeftButton, ctrl}, {1, Qt::LeftButton, ctrl}},
         {3}, 1},
        {"ctrl-click on another level is refused", {{1, Qt::LeftButton, none}, {4, Qt::LeftButton, ctrl}}, {1}, 4},
        {"ctrl-click on a cousin is refused", {{1, Qt::LeftButton, none}, {5, Qt::LeftButton, ctrl}}, {1}, 5},
        {"shift-click takes the anchor's siblings only", {{2, Qt::LeftButton, none}, {6, Qt::LeftButton, shift}},
         {2, 3}, 6},
        {"shift-click upwards", {{3, Qt::LeftButton, none}, {1, Qt::LeftButton, shift}}, {1, 2, 3}, 1},
        {"right click selects an unselected row", {{1, Qt::LeftButton, none}, {3, Qt::LeftButton, ctrl},
                                                   {2, Qt::RightButton, none}},
         {2}, 2},
        {"right click keeps a selection it hits", {{1, Qt::LeftButton, none}, {3, Qt::LeftButton, ctrl},
                                                   {3, Qt::RightButton, none}},
         {1, 3}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the selection is cleared between cases, so each case starts with a plain click to
        // set its own anchor.
        tree->ClearSelection();
        // For example, the shift case clicks 2 and then shift-clicks 6 under the other account;
        // only the anchor's siblings from 2 on are taken, giving 2 and 3, while focus moves to 6.
        for (const Click& k : c.clicks)
            clickRow(*tree, rows[k.row], k.button, k.modifiers);
        // When a click is refused for the selection, focus still moves to the clicked row, as the
        // refused cases expect.
        EXPECT_EQ(selectedNumbers(), c.selected);
        EXPECT_EQ(tree->FocusedNode(), rows[c.focused]);
    }
}

TEST_F(VirtualTreeTest, SelectingByCodeFollowsTheSameRules)
{
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* a1 = add(a, 11, "a1");
    VirtualNode* a2 = add(a, 12, "a2");
    VirtualNode* b = add(nullptr, 2, "b");
    VirtualNode* b1 = add(b, 21, "b1");
    EXPECT_TRUE(tree->SetSelected(a1, true));
    EXPECT_TRUE(tree->SetSelected(a2, true));
    // b1 is a cousin of the selected rows and a is on another level, so both are refused while 11
    // and 12 stay selected.
    EXPECT_FALSE(tree->SetSelected(b1, true));
    EXPECT_FALSE(tree->SetSelected(a, true));
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{11, 12}));
    // Deleting a selected row drops it from the selection count.
    tree->DeleteNode(a1);
    EXPECT_EQ(tree->SelectedCount(), 1);
    // Deleting a takes a2 with it, so nothing is left selected.
    tree->DeleteNode(a);
    EXPECT_EQ(tree->SelectedCount(), 0);
    EXPECT_TRUE(tree->SetSelected(b1, true)) << "the level is free again once nothing is selected";
    // Moving the only selected row keeps it selected under its new parent.
    VirtualNode* c = add(nullptr, 3, "c");
    // The move succeeds and b1 stays selected under c.
    EXPECT_TRUE(tree->MoveTo(b1, c, amAddChildLast));
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{21}));
}

TEST_F(VirtualTreeTest, WithoutTheConstraintASelectionSpansLevelsInTreeOrder)
{
    // With the constraint off, rows on any level can be selected together.
    tree->SetSiblingSelectConstraint(false);
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* a1 = add(a, 11, "a1");
    VirtualNode* b = add(nullptr, 2, "b");
    VirtualNode* b1 = add(b, 21, "b1");
    tree->FullExpand();
    showTree();
    // Although b1 is clicked first, the selection is read back in tree order as 1, 11, 21.
    clickRow(*tree, b1);
    clickRow(*tree, a, Qt::LeftButton, Qt::ControlModifier);
    clickRow(*tree, a1, Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{1, 11, 21}));
    // Hiding a takes a and its child a1 out of the selection.
    tree->SetVisible(a, false); // hides a1 with it
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{21}));
    tree->SetVisible(a, true);
    EXPECT_TRUE(tree->SetSelected(a1, true));
    EXPECT_TRUE(tree->SetSelected(b, true));
    // b1 moves under a after a1, so in tree order the selection reads 11, 21, 2.
    EXPECT_TRUE(tree->MoveTo(b1, a, amAddChildLast));
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{11, 21, 2}));
    // Deleting a removes the selected a1 and b1 with it, leaving only b.
    tree->DeleteNode(a);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{2}));
    tree->ClearSelection();
    EXPECT_EQ(tree->SelectedCount(), 0);
    EXPECT_FALSE(tree->Selected(b));
}

TEST_F(VirtualTreeTest, DeletingTheSelectionTakesSubtreesOnce)
{
    tree->SetSiblingSelectConstraint(false);
    VirtualNode* group = add(nullptr, 1, "group");
    VirtualNode* inner = add(group, 11, "inner");
    add(inner, 111, "leaf");
    VirtualNode* keep = add(nullptr, 2, "keep");
    VirtualNode* gone = add(keep, 21, "gone");
    add(keep, 22, "stays");
    tree->SetSelected(group, true);
    // inner is selected inside a selected group, so its subtree is covered twice by the selection.
    tree->SetSelected(inner, true); // inside a selected group
    tree->SetSelected(gone, true);
    // The selected subtrees are removed without a node being freed twice; keep and its child stays
    // remain, giving a total of 2.
    tree->DeleteSelectedNodes();
    EXPECT_EQ(numbers(nullptr), (std::vector<int>{2}));
    EXPECT_EQ(numbers(keep), (std::vector<int>{22}));
    EXPECT_EQ(tree->SelectedCount(), 0);
    EXPECT_EQ(tree->TotalCount(), 2);
}

TEST_F(VirtualTreeTest, KeyboardMovesFocusAndSelection)
{
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* b = add(nullptr, 2, "b");
    VirtualNode* c = add(nullptr, 3, "c");
    showTree();
    clickRow(*tree, a);
    // Down moves focus and selection together to the next row.
    typeKey(tree.get(), Qt::Key_Down);
    EXPECT_EQ(tree->FocusedNode(), b);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{2}));
    // Shift with Down extends the selection from b to c instead of moving it.
    typeKey(tree.get(), Qt::Key_Down, QString(), Qt::ShiftModifier);
    EXPECT_EQ(tree->FocusedNode(), c);
    EXPECT_EQ(selectedNumbers(), (std::vector<int>{2, 3}));
}

// ---- focus ------------------------------------------------------------------------------

TEST_F(VirtualTreeTest, FocusChangesReportNodeAndColumn)
{
    VirtualNode* a = add(nullptr, 1, "a");
    VirtualNode* b = add(nullptr, 2, "b");
    std::vector<std::pair<VirtualNode*, int>> seen;
    // Each change of focus is reported with the node and the column that hold it.
    tree->OnFocusChanged = [&](VirtualStringTree*, VirtualNode* n, int column) { seen.push_back({n, column}); };
    showTree();
    // Clicking in column 2 sets the focused column as well as the node.
    clickRow(*tree, b, Qt::LeftButton, Qt::NoModifier, 2);
    EXPECT_EQ(tree->FocusedNode(), b);
    EXPECT_EQ(tree->FocusedColumn(), 2);
    // Focusing by code keeps the focused column, so the current index is a's cell in column 2.
    tree->SetFocusedNode(a);
    EXPECT_EQ(tree->currentIndex(), findIndex(tree->model(), a, 2));
    // Two reports: one for the click and one for the change made by code.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(b, 2));
    EXPECT_EQ(seen[1], std::make_pair(a, 2));
    tree->DeleteNode(a);
    // Deleting the focused node leaves no node focused.
    EXPECT_EQ(tree->FocusedNode(), nullptr) << "a deleted node loses the focus";
}

// ---- sorting -----------------------------------------------------------------------------

TEST_F(VirtualTreeTest, SortUsesOnCompareNodesInBothDirectionsStably)
{
    VirtualNode* acc = add(nullptr, 0, "acc");
    // Two rows share the value 3 and are told apart by their subjects c1 and c2, so stability can
    // be checked.
    const int values[] = {5, 3, 9, 3, 1};
    const char* tags[] = {"e", "c1", "i", "c2", "a"};
    for (int i = 0; i < 5; ++i)
        add(acc, values[i], tags[i]);
    tree->SetExpanded(acc, true);
    std::vector<int> columnsSeen;
    tree->OnCompareNodes = [&](VirtualStringTree* s, VirtualNode* x, VirtualNode* y, int column, int& result) {
        columnsSeen.push_back(column);
        // The result is the difference of the numbers, so a negative value puts x first; the
        // values are small, so the subtraction cannot overflow.
        result = s->GetNodeData<Row>(x)->Number - s->GetNodeData<Row>(y)->Number;
    };
    auto subjects = [&] {
        std::string out;
        for (VirtualNode* n = tree->GetFirstChild(acc); n; n = tree->GetNextSibling(n))
            out += tree->GetNodeData<Row>(n)->Subject.toStdString() + " ";
        return out;
    };
    const struct {
        const char* name;
        VTSortDirection direction;
        std::string order;
    } cases[] = {
        {"ascending", sdAscending, "a c1 c2 e i "},
        {"descending keeps equal rows in order", sdDescending, "i e c1 c2 a "},
    };
    // The descending case sorts the order left by the ascending one, so c1 still comes before c2
    // among the equal rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the account's children are sorted, on column 0.
        tree->Sort(acc, 0, c.direction);
        EXPECT_EQ(subjects(), c.order);
        // The view shows the same order.
        std::vector<int> model = shownNumbers(acc);
        // The model's rows follow the new order of the nodes.
        EXPECT_EQ(model, numbers(acc));
    }
    ASSERT_FALSE(columnsSeen.empty());
    // The column passed to Sort is the one the compare handler receives.
    EXPECT_EQ(columnsSeen.front(), 0);
    // Top-level rows keep their order when only children are sorted.
    EXPECT_EQ(numbers(nullptr), (std::vector<int>{0}));
}

TEST_F(VirtualTreeTest, SortColumnDirectionAndGlyph)
{
    QHeaderView* h = tree->header();
    VTHeader* header = tree->Header();
    // A new header has no sort column, and the Qt header shows no indicator.
    EXPECT_EQ(header->SortColumn(), NoColumn);
    EXPECT_EQ(h->sortIndicatorSection(), -1);
    // Setting the sort column and direction on the header moves the Qt header's sort indicator.
    header->SetSortColumn(1);
    header->SetSortDirection(sdDescending);
    EXPECT_EQ(h->sortIndicatorSection(), 1);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
    // Column -1 hides the indicator while keeping the direction.
    header->SetSortColumn(-1);
    EXPECT_EQ(h->sortIndicatorSection(), -1) << "sort column -1 shows no glyph";
    EXPECT_EQ(header->SortDirection(), sdDescending) << "the direction is kept";
}

TEST_F(VirtualTreeTest, HeaderClickReachesTheHandlerAndOnlyItMovesTheGlyph)
{
    showTree();
    // Starts at -2, a value no column and no NoColumn report can give, so a missing call shows.
    int clicked = -2;
    QPoint at;
    tree->OnHeaderClick = [&](VirtualStringTree* s, int column, Qt::MouseButton, Qt::KeyboardModifiers, int x,
                              int y) {
        clicked = column;
        at = QPoint(x, y);
        s->Header()->SetSortColumn(column);
        s->Header()->SetSortDirection(sdAscending);
    };
    QHeaderView* h = tree->header();
    // Ten pixels into column 2's section, in the header viewport's coordinates.
    const QPoint p(h->sectionViewportPosition(2) + 10, h->height() / 2);
    clickAt(h->viewport(), p);
    EXPECT_EQ(clicked, 2);
    // The handler gets the click position in the same header viewport coordinates the click was
    // sent in.
    EXPECT_EQ(at, p);
    // The indicator moves only because the handler sets the sort column and direction.
    EXPECT_EQ(h->sortIndicatorSection(), 2);
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::AscendingOrder);
    // Without a handler the glyph does not move by itself.
    tree->OnHeaderClick = nullptr;
    // With no handler, a click on column 1 leaves the indicator on column 2.
    clickAt(h->viewport(), QPoint(h->sectionViewportPosition(1) + 10, h->height() / 2));
    EXPECT_EQ(h->sortIndicatorSection(), 2);
}

// ---- incremental search ------------------------------------------------------------------

TEST_F(VirtualTreeTest, IncrementalSearchMovesForwardOverVisibleRowsAndWraps)
{
    // Substring match on the Subject, like the message list's handler.
    tree->OnIncrementalSearch = [](VirtualStringTree* s, VirtualNode* n, const QString& text, int& result) {
        // A result of 0 means the row matches and any other value means it does not; matching is a
        // case-insensitive substring test on the subject.
        result = s->GetNodeData<Row>(n)->Subject.toLower().contains(text.toLower()) ? 0 : 1;
    };
    // An hour, so the search buffer never times out between the keys a case types.
    tree->SetIncrementalSearchTimeout(60 * 60 * 1000);
    VirtualNode* acc = add(nullptr, 0, "account");
    VirtualNode* m1 = add(acc, 1, "hello world");
    VirtualNode* m2 = add(acc, 2, "cheap pills");
    VirtualNode* m3 = add(acc, 3, "meeting notes");
    VirtualNode* m4 = add(acc, 4, "hello again");
    VirtualNode* other = add(nullptr, 5, "second account");
    // other stays collapsed, so its child is never on screen and no case expects to find it.
    VirtualNode* hiddenChild = add(other, 6, "hello from a collapsed row");
    (void)hiddenChild;
    tree->SetExpanded(acc, true);
    showTree();

    // Each case gives the focus before typing, rows hidden during the case, the text typed, and
    // the row expected to hold focus afterwards.
    const struct {
        const char* name;
        VirtualNode* focusBefore;
        std::vector<VirtualNode*> hidden;
        QString typed;
        VirtualNode* found;
    } cases[] = {
        {"substring, not prefix", m1, {}, "pill", m2},
        {"a new search starts after the focused row", m1, {}, "hello", m4},
        {"wraps to the top", m4, {}, "hello", m1},
        {"hidden rows are skipped", m1, {m4}, "hello", m1},
        {"refining keeps a row that still matches", m2, {}, "ch", m2},
        {"no match leaves the focus", m3, {}, "zzz", m3},
    };
    // "cheap pills" contains both "h" and "he", so a search for "hello" can rest on that row until
    // "hel" rules it out; this is why typing "hello" from row 1 ends on row 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (VirtualNode* n : c.hidden)
            tree->SetVisible(n, false);
        tree->SetFocusedNode(c.focusBefore);
        // Clearing the buffer makes each case start a new search instead of extending the last
        // one.
        tree->CancelIncrementalSearch();
        typeText(tree.get(), c.typed);
        EXPECT_EQ(tree->FocusedNode(), c.found);
        // When a search moves the focus, the found row becomes the only one selected.
        if (c.found != c.focusBefore) {
            EXPECT_TRUE(tree->Selected(c.found));
            EXPECT_EQ(tree->SelectedCount(), 1);
        }
        // Rows hidden for a case are shown again so that later cases see every row.
        for (VirtualNode* n : c.hidden)
            tree->SetVisible(n, true);
    }

    // Another key (F3, say) ends the search, so replaying the text finds the next match.
    tree->SetFocusedNode(m1);
    tree->CancelIncrementalSearch();
    std::vector<int> keysSeen;
    // The handler is called for every key, typed letters included; setting key to 0 makes the tree
    // ignore F3 after the handler has run.
    tree->OnKeyDown = [&](VirtualStringTree* s, int& key, Qt::KeyboardModifiers) {
        keysSeen.push_back(key);
        if (key == Qt::Key_F3) {
            // By the time the handler sees F3, the key has already ended the search and emptied
            // the buffer.
            EXPECT_TRUE(s->SearchBuffer().isEmpty());
            // Typing "hello" from within the handler starts a new search after the row found by
            // "hel", so it wraps from m4 back to m1.
            typeText(s, "hello");
            key = 0;
        }
    };
    typeText(tree.get(), "hel");
    EXPECT_EQ(tree->FocusedNode(), m4);
    typeKey(tree.get(), Qt::Key_F3);
    EXPECT_EQ(tree->FocusedNode(), m1);
    EXPECT_EQ(keysSeen.front(), int(Qt::Key_H)) << "OnKeyDown sees typed keys too";

    // A pause longer than the time-out starts over.
    tree->OnKeyDown = nullptr;
    // A time-out of -1 means every pause counts as too long, so each key starts over and the
    // buffer ends up holding only the last letter.
    tree->SetIncrementalSearchTimeout(-1);
    tree->SetFocusedNode(m1);
    typeText(tree.get(), "hello");
    EXPECT_EQ(tree->SearchBuffer(), "o");
}

TEST_F(VirtualTreeTest, DefaultSearchIsAPrefixOfTheFocusedColumn)
{
    tree->SetIncrementalSearchTimeout(60 * 60 * 1000);
    add(nullptr, 1, "apple");
    VirtualNode* b = add(nullptr, 2, "banana");
    add(nullptr, 3, "cherry banana");
    // Without a search handler the typed text is matched against the start of the focused column's
    // text.
    tree->SetFocusedColumn(1);
    // "ba" finds "banana" and not "cherry banana", which contains the text but does not begin with
    // it.
    typeText(tree.get(), "ba");
    EXPECT_EQ(tree->FocusedNode(), b);
}

// ---- look and events -----------------------------------------------------------------------

TEST_F(VirtualTreeTest, CellTextsFontsImagesAndAlignmentComeFromTheEvents)
{
    VirtualNode* acc = add(nullptr, 7, "account");
    // Two empty icons, so that image index 1 is within the list.
    tree->SetImages({QIcon(), QIcon()});
    // Top-level rows get a bold font, and column 2 gets red text.
    tree->OnPaintText = [](VirtualStringTree* s, QFont& font, QColor& color, VirtualNode* n, int column, VTTextType) {
        if (s->GetNodeLevel(n) == 0)
            font.setBold(true);
        if (column == 2)
            color = Qt::red;
    };
    std::vector<std::pair<VTImageKind, int>> asked;
    // Each image request is recorded as its kind and column; the image returned is always index 1.
    tree->OnGetImageIndex = [&](VirtualStringTree*, VirtualNode*, VTImageKind kind, int column, bool&, int& index) {
        asked.push_back({kind, column});
        index = 1;
    };
    QAbstractItemModel* m = tree->model();
    const QModelIndex i0 = findIndex(m, acc, 0), i2 = findIndex(m, acc, 2);
    EXPECT_EQ(i0.data().toString(), "7");
    EXPECT_EQ(i2.data().toString(), "account");
    EXPECT_TRUE(i0.data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(i2.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    // Only the horizontal part is compared, because the role may also carry vertical alignment
    // bits.
    EXPECT_EQ(i0.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
    i0.data(Qt::DecorationRole);
    // Once the row is selected, the same request asks for the selected image.
    tree->SetSelected(acc, true);
    i0.data(Qt::DecorationRole);
    i2.data(Qt::DecorationRole); // only the first column has an image
    // Three decoration requests give only two calls, because column 2 is never asked for an image.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(ikNormal, 0));
    EXPECT_EQ(asked[1], std::make_pair(ikSelected, 0));
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Subject");
    showTree();
    // For a row on screen, the display rectangle equals the view's rectangle for the same cell.
    EXPECT_EQ(tree->GetDisplayRect(acc, 2), tree->visualRect(i2));
    tree->SetVisible(acc, false);
    // A hidden row has no display rectangle.
    EXPECT_TRUE(tree->GetDisplayRect(acc, 2).isEmpty());
    EXPECT_EQ(tree->Header()->ColumnWidth(1), 200);
}

TEST_F(VirtualTreeTest, RowsArePaintedWithTheEraseColour)
{
    VirtualNode* a = add(nullptr, 1, "a");
    int erased = 0;
    tree->OnBeforeItemErase = [&](VirtualStringTree*, QPainter*, VirtualNode* n, const QRect&, QColor& color,
                                  VTItemEraseAction& action) {
        EXPECT_EQ(n, a);
        ++erased;
        color = QColor(192, 192, 255);
        // eaColor fills the row's background with the colour the handler set.
        action = eaColor;
    };
    showTree();
    const QImage shot = tree->viewport()->grab().toImage();
    EXPECT_GT(erased, 0);
    const QRect r = tree->visualRect(findIndex(tree->model(), a, 2));
    // The probe is 2 pixels inside the right edge of column 2, away from the short text at the
    // left of the cell, so it reads background.
    const QPoint probe(r.right() - 2, r.center().y());
    EXPECT_EQ(QColor(shot.pixel(probe)), QColor(192, 192, 255));

    // A selected row is highlighted, unless selection drawing is off.
    tree->SetSelected(a, true);
    // Selection highlighting paints over the erase colour.
    EXPECT_NE(QColor(tree->viewport()->grab().toImage().pixel(probe)), QColor(192, 192, 255));
    // With selection drawing off, the selected row shows the erase colour again.
    tree->SetDrawSelection(false);
    EXPECT_EQ(QColor(tree->viewport()->grab().toImage().pixel(probe)), QColor(192, 192, 255));
}

// The regions the viewport is asked to paint.
struct PaintRecorder : QObject {
    explicit PaintRecorder(QWidget* w) { w->installEventFilter(this); }
    // Returns false so the viewport still paints. The regions of every paint event are joined, so
    // one bounding rectangle covers all the painting that happened.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
    QRegion painted;
};

TEST_F(VirtualTreeTest, AChangedRowRepaintsOnlyItselfAndOnlyOnScreen)
{
    std::vector<VirtualNode*> rows;
    // A thousand rows in a 400-pixel-high view, so most of them are below the visible area.
    for (int i = 0; i < 1000; ++i)
        rows.push_back(add(nullptr, i, "row"));
    showTree();
    PaintRecorder recorder(tree->viewport());
    const QRect fifth = tree->visualRect(findIndex(tree->model(), rows[5], 0));
    // Invalidating a row is expected to repaint its full width across all columns and only its
    // height.
    const QRect full = tree->viewport()->rect();
    struct Case {
        const char* what;
        std::function<void()> change;
        QRect expected;  // what is painted (empty: nothing)
    };
    const std::vector<Case> cases = {
        {"a row on screen", [&] { tree->InvalidateNode(rows[5]); },
         QRect(0, fifth.top(), full.width(), fifth.height())},
        {"a row below the screen", [&] { tree->InvalidateNode(rows[900]); }, QRect()},
        {"a row's check state", [&] { tree->SetCheckStateSilently(rows[5], csCheckedNormal); },
         QRect(0, fifth.top(), full.width(), fifth.height())},
        {"the whole tree", [&] { tree->Invalidate(); }, full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pending painting from setup or the previous case is done before recording starts, so it
        // does not count for this case.
        QApplication::processEvents();
        recorder.painted = QRegion();
        c.change();
        QApplication::processEvents();
        // An empty region's bounding rectangle is an empty QRect, which is what the off-screen
        // case expects.
        EXPECT_EQ(recorder.painted.boundingRect(), c.expected);
    }
    // After scrolling, a row repaints where it is now.
    tree->verticalScrollBar()->setValue(3);
    QApplication::processEvents();
    const QRect moved = tree->visualRect(findIndex(tree->model(), rows[5], 0));
    ASSERT_NE(moved.top(), fifth.top());
    recorder.painted = QRegion();
    tree->InvalidateNode(rows[5]);
    QApplication::processEvents();
    EXPECT_EQ(recorder.painted.boundingRect(), QRect(0, moved.top(), full.width(), moved.height()));
}

TEST_F(VirtualTreeTest, DeferredRefreshBatchesRowsAndRepaintsButNodesStayExact)
{
    VirtualNode* account = add(nullptr, 0, "account");
    tree->SetExpanded(account, true);
    showTree();
    PaintRecorder recorder(tree->viewport());
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(tree->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    // A minute, so the refresh timer does not fire during the checks that follow.
    tree->SetDeferredRefresh(60000);
    // A pass: rows listed hidden, then shown one by one, every other one.
    std::vector<VirtualNode*> rows;
    // Each row is added hidden, as a pass that lists rows first would add them.
    for (int i = 1; i <= 100; ++i) {
        rows.push_back(add(account, i, "message"));
        tree->SetVisible(rows.back(), false);
    }
    // Every other row is shown, 50 in all, numbered 1, 3, 5 and so on.
    for (int i = 0; i < 100; i += 2) {
        tree->SetVisible(rows[i], true);
        tree->InvalidateNode(rows[i]);
    }
    QApplication::processEvents();
    // The nodes know at once; the view waits.
    EXPECT_EQ(tree->ChildCount(account), 100);
    EXPECT_TRUE(tree->IsVisible(rows[0]));
    EXPECT_EQ(tree->GetNextVisible(account), rows[0]);
    // The model under the account is still empty: the view has taken in none of the new rows.
    EXPECT_EQ(tree->model()->rowCount(findIndex(tree->model(), account)), 0);
    EXPECT_TRUE(inserted.empty());
    EXPECT_TRUE(recorder.painted.isEmpty());
    // A row the view has not taken in has no valid display rectangle.
    EXPECT_FALSE(tree->GetDisplayRect(rows[0], 0).isValid());

    // The refresh brings them in one run, and repaints.
    tree->RefreshView();
    QApplication::processEvents();
    // The 50 shown rows arrive in one insertion covering positions 0 to 49.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 49}}));
    EXPECT_EQ(shownNumbers(account).size(), 50u);
    EXPECT_EQ(shownNumbers(account).front(), 1);
    EXPECT_FALSE(recorder.painted.isEmpty());
    EXPECT_TRUE(tree->GetDisplayRect(rows[0], 0).isValid());

    // Ending the deferral refreshes at once; from then on changes show at once.
    inserted.clear();
    // While the refresh is still deferred, showing row 2 inserts nothing into the model.
    tree->SetVisible(rows[1], true);
    EXPECT_TRUE(inserted.empty());
    // Ending the deferral refreshes at once, and row 2 goes in at position 1, between rows 1 and
    // 3.
    tree->SetDeferredRefresh(0);
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{1, 1}}));
    // With no deferral, row 4 is inserted at once, making 52 rows.
    tree->SetVisible(rows[3], true);
    EXPECT_EQ(inserted.size(), 2u);
    EXPECT_EQ(shownNumbers(account).size(), 52u);

    // The refresh timer brings the view in step without being asked.
    tree->SetDeferredRefresh(20);
    tree->SetVisible(rows[5], true);
    EXPECT_EQ(shownNumbers(account).size(), 52u);
    EXPECT_TRUE(WaitUntil([&] { return shownNumbers(account).size() == 53u; }, 5000));
    // Deferral is switched off again before the test ends.
    tree->SetDeferredRefresh(0);
}

TEST_F(VirtualTreeTest, ColumnPositionsAndResizeEvents)
{
    VTHeader* h = tree->Header();
    // A fourth column, so column positions are permutations of four.
    h->AddColumn("Kind", 45);
    std::vector<int> resized;
    tree->OnColumnResize = [&](VirtualStringTree*, int column) { resized.push_back(column); };
    h->SetColumnWidth(2, 150);
    h->SetColumnWidth(2, 150); // unchanged: no event, so mirrored trees do not loop
    EXPECT_EQ(resized, (std::vector<int>{2}));
    // Column 0 goes to the last position and column 3 to the first.
    EXPECT_TRUE(h->SetColumnPositions({3, 2, 1, 0}));
    EXPECT_EQ(h->ColumnPosition(0), 3);
    EXPECT_EQ(h->ColumnPosition(3), 0);
    EXPECT_FALSE(h->SetColumnPositions({0, 0, 1, 2})) << "not a permutation";
    EXPECT_FALSE(h->SetColumnPositions({0, 1, 2})) << "wrong count";
    // Refused position lists leave the earlier arrangement in place.
    EXPECT_EQ(h->ColumnPosition(0), 3);
}

TEST_F(VirtualTreeTest, StretchedColumnTakesTheSpareWidthAndKeepsTheWidthLastSet)
{
    VTHeader* h = tree->Header();
    for (const int stretched : {1, 2}) {
        SCOPED_TRACE(stretched);
        // The width the column was added with: 200 for Subject, 120 for From.
        const int designed = h->ColumnWidth(stretched);
        h->SetStretchColumn(stretched);
        tree->resize(900, 300);
        tree->show();
        const auto sections = [&] {
            int sum = 0;
            for (int c = 0; c < h->ColumnCount(); ++c)
                sum += tree->header()->sectionSize(c);
            return sum;
        };
        // The columns fill the view; only the stretched one grows.
        ASSERT_TRUE(WaitUntil([&] { return sections() == tree->viewport()->width(); }));
        EXPECT_GT(tree->header()->sectionSize(stretched), designed);
        for (int c = 0; c < h->ColumnCount(); ++c)
            if (c != stretched) {
                EXPECT_EQ(tree->header()->sectionSize(c), h->ColumnWidth(c)) << c;
            }
        // Wider: the room goes to the stretched column alone.
        const int before = tree->header()->sectionSize(stretched);
        tree->resize(1100, 300);
        ASSERT_TRUE(WaitUntil([&] { return sections() == tree->viewport()->width(); }));
        // Widening the window by 200 pixels widens the viewport by the same amount, and the
        // stretched column takes all of it.
        EXPECT_EQ(tree->header()->sectionSize(stretched), before + 200);
        // ColumnWidth reports the width last set, not the stretched width on screen.
        EXPECT_EQ(h->ColumnWidth(stretched), designed) << "reported as last set";
        // Setting a width while stretched changes the reported width, while the column on screen
        // stays wider.
        h->SetColumnWidth(stretched, 90);
        EXPECT_EQ(h->ColumnWidth(stretched), 90);
        EXPECT_GT(tree->header()->sectionSize(stretched), 90) << "still stretched";
        // With no stretch column, the section shrinks to the width last set.
        h->SetStretchColumn(NoColumn);
        EXPECT_EQ(tree->header()->sectionSize(stretched), 90);
        // The designed width is restored and the tree hidden, so the next pass starts from the
        // same layout.
        h->SetColumnWidth(stretched, designed);
        tree->hide();
    }
}

TEST_F(VirtualTreeTest, DoubleClickAndEditing)
{
    VirtualNode* a = add(nullptr, 1, "old");
    int dbl = 0;
    tree->OnDblClick = [&](VirtualStringTree*) { ++dbl; };
    bool allow = false;
    tree->OnEditing = [&](VirtualStringTree*, VirtualNode* n, int column, bool& allowed) {
        EXPECT_EQ(n, a);
        EXPECT_EQ(column, 1);
        allowed = allow;
    };
    QString newText;
    tree->OnNewText = [&](VirtualStringTree*, VirtualNode*, int, const QString& text) { newText = text; };
    showTree();
    const QPoint p = tree->visualRect(findIndex(tree->model(), a, 1)).center();
    // A double click is sent on its own, with no press or release around it, and OnDblClick fires
    // once.
    sendMouse(tree->viewport(), QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(dbl, 1);

    // Editing is refused while the OnEditing handler denies it, and EditNode returns false.
    EXPECT_FALSE(tree->EditNode(a, 1));
    allow = true;
    ASSERT_TRUE(tree->EditNode(a, 1));
    // The editor is a line edit placed on the viewport and starts with the cell's text.
    auto* editor = tree->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "old");
    editor->setText("new");
    // Return commits the edit, which reaches OnNewText with the new text.
    typeKey(editor, Qt::Key_Return);
    QApplication::processEvents(); // the editor commits from the event loop
    EXPECT_EQ(newText, "new");
}

// Random changes, each checked against what the model and the view show: the
// model's rows must be the visible children in order, and walking the view's
// rows must give the tree's own walk over rows on screen. With the refresh
// deferred, the view lags but never shows a node that is gone, and each
// refresh brings it in step again.
TEST_F(VirtualTreeTest, RandomChangesKeepModelAndViewInStep)
{
    // Runs with no deferral and with a 250-millisecond deferral. ASSERT_NO_FATAL_FAILURE stops the
    // test when an assertion inside the helper has returned early.
    for (const int deferred : {0, 250})
        ASSERT_NO_FATAL_FAILURE(randomChanges(deferred)) << "deferred " << deferred;
}

void VirtualTreeTest::randomChanges(int deferred)
{
    // Rebuilding the fixture gives the second run an empty tree of its own.
    TearDown();
    SetUp();
    showTree();
    tree->SetDeferredRefresh(deferred);
    // A fixed seed, so a failing step repeats with the same sequence of changes.
    std::mt19937 random(20261214);
    std::vector<VirtualNode*> nodes;
    int next = 1;
    // Comparing numbers modulo 7 makes many rows equal, such as 3 and 10, so sorts must keep equal
    // rows in place.
    tree->OnCompareNodes = [](VirtualStringTree* s, VirtualNode* a, VirtualNode* b, int, int& result) {
        result = s->GetNodeData<Row>(a)->Number % 7 - s->GetNodeData<Row>(b)->Number % 7;
    };
    // Picks a random live node, or null when there are none; callers use null as the top level or
    // skip the change.
    auto pick = [&]() -> VirtualNode* {
        return nodes.empty() ? nullptr : nodes[random() % nodes.size()];
    };
    // The list has to be pruned before DeleteNode, because the freed nodes' parent chains cannot
    // be read afterwards.
    auto forget = [&](VirtualNode* gone) {
        // Drop the node and its subtree from the list of live nodes.
        std::vector<VirtualNode*> keep;
        for (VirtualNode* n : nodes) {
            bool inside = false;
            // The walk goes up through Parent(), which reaches the root node above the top level,
            // and stops at null.
            for (VirtualNode* p = n; p; p = p->Parent())
                if (p == gone)
                    inside = true;
            if (!inside)
                keep.push_back(n);
        }
        nodes.swap(keep);
    };
    // Checks that the model's rows under a node are exactly its visible children in order, each
    // with the right internal pointer and parent, recursing into collapsed rows as well.
    std::function<void(VirtualNode*, const QModelIndex&)> checkModel = [&](VirtualNode* parent, const QModelIndex& pi) {
        QAbstractItemModel* m = tree->model();
        std::vector<VirtualNode*> visibleKids;
        for (VirtualNode* k = tree->GetFirstChild(parent); k; k = tree->GetNextSibling(k))
            if (tree->IsVisible(k))
                visibleKids.push_back(k);
        ASSERT_EQ(m->rowCount(pi), static_cast<int>(visibleKids.size()));
        for (int r = 0; r < static_cast<int>(visibleKids.size()); ++r) {
            const QModelIndex i = m->index(r, 0, pi);
            ASSERT_EQ(i.internalPointer(), visibleKids[r]);
            ASSERT_EQ(m->parent(i), pi);
            checkModel(visibleKids[r], i);
        }
    };
    // While deferred: the model's rows are live nodes among their parent's
    // children, in order.
    std::function<void(const QModelIndex&)> checkLagging = [&](const QModelIndex& pi) {
        QAbstractItemModel* m = tree->model();
        int lastIndex = -1;
        for (int r = 0; r < m->rowCount(pi); ++r) {
            const QModelIndex i = m->index(r, 0, pi);
            auto* node = static_cast<VirtualNode*>(i.internalPointer());
            ASSERT_NE(std::find(nodes.begin(), nodes.end(), node), nodes.end());
            ASSERT_EQ(m->parent(i), pi);
            // Strictly rising sibling indexes mean the lagging model keeps the nodes' order even
            // where rows are missing.
            ASSERT_GT(node->Index(), lastIndex);
            lastIndex = node->Index();
            checkLagging(i);
        }
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        // Twelve outcomes: 0 to 2 add a child, 3 inserts a sibling, 4 deletes, 5 and 6 toggle
        // visibility and expansion, 7 moves, 8 sorts, 9 selects and focuses, 10 batches, and 11
        // falls to the default.
        const int op = random() % 12;
        SCOPED_TRACE("op " + std::to_string(op));
        VirtualNode* n = pick();
        switch (op) {
        case 0:
        case 1:
        case 2:
            // One addition in three goes to the top level; the others go under the picked node, or
            // also to the top level when the list is empty.
            nodes.push_back(add(random() % 3 == 0 ? nullptr : n, next++, "x"));
            break;
        case 3:
            if (n) {
                VirtualNode* m = tree->InsertNode(n, random() % 2 ? amInsertBefore : amInsertAfter);
                tree->GetNodeData<Row>(m)->Number = next++;
                nodes.push_back(m);
            }
            break;
        case 4:
            if (n) {
                // The node and its subtree leave the list before the tree frees them.
                forget(n);
                tree->DeleteNode(n);
            }
            break;
        case 5:
            if (n)
                tree->SetVisible(n, !tree->IsVisible(n));
            break;
        case 6:
            if (n)
                tree->SetExpanded(n, !tree->Expanded(n));
            break;
        case 7:
            // The move may be refused, for example when the target lies inside n's subtree; the
            // result is ignored, and the count check below still holds either way.
            if (VirtualNode* target = pick())
                tree->MoveTo(n, target, static_cast<VTAttachMode>(random() % 4));
            break;
        case 8:
            // Sorts n's children, or the top level when null is chosen.
            tree->Sort(random() % 2 ? n : nullptr, 0, random() % 2 ? sdAscending : sdDescending);
            break;
        case 9:
            if (n)
                tree->SetSelected(n, true);
            // The node to focus may be null.
            tree->SetFocusedNode(pick());
            break;
        case 10: {
            // Five visibility toggles and five additions are made inside one update batch.
            tree->BeginUpdate();
            for (int i = 0; i < 5; ++i) {
                if (VirtualNode* m = pick())
                    tree->SetVisible(m, !tree->IsVisible(m));
                nodes.push_back(add(pick(), next++, "y"));
            }
            tree->EndUpdate();
            break;
        }
        default:
            // One time in four, every child of n is deleted, reading the first child again after
            // each deletion; otherwise n is shown.
            if (n && random() % 4 == 0) {
                for (VirtualNode* k = tree->GetFirstChild(n); k; k = tree->GetFirstChild(n)) {
                    forget(k);
                    tree->DeleteNode(k);
                }
            } else if (n) {
                tree->SetVisible(n, true);
            }
            break;
        }
        // The tree's node count must equal the test's list, so a missed or extra deletion is
        // caught at once.
        ASSERT_EQ(tree->TotalCount(), static_cast<int>(nodes.size()));
        // With a deferral, only the lagging check runs on most steps; every third step refreshes
        // and then falls through to the full checks.
        if (deferred) {
            checkLagging(QModelIndex());
            if (step % 7 == 0)
                QApplication::processEvents(); // the view lays out and paints what it has
            if (step % 3 != 0)
                continue;
            tree->RefreshView();
        }
        checkModel(nullptr, QModelIndex());
        if (step % 10 == 0)
            QApplication::processEvents(); // let the view lay out and paint
        // The view's rows, top to bottom, are the rows on screen.
        std::vector<void*> viewRows, ourRows;
        // indexBelow walks the view's rows top to bottom through expanded rows only, which must
        // match the tree's walk over rows on screen.
        for (QModelIndex i = tree->model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
            viewRows.push_back(i.internalPointer());
        for (VirtualNode* v = tree->GetFirstVisible(); v; v = tree->GetNextVisible(v))
            ourRows.push_back(v);
        ASSERT_EQ(viewRows, ourRows);
        // When the focused node is on screen, the view's current index points at it.
        if (tree->FocusedNode() && tree->FullyVisible(tree->FocusedNode())) {
            ASSERT_EQ(tree->currentIndex().internalPointer(), tree->FocusedNode());
        }
        // Counting selected nodes one by one must agree with SelectedCount.
        int selected = 0;
        for (VirtualNode* v = tree->GetFirst(); v; v = tree->GetNext(v))
            selected += tree->Selected(v) ? 1 : 0;
        ASSERT_EQ(selected, tree->SelectedCount());
    }
}

// Qt delivers drag events only from a real drag, so the test calls the
// tree's handlers directly.
struct DndTree : VirtualStringTree {
    using VirtualStringTree::dragMoveEvent;
    using VirtualStringTree::dropEvent;
};

TEST_F(VirtualTreeTest, DragOverAndDropReportTargetAndMode)
{
    DndTree t;
    t.SetNodeDataType<Row>();
    t.Header()->AddColumn("N", 60);
    t.Header()->AddColumn("Subject", 200);
    auto addTo = [&](VirtualNode* parent, int number) {
        VirtualNode* n = t.AddChild(parent);
        t.GetNodeData<Row>(n)->Number = number;
        return n;
    };
    VirtualNode* a = addTo(nullptr, 1);
    VirtualNode* b = addTo(nullptr, 2);
    VirtualNode* c = addTo(nullptr, 3);
    // Dragging is turned on for this tree; the drag events below are then handed straight to its
    // handlers.
    t.SetDragEnabled(true);
    t.resize(600, 400);
    t.show();
    QApplication::processEvents();
    std::vector<std::pair<VirtualNode*, VTDropMode>> over;
    // Records the target node and drop mode for each drag move, and refuses any drop on c.
    t.OnDragOver = [&](VirtualStringTree* s, VirtualStringTree*, Qt::KeyboardModifiers, const QPoint&, VTDropMode mode,
                       bool& accept) {
        over.push_back({s->DropTargetNode(), mode});
        accept = s->DropTargetNode() != c; // c refuses drops
    };
    // A drop onto a node moves a to be that node's last child.
    t.OnDragDrop = [&](VirtualStringTree* s, VirtualStringTree*, Qt::KeyboardModifiers, const QPoint&,
                       VTDropMode mode) {
        if (mode == dmOnNode)
            s->MoveTo(a, s->DropTargetNode(), amAddChildLast);
    };
    QMimeData mime;
    // A format of the tree's own, which is accepted; the plain-text data at the end is refused.
    mime.setData("application/x-tarnock-tree-node", QByteArray("node"));
    const QRect rb = t.visualRect(findIndex(t.model(), b, 1));
    const QRect rc = t.visualRect(findIndex(t.model(), c, 1));
    // The event is ignored first, so its accepted flag afterwards shows only what the tree
    // decided.
    auto move = [&](QPoint p, const QMimeData* data) {
        QDragMoveEvent e(p, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        e.ignore();
        t.dragMoveEvent(&e);
        return e.isAccepted();
    };
    // Near the top of b's row the mode is above, at the centre it is on the node, and near the
    // bottom it is below.
    EXPECT_TRUE(move(QPoint(rb.center().x(), rb.top() + 1), &mime));
    EXPECT_TRUE(move(rb.center(), &mime));
    EXPECT_TRUE(move(QPoint(rb.center().x(), rb.bottom() - 1), &mime));
    EXPECT_FALSE(move(rc.center(), &mime));
    ASSERT_EQ(over.size(), 4u);
    EXPECT_EQ(over[0], std::make_pair(b, dmAbove));
    EXPECT_EQ(over[1], std::make_pair(b, dmOnNode));
    EXPECT_EQ(over[2], std::make_pair(b, dmBelow));
    EXPECT_EQ(over[3], std::make_pair(c, dmOnNode));

    // Dropped onto b's centre, a becomes b's child and leaves the top level with 2 and 3.
    QDropEvent drop(QPointF(rb.center()), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    t.dropEvent(&drop);
    std::vector<int> top;
    for (VirtualNode* n = t.GetFirstChild(nullptr); n; n = t.GetNextSibling(n))
        top.push_back(t.GetNodeData<Row>(n)->Number);
    EXPECT_EQ(top, (std::vector<int>{2, 3}));
    EXPECT_EQ(t.GetFirstChild(b), a);
    // After the drop no target node remains set.
    EXPECT_EQ(t.DropTargetNode(), nullptr);

    // Other programs' drops are refused.
    QMimeData foreign;
    foreign.setText("x");
    EXPECT_FALSE(move(rb.center(), &foreign));
}

} // namespace
