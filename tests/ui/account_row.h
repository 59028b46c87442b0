#pragma once
// The row of an account in the message list, as the local server makes it
// when a mail client logs in: check type 1, its record naming it.
#include "platform/ui/virtual_string_tree.h"
#include "proxy/client_custom_data.h"
#include "proxy/vt_message_data.h"
#include "ui/main_window.h"

inline VirtualNode* AddAccountRow(TPOP3ServerFilterForm* form, ClientCustomData* account)
{
    VirtualStringTree* tree = form->VirtualTreeMessages;
    VirtualNode* row = tree->AddChild(nullptr);
    tree->SetCheckType(row, ctTriStateCheckBox);
    VTMessageData* data = tree->GetNodeData<VTMessageData>(row);
    data->Account = account;
    data->Subject = account->UserName + " @ " + account->ServerAsTyped;
    data->UserDecision = -1;
    account->AccountNode = row;
    return row;
}
