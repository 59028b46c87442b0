// Forgetting: messages wiped out on their server and in the cache, an
// account withdrawn with every reference to it, the cache files of a row;
// and the spam abuse template, a small mail dropped into the mailbox that
// carries a message's header.
#include "ui/main_window.h"
#include "ui/main_window_local_server.h"
#include "ui/main_window_poll_internal.h"

#include "platform/clock.h"
#include "platform/ui/message_box.h"
#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/program_globals.h"
#include "proxy/stored_header.h"

#include <QAction>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Removes a cache file: its attributes, then the file. Only a regular file
// is touched (a link is never followed to what it names).
void RemoveCacheFile(const QByteArray& path)
{
    struct stat st;
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    ClearFileAttributes(path);
    ::unlink(path.constData());
}

} // namespace

void TPOP3ServerFilterForm::DeleteCacheItems(QAction* Sender, VirtualStringTree* tree, VirtualNode* row)
{
    VTMessageData* data = row ? tree->GetNodeData<VTMessageData>(row) : nullptr;
    if (!data)
        return;
    // Files a poll received a moment ago may still wait for their batch:
    // landing later, they would bring back what is removed here.
    DownloadFile::LandBatch();
    // Folder and account rows (State 0): the whole folder.
    if (data->State == 0) {
        DeleteCacheFolder(Sender, tree, row);
        return;
    }
    RemoveCacheFile(data->MessagePath);
    const bool wholeMessage =
        Sender && (Sender == cmWipeOut || Sender->objectName() == QLatin1String("cmWipeOut2"));
    if (wholeMessage) {
        RemoveCacheFile(data->HeaderPath);
        if (row == FWebConfirmNode)
            FWebConfirmNode = nullptr;
        tree->DeleteNode(row);
        return;
    }
    FileSetAttr(data->HeaderPath, MessageStateToAttr(FileGetAttr(data->HeaderPath), ErasedLocally));
    data->State |= ErasedLocally;
    tree->InvalidateNode(row);
}

void TPOP3ServerFilterForm::cmForgetClick()
{
    // The rows the question names are the rows wiped out.
    QList<VTMessageData> rows = AdHocSelection();
    if (!RemoteOpBusy
        && ShowMessageBox(
               this,
               QStringLiteral("Are you sure you want remove selected items both from the local cache and the remote server?"),
               QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
            != IDYES)
        return;
    AdHocRemoveFromCache = true;
    DeleteOnRemoteServer(cmDelete, std::move(rows));
}

void TPOP3ServerFilterForm::cmForgetAccountClick()
{
    if (!CheckNetworkIdle(false))
        return;
    try {
        VirtualStringTree* tree = VirtualTreeMessages;
        VirtualNode* row = tree->FocusedNode();
        // The command is about an account row; a message row is no account.
        if (!row || tree->GetNodeLevel(row) != 0)
            return;
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(row);
        ClientCustomData* account = data ? data->Account : nullptr;
        if (account && AccountInTable(account)) {
            if (!account->Busy) {
                // Nothing may point at the record once it is gone: the
                // sessions of the local server, the poll clients still to be
                // cleaned up, rows waiting for an ad hoc job, the web form.
                for (int i = 0; Pop3Server1 && i < Pop3Server1->ClientCount(); ++i)
                    if (TPop3Client* session = Pop3Server1->Client(i); session && session->Tag == account)
                        session->Tag = nullptr;
                for (TCustomPop3Cli* client : findChildren<TCustomPop3Cli*>())
                    if (client != Pop3Cli2 && PollAccount(client) == account) {
                        client->SetTag(0);
                        PostPollClientDone(client);
                    }
                FAdHocNodes.removeIf([account](const VTMessageData& d) { return d.Account == account; });
                if (FAdHocAccount == account)
                    FAdHocAccount = nullptr;
                if (AccountList->ForgetAccount(account) == S_OK) {
                    if (FWebConfirmNode == row)
                        FWebConfirmNode = nullptr;
                    tree->DeleteChildren(row);
                    tree->DeleteNode(row);
                    tree->Invalidate();
                }
            }
        } else {
            if (FWebConfirmNode == row)
                FWebConfirmNode = nullptr;
            tree->DeleteNode(row);
        }
        if (AccountList)
            AccountList->ResetAccountIterator();
    } catch (const std::exception& e) {
        ShowStatus(QByteArray("Error:") + e.what(), nullptr, 2);
        WriteLog(DateTimeText() + ": Error -> " + e.what(), LogClient, 0);
    }
}

void TPOP3ServerFilterForm::cmSpamAbuseClick()
{
    // The command is offered only with an address to report to.
    if (FSpamAbuseAddress.isEmpty())
        return;
    VirtualStringTree* tree = PageControl->currentWidget() == TabSheetMessages ? VirtualTreeMessages : VirtualTreeCache;
    VirtualNode* row = tree->FocusedNode();
    const VTMessageData* data = row ? tree->GetNodeData<VTMessageData>(row) : nullptr;
    // Only a message has a header to report.
    if (!data || data->State == 0 || data->MessagePath.isEmpty())
        return;
    const QByteArray path = SpamAbuseTemplatePath(data->MessagePath);
    QByteArray why;
    switch (WriteSpamAbuseTemplate(path, data->HeaderPath, FSpamAbuseAddress, Clock::now(), &why)) {
    case SpamAbuseTemplate::AlreadyExists:
        ShowMessageBox(this,
                       QStringLiteral("The spam abuse template does already exist. Fetch new mail from your e-mail "
                                      "client application to get the template."),
                       QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
        break;
    case SpamAbuseTemplate::Created:
        ShowMessageBox(this,
                       QStringLiteral("The spam abuse template successfully created. Fetch new mail from your "
                                      "e-mail client application to get the template."),
                       QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
        break;
    case SpamAbuseTemplate::Failed: {
        const QByteArray text = "The spam abuse template could not be created: " + path + ": " + why;
        WriteLog(DateTimeText() + ": " + text, LogClient, 0);
        ShowMessageBox(this, QString::fromLocal8Bit(text), QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
        break;
    }
    }
}
