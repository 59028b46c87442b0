// The rules editor's fields beside the rules tree: Object, Check type,
// Value with its help list, Spam/Mail, Likelihood, and the Add, Change,
// Delete, Up and Down buttons. The commands themselves are
// classify/rule_editing.h; here they are read from the controls and wired.
#include "ui/main_window.h"

#include "classify/plugin_loader.h"
#include "classify/rule_editing.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "ui/virtual_rule_tree.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shown under the case check box by SetupRulesEditor; the Ctrl+Right and Ctrl+Left keys it names
// are handled in VirtualTreeKeyDown.
const char kRulesHelp[] =
    "F2 or double click - to edit selected rule. Ctrl+Right - to form new group of previously selected rules. "
    "Ctrl+Left - to unfold selected group into a sequence of rules. Each group must contain rules of the same "
    "kind: either spam or mail. Use drag and drop.";

// The help items of the Value list: a token, " - " and what it means.
const char* const kValueHelp[] = {
    "~ - a single symbol",
    "* - a sequence of arbitrary symbols",
    "^ - a digit",
    "%mail% - e-mail of account being processed",
    "%origin% - leading part of e-mail (in front of @)",
    "%domain% - trailing part of e-mail (after @)",
    "%msg-id% - message-id domain suffix (after @)",
};

// An editable combo box whose list is rebuilt each time it opens.
class ValueComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Called just before the list is shown, so the owner can refill the items first;
    // SetupRulesEditor points it at EditValueDropDown.
    std::function<void()> beforePopup;
    // Runs the hook before the base class opens the list, so the list the user sees is the one
    // just rebuilt for the current Object.
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        QComboBox::showPopup();
    }
};

// Keeps brackets out of a typed object name: only the list's special
// objects have them.
class ObjectKeyFilter : public QObject {
public:
    // The filter is parented to the same edit it watches, so Qt deletes it together with the edit.
    explicit ObjectKeyFilter(QLineEdit* edit) : QObject(edit), edit_(edit) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false lets every event other than a key press reach the edit unchanged.
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = edit_->text();
        // Once the text holds a bracket it is one of the list's special objects, and any other key
        // press is swallowed, so typing cannot alter that name.
        const bool hasBracket = text.contains(QLatin1Char('[')) || text.contains(QLatin1Char(']'));
        if (hasBracket) {
            // Enter and Esc finish, Tab moves on; nothing else changes the name.
            const int k = key->key();
            return k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Escape && k != Qt::Key_Tab
                && k != Qt::Key_Backtab;
        }
        // A typed bracket becomes an underscore and the original key is dropped. For example,
        // typing "[" after "abc" gives "abc_".
        if (key->text() == QLatin1String("[") || key->text() == QLatin1String("]")) {
            edit_->insert(QStringLiteral("_"));
            return true;
        }
        return false;
    }

private:
    QLineEdit* edit_;
};

// Only digits, Backspace and the keys that move or finish reach the
// likelihood edit.
class DigitKeyFilter : public QObject {
public:
    using QObject::QObject;
    // Keys with no text or with more than one character, and non-printable ones such as Backspace,
    // arrows and Enter, pass through. A single printable character is swallowed unless it is a
    // digit.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() != 1 || !text.at(0).isPrint())
            return false;
        return !text.at(0).isDigit();
    }
};

// Sets the Qt object name and hands the same pointer back with its own type, so a widget can be
// created, named and stored in one expression.
template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Rule fields are kept as bytes in the local 8-bit encoding; local() in the tree-editing code
// converts back the other way.
QByteArray bytes(const QString& text)
{
    return text.toLocal8Bit();
}

} // namespace

