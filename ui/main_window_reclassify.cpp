// Re-classification of cached messages: the current rules judge every
// cached header of the mailbox focused in the cache view again, and the
// message list shows the results, without any network traffic. Nothing in
// the cache changes.
#include "ui/main_window.h"

#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_listing.h"
#include "proxy/client_custom_data.h"
#include "proxy/vt_message_data.h"

#include <QAction>

void TPOP3ServerFilterForm::cmDebugClick()
{
    // The message list is emptied: no session may be working on its rows.
    if (!CheckNetworkIdle(false))
        return;
    VirtualStringTree* list = VirtualTreeMessages;
    // Nothing may point at the rows that go; the next poll pass makes the
    // accounts' rows again.
    for (std::int32_t i = 0; AccountList && i < AccountList->AccountCount(); ++i)
        if (ClientCustomData* account = AccountList->AccountAt(i)) {
            account->AccountNode = nullptr;
            account->MessageNode = nullptr;
        }
    FWebConfirmNode = nullptr;
    list->Clear();

    VirtualStringTree* cache = VirtualTreeCache;
    VirtualNode* userRow = cache->FocusedNode();
    if (!userRow || cache->GetNodeLevel(userRow) != 1)
        return;
    cache->SetFocusedNode(nullptr);
    const VTMessageData* server = cache->GetNodeData<VTMessageData>(cache->GetParent(userRow));
    const VTMessageData* user = cache->GetNodeData<VTMessageData>(userRow);
    if (!server || !user)
        return;
    // The mailbox's folder as the cache view listed it.
    const QByteArray folder = user->Folder;
    FClientEMailAddress = user->Subject + " @ " + server->Subject;

    VirtualNode* accountRow = list->AddChild(nullptr);
    list->SetCheckType(accountRow, 1);  // no poll asked for
    VTMessageData* account = list->GetNodeData<VTMessageData>(accountRow);
    account->Subject = FClientEMailAddress;
    account->UserDecision = -1;
    for (QAction* a : {cmPoll, cmConfirm, cmPurgeSpam, cmPurge})
        if (a)
            a->setEnabled(cmPollServer->isEnabled());

    for (const QByteArray& name : ListHeaderFiles(folder)) {
        VirtualNode* row = list->AddChild(accountRow);
        list->SetCheckType(row, 2);  // awaiting a decision
        VTMessageData* data = list->GetNodeData<VTMessageData>(row);
        *data = CachedMessageRow(folder, name, list->ChildCount(accountRow));
        data->State = HeaderCached;
        list->SetExpanded(accountRow, true);
        FReclassifyNode = row;
        FReclassifyTree = list;
        try {
            ReprocessMessageFile(nullptr, data->HeaderPath);
        } catch (const std::exception& e) {
            WriteLog(QByteArray(e.what()), LogClient, 2);
        }
        list->InvalidateNode(row);
    }
    FReclassifyNode = nullptr;
    FReclassifyTree = nullptr;
}
