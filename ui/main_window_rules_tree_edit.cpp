// Editing in the rules tree itself: the focused node loaded into the editor's
// fields, check boxes, editing of single cells (text, the check-type and
// plug-in pop-ups, a plug-in's own customisation), drag and drop, the keys
// and the incremental search.
#include "ui/main_window.h"

#include "classify/plugin_contract.h"
#include "classify/plugin_loader.h"
#include "classify/plugin_rule_setup.h"
#include "classify/rule_editing.h"
#include "classify/rules_file.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/program_globals.h"
#include "ui/virtual_rule_tree.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include <vector>

namespace {

// The inverse of bytes() in the editor code: rule bytes decoded from the local 8-bit encoding.
QString local(const QByteArray& text)
{
    return QString::fromLocal8Bit(text);
}

RuleDrop ruleDrop(VTDropMode mode)
{
    // Any mode other than above or on the node, dmNowhere included, maps to Below; both callers
    // turn dmNowhere away first.
    return mode == dmAbove ? RuleDrop::Above : (mode == dmOnNode ? RuleDrop::On : RuleDrop::Below);
}

// Where a pop-up of a cell opens: below the cell's left corner.
QPoint cellPopupPosition(VirtualStringTree* tree, VirtualNode* node, int column)
{
    const QRect r = tree->GetDisplayRect(node, column);
    // When the cell shows no rectangle, the menu opens at the viewport's top-left corner instead.
    return tree->viewport()->mapToGlobal(r.isEmpty() ? QPoint(0, 0) : r.bottomLeft());
}

} // namespace

void TPOP3ServerFilterForm::VirtualTreeFocusChanged(VirtualStringTree* sender, VirtualNode* node, int)
{
    // Loads the focused rule into the editor fields. Signals of the Object, Check type and up-down
    // controls are blocked, so loading fires none of their handlers.
    const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r) {
        ButtonRuleChange->setEnabled(false);
        return;
    }
    const QSignalBlocker blockField(ComboBoxField);
    const QSignalBlocker blockType(ComboBoxCheckType);
    const QSignalBlocker blockUpDown(UpDownLikelihood);
    // A group cannot be edited through the fields, so they are reset to defaults and Change stays
    // disabled.
    if (r->CheckType == RuleCheck::Group) {
        ComboBoxField->setEditText(QString());
        EditValue->setEditText(QString());
        ComboBoxCheckType->setCurrentIndex(-1);
        RadioButtonSpam->setChecked(true);
        UpDownLikelihood->setValue(0);
        // Called directly because the blocked scroll bar does not signal, and the edit and
        // LastLikelihood must still follow.
        UpDownLikelihoodChanged(0);
        ButtonRuleChange->setEnabled(false);
        return;
    }
    ComboBoxField->setEditText(local(RuleText(r->Object)));
    ComboBoxCheckType->setCurrentIndex(r->CheckType);
    const QByteArray value = RuleText(r->Value);
    // A plug-in rule's value shows only the plug-in name taken from it.
    EditValue->setEditText(local(IsPluginRule(*r) ? PluginRuleName(value) : value));
    (r->Kind == kKindMail ? RadioButtonMail : RadioButtonSpam)->setChecked(true);
    UpDownLikelihood->setValue(r->Likelihood);
    UpDownLikelihoodChanged(r->Likelihood);
    // Its editTextChanged was blocked above, so the check-type mask for the loaded object is
    // applied by hand.
    ComboBoxFieldChange();
    ButtonRuleChange->setEnabled(true);
}

void TPOP3ServerFilterForm::VirtualTreeChecked(VirtualStringTree* sender, VirtualNode* node)
{
    VirtualRuleTree tree(sender);
    // PropagateRuleCheck passes the new check state on through the tree before the rules are
    // marked changed.
    PropagateRuleCheck(tree, node);
    RulesChanged();
}

void TPOP3ServerFilterForm::VirtualTreeDblClick(VirtualStringTree* sender)
{
    // As F2: the editing starts once the click is over.
    QPointer<VirtualStringTree> tree(sender);
    // Deferred so the editor opens after the double click is over. The QPointer skips the edit if
    // the tree is gone by then.
    QTimer::singleShot(0, this, [tree] {
        if (tree && tree->FocusedNode())
            tree->EditNode(tree->FocusedNode(), tree->FocusedColumn());
    });
}

