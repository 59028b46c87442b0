#pragma once
// Report runs: for every mailbox folder of the cache (or the one a web
// request names) a report mail listing the unconfirmed messages, for the
// mail client, and while the workgroup server is on a report page listing
// every message, for the browser. The program's view of its accounts (the
// message list's rows) comes through MailboxReportsHost.
#include "web/mailbox_path.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <cstdint>

// What a run answers on request when the workgroup server is off.
inline constexpr char kHttpServerIsDown[] = "HTTP-Server-is-down";

// A mailbox keeps this many report pages, the newest.
constexpr int kMaxReportPages = 20;
// Runs on request for one mailbox are at least this far apart; a request
// within it gets the page of the last run.
constexpr std::uint32_t kRequestRunSpacingMs = 1000;

struct ReportSettings {
    QByteArray cacheRoot;             // with its trailing "/"
    QByteArray localAddress;          // host part of every link
    QList<QByteArray> localAddresses; // every address of this machine
    QByteArray reportCharset;         // named in the report mails
    QByteArray pageCharset;           // the one the server sends the pages with
    bool httpServerEnabled = false;
    int httpServerPort = 0;
    bool reportsForLocalAccounts = true;
    float threshold = 0.5f;
};

// The texts of a message row of the message list (already decoded).
struct ReportRowTexts {
    QByteArray subject;
    QByteArray from;
    QByteArray to;
};

// An account row of the message list as a run needs it.
struct ReportAccount {
    bool hasRecord = false;
    QByteArray lastPeerAddress;  // where its mail client last logged in from
    // Its message rows by the file id of their UIDL.
    QHash<QByteArray, ReportRowTexts> rows;
};

class MailboxReportsHost {
public:
    virtual ~MailboxReportsHost() = default;
    // A line of the server log: the time, then text (which starts with ": ").
    virtual void WriteServerLog(const QByteArray& text, int level) = 0;
    // The account row of a mailbox (its server and user folders); false
    // when there is none.
    virtual bool FindReportAccount(const MailboxOfPath& mailbox, ReportAccount* account) = 0;
    // The hidden token input of a mailbox's forms.
    virtual QByteArray FormTokenField(const QByteArray& serverFolder, const QByteArray& user) = 0;
};

class MailboxReports {
public:
    explicit MailboxReports(MailboxReportsHost* host) : host_(host) {}

    // One run. onRequest: a web request asks for the page (only pages are
    // written, and only while the server is on); folder: "server/user" below
    // the cache root, or empty for every mailbox; pending: the message ids of
    // the mailbox's pending requests, or null. Returns the run's stamp, or
    // kHttpServerIsDown on request while the server is off.
    QByteArray Run(const ReportSettings& settings, bool onRequest, const QByteArray& folder,
                   const QList<QByteArray>* pending);
    // Report files (mails and pages) the last run wrote.
    int FilesWritten() const { return filesWritten_; }

private:
    void ReportMailbox(const ReportSettings& settings, const QByteArray& stamp, const QByteArray& serverFolder,
                       const QByteArray& user, bool onRequest, const QList<QByteArray>* pending);

    struct RequestRun {
        std::uint32_t tick = 0;
        QByteArray stamp;
    };
    MailboxReportsHost* host_;
    int filesWritten_ = 0;
    QHash<QByteArray, RequestRun> lastRequestRuns_;
};

// The stamp of a moment: "dd mm yyyy hh nn ss", hours 00-23.
QByteArray ReportStamp(const QDateTime& moment);

