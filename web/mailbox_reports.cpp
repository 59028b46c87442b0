/*
 * Runs the report pass for one named mailbox or for every server/user folder under the cache root.
 * For each mailbox it reads the cached header files, writes a report mail of unconfirmed entries
 * and, while the web server is on, an HTML page of all entries, then prunes older copies. Run
 * picks the scope, spaces repeated on-request runs per folder through lastRequestRuns_ and resets
 * filesWritten_. ReportMailbox handles a single mailbox, using the host for the account's rows,
 * log lines and form token. One stamp per run names every file that run writes.
 */
#include "web/mailbox_reports.h"

#include "platform/clock.h"
#include "proxy/cache_store.h"
#include "proxy/header_decoding.h"
#include "proxy/safe_path.h"
#include "web/mailbox_files.h"
#include "web/report_file.h"
#include "web/report_entry.h"
#include "web/report_mail.h"
#include "web/report_page.h"
#include "web/text_charset.h"

#include <QSet>

QByteArray ReportStamp(const QDateTime& moment)
{
    // Every field is two digits except the four-digit year, separated by blanks, so the stamp has
    // fixed width and holds only digits and blanks, which toLatin1 keeps unchanged.
    return moment.toString(QStringLiteral("dd MM yyyy HH mm ss")).toLatin1();
}

namespace {

// Subject, From and To of an entry: the message row's texts when the list
// shows the message, else the header's decoded. Either way trimmed, so a
// report reads the same whether or not a poll pass has just emptied the list.
void TakeEntryTexts(ReportEntry* entry, const ReportRowTexts* row)
{
    if (row) {
        entry->subject = row->subject;
        entry->from = row->from;
        entry->to = row->to;
    } else {
        // Without a row the fields still hold the header's raw text, so they are decoded here.
        entry->subject = DecodeHeaderText(entry->subject);
        entry->from = DecodeHeaderText(entry->from);
        entry->to = DecodeHeaderText(entry->to);
    }
    // The intake keeps the blank after the colon on the row; the header's
    // text is read without it.
    entry->subject = TrimmedText(entry->subject);
    entry->from = TrimmedText(entry->from);
    entry->to = TrimmedText(entry->to);
}

} // namespace

QByteArray MailboxReports::Run(const ReportSettings& settings, bool onRequest, const QByteArray& folder,
                               const QList<QByteArray>* pending)
{
    // Only a request is refused; a scheduled run goes on with the server off and still writes
    // mails.
    if (onRequest && (!settings.httpServerEnabled || settings.httpServerPort == 0))
        return kHttpServerIsDown;
    const std::uint32_t tick = Clock::tickCount();
    if (onRequest && !folder.isEmpty()) {
        const auto last = lastRequestRuns_.constFind(folder);
        // A repeat request for the same folder inside the spacing writes nothing and returns the
        // earlier stamp. It returns before filesWritten_ is reset, so that count still reports the
        // earlier run.
        if (last != lastRequestRuns_.constEnd() && Clock::TickDiff(tick, last->tick) < kRequestRunSpacingMs)
            return last->stamp;
    }
    filesWritten_ = 0;
    const QByteArray stamp = ReportStamp(Clock::now());
    // The run is recorded before its work, so the spacing counts from this run's start.
    if (onRequest && !folder.isEmpty())
        lastRequestRuns_.insert(folder, RequestRun{tick, stamp});

    if (!folder.isEmpty()) {
        const qsizetype slash = folder.indexOf('/');
        // "srv/bob" gives "srv" and "bob". "srv" gives an empty user, and "srv/bob/x" gives the
        // user "bob/x"; ReportMailbox refuses both.
        ReportMailbox(settings, stamp, folder.left(slash), slash < 0 ? QByteArray() : folder.mid(slash + 1),
                      onRequest, pending);
        return stamp;
    }
    const QByteArray root = WithoutTrailingSlash(settings.cacheRoot);
    // With no cache root nothing is listed, but the fresh stamp is still returned.
    if (root.isEmpty())
        return stamp;
    for (const QByteArray& serverFolder : FolderEntries(root, true))
        for (const QByteArray& user : FolderEntries(root + '/' + serverFolder, true))
            ReportMailbox(settings, stamp, serverFolder, user, onRequest, pending);
    return stamp;
}