// ---- single cells ---------------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeEditing(VirtualStringTree* sender, VirtualNode* node, int column,
                                               bool& allowed)
{
    // The inline editor opens only where allowed ends up true. Other cells are handled here
    // through pop-ups or direct toggles, and RulesChanged runs for every attempt on a node with
    // data.
    allowed = false;
    RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    RulesChanged();
    const QByteArray object = RuleText(r->Object);
    const bool group = r->CheckType == RuleCheck::Group;
    switch (column) {
    case rcObject:
        // The text of a non-group rule whose object is Size or Script stays fixed.
        if (!group && (object == kObjectSize || object == kObjectScript))
            return;
        // The plug-in menu lists the loaded plug-ins. The one already used, matched
        // case-insensitively, is disabled and shown as default, and PopupNode remembers the node
        // for PopupPluginClick.
        if (IsPluginRule(*r)) {
            // The plug-in is chosen from the loaded ones.
            PopupPlugin->clear();
            QList<QPair<QByteArray, PluginInfo*>> plugins;
            ListPlugins(plugins);
            const QByteArray current = PluginRuleName(RuleText(r->Value));
            for (const auto& p : plugins) {
                QAction* a = PopupPlugin->addAction(local(p.first));
                a->setData(p.first);
                if (p.first.compare(current, Qt::CaseInsensitive) == 0) {
                    a->setEnabled(false);
                    PopupPlugin->setDefaultAction(a);
                }
            }
            PopupNode = node;
            PopupPlugin->popup(cellPopupPosition(sender, node, column));
            return;
        }
        allowed = true;
        return;
    case rcCheckType:
        if (group) {
            // A group's check-type cell switches the group's operator directly instead of opening
            // the menu.
            ToggleGroupOperator(*r);
            sender->InvalidateNode(node);
            return;
        }
        {
            const std::uint32_t mask = AllowedCheckTypes(object);
            for (int t = 0; t < kRuleCheckTypeCount; ++t)
                cmCheckTypes[t]->setEnabled(CheckTypeAllowed(mask, t) && t != r->CheckType);
            PopupCheckType->setDefaultAction(r->CheckType >= 0 && r->CheckType < kRuleCheckTypeCount
                                                 ? cmCheckTypes[r->CheckType]
                                                 : nullptr);
            PopupNode = node;
            PopupCheckType->popup(cellPopupPosition(sender, node, column));
        }
        return;
    case rcValue:
        // Groups and Script rules have no editable value. A plug-in rule's value is set up through
        // the plug-in itself.
        if (group || object == kObjectScript)
            return;
        if (IsPluginRule(*r)) {
            CustomizePluginRule(node);
            return;
        }
        allowed = true;
        return;
    case rcKind: {
        VirtualRuleTree tree(sender);
        // The kind cell flips spam and mail at once, with no editor.
        InvertRuleKind(tree, node);
        return;
    }
    case rcLikelihood:
        // A node with children has no likelihood of its own to edit. A group without children is
        // reset to 0.
        if (sender->HasChildren(node))
            return;
        if (group) {
            r->Likelihood = 0;
            sender->InvalidateNode(node);
            return;
        }
        allowed = true;
        return;
    default:
        return;
    }
}

void TPOP3ServerFilterForm::VirtualTreeNewText(VirtualStringTree* sender, VirtualNode* node, int column,
                                               const QString& newText)
{
    RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    // Only the Object, Value and Likelihood columns take text. The setter reports whether the rule
    // really changed, and only then is it marked and repainted.
    const QByteArray text = newText.toLocal8Bit();
    bool changed = false;
    if (column == rcObject)
        changed = SetRuleObjectText(*r, text);
    else if (column == rcValue)
        changed = SetRuleValueText(*r, text);
    else if (column == rcLikelihood)
        changed = SetRuleLikelihoodText(*r, text);
    if (changed) {
        RulesChanged();
        sender->InvalidateNode(node);
    }
}

