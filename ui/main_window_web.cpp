// The workgroup HTTP server in the main window: its preparation at start,
// its start and stop with the local server, and what it asks of the window
// (log, addresses, accounts, report runs).
#include "ui/main_window.h"

#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/server_not_listening.h"
#include "web/workgroup_server.h"

namespace {

// Forwards each request of the workgroup server to the main window. It keeps only a raw pointer to
// the form, and the form owns it through FWorkgroupHost, so the host never outlives the form.
class MainWindowWorkgroupHost : public WorkgroupHost {
public:
    explicit MainWindowWorkgroupHost(TPOP3ServerFilterForm* form) : form_(form) {}

    void WriteServerLog(const QByteArray& text, int level) override
    {
        form_->WriteLog(TPOP3ServerFilterForm::DateTimeText() + text, LogServer, level);
    }
    void Beep() override { form_->MessageBeep(); }
    QByteArray LocalAddress() const override { return form_->FLocalAddress; }
    QList<QByteArray> OwnAddresses() const override
    {
        QList<QByteArray> addresses;
        // Takes the newline-separated address list and trims each line, dropping blank ones; for
        // example "a\n\n b \n" gives "a" and "b".
        for (const QByteArray& line : form_->FLocalAddressList.split('\n'))
            if (!line.trimmed().isEmpty())
                addresses.append(line.trimmed());
        return addresses;
    }
    QByteArray CacheRoot() const override { return form_->FMsgPath; }
    bool FindMailboxAccount(const MailboxOfPath& mailbox, ClientCustomData** account) override
    {
        *account = nullptr;
        VirtualNode* row = form_->FindAccountNodeByMailbox(mailbox);
        if (!row)
            return false;
        *account = form_->LiveAccountOfRow(row);
        // True whenever a row matches the mailbox; the account returned is whatever
        // LiveAccountOfRow yields for that row.
        return true;
    }
    QByteArray CreateMailboxReports(bool onRequest, const QByteArray& folder) override
    {
        return form_->CreateMailboxReports(onRequest, folder, nullptr);
    }
    bool BuildReportsListPage(const QByteArray& version, const QByteArray& path, QByteArray* answer) override
    {
        return form_->BuildReportsListPage(version, path, answer);
    }
    void DeleteSelectedReports(TMyHttpConnection* connection, const QByteArray& body) override
    {
        form_->DeleteSelectedReports(connection, body);
    }
    void ProcessReportForm(TMyHttpConnection* connection, const QByteArray& query, const QByteArray& body) override
    {
        form_->ProcessReportForm(connection, query, body);
    }

private:
    TPOP3ServerFilterForm* form_;
};

} // namespace

void TPOP3ServerFilterForm::SetupHttpServer()
{
    // The host must exist before the server, which is handed its pointer; HttpServer is the
    // server's own HTTP object, not a separate one.
    FWorkgroupHost = std::make_unique<MainWindowWorkgroupHost>(this);
    Workgroup = new WorkgroupServer(FWorkgroupHost.get(), FormTokenSecretPath(), this);
    HttpServer = Workgroup->HttpServer;
    // Every interface, as designed; the tests keep it on loopback.
    const QByteArray bindAddress = qgetenv("TARNOCK_BIND_ADDRESS");
    // An unset or empty variable binds every interface; otherwise its bytes are read as Latin-1
    // text.
    HttpServer->Addr = bindAddress.isEmpty() ? QStringLiteral("0.0.0.0") : QString::fromLatin1(bindAddress);
    // The port is set here and again on each enabled start, so a changed port setting takes effect
    // the next time the server starts.
    HttpServer->Port = QString::number(HttpServerPort);
}

void TPOP3ServerFilterForm::StartHttpServer()
{
    int errorCode = 0;
    QByteArray message;
    if (Workgroup->StartHttpServer(&errorCode, &message)) {
        // On success both failure texts are cleared, so the state display no longer shows an
        // earlier failure.
        HttpServerNotListeningWhy.clear();
        HttpServerStateText.clear();
        ShowServerState();
        return;
    }
    // The log is on a page the user may never open.
    HttpServerNotListeningWhy = ListenFailureReason(HttpServer->Port, errorCode, message);
    HttpServerStateText = QString::fromLocal8Bit(HttpServerNotListeningText(HttpServer->Port, errorCode, message));
    ShowServerState();
}

void TPOP3ServerFilterForm::StartHttpServerWhenEnabled()
{
    // A disabled server, or a port of 0 or below, means no start and leaves the shown state
    // untouched.
    if (!HttpServerEnabled || HttpServerPort < 1)
        return;
    HttpServer->Port = QString::number(HttpServerPort);
    StartHttpServer();
}

void TPOP3ServerFilterForm::StopHttpServer()
{
    Workgroup->StopHttpServer();
    // Stopped on purpose: no longer a failure to report.
    HttpServerNotListeningWhy.clear();
    HttpServerStateText.clear();
    ShowServerState();
}
