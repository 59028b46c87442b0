// Mailbox reports in the main window: the report runs (status timer, the
// "Generate reports" command, web requests), the window's view of its
// accounts that the runs read, the reports list and its deletions, and the
// access-URL mail.
#include "ui/main_window.h"

#include "platform/clock.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/safe_path.h"
#include "proxy/vt_message_data.h"
#include "web/escaping.h"
#include "web/mailbox_files.h"
#include "web/mailbox_path.h"
#include "web/mailbox_reports.h"
#include "web/pages.h"
#include "web/report_file.h"
#include "web/report_mail.h"
#include "web/reports_list.h"
#include "web/text_charset.h"
#include "web/workgroup_server.h"
#include "ui/workgroup_server_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Adapter the report runs call back into: server log lines get the window's time stamp, accounts
// are looked up in the message list, and form token fields come from the workgroup server.
class MainWindowReportsHost : public MailboxReportsHost {
public:
    explicit MainWindowReportsHost(TPOP3ServerFilterForm* form) : form_(form) {}

    void WriteServerLog(const QByteArray& text, int level) override
    {
        form_->WriteLog(TPOP3ServerFilterForm::DateTimeText() + text, LogServer, level);
    }
    // Returns false only when no account row matches the mailbox. Otherwise it returns true even
    // when the row's record has left the account table; in that case hasRecord and lastPeerAddress
    // stay as the caller set them.
    bool FindReportAccount(const MailboxOfPath& mailbox, ReportAccount* account) override
    {
        VirtualNode* row = form_->FindAccountNodeByMailbox(mailbox);
        if (!row)
            return false;
        const VirtualStringTree* tree = form_->VirtualTreeMessages;
        if (const ClientCustomData* record = form_->LiveAccountOfRow(row)) {
            account->hasRecord = true;
            account->lastPeerAddress = record->LastPeerAddress;
        }
        // Each message row with a UIDL is keyed by its RowFileId, which is the same key the report
        // form later posts back. Rows with an empty UIDL are skipped.
        for (VirtualNode* n = tree->GetFirstChild(row); n; n = tree->GetNextSibling(n)) {
            const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
            if (data && !data->Uidl.isEmpty())
                account->rows.insert(RowFileId(data->HeaderPath, data->Uidl), ReportRowTexts{data->Subject, data->From, data->To});
        }
        return true;
    }
    QByteArray FormTokenField(const QByteArray& serverFolder, const QByteArray& user) override
    {
        return form_->Workgroup->FormTokenField(serverFolder, user);
    }

private:
    TPOP3ServerFilterForm* form_;
};

} // namespace

// A row counts as live only while its data's account pointer is still one of the table's records.
// The check is a linear scan that compares pointers, and it gives null for a null row, a row
// without data, or no account table.
ClientCustomData* TPOP3ServerFilterForm::LiveAccountOfRow(VirtualNode* row) const
{
    const VTMessageData* data = row ? VirtualTreeMessages->GetNodeData<VTMessageData>(row) : nullptr;
    // Only a record still in the table: a forgotten account's row may
    // outlive it for a moment.
    if (!data || !data->Account || !AccountList)
        return nullptr;
    for (std::int32_t i = 0; i < AccountList->AccountCount(); ++i)
        if (AccountList->AccountAt(i) == data->Account)
            return data->Account;
    return nullptr;
}

// The host is made first because MailboxReports is handed its raw pointer. Both objects are owned
// by the window.
void TPOP3ServerFilterForm::SetupReports()
{
    FReportsHost = std::make_unique<MainWindowReportsHost>(this);
    FMailboxReports = std::make_unique<MailboxReports>(FReportsHost.get());
    connect(cmGenerateReports, &QAction::triggered, this, [this] { cmGenerateReportsClick(); });
    connect(cmDeleteReports, &QAction::triggered, this, [this] { cmDeleteReportsClick(); });
    connect(cmGenerateHttpUrl, &QAction::triggered, this, [this] { cmGenerateHttpUrlClick(); });
    connect(cmHTTPServerOptions, &QAction::triggered, this, [this] { cmHTTPServerOptionsClick(); });
}