void TPOP3ServerFilterForm::cmContainsClick(QAction* item)
{
    RuleNodeData* r = VirtualTree->GetNodeData<RuleNodeData>(PopupNode);
    if (!r || !item)
        return;
    // No mask check is done here because VirtualTreeEditing disabled every action the object does
    // not allow.
    r->CheckType = item->data().toInt();
    RulesChanged();
    VirtualTree->InvalidateNode(PopupNode);
}

void TPOP3ServerFilterForm::PopupPluginClick(QAction* item)
{
    RuleNodeData* r = VirtualTree->GetNodeData<RuleNodeData>(PopupNode);
    if (!r || !item)
        return;
    // A new plug-in: the old one's parameters mean nothing to it.
    SetRuleText(r->Value, RuleFieldText(item->data().toByteArray()));
    RulesChanged();
    VirtualTree->InvalidateNode(PopupNode);
}

void TPOP3ServerFilterForm::CustomizePluginRule(VirtualNode* node)
{
    RuleNodeData* r = VirtualTree->GetNodeData<RuleNodeData>(node);
    if (!r)
        return;
    const QByteArray value = RuleText(r->Value);
    QByteArray newValue;
    // Only Customized stores a new value; every other result leaves the rule as it was and tells
    // the user why.
    switch (CustomizePluginRuleValue(value, &newValue)) {
    case PluginRuleSetupResult::Customized:
        SetRuleText(r->Value, newValue);
        RulesChanged();
        VirtualTree->InvalidateNode(node);
        break;
    case PluginRuleSetupResult::NoSuchPlugin:
        ShowStatus("Error: plugin name is incorrect", nullptr, 2);
        MessageBeep();
        break;
    case PluginRuleSetupResult::NoSetup:
        ShowMessageBox(this, QStringLiteral("This plugin does not support customization"), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
        break;
    case PluginRuleSetupResult::NotImplemented:
        // With OK the plug-in's general settings are tried; if OpenPluginRuleSettings reports
        // failure, the user is told the plug-in has no settings.
        if (ShowMessageBox(this,
                           QStringLiteral("This plugin does not support single rule customization. Do you want to "
                                          "view general settings for the plugin (if any)?"),
                           QStringLiteral("Warning"), MB_OKCANCEL | MB_ICONQUESTION)
                == IDOK
            && !OpenPluginRuleSettings(value))
            ShowMessageBox(this, QStringLiteral("This plugin does not support customization"),
                           QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
        break;
    case PluginRuleSetupResult::Failed:
        ShowMessageBox(this, QStringLiteral("Plugin rule customization failed!"), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
        break;
    }
}

void TPOP3ServerFilterForm::VirtualTreeAfterCellPaint(VirtualStringTree* sender, QPainter* canvas,
                                                      VirtualNode* node, int column, const QRect& cellRect)
{
    const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    // Only the value cells of Validates and Invalidates rules whose plug-in is known get the
    // strip.
    if (column != rcValue || !r || (r->CheckType != RuleCheck::Validates && r->CheckType != RuleCheck::Invalidates))
        return;
    const PluginInfo* info = FindPluginInfo(PluginRuleName(RuleText(r->Value)));
    if (!info)
        return;
    // A strip at the right edge tells which settings the plug-in has.
    QColor colour;
    // Per-rule settings take precedence over global ones; a plug-in with neither gets no strip.
    if (info->Capabilities & cfHaveRuleSettings)
        colour = sender->palette().color(QPalette::ToolTipBase);
    else if (info->Capabilities & cfHaveGlobalSettings)
        colour = sender->palette().color(QPalette::Disabled, QPalette::Text);
    else
        return;
    // The strip is the tree's margin wide and ends at the cell's right edge, so with right 199 and
    // width 4 it covers x 196 to 199.
    const int width = sender->Margin();
    canvas->fillRect(QRect(cellRect.right() - width + 1, cellRect.top(), width, cellRect.height()), colour);
}

// ---- drag and drop ----------------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeDragOver(VirtualStringTree* sender, VirtualStringTree* source,
                                                Qt::KeyboardModifiers, const QPoint&, VTDropMode mode,
                                                bool& accept)
{
    VirtualRuleTree tree(sender);
    // Only moves within the same tree are accepted. The dragged rule is the focused node, and
    // RuleDropAllowed decides for the node and position under the cursor.
    accept = source == sender && mode != dmNowhere
        && RuleDropAllowed(tree, sender->FocusedNode(), sender->DropTargetNode(), ruleDrop(mode));
}

void TPOP3ServerFilterForm::VirtualTreeDragDrop(VirtualStringTree* sender, VirtualStringTree* source,
                                                Qt::KeyboardModifiers, const QPoint&, VTDropMode mode)
{
    if (source != sender || mode == dmNowhere)
        return;
    VirtualRuleTree tree(sender);
    if (DropRule(tree, sender->FocusedNode(), sender->DropTargetNode(), ruleDrop(mode)))
        RulesChanged();
}

// ---- keys and search ----------------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeKeyDown(VirtualStringTree* sender, int& key, Qt::KeyboardModifiers shift)
{
    // While the network is busy, every key is passed through without editing the rules.
    if (FNetworkBusy)
        return;
    const bool ctrl = shift & Qt::ControlModifier;
    VirtualNode* focused = sender->FocusedNode();
    VirtualRuleTree tree(sender);
    // Setting key to 0 marks the key as handled.
    if (key == Qt::Key_Delete && !ctrl) {
        ButtonRuleDeleteClick();
        key = 0;
    } else if (key == Qt::Key_Insert && !ctrl) {
        ButtonRuleAddClick();
        key = 0;
    } else if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !ctrl) {
        if (focused)
            sender->EditNode(focused, sender->FocusedColumn());
        key = 0;
    } else if (key == Qt::Key_F3) {
        if (FSearchText.isEmpty())
            return;
        // SearchActive keeps VirtualTreeIncrementalSearch from overwriting FSearchText while the
        // last search text is replayed.
        SearchActive = true;
        sender->CancelIncrementalSearch();
        sender->IncrementalSearch(local(FSearchText));
        SearchActive = false;
        key = 0;
    } else if (ctrl && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        if (focused)
            (key == Qt::Key_Up ? ButtonRuleUpClick() : ButtonRuleDownClick());
        key = 0;
    } else if (ctrl && key == Qt::Key_Right) {
        // The first selected node takes the others.
        std::vector<RuleNode> selected;
        // Selected nodes are collected in tree order. The first is deselected, and grouping needs
        // at least two nodes; when it succeeds, the selection is cleared.
        for (VirtualNode* n = sender->GetFirst(); n; n = sender->GetNext(n))
            if (sender->Selected(n))
                selected.push_back(n);
        if (!selected.empty()) {
            sender->SetSelected(VirtualRuleTree::at(selected.front()), false);
            if (selected.size() > 1 && GroupSelectedNodes(tree, selected))
                sender->ClearSelection();
        }
        RulesChanged();
        key = 0;
    } else if (ctrl && key == Qt::Key_Left) {
        if (focused && UnfoldGroup(tree, focused))
            RulesChanged();
    }
}

void TPOP3ServerFilterForm::VirtualTreeIncrementalSearch(VirtualStringTree* sender, VirtualNode* node,
                                                         const QString& searchText, int& result)
{
    // The status panel is only written when its text differs.
    auto status = [this](const QByteArray& text, int panel) {
        if (StatusPanels[panel]->text() != local(text))
            ShowStatus(text, nullptr, panel);
    };
    // Outside an F3 repeat, the typed text becomes the remembered search, lower-cased for a
    // case-insensitive match.
    if (!SearchActive)
        FSearchText = searchText.toLower().toLocal8Bit();
    // 1 reports no match and 0 a match. A focus outside the rule columns clears both the search
    // and its status.
    result = 1;
    const int column = sender->FocusedColumn();
    if (column < 0 || column >= kRuleColumnCount) {
        status(QByteArray(), 1);
        FSearchText.clear();
        return;
    }
    status(FSearchText, 1);
    status("Press F3 to repeat last search", 2);
    const RuleNodeData* r = sender->GetNodeData<RuleNodeData>(node);
    // The node matches when the focused column's search text, lower-cased, contains the remembered
    // search; an empty search matches nothing.
    if (r && !FSearchText.isEmpty() && RuleSearchText(*r, column).toLower().contains(FSearchText))
        result = 0;
}
