// The rules editor through the real main window, by object names and with
// the clicks and keys a person uses: adding, changing and deleting from the
// editor's fields, moving by the buttons, by keys and by drag and drop,
// grouping and unfolding, check boxes, editing single cells (Escape undoes),
// the value help list and the likelihood field. Every change marks the rules
// as modified and comes back the same after a save and a load.
#include "rules_window_fixture.h"
#include "qt_app.h"
#include "widget_input.h"

#include "classify/rule_editing.h"
#include "proxy/program_globals.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>

namespace {

using namespace input;

const char kRules[] = "Junk | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *offer* | Spam | 60\n"
                      "  Subject | contains | *sale* | Spam | 40\n"
                      "To | exists | - | Mail | 0\n"
                      "Friends | OR | any of the following | Mail | 0\n"
                      "  From | contains | *@friends.example* | Mail | 0\n"
                      "X-Mailer | contains | *bulk* | Spam | 30\n";

class RulesEditorTest : public RulesWindowTest {
protected:
    void SetUp() override
    {
        RulesWindowTest::SetUp();
        startWithRules(kRules);
    }

    QComboBox* field() const { return control<QComboBox>("ComboBoxField"); }
    QComboBox* checkType() const { return control<QComboBox>("ComboBoxCheckType"); }
    QComboBox* value() const { return control<QComboBox>("EditValue"); }
    QLineEdit* likelihood() const { return control<QLineEdit>("EditLikelihood"); }
    void press(const char* button) { control<QPushButton>(button)->click(); }

    // The first node whose Object or Value is the text.
    VirtualNode* node(const QByteArray& text) const
    {
        for (VirtualNode* n = tree()->GetFirst(); n; n = tree()->GetNext(n))
            if (RuleText(record(n)->Object) == text || RuleText(record(n)->Value) == text)
                return n;
        ADD_FAILURE() << "no node " << text.constData();
        return nullptr;
    }
    void clickCell(VirtualNode* n, int column, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        tree()->ScrollIntoView(n, false);
        const QRect r = tree()->GetDisplayRect(n, column);
        ASSERT_FALSE(r.isEmpty());
        ClickAt(tree()->viewport(), r.center(), m);
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) { TypeKey(tree(), k, QString(), m); }

    // Each change marks the rules modified and comes back after a save and a load.
    void expectSavedAndLoaded(const char* expected)
    {
        EXPECT_EQ(rulesText().toStdString(), expected);
        EXPECT_TRUE(form->FRulesModified);
        dialogAnswer = dir.filePath("round.qzf");
        form->cmSaveRules->trigger();
        form->cmLoadRules->trigger();
        EXPECT_EQ(rulesText().toStdString(), expected) << "after the save and the load";
        form->FRulesModified = false;
    }

