// The report form: a report page posted back by the user of its mailbox
// turns into one action on that mailbox's messages, carried out by the
// window's own commands: retrieve the ticked messages, wipe them out, or
// confirm the messages set to Mail or Spam. A fresh report page in which
// the requested messages read "pending" replaces the posted one.
#include "ui/main_window.h"

#include "platform/clock.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "web/escaping.h"
#include "web/form_token.h"
#include "web/mailbox_files.h"
#include "web/mailbox_path.h"
#include "web/pages.h"
#include "web/report_form_pages.h"
#include "web/report_page.h"
#include "web/workgroup_server.h"

#include <QPair>

#include <algorithm>

#include <unistd.h>

void TPOP3ServerFilterForm::ProcessReportForm(TMyHttpConnection* connection, const QByteArray& query,
                                              const QByteArray& body)
{
    MailboxPathParts parts;
    SplitMailboxPath(connection->Path, &parts);
    const QByteArray mailboxLink =
        "http://" + MailboxAddress(FLocalAddress, HttpServerPort, parts.serverFolder, parts.login) + '/';
    // The posted page by its name as it is on disk (the query handed in is
    // lower-cased).
    const QByteArray postedPage = UrlDecode(connection->Params);
    const auto send = [&](const QByteArray& page) {
        connection->SendAnswer(PageAnswer(connection->Version, 200, page, Workgroup->PageCharset()));
    };
    QByteArray page = ReportFormAnswerPage(ReportFormAnswer::Busy, mailboxLink, UrlEncode(postedPage, false));
    if (RemoteOpBusy) {
        send(page);
        return;
    }
    RemoteOpBusy = true;
    FRemoteOpBusyTick = GetTickCount();
    bool accepted = false;

    const QByteArray mailboxFolder = parts.serverFolder + '/' + parts.login;
    WriteLog(DateTimeText() + ": Operating on report:" + LoggableText(WithoutTrailingSlash(FMsgPath) + connection->Path
                                                                      + query),
             LogServer, 0);
    const MailboxOfPath mailbox{parts.serverFolder, parts.login};
    VirtualNode* accountRow = FindAccountNodeByMailbox(mailbox);
    if (!accountRow)
        WriteLog(DateTimeText() + ": Account caption is missing '" + LoggableText(MailboxAccountName(mailbox)) + "'",
                 LogServer, 0);
    ClientCustomData* account = LiveAccountOfRow(accountRow);
    VirtualStringTree* tree = VirtualTreeMessages;

    // A new report for the mailbox with its pending requests; the posted
    // page makes way for it.
    const auto newReport = [&] {
        QList<QByteArray> pending;
        for (const PendingIdEntry& e : account->PendingIds)
            pending.append(e.name);
        const QByteArray stamp = CreateMailboxReports(true, mailboxFolder, &pending);
        const QByteArray folder = CanonicalAccountFolder(FMsgPath, FMsgPath + mailboxFolder + '/');
        if (!folder.isEmpty() && IsReportPageName(postedPage) && !postedPage.contains('/')
            && postedPage != ReportPageName(stamp) && IsRegularFile(folder + postedPage))
            ::unlink((folder + postedPage).constData());
        return UrlEncode(ReportPageName(stamp), false);
    };

    if (!account) {
        page = ReportFormAnswerPage(ReportFormAnswer::Error, mailboxLink, UrlEncode(postedPage, false));
    } else {
        account->PendingIds.clear();
        bool dummyDropped = false;
        QByteArray action;
        bool hasAction = false;
        for (const FormField& f : FormFields(connection->PostBuffer)) {
            if (!dummyDropped && f.name == "DUMMY") {
                dummyDropped = true;
                continue;
            }
            if (f.name == kFormTokenFieldName)
                continue;
            if (f.name == "Action" && !hasAction) {
                hasAction = true;
                action = f.value;
            }
            account->PendingIds.append(PendingIdEntry{f.name, f.value, 0});
        }
        QList<PendingIdEntry>& lines = account->PendingIds;

        if (hasAction && action != "Update") {
            const bool retrieve = action == "Retrieve selected";
            const bool wipeOut = action == "Wipe out selected";
            if ((retrieve || wipeOut) && NetworkBusyNow()) {
                send(page);
                RemoteOpBusy = false;
                return;
            }
            QByteArray notice;
            if (retrieve || wipeOut) {
                lines.removeIf([](const PendingIdEntry& e) { return e.name == "Action"; });
                tree->SetFocusedNode(nullptr);
                tree->ClearSelection();
                for (VirtualNode* n = tree->GetFirstChild(accountRow); n; n = tree->GetNextSibling(n)) {
                    const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
                    if (!data || data->Uidl.isEmpty())
                        continue;
                    const QByteArray fileId = RowFileId(data->HeaderPath, data->Uidl);
                    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
                        if (lines[i].name != fileId || lines[i].value != "This")
                            continue;
                        if (!tree->FocusedNode())
                            tree->SetFocusedNode(n);
                        tree->SetVisible(n, true);
                        tree->SetSelected(n, true);
                        lines[i].mark = 1;
                        break;
                    }
                }
                const QByteArray command = retrieve ? "HTTP Retrieve" : "HTTP Forget";
                WriteLog(DateTimeText() + ": " + command, LogServer, 0);
                WriteLog(DateTimeText() + ": " + command + ":" + LoggableText(body), LogServer, 1);
                if (retrieve) {
                    cmRetrieveClick(cmRetrieve);
                    notice = kRetrievalNotice;
                } else {
                    cmForgetClick();
                    notice = kDeletionNotice;
                }
            }
            for (qsizetype i = lines.size() - 1; i >= 0; --i) {
                if (lines[i].mark != 0)
                    continue;
                // A ticked message the message list does not know: its
                // header file stays where it is, only the request is dropped.
                if ((retrieve || wipeOut) && lines[i].value == "This")
                    WriteLog(DateTimeText() + ": No message row for the ticked message '"
                                 + LoggableText(lines[i].name) + "'; its header file is kept",
                             LogServer, 0);
                lines.removeAt(i);
            }
            for (PendingIdEntry& e : lines)
                e.name = EscapeFileNameChars(e.name, false);
            page = ReportFormAnswerPage(ReportFormAnswer::Accepted, mailboxLink, newReport(), notice);
            accepted = true;
        } else {
            WriteLog(DateTimeText() + ": HTTP Confirm/Update", LogServer, 0);
            WriteLog(DateTimeText() + ": HTTP Confirm/Update:" + LoggableText(body), LogServer, 1);
            bool decided = false;
            for (PendingIdEntry& e : lines) {
                const int decision = e.value == "Spam" ? 1 : e.value == "Mail" ? 0 : -1;
                decided |= decision >= 0;
                if (decision == 1)
                    e.mark = 1;
                VirtualNode* row = FindMessageNodeByFileId(accountRow, e.name);
                e.name = EscapeFileNameChars(e.name, false);
                if (decision >= 0 && row && tree->CheckType(row) == ctCheckBox) {
                    tree->SetVisible(row, true);
                    tree->SetCheckStateSilently(row, decision == 1 ? csCheckedNormal : csUncheckedNormal);
                    tree->InvalidateNode(row);
                } else {
                    e.mark = -1;
                }
            }
            lines.removeIf([](const PendingIdEntry& e) { return e.mark == -1; });
            if (decided && NetworkBusyNow()) {
                // The rows keep the states the form gave them. A running
                // poll rebuilds the mailbox's rows: decisions whose rows are
                // not back yet are refused as busy too, not dropped quietly.
            } else if (lines.isEmpty()) {
                page = ReportFormAnswerPage(ReportFormAnswer::Update, mailboxLink, newReport());
            } else {
                // Only what the form decided is confirmed: the mailbox's other
                // rows awaiting a verdict (ticked on the page, gone, or not on
                // it at all) sit out the command as undecided and get their
                // states back after it.
                QList<QPair<VirtualNode*, VTCheckState>> sittingOut;
                for (VirtualNode* n = tree->GetFirstChild(accountRow); n; n = tree->GetNextSibling(n)) {
                    const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
                    if (!data || tree->CheckType(n) != ctCheckBox)
                        continue;
                    const QByteArray id = EscapeFileNameChars(RowFileId(data->HeaderPath, data->Uidl), false);
                    if (std::any_of(lines.cbegin(), lines.cend(), [&](const PendingIdEntry& e) { return e.name == id; }))
                        continue;
                    sittingOut.append({n, tree->CheckState(n)});
                    tree->SetCheckStateSilently(n, csUncheckedPressed);
                }
                FWebConfirmNode = accountRow;
                cmConfirmSpamClick(nullptr);
                for (const auto& [row, state] : sittingOut)
                    tree->SetCheckStateSilently(row, state);
                // Nothing was confirmed after all: no poll will clear the flag.
                if (!ConfirmationPoll)
                    RemoteOpBusy = false;
                page = ReportFormAnswerPage(ReportFormAnswer::Confirmed, mailboxLink, newReport());
                accepted = true;
            }
        }
    }
    send(page);
    if (!accepted)
        RemoteOpBusy = false;
}
