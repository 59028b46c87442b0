// The rules editor's commands on a plain rules tree: where a new rule goes,
// adding and changing from the editor's fields, moving up and down,
// grouping and unfolding, drag and drop, the check-box rules and the cell
// edits. Each case starts from a tree in text form and compares the whole
// tree afterwards in the same form.
#include "classify/rule_editing.h"
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// A parse failure is reported but the test goes on with whatever tree came back, so later checks
// show what was lost.
RuleTree Tree(const char* text)
{
    RuleTree tree;
    QString error;
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return tree;
}

// The first node in tree order whose Object or Value is the text.
RuleNode Find(const RuleTree& tree, const QByteArray& text, RuleNode from = nullptr)
{
    // Tree order without recursion. Siblings are pushed last to first, so the first one pops first
    // and its children are pushed before its next sibling is reached. Value texts such as "*b*"
    // let a case name one rule among several with the same object. A null from starts at the top
    // level.
    std::vector<RuleNode> todo;
    for (RuleNode n = tree.LastChild(from); n; n = tree.PreviousSibling(n))
        todo.push_back(n);
    while (!todo.empty()) {
        RuleNode n = todo.back();
        todo.pop_back();
        const RuleNodeData* r = tree.Record(n);
        if (RuleText(r->Object) == text || RuleText(r->Value) == text)
            return n;
        for (RuleNode c = tree.LastChild(n); c; c = tree.PreviousSibling(c))
            todo.push_back(c);
    }
    ADD_FAILURE() << "no node " << text.constData();
    return nullptr;
}

// Node handles are const. This drops the const so a test can clear the Expanded bit directly;
// parsed groups start expanded, as the cases rely on.
RuleTree::Node* Mut(RuleNode n)
{
    return const_cast<RuleTree::Node*>(static_cast<const RuleTree::Node*>(n));
}

// A tree where the cases move things about: a spam group with three rules,
// a mail rule, a spam group with a nested spam group, a last spam rule.
const char kTree[] = "Junk | OR | any of the following | Spam | 0\n"
                     "  Subject | contains | *a* | Spam | 10\n"
                     "  Subject | contains | *b* | Spam | 20\n"
                     "  Subject | contains | *c* | Spam | 30\n"
                     "To | exists | d | Mail | 0\n"
                     "Outer | OR | any of the following | Spam | 0\n"
                     "  Inner | AND | all of the following | Spam | 0\n"
                     "    From | contains | *e* | Spam | 40\n"
                     "    From | contains | *f* | Spam | 50\n"
                     "X-Mailer | contains | *g* | Spam | 0\n";

// One edit on a tree given in text. changed is the command's own return value, and expect is the
// whole tree afterwards, so changes outside the target also show up.
struct TreeCase {
    const char* name;
    const char* start;
    std::function<bool(RuleTree&)> edit;
    bool changed;        // what the command reports
    const char* expect;  // the whole tree afterwards
};

// Each case parses its own start tree, so no case sees another's edits.
void RunCases(const std::vector<TreeCase>& cases)
{
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RuleTree tree = Tree(c.start);
        EXPECT_EQ(c.edit(tree), c.changed);
        EXPECT_EQ(FormatRuleTreeText(tree), QByteArray(c.expect));
    }
}

// The likelihood is given as typed text and defaults to "0".
RuleFields Fields(const char* object, int type, const char* value, std::uint8_t kind, const char* likelihood = "0")
{
    return RuleFields{object, type, value, kind, likelihood};
}