    // A drag of the node, dropped above, on or below the target; whether
    // the tree accepted it while dragging.
    bool dragAndDrop(VirtualNode* dragged, VirtualNode* target, VTDropMode where)
    {
        clickCell(dragged, 1);
        tree()->ScrollIntoView(target, false);
        const QRect r = tree()->GetDisplayRect(target, 1);
        const QPoint p = where == dmAbove ? QPoint(r.center().x(), r.top() + 1)
            : where == dmBelow            ? QPoint(r.center().x(), r.bottom() - 1)
                                          : r.center();
        std::unique_ptr<QMimeData> mime(tree()->MakeDragData());
        QDragEnterEvent enter(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree()->viewport(), &enter);
        QDragMoveEvent move(p, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        move.ignore();
        QApplication::sendEvent(tree()->viewport(), &move);
        const bool accepted = move.isAccepted();
        QDropEvent drop(QPointF(p), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree()->viewport(), &drop);
        return accepted;
    }

    // The in-place editor of the cell being edited.
    QLineEdit* cellEditor() const
    {
        for (QLineEdit* e : tree()->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }
};

TEST_F(RulesEditorTest, TheEditorsFields)
{
    EXPECT_EQ(field()->count(), 15);
    EXPECT_EQ(field()->itemText(6), "[Plugin]");
    EXPECT_EQ(checkType()->count(), 10);
    EXPECT_EQ(checkType()->itemText(9), "less than");
    EXPECT_TRUE(control<QRadioButton>("RadioButtonSpam")->isChecked());
    EXPECT_EQ(likelihood()->text(), "0");
    for (const char* b : {"ButtonRuleAdd", "ButtonRuleDelete", "ButtonRuleUp", "ButtonRuleChange", "ButtonRuleDown"})
        EXPECT_TRUE(control<QPushButton>(b));
    EXPECT_FALSE(control<QPushButton>("ButtonRuleChange")->isEnabled());
    EXPECT_TRUE(control<QLabel>("LabelRulesHelp")->text().startsWith("F2 or double click - to edit selected rule."));

    // Clicking a rule loads it into the fields; a group empties them.
    clickCell(node("*sale*"), 2);
    EXPECT_EQ(field()->currentText(), "Subject");
    EXPECT_EQ(checkType()->currentText(), "contains");
    EXPECT_EQ(value()->currentText(), "*sale*");
    EXPECT_EQ(likelihood()->text(), "40");
    EXPECT_TRUE(control<QPushButton>("ButtonRuleChange")->isEnabled());
    clickCell(node("Friends"), 2);
    EXPECT_EQ(field()->currentText(), "");
    EXPECT_EQ(checkType()->currentIndex(), -1);
    EXPECT_EQ(likelihood()->text(), "0");
    EXPECT_FALSE(control<QPushButton>("ButtonRuleChange")->isEnabled());

    // "[Size]" switches "contains" to "larger than" and greys the others.
    field()->setEditText("Subject");
    checkType()->setCurrentIndex(RuleCheck::Contains);
    field()->setCurrentIndex(field()->findText("[Size]"));
    EXPECT_EQ(checkType()->currentText(), "larger than");
    checkType()->setCurrentIndex(RuleCheck::Exists);
    EXPECT_EQ(checkType()->currentIndex(), -1) << "a type the object does not allow is refused";
    // A typed name gets no brackets.
    field()->setEditText(QString());
    TypeText(field()->lineEdit(), "[X-List]");
    EXPECT_EQ(field()->currentText(), "_X-List_");
    EXPECT_FALSE(form->FRulesModified);
}

TEST_F(RulesEditorTest, AddChangeAndDelete)
{
    // Missing fields are told and change nothing.
    press("ButtonRuleAdd");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Please select a field name or enter a certain name into the 'Object' editbox");
    EXPECT_EQ(boxes[0].caption, "Warning");
    // An object selects a check type of its own; a type it does not allow
    // leaves none.
    field()->setCurrentIndex(field()->findText("[Size]"));
    checkType()->setCurrentIndex(RuleCheck::Exists);
    press("ButtonRuleAdd");
    EXPECT_EQ(boxes.back().text.toStdString(), "Please select a check type from the 'Check type' combobox");
    field()->setEditText("Subject");
    EXPECT_EQ(checkType()->currentIndex(), RuleCheck::Contains);
    press("ButtonRuleAdd");
    EXPECT_EQ(boxes.back().text.toStdString(), "Please enter some text into the 'Value' editbox");
    EXPECT_EQ(rulesText().toStdString(), kRules);
    EXPECT_FALSE(form->FRulesModified);

    // A mail rule while a rule of a spam group is focused: after that group.
    clickCell(node("*offer*"), 0);
    field()->setEditText("X-Spam,Flag");
    checkType()->setCurrentIndex(RuleCheck::ContainsNot);
    value()->setEditText("*yes,sure*");
    control<QRadioButton>("RadioButtonMail")->setChecked(true);
    likelihood()->setText("25");
    press("ButtonRuleAdd");
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  Subject | contains | *sale* | Spam | 40\n"
                         "X-Spam~Flag | does not contain | *yes~sure* | Mail | 25\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | OR | any of the following | Mail | 0\n"
                         "  From | contains | *@friends.example* | Mail | 0\n"
                         "X-Mailer | contains | *bulk* | Spam | 30\n");

    // Ins adds as the button does: a spam rule inside the focused rule's group.
    clickCell(node("*offer*"), 0);
    checkType()->setCurrentIndex(RuleCheck::Exists);
    key(Qt::Key_Insert);
    // Change overwrites the focused rule.
    clickCell(node("*bulk*"), 0);
    value()->setEditText("*mass*");
    likelihood()->setText("35");
    press("ButtonRuleChange");
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  Subject | exists | - | Spam | 60\n"
                         "  Subject | contains | *sale* | Spam | 40\n"
                         "X-Spam~Flag | does not contain | *yes~sure* | Mail | 25\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | OR | any of the following | Mail | 0\n"
                         "  From | contains | *@friends.example* | Mail | 0\n"
                         "X-Mailer | contains | *mass* | Spam | 35\n");