// Builds the field grid at the top of PanelRuleEditor, wraps that panel in a scroll area, connects
// the handlers and creates the two cell pop-up menus. It expects PanelRuleEditor to have a
// vertical box layout that holds CheckBoxCase, and TabSheetRules to have a layout that holds
// PanelRuleEditor.
void TPOP3ServerFilterForm::SetupRulesEditor()
{
    auto* column = qobject_cast<QVBoxLayout*>(PanelRuleEditor->layout());
    auto* fields = new QWidget(PanelRuleEditor);
    auto* grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // Each call uses two grid rows spanning both columns, the label above its field. The buddy
    // makes the label's & mnemonic move focus to that field.
    auto label = [&](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, fields);
        l->setBuddy(buddy);
        grid->addWidget(l, row++, 0, 1, 2);
        grid->addWidget(buddy, row++, 0, 1, 2);
    };

    ComboBoxField = named(new QComboBox(fields), "ComboBoxField");
    // Editable with NoInsert, so a typed name is never added to the list. With no completer,
    // typing is not auto-completed into one of the bracketed special objects.
    ComboBoxField->setEditable(true);
    ComboBoxField->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxField->setCompleter(nullptr);
    for (int i = 0; i < kRuleObjectItemCount; ++i)
        ComboBoxField->addItem(QString::fromLatin1(kRuleObjectItems[i]));
    // Index -1 starts the field with an empty edit and no item chosen.
    ComboBoxField->setCurrentIndex(-1);
    ComboBoxField->lineEdit()->installEventFilter(new ObjectKeyFilter(ComboBoxField->lineEdit()));
    label(tr("&Object"), ComboBoxField);

    ComboBoxCheckType = named(new QComboBox(fields), "ComboBoxCheckType");
    for (int t = 0; t < kRuleCheckTypeCount; ++t)
        ComboBoxCheckType->addItem(QString::fromLatin1(RuleCheckTypeText(t)));
    // No check type is chosen at first; ComboBoxFieldChange may pick one once an object is known.
    ComboBoxCheckType->setCurrentIndex(-1);
    label(tr("Check &type"), ComboBoxCheckType);

    auto* value = new ValueComboBox(fields);
    // The field is stored as a plain QComboBox, while value keeps the derived type so its hook can
    // be set.
    EditValue = named(static_cast<QComboBox*>(value), "EditValue");
    EditValue->setEditable(true);
    EditValue->setInsertPolicy(QComboBox::NoInsert);
    EditValue->setCompleter(nullptr);
    value->beforePopup = [this] { EditValueDropDown(); };
    label(tr("&Value"), EditValue);

    RadioButtonSpam = named(new QRadioButton(tr("S&pam"), fields), "RadioButtonSpam");
    RadioButtonMail = named(new QRadioButton(tr("&Mail"), fields), "RadioButtonMail");
    // Spam is the default kind, the same one VirtualTreeFocusChanged falls back to for a group.
    RadioButtonSpam->setChecked(true);
    grid->addWidget(RadioButtonSpam, row, 0);
    grid->addWidget(RadioButtonMail, row++, 1);

    auto* likelihood = new QWidget(fields);
    auto* likelihoodRow = new QHBoxLayout(likelihood);
    likelihoodRow->setContentsMargins(0, 0, 0, 0);
    likelihoodRow->setSpacing(0);
    auto* likelihoodLabel = new QLabel(tr("Likelihood:"), likelihood);
    EditLikelihood = named(new QLineEdit(QStringLiteral("0"), likelihood), "EditLikelihood");
    // Three characters hold 0 to 100. The width fits four zeros plus 12 pixels of padding.
    EditLikelihood->setMaxLength(3);
    EditLikelihood->setFixedWidth(EditLikelihood->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 12);
    EditLikelihood->installEventFilter(new DigitKeyFilter(EditLikelihood));
    likelihoodLabel->setBuddy(EditLikelihood);
    // An up-down beside the edit: the top arrow raises the value.
    UpDownLikelihood = named(new QScrollBar(Qt::Vertical, likelihood), "UpDownLikelihood");
    UpDownLikelihood->setRange(0, 100);
    // Inverted appearance puts the maximum, 100, at the top.
    UpDownLikelihood->setInvertedAppearance(true);
    UpDownLikelihood->setInvertedControls(false);
    // Same height as the edit, so the arrows line up with it.
    UpDownLikelihood->setFixedHeight(EditLikelihood->sizeHint().height());
    likelihoodRow->addWidget(likelihoodLabel);
    likelihoodRow->addSpacing(6);
    likelihoodRow->addWidget(EditLikelihood);
    likelihoodRow->addWidget(UpDownLikelihood);
    likelihoodRow->addStretch(1);
    grid->addWidget(likelihood, row++, 0, 1, 2);

    ButtonRuleAdd = named(new QPushButton(tr("&Add"), fields), "ButtonRuleAdd");
    ButtonRuleUp = named(new QPushButton(tr("&Up"), fields), "ButtonRuleUp");
    ButtonRuleChange = named(new QPushButton(tr("C&hange"), fields), "ButtonRuleChange");
    ButtonRuleDown = named(new QPushButton(tr("Do&wn"), fields), "ButtonRuleDown");
    ButtonRuleDelete = named(new QPushButton(tr("&Delete"), fields), "ButtonRuleDelete");
    // Stays disabled until VirtualTreeFocusChanged loads a non-group rule into the fields.
    ButtonRuleChange->setEnabled(false);
    // Buttons sit in two columns: Add and Up, Change and Down, then Delete alone.
    grid->addWidget(ButtonRuleAdd, row, 0);
    grid->addWidget(ButtonRuleUp, row++, 1);
    grid->addWidget(ButtonRuleChange, row, 0);
    grid->addWidget(ButtonRuleDown, row++, 1);
    grid->addWidget(ButtonRuleDelete, row++, 0);
    // Index 0 puts the fields above everything already in the panel's column.
    column->insertWidget(0, fields);

    LabelRulesHelp = named(new QLabel(QString::fromLatin1(kRulesHelp), PanelRuleEditor), "LabelRulesHelp");
    LabelRulesHelp->setWordWrap(true);
    // After the case toggle, before the stretch.
    column->insertWidget(column->indexOf(CheckBoxCase) + 1, LabelRulesHelp);
    // The fields scroll where the window is too low for them, so they never
    // set the window's least height.
    auto* scroll = named(new QScrollArea(TabSheetRules), "ScrollRuleEditor");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The layout item that held the panel is returned and deleted because the scroll area now
    // takes its slot. The panel must leave the layout this way before setWidget reparents it into
    // the scroll area.
    delete TabSheetRules->layout()->replaceWidget(PanelRuleEditor, scroll);
    scroll->setWidget(PanelRuleEditor);
    constexpr int kEditorWidth = 220;
    PanelRuleEditor->setMinimumWidth(kEditorWidth);
    // Fixed at the panel's minimum width plus the style's scroll bar width, so a vertical scroll
    // bar never covers the fields. Horizontal scrolling is turned off.
    scroll->setFixedWidth(kEditorWidth + scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent));

    connect(ButtonRuleAdd, &QPushButton::clicked, this, [this] { ButtonRuleAddClick(); });
    connect(ButtonRuleChange, &QPushButton::clicked, this, [this] { ButtonRuleChangeClick(); });
    connect(ButtonRuleDelete, &QPushButton::clicked, this, [this] { ButtonRuleDeleteClick(); });
    connect(ButtonRuleUp, &QPushButton::clicked, this, [this] { ButtonRuleUpClick(); });
    connect(ButtonRuleDown, &QPushButton::clicked, this, [this] { ButtonRuleDownClick(); });
    // editTextChanged fires on every typed character and on every pick from the list, so the
    // object is cleaned and the check types are filtered after each change.
    connect(ComboBoxField, &QComboBox::editTextChanged, this, [this] { ComboBoxFieldChange(); });
    connect(ComboBoxCheckType, &QComboBox::currentIndexChanged, this, [this] { ComboBoxCheckTypeChange(); });
    // activated fires only when the user picks an item, not when EditValueDropDown refills or
    // resets the list.
    connect(EditValue, &QComboBox::activated, this, [this](int index) { EditValueClick(index); });
    // textEdited fires only for user edits and not for setText, so the setText in
    // UpDownLikelihoodChanged does not call back into EditLikelihoodChange.
    connect(EditLikelihood, &QLineEdit::textEdited, this, [this] { EditLikelihoodChange(); });
    // The reverse loop is also closed: EditLikelihoodChange blocks this scroll bar's signals while
    // it sets the value.
    connect(UpDownLikelihood, &QScrollBar::valueChanged, this, [this](int v) { UpDownLikelihoodChanged(v); });
    // Stores the check-type mask for the empty object before any input, so ComboBoxCheckTypeChange
    // always has a "Tag" property to read.
    ComboBoxFieldChange();

    // The pop-up menus of the tree's Check type and Object cells.
    PopupCheckType = named(new QMenu(this), "PopupCheckType");
    // Object names for the menu actions, one for each check type in index order. The array bound
    // ties their count to kRuleCheckTypeCount.
    static const char* const kNames[kRuleCheckTypeCount] = {
        "cmContains",       "cmContainsNot", "cmIsEmpty",      "cmIsNotEmpty",  "cmExists",
        "cmDoesNotExist",   "cmIsPassed",    "cmIsNotPassed",  "cmLargerThan",  "cmLessThan",
    };
    for (int t = 0; t < kRuleCheckTypeCount; ++t) {
        cmCheckTypes[t] = named(PopupCheckType->addAction(QString::fromLatin1(RuleCheckTypeText(t))), kNames[t]);
        // The action keeps its check-type index; cmContainsClick reads it back as the rule's new
        // CheckType.
        cmCheckTypes[t]->setData(t);
    }
    // A single handler serves every action, telling them apart by their data.
    connect(PopupCheckType, &QMenu::triggered, this, [this](QAction* a) { cmContainsClick(a); });
    PopupPlugin = named(new QMenu(this), "PopupPlugin");
    // The plug-in menu starts empty; VirtualTreeEditing refills it each time it opens.
    connect(PopupPlugin, &QMenu::triggered, this, [this](QAction* a) { PopupPluginClick(a); });
}

