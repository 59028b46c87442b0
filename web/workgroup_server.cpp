/*
 * Handlers for the five events of the HTTP component, fed by the connections that the component
 * creates as TMyHttpConnection. A GET goes through the welcome handling, then the mailbox's Basic
 * credentials, then the split of its path, and ends in a report run, the reports list or a cache
 * file. A POST passes the same credential check, then the path, Origin and query checks; it then
 * collects its body in the connection's PostBuffer across HttpServerPostedData calls until
 * Content-Length is reached. Only then is the form token checked and the body handed to the host.
 * Each handler decodes client->Path in place, so later steps see the decoded path. Whether
 * DocStream or Document was filled decides the Flags returned.
 */
#include "web/workgroup_server.h"

#include "platform/clock.h"
#include "platform/program_paths.h"
#include "platform/system_charset.h"
#include "proxy/client_custom_data.h"
#include "proxy/program_globals.h"
#include "proxy/safe_path.h"
#include "web/escaping.h"
#include "web/mailbox_files.h"
#include "web/mailbox_path.h"
#include "web/mailbox_reports.h"
#include "web/pages.h"
#include "web/report_page.h"

#include <QFile>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The entry of a folder whose name equals name with ASCII case ignored.
QByteArray FindIgnoringCase(const QByteArray& folder, const QByteArray& name, bool dirs)
{
    // The first match in the order FolderEntries gives. An empty result means there was no match,
    // so callers treat it as not found.
    for (const QByteArray& entry : FolderEntries(folder, dirs))
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    return QByteArray();
}

} // namespace