    // Delete asks with the count; No keeps everything, Yes deletes.
    clickCell(node("Friends"), 0);
    clickCell(node("To"), 0, Qt::ControlModifier);
    boxes.clear();
    boxAnswer = IDNO;
    press("ButtonRuleDelete");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.toStdString(), "Are you sure deleting 2 item(s) and all the children?");
    EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONWARNING);
    EXPECT_FALSE(form->FRulesModified);
    boxAnswer = IDYES;
    key(Qt::Key_Delete);
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  Subject | exists | - | Spam | 60\n"
                         "  Subject | contains | *sale* | Spam | 40\n"
                         "X-Spam~Flag | does not contain | *yes~sure* | Mail | 25\n"
                         "X-Mailer | contains | *mass* | Spam | 35\n");
}

TEST_F(RulesEditorTest, MovesByButtonsKeysAndDragAndDrop)
{
    // Down and Up by the buttons and by Ctrl+Down and Ctrl+Up.
    clickCell(node("To"), 0);
    press("ButtonRuleDown");  // into the expanded mail group below, first
    key(Qt::Key_Up, Qt::ControlModifier);  // out of it again
    key(Qt::Key_Up, Qt::ControlModifier);  // a mail rule cannot enter the spam group above
    clickCell(node("*bulk*"), 0);
    press("ButtonRuleUp");  // the spam rule cannot enter the mail group
    EXPECT_EQ(tree()->FocusedNode(), node("*bulk*"));
    expectSavedAndLoaded(kRules);

    // The only rule of a group moved out of it: the group goes.
    clickCell(node("*@friends.example*"), 0);
    key(Qt::Key_Down, Qt::ControlModifier);
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  Subject | contains | *sale* | Spam | 40\n"
                         "To | exists | - | Mail | 0\n"
                         "X-Mailer | contains | *bulk* | Spam | 30\n"
                         "From | contains | *@friends.example* | Mail | 0\n");

    // Drag and drop: a spam rule on a mail rule is refused; on a spam rule
    // it makes an OR group of both; above a node it goes before it.
    EXPECT_FALSE(dragAndDrop(node("*bulk*"), node("To"), dmOnNode));
    EXPECT_EQ(form->FRulesModified, false);
    EXPECT_TRUE(dragAndDrop(node("*bulk*"), node("*sale*"), dmOnNode));
    EXPECT_TRUE(dragAndDrop(node("*@friends.example*"), node("Junk"), dmAbove));
    expectSavedAndLoaded("From | contains | *@friends.example* | Mail | 0\n"
                         "Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  [operator OR] | OR | any of the following | Spam | 0\n"
                         "    X-Mailer | contains | *bulk* | Spam | 30\n"
                         "    Subject | contains | *sale* | Spam | 40\n"
                         "To | exists | - | Mail | 0\n");
    // A group cannot go into its own subtree.
    EXPECT_FALSE(dragAndDrop(node("Junk"), node("*offer*"), dmBelow));
}

TEST_F(RulesEditorTest, GroupAndUnfoldByKeys)
{
    // Ctrl+Right: the first selected rule takes the others into a new OR group.
    clickCell(node("*bulk*"), 0);
    clickCell(node("*sale*"), 0, Qt::ControlModifier);
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(tree()->SelectedCount(), 0);
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | contains | *offer* | Spam | 60\n"
                         "  [operator OR] | OR | any of the following | Spam | 40\n"
                         "    Subject | contains | *sale* | Spam | 40\n"
                         "    X-Mailer | contains | *bulk* | Spam | 30\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | OR | any of the following | Mail | 0\n"
                         "  From | contains | *@friends.example* | Mail | 0\n");

    // Ctrl+Left: the focused group's children come out after it (it has
    // no previous sibling); the emptied group stays.
    clickCell(node("Junk"), 0);
    key(Qt::Key_Left, Qt::ControlModifier);
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "Subject | contains | *offer* | Spam | 60\n"
                         "[operator OR] | OR | any of the following | Spam | 40\n"
                         "  Subject | contains | *sale* | Spam | 40\n"
                         "  X-Mailer | contains | *bulk* | Spam | 30\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | OR | any of the following | Mail | 0\n"
                         "  From | contains | *@friends.example* | Mail | 0\n");

    // While the network is busy the keys do nothing.
    boxes.clear();
    form->FNetworkBusy = true;
    clickCell(node("Friends"), 0);
    key(Qt::Key_Left, Qt::ControlModifier);
    key(Qt::Key_Delete);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(form->FRulesModified);
}