// Every path that changes the rules calls this after the change has been made.
void TPOP3ServerFilterForm::RulesChanged()
{
    FRulesModified = true;
    ForgetVerdictInputs();
}

// ---- Add, Change, Delete, Up, Down -------------------------------------------------

namespace {
// Reads the controls as they stand, with no checking here. The check type is the combo index,
// which is -1 when none is chosen. The kind is mail when Mail is checked and spam otherwise, and
// the likelihood is the raw edit text.
RuleFields editorFields(const TPOP3ServerFilterForm* f)
{
    RuleFields fields;
    fields.object = bytes(f->ComboBoxField->currentText());
    fields.checkType = f->ComboBoxCheckType->currentIndex();
    fields.value = bytes(f->EditValue->currentText());
    fields.kind = f->RadioButtonMail->isChecked() ? kKindMail : kKindSpam;
    fields.likelihood = bytes(f->EditLikelihood->text());
    return fields;
}

// The fields must name a rule; otherwise the user is told what is missing.
bool fieldsAccepted(TPOP3ServerFilterForm* f, const RuleFields& fields)
{
    // The problem code comes from CheckRuleFields, and the warning text from
    // RuleFieldsProblemText.
    const RuleFieldsProblem problem = CheckRuleFields(fields);
    if (problem == RuleFieldsProblem::None)
        return true;
    ShowMessageBox(f, QString::fromLatin1(RuleFieldsProblemText(problem)), QStringLiteral("Warning"),
                   MB_OK | MB_ICONWARNING);
    return false;
}
} // namespace