TEST(RuleEditing, AddPlacesTheNewRuleByTheFocusedNodeAndTheKind)
{
    const RuleFields spam = Fields("Subject", RuleCheck::Contains, "*new*", kKindSpam, "70");
    const RuleFields mail = Fields("Subject", RuleCheck::Contains, "*new*", kKindMail, "70");
    // A focus of nullptr stands for nothing focused. Otherwise the focused node is looked up in
    // the case's own parsed tree when the edit runs.
    auto add = [](const char* focus, RuleFields f) {
        return [focus, f](RuleTree& t) { return AddRule(t, focus ? Find(t, focus) : nullptr, f) != nullptr; };
    };
    // A focused group or rule decides where the new rule goes. A mail rule never lands inside a
    // spam group; it goes after the group that holds the focused rule. A spam rule focused inside
    // a spam group lands right after that rule. A nested expanded group takes it as its first
    // child.
    RunCases({
        {"into an empty tree", "", add(nullptr, spam), true, "Subject | contains | *new* | Spam | 70\n"},
        {"no focus: last at the top level",
         "A | exists | - | Spam | 0\nB | exists | - | Mail | 0\n", add(nullptr, mail), true,
         "A | exists | - | Spam | 0\nB | exists | - | Mail | 0\nSubject | contains | *new* | Mail | 70\n"},
        {"a focused top-level rule gets it right after",
         "A | exists | - | Spam | 0\nB | exists | - | Mail | 0\n", add("A", mail), true,
         "A | exists | - | Spam | 0\nSubject | contains | *new* | Mail | 70\nB | exists | - | Mail | 0\n"},
        {"a focused expanded top-level group of the kind: after the group",
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\nB | exists | - | Mail | 0\n", add("G", spam), true,
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\nSubject | contains | *new* | Spam | 70\n"
         "B | exists | - | Mail | 0\n"},
        {"mail while a rule in a spam group is focused: after that group",
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\n  C | exists | - | Spam | 0\nB | exists | - | Mail | 0\n",
         add("A", mail), true,
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\n  C | exists | - | Spam | 0\n"
         "Subject | contains | *new* | Mail | 70\nB | exists | - | Mail | 0\n"},
        {"spam while a rule in a spam group is focused: after that rule",
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\n  C | exists | - | Spam | 0\n", add("A", spam), true,
         "G | OR | x | Spam | 0\n  A | exists | - | Spam | 0\n  Subject | contains | *new* | Spam | 70\n"
         "  C | exists | - | Spam | 0\n"},
        {"an expanded nested group whose parent has the kind: first inside it",
         "G | OR | x | Spam | 0\n  H | AND | y | Spam | 0\n    A | exists | - | Spam | 0\n", add("H", spam), true,
         "G | OR | x | Spam | 0\n  H | AND | y | Spam | 0\n    Subject | contains | *new* | Spam | 70\n"
         "    A | exists | - | Spam | 0\n"},
    });

    // A collapsed nested group gets the new rule after it.
    RuleTree t = Tree("G | OR | x | Spam | 0\n  H | AND | y | Spam | 0\n    A | exists | - | Spam | 0\n");
    // Clearing Expanded on H alone; with H collapsed the new rule goes after H inside G instead of
    // into H.
    Mut(Find(t, "H"))->base.states &= static_cast<std::uint16_t>(~vtstate::Expanded);
    AddRule(t, Find(t, "H"), spam);
    EXPECT_EQ(FormatRuleTreeText(t), "G | OR | x | Spam | 0\n  H | AND | y | Spam | 0\n    A | exists | - | Spam | 0\n"
                                     "  Subject | contains | *new* | Spam | 70\n");
}