// A fresh snapshot is built for every run, so changes made in the options take effect on the next
// run. Local address lines are trimmed and blank ones dropped, so "a\n \nb " yields "a" and "b".
ReportSettings TPOP3ServerFilterForm::CurrentReportSettings() const
{
    ReportSettings s;
    s.cacheRoot = FMsgPath;
    s.localAddress = FLocalAddress;
    for (const QByteArray& line : FLocalAddressList.split('\n'))
        if (!line.trimmed().isEmpty())
            s.localAddresses.append(line.trimmed());
    s.reportCharset = FDefReportCharset;
    s.pageCharset = Workgroup->PageCharset();
    s.httpServerEnabled = HttpServerEnabled;
    s.httpServerPort = HttpServerPort;
    s.reportsForLocalAccounts = GenerateReportsForLocalAccounts;
    s.threshold = Threshold;
    return s;
}

// The result comes straight from Run. The report form uses it as the stamp for the new report's
// page name. The web form calls with onRequest true, one mailbox folder and its pending names; the
// menu command passes false, an empty folder and no list.
QByteArray TPOP3ServerFilterForm::CreateMailboxReports(bool onRequest, const QByteArray& folder,
                                                       const QList<QByteArray>* pending)
{
    return FMailboxReports->Run(CurrentReportSettings(), onRequest, folder, pending);
}

void TPOP3ServerFilterForm::cmGenerateReportsClick()
{
    CreateMailboxReports(false, QByteArray(), nullptr);
    // The count shown is the one FilesWritten gives after the run that just ended.
    ShowStatus(QByteArray::number(FMailboxReports->FilesWritten()) + " report files written", nullptr, 2);
}

void TPOP3ServerFilterForm::cmDeleteReportsClick()
{
    ShowStatus(QByteArray::number(DeleteAllReportFiles(FMsgPath)) + " report files deleted", nullptr, 2);
}

// Writes a mail file into the account's folder that carries the reports-list link for that
// mailbox. A focused row without a live account does nothing.
void TPOP3ServerFilterForm::cmGenerateHttpUrlClick()
{
    VirtualNode* row = VirtualTreeMessages->FocusedNode();
    const ClientCustomData* account = LiveAccountOfRow(row);
    if (!account)
        return;
    const MailboxOfPath mailbox = MailboxOfAccount(account->ServerAsTyped, account->UserName);
    const QByteArray link = ReportsListAddress(FLocalAddress, HttpServerPort, mailbox.serverFolder, mailbox.login);
    ReportFile mail;
    const QByteArray path = account->Folder + kAccessUrlMailName;
    // A failed Create and a failed Commit both log the same message. After a failed Create nothing
    // is written.
    if (!mail.Create(path)) {
        WriteLog(DateTimeText() + ": Error creating autoreport " + path, LogServer, 0);
        return;
    }
    const TextCharset charset = ChooseTextCharset(FDefReportCharset);
    mail.Write(InTextCharset(AccessUrlMail(account->EMail, charset.name, link), charset));
    if (!mail.Commit())
        WriteLog(DateTimeText() + ": Error creating autoreport " + path, LogServer, 0);
}

// False tells the caller that the path is not a mailbox path. If the account folder can't be
// joined inside the cache root, context.folder stays empty and the page is still built and
// answered.
bool TPOP3ServerFilterForm::BuildReportsListPage(const QByteArray& version, const QByteArray& path,
                                                 QByteArray* answer)
{
    MailboxPathParts parts;
    if (!SplitMailboxPath(path, &parts))
        return false;
    ReportsListContext context;
    context.localAddress = FLocalAddress;
    context.httpServerPort = HttpServerPort;
    context.serverFolder = parts.serverFolder;
    context.login = parts.login;
    QByteArray folder;
    if (JoinInsideFolder(FMsgPath, parts.serverFolder + '/' + parts.login + '/', &folder))
        context.folder = CanonicalAccountFolder(FMsgPath, folder);
    context.tokenField = Workgroup->FormTokenField(parts.serverFolder, parts.login);
    context.now = Clock::now();
    *answer = PageAnswer(version, 200, ReportsListPage(context), Workgroup->PageCharset());
    return true;
}

