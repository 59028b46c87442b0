// A report run over 100 mailboxes of 1,000 cached headers each, as the
// user runs it: "Generate reports" in the main window, whose message list
// holds a row for every message (their texts go into the reports), with
// the text library bound. Beside it, in the same run, the same reports
// without rows (every text decoded from its header file), and the peer: a
// plain C++ loop that does the same file work (lists each folder, reads
// each header file whole, asks for its attributes and its message file,
// writes one mail and one page per mailbox) and formats nothing but the
// table rows.
#include "bench_window.h"
#include "widget_bench_main.h"
#include "bound_text_library.h"
#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/main_window.h"
#include "web/mailbox_reports.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// The two counts set the cache's size: 100 mailboxes of 1,000 header files, 100,000 in all, which
// is also the item count finish reports per iteration.
constexpr int kMailboxes = 100;
constexpr int kHeadersPerMailbox = 1000;
const QByteArray kServer = "pop.example.com:110";

QByteArray UserOf(int m)
{
    // Adding 1000 and dropping the first digit pads the number to three places: m = 7 gives
    // "1007", then "007", so "user007"; this holds for m up to 999, and the folder names sort in
    // mailbox order.
    return "user" + QByteArray::number(1000 + m).mid(1);
}
QByteArray UidlOf(int m, int i)
{
    // Each (mailbox, message) pair gets its own id, e.g. m = 3, i = 42 gives
    // "UID3-42-0a1b2c3d4e5f"; the same id names the header file, the message file and the row's
    // Uidl, which ties them together.
    return "UID" + QByteArray::number(m) + "-" + QByteArray::number(i) + "-0a1b2c3d4e5f";
}

// A header as the intake stores it: the server's lines, the body lines,
// then the program's own lines.
QByteArray HeaderText(int m, int i)
{
    const QByteArray n = QByteArray::number(i);
    // The values vary with i so the reports see mixed figures: AutoDecision is "1.00" only when i
    // is a multiple of 3, and SpamLikelihood runs from 0.10 to 0.99 as 10 + i % 90.
    QByteArray h = "Return-Path: <sender" + n + "@example.org>\r\n"
                   "Received: from mx.example.org (mx.example.org [192.0.2.1])\r\n"
                   "\tby pop.example.com with ESMTP id " + n + "; Mon, 6 May 2024 07:08:09 +0200\r\n"
                   "Received: from [10.0.0.1] by mx.example.org; Mon, 6 May 2024 07:08:01 +0200\r\n"
                   "From: =?utf-8?q?J=C3=BCrgen_Sender?= <sender" + n + "@example.org>\r\n"
                   "To: " + UserOf(m) + "@example.com\r\n"
                   "Subject: =?utf-8?b?UmVwb3J0IG51bWJlcg==?= " + n + " <about> the quarter\r\n"
                   "Date: Mon, 6 May 2024 07:08:09 +0200\r\n"
                   "Message-ID: <" + n + ".abcdef@example.org>\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=utf-8\r\n"
                   "Content-Transfer-Encoding: 8bit\r\n"
                   "X-Mailer: Bench Mailer 1.0\r\n"
                   "\r\n"
                   "Hello, this is the first body line of message " + n + ".\r\n"
                   "X-Tarnock-MessageUidl: " + UidlOf(m, i) + "\r\n"
                   "X-Tarnock-Delivered-To: " + UserOf(m) + "@example.com\r\n"
                   "X-Tarnock-MessageSize: " + QByteArray::number(2000 + i) + "\r\n"
                   "X-Tarnock-Rule:   Spam Rule 'Subject' 'contains' *offer* triggered [60.00]\r\n"
                   "X-Tarnock-AutoDecision:  " + QByteArray(i % 3 ? "0.00" : "1.00") + "\r\n"
                   "X-Tarnock-SpamLikelihood:  0." + QByteArray::number(10 + i % 90) + "\r\n";
    // Every fourth header carries a user decision: i = 4 or 12 gives "Spam", and i = 8 or 16, a
    // multiple of 8, gives "Mail".
    if (i % 4 == 0)
        h += "X-Tarnock-UserDecision: " + QByteArray(i % 8 ? "Spam" : "Mail") + "\r\n";
    return h;
}

