// "Properties" on a row of the message list or the cache view: the message
// properties dialog with the trace of the message's classification under
// the current rules, or the statistics of a mailbox or of a whole tree.
// Showing them changes no file and no message state.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/message_statistics.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/find_dialog.h"
#include "ui/properties_form.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>

namespace {

// The counts over the children of the groups: the given row alone; without
// a row every account row of the message list, or every user row of the
// cache view.
MessageStatistics CountGroups(VirtualStringTree* tree, bool cacheView, VirtualNode* row)
{
    QList<VirtualNode*> groups;
    if (row) {
        groups.append(row);
    } else {
        for (VirtualNode* top = tree->GetFirstChild(nullptr); top; top = tree->GetNextSibling(top)) {
            if (!cacheView)
                groups.append(top);
            else
                for (VirtualNode* user = tree->GetFirstChild(top); user; user = tree->GetNextSibling(user))
                    groups.append(user);
        }
    }
    MessageStatistics s;
    for (VirtualNode* group : groups) {
        s.total += tree->ChildCount(group);
        for (VirtualNode* n = tree->GetFirstChild(group); n; n = tree->GetNextSibling(n))
            if (const VTMessageData* m = tree->GetNodeData<VTMessageData>(n))
                CountMessage(s, m->Likelihood, m->UserDecision, Threshold);
    }
    return s;
}

} // namespace

void TPOP3ServerFilterForm::SetupPropertiesCommands()
{
    cmStatistics = MenuView->addAction(tr("Statistics"));
    cmStatistics->setObjectName(QStringLiteral("cmStatistics"));
    connect(cmStatistics, &QAction::triggered, this, [this] { cmStatisticsClick(); });
    cmProperties->setToolTip(tr("Show message header or mailbox statistics"));
    connect(cmProperties, &QAction::triggered, this, [this] { cmPropertiesClick(); });
    if (cmProperties2)
        connect(cmProperties2, &QAction::triggered, this, [this] { cmPropertiesClick(); });
}

void TPOP3ServerFilterForm::cmStatisticsClick()
{
    // Busy as it is now, and the user learns why nothing opens.
    if (NetworkBusyNow()) {
        ShowStatus(kNetworkBusyText, nullptr, 2);
        return;
    }
    VirtualTreeMessages->SetFocusedNode(nullptr);
    VirtualTreeCache->SetFocusedNode(nullptr);
    // With the focus in neither tree (none yet after a poll on a display
    // without a window manager, or on a page without a tree), the tree of
    // the page in view, else the message list.
    VirtualStringTree* tree = FocusedTree();
    if (!tree)
        tree = ActiveMessageTree();
    ShowProperties(tree ? tree : VirtualTreeMessages);
}

VirtualStringTree* TPOP3ServerFilterForm::FocusedTree() const
{
    // The window's own focus, not the application's: that one is empty while
    // the window is not the active one (no window manager, focus given by the
    // pointer, another program in front), and a menu still runs its items.
    const QWidget* focused = focusWidget();
    return focused == VirtualTreeMessages ? VirtualTreeMessages
        : focused == VirtualTreeCache     ? VirtualTreeCache
                                          : nullptr;
}

void TPOP3ServerFilterForm::cmPropertiesClick()
{
    if (FNetworkBusy)
        return;
    if (VirtualStringTree* tree = FocusedTree())
        ShowProperties(tree);
}

void TPOP3ServerFilterForm::ShowProperties(VirtualStringTree* tree)
{
    const bool cacheView = tree == VirtualTreeCache;
    VirtualNode* row = tree->FocusedNode();
    const VTMessageData* data = row ? tree->GetNodeData<VTMessageData>(row) : nullptr;
    if (!row || !data || data->State == 0) {
        if (row && cacheView && tree->GetNodeLevel(row) == 0)
            return;  // a server row of the cache view
        const QString caption = row ? QStringLiteral("Statistics for ") + QString::fromLocal8Bit(data ? data->Subject : "")
                                    : QStringLiteral("Total statistics");
        TGroupPropertiesForm form(caption, this);
        form.Fill(CountGroups(tree, cacheView, row));
        form.exec();
        return;
    }

    TPropertiesForm form(this);
    form.RichEditHeader->setFont(FontDialogFont);
    form.RichEditConclusion->setFont(FontDialogFont);
    QString error;
    if (!form.LoadHeader(data->HeaderPath, &error)) {
        ShowMessageBox(this, error, QStringLiteral("Warning"), MB_OK | MB_ICONERROR);
        return;
    }
    form.setWindowTitle(QStringLiteral("Message Properties : ") + QString::fromLocal8Bit(data->Uidl));
    form.OnFind = [this](QPlainTextEdit* pane) { OpenFindDialog(pane); };
    form.OnClose = [this] {
        // The find dialog goes with the dialog it searched in, and stays the main window's.
        FindDialog->CloseDialog();
        if (FindDialog->parentWidget() != this)
            FindDialog->setParent(this, FindDialog->windowFlags());
    };
    form.OnAddRule = [this](const QString& field, const QString& value) {
        // A new spam rule at the top level; likelihood and case stay as set.
        VirtualTree->SetFocusedNode(nullptr);
        ComboBoxField->setEditText(field);
        ComboBoxCheckType->setCurrentIndex(0);
        EditValue->setEditText(value);
        RadioButtonSpam->setChecked(true);
        ButtonRuleAddClick();
    };
    const QByteArray headerPath = data->HeaderPath;
    FReclassifyNode = row;
    FReclassifyTree = tree;
    TraceToProperties = true;
    try {
        ReprocessMessageFile(nullptr, headerPath);
    } catch (const std::exception& e) {
        WriteLog(QByteArray(e.what()), LogClient, 2);
    }
    TraceToProperties = false;
    FReclassifyNode = nullptr;
    form.exec();
}