TEST_F(RulesEditorTest, CheckBoxesAndTheUndecidedState)
{
    // Unchecking a group unchecks its rules.
    ClickCheckBox(tree(), node("Junk"));
    expectSavedAndLoaded("[ ]Junk | OR | any of the following | Spam | 0\n"
                         "  [ ]Subject | contains | *offer* | Spam | 60\n"
                         "  [ ]Subject | contains | *sale* | Spam | 40\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | OR | any of the following | Mail | 0\n"
                         "  From | contains | *@friends.example* | Mail | 0\n"
                         "X-Mailer | contains | *bulk* | Spam | 30\n");
    // Checking a rule deep inside checks its group; Ctrl does not make the
    // message list's undecided state here.
    ClickCheckBox(tree(), node("*sale*"), Qt::ControlModifier);
    EXPECT_EQ(tree()->CheckState(node("*sale*")), csCheckedNormal);
    EXPECT_EQ(tree()->CheckState(node("Junk")), csCheckedNormal);
    EXPECT_EQ(tree()->CheckState(node("*offer*")), csUncheckedNormal);
    EXPECT_TRUE(form->FRulesModified);

    // A node in the undecided state (as a file may hold it) takes no part;
    // a click checks it with its rules.
    VirtualNode* friends = node("Friends");
    tree()->SetCheckStateSilently(friends, csUncheckedPressed);
    tree()->SetCheckStateSilently(node("*@friends.example*"), csMixedNormal);
    HeaderList mail{{"from", " Bob <bob@friends.example>"}};
    form->FClientLogLevel = 2;
    std::uint8_t decision = 9;
    form->ClassifyMessage(mail, nullptr, &decision);
    EXPECT_EQ(decision, 0) << "no rule fired: mail";
    EXPECT_EQ(form->RichEditClientDebug->toPlainText().count("Friends"), 0);
    ClickCheckBox(tree(), friends);
    EXPECT_EQ(tree()->CheckState(friends), csCheckedNormal);
    EXPECT_EQ(tree()->CheckState(node("*@friends.example*")), csCheckedNormal);
    form->ClassifyMessage(mail, nullptr, &decision);
    EXPECT_EQ(form->RichEditClientDebug->toPlainText().count("Mail Group Rule [OR] 'Friends' triggered"), 1);
}

