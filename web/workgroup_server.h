#pragma once
// The workgroup server: the HTTP component with the program's handlers of
// its five events. It answers the welcome page and its pictures, checks
// every other request against the mailbox it names and the Basic
// credentials of that mailbox, and serves the report pages and cache files
// of the authorised mailbox. What it needs of the rest of the program
// (the log, the addresses, the accounts, the report runs and pages) comes
// through WorkgroupHost.
#include "web/basic_auth.h"
#include "web/form_token.h"
#include "web/http_server.h"
#include "web/mailbox_path.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <cstdint>

struct ClientCustomData;

// The connection class of the workgroup server: the body of a POST is
// collected here while it arrives.
class TMyHttpConnection : public THttpConnection {
    Q_OBJECT
public:
    using THttpConnection::THttpConnection;
    QByteArray PostBuffer;          // the body received so far
    std::int32_t PostReceived = 0;  // its length
};

class WorkgroupHost {
public:
    virtual ~WorkgroupHost() = default;

    // A line of the server log: the time, then text (which starts with ": ").
    virtual void WriteServerLog(const QByteArray& text, int level) = 0;
    virtual void Beep() = 0;
    // FLocalAddress: the address the pages' links and forms name.
    virtual QByteArray LocalAddress() const = 0;
    // Every address of this machine a browser may have loaded a page from.
    virtual QList<QByteArray> OwnAddresses() const = 0;
    // The cache root, with its trailing "/".
    virtual QByteArray CacheRoot() const = 0;
    // The account of the mailbox a path names: false when the message list
    // has no such account row; *account is then null, and may be null also
    // for a row without a record.
    virtual bool FindMailboxAccount(const MailboxOfPath& mailbox, ClientCustomData** account) = 0;

    // Reports (the mailbox reports and their pages are built elsewhere).
    // A report run on request for one mailbox (folder: server folder, "/",
    // login); returns the stamp of the new report page, or
    // "HTTP-Server-is-down" / empty when none was written.
    virtual QByteArray CreateMailboxReports(bool onRequest, const QByteArray& folder) = 0;
    // The complete answer of a mailbox's reports list; false when there is none.
    virtual bool BuildReportsListPage(const QByteArray& version, const QByteArray& path, QByteArray* answer) = 0;
    // The posted forms of the reports list and of a report page. Each sends
    // its answer on the connection; rawBody is the body as it came.
    virtual void DeleteSelectedReports(TMyHttpConnection* connection, const QByteArray& body) = 0;
    virtual void ProcessReportForm(TMyHttpConnection* connection, const QByteArray& query,
                                   const QByteArray& body) = 0;
};

class WorkgroupServer : public QObject {
    Q_OBJECT
public:
    // secretPath: the file of the form tokens' secret.
    WorkgroupServer(WorkgroupHost* host, const QString& secretPath, QObject* parent = nullptr);

    THttpServer* HttpServer;

    // Starts the component on its Port and logs it; a failure is logged and
    // beeped, and the program goes on without the server: false then, with
    // the listener's Winsock-style error number and its text in *errorCode
    // and *message.
    bool StartHttpServer(int* errorCode = nullptr, QByteArray* message = nullptr);
    void StopHttpServer();

    // The component's events.
    void HttpServerGetDocument(THttpServer* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    void HttpServerHeadDocument(THttpServer* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    void HttpServerPostDocument(THttpServer* Sender, THttpConnection* Client, THttpGetFlag& Flags);
    void HttpServerPostedData(THttpServer* Sender, THttpConnection* Client, int Error);
    void HttpServerRequestDone(THttpServer* Sender, THttpConnection* Client);

    // True when the request was the welcome page, one of its pictures or the
    // welcome form sent (the connection then holds the page or the way to the
    // chosen mailbox's reports list in DocStream, or the picture in
    // Document); false when it goes on to the mailbox check.
    bool HandleWelcomeRequest(TMyHttpConnection* client);
    // True when the request may go on (*account: the mailbox's record);
    // false when the refusal is in the connection's DocStream.
    bool CheckMailboxAccess(TMyHttpConnection* client, ClientCustomData** account);
    // Sends the not-found page at once.
    void Send404Page(TMyHttpConnection* client);

    // The hidden token field of a mailbox's forms, for the report pages.
    QByteArray FormTokenField(const QByteArray& serverFolder, const QByteArray& login);
    FormTokens& Tokens() { return tokens_; }
    // The charset of the pages the server builds and of the .htm files it sends.
    QByteArray PageCharset() const { return HttpServer->HtmlCharset; }

private:
    QByteArray LinkBase() const;
    QList<QByteArray> ServerFolders() const;
    bool ServeMailboxFile(TMyHttpConnection* client, ClientCustomData* account, const QByteArray& file);
    void AnswerNewReport(TMyHttpConnection* client, ClientCustomData* account, const QByteArray& serverFolder,
                         const QByteArray& login);
    bool OriginIsOwn(const QByteArray& origin) const;
    bool PathNamesOwnFolder(const ClientCustomData* account, const MailboxPathParts& parts) const;
    void Log(const QByteArray& text, int level);
    void HandlerFailed(const char* place, TMyHttpConnection* client, const std::exception& e);

    WorkgroupHost* host_;
    FormTokens tokens_;
    AuthFailureLimit failures_;
};

// A request text as the log shows it: control bytes become blanks, so a
// line of the log is one line.
QByteArray LoggableText(const QByteArray& text);