// Builds the on-disk cache once: one folder per mailbox under root, server folder first, then the
// user's. `dir` is declared before `root`, and members are set up in declaration order, so `root`
// can read the temporary folder's path.
struct Cache {
    QTemporaryDir dir{QStringLiteral("/tmp/tarnock-reports-bench-XXXXXX")};
    QByteArray root = QFile::encodeName(dir.path()) + "/Cache/";
    Cache()
    {
        for (int m = 0; m < kMailboxes; ++m) {
            const QByteArray folder = root + SafeFileId(kServer) + '/' + UserOf(m) + '/';
            QDir().mkpath(QFile::decodeName(folder));
            for (int i = 0; i < kHeadersPerMailbox; ++i) {
                const QByteArray uidl = UidlOf(m, i);
                const QByteArray header = folder + HeaderFileName(uidl);
                QFile f(QFile::decodeName(header));
                f.open(QIODevice::WriteOnly);
                f.write(HeaderText(m, i));
                f.close();
                // Only every third message (i = 0, 3, 6, ...) also has a message file beside its
                // header, so the reports meet both cases.
                if (i % 3 == 0) {
                    QFile msg(QFile::decodeName(folder + MessageFileName(uidl)));
                    msg.open(QIODevice::WriteOnly);
                    msg.write("Subject: x\r\n\r\nbody\r\n");
                }
                // Every fifth header gets the archive attribute.
                if (i % 5 == 0)
                    FileSetAttr(header, faArchive);
            }
        }
    }
};

Cache& cache()
{
    // A function-local static is built on the first call and shared by all three benchmarks, so
    // the 100,000 files are written once per process, before any timed loop.
    static Cache c;
    return c;
}

