// The black and white lists: the two commands of the message list's popup
// add the senders of the selected messages to their list group, taking the
// starter rules' group or asking for the group (or a new one) where none is
// assigned. The lists' logic is classify/rule_lists.h.
#include "ui/main_window.h"

#include "classify/rule_lists.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/select_list_node_dialog.h"
#include "ui/virtual_rule_tree.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>

namespace {

// True only for a Yes answer; No, or closing the box any other way, counts as No.
bool askYesNo(QWidget* parent, const QString& text)
{
    return ShowMessageBox(parent, text, QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

} // namespace

void TPOP3ServerFilterForm::SetupListCommands()
{
    // A runner set before setup is kept; otherwise the dialog runs modally, and ChooseListGroup
    // looks only at the result code it returns.
    if (!RunListDialog)
        RunListDialog = [](QDialog* dialog) { return dialog->exec(); };
    // The modifiers are read when the action fires, so Shift held with the key or the click
    // reaches AddSendersToList as assignOnly.
    connect(cmAddToBlackList, &QAction::triggered, this,
            [this] { cmAddToBlackListClick(QGuiApplication::queryKeyboardModifiers()); });
    connect(cmAddToWhiteList, &QAction::triggered, this,
            [this] { cmAddToWhiteListClick(QGuiApplication::queryKeyboardModifiers()); });
    // Each key also with Shift, which only assigns the list group, as Shift
    // with a click on the item does; the popup shows the key without Shift.
    for (QAction* command : {cmAddToBlackList, cmAddToWhiteList}) {
        // Only the first key combination of the present shortcut gets a Shift twin: a shortcut of
        // Ctrl+B, say, would end as Ctrl+B and Ctrl+Shift+B.
        const QKeySequence key = command->shortcut();
        command->setShortcuts(
            {key, QKeySequence(QKeyCombination(key[0].keyboardModifiers() | Qt::ShiftModifier, key[0].key()))});
    }
}

void TPOP3ServerFilterForm::cmAddToBlackListClick(Qt::KeyboardModifiers shift)
{
    AddSendersToList(kBlackList, FBlackListNode, shift & Qt::ShiftModifier);
}

void TPOP3ServerFilterForm::cmAddToWhiteListClick(Qt::KeyboardModifiers shift)
{
    AddSendersToList(kWhiteList, FWhiteListNode, shift & Qt::ShiftModifier);
}

// Returns true only when a group was picked or created and assignOnly is false; with assignOnly it
// still updates name and DomainOnly but returns false, so the caller adds nothing.
bool TPOP3ServerFilterForm::ChooseListGroup(const RuleListKind& list, QByteArray& name, bool assignOnly)
{
    VirtualRuleTree rules(VirtualTree);
    QList<QByteArray> choices;
    for (const auto& c : ListGroupChoices(rules, list.kind))
        choices.append(c.first);
    TSelectBlackOrWhiteNode dialog(this, list, choices, name);
    dialog.setFont(FontDialogFont);
    dialog.CheckBoxDomainOnly->setChecked(DomainOnly);
    if (assignOnly)
        dialog.ButtonOK->setText(QStringLiteral("Apply"));
    if (RunListDialog(&dialog) != QDialog::Accepted)
        return false;
    // The domain-only choice is kept only when the dialog is accepted; a cancel leaves the
    // previous value.
    DomainOnly = dialog.CheckBoxDomainOnly->isChecked();
    const QByteArray chosen = dialog.ChosenBranch();
    const QByteArray typed = dialog.EditCreate->text().toLocal8Bit();
    // A branch picked in the tree wins over a typed name; with neither, name is cleared, so the
    // list counts as unassigned on the next command.
    if (!chosen.isEmpty()) {
        name = chosen;
    } else if (!typed.isEmpty()) {
        // The name as the group keeps it (no comma, at most 127 bytes).
        RuleNode group = AddListGroup(rules, typed, list.kind);
        name = RuleText(rules.Record(group)->Object);
        RulesChanged();
    } else {
        name.clear();
        return false;
    }
    // Every way out of the dialog ends here or in a return false above, so a caller goes on only
    // when it has a name to look up.
    return !assignOnly;
}

void TPOP3ServerFilterForm::AddSendersToList(const RuleListKind& list, QByteArray& name, bool assignOnly)
{
    const QString word = QString::fromLatin1(list.word);
    VirtualRuleTree rules(VirtualTree);
    if (assignOnly) {
        ChooseListGroup(list, name, true);
        return;
    }
    // The starter rules hold a group for each list: with none assigned yet,
    // that group is the list.
    if (name.isEmpty() && FindListGroup(rules, list.starterName, list.kind))
        name = list.starterName;
    if (name.isEmpty()) {
        if (!askYesNo(this, QStringLiteral("%1 list branch is not yet assigned. You can do it now by selecting the "
                                           "appropriate node from your rules tree. Proceed?")
                                .arg(word)))
            return;
        if (!ChooseListGroup(list, name, false))
            return;
    } else if (!FindListGroup(rules, name, list.kind)) {
        if (!askYesNo(this, QStringLiteral("The node '%1' assigned as the %2 list branch is missing in your rules "
                                           "tree. Do you want to assign another one?")
                                .arg(QString::fromLocal8Bit(name), word)))
            return;
        if (!ChooseListGroup(list, name, false))
            return;
    }
    // Looked up again because the dialogs may have changed name; a name that still finds no group
    // ends the command without a message.
    RuleNode group = FindListGroup(rules, name, list.kind);
    if (!group)
        return;

    VirtualStringTree* messages = VirtualTreeMessages;
    VirtualNode* first = messages->GetFirstSelected();
    // The first selected row must be a message (level 1); an account row first, or no selection,
    // offers the list settings instead of adding anything.
    if (!first || messages->GetNodeLevel(first) != 1) {
        if (askYesNo(this, QStringLiteral("There are no selected messages now and nothing to add to the %1 list. Do "
                                          "you want to change the %1 list settings?")
                               .arg(word)))
            ChooseListGroup(list, name, true);
        return;
    }
    const QByteArray listWord = list.statusWord;
    int added = 0;
    // Rows without a From are skipped, and a value already in the group is only reported; each
    // addition calls RulesChanged at once.
    for (VirtualNode* n = first; n; n = messages->GetNextSelected(n)) {
        const VTMessageData* data = messages->GetNodeData<VTMessageData>(n);
        if (!data || data->From.isEmpty())
            continue;
        // The value is checked against the group right before it is added, so a sender selected
        // twice is reported as existing the second time.
        const QByteArray value = ListRuleValue(data->From, DomainOnly);
        if (ListHasRule(rules, group, value)) {
            ShowStatus("The item for '" + value + "' already exists in the " + listWord + " list", nullptr, 2);
            continue;
        }
        AddListRule(rules, group, value, list.kind);
        RulesChanged();
        ++added;
        ShowStatus("New item '" + value + "' added to the " + listWord + " list", nullptr, 2);
    }
    // The total appears only for two or more additions; with one, that item's own line stays the
    // last status.
    if (added > 1)
        ShowStatus("In total " + QByteArray::number(added) + " new items have been added to the " + listWord + " list",
                   nullptr, 2);
}
