#pragma once
// The main window of the poll benchmarks: a fresh program folder, the local
// server off, and one account "bench" on a server of 127.0.0.1 with its row,
// as a mail client's login leaves it. The program folder (with the cache)
// lies on tmpfs (/dev/shm) unless TARNOCK_BENCH_FOLDER names another place,
// so that the disk of a shared machine does not decide the figures.
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWindow>

#include <fstream>
#include <memory>
#include <string>

inline QString BenchFolderRoot()
{
    const QString chosen = qEnvironmentVariable("TARNOCK_BENCH_FOLDER");
    if (!chosen.isEmpty())
        return chosen;
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
}

// A value of /proc/self/status in KiB (VmRSS:, VmHWM:).
inline long ProcStatusKiB(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string k;
    long v = 0;
    while (f >> k) {
        if (k == key) {
            f >> v;
            return v;
        }
        f.ignore(1 << 12, '\n');
    }
    return 0;
}

// The main window of a benchmark, from these settings in a fresh program
// folder (the account table made when there is none).
inline std::unique_ptr<TPOP3ServerFilterForm> MakeBenchForm(const QTemporaryDir& dir, const QByteArray& settings,
                                                            bool hidden = true)
{
    ResetProgramGlobals();
    ProgramPaths::SetProgramFolderForTest(dir.path());
    QFile ini(dir.filePath(QStringLiteral("TarnockS.ini")));
    if (ini.open(QIODevice::WriteOnly))
        ini.write("[Data]\r\n" + settings);
    ini.close();
    if (!AccountList)
        CreateAccountList();
    return std::make_unique<TPOP3ServerFilterForm>(hidden);
}

// A folder on a disk (where a sync waits for the disk): TARNOCK_BENCH_DISK_FOLDER,
// else the system's temporary folder.
inline QString BenchDiskFolderRoot()
{
    const QString chosen = qEnvironmentVariable("TARNOCK_BENCH_DISK_FOLDER");
    return chosen.isEmpty() ? QDir::tempPath() : chosen;
}

struct BenchWindow {
    explicit BenchWindow(const QString& root = BenchFolderRoot())
        : dir(root + QStringLiteral("/tarnock-bench-XXXXXX"))
    {
    }
    QTemporaryDir dir;
    QString rulesFile;  // copied in as the program folder's Default.qzf
    // Days a message stays on the server; 30 keeps every message there for
    // the whole run.
    int retentionDays = 30;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    ClientCustomData* account = nullptr;

    // logLevel is both panes'. shown: the window is shown (as a user who
    // opened it), else it stays hidden as started with /auto. Made again on
    // the same folder, it is the program started anew over its cache.
    bool Make(quint16 port, const QByteArray& password, int logLevel = 0, bool shown = false,
              const QByteArray& user = "bench")
    {
        // A rules file the program folder starts with, as a new user's.
        const QString rules = dir.filePath(QStringLiteral("Default.qzf"));
        if (!rulesFile.isEmpty() && !QFile::exists(rules) && !QFile::copy(rulesFile, rules))
            return false;
        form.reset();
        if (AccountList)
            AccountList->Clear();
        form = MakeBenchForm(dir, "ServerActive=0\r\n");
        AccountList->Clear();
        form->FClientLogLevel = logLevel;
        form->FServerLogLevel = logLevel;
        RetentionPeriod = retentionDays;
        AccountSettings s;
        s.cacheRoot = form->FMsgPath;
        const QByteArray login = user + "#127.0.0.1:" + QByteArray::number(port);
        if (AccountList->LoginAccount(nullptr, "127.0.0.1", "1", login, s) != S_OK
            || AccountList->SetAccountPassword("127.0.0.1", "1", password, &account) != S_OK)
            return false;
        AccountList->ReleaseAccount("127.0.0.1", "1", false);
        VirtualStringTree* tree = form->VirtualTreeMessages;
        VirtualNode* row = tree->AddChild(nullptr);
        tree->SetCheckType(row, 1);
        VTMessageData* data = tree->GetNodeData<VTMessageData>(row);
        data->Account = account;
        data->Subject = "bench @ " + account->ServerAsTyped;
        account->AccountNode = row;
        if (shown) {
            form->resize(1000, 700);
            form->PageControl->setCurrentWidget(form->TabSheetMessages);
            form->show();
            WaitInEventLoop([this] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 5000);
        }
        return true;
    }
    ~BenchWindow()
    {
        form.reset();
        if (AccountList)
            AccountList->Clear();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};

// A poll pass of the window's account: over for the mail when its session is
// over and its client freed (and the window shows what it brought).
inline bool RunPass(BenchWindow& w, int timeoutMs)
{
    w.form->cmPollServerClick();
    ClientCustomData* a = w.account;
    return WaitInEventLoop([a] { return !a->Busy && a->PollClient.isNull(); }, timeoutMs);
}

// Then the status timer sums the pass up (before the next one may start).
inline bool PassSummed()
{
    return WaitInEventLoop([] { return !PollPassEnded && !ImmediatePoll; }, 60000);
}

// Messages in the account's cache.
inline int CachedMessages(const BenchWindow& w)
{
    return QDir(QFile::decodeName(w.account->Folder)).entryList({QStringLiteral("Msg-*.txt")}, QDir::Files).size();
}