// Adds a rule from the fields relative to the focused node, which may be null. Only when AddRule
// returns a node is it scrolled into view and the rules marked changed.
void TPOP3ServerFilterForm::ButtonRuleAddClick()
{
    const RuleFields fields = editorFields(this);
    if (!fieldsAccepted(this, fields))
        return;
    VirtualRuleTree tree(VirtualTree);
    if (RuleNode node = AddRule(tree, VirtualTree->FocusedNode(), fields)) {
        VirtualTree->ScrollIntoView(VirtualRuleTree::at(node), false);
        RulesChanged();
    }
}

// Without a focused node there is nothing to change, so the fields are not even checked.
void TPOP3ServerFilterForm::ButtonRuleChangeClick()
{
    VirtualNode* focused = VirtualTree->FocusedNode();
    if (!focused)
        return;
    const RuleFields fields = editorFields(this);
    if (!fieldsAccepted(this, fields))
        return;
    VirtualRuleTree tree(VirtualTree);
    if (ChangeRule(tree, focused, fields))
        RulesChanged();
}

// Asks for confirmation before deleting all selected nodes. The question depends on how many are
// selected and on whether any of them has children; any answer but Yes leaves the tree as it was.
void TPOP3ServerFilterForm::ButtonRuleDeleteClick()
{
    const int count = VirtualTree->SelectedCount();
    if (count == 0)
        return;
    bool anyChildren = false;
    for (VirtualNode* n = VirtualTree->GetFirstSelected(); n; n = VirtualTree->GetNextSelected(n))
        anyChildren = anyChildren || VirtualTree->HasChildren(n);
    if (ShowMessageBox(this, QString::fromLatin1(DeleteNodesQuestion(count, anyChildren)), QStringLiteral("Warning"),
                       MB_YESNO | MB_ICONWARNING)
        != IDYES)
        return;
    VirtualTree->DeleteSelectedNodes();
    RulesChanged();
}