// The main window over the cache, with an account row and a message row
// for every mailbox and message.
struct Window {
    // The form's settings live in this folder, and its MsgPath points at the shared cache root.
    QTemporaryDir folder;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    Window()
    {
        form = MakeBenchForm(folder, "ServerActive=0\nHttpServer=1\nHttpServerPort=8080\nMsgPath=" + cache().root + "\n");
        AccountSettings settings;
        settings.cacheRoot = form->FMsgPath;
        VirtualStringTree* list = form->VirtualTreeMessages;
        for (int m = 0; m < kMailboxes; ++m) {
            const QByteArray port = QByteArray::number(4000 + m);
            // Each mailbox logs in from its own port (4000 + m), then is released; the code takes
            // the last entry of the account list as the account just added.
            AccountList->LoginAccount(nullptr, "10.0.0.9", port, UserOf(m) + "#" + kServer, settings);
            AccountList->ReleaseAccount("10.0.0.9", port, false);
            ClientCustomData* account = AccountList->AccountAt(AccountList->AccountCount() - 1);
            // The top-level row stands for the account; AccountNode links the account back to it.
            VirtualNode* row = list->AddChild(nullptr);
            VTMessageData* d = list->GetNodeData<VTMessageData>(row);
            d->Account = account;
            d->Subject = account->UserName + " @ " + account->ServerAsTyped;
            account->AccountNode = row;
            // One child row per header, whose Uidl matches the file's, with its texts already in
            // plain form, so the report run can take them from the row.
            for (int i = 0; i < kHeadersPerMailbox; ++i) {
                VirtualNode* n = list->AddChild(row);
                VTMessageData* md = list->GetNodeData<VTMessageData>(n);
                md->Account = account;
                md->Uidl = UidlOf(m, i);
                md->Subject = "Report number " + QByteArray::number(i) + " <about> the quarter";
                md->From = "J\xC3\xBCrgen Sender <sender@example.org>";
                md->To = UserOf(m) + "@example.com";
            }
        }
    }
    // The form goes first because its rows hold pointers to the accounts that Clear removes; the
    // program folder is reset last.
    ~Window()
    {
        form.reset();
        AccountList->Clear();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};

void finish(benchmark::State& state)
{
    // With Iterations(3), this gives 3 × 100 × 1,000 = 300,000 items.
    state.SetItemsProcessed(state.iterations() * kMailboxes * kHeadersPerMailbox);
}

// The same stamp in every iteration: each run replaces the last one's files.
const QDateTime kRunTime(QDate(2024, 5, 6), QTime(7, 8, 9));

void BM_GenerateReportsCommand(benchmark::State& state)
{
    BoundTextLibrary library;
    cache();
    Window w;
    Clock::setNowForTest(kRunTime);
    for (auto _ : state)
        w.form->cmGenerateReports->trigger();
    Clock::setNowForTest(QDateTime());
    // One page, mailbox user000's, named after the fixed run time, is taken as proof that the
    // command wrote reports; if it is missing, the run is marked as an error.
    const QByteArray page = cache().root + SafeFileId(kServer) + "/" + UserOf(0) + "/AutoReport-06 05 2024 07 08 09.htm";
    if (!QFile::exists(QFile::decodeName(page)))
        state.SkipWithError("no report page was written");
    finish(state);
}

// Without the message list's rows every text is decoded from its file.
class NoRows : public MailboxReportsHost {
public:
    void WriteServerLog(const QByteArray&, int) override {}
    // Returning false for every mailbox means no account, and so no row, is ever found.
    bool FindReportAccount(const MailboxOfPath&, ReportAccount*) override { return false; }
    // A fixed hidden field is given in place of a form token.
    QByteArray FormTokenField(const QByteArray&, const QByteArray&) override { return "<INPUT TYPE=\"HIDDEN\">"; }
};

void BM_RunWithoutRows(benchmark::State& state)
{
    BoundTextLibrary library;
    NoRows host;
    MailboxReports reports(&host);
    ReportSettings settings;
    // The settings are filled by hand to match what the window's settings hold in the other
    // benchmark: the same cache root and HTTP port.
    settings.cacheRoot = cache().root;
    settings.localAddress = "127.0.0.1";
    settings.httpServerEnabled = true;
    settings.httpServerPort = 8080;
    settings.reportCharset = "utf-8";
    Clock::setNowForTest(kRunTime);
    for (auto _ : state)
        reports.Run(settings, false, QByteArray(), nullptr);
    Clock::setNowForTest(QDateTime());
    finish(state);
}

// The peer: the same files read, asked about and written, with plain C++.
void BM_PeerSameFileWork(benchmark::State& state)
{
    // The peer starts at the server folder, whose entries are the user folders. The 64 KB buffer
    // is reused for every header.
    const std::string root = cache().root.toStdString() + SafeFileId(kServer).toStdString() + "/";
    std::string buffer(64 * 1024, '\0');
    for (auto _ : state) {
        DIR* users = ::opendir(root.c_str());
        while (const dirent* u = ::readdir(users)) {
            // This skips "." and "..", as well as any other hidden entry.
            if (u->d_name[0] == '.')
                continue;
            const std::string folder = root + u->d_name + "/";
            std::string mail = "Subject: report\r\n\r\n<TABLE>\r\n";
            std::string page = "<HTML><TABLE>\r\n";
            DIR* d = ::opendir(folder.c_str());
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                // Only "Hdr-" files are read, so the peer's own output files, written into the
                // same folder, are passed over in later iterations.
                if (name.rfind("Hdr-", 0) != 0)
                    continue;
                const std::string path = folder + name;
                // A stat of the header, a read of its attribute and a stat of the "Msg-" file with
                // the same suffix match the file work of the report run.
                struct stat st {};
                ::lstat(path.c_str(), &st);
                char attributes[32];
                ::getxattr(path.c_str(), "user.tarnock.attributes", attributes, sizeof attributes);
                ::lstat((folder + "Msg-" + name.substr(4)).c_str(), &st);
                std::FILE* f = std::fopen(path.c_str(), "rb");
                const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
                std::fclose(f);
                char row[512];
                // A row holds at most the header's first 60 bytes and its size in bytes, e.g.
                // "<TR><TD>Return-Path: ...</TD><TD>1234</TD></TR>"; "%.60s" also stops at a zero
                // byte.
                std::snprintf(row, sizeof row, "<TR><TD>%.60s</TD><TD>%zu</TD></TR>\r\n", buffer.data(), n);
                mail += row;
                page += row;
            }
            ::closedir(d);
            // The two outputs have fixed names, so each iteration overwrites the last one's mail
            // and page in every folder.
            for (const auto& [file, text] : {std::pair{"Msg-AutoReport-peer.txt", &mail}, {"AutoReport-peer.htm", &page}}) {
                std::FILE* out = std::fopen((folder + file).c_str(), "wb");
                std::fwrite(text->data(), 1, text->size(), out);
                std::fclose(out);
            }
        }
        ::closedir(users);
    }
    finish(state);
}

// Each benchmark runs exactly three iterations, reported in milliseconds.
BENCHMARK(BM_GenerateReportsCommand)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RunWithoutRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerSameFileWork)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