TEST_F(RulesEditorTest, EditingCellsWithEscapeUndoing)
{
    auto startEdit = [&](VirtualNode* n, int column) {
        clickCell(n, column);
        key(Qt::Key_F2);
        return cellEditor();
    };
    // Escape leaves the value as it was (starting an edit marks the rules).
    QLineEdit* editor = startEdit(node("*sale*"), rcValue);
    ASSERT_TRUE(editor);
    editor->setText("*discount*");
    TypeKey(editor, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(rulesText().toStdString(), kRules);
    EXPECT_TRUE(form->FRulesModified);
    form->FRulesModified = false;

    // Enter takes the text; a comma becomes "~", an empty text changes nothing.
    editor = startEdit(node("*sale*"), rcValue);
    ASSERT_TRUE(editor);
    editor->setText("*cheap,fast*");
    TypeKey(editor, Qt::Key_Return);
    QApplication::processEvents();
    editor = startEdit(node("*bulk*"), rcObject);
    ASSERT_TRUE(editor);
    editor->setText(QString());
    TypeKey(editor, Qt::Key_Return);
    QApplication::processEvents();
    // Likelihood: 150 is refused, 45 taken.
    editor = startEdit(node("*offer*"), rcLikelihood);
    ASSERT_TRUE(editor);
    editor->setText("150");
    TypeKey(editor, Qt::Key_Return);
    QApplication::processEvents();
    editor = startEdit(node("*bulk*"), rcLikelihood);
    ASSERT_TRUE(editor);
    editor->setText("45");
    TypeKey(editor, Qt::Key_Return);
    QApplication::processEvents();

    // The check type of a group toggles; of a rule it is chosen from a menu
    // that offers only the allowed types.
    startEdit(node("Friends"), rcCheckType);
    EXPECT_EQ(cellEditor(), nullptr);
    startEdit(node("*offer*"), rcCheckType);
    QMenu* popup = control<QMenu>("PopupCheckType");
    ASSERT_TRUE(popup->isVisible());
    QAction* contains = control<QAction>("cmContains");
    EXPECT_FALSE(contains->isEnabled()) << "the current type";
    EXPECT_FALSE(control<QAction>("cmIsPassed")->isEnabled());
    EXPECT_TRUE(control<QAction>("cmLargerThan")->isEnabled());
    control<QAction>("cmIsNotEmpty")->trigger();
    popup->hide();

    // Kind: a top-level group with its rules; a nested rule not at all.
    startEdit(node("Friends"), rcKind);
    startEdit(node("*cheap~fast*"), rcKind);
    expectSavedAndLoaded("Junk | OR | any of the following | Spam | 0\n"
                         "  Subject | is not empty | *offer* | Spam | 60\n"
                         "  Subject | contains | *cheap~fast* | Spam | 40\n"
                         "To | exists | - | Mail | 0\n"
                         "Friends | AND | all of the following | Spam | 0\n"
                         "  From | contains | *@friends.example* | Spam | 0\n"
                         "X-Mailer | contains | *bulk* | Spam | 45\n");

    // Double click starts the editor too; a "[Size]" object cannot be edited.
    DoubleClickAt(tree()->viewport(), tree()->GetDisplayRect(node("*bulk*"), rcValue).center());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the editing starts after the click
    ASSERT_TRUE(cellEditor());
    TypeKey(cellEditor(), Qt::Key_Escape);
    QApplication::processEvents();
    field()->setCurrentIndex(field()->findText("[Size]"));
    value()->setEditText("5000");
    press("ButtonRuleAdd");
    EXPECT_EQ(startEdit(node("[Size]"), rcObject), nullptr);
}

TEST_F(RulesEditorTest, ColumnOrderIsKeptInTheRulesFile)
{
    QHeaderView* header = tree()->header();
    header->moveSection(header->visualIndex(rcLikelihood), 0);
    EXPECT_EQ(tree()->Header()->ColumnPosition(rcLikelihood), 0);
    dialogAnswer = dir.filePath("columns.qzf");
    form->cmSaveRules->trigger();
    const RulesFileContent saved = ReadRulesFile(dir.filePath("columns.qzf"));
    ASSERT_EQ(saved.status, RulesFileStatus::Ok);
    EXPECT_EQ(saved.positions, (RuleColumnPositions{1, 2, 3, 4, 0}));

    header->moveSection(0, 4);
    form->cmLoadRules->trigger();
    EXPECT_EQ(tree()->Header()->ColumnPosition(rcLikelihood), 0);
    EXPECT_EQ(tree()->Header()->ColumnPosition(rcObject), 1);
}

TEST_F(RulesEditorTest, ValueHelpListAndLikelihoodField)
{
    value()->setEditText("abc");
    value()->lineEdit()->setCursorPosition(1);
    value()->showPopup();
    ASSERT_EQ(value()->count(), 7);
    EXPECT_EQ(value()->itemText(3), "%mail% - e-mail of account being processed");
    QAbstractItemView* list = value()->view();
    list->setCurrentIndex(list->model()->index(3, 0));
    TypeKey(list, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return value()->currentText() == "a%mail%bc"; }, 2000)) << value()->currentText().toStdString();
    EXPECT_EQ(value()->lineEdit()->cursorPosition(), 7);
    // "[Size]" offers no help.
    field()->setCurrentIndex(field()->findText("[Size]"));
    value()->hidePopup();
    value()->showPopup();
    EXPECT_EQ(value()->count(), 0);
    value()->hidePopup();

    // Only digits; a number above 100 gives the last valid value back.
    likelihood()->selectAll();
    TypeText(likelihood(), "1x50");
    EXPECT_EQ(likelihood()->text(), "15");
    auto* upDown = control<QScrollBar>("UpDownLikelihood");
    EXPECT_EQ(upDown->value(), 15);
    upDown->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(likelihood()->text(), "16");
    EXPECT_FALSE(form->FRulesModified);

    const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        clickCell(node("*sale*"), 0);
        form->grab().save(shots + "/rules-editor.png");
    }
}

} // namespace

namespace {

TEST_F(RulesEditorTest, IncrementalSearchAndItsRepetition)
{
    // Typed text finds a node by the focused column; the status bar shows it.
    clickCell(node("Junk"), rcValue);
    TypeText(tree(), "ale");
    EXPECT_EQ(tree()->FocusedNode(), node("*sale*"));
    EXPECT_EQ(form->StatusPanels[1]->text(), "ale");
    EXPECT_EQ(form->StatusPanels[2]->text(), "Press F3 to repeat last search");
    // F3 from elsewhere finds it again; the column decides what is searched.
    clickCell(node("Junk"), rcValue);
    key(Qt::Key_F3);
    EXPECT_EQ(tree()->FocusedNode(), node("*sale*"));
    EXPECT_EQ(form->FSearchText, "ale");
    clickCell(node("Junk"), rcObject);
    tree()->CancelIncrementalSearch();
    TypeText(tree(), "x-m");
    EXPECT_EQ(tree()->FocusedNode(), node("X-Mailer"));
    EXPECT_FALSE(form->FRulesModified) << "searching changes no rule";
}

} // namespace