// MoveRuleUp returning false, for example at the top, leaves the tree and the modified flag as
// they were. The same node pointer is scrolled to after the move.
void TPOP3ServerFilterForm::ButtonRuleUpClick()
{
    VirtualRuleTree tree(VirtualTree);
    VirtualNode* node = VirtualTree->FocusedNode();
    if (node && MoveRuleUp(tree, node)) {
        VirtualTree->ScrollIntoView(node, false);
        RulesChanged();
    }
}

void TPOP3ServerFilterForm::ButtonRuleDownClick()
{
    VirtualRuleTree tree(VirtualTree);
    VirtualNode* node = VirtualTree->FocusedNode();
    if (node && MoveRuleDown(tree, node)) {
        VirtualTree->ScrollIntoView(node, false);
        RulesChanged();
    }
}

// ---- Object and Check type ------------------------------------------------------

void TPOP3ServerFilterForm::ComboBoxFieldChange()
{
    // Called on each Object edit and by VirtualTreeFocusChanged after a rule is loaded. It cleans
    // the text, stores the check types allowed for it, disables the rest in the list and lets
    // CheckTypeForObject adjust the chosen type.
    QLineEdit* edit = ComboBoxField->lineEdit();
    // A typed name keeps no brackets; the special objects come from the list.
    const QByteArray text = bytes(edit->text());
    const QByteArray cleaned = TypedObjectText(text);
    if (cleaned != text) {
        // setText would put the caret at the end, so it is saved and restored. The blocker stops
        // editTextChanged from running this method again.
        const int caret = edit->cursorPosition();
        const QSignalBlocker block(ComboBoxField);
        edit->setText(QString::fromLocal8Bit(cleaned));
        edit->setCursorPosition(caret);
    }
    const std::uint32_t mask = AllowedCheckTypes(cleaned);
    // Kept as a dynamic property so ComboBoxCheckTypeChange can test a new choice against it.
    ComboBoxCheckType->setProperty("Tag", mask);
    // Disabling an item needs the combo's QStandardItemModel; a disabled item cannot be picked
    // from the list.
    if (auto* model = qobject_cast<QStandardItemModel*>(ComboBoxCheckType->model()))
        for (int t = 0; t < kRuleCheckTypeCount; ++t)
            if (QStandardItem* item = model->item(t))
                item->setEnabled(CheckTypeAllowed(mask, t));
    const int type = CheckTypeForObject(cleaned, ComboBoxCheckType->currentIndex());
    // The index is only set when it differs, which avoids a needless currentIndexChanged.
    if (type != ComboBoxCheckType->currentIndex())
        ComboBoxCheckType->setCurrentIndex(type);
}

void TPOP3ServerFilterForm::ComboBoxCheckTypeChange()
{
    // Reads the mask that ComboBoxFieldChange stored for the current object.
    const std::uint32_t mask = ComboBoxCheckType->property("Tag").toUInt();
    const int type = ComboBoxCheckType->currentIndex();
    // Index -1, no type, is left alone; a type outside the mask is reset to none.
    if (type >= 0 && !CheckTypeAllowed(mask, type))
        ComboBoxCheckType->setCurrentIndex(-1);
}

// ---- the Value help list -----------------------------------------------------------