// Keeps the length and every byte from 0x80 up. Only bytes below 0x20 and 0x7F become spaces, so
// "a\r\nb" becomes "a  b".
QByteArray LoggableText(const QByteArray& text)
{
    QByteArray out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

// ConnectionClass makes every connection a TMyHttpConnection, which the handlers' static_casts
// rely on. The binds forward the component's arguments to the member handlers of this object.
WorkgroupServer::WorkgroupServer(WorkgroupHost* host, const QString& secretPath, QObject* parent)
    : QObject(parent), HttpServer(new THttpServer(this)), host_(host), tokens_(secretPath)
{
    using namespace std::placeholders;
    HttpServer->setObjectName(QStringLiteral("HttpServer"));
    // PageCharset returns this value, so the built pages and the served .htm files declare the
    // same charset.
    HttpServer->HtmlCharset = SystemCharsetName();
    HttpServer->DefaultDoc = ".htm";
    HttpServer->ConnectionClass = [](THttpServer* server, Transport* transport) -> THttpConnection* {
        return new TMyHttpConnection(server, transport);
    };
    HttpServer->OnGetDocument = std::bind(&WorkgroupServer::HttpServerGetDocument, this, _1, _2, _3);
    HttpServer->OnHeadDocument = std::bind(&WorkgroupServer::HttpServerHeadDocument, this, _1, _2, _3);
    HttpServer->OnPostDocument = std::bind(&WorkgroupServer::HttpServerPostDocument, this, _1, _2, _3);
    HttpServer->OnPostedData = std::bind(&WorkgroupServer::HttpServerPostedData, this, _1, _2, _3);
    HttpServer->OnRequestDone = std::bind(&WorkgroupServer::HttpServerRequestDone, this, _1, _2);
}

void WorkgroupServer::Log(const QByteArray& text, int level)
{
    host_->WriteServerLog(text, level);
}

bool WorkgroupServer::StartHttpServer(int* errorCode, QByteArray* message)
{
    try {
        HttpServer->Start();
        Log(QByteArray(": HTTP/") + (Http10Compatibility ? "1.0" : "1.1") + " server starting, port:"
                + HttpServer->Port.toLatin1(),
            0);
        return true;
    } catch (const std::exception& e) {
        Log(": HTTP server failed to start:" + HttpServer->Port.toLatin1(), 0);
        Log(": Error:" + QByteArray(e.what()), 0);
        host_->Beep();
        // Only a listener error carries an error number; any other exception reports 0.
        const auto* listenError = dynamic_cast<const EHttpServerError*>(&e);
        if (errorCode)
            *errorCode = listenError ? listenError->ErrorCode : 0;
        if (message)
            *message = e.what();
        return false;
    }
}

void WorkgroupServer::StopHttpServer()
{
    HttpServer->Stop();
}

QByteArray WorkgroupServer::LinkBase() const
{
    return "http://" + host_->LocalAddress() + ':' + QByteArray::number(HttpServerPort);
}

QList<QByteArray> WorkgroupServer::ServerFolders() const
{
    return FolderEntries(WithoutTrailingSlash(host_->CacheRoot()), true);
}

QByteArray WorkgroupServer::FormTokenField(const QByteArray& serverFolder, const QByteArray& login)
{
    return tokens_.Field(serverFolder, login);
}

void WorkgroupServer::HandlerFailed(const char* place, TMyHttpConnection* client, const std::exception& e)
{
    // The text of e.what() can hold request bytes, so it is made loggable. Aborting the connection
    // means callers must set hgWillSendMySelf so that the component sends nothing more.
    Log(QByteArray(": Error (") + place + "): " + LoggableText(QByteArray(e.what())), 0);
    client->Abort();
}

bool WorkgroupServer::HandleWelcomeRequest(TMyHttpConnection* client)
{
    // The bare root with no query is the welcome page, listing the server folders of the cache
    // root.
    if (client->Params.isEmpty() && client->Path == "/") {
        client->DocStream = PageAnswer(client->Version, 200, WelcomePage(LinkBase(), ServerFolders()), PageCharset());
        return true;
    }
    if (client->Params.isEmpty()) {
        // A picture of the welcome page, asked for by the welcome page only;
        // nothing else of the program's folder is ever served.
        const QByteArray host = client->RequestField("Host");
        const QByteArray name = WelcomePictureName(client->Path);
        // A picture is served only when the Referer is exactly the root page of the Host the
        // browser named. The name must also pass WelcomePictureName.
        if (host.isEmpty() || name.isEmpty() || client->RequestField("Referer") != "http://" + host + "/")
            return false;
        const QByteArray programFolder = WithoutTrailingSlash(QFile::encodeName(ProgramPaths::ProgramFolder()));
        // The folder and the file are matched ignoring case, so a folder named "HTML" is found as
        // well.
        const QByteArray html = FindIgnoringCase(programFolder, "html", true);
        if (html.isEmpty())
            return false;
        const QByteArray file = FindIgnoringCase(programFolder + '/' + html, name, false);
        if (file.isEmpty())
            return false;
        client->Document = programFolder + '/' + html + '/' + file;
        // An empty DocStream makes HttpServerGetDocument answer with hgSendDoc, which sends the
        // Document file.
        client->DocStream.clear();
        return true;
    }
    // The welcome form sent: on to the reports list of the chosen mailbox,
    // by its own address, so that the browser's credentials are kept for
    // that mailbox's pages and not sent with every request to the server.
    const QByteArray account = FormFieldValue(client->Params, "account").value_or(QByteArray());
    const QByteArray login = FormFieldValue(client->Params, "login").value_or(QByteArray());
    // A missing field counts as empty. The request then falls through to the mailbox check with
    // its query intact.
    if (account.isEmpty() || login.isEmpty())
        return false;
    client->DocStream =
        RedirectAnswer(client->Version, MailboxLinkPath(MailboxOfPath{account, SafeFileId(login)}) + "?AutoReportsList");
    return true;
}

bool WorkgroupServer::CheckMailboxAccess(TMyHttpConnection* client, ClientCustomData** account)
{
    *account = nullptr;
    const MailboxOfPath mailbox = ParseMailboxPath(client->Path);
    QByteArray realm = MailboxRealm(mailbox);
    const QByteArray peer = client->PeerAddr().toLatin1();
    const std::uint32_t now = Clock::tickCount();
    // The block is checked first, so a blocked peer gets a new challenge even with the right
    // password, and no account lookup is made.
    if (failures_.Blocked(peer, now)) {
        client->DocStream = ChallengeAnswer(realm, PageCharset());
        return false;
    }
    ClientCustomData* record = nullptr;
    if (!host_->FindMailboxAccount(mailbox, &record)) {
        client->DocStream = PageAnswer(client->Version, 401, UnknownUserPage(), PageCharset());
        return false;
    }
    // A found record replaces the realm from the path with user@server. A null record checks
    // against an empty user name and password.
    if (record)
        realm = record->UserName + '@' + record->ServerAsTyped;
    const BasicAuthResult result =
        CheckBasicAuthorization(client->RequestHeader, record ? record->UserName : QByteArray(),
                                record ? record->AcceptedPassword : QByteArray());
    if (result == BasicAuthResult::Authorised) {
        failures_.Succeed(peer);
        *account = record;
        return true;
    }
    // A request without credentials, such as a browser's first try, is not counted as a failure.
    // The log line is written only when Fail reports that the limit has just been reached.
    if (result != BasicAuthResult::NoCredentials && failures_.Fail(peer, now)) {
        const bool own = failures_.Tracked(peer);
        const QByteArray from = own ? peer
                                    : "addresses beyond the " + QByteArray::number(AuthFailureLimit::kMaxAddresses)
                                          + " tracked (last " + peer + ")";
        // Integer division in whole minutes: with a block of 900000 ms this gives 15, and a block
        // under a minute shows as 0.
        const std::uint32_t minutes = (own ? AuthFailureLimit::kBlockMs : AuthFailureLimit::kSharedBlockMs) / 60000;
        Log(": HTTP logins from " + from + " refused for " + QByteArray::number(minutes)
                + (minutes == 1 ? " minute" : " minutes") + " after "
                + QByteArray::number(AuthFailureLimit::kMaxFailures) + " failed ones",
            0);
    }
    // A wrong password gets a plain refusal without a new challenge. Missing or malformed
    // credentials get the challenge again.
    client->DocStream = result == BasicAuthResult::WrongPassword ? AccessDeniedAnswer(PageCharset())
                                                                  : ChallengeAnswer(realm, PageCharset());
    return false;
}

void WorkgroupServer::Send404Page(TMyHttpConnection* client)
{
    const MailboxOfPath mailbox = ParseMailboxPath(client->Path);
    // The not-found page goes out with status 200 and is sent at once, so every caller sets
    // hgWillSendMySelf.
    client->SendAnswer(PageAnswer(client->Version, 200, NotFoundPage(LinkBase(), mailbox.serverFolder, mailbox.login),
                                  PageCharset()));
}

// The report handlers find a mailbox's files by the server folder and login
// of the path; another account's folder may have the login's name (its
// own login escaped), so they go on only where the names lead to the
// authorised account's own folder.
bool WorkgroupServer::PathNamesOwnFolder(const ClientCustomData* account, const MailboxPathParts& parts) const
{
    const QByteArray root = host_->CacheRoot();
    const QByteArray own = CanonicalAccountFolder(root, account->Folder);
    QByteArray named;
    // An account folder that cannot be resolved rejects every path. JoinInsideFolder rejects a
    // server folder or login that would lead out of the root.
    return !own.isEmpty() && JoinInsideFolder(root, parts.serverFolder + '/' + parts.login + '/', &named)
           && CanonicalAccountFolder(root, named) == own;
}

bool WorkgroupServer::OriginIsOwn(const QByteArray& origin) const
{
    const QByteArray given = origin.toLower();
    QList<QByteArray> addresses = host_->OwnAddresses();
    addresses << host_->LocalAddress() << "127.0.0.1" << "localhost";
    const QByteArray port = QByteArray::number(HttpServerPort);
    for (const QByteArray& a : addresses) {
        if (a.isEmpty())
            continue;
        const QByteArray base = "http://" + a.toLower();
        if (given == base + ':' + port || (HttpServerPort == 80 && given == base))
            return true;
    }
    return false;
}

void WorkgroupServer::AnswerNewReport(TMyHttpConnection* client, ClientCustomData* account,
                                      const QByteArray& serverFolder, const QByteArray& login)
{
    // The stamp names the page, so a stamp containing "/" is refused to keep the page inside the
    // account's folder. Because of short-circuit evaluation, the file is opened only when every
    // earlier test passes.
    const QByteArray stamp = host_->CreateMailboxReports(true, serverFolder + '/' + login);
    const QByteArray folder = CanonicalAccountFolder(host_->CacheRoot(), account->Folder);
    QFile page(QFile::decodeName(folder + ReportPageName(stamp)));
    if (folder.isEmpty() || stamp.isEmpty() || stamp == kHttpServerIsDown || stamp.contains('/')
        || !page.open(QIODevice::ReadOnly)) {
        // No page was written (or it cannot be read): the not-found page.
        Send404Page(client);
        return;
    }
    client->DocStream = PageAnswer(client->Version, 200, page.readAll(), PageCharset());
}

bool WorkgroupServer::ServeMailboxFile(TMyHttpConnection* client, ClientCustomData* account,
                                       const QByteArray& file)
{
    const QByteArray folder = CanonicalAccountFolder(host_->CacheRoot(), account->Folder);
    // Only the file part comes from the path; the folder is the authorised account's own. The name
    // must pass IsServedFileName and be a regular file.
    if (folder.isEmpty() || file.isEmpty() || !IsServedFileName(file) || !IsRegularFile(folder + file))
        return false;
    client->Document = folder + file;
    return true;
}

void WorkgroupServer::HttpServerGetDocument(THttpServer*, THttpConnection* Client, THttpGetFlag& Flags)
{
    auto* client = static_cast<TMyHttpConnection*>(Client);
    try {
        Log(": HTTP request GET:" + LoggableText(client->Path), 0);
        // The raw path is logged before it is decoded. Every later step works on the decoded path.
        client->Path = UrlDecode(client->Path);
        if (HandleWelcomeRequest(client)) {
            // An empty DocStream means a picture was chosen in Document.
            Flags = client->DocStream.isEmpty() ? hgSendDoc : hgSendStream;
            return;
        }
        ClientCustomData* account = nullptr;
        if (!CheckMailboxAccess(client, &account)) {
            Flags = hgSendStream;
            return;
        }
        MailboxPathParts parts;
        if (!SplitMailboxPath(client->Path, &parts)) {
            Send404Page(client);
            Flags = hgWillSendMySelf;
            return;
        }
        const QByteArray& query = client->Params;
        // Only the report queries need the folder check, because they pass the path's server
        // folder and login on to the host. ServeMailboxFile takes nothing but the file name from
        // the path.
        const bool report = query == "CreateReport" || query == "UpdateReport" || query == "AutoReportsList";
        if (report && !PathNamesOwnFolder(account, parts)) {
            Send404Page(client);
            Flags = hgWillSendMySelf;
        } else if (query == "CreateReport" || query == "UpdateReport") {
            // Only a plain report page name is deleted, and only when it is a regular file in the
            // account's own folder.
            if (query == "UpdateReport" && IsReportPageName(parts.file)) {
                // The page the browser asks again for makes way for the new one.
                const QByteArray folder = CanonicalAccountFolder(host_->CacheRoot(), account->Folder);
                if (!folder.isEmpty() && IsRegularFile(folder + parts.file))
                    ::unlink((folder + parts.file).constData());
            }
            AnswerNewReport(client, account, parts.serverFolder, parts.login);
            // Answered() is true after Send404Page, so nothing is streamed then.
            Flags = client->Answered() ? hgWillSendMySelf : hgSendStream;
        } else if (query == "AutoReportsList") {
            QByteArray answer;
            if (host_->BuildReportsListPage(client->Version, client->Path, &answer)) {
                client->DocStream = answer;
                Flags = hgSendStream;
            } else {
                Flags = hg404;
            }
        } else if (ServeMailboxFile(client, account, parts.file)) {
            Flags = hgSendDoc;
        } else {
            Send404Page(client);
            Flags = hgWillSendMySelf;
        }
    } catch (const std::exception& e) {
        HandlerFailed("HttpServerGetDocument", client, e);
        Flags = hgWillSendMySelf;
    }
}

void WorkgroupServer::HttpServerHeadDocument(THttpServer*, THttpConnection* Client, THttpGetFlag& Flags)
{
    Log(": HTTP request HEAD:" + LoggableText(Client->Path), 0);
    // Every HEAD request gets a 404, whatever its path.
    Flags = hg404;
}

void WorkgroupServer::HttpServerPostDocument(THttpServer*, THttpConnection* Client, THttpGetFlag& Flags)
{
    auto* client = static_cast<TMyHttpConnection*>(Client);
    try {
        Log(": HTTP request POST:" + LoggableText(client->Path), 0);
        client->Path = UrlDecode(client->Path);
        ClientCustomData* account = nullptr;
        if (!CheckMailboxAccess(client, &account)) {
            // A POST answers its refusal by itself, with the answer CheckMailboxAccess left in
            // DocStream.
            client->SendAnswer(client->DocStream);
            Flags = hgWillSendMySelf;
            return;
        }
        // The forms post to the mailbox's own address, "/server/user/".
        MailboxPathParts parts;
        // A posted form must name the mailbox folder itself, with no file part, and that folder
        // must be the account's own.
        if (!SplitMailboxPath(client->Path, &parts) || !parts.file.isEmpty() || !PathNamesOwnFolder(account, parts)) {
            Send404Page(client);
            Flags = hgWillSendMySelf;
            return;
        }
        const QByteArray origin = client->RequestField("Origin");
        // A request without an Origin is let through; one from another site's page is refused.
        if (!origin.isEmpty() && !OriginIsOwn(origin)) {
            Log(": HTTP post refused: it came from a page of " + LoggableText(origin), 0);
            client->SendAnswer(RequestRefusedAnswer(client->Version, PageCharset()));
            Flags = hgWillSendMySelf;
            return;
        }
        const QByteArray query = client->Params.toLower();
        // Only these two query prefixes accept a body. The buffer and the count are reset here,
        // before any HttpServerPostedData call for this request.
        if (query.startsWith("autoreport-") || query.startsWith("deletereport")) {
            Flags = hgAcceptData;
            client->PostBuffer.clear();
            client->PostBuffer.reserve(client->RequestContentLength + 1);
            client->PostReceived = 0;
        }
    } catch (const std::exception& e) {
        HandlerFailed("HttpServerPostDocument", client, e);
        Flags = hgWillSendMySelf;
    }
}

void WorkgroupServer::HttpServerPostedData(THttpServer*, THttpConnection* Client, int)
{
    auto* client = static_cast<TMyHttpConnection*>(Client);
    try {
        // Asks only for the bytes still missing. With a Content-Length of 120 and 80 bytes already
        // in, 40 are wanted. An empty read with bytes still due waits for the next event.
        const qint64 wanted = client->RequestContentLength - client->PostReceived;
        const QByteArray received = client->Receive(wanted);
        if (received.isEmpty() && wanted > 0)
            return;
        client->PostBuffer += received;
        client->PostReceived += static_cast<std::int32_t>(received.size());
        const QByteArray body = UrlDecode(client->PostBuffer);
        Log(": HTTP posted data:" + LoggableText(body), 2);
        const QByteArray query = UrlDecode(client->Params).toLower();
        Log(": HTTP posted params:" + LoggableText(query), 2);
        // The decoded body is logged at level 2 on every call. Nothing is handled until the whole
        // body has arrived.
        if (client->PostReceived != client->RequestContentLength)
            return;
        MailboxPathParts parts;
        // The split result is not checked, because HttpServerPostDocument already refused any path
        // that does not split.
        SplitMailboxPath(client->Path, &parts);
        // The token is read from the raw buffer and must match the token of the mailbox the path
        // names.
        const std::optional<QByteArray> token = FormFieldValue(client->PostBuffer, kFormTokenFieldName);
        if (!token || !tokens_.Matches(parts.serverFolder, parts.login, *token)) {
            Log(": HTTP post refused: the form carries no valid token", 0);
            client->SendAnswer(RequestRefusedAnswer(client->Version, PageCharset()));
            return;
        }
        // The host receives the URL-decoded body, and the query lower-cased after decoding.
        if (query.startsWith("autoreport-"))
            host_->ProcessReportForm(client, query, body);
        else if (query.startsWith("deletereport"))
            host_->DeleteSelectedReports(client, body);
    } catch (const std::exception& e) {
        HandlerFailed("HttpServerPostedData", client, e);
    }
}

void WorkgroupServer::HttpServerRequestDone(THttpServer*, THttpConnection* Client)
{
    // In HTTP/1.0 mode every connection closes after its request.
    if (Http10Compatibility)
        Client->CloseDelayed();
}