// CheckRuleFields names the first missing field. Every problem has a message text. Fields that
// pass are stored by AddRule as one rule in an empty tree. Check types that need no value store
// "-" whatever was typed, and a likelihood text that is no number stores 0.
TEST(RuleEditing, TheFieldsAreCheckedAndStoredWithoutCommasOrEmptyTexts)
{
    struct Case {
        const char* name;
        RuleFields fields;
        RuleFieldsProblem problem;
        const char* stored;  // the new rule's line, when added
    };
    const Case cases[] = {
        {"no object", Fields("", 0, "*x*", kKindSpam), RuleFieldsProblem::NoObject, ""},
        {"no check type", Fields("To", -1, "*x*", kKindSpam), RuleFieldsProblem::NoCheckType, ""},
        {"contains without a value", Fields("To", RuleCheck::Contains, "", kKindSpam), RuleFieldsProblem::NoValue, ""},
        {"does not contain without a value", Fields("To", RuleCheck::ContainsNot, "", kKindSpam),
         RuleFieldsProblem::NoValue, ""},
        {"larger than without a value stores -", Fields("[Size]", RuleCheck::LargerThan, "", kKindSpam, "5"),
         RuleFieldsProblem::None, "[Size] | larger than | - | Spam | 5\n"},
        {"exists stores - whatever was typed", Fields("To", RuleCheck::Exists, "anything", kKindMail),
         RuleFieldsProblem::None, "To | exists | - | Mail | 0\n"},
        {"commas become ~ in object and value", Fields("X-A,B", RuleCheck::Contains, "*a,b,*", kKindSpam, "30"),
         RuleFieldsProblem::None, "X-A~B | contains | *a~b~* | Spam | 30\n"},
        {"a likelihood that is no number gives 0", Fields("To", RuleCheck::Contains, "*x*", kKindSpam, "abc"),
         RuleFieldsProblem::None, "To | contains | *x* | Spam | 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckRuleFields(c.fields), c.problem);
        if (c.problem != RuleFieldsProblem::None) {
            EXPECT_FALSE(RuleFieldsProblemText(c.problem).isEmpty());
            continue;
        }
        RuleTree t;
        AddRule(t, nullptr, c.fields);
        EXPECT_EQ(FormatRuleTreeText(t), c.stored);
    }
    // The exact text shown to the user for a missing object.
    EXPECT_EQ(RuleFieldsProblemText(RuleFieldsProblem::NoObject),
              "Please select a field name or enter a certain name into the 'Object' editbox");
}

// ChangeRule writes all the fields into a rule, even turning it into a mail rule inside the spam
// group "Junk". On a group or with nothing focused it returns false and the tree is untouched.
TEST(RuleEditing, ChangeOverwritesTheFocusedRuleOnly)
{
    const RuleFields f = Fields("From", RuleCheck::ContainsNot, "*z*", kKindMail, "15");
    RunCases({
        {"a rule", kTree, [&](RuleTree& t) { return ChangeRule(t, Find(t, "*b*"), f); }, true,
         "Junk | OR | any of the following | Spam | 0\n  Subject | contains | *a* | Spam | 10\n"
         "  From | does not contain | *z* | Mail | 15\n  Subject | contains | *c* | Spam | 30\n"
         "To | exists | d | Mail | 0\nOuter | OR | any of the following | Spam | 0\n"
         "  Inner | AND | all of the following | Spam | 0\n    From | contains | *e* | Spam | 40\n"
         "    From | contains | *f* | Spam | 50\nX-Mailer | contains | *g* | Spam | 0\n"},
        {"a group stays", kTree, [&](RuleTree& t) { return ChangeRule(t, Find(t, "Junk"), f); }, false, kTree},
        {"nothing focused", kTree, [&](RuleTree& t) { return ChangeRule(t, nullptr, f); }, false, kTree},
    });
}

// Moving follows the rows as shown, not only the siblings. Up from a first child leaves the group
// and goes before it. Up from below an expanded group goes into it, just before its last row, so C
// lands between A and B. Down from a last child goes after the parent's next sibling. Down onto an
// expanded group goes in as its first child. A group of the other kind refuses the move. A group
// left without children is removed.
TEST(RuleEditing, MoveUpAndDown)
{
    auto up = [](const char* n) { return [n](RuleTree& t) { return MoveRuleUp(t, Find(t, n)); }; };
    auto down = [](const char* n) { return [n](RuleTree& t) { return MoveRuleDown(t, Find(t, n)); }; };
    const char* two = "A | exists | a | Spam | 0\nB | exists | b | Spam | 0\n";
    const char* grouped = "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n  B | exists | b | Spam | 0\n"
                          "C | exists | c | Spam | 0\nM | exists | m | Mail | 0\n";
    RunCases({
        {"up swaps with the previous sibling", two, up("b"), true, "B | exists | b | Spam | 0\nA | exists | a | Spam | 0\n"},
        {"up at the top does nothing", two, up("a"), false, two},
        {"down swaps with the next sibling", two, down("a"), true, "B | exists | b | Spam | 0\nA | exists | a | Spam | 0\n"},
        {"down at the end does nothing", two, down("b"), false, two},
        {"up from the first child leaves the group", grouped, up("a"), true,
         "A | exists | a | Spam | 0\nG | OR | x | Spam | 0\n  B | exists | b | Spam | 0\n"
         "C | exists | c | Spam | 0\nM | exists | m | Mail | 0\n"},
        {"up into the expanded group above, before its last row", grouped, up("c"), true,
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n  C | exists | c | Spam | 0\n  B | exists | b | Spam | 0\n"
         "M | exists | m | Mail | 0\n"},
        {"up into a group of the other kind is refused",
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\nM | exists | m | Mail | 0\n", up("m"), false,
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\nM | exists | m | Mail | 0\n"},
        {"down from the last of a group: after the next node",
         grouped, down("b"), true,
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\nC | exists | c | Spam | 0\nB | exists | b | Spam | 0\n"
         "M | exists | m | Mail | 0\n"},
        {"down into the expanded group below, first", "C | exists | c | Spam | 0\nG | OR | x | Spam | 0\n"
                                                      "  A | exists | a | Spam | 0\n",
         down("c"), true, "G | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n  A | exists | a | Spam | 0\n"},
        {"down into a group of the other kind is refused",
         "M | exists | m | Mail | 0\nG | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n", down("m"), false,
         "M | exists | m | Mail | 0\nG | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n"},
        {"moving the only rule out of a group deletes the group",
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\nC | exists | c | Spam | 0\n", down("a"), true,
         "C | exists | c | Spam | 0\nA | exists | a | Spam | 0\n"},
        {"a moved group takes its children",
         "C | exists | c | Spam | 0\nG | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n", up("G"), true,
         "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\nC | exists | c | Spam | 0\n"},
    });

    // Past a collapsed group: up goes before it, down after it.
    RuleTree t = Tree(grouped);
    // With G collapsed, its rows are skipped as a whole. C moves up to just before G, and moving
    // it down again restores the grouped tree.
    Mut(Find(t, "G"))->base.states &= static_cast<std::uint16_t>(~vtstate::Expanded);
    EXPECT_TRUE(MoveRuleUp(t, Find(t, "c")));
    EXPECT_EQ(FormatRuleTreeText(t), "C | exists | c | Spam | 0\nG | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n"
                                     "  B | exists | b | Spam | 0\nM | exists | m | Mail | 0\n");
    EXPECT_TRUE(MoveRuleDown(t, Find(t, "c")));
    EXPECT_EQ(FormatRuleTreeText(t), grouped);
}

// Grouping rules makes an "[operator OR]" group at the first node's place, with that node's
// likelihood (20 here). Grouping a group with others appends them to it. Unfolding moves the
// children out, but the emptied group stays in the tree. The children go before the group when it
// has a previous sibling, otherwise after it. An only child's children go after its parent.
TEST(RuleEditing, GroupSelectedAndUnfold)
{
    auto group = [](std::vector<const char*> names) {
        return [names](RuleTree& t) {
            std::vector<RuleNode> nodes;
            for (const char* n : names)
                nodes.push_back(Find(t, n));
            return GroupSelectedNodes(t, nodes);
        };
    };
    auto unfold = [](const char* n) { return [n](RuleTree& t) { return UnfoldGroup(t, Find(t, n)); }; };
    const char* flat = "A | exists | a | Spam | 20\nB | exists | b | Spam | 0\nC | exists | c | Spam | 0\n";
    RunCases({
        {"a rule and two more: an OR group of the three, F's copy first", flat, group({"a", "b", "c"}), true,
         "[operator OR] | OR | any of the following | Spam | 20\n  A | exists | a | Spam | 20\n"
         "  B | exists | b | Spam | 0\n"
         "  C | exists | c | Spam | 0\n"},
        {"a group takes the others at its end",
         "G | AND | x | Spam | 0\n  A | exists | a | Spam | 0\nC | exists | c | Spam | 0\n", group({"G", "c"}), true,
         "G | AND | x | Spam | 0\n  A | exists | a | Spam | 0\n  C | exists | c | Spam | 0\n"},
        {"one node alone: nothing", flat, group({"b"}), false, flat},
        {"unfold: the children go between the previous sibling and the group",
         "A | exists | a | Spam | 0\nG | OR | x | Spam | 0\n  B | exists | b | Spam | 0\n  C | exists | c | Spam | 0\n",
         unfold("G"), true,
         "A | exists | a | Spam | 0\nB | exists | b | Spam | 0\nC | exists | c | Spam | 0\nG | OR | x | Spam | 0\n"},
        {"unfold without a previous sibling: before the next one",
         "G | OR | x | Spam | 0\n  B | exists | b | Spam | 0\nA | exists | a | Spam | 0\n", unfold("G"), true,
         "G | OR | x | Spam | 0\nB | exists | b | Spam | 0\nA | exists | a | Spam | 0\n"},
        {"unfold of an only child: after its parent group",
         "P | OR | p | Spam | 0\n  G | OR | x | Spam | 0\n    B | exists | b | Spam | 0\n    C | exists | c | Spam | 0\n",
         unfold("G"), true,
         "P | OR | p | Spam | 0\n  G | OR | x | Spam | 0\nB | exists | b | Spam | 0\nC | exists | c | Spam | 0\n"},
        {"unfold of the only top-level node: to the end of the top level",
         "G | OR | x | Spam | 0\n  B | exists | b | Spam | 0\n", unfold("G"), true,
         "G | OR | x | Spam | 0\nB | exists | b | Spam | 0\n"},
        {"a rule has nothing to unfold", flat, unfold("a"), false, flat},
    });
}

// Dropping on a rule of the same kind makes an OR group at the target's place, with the dragged
// rule first. Unlike GroupSelectedNodes, this group gets likelihood 0 rather than the dragged
// rule's 10. Above and Below ignore the kinds, so M may go into the spam group. A group emptied by
// the drag is removed, and so is G when C leaves it.
TEST(RuleEditing, DragAndDrop)
{
    auto drop = [](const char* dragged, const char* target, RuleDrop where) {
        return [=](RuleTree& t) { return DropRule(t, Find(t, dragged), Find(t, target), where); };
    };
    const char* start = "A | exists | a | Spam | 10\nB | exists | b | Spam | 20\nM | exists | m | Mail | 30\n"
                        "G | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n";
    RunCases({
        {"above", start, drop("m", "a", RuleDrop::Above), true,
         "M | exists | m | Mail | 30\nA | exists | a | Spam | 10\nB | exists | b | Spam | 20\n"
         "G | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n"},
        {"below, another kind too", start, drop("m", "c", RuleDrop::Below), true,
         "A | exists | a | Spam | 10\nB | exists | b | Spam | 20\nG | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n"
         "  M | exists | m | Mail | 30\n"},
        {"a spam rule on a spam rule makes an OR group, the dropped rule first", start,
         drop("a", "b", RuleDrop::On), true,
         "[operator OR] | OR | any of the following | Spam | 0\n  A | exists | a | Spam | 10\n"
         "  B | exists | b | Spam | 20\n"
         "M | exists | m | Mail | 30\nG | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n"},
        {"on a group: its last child", start, drop("b", "G", RuleDrop::On), true,
         "A | exists | a | Spam | 10\nM | exists | m | Mail | 30\nG | OR | x | Spam | 0\n  C | exists | c | Spam | 0\n"
         "  B | exists | b | Spam | 20\n"},
        {"a spam rule on a mail rule is refused", start, drop("a", "m", RuleDrop::On), false, start},
        {"a group into its own subtree is refused", start, drop("G", "c", RuleDrop::Below), false, start},
        {"the group left empty goes", start, drop("c", "a", RuleDrop::Above), true,
         "C | exists | c | Spam | 0\nA | exists | a | Spam | 10\nB | exists | b | Spam | 20\nM | exists | m | Mail | 30\n"},
    });
    // RuleDropAllowed answers without moving anything. A rule dropped on itself is refused.
    RuleTree t = Tree(start);
    EXPECT_TRUE(RuleDropAllowed(t, Find(t, "a"), Find(t, "m"), RuleDrop::Above));
    EXPECT_FALSE(RuleDropAllowed(t, Find(t, "a"), Find(t, "a"), RuleDrop::On));
}

// In the text form "[ ]" marks an unchecked node and no mark a checked one. A command sets the
// state, then PropagateRuleCheck spreads it. Checking goes up to every group above and down
// through a group's subtree, but not to siblings. Unchecking goes only down.
TEST(RuleEditing, CheckBoxes)
{
    auto set = [](const char* n, bool checked) {
        return [=](RuleTree& t) {
            RuleNode node = Find(t, n);
            t.SetCheckState(node, checked ? kRuleChecked : kRuleUnchecked);
            PropagateRuleCheck(t, node);
            return true;
        };
    };
    RunCases({
        {"checking a deep rule checks its groups",
         "[ ]G | OR | x | Spam | 0\n  [ ]H | OR | y | Spam | 0\n    [ ]A | exists | a | Spam | 0\n  [ ]B | exists | b | Spam | 0\n",
         set("a", true), true,
         "G | OR | x | Spam | 0\n  H | OR | y | Spam | 0\n    A | exists | a | Spam | 0\n  [ ]B | exists | b | Spam | 0\n"},
        {"checking a group checks its subtree", "[ ]G | OR | x | Spam | 0\n  [ ]A | exists | a | Spam | 0\n",
         set("G", true), true, "G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n"},
        {"unchecking a group unchecks its subtree, not its parent",
         "P | OR | p | Spam | 0\n  G | OR | x | Spam | 0\n    A | exists | a | Spam | 0\n", set("G", false), true,
         "P | OR | p | Spam | 0\n  [ ]G | OR | x | Spam | 0\n    [ ]A | exists | a | Spam | 0\n"},
    });

    // The undecided and mixed states count as unchecked: propagating them
    // unchecks the subtree.
    for (std::uint8_t state : {std::uint8_t{1}, std::uint8_t{4}, std::uint8_t{5}}) {
        // Each state is set on the group alone; the check is on its child after propagation.
        RuleTree t = Tree("G | OR | x | Spam | 0\n  A | exists | a | Spam | 0\n");
        t.SetCheckState(Find(t, "G"), state);
        PropagateRuleCheck(t, Find(t, "G"));
        EXPECT_EQ(t.CheckState(Find(t, "a")), kRuleUnchecked) << int(state);
    }
}

TEST(RuleEditing, CellEdits)
{
    // The second group is named "[operator OR]", which ToggleGroupOperator rewrites along with the
    // operator, while a group named otherwise keeps its name.
    RuleTree t = Tree("G | OR | any of the following | Spam | 0\n  A | contains | *a* | Spam | 30\n"
                      "[operator OR] | OR | any of the following | Mail | 0\n  B | exists | - | Mail | 0\n");
    // Check type of a group: OR and AND swap; a named group keeps its name.
    RuleNodeData& g = *t.Record(Find(t, "G"));
    // The toggle also swaps the value text between "any of the following" and "all of the
    // following".
    ToggleGroupOperator(g);
    EXPECT_EQ(g.Operator, kOperatorAnd);
    EXPECT_EQ(RuleText(g.Value), "all of the following");
    EXPECT_EQ(RuleText(g.Object), "G");
    RuleNodeData& unnamed = *t.Record(Find(t, "[operator OR]"));
    ToggleGroupOperator(unnamed);
    EXPECT_EQ(RuleText(unnamed.Object), "[operator AND]");
    ToggleGroupOperator(unnamed);
    EXPECT_EQ(RuleText(unnamed.Object), "[operator OR]");
    EXPECT_EQ(RuleText(unnamed.Value), "any of the following");

    // Kind: a top-level node with its subtree; a nested one not at all.
    EXPECT_FALSE(InvertRuleKind(t, Find(t, "*a*")));
    EXPECT_TRUE(InvertRuleKind(t, Find(t, "G")));
    EXPECT_EQ(t.Record(Find(t, "*a*"))->Kind, kKindMail);

    // Texts: commas become "~", an empty text changes nothing.
    struct TextCase {
        const char* typed;
        bool changed;
        const char* stored;
    };
    // An empty text is refused and the previous object ("X-Spam~Flag" from the first row) stays.
    for (const TextCase& c : {TextCase{"X-Spam,Flag", true, "X-Spam~Flag"}, TextCase{"", false, "X-Spam~Flag"}}) {
        RuleNodeData& a = *t.Record(Find(t, "*a*"));
        EXPECT_EQ(SetRuleObjectText(a, c.typed), c.changed);
        EXPECT_EQ(RuleText(a.Object), c.stored);
    }
    RuleNodeData& a = *t.Record(Find(t, "*a*"));
    EXPECT_TRUE(SetRuleValueText(a, "*x,y*"));
    EXPECT_EQ(RuleText(a.Value), "*x~y*");
    EXPECT_FALSE(SetRuleValueText(a, ""));

    struct LikelihoodCase {
        const char* typed;
        bool taken;
        int value;
    };
    // Texts from 0 to 100 are taken. Refused texts keep the last taken value (55), and an empty
    // text is taken as 0.
    a.Likelihood = 30;
    for (const LikelihoodCase& c : {LikelihoodCase{"55", true, 55}, LikelihoodCase{"150", false, 55},
                                    LikelihoodCase{"-1", false, 55}, LikelihoodCase{"x", false, 55},
                                    LikelihoodCase{"100", true, 100}, LikelihoodCase{"", true, 0}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(SetRuleLikelihoodText(a, c.typed), c.taken);
        EXPECT_EQ(a.Likelihood, c.value);
    }
    // The question names the count and mentions the children only when the flag is set.
    EXPECT_EQ(DeleteNodesQuestion(3, true), "Are you sure deleting 3 item(s) and all the children?");
    EXPECT_EQ(DeleteNodesQuestion(1, false), "Are you sure deleting 1 item(s)?");
}

// AllowedCheckTypes gives the mask for an object; ordinary fields and [Body] share one mask.
// CheckTypeForObject keeps the selected type when the object allows it, otherwise it picks larger
// than for [Size], validates for the plug-in objects and contains for the rest. -1, no selection,
// also gives contains.
TEST(RuleEditing, ObjectsAndTheirCheckTypes)
{
    struct Case {
        const char* object;
        std::uint32_t mask;
        int from;   // selected type before
        int to;     // selected type after the object changed
    };
    const Case cases[] = {
        {"[Size]", 0x300, RuleCheck::Contains, RuleCheck::LargerThan},
        {"[Size]", 0x300, RuleCheck::LessThan, RuleCheck::LessThan},
        {"[Plugin]", 0xC0, RuleCheck::Contains, RuleCheck::Validates},
        {"[Script]", 0xC0, RuleCheck::Invalidates, RuleCheck::Invalidates},
        {"Subject", 0x33F, RuleCheck::Validates, RuleCheck::Contains},
        {"Subject", 0x33F, -1, RuleCheck::Contains},
        {"Subject", 0x33F, RuleCheck::Exists, RuleCheck::Exists},
        {"[Body]", 0x33F, RuleCheck::LargerThan, RuleCheck::LargerThan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(AllowedCheckTypes(c.object), c.mask);
        EXPECT_EQ(CheckTypeForObject(c.object, c.from), c.to);
    }
    // A bracketed name that is not a special object gets underscores for its brackets; [Size] and
    // plain names stay as typed.
    EXPECT_EQ(TypedObjectText("[My-Header]"), "_My-Header_");
    EXPECT_EQ(TypedObjectText("[Size]"), "[Size]");
    EXPECT_EQ(TypedObjectText("X-List"), "X-List");
}

TEST(RuleEditing, CellAndSearchTexts)
{
    // The plug-in value "Quenzel|strict" is split at the bar: the object cell shows the part
    // before it inside "[Plugin:...]", and the value cell and the search text the part after.
    RuleTree t = Tree("[Plugin] | validates | Quenzel|strict | Spam | 0\nG | AND | all | Spam | 0\n"
                      "  Subject | larger than | 10 | Spam | 0\n");
    const RuleNodeData& p = *t.Record(Find(t, "[Plugin]"));
    EXPECT_EQ(RuleObjectCellText(p), "[Plugin:Quenzel]");
    EXPECT_EQ(RuleValueCellText(p), "strict");
    EXPECT_EQ(RuleSearchText(p, rcKind), "strict");
    const RuleNodeData& g = *t.Record(Find(t, "G"));
    // A group's check-type cell shows its operator in the "[operator AND]" form.
    EXPECT_EQ(RuleCheckTypeCellText(g), "[operator AND]");
    EXPECT_EQ(RuleSearchText(g, rcLikelihood), "all");
    EXPECT_EQ(RuleSearchText(*t.Record(Find(t, "10")), rcCheckType), "larger than");
}

} // namespace