void TPOP3ServerFilterForm::EditValueDropDown()
{
    // clear() also empties the edit, so the typed text and the caret are saved first.
    // EditValueClick inserts its token at this saved caret.
    EditValueSavedText = EditValue->currentText();
    EditValueSavedCaret = EditValue->lineEdit()->cursorPosition();
    const QByteArray object = bytes(ComboBoxField->currentText());
    const QSignalBlocker block(EditValue);
    EditValue->clear();
    // For Plugin the list names the loaded plug-ins, for Size and Script it stays empty, and for
    // any other object it holds the token help.
    if (object == kObjectPlugin) {
        QList<QPair<QByteArray, PluginInfo*>> plugins;
        ListPlugins(plugins);
        for (const auto& p : plugins)
            EditValue->addItem(QString::fromLocal8Bit(p.first));
    } else if (object != kObjectSize && object != kObjectScript) {
        for (const char* item : kValueHelp)
            EditValue->addItem(QString::fromLatin1(item));
        // Wide enough for the help texts in the user's font.
        EditValue->view()->setMinimumWidth(
            EditValue->view()->fontMetrics().horizontalAdvance(QString::fromLatin1(kValueHelp[4])) + 32);
    }
    // With no item selected, the saved text and caret go back into the edit. Signals stay blocked
    // by the blocker until the method returns.
    EditValue->setCurrentIndex(-1);
    EditValue->setEditText(EditValueSavedText);
    EditValue->lineEdit()->setCursorPosition(EditValueSavedCaret);
}

// Plug-in picks are left to the combo box, which puts the chosen name into the edit as the value.
// For Size and Script the list is empty anyway.
void TPOP3ServerFilterForm::EditValueClick(int index)
{
    const QByteArray object = bytes(ComboBoxField->currentText());
    if (index < 0 || object == kObjectPlugin || object == kObjectSize || object == kObjectScript)
        return;
    // The item's token goes in at the caret the edit had when the list opened.
    const QString item = EditValue->itemText(index);
    // The token is the text before " - ", for example "%domain%". If " - " were absent, left(-1)
    // would give the whole item.
    const QString token = item.left(item.indexOf(QLatin1String(" - ")));
    // Clamped into the saved text. For example, saved "ab*c" with caret 2 and token "^" gives
    // "ab^*c" with the caret at 3.
    const int caret = std::clamp(EditValueSavedCaret, 0, static_cast<int>(EditValueSavedText.size()));
    EditValueSavedText.insert(caret, token);
    EditValueSavedCaret = caret + static_cast<int>(token.size());
    // The combo box puts the item's text into the edit after this signal;
    // the text with the token goes back once it is done.
    QTimer::singleShot(0, this, [this] {
        // Blocked so that putting the text back does not fire activated again.
        const QSignalBlocker block(EditValue);
        EditValue->setCurrentIndex(-1);
        EditValue->setEditText(EditValueSavedText);
        EditValue->lineEdit()->setCursorPosition(EditValueSavedCaret);
    });
}

// ---- Likelihood ----------------------------------------------------------------------

void TPOP3ServerFilterForm::EditLikelihoodChange()
{
    // Runs on user edits only. Non-digits are stripped and an empty edit counts as 0. A number
    // above 100 or one that cannot be parsed falls back to the last good value, so "150" after
    // "15" shows "15" again.
    QByteArray text = bytes(EditLikelihood->text());
    if (HasNonDigit(text))
        KeepDigitsOnly(text);
    bool ok = false;
    int n = text.isEmpty() ? 0 : text.toInt(&ok);
    if (!text.isEmpty() && (!ok || n < 0 || n > 100))
        n = LastLikelihood;
    // The edit is only rewritten when its text is not the canonical number, so "007" becomes "7".
    // The old caret is clamped to the new length.
    if (bytes(EditLikelihood->text()) != QByteArray::number(n)) {
        const int caret = EditLikelihood->cursorPosition();
        EditLikelihood->setText(QString::number(n));
        EditLikelihood->setCursorPosition(std::min(caret, static_cast<int>(EditLikelihood->text().size())));
    }
    LastLikelihood = n;
    // Blocked so that setValue does not call UpDownLikelihoodChanged and set the text a second
    // time.
    const QSignalBlocker block(UpDownLikelihood);
    UpDownLikelihood->setValue(n);
}

// Keeps LastLikelihood, the fallback for a bad entry, in step with the scroll bar. Because setText
// does not emit textEdited, this does not re-enter EditLikelihoodChange.
void TPOP3ServerFilterForm::UpDownLikelihoodChanged(int value)
{
    LastLikelihood = value;
    EditLikelihood->setText(QString::number(value));
}
