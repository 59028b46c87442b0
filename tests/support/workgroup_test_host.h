#pragma once
// A stand-in for the main window behind the workgroup server: a cache root
// with account rows, a log kept as lines, and report calls recorded. For
// the tests and benchmarks of the web server (they link tarnock_web).
#include "proxy/cache_store.h"
#include "proxy/client_custom_data.h"
#include "web/pages.h"
#include "web/workgroup_server.h"

#include <QDir>
#include <QFile>

#include <map>
#include <memory>

class TestWorkgroupHost : public WorkgroupHost {
public:
    explicit TestWorkgroupHost(QByteArray cacheRootWithSlash) : cacheRoot(std::move(cacheRootWithSlash)) {}

    // An account row and its record: the server folder is the server as
    // typed, escaped like the program's folders; the folder is made.
    ClientCustomData* addAccount(const QByteArray& serverAsTyped, const QByteArray& user,
                                 const QByteArray& acceptedPassword)
    {
        auto record = std::make_unique<ClientCustomData>();
        record->UserName = user;
        record->ServerAsTyped = serverAsTyped;
        record->AcceptedPassword = acceptedPassword;
        record->Folder = cacheRoot + SafeFileId(serverAsTyped) + '/' + SafeFileId(user) + '/';
        QDir().mkpath(QFile::decodeName(record->Folder));
        ClientCustomData* r = record.get();
        rows[user + " @ " + serverAsTyped] = std::move(record);
        return r;
    }

    void WriteServerLog(const QByteArray& text, int level) override
    {
        log.append(QByteArray::number(level) + text);
    }
    void Beep() override { ++beeps; }
    QByteArray LocalAddress() const override { return localAddress; }
    QList<QByteArray> OwnAddresses() const override { return ownAddresses; }
    QByteArray CacheRoot() const override { return cacheRoot; }
    bool FindMailboxAccount(const MailboxOfPath& mailbox, ClientCustomData** account) override
    {
        *account = nullptr;
        for (const auto& [name, record] : rows)
            if (MailboxIsAccounts(mailbox, record->ServerAsTyped, record->UserName)) {
                *account = record.get();
                return true;
            }
        return false;
    }
    QByteArray CreateMailboxReports(bool onRequest, const QByteArray& folder) override
    {
        reportRuns.append((onRequest ? "request:" : "timer:") + folder);
        return reportStamp;
    }
    bool BuildReportsListPage(const QByteArray& version, const QByteArray& path, QByteArray* answer) override
    {
        if (listPage.isEmpty())
            return false;
        *answer = PageAnswer(version, 200, listPage + path, "utf-8");
        return true;
    }
    void DeleteSelectedReports(TMyHttpConnection* connection, const QByteArray& body) override
    {
        posted.append("delete:" + body);
        connection->SendAnswer(PageAnswer(connection->Version, 200, "deleted", "utf-8"));
    }
    void ProcessReportForm(TMyHttpConnection* connection, const QByteArray& query, const QByteArray& body) override
    {
        posted.append("form:" + query + "|" + body);
        connection->SendAnswer(PageAnswer(connection->Version, 200, "accepted", "utf-8"));
    }

    QByteArray cacheRoot;
    QByteArray localAddress = "127.0.0.1";
    QList<QByteArray> ownAddresses;
    std::map<QByteArray, std::unique_ptr<ClientCustomData>> rows;
    QList<QByteArray> log;  // level digit, then the text after the time
    int beeps = 0;
    QByteArray reportStamp = "HTTP-Server-is-down";
    QList<QByteArray> reportRuns;
    QByteArray listPage;  // empty: no reports list
    QList<QByteArray> posted;
};