void TPOP3ServerFilterForm::DeleteSelectedReports(TMyHttpConnection* connection, const QByteArray&)
{
    MailboxPathParts parts;
    SplitMailboxPath(connection->Path, &parts);
    QByteArray folder;
    // When the join fails, folder stays empty and the loop below stops before any deletion. The
    // answer page is still sent.
    if (JoinInsideFolder(FMsgPath, parts.serverFolder + '/' + parts.login + '/', &folder))
        folder = CanonicalAccountFolder(FMsgPath, folder);
    for (const QByteArray& name : PostedReportNames(connection->PostBuffer)) {
        if (folder.isEmpty())
            break;
        WriteLog(DateTimeText() + ": Deletion of the report:" + LoggableText(folder + name), LogServer, 0);
        const char* error = nullptr;
        // Directories and missing names are reported as "not a report file" and are never
        // unlinked. Any other unlink failure is logged with its errno text.
        if (!IsRegularFile(folder + name))
            error = "not a report file";
        else if (::unlink((folder + name).constData()) != 0)
            error = std::strerror(errno);
        if (error)
            WriteLog(DateTimeText() + ": Deletion error:" + QByteArray(error), LogServer, 0);
    }
    connection->SendAnswer(PageAnswer(connection->Version, 200,
                                      DeletingReportsPage(FLocalAddress, HttpServerPort, parts.serverFolder,
                                                          parts.login),
                                      Workgroup->PageCharset()));
}

void TPOP3ServerFilterForm::cmHTTPServerOptionsClick()
{
    TWorkgroupServerForm dialog(this);
    // The old values are kept so that, after the dialog is accepted, only real changes stop or
    // start the server.
    const std::int32_t oldPort = HttpServerPort;
    const bool oldEnabled = HttpServerEnabled;
    const bool oldHttp10 = Http10Compatibility;
    dialog.CheckBoxEnableReports->setChecked(AutoReports);
    if (AutoReportPeriod > 0)
        dialog.UpDownAutoReportPeriod->setValue(AutoReportPeriod);
    dialog.EditDefCharset->setText(QString::fromLocal8Bit(FDefReportCharset));
    // The server shows as enabled only with a positive port, and port 0 is shown as 80.
    dialog.CheckBoxEnableWorkgroupServer->setChecked(HttpServerEnabled && HttpServerPort > 0);
    dialog.EditHttpServerPort->setText(HttpServerPort == 0 ? QStringLiteral("80") : QString::number(HttpServerPort));
    dialog.CheckBoxHTTP10->setChecked(Http10Compatibility);
    if (dialog.exec() != QDialog::Accepted)
        return;

    AutoReports = dialog.CheckBoxEnableReports->isChecked();
    AutoReportPeriod = dialog.UpDownAutoReportPeriod->value();
    FDefReportCharset = dialog.EditDefCharset->text().toLocal8Bit();
    HttpServerEnabled = dialog.CheckBoxEnableWorkgroupServer->isChecked();
    bool isNumber = false;
    const int port = dialog.EditHttpServerPort->text().toInt(&isNumber);
    // Not a port number: the default port.
    HttpServerPort = isNumber && port >= 0 && port <= 65535 ? port : 80;
    Http10Compatibility = dialog.CheckBoxHTTP10->isChecked();

    const auto stop = [this] {
        StopHttpServer();
        WriteLog(DateTimeText() + ": HTTP server stopped", LogServer, 0);
    };
    // If the server is now disabled, it is stopped when it was running. If the port changed, it is
    // stopped if it was running and started on the new port unless that is 0. If the port is the
    // same and the server was just enabled, it is started. If the port is the same and the server
    // stays enabled, nothing happens.
    if (!HttpServerEnabled) {
        if (oldEnabled)
            stop();
    } else if (HttpServerPort != oldPort) {
        if (oldEnabled)
            stop();
        if (HttpServerPort != 0) {
            HttpServer->Port = QString::number(HttpServerPort);
            WriteLog(DateTimeText() + ": HTTP server port has been changed to:" + QByteArray::number(HttpServerPort),
                     LogServer, 0);
            StartHttpServer();
        }
    } else if (!oldEnabled && HttpServerPort != 0) {
        HttpServer->Port = QString::number(HttpServerPort);
        StartHttpServer();
    }
    // A change of the HTTP/1.0 setting is only logged here. The server is not restarted for it.
    if (Http10Compatibility != oldHttp10)
        WriteLog(DateTimeText() + ": HTTP server mode changed to HTTP/" + (Http10Compatibility ? "1.0" : "1.1"),
                 LogServer, 0);
}