void MailboxReports::ReportMailbox(const ReportSettings& settings, const QByteArray& stamp,
                                   const QByteArray& serverFolder, const QByteArray& user, bool onRequest,
                                   const QList<QByteArray>* pending)
{
    QByteArray mailbox;
    // The mailbox path must join inside the cache root, or nothing is written. Later code appends
    // file names straight onto it.
    if (serverFolder.isEmpty() || user.isEmpty() || user.contains('/')
        || !JoinInsideFolder(settings.cacheRoot, serverFolder + '/' + user + '/', &mailbox))
        return;
    ReportAccount account;
    const bool hasRow = host_->FindReportAccount(MailboxOfPath{serverFolder, user}, &account);
    // A mail client on this computer sees the messages itself.
    if (!onRequest && !settings.reportsForLocalAccounts && hasRow && account.hasRecord
        && !account.lastPeerAddress.isEmpty() && settings.localAddresses.contains(account.lastPeerAddress))
        return;

    ReportFile mailFile;
    // On request no mail file is created; every later use of mailFile sits under a !onRequest
    // check.
    if (!onRequest && !mailFile.Create(mailbox + kReportMailPrefix + stamp + kReportMailExt)) {
        host_->WriteServerLog(": Error creating autoreport " + mailFile.Path(), 0);
        return;
    }
    const bool serverOn = settings.httpServerEnabled && settings.httpServerPort > 0;
    ReportFile pageFile;
    // A failed page is only logged. With the server on, the entry loop below then reads nothing,
    // so the mail has no rows and is removed.
    if (serverOn && !pageFile.Create(mailbox + ReportPageName(stamp)))
        host_->WriteServerLog(": Error creating autoreport html-page " + pageFile.Path(), 0);

    // Each file holds its text in the charset it is declared in.
    const TextCharset mailCharset = ChooseTextCharset(settings.reportCharset);
    const TextCharset pageCharset = ChooseTextCharset(settings.pageCharset);
    ReportMail mail(ReportMailContext{stamp, serverFolder, user, mailCharset.name, settings.localAddress,
                                      settings.httpServerPort, settings.httpServerEnabled});
    ReportPage page(ReportPageContext{stamp, serverFolder, user, onRequest, pending, settings.localAddress,
                                      settings.httpServerPort, settings.threshold,
                                      pageFile.IsOpen() ? host_->FormTokenField(serverFolder, user) : QByteArray()});
    if (!onRequest)
        mail.Head();
    if (pageFile.IsOpen())
        page.Head();

    // With the server on but no page, no entry is read: the mail gets no rows.
    if (!serverOn || pageFile.IsOpen()) {
        const QList<QByteArray> names = FolderEntries(WithoutTrailingSlash(mailbox), false);
        // The set is built once from the same listing and passed to every ReadReportEntry call.
        const QSet<QByteArray> files(names.cbegin(), names.cend());
        for (const QByteArray& name : names) {
            if (!FileNameMatches(name, kHeaderPrefix, kCacheFileExt))
                continue;
            ReportEntry entry;
            if (!ReadReportEntry(mailbox, name, &entry, &files))
                continue;
            const auto row = account.rows.constFind(entry.fileId);
            // A row is used only when the account was found and lists this entry's file id;
            // otherwise the header's own texts are taken.
            TakeEntryTexts(&entry, hasRow && row != account.rows.constEnd() ? &*row : nullptr);
            // The mail lists only unconfirmed entries, while the page lists every entry read.
            if (!onRequest && entry.unconfirmed())
                mail.Row(entry);
            if (pageFile.IsOpen())
                page.Row(entry);
        }
    }

    if (!onRequest) {
        mail.Foot(pageFile.IsOpen());
        if (mail.Rows() == 0) {
            mailFile.Remove();
        } else {
            mailFile.Write(InTextCharset(mail.Text(), mailCharset));
            if (mailFile.Commit()) {
                ++filesWritten_;
                // With keep 1, each committed mail removes the mailbox's older report mails.
                KeepNewestFiles(mailbox, kReportMailPrefix, kReportMailExt, 1);
            } else {
                host_->WriteServerLog(": Error creating autoreport " + mailFile.Path(), 0);
            }
        }
    }
    if (pageFile.IsOpen()) {
        page.Foot();
        // A scheduled run drops an empty page, but on request the page is written even with no
        // rows, so the browser gets an answer.
        if (page.Rows() == 0 && !onRequest) {
            pageFile.Remove();
        } else {
            pageFile.Write(InTextCharset(page.Text(), pageCharset));
            if (pageFile.Commit()) {
                ++filesWritten_;
                // The mailbox keeps its kMaxReportPages newest pages, counting the one just
                // written.
                KeepNewestFiles(mailbox, kReportPagePrefix, kReportPageExt, kMaxReportPages);
            } else {
                host_->WriteServerLog(": Error creating autoreport html-page " + pageFile.Path(), 0);
            }
        }
    }
}
